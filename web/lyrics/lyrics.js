/* The lyrics page's stage: three modes (talk, lyric, manual), one LRCPlayer each, the whole
   text with its highlight and placement, the two-line preview, progress, controls and keys,
   and each mode's saved state. The import and library panes are in lyrics-lib.js, which
   starts the page.
   Requires: TPKit, LRC, LRCPlayer (lrc.js), toast.
   Publishes: lyStage (what lyrics-lib.js calls, and the players for tests). */
(function (root) {
  'use strict';

  var LY_MODES = {
    talk: { tab: '话术循环', hint: '匀速自动往下走，播完自动回到第一句 —— 适合带货口播、循环讲品',
      opts: { loop: true, auto: true, smooth: true }, empty: '话术循环模式：导入 TXT 话术就能开始匀速滚动' },
    lyric: { tab: '歌词滚动', hint: 'LRC 按时间轴自动跟随；TXT 则匀速滚动 —— 适合唱歌、念稿',
      opts: { loop: true, auto: true }, empty: '歌词滚动模式：导入 LRC 可按真实时间轴走' },
    manual: { tab: '手动', hint: '不自动推词，只由你按空格 / 点击推进 —— 适合背稿、临场发挥',
      opts: { loop: false, auto: false, smooth: false }, empty: '手动模式：点「开始播放」后用空格逐句推进' }
  };
  var LY_ORDER = ['talk', 'lyric', 'manual'];

  var _lyMode = 'talk';
  var _lyPlayers = {};
  var _lyEntered = {};         // modes shown in this visit; the others' players were never restored
  var _lyBlocksKey = '';
  var _lyResizeT = 0;

  function ly$(id) { return document.getElementById(id); }
  function lyCur() { return _lyPlayers[_lyMode]; }

  // Sets the import pane's message; kind is ok, warn or err.
  function lyMsg(text, kind) {
    var el = ly$('importMsg');
    el.textContent = text || '';
    el.className = 'import-msg' + (kind ? ' ' + kind : '');
  }

  // The mode's player options; smooth only where the mode fixes it (lyric leaves it to the track).
  function lyApplyOpts(mode) {
    var p = _lyPlayers[mode], o = LY_MODES[mode].opts;
    p.loop = o.loop; p.auto = o.auto;
    if (o.smooth !== undefined) p.smooth = o.smooth;
  }

  function lyStateOf(p) {
    var t = p.track, cur = p.lines[p.idx];
    if (!t) return {};
    return { trackId: t.id || '', name: t.name || '', type: t.type || 'txt', content: t.content || '',
      lineIdx: p.idx, lineText: cur ? cur.text : '', pos: p.pos, speed: p.speed, fontSize: p.fontSize,
      playing: false };
  }
  function lySave(mode) {
    mode = mode || _lyMode;
    LRC.Prefs.setStateOf(mode, lyStateOf(_lyPlayers[mode]));
  }
  // Only modes shown in this visit: an untouched mode's empty player must not wipe its saved state.
  function lySaveAll() { LY_ORDER.forEach(function (m) { if (_lyEntered[m]) lySave(m); }); }

  // Restores the mode's saved track (paused); false when the state holds no content.
  function lyRestore(mode) {
    var st = LRC.Prefs.stateOf(mode), p = _lyPlayers[mode];
    if (!st || typeof st.content !== 'string' || !st.content) return false;
    p.pause();
    p.load({ id: st.trackId || '', name: st.name || '', type: st.type, content: st.content });
    if (p.track.error) lyMsg('载入失败：' + p.track.error, 'err');
    if (st.speed !== undefined) p.setSpeed(st.speed);
    if (st.fontSize !== undefined) p.setFontSize(st.fontSize);
    // Found by text, so edits of the file are survived. A state saved before the first line has
    // no text to look for (an empty text would pick the first interlude), and the saved index wins
    // while it still holds the text, so a repeated chorus is not traded for its first copy.
    var at = -1, idx = Number(st.lineIdx);
    if (typeof st.lineText === 'string' && !(idx < 0)) {
      if (p.lines[idx] && p.lines[idx].text === st.lineText) at = idx;
      else for (var i = 0; i < p.lines.length; i++) if (p.lines[i].text === st.lineText) { at = i; break; }
    }
    if (at >= 0) p.goto(at);
    else if (idx > 0) p.goto(idx);
    return true;
  }

  // Without a saved state a mode starts from another mode's track, at line 0.
  function lyCopyFrom(mode) {
    var src = _lyPlayers[mode === 'talk' ? 'lyric' : 'talk'], p = _lyPlayers[mode];
    if (!src.track || !src.lines.length) return;
    var t = src.track;
    p.load({ id: t.id, name: t.name, type: t.type, content: t.content, meta: t.meta, notice: t.notice,
      error: t.error, degraded: t.degraded, lines: src.lines });
    p.goto(0);
  }

  function lyEnter(mode) {
    _lyMode = mode;
    _lyEntered[mode] = true;
    document.querySelectorAll('.tab').forEach(function (b) {
      b.classList.toggle('active', b.getAttribute('data-mode') === mode);
    });
    ly$('modeHint').textContent = LY_MODES[mode].hint;
    if (!lyRestore(mode)) lyCopyFrom(mode);
    lyApplyOpts(mode);
    _lyBlocksKey = '';
    lyRepaint();
  }

  function lySwitch(mode) {
    if (!LY_MODES[mode] || mode === _lyMode) return;
    lySave(_lyMode);
    lyCur().pause();
    LRC.Prefs.setMode(mode);
    lyEnter(mode);
    toast('已切到「' + LY_MODES[mode].tab + '」');
  }

  // ---- drawing ----

  function lyBuildBlocks(p) {
    var key = (p.track ? p.track.id + '|' + p.track.name : '') + '|' + p.lines.length + '|' + p.fontSize;
    if (key === _lyBlocksKey) return;
    _lyBlocksKey = key;
    var box = ly$('lines');
    box.textContent = '';
    box.style.fontSize = p.fontSize + 'px';
    var frag = document.createDocumentFragment();
    p.lines.forEach(function (l) {
      var d = document.createElement('div');
      d.className = 'ln' + (l.text ? '' : ' gap');
      d.textContent = l.text || '· · ·';
      frag.appendChild(d);
    });
    box.appendChild(frag);
    lyMeasure();
  }

  function lyMeasure() {
    var p = lyCur(), kids = ly$('lines').children;
    if (!p.lines.length) { p.measure(null); return; }
    var blocks = [], sum = 0;
    for (var i = 0; i < kids.length; i++) {
      blocks.push({ top: kids[i].offsetTop, height: kids[i].offsetHeight });
      sum += kids[i].offsetHeight;
    }
    p.measure(blocks, kids.length ? sum / kids.length : 40);
  }

  function lyHighlight(p) {
    var kids = ly$('lines').children, cur = Math.max(0, p.idx);
    for (var i = 0; i < kids.length; i++) {
      kids[i].classList.toggle('cur', i === cur);
      kids[i].classList.toggle('past', i < cur);
    }
  }

  // The engine's scroll offset (smooth) or the current block sits at 38% of the stage height.
  function lyPlace(p) {
    var h = ly$('stage').clientHeight * 0.38, y = 0;
    if (p.lines.length) {
      if (p.smooth) y = p.scrollTop();
      else { var b = p.blocks && p.blocks[Math.max(0, p.idx)]; y = b ? b.top : p.scrollTop(); }
    }
    ly$('lines').style.transform = 'translateY(' + Math.round(h - y) + 'px)';
  }

  function lyProgress(p) {
    var pct = (p.progressAll() * 100).toFixed(3) + '%';
    ly$('progFill').style.width = pct;
    ly$('progDot').style.left = pct;
  }

  function lyRepaint() {
    var p = lyCur(), t = p.track, n = p.lines.length;
    ly$('trackName').textContent = t && t.name ? t.name : '未载入歌词';
    var tag = ly$('typeTag');
    tag.hidden = !t;
    tag.textContent = t ? String(t.type || 'txt').toUpperCase() : '';
    ly$('posText').textContent = t ? (n ? Math.max(0, p.idx) + 1 : 0) + ' / ' + n + ' 句' : '';
    var note = ly$('notice'), msg = t ? (t.error || t.notice) : '';
    note.hidden = !msg;
    note.textContent = msg || '';

    lyBuildBlocks(p);
    var empty = ly$('emptyHint');
    empty.hidden = n > 0;
    empty.textContent = n ? '' : LY_MODES[_lyMode].empty;
    lyHighlight(p);
    lyPlace(p);

    var cur = p.currentLine(), nxt = p.nextLine();
    var pc = ly$('pvCur'), pn = ly$('pvNext');
    pc.textContent = cur ? (cur.text || '· · ·') : '—';
    pc.style.fontSize = Math.max(15, p.fontSize * 0.95) + 'px';
    pn.textContent = nxt ? (nxt.text || '· · ·') : '—';
    pn.parentNode.style.fontSize = Math.max(13, p.fontSize * 0.62) + 'px';
    lyProgress(p);

    ly$('btnPlay').textContent = p.playing ? '⏸ 暂停' : '▶ 开始播放';
    ly$('spVal').textContent = p.speed + ' 字/分';
    ly$('fsVal').textContent = p.fontSize + 'px';
    ly$('btnLoop').textContent = '循环：' + (p.loop ? '开' : '关');
  }

  // ---- actions ----

  function lyPlayToggle() {
    var p = lyCur();
    if (!p.lines.length) { toast('先导入一份歌词吧', 'warn'); return; }
    p.toggle();
  }
  function lySpace() {
    var p = lyCur();
    if (!p.lines.length) { toast('先导入一份歌词吧', 'warn'); return; }
    if (p.playing) p.next(); else p.play();
  }

  function lyKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey || root.TPKit.typing(e)) return;
    var p = lyCur(), k = e.key;
    var act = {
      ' ': lySpace,
      ArrowUp: function () { p.speedUp(); },
      ArrowDown: function () { p.speedDown(); },
      '+': function () { p.fontBigger(); }, '=': function () { p.fontBigger(); },
      '-': function () { p.fontSmaller(); }, '_': function () { p.fontSmaller(); },
      PageUp: function () { p.prev(); },
      PageDown: function () { p.next(); },
      Escape: function () { p.pause(); },
      '1': function () { lySwitch('talk'); }, '2': function () { lySwitch('lyric'); }, '3': function () { lySwitch('manual'); }
    }[k];
    if (!act) return;
    e.preventDefault();
    act();
  }

  function lyWire() {
    LY_ORDER.forEach(function (m) {
      var p = new LRCPlayer(LY_MODES[m].opts);
      _lyPlayers[m] = p;
      p.on('line', function () { if (lyCur() === p) lyRepaint(); });
      p.on('pos', function () { if (lyCur() === p) { lyPlace(p); lyProgress(p); } });
      p.on('state', function () { if (lyCur() === p) { lyRepaint(); lySave(m); } });
    });
    document.querySelectorAll('.tab').forEach(function (b) {
      b.addEventListener('click', function () { lySwitch(b.getAttribute('data-mode')); });
    });
    ly$('btnPlay').addEventListener('click', lyPlayToggle);
    ly$('btnPrev').addEventListener('click', function () { lyCur().prev(); });
    ly$('btnNext').addEventListener('click', function () { lyCur().next(); });
    ly$('btnStop').addEventListener('click', function () { lyCur().stop(); });
    ly$('spDown').addEventListener('click', function () { lyCur().speedDown(20); });
    ly$('spUp').addEventListener('click', function () { lyCur().speedUp(20); });
    ly$('fsDown').addEventListener('click', function () { lyCur().fontSmaller(2); });
    ly$('fsUp').addEventListener('click', function () { lyCur().fontBigger(2); });
    ly$('btnLoop').addEventListener('click', function () { var p = lyCur(); p.setLoop(!p.loop); });
    ly$('stage').addEventListener('click', function () { var p = lyCur(); if (p.lines.length) p.next(); });
    ly$('progress').addEventListener('click', function (e) {
      var p = lyCur(), r = this.getBoundingClientRect();
      if (!p.lines.length || !r.width) return;
      p.seekTime(Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) * p.total);
    });
    document.addEventListener('keydown', lyKey);
    window.addEventListener('resize', function () {
      clearTimeout(_lyResizeT);
      _lyResizeT = setTimeout(function () { lyMeasure(); lyRepaint(); }, 120);
    });
    window.addEventListener('pagehide', lySaveAll);
    window.addEventListener('beforeunload', lySaveAll);
  }

  root.lyStage = {
    $: ly$, order: LY_ORDER, cur: lyCur, mode: function () { return _lyMode; }, players: _lyPlayers,
    msg: lyMsg, applyOpts: lyApplyOpts, save: lySave, enter: lyEnter, measure: lyMeasure,
    repaint: lyRepaint, wire: lyWire
  };
})(window);

/* The float's lyric layer (Ctrl+L): the current and next line of a library track, played by
   LRCPlayer, drawn on the card whenever no pushed line owns it. Requires: TPKit,
   LRC, LRCPlayer (lrc.js), SolvaneFloat (float.js). Keeps its choice under tp_float_lyr. */
(function () {
  'use strict';

  var F = window.SolvaneFloat;
  var $ = function (id) { return document.getElementById(id); };
  var bar = $('lyrBar'), sel = $('lyrSel'), playBtn = $('lyrPlay');
  var engine = typeof window.LRC === 'object' && typeof window.LRCPlayer === 'function';
  var _lyr = { on: false, track: null, player: null, failed: '' };
  var _playT = 0;

  function readPref() {
    var v = window.TPKit.store.getJSON('tp_float_lyr', null);
    return v && typeof v === 'object' ? v : {};
  }
  function savePref() {
    var v = { on: _lyr.on };
    if (_lyr.track) v.trackId = _lyr.track.id;
    window.TPKit.store.setJSON('tp_float_lyr', v); // storage full: the choice lasts this visit
  }

  function cleanName(n) { return String(n || '').replace(/[<>&"]/g, '') || '未命名'; }

  function fillList() {
    while (sel.firstChild) sel.removeChild(sel.firstChild);
    if (!engine) { sel.appendChild(new Option('lrc.js 未加载', '')); return; }
    var items = LRC.Library.all();
    sel.appendChild(new Option('— 选择歌词（' + items.length + '）—', ''));
    for (var i = 0; i < items.length; i++) {
      var o = new Option(cleanName(items[i].name), items[i].id);
      if (_lyr.track && _lyr.track.id === items[i].id) o.selected = true;
      sel.appendChild(o);
    }
  }

  function draw() {
    var p = _lyr.player;
    playBtn.textContent = p && p.playing ? '⏸' : '▶';
    if (!_lyr.on) return;
    if (_lyr.failed) { F.drawLyric({ text: _lyr.failed, model: '' }); return; }
    if (!p || !_lyr.track) return;
    var cur = p.currentLine(), nxt = p.nextLine();
    F.drawLyric({
      text: cur && cur.text ? cur.text : '· · ·',
      next: nxt ? (nxt.text || '· · ·') : '',
      model: _lyr.track.name,
      ttl: p.playing ? '' : '已暂停'
    });
  }

  function dropPlayer() {
    if (_lyr.player) { _lyr.player.pause(); _lyr.player = null; }
  }

  function stop() {
    dropPlayer();
    _lyr.track = null;
    _lyr.failed = '';
    if (!F.isPushed()) F.goIdle();
    playBtn.textContent = '▶';
    savePref();
  }

  function choose(id) {
    var rec = id ? LRC.Library.get(id) : null;
    if (!rec) { stop(); fillList(); return; }
    var ext = rec.type === 'lrc' ? '.lrc' : rec.type === 'krc' ? '.krc' : '.txt';
    var name = rec.name || '词';
    var r = LRC.parseAuto(rec.content, name + ext);
    dropPlayer();
    if (!r.ok || !r.lines.length) {
      _lyr.track = null;
      _lyr.failed = '这首解析失败：' + (r.error || '内容为空');
      draw();
      return;
    }
    _lyr.failed = '';
    var p = new LRCPlayer({ loop: true, auto: true, smooth: true });
    p.on('line', draw);
    p.on('state', function () { if (_lyr.player === p) draw(); });
    _lyr.player = p;
    _lyr.track = { id: rec.id, name: name, type: r.type, lines: r.lines, meta: r.meta };
    p.load({ id: rec.id, name: name, type: r.type, lines: r.lines, meta: r.meta,
      notice: r.notice, error: r.error, degraded: r.degraded });
    draw();
    savePref();
  }

  function setOn(on) {
    if (!engine) { fillList(); return; }
    _lyr.on = !!on;
    bar.hidden = !_lyr.on;
    if (_lyr.on) {
      var want = readPref().trackId;
      fillList();
      if (want && LRC.Library.get(want)) { choose(want); sel.value = want; }
      else stop();
    } else stop();
    savePref();
  }

  function togglePlay() {
    if (!_lyr.player) {
      clearTimeout(_playT);
      playBtn.textContent = '先选歌';
      _playT = setTimeout(function () { draw(); }, 1200);
      return;
    }
    _lyr.player.toggle();
  }
  function step(d) { if (_lyr.player) { if (d > 0) _lyr.player.next(); else _lyr.player.prev(); } }

  // A pushed line takes the card; when it leaves, the lyric lines come back at once.
  F.onCard(function (ev) { if (ev === 'idle') draw(); });

  sel.addEventListener('change', function () { choose(sel.value); });
  playBtn.addEventListener('click', togglePlay);
  $('lyrPrev').addEventListener('click', function () { step(-1); });
  $('lyrNext').addEventListener('click', function () { step(1); });

  document.addEventListener('keydown', function (e) {
    if (document.activeElement === $('manualInput')) return;   // typing a line: no float keys
    if (e.ctrlKey && !e.shiftKey && !e.altKey && (e.key === 'l' || e.key === 'L')) {
      e.preventDefault();
      setOn(!_lyr.on);
      return;
    }
    if (!_lyr.on || e.ctrlKey || e.metaKey || e.altKey) return;
    if (window.TPKit.typing(e)) return;
    if (e.key === '[') { step(-1); e.preventDefault(); }
    else if (e.key === ']') { step(1); e.preventDefault(); }
    else if (e.key === ' ') { togglePlay(); e.preventDefault(); }
  });

  // The library changed in another page (or storage was cleared).
  window.addEventListener('storage', function (e) {
    if (!engine || (e.key !== null && e.key !== LRC.Library.KEY)) return;
    if (_lyr.track && !LRC.Library.get(_lyr.track.id)) { stop(); if (_lyr.on) fillList(); return; }
    if (_lyr.on) fillList();
  });

  if (!engine) fillList();
  else if (readPref().on) setOn(true);
})();

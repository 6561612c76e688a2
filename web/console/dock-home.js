/* console/dock-home.js: the launch dock in the top bar (which script the next show uses), the
   home view (step strip, the ways to write, recent scripts or the demo scripts, shortcuts),
   the show history under the library with its recap dialog, and opening the stage: the
   desktop shell's work window, a browser tab, or embedded in this page as the last resort.
   The dock keeps only a pointer (`tp_handoff`); texts live in the repository (Repo).
   Requires: TPKit, Repo, TPAuth, conShell, toast, fmtDate, bnGateCheck.
   Calls later: clearStalePrefill, markPrefillPending, goEditor, openScript.
   Optional: lvEntries (the live view's conversation), __VELTRA__ (the shell bridge),
   __TP_DESKTOP__ (set by boot in the desktop shell).
   Publishes: dockPick, dockPlay, dockRecap, lvOpenTp, lvEmbedTp.
   Sections: dock · opening the stage · starting a show · home view · show history and recap ·
   start-up */
(function (root) {
  'use strict';

  var doc = root.document;
  var K = root.TPKit;
  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;
  function button(text, cls, fn) {
    var b = el('button', 'btn sm' + (cls ? ' ' + cls : ''), text);
    b.type = 'button';
    b.addEventListener('click', fn);
    return b;
  }
  function blank(s) { return typeof s !== 'string' || !s.trim(); }
  function logged() { return !!root.TPAuth.token(); }

  var HAND = 'tp_handoff', CONSUME = 'tp_handoff_consume', HIST = 'nuvra_perf_hist', HIST_CAP = 20;
  var STAGE = '/teleprompter.html';
  var NONE = '未选择台词';

  // ---- dock

  var _dockFollow = null;   // {title, text}: the script the dock followed to an unsaved editor title
  var _dockFetching = '';   // a cloud script being fetched for the dock

  function pointer() {
    var d = K.store.getJSON(HAND, null);
    return d && typeof d === 'object' && typeof d.title === 'string' && d.title.trim() ? d : null;
  }

  /* dockPick(title, text, source, own): points the next show at `title` (normalised as the
     repository does; empty clears the dock). A non-blank text is first stored in the
     repository, silently (the caller shows its own message); `own` is the title the text was
     opened under (replaced without asking; another script of the title is kept beside it).
     Returns the stored title, or ''. */
  function dockPick(title, text, source, own) {
    if (blank(title === null || title === undefined ? '' : String(title))) {
      K.store.del(HAND);
      _dockFollow = null;
      dockDraw();
      return '';
    }
    var t = root.Repo.normalizeTitle(title);
    if (!blank(text)) {
      var r = root.Repo.ingest(t, text, source || 'tele', { silent: true, own: own });
      if (r.title) t = r.title;
    }
    if (!_dockFollow || _dockFollow.title !== t) _dockFollow = null;
    K.store.setJSON(HAND, { title: t, ts: Date.now() });
    dockDraw();
    return t;
  }

  // The pointed script's text: the local copy, else the stage's consume copy of that title,
  // else a text left in old dock data, else the text the dock followed to this title.
  function dockText() {
    var d = pointer();
    if (!d) return '';
    var rec = root.Repo.getLocal(d.title);
    if (rec && !blank(rec.text)) return rec.text;
    var copy = K.session.getJSON(CONSUME, null);
    // A copy made for another script must not lend it its text.
    if (copy && !blank(copy.text) && (blank(copy.title) || copy.title === d.title)) return copy.text;
    if (!blank(d.text)) return d.text;
    if (_dockFollow && _dockFollow.title === d.title) return _dockFollow.text;
    return '';
  }

  function dockDraw() {
    var d = pointer();
    var on = !!d && (!!dockText() || _dockFetching === d.title);
    $('dockTitle').textContent = on ? d.title : NONE;
    $('dockTitle').title = on ? d.title : '';
    var go = $('dockGo');
    go.classList.toggle('dim', !on);   // drawn disabled, still clickable: it says what is missing
  }

  // The editor's title changed: a dock showing exactly the editor's text follows it.
  function follow() {
    var t = $('edTitle').value.trim();
    var d = pointer();
    if (!t || !d || t === d.title) return;
    var rec = root.Repo.getLocal(d.title);
    var was = rec ? rec.text : (_dockFollow && _dockFollow.title === d.title ? _dockFollow.text : null);
    var now = $('edText').value;
    if (was === null || blank(now) || String(was).trim() !== now.trim()) return;
    var title = root.Repo.normalizeTitle(t);
    _dockFollow = { title: title, text: now };
    K.store.setJSON(HAND, { title: title, ts: Date.now() });
    dockDraw();
  }

  // ---- opening the stage

  var _lvPending = null; // the work window's command in flight: a second press waits for it

  // A path on this site ('x.html?…' or '/x.html?…') as a relative path; anything that names
  // another site or scheme gives null.
  function sitePath(url) {
    var u = url === null || url === undefined || url === '' ? STAGE : String(url);
    if (/^[a-z][a-z0-9+.-]*:/i.test(u) || /^[\\/]{2}/.test(u) || u.indexOf('\\') >= 0) return null;
    return u.replace(/^\/+/, '');
  }

  function bridge() {
    var v = root.__VELTRA__;
    return v && typeof v.invoke === 'function' ? v : null;
  }

  function embed(rel) {
    var old = $('lvEmbed');
    if (old) old.remove();
    var layer = el('div', 'lv-embed');
    layer.id = 'lvEmbed';
    var bar = el('div', 'lv-embed-bar');
    bar.appendChild(el('b', '', '提词工作台'));
    var back = el('button', 'lv-embed-x', '✕ 返回工作台');
    back.type = 'button';
    back.addEventListener('click', function () { layer.remove(); });
    bar.appendChild(back);
    var frame = el('iframe', 'lv-embed-frame');
    frame.setAttribute('allow', 'autoplay; microphone');
    frame.src = rel;
    // The stage's own way back leads to this page: close the layer instead of nesting it.
    frame.addEventListener('load', function () {
      var p = '';
      try { p = frame.contentWindow.location.pathname; } catch (e) { return; }
      if (/console\.html$/.test(p)) layer.remove();
    });
    layer.appendChild(frame);
    layer.appendChild(bar);
    doc.body.appendChild(layer);
    return layer;
  }

  /* lvEmbedTp(url): shows the stage (same site only) in a full-screen layer of this page;
     called while the layer is open it removes the layer. */
  function lvEmbedTp(url) {
    var old = $('lvEmbed');
    if (old) { old.remove(); return false; }
    var rel = sitePath(url);
    if (rel === null) return false;
    embed(rel);
    return true;
  }

  /* lvOpenTp(url): opens the stage (default /teleprompter.html): the shell's work window, else
     a browser tab; a failing command, a missing bridge or a blocked tab embeds it instead.
     Resolves 'window', 'tab', 'embed', or '' for a path of another site. */
  function lvOpenTp(url) {
    var rel = sitePath(url);
    if (rel === null) return Promise.resolve('');
    if (root.__TP_DESKTOP__ === true) {
      var v = bridge();
      if (!v) { embed(rel); return Promise.resolve('embed'); }
      if (_lvPending) return _lvPending;
      _lvPending = Promise.resolve().then(function () {
        return v.invoke('open_work_window', { url: '/' + rel });
      }).then(function () { return 'window'; }, function () { embed(rel); return 'embed'; });
      _lvPending.then(function () { _lvPending = null; });
      return _lvPending;
    }
    var w = null;
    try { w = root.open(rel, '_blank'); } catch (e) { w = null; }
    if (!w) { embed(rel); return Promise.resolve('embed'); }
    return Promise.resolve('tab');
  }

  // ---- starting a show

  // The stage address for a title. Dots are escaped too: the shell refuses a path with "..".
  function stageUrl(title) {
    return STAGE + '?title=' + encodeURIComponent(title).replace(/\./g, '%2E');
  }

  // The banned-word gate, blocking, for the script `title` (its own ignored words apply, and a
  // block sends the text to the screening view under that title): false means stop.
  function gatePasses(text, action, title) { return !!root.bnGateCheck(text, action, { block: true, title: title || '' }); }

  function openWith(title, text) {
    var now = Date.now();
    // ts: the moment of the hand-over, so the stage knows a local record older than it.
    K.session.setJSON(CONSUME, { title: title, text: text, ts: now });
    // The desktop's work window, when open, is only brought forward: `go` tells the stage it
    // shows to take this script (a browser opens a tab of its own for each start).
    if (root.__TP_DESKTOP__ === true) K.store.setJSON(HAND, { title: title, ts: now, go: now });
    return lvOpenTp(stageUrl(title));
  }

  function liveReplies() {
    var e = root.lvEntries;
    return Array.isArray(e) && e.some(function (x) { return x && typeof x.reply === 'string' && x.reply; });
  }

  // "开始演出" in the dock.
  function dockGo() {
    var d = pointer();
    var text = d ? dockText() : '';
    if (!text) {
      if (liveReplies()) {
        root.toast('已打开提词台 · AI 回复会自动出现在「直播回复」队列里');
        return lvOpenTp(STAGE);
      }
      root.toast('先在台词库选一条台词（或先在直播页发条弹幕）');
      root.location.hash = '#/scripts';
      return Promise.resolve('');
    }
    // The editor showing this script with edits not yet saved: the show uses what it shows.
    var ed = $('edText').value;
    var edited = $('edTitle').dataset.t === d.title && !blank(ed) && ed.trim() !== String(text).trim();
    if (edited) text = ed;
    if (!gatePasses(text, '开始演出', d.title)) return Promise.resolve('');
    // A text known only from memory or the consume copy is stored before the show.
    if (edited || !root.Repo.getLocal(d.title)) root.Repo.ingest(d.title, text, edited ? 'hand' : 'tele', { silent: true, bnCheck: false, own: d.title });
    return openWith(d.title, text);
  }

  function firstLine(text) {
    var line = String(text).trim().split(/\r\n|\r|\n/)[0].trim();
    return Array.from(line).slice(0, 24).join('');
  }

  // "▶ 开始提词" in the editor and "去排练" on the home view.
  function startFromEditor() {
    var titleBox = $('edTitle');
    var text = $('edText').value;
    var title = titleBox.value.trim();
    if (blank(text)) {
      var d = pointer();
      var dt = d ? dockText() : '';
      if (dt) { text = dt; if (!title) title = d.title; }
    }
    if (blank(text)) { root.toast('先写或选一篇稿件再开始'); return Promise.resolve(''); }
    if (!title) {
      title = K.untitled(firstLine(text));
      titleBox.value = title;
    }
    if (!gatePasses(text, '开始提词', title)) return Promise.resolve('');
    var stored = dockPick(title, text, 'hand', titleBox.dataset.t || '');
    if (stored && stored !== title.trim()) titleBox.value = stored;
    if (stored) titleBox.dataset.t = stored;
    return openWith(stored, text);
  }

  function playLocal(title, rec) {
    if (!gatePasses(rec.text, '开始演出', title)) return Promise.resolve('');
    return openWith(dockPick(title), rec.text);
  }

  /* dockPlay(title): starts the stage with a library script: logged in the cloud copy (the
     dock points at it at once and is cleared when it cannot be fetched), logged out the local
     copy. A local copy holding text the cloud has not got is the newer one and plays as it
     is; so does the local copy when the service cannot be reached. */
  function dockPlay(title) {
    if (blank(title) || _dockFetching) return Promise.resolve('');
    var rec = root.Repo.getLocal(title);
    var has = rec && !blank(rec.text);
    var me = root.TPAuth.user().email || '';
    if (!logged() || (has && rec.dirty && (!rec.acct || rec.acct === me))) {
      if (!has) return Promise.resolve('');
      if (logged()) root.Repo.syncPending();
      return playLocal(title, rec);
    }
    _dockFetching = title;
    dockPick(title);
    return root.Repo.cloud.get(title).then(function (r) {
      _dockFetching = '';
      if (r.status === 0) {
        if (has) return playLocal(title, rec);
        dockPick('');
        root.toast('网络异常');
        return '';
      }
      if (!r.ok || typeof r.body.text !== 'string' || blank(r.body.text)) {
        dockPick('');
        root.toast('拉取失败');
        return '';
      }
      var text = r.body.text;
      if (!gatePasses(text, '开始演出', title)) { dockPick(''); return ''; }
      // The local copy becomes the cloud's, with its version, so the stage's save is checked.
      root.Repo.saveLocal(title, text, r.body.source || 'tele', r.body.folder, { base: r.body.version, acct: me });
      return openWith(dockPick(title), text);
    });
  }

  // ---- home view

  var DEMOS = [
    ['首播开场 · 欢迎留人', '新号冷启动，欢迎词+留人+今日预告',
      '【欢迎新朋友】\n欢迎刚进直播间的朋友，我是今天的主播。\n刚来的朋友不用着急，先听我说两分钟，今天这场你不会白来。\n\n' +
      '【今天聊什么】\n今天准备了三件事：先聊聊我自己，再分享几个实用的小方法，收尾回答大家的问题。\n\n' +
      '【留人】\n想先听哪一段，打个字告诉我，我按大家的意思安排顺序。\n每一条评论我都会看，有问题随时问。\n\n' +
      '【今日预告】\n晚上八点半，我们留出十分钟专门答疑，记得留在直播间。'],
    ['燕窝滋补带货', '滋补品专场：信任铺垫+成分讲解+促单',
      '【信任铺垫】\n各位晚上好，今天这场专门聊滋补。先说清楚：燕窝是传统食材，不是药，不能代替正常饮食和看病。\n' +
      '每一批货都有检测报告，报告放在商品详情页，大家买之前可以先看。\n\n' +
      '【成分讲解】\n燕窝的主要成分是蛋白质和碳水化合物，还含有唾液酸。\n干挑的燕盏泡发以后丝条清晰、有弹性，炖出来口感顺滑。\n' +
      '建议每次三到五克，隔水炖二十分钟左右，加一点冰糖或者牛奶都可以。\n\n' +
      '【促单】\n今天直播间准备了组合装，数量有限，需要的朋友看一下购物车里的二号商品。\n拍之前看清规格和克数，按自己的需要来，不用囤太多。'],
    ['电商教学干货', '给新手主播：开场结构+留人钩子+话术拆解',
      '【开场结构】\n新手主播开场，记住三句话：我是谁，今天讲什么，听完能得到什么。\n开场控制在一分钟以内，别让新进来的人等太久。\n\n' +
      '【留人钩子】\n钩子放在前三十秒：一个问题，一个反常识的结论，或者一个今天会揭晓的悬念。\n' +
      '比如：很多人开播没人看，问题往往不在内容，而在开头的十秒。\n\n' +
      '【话术拆解】\n一句好话术分三段：说痛点，给方法，给行动。\n痛点要具体，方法要能马上用，行动要简单，比如把你现在的开场白发出来，我帮你改。\n\n' +
      '【今日作业】\n下播后把今天的开场录下来，自己听一遍，找出说得拖沓的地方。'],
    ['暖场顺口溜', '开播热场：节奏顺口、自带互动',
      '【开播热场】\n锣鼓敲起来，朋友走进来，\n先别急着划，听我唠一唠。\n\n' +
      '【互动接龙】\n南来的北往的，进了门就是自家的，\n会聊的多说两句，不会聊的敲个“来”。\n\n' +
      '【节奏拉满】\n一句顺口一句笑，今天心情错不了，\n有话你就评论说，主播一个不落掉。\n\n' +
      '【收尾预告】\n热场先到这儿停，正片马上就开演，\n想听哪段你来点，咱们一起往下看。'],
  ];

  var _homeSeq = 0;
  var _homeCount = { token: '', n: 0 }; // the cloud's last count, kept while a reload runs

  function loadDemo(demo) {
    var title = dockPick(demo[0], demo[2], 'tpl');
    K.session.set('tp_prefill_title', title || demo[0]);
    K.session.set('tp_prefill_text', demo[2]);
    root.markPrefillPending();
    root.location.hash = '#/editor';
    root.toast('演示台本已载入，可直接「开始提词」');
  }

  // The step strip for n scripts (0 until the library answered).
  function drawSteps(n) {
    var box = $('homeSteps');
    box.textContent = '';
    var some = n > 0;
    var steps = [
      ['写稿', '', some ? 'done' : 'current', some ? '已有 ' + n + ' 篇稿件' : '还没稿子', some ? '去写稿' : '开始写',
        function () { root.goEditor(); }],
      ['审稿', '开播前过一遍，避免限流', some ? 'current' : 'wait', some ? '' : '待上一步', some ? '一键检测' : '',
        function () { root.location.hash = '#/banned'; }],
      ['排练', '念一遍找出会卡的地方', some ? 'current' : 'wait', some ? '' : '待稿件', some ? '去排练' : '',
        startFromEditor],
      ['开播', '选一篇进入演出台', some ? 'current' : 'wait', some ? '' : '待稿件', some ? '选稿件开播' : '',
        function () { root.location.hash = '#/scripts'; }],
    ];
    steps.forEach(function (s, i) {
      var li = el('li', 'home-step');
      li.setAttribute('data-state', s[2]);
      li.appendChild(el('span', 'hs-mark', s[2] === 'done' ? '✓' : String(i + 1)));
      var body = el('div', 'hs-body');
      body.appendChild(el('b', '', s[0]));
      if (s[1]) body.appendChild(el('small', 'muted', s[1]));
      if (s[3]) body.appendChild(el('span', 'hs-st', s[3]));
      li.appendChild(body);
      if (s[4]) li.appendChild(button(s[4], s[2] === 'current' ? 'pri' : '', s[5]));
      box.appendChild(li);
    });
  }

  function recentText(box, text, btn) {
    box.appendChild(el('p', 'muted home-none', text));
    if (btn) box.appendChild(btn);
  }

  // Logged in, the list in place stays until the new one arrives: a reload never flickers.
  function drawHome() {
    var seq = ++_homeSeq;
    var box = $('homeRecent');
    if (!logged()) {
      box.textContent = '';
      box.removeAttribute('data-token');
      box.appendChild(el('div', 'home-h', '最近台词'));
      drawSteps(root.Repo.listLocal().length);
      recentText(box, '登录后自动同步你的台词');
      var grid = el('div', 'home-demos');
      DEMOS.forEach(function (d) {
        var c = el('button', 'card home-demo');
        c.type = 'button';
        c.appendChild(el('b', '', d[0]));
        c.appendChild(el('span', 'muted', d[1]));
        c.addEventListener('click', function () { loadDemo(d); });
        grid.appendChild(c);
      });
      box.appendChild(grid);
      return Promise.resolve();
    }
    var token = root.TPAuth.token();
    drawSteps(_homeCount.token === token ? _homeCount.n : 0);
    if (box.getAttribute('data-token') !== token || !box.querySelector('.home-list')) {
      box.textContent = '';
      box.setAttribute('data-token', token);
      box.appendChild(el('div', 'home-h', '最近台词'));
      box.appendChild(el('div', 'home-list', '正在加载…'));
    }
    return root.Repo.cloud.list().then(function (r) {
      if (seq !== _homeSeq) return;
      var list = el('div', 'home-list');
      box.querySelector('.home-list').replaceWith(list);
      if (r.status === 401) { recentText(list, '登录已过期，请退出后重新登录'); return; }
      if (r.status === 0) { recentText(list, '📡 云服务暂不可达'); return; }
      if (!r.ok || r.body.ok === false) { recentText(list, '失败：' + (r.body.err || 'HTTP ' + r.status)); return; }
      var all = Array.isArray(r.body.scripts) ? r.body.scripts : [];
      _homeCount = { token: token, n: all.length };
      drawSteps(all.length);
      if (!all.length) {
        recentText(list, '点击创建你的第一条台词', button('＋ 新建台词', 'pri', function () { root.goEditor(); }));
        return;
      }
      list.appendChild(el('div', 'muted home-count', '共 ' + all.length + ' 条'));
      all.slice(0, 4).forEach(function (s) {
        var row = el('div', 'home-row');
        row.setAttribute('data-title', s.title);
        row.appendChild(el('b', 'home-t', s.title));
        row.appendChild(el('span', 'muted', root.fmtDate(s.updated)));
        row.appendChild(button('▶ 提词', 'pri', function () { dockPlay(s.title); }));
        row.appendChild(button('编辑', '', function () { root.openScript(s.title); }));
        list.appendChild(row);
      });
      var more = el('a', 'home-all', '查看全部 →');
      more.href = '#/scripts';
      list.appendChild(more);
    });
  }

  // ---- show history and recap

  var _dockRecap = null; // {rec, mode} of the open recap dialog

  function num(v) { var n = Number(v); return isFinite(n) ? n : 0; }
  function showTime(d) { return K.date(d, 'M月D日 hh:mm'); }

  function history() {
    var h = K.store.getJSON(HIST, []);
    return Array.isArray(h) ? h.filter(function (r) { return r && typeof r === 'object'; }) : [];
  }

  function followText(r) {
    return r.follow === null || r.follow === undefined || r.follow === '' ? '未跟读' : '跟读命中率 ' + num(r.follow) + '%';
  }

  function drawHistory() {
    var box = $('dockHist');
    box.textContent = '';
    var list = history();
    if (!list.length) {
      box.appendChild(el('p', 'muted hist-empty', '完成一场演出后，这里会自动生成演出报告（时长 / 字数 / 跟读命中）'));
      return;
    }
    list.forEach(function (r) {
      var row = el('div', 'card hist-row');
      var title = K.untitled(typeof r.title === 'string' ? r.title : '');
      row.appendChild(el('b', 'hist-t', '《' + title + '》 · ' + String(r.time || '')));
      var ban = num(r.ban);
      row.appendChild(el('div', 'muted hist-line', '时长 ' + num(r.dur) + ' 分钟 · ' + followText(r) + ' · ' +
        (ban > 0 ? '拦截 ' + ban + ' 次' : '无违禁词拦截')));
      var btns = el('div', 'hist-btns');
      btns.appendChild(button('查看报告', '', function () { dockRecap(r, 'view'); }));
      btns.appendChild(button('再次演出', 'pri', function () {
        if (!logged()) {
          root.TPAuth.openUI('sms');
          root.toast('登录后可再次演出历史稿件');
          return;
        }
        dockPlay(title);
      }));
      row.appendChild(btns);
      box.appendChild(row);
    });
  }

  function bar(id, pct) { $(id).style.width = Math.max(0, Math.min(100, pct)) + '%'; }

  /* dockRecap(record, mode): the report dialog for a show record; mode 'save' (a new report,
     default) or 'view' (from the history: no save button). */
  function dockRecap(record, mode) {
    var r = record && typeof record === 'object' ? record : {};
    var m = mode === 'view' ? 'view' : 'save';
    _dockRecap = { rec: r, mode: m };
    var dlg = $('recapDlg');
    dlg.setAttribute('data-mode', m);
    $('recapTitle').textContent = '《' + K.untitled(typeof r.title === 'string' ? r.title : '') + '》' + (r.time ? ' · ' + r.time : '');
    $('recapDur').textContent = Math.round(num(r.dur)) + ' 分钟';
    $('recapWords').textContent = num(r.words) + ' 字';
    var hasFollow = !(r.follow === null || r.follow === undefined || r.follow === '');
    $('recapFollow').textContent = hasFollow ? num(r.follow) + '%' : '—';
    bar('recapFollowBar', hasFollow ? num(r.follow) : 0);
    $('recapBan').textContent = num(r.ban) + ' 次';
    bar('recapBanBar', num(r.ban) > 0 ? 100 : 0);
    $('recapSpeed').textContent = num(r.speed) + ' 字/分钟';
    bar('recapSpeedBar', num(r.speed) / 3);
    $('recapSave').hidden = m === 'view';
    dlg.classList.add('show');
  }

  function recapSave() {
    var cur = _dockRecap;
    if (!cur) return;
    if (cur.mode === 'view') { root.toast('这份报告已在演出历史中'); return; }
    var r = cur.rec;
    if (!num(r.dur)) { root.toast('这份报告没有可保存的数据'); return; }
    var rec = {};
    Object.keys(r).forEach(function (k) { rec[k] = r[k]; });
    if (blank(rec.time)) rec.time = showTime(new Date());
    cur.rec = rec;
    var list = history();
    if (list.some(function (h) { return h.title === rec.title && h.time === rec.time; })) {
      root.toast('这份报告已保存过了');
      return;
    }
    list.unshift(rec);
    if (!K.store.setJSON(HIST, list.slice(0, HIST_CAP))) { root.toast('保存失败：本机存储已满'); return; }
    drawHistory();
    root.toast('已存到演出历史');
  }

  function recapReset() {
    _dockRecap = null;
    $('recapDlg').setAttribute('data-mode', 'save');
    $('recapSave').hidden = false;
  }

  // ---- start-up

  function here(view) { return doc.body.getAttribute('data-view') === view; }

  var shell = root.conShell;
  shell.popup('recapDlg', 32);
  shell.view('home', { enter: function () { drawHome(); } });
  shell.view('scripts', { enter: drawHistory });
  shell.on('account', function () { if (here('home')) drawHome(); });
  shell.on('listen', function () {
    // One press, one stage: the second click of a double click is not a second press.
    $('dockGo').addEventListener('click', function (ev) { if (ev.detail < 2) dockGo(); });
    $('edStart').addEventListener('click', function (ev) { if (ev.detail < 2) startFromEditor(); });
    $('edTitle').addEventListener('input', follow);
    $('homeOwn').addEventListener('click', function () { root.goEditor(); });
    $('homeRemote').addEventListener('click', function () { root.open('rc/remote.html', '_blank'); });
    $('recapSave').addEventListener('click', recapSave);
    $('recapDlg').addEventListener('tp:pop-close', recapReset);
    // Other windows (the stage) write the history and the library; the dock follows them.
    root.addEventListener('storage', function (e) {
      if (e.key !== null && [HAND, HIST, root.Repo.LOCAL_KEY].indexOf(e.key) < 0) return;
      dockDraw();
      if (here('scripts')) drawHistory();
      if (here('home') && !logged()) drawSteps(root.Repo.listLocal().length);
    });
    // Stale prefills go first, so that an old one can never replace the chosen script.
    setTimeout(function () { root.clearStalePrefill(); dockDraw(); }, 600);
  });

  root.dockPick = dockPick;
  root.dockPlay = dockPlay;
  root.dockRecap = dockRecap;
  root.lvOpenTp = lvOpenTp;
  root.lvEmbedTp = lvEmbedTp;
})(typeof window !== 'undefined' ? window : globalThis);

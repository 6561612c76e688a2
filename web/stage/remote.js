/* stage/remote.js: the stage's end of the prompter channel. Joins the channel at start-up,
   carries out phone and workbench commands (once, though they arrive on two paths), pushes the
   stage's true state back, shows in the top bar whether a phone is connected, and runs the
   "手机遥控" panel with its QR code and the settings dialog's address and pair-code fields.
   Requires: TPKit, TPProtocol, TPChannel, NuvraQR, tpState, TP_HOOKS, TP_RENDER, TP_PARAMS, esc, toast.
   Calls later: TP_REPLY (stage/reply.js, the reply-flow commands), TP_YIELD_FOLLOW,
   TP_STOP_FOLLOW, TP_RESUME_FOLLOW, TP_JUMP_SECTION, TP_TOGGLE_FULLSCREEN.
   Publishes: handleRemote, clampNum, tpReadState, setRemoteState, TP_PUSH_STATE,
   TP_PUSH_STATE_IF_STALE, TP_START_RC_STATUS_POLL, TP_RC (the panel and the channel handle).
   Sections: numbers, state snapshot, pushes, commands, pill and presence, panel, settings. */
(function (root) {
  'use strict';

  var st = root.tpState;
  var DEDUP_MS = 350, PUSH_MS = 120, STALE_MS = 1000, PILL_POLL_MS = 4000, PANEL_POLL_MS = 2500;
  var Proto = root.TPProtocol;

  function $(id) { return document.getElementById(id); }
  function P() { return root.TP_PARAMS; }
  function R() { return root.TP_RENDER; }
  function now() { return Date.now(); }

  // ---- numbers

  // A finite number from a number or a numeric text; NaN for anything else (null, '', booleans).
  function toNum(v) {
    if (typeof v === 'number') return isFinite(v) ? v : NaN;
    if (typeof v === 'string' && v.trim() !== '') { var n = Number(v); return isFinite(n) ? n : NaN; }
    return NaN;
  }

  // The value clamped to [lo, hi]; lo when it is not a number.
  function clampNum(v, lo, hi) {
    var n = toNum(v);
    if (isNaN(n)) return lo;
    return Math.min(hi, Math.max(lo, n));
  }

  // ---- state snapshot

  function guardShowing() {
    var g = $('guard');
    return !!(g && !g.hidden);
  }

  function reply() { return root.TP_REPLY; }

  // The stage's state as the phone and the workbench see it; every switch the stage keeps.
  function tpReadState() {
    var r = R();
    var total = st.spans ? st.spans.length : 0;
    var maxScroll = Math.max(0, Number(st.maxScroll) || 0);
    var scrollY = Math.round(Number(st.scrollY) || 0);
    var secs = st.sections || [];
    var rq = reply();
    return {
      playing: !!st.playing, follow: !!st.follow,
      speed: st.speed, size: st.size, lh: st.lh, opacity: st.opacity,
      mirror: !!st.mirror, focus: !!st.focus, loop: !!st.loop, flipY: !!st.flipY,
      theme: st.theme, cursorW: st.cursorW, wordSpace: st.wordSpace, padding: st.padding,
      speedGrade: st.speedGrade, countdown: st.countdown,
      scrollY: scrollY, maxScroll: maxScroll,
      curChar: total ? r.charIndexAtGuide() : 0, totalChars: total,
      // read as the section jumps read it, so the phone names the section a jump landed on
      curSection: r.sectionOnLine(), totalSections: secs.length,
      sectionTitles: secs.map(function (s) { return s.title; }),
      guard: guardShowing(), takeover: !!st.manualTakeover,
      scrollPct: maxScroll > 0 ? Math.min(1, Math.max(0, scrollY / maxScroll)) : 0,
      replyUnread: rq.unread(),
      replyMode: rq.mode(),
      replyActive: rq.active()
    };
  }

  // ---- pushes

  var chan = null;
  var pushTimer = 0, lastStale = 0;

  // Failures are the relay's business (the pill shows them); a refusal is logged, and the
  // receivers keep the last snapshot that went through.
  function send(msg) {
    if (!chan) return;
    chan.send(msg).then(function (r) {
      if (r.relay === 'refused' && root.console) root.console.warn('中转服务拒收 ' + msg.type + '：' + r.err);
    });
  }

  // Schedules one `_state` broadcast 120 ms out; calls inside the window share it.
  function pushState() {
    if (pushTimer) return;
    pushTimer = setTimeout(function () {
      pushTimer = 0;
      var s;
      try { s = tpReadState(); } catch (e) { return; }
      send(Proto.state(s));
    }, PUSH_MS);
  }

  // Called from the frame loop every frame: one push per second while frames run.
  function pushStateIfStale() {
    var t = now();
    if (t - lastStale < STALE_MS) return;
    lastStale = t;
    pushState();
  }

  // ---- commands

  var lastForm = '', lastAt = 0;

  function press(id) {
    var b = $(id);
    if (b) b.click();
  }

  // The start and follow buttons carry the stage's own play and follow handlers.
  function stopFollowing() {
    if (!st.follow && !st.followStarting) return;
    root.TP_STOP_FOLLOW();
  }

  function loadText(text) {
    if (typeof text !== 'string') return;
    var ed = $('editor');
    if (!ed) return;
    ed.value = text;
    press('btnLoad'); // renders, saves the settings and leaves the reply view
  }

  function runCommand(m) {
    var P_ = P(), rq = reply();
    var v = m.value;
    switch (m.type) {
      case 'play':
        stopFollowing();
        if (!st.playing) press('btnPlay');
        break;
      case 'pause':
        if (st.playing) press('btnPlay'); // pausing also stops following
        else stopFollowing();
        break;
      case 'toggle': press('btnPlay'); break;
      case 'speed':
        // The slider's range: a wild number would fling the text off the screen.
        if (!isNaN(toNum(v))) P_.setSpeed(Proto.clamp('speed', v));
        break;
      case 'scrollBy': {
        var d = toNum(v);
        if (isNaN(d)) break;
        st.scrollY = Math.max(0, (Number(st.scrollY) || 0) + d);
        R().draw();
        root.TP_YIELD_FOLLOW();
        break;
      }
      case 'load': loadText(m.text); break;
      case 'mirror': P_.setMirror(Proto.flag(v)); break;
      case 'focus': P_.setFocus(Proto.flag(v)); break;
      case 'section': {
        var dir = toNum(v);
        root.TP_JUMP_SECTION(isNaN(dir) ? 0 : dir);
        break;
      }
      case 'grade': {
        var g = toNum(v);
        P_.stepGrade(isNaN(g) ? 0 : g);
        break;
      }
      case 'fullscreen': root.TP_TOGGLE_FULLSCREEN(); break;
      case 'size': {
        var n = toNum(v);
        P_.setSize(Proto.clamp('size', !n ? Proto.param('size').def : n));
        break;
      }
      case 'opacity':
        st.opacity = Proto.clamp('opacity', v);
        P_.applyParams();
        break;
      case 'loop': P_.setLoop(Proto.flag(v)); break;
      case 'flipY': P_.setFlipY(Proto.flag(v)); break;
      case 'resumeFollow':
        root.TP_RESUME_FOLLOW();
        break;
      default:
        if (Proto.isQueueCommand(m.type)) rq.command(m);
        break;
    }
  }

  /* handleRemote(msg): one incoming message from either path. Snapshots and `connected` are
     taken first and never answered (the relay echoes our own `_state` back); a command equal in
     its serialised form to the last one within 350 ms is the same press seen twice and is
     dropped; every command handled is followed by a push of the true state. */
  function handleRemote(m) {
    if (!m || typeof m !== 'object' || typeof m.type !== 'string') return;
    if (m.type === '_pend') {
      var rq = reply();
      rq.setPend(Proto.readPend(m));
      return;
    }
    if (Proto.isSnapshot(m.type)) return;
    // Someone arrived (a phone, a workbench or another stage): the poll tells whether a phone is
    // among them, and our state goes out now rather than at the next heartbeat.
    if (m.type === Proto.CONNECTED) { rcStatusPoll(); pushState(); return; }

    var form;
    try { form = JSON.stringify(m); } catch (e) { return; }
    var t = now();
    if (form === lastForm && t - lastAt < DEDUP_MS) return;
    lastForm = form;
    lastAt = t;

    try { runCommand(m); } catch (e) {
      if (root.console) root.console.error('remote command ' + m.type + ':', e);
    }
    pushState();
  }

  // ---- pill and presence

  // The pill's states: a phone seen, the stream reconnecting, nothing (the light's on, wait, off).
  var PILL = { live: ['on', ' 遥控 已连接'], reconnect: ['wait', ' 遥控 重连中'], off: ['off', ' 遥控 未连接'] };

  function setRemoteState(state) {
    var s = PILL[state] || PILL.off;
    root.TPKit.light('rcPill', s[0], s[1]);
  }

  function setRemoteLive(on) { setRemoteState(on ? 'live' : 'off'); }

  // The pill says whether a phone is connected, not just whether our own stream is open.
  function rcStatusPoll() {
    if (!chan || !chan.relay) return;
    chan.status().then(function (c) { setRemoteLive(c.remote > 0); }, function () { /* keep the pill */ });
  }

  var pillTimer = 0;
  function startRcStatusPoll() {
    if (pillTimer || !chan || !chan.relay) return;
    pillTimer = setInterval(rcStatusPoll, PILL_POLL_MS);
    rcStatusPoll();
  }

  // ---- panel

  var rcNet = null, rcLoadSeq = 0, rcTab = 'lan', panelTimer = 0;

  var TXT = {
    file: '这个页面是<b>直接双击文件</b>打开的（地址栏以 file:// 开头），' +
      '这种打开方式连不上遥控服务，所以给不出可扫的地址。<br>' +
      '请改成双击桌面上的「<b>提词器（手机遥控）</b>」<br>' +
      '或者手动访问 <b>http://127.0.0.1:8788/</b>',
    down: '遥控服务没有在跑，取不到可以扫的地址。<br>' +
      '请在电脑上双击桌面「<b>提词器（手机遥控）</b>」，等浏览器自动打开本页面后，' +
      '再点这个按钮。',
    noWan: '公网地址暂时不可用。',
    noLan: '没找到局域网地址 —— 电脑可能没连上 Wi-Fi 或网线。',
    lanOff: '<b>手机访问没有打开</b>：遥控服务现在只接受这台电脑自己的连接，手机连不进来。<br>' +
      '打开方法：在遥控服务数据目录的 settings.json 里把 <b>lanAccess</b> 设为 <b>true</b>，再重启遥控服务。',
    wanDown: '公网通道当前<b>不通</b>（隧道没在跑，或这台电脑的网络受限）。<br>' +
      '这时请把手机也连上同一个 Wi-Fi，用左边那个码 —— 它走局域网，最稳。'
  };

  function openRc() {
    var dlg = $('rcDlg');
    if (!dlg) return;
    dlg.hidden = false;
    rcLoad();
    if (panelTimer) clearInterval(panelTimer);
    panelTimer = setInterval(rcPoll, PANEL_POLL_MS);
    rcPoll();
  }

  function closeRc() {
    var dlg = $('rcDlg');
    if (dlg) dlg.hidden = true;
    if (panelTimer) { clearInterval(panelTimer); panelTimer = 0; }
  }

  // Opening from the top bar; a login check joins here once the stage has a login state.
  function askOpenRc() { openRc(); }

  function rcLoad() {
    if (!chan || chan.file || !chan.relay) { rcFail(TXT.file); return; }
    // The last opening's code may carry a renewed-away key: never show it while the fresh one loads.
    rcNet = null;
    var img = $('rcQr');
    if (img) { img.removeAttribute('src'); img.hidden = true; }
    var a = $('rcAddrShow');
    if (a) a.textContent = '正在获取…';
    var seq = ++rcLoadSeq;
    chan.net(P().settings().pairCode || 'default').then(function (j) {
      if (seq !== rcLoadSeq) return; // a later opening asked again; its answer is the one to show
      if (!j || typeof j !== 'object') throw new Error('bad net');
      rcNet = j;
      rcRender();
    }).catch(function () { if (seq === rcLoadSeq) rcFail(TXT.down); });
  }

  function rcCurrent() {
    var j = rcNet || {};
    if (rcTab === 'wan') return j.wan && typeof j.wan === 'object' ? j.wan : null;
    var lan = Array.isArray(j.lan) ? j.lan : [];
    for (var i = 0; i < lan.length; i++) if (lan[i] && lan[i].primary) return lan[i];
    return lan[0] || null;
  }

  function setDot(id, state) { root.TPKit.light(id, state); }

  function showFallback(html) {
    var box = $('rcFallback');
    if (!box) return;
    if (html) { box.innerHTML = html; box.hidden = false; } else { box.textContent = ''; box.hidden = true; }
  }

  function rcRender() {
    var j = rcNet || {};
    var lan = Array.isArray(j.lan) ? j.lan : [];
    setDot('rcDotLan', lan.length ? 'on' : 'bad');
    var wok = j.wan && typeof j.wan === 'object' ? j.wan.ok : null;
    setDot('rcDotWan', wok === true ? 'on' : wok === false ? 'bad' : 'none');

    var cur = rcCurrent();
    var url = cur && typeof cur.url === 'string' ? cur.url : '';
    if (!url) { rcFail(rcTab === 'wan' ? TXT.noWan : j.lanAccess === false ? TXT.lanOff : TXT.noLan); return; }

    var img = $('rcQr');
    var data = root.NuvraQR(url, 8);
    img.src = data || chan.qrUrl(url);
    img.hidden = false;
    $('rcAddrShow').textContent = url;

    var code = typeof j.code === 'string' && j.code ? j.code : 'default';
    $('rcCode').innerHTML = '配对码：<b>' + root.esc(code) + '</b>' +
      '　手机由二维码自动带上，不用手填；两端不一致时会连不上。';

    showFallback(rcTab === 'wan' && wok === false ? TXT.wanDown : '');
  }

  function rcFail(html) {
    showFallback(html);
    var img = $('rcQr');
    if (img) { img.removeAttribute('src'); img.hidden = true; }
    var a = $('rcAddrShow');
    if (a) a.textContent = '—';
  }

  function rcTabPick(tab) {
    rcTab = tab === 'wan' ? 'wan' : 'lan';
    ['lan', 'wan'].forEach(function (t) {
      var b = $('rcTab-' + t);
      if (b) { b.classList.toggle('on', t === rcTab); b.setAttribute('aria-selected', t === rcTab ? 'true' : 'false'); }
    });
    showFallback('');
    rcRender();
  }

  function rcPoll() {
    if (!chan || chan.file || !chan.relay) return;
    chan.status().then(function (c) { rcStats(c.main, c.remote); }, function () { rcStats(-1, -1); });
  }

  function setPill(id, kind, text) { root.TPKit.light(id, kind, text); }

  function rcStats(main, remote) {
    if (main < 0) {
      setPill('rcPcPill', 'bad', ' 本页面：连不上遥控服务');
      setPill('rcPhonePill', 'none', ' 手机端：未知');
      return;
    }
    if (main > 0) setPill('rcPcPill', 'on', ' 本页面（电脑端）：在线');
    else setPill('rcPcPill', 'bad', ' 本页面（电脑端）：未订阅');
    if (remote > 0) setPill('rcPhonePill', 'on', ' 手机端：已连接 ' + remote + ' 台');
    else setPill('rcPhonePill', 'none', ' 手机端：等手机扫码');
  }

  // ---- settings dialog: the raw address and the pair code

  function fillAddrField() {
    var f = $('rcAddr');
    if (!f) return;
    if (!chan || chan.file || !chan.relay) { f.value = '（页面以 file:// 打开，遥控不可用）'; return; }
    f.value = '正在获取…';
    chan.net(P().settings().pairCode || 'default').then(function (j) {
      var lan = j && Array.isArray(j.lan) ? j.lan : [];
      var u = lan[0] && lan[0].url;
      if (!u && j && j.wan && j.wan.url) u = j.wan.url;
      f.value = typeof u === 'string' && u ? u : j && j.lanAccess === false && !lan.length
        ? '（手机访问没有打开，请点工具栏 📱 手机遥控查看打开方法）' : '（没找到可用地址，请点工具栏 📱 手机遥控）';
    }).catch(function () { f.value = '（遥控服务未运行，请点工具栏 📱 手机遥控）'; });
  }

  function bindSettings() {
    var f = $('rcAddr');
    if (f) f.addEventListener('click', function () { f.select(); });
    var s = $('btnSettings');
    if (s) s.addEventListener('click', fillAddrField);
    var pc = $('pairCode');
    if (!pc) return;
    pc.value = P().settings().pairCode || 'default';
    pc.addEventListener('change', function () {
      var code = TPChannel.cleanCode(pc.value);
      pc.value = code;
      P().settings().pairCode = code; // the stage's own save writes the record from this copy
      P().save();
      root.toast('配对码已保存，刷新后生效');
      // The channel name is fixed at load: both paths reopen under the new name.
      setTimeout(function () { root.location.reload(); }, 900);
    });
  }

  function bindPanel() {
    ['rcPill', 'btnRc'].forEach(function (id) {
      var b = $(id);
      if (b) b.addEventListener('click', askOpenRc);
    });
    var x = $('rcClose');
    if (x) x.addEventListener('click', closeRc);
    var dlg = $('rcDlg');
    if (dlg) dlg.addEventListener('click', function (e) { if (e.target === dlg) closeRc(); });
    ['lan', 'wan'].forEach(function (t) {
      var b = $('rcTab-' + t);
      if (b) b.addEventListener('click', function () { rcTabPick(t); });
    });
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && dlg && !dlg.hidden) closeRc();
    });
  }

  // ---- start-up

  function join() {
    var TPC = root.TPChannel;
    chan = TPC.open({
      code: P().settings().pairCode,
      role: '', // the stage subscribes without a role and counts as a computer-side page
      onMessage: function (m) { handleRemote(m); },
      onOpen: startRcStatusPoll,
      onError: function (closed) { setRemoteState(closed ? 'off' : 'reconnect'); }
    });
    startRcStatusPoll();
  }

  root.TP_HOOKS.on('bind', function () {
    setRemoteState('off');
    join();
    bindPanel();
    bindSettings();
    var q = root.location.search || '';
    if (root.location.hash === '#rc' || /[?&]rc=1(&|$)/.test(q)) openRc();
  });
  root.TP_HOOKS.on('firstPush', function () {
    lastStale = 0; // a phone that scans mid-performance sees the position at once
    pushStateIfStale();
  });

  root.handleRemote = handleRemote;
  root.clampNum = clampNum;
  root.tpReadState = tpReadState;
  root.setRemoteState = setRemoteState;
  root.TP_PUSH_STATE = pushState;
  root.TP_PUSH_STATE_IF_STALE = pushStateIfStale;
  root.TP_START_RC_STATUS_POLL = startRcStatusPoll;
  root.TP_RC = {
    open: openRc, close: closeRc, load: rcLoad, render: rcRender, poll: rcPoll, stats: rcStats,
    current: rcCurrent, fail: rcFail, tab: rcTabPick,
    send: function (m) { send(m); },
    channel: function () { return chan; }
  };
})(window);

/* console/au-float.js: the co-pilot's float bar: opening the float (the shell's float window, or
   a pop-up in a browser), the float channel tp_solvane (lines and commands), font size, theme
   and speech output. The current line is read from the line box (#auScript data-line /
   data-model), which the generation writes.
   Requires: TPKit, toast, conShell. Optional: __VELTRA__ (the shell bridge).
   Publishes: auSendFloat, auCmd, auOpenFloat, auPushFloat, auToggleTts. */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }
  var FLOAT_PAGE = 'solvane-float.html';
  var RESEND_MS = 700;   // a new float window needs this long before it listens
  var WATCH_MS = 2000;

  var _auChan = null, _auWin = null, _auWatch = 0;

  function channel() {
    if (_auChan) return _auChan;
    if (typeof root.BroadcastChannel !== 'function') return null;
    try { _auChan = new root.BroadcastChannel('tp_solvane'); } catch (e) { _auChan = null; }
    return _auChan;
  }

  function bridge() {
    var v = root.__VELTRA__;
    return v && typeof v.invoke === 'function' ? v : null;
  }

  // The current line and its model, as the generation left them in the line box.
  function current() {
    var box = $('auScript');
    return { text: (box && box.getAttribute('data-line')) || '', model: (box && box.getAttribute('data-model')) || '' };
  }

  function auSendFloat(item) {
    var ch = channel();
    if (!ch) { root.toast('当前浏览器不支持跨窗口投递'); return; }
    var msg = { type: 'script' };
    Object.keys(item || {}).forEach(function (k) { msg[k] = item[k]; });
    ch.postMessage(msg);
  }

  function auCmd(cmd, arg) {
    var ch = channel();
    if (!ch) return;
    ch.postMessage({ type: 'cmd', cmd: cmd, arg: arg });
  }

  function setState(text, lit) {
    root.TPKit.light('auFloatState', lit ? 'on' : 'off', text);
  }

  // The line again once a new window listens; with its model, so the float's tag stays right.
  function resendLater() {
    setTimeout(function () {
      var cur = current();
      if (cur.text) auSendFloat({ text: cur.text, source: 'danmaku', model: cur.model, ttl_seconds: 30 });
    }, RESEND_MS);
  }

  function watchClosed() {
    clearInterval(_auWatch);
    _auWatch = setInterval(function () {
      if (_auWin && !_auWin.closed) return;
      clearInterval(_auWatch);
      _auWatch = 0;
      _auWin = null;
      setState('未打开', false);
    }, WATCH_MS);
  }

  // Resolves once the float is open (or the attempt failed).
  function auOpenFloat() {
    var v = bridge();
    if (v) {
      return Promise.resolve().then(function () { return v.invoke('open_float_window', { onTop: true }); }).then(function () {
        return Promise.resolve().then(function () { return v.invoke('float_window_status', {}); })
          .catch(function () { return null; });
      }).then(function (st) {
        if (!st || st.exists === false || typeof st !== 'object') {
          setState('打开失败', false);
          root.toast('浮窗没打开，请重试');
          return;
        }
        if (st.always_on_top === true) {
          setState('已置顶', true);
        } else {
          setState('已打开（未置顶）', true);
          root.toast('浮窗开了但没能置顶，直播软件可能盖住它');
        }
        resendLater();
      }, function (e) {
        root.toast('浮窗打开失败：' + (e && e.message ? e.message : String(e)));
      });
    }
    if (_auWin && !_auWin.closed) {
      try { _auWin.focus(); } catch (e) { /* a window that went away meanwhile */ }
      return Promise.resolve();
    }
    var w = null;
    try {
      w = root.open(FLOAT_PAGE, 'tpSolvaneFloat', 'width=760,height=220,menubar=no,toolbar=no,location=no,status=no');
    } catch (e) { w = null; }
    if (!w) {
      root.toast('浮窗被浏览器拦截了，请允许本页弹出窗口。桌面版（Veltra.exe）不会有这个问题');
      return Promise.resolve();
    }
    _auWin = w;
    setState('已打开', true);
    resendLater();
    watchClosed();
    return Promise.resolve();
  }

  function auPushFloat() {
    var cur = current();
    if (!cur.text) { root.toast('还没有话术'); return Promise.resolve(); }
    // In the shell the opening brings the window forward and sets it topmost again.
    var open = (!_auWin || _auWin.closed) ? auOpenFloat() : Promise.resolve();
    return open.then(function () {
      auSendFloat({ text: cur.text, source: 'danmaku', model: cur.model || '', ttl_seconds: 30 });
      root.toast('已推到浮窗');
    });
  }

  function ttsOn() { return root.TPKit.store.get('tp_float_tts', '0') === '1'; }

  function ttsLabel() {
    var b = $('auTtsBtn');
    if (b) b.textContent = '语音播报：' + (ttsOn() ? '开' : '关');
  }

  function auToggleTts() {
    var on = !ttsOn();
    root.TPKit.store.set('tp_float_tts', on ? '1' : '0');
    ttsLabel();
    auCmd('tts', on);
    if (on) {
      auCmd('tts-test');
      root.toast('语音播报已开，浮窗会念一句测试');
    } else {
      root.toast('语音播报已关');
    }
  }

  function wire() {
    var fs = $('auFs');
    if (!fs || fs.getAttribute('data-wired')) return;
    fs.setAttribute('data-wired', '1');
    fs.addEventListener('input', function () {
      $('auFsVal').textContent = fs.value;
      auCmd('fs', Number(fs.value));
    });
    $('auTheme').addEventListener('click', function () { auCmd('theme'); });
    $('auTtsBtn').addEventListener('click', auToggleTts);
    $('auOpen').addEventListener('click', function () { auOpenFloat(); });
    $('auPushBtn').addEventListener('click', function () { auPushFloat(); });
  }

  // Drawn whenever the view opens: the speech button follows what the float stored meanwhile.
  root.conShell.view('solvane', { enter: function () { wire(); ttsLabel(); } });
  // The float turns speech off by itself when the system has no Chinese voice.
  root.addEventListener('storage', function (e) { if (e.key === 'tp_float_tts') ttsLabel(); });

  root.auSendFloat = auSendFloat;
  root.auCmd = auCmd;
  root.auOpenFloat = auOpenFloat;
  root.auPushFloat = auPushFloat;
  root.auToggleTts = auToggleTts;
})(typeof window !== 'undefined' ? window : globalThis);

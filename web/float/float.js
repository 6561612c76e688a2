/* The float card: shows one pushed line with its lifetime, goes idle (nothing drawn) when
   it expires or is marked, speaks lines aloud, and takes the workbench's tp_solvane channel.
   Requires: TPKit (page-kit.js); the page markup of solvane-float.html. Publishes SolvaneFloat (used by the lyric
   layer in float-lyric.js).
   Sections: storage and size · card states · speech · channel · keys, mouse and drag. */
(function () {
  'use strict';

  var HINT = '数字键 1-9 选用 · 右键忽略 · Ctrl+` 隐藏';
  var TTS_TEST = '姐们好，今天这一场我们讲清楚三件事';
  var $ = function (id) { return document.getElementById(id); };
  var card = $('float'), textEl = $('flText'), nextEl = $('flNext'), srcEl = $('flSrc'),
    modelEl = $('flModel'), ttlEl = $('flTtl'), barEl = $('flBar'), hintEl = $('flHint'),
    connEl = $('flConn'), manual = $('manual'), manualInput = $('manualInput');

  var _fs = 32, _locked = false, _ttsOn = false, _voices = [];
  var _pushed = false;             // a pushed line owns the card (the lyric layer waits)
  var _countT = 0, _idleT = 0, _flashT = 0, _connT = 0, _left = 0;
  var _listeners = [];             // the lyric layer's "card went idle" / "line took over"

  // ---- storage and size ----
  function sget(k) { return window.TPKit.store.get(k, null); }
  function sset(k, v) { window.TPKit.store.set(k, v); } // storage full: keep going

  function clampFs(v) {
    var n = parseInt(v, 10);
    if (!isFinite(n)) return 32;
    return Math.min(48, Math.max(24, n));
  }
  function setFs(v, store) {
    _fs = clampFs(v);
    document.documentElement.style.setProperty('--fs', _fs + 'px');
    if (store) sset('tp_float_fs', String(_fs));
  }

  // ---- card states ----
  function notify(ev) {
    for (var i = 0; i < _listeners.length; i++) {
      try { _listeners[i](ev); } catch (e) { if (window.console) console.error(e); }
    }
  }
  function stopCountdown() {
    clearInterval(_countT); _countT = 0;
  }
  function resetBar(fill, seconds) {
    barEl.style.transition = 'none';
    barEl.style.width = '0';
    if (!fill) return;
    void barEl.offsetWidth;         // commit width 0 so the transition starts from it
    barEl.style.transition = 'width ' + seconds + 's linear';
    barEl.style.width = '100%';
  }
  function clearStates() {
    clearTimeout(_idleT); _idleT = 0;
    card.classList.remove('idle', 'lyr');
    textEl.classList.remove('used', 'dismissed');
  }

  // show(item): item {text, source, model, ttl_seconds}; an item without text is ignored.
  function show(item) {
    if (!item || item.text === undefined || item.text === null || !/\S/.test(String(item.text))) return;
    stopCountdown();
    clearStates();
    _pushed = true;
    textEl.textContent = String(item.text);
    nextEl.textContent = '';
    srcEl.textContent = item.source === 'voice' ? '连麦' : item.source === 'manual' ? '手动' : '弹幕';
    modelEl.textContent = item.model ? String(item.model) : '';
    var ttl = Number(item.ttl_seconds);
    if (!isFinite(ttl) || ttl <= 0) ttl = 30;
    _left = Math.ceil(ttl);
    ttlEl.textContent = '自动消失 ' + _left + 's';
    resetBar(true, ttl);
    _countT = setInterval(function () {
      _left--;
      if (_left > 0) { ttlEl.textContent = '自动消失 ' + _left + 's'; return; }
      stopCountdown();
      goIdle();
    }, 1000);
    if (_ttsOn && !speak(String(item.text))) {
      setTts(false, false);
      flash('系统没有中文语音包，播报未触发');
    }
    notify('pushed');
  }

  function goIdle() {
    stopCountdown();
    clearTimeout(_idleT); _idleT = 0;
    _pushed = false;
    card.classList.add('idle');
    card.classList.remove('lyr');
    srcEl.textContent = '等待';
    modelEl.textContent = '';
    ttlEl.textContent = '';
    resetBar(false);
    notify('idle');
  }

  // Marks the pushed line read (used) or dismissed; idle 400 ms later.
  function mark(kind) {
    if (!_pushed) return;
    stopCountdown();
    resetBar(false);
    textEl.classList.add(kind);
    clearTimeout(_idleT);
    _idleT = setTimeout(goIdle, 400);
  }

  // The lyric layer draws through this: two lines in lyric style, unless a line owns the card.
  function drawLyric(d) {
    if (_pushed) return false;
    clearStates();
    card.classList.add('lyr');
    textEl.textContent = d.text;
    nextEl.textContent = d.next || '';
    srcEl.textContent = '歌词';
    modelEl.textContent = d.model || '';
    ttlEl.textContent = d.ttl || '';
    resetBar(false);
    return true;
  }

  // ---- foot messages ----
  function flash(msg) {
    clearTimeout(_flashT);
    hintEl.textContent = msg;
    hintEl.classList.add('flash');
    _flashT = setTimeout(function () { hintEl.textContent = HINT; hintEl.classList.remove('flash'); }, 3000);
  }
  function connMessage(msg, ms) {
    clearTimeout(_connT);
    connEl.textContent = msg;
    _connT = setTimeout(function () { connEl.textContent = '已连接'; }, ms);
  }

  // ---- speech ----
  function synth() { return 'speechSynthesis' in window ? window.speechSynthesis : null; }
  function loadVoices() {
    var s = synth();
    try { if (s) _voices = s.getVoices() || []; } catch (e) { _voices = []; }
    return _voices;
  }
  function chineseVoice() {
    if (!_voices.length) loadVoices();
    var prefs = ['zh-cn', 'zh-sg', 'zh-hk', 'zh-tw', 'zh'];
    for (var p = 0; p < prefs.length; p++) {
      for (var i = 0; i < _voices.length; i++) {
        var lang = String(_voices[i].lang || '').replace(/_/g, '-').toLowerCase();
        if (lang.indexOf(prefs[p]) === 0) return _voices[i];
      }
    }
    return null;
  }
  // Speaks text; false when there is no speech synthesis or no Chinese voice.
  function speak(text) {
    var s = synth(), v = s && chineseVoice();
    if (!s || !v || typeof SpeechSynthesisUtterance === 'undefined') return false;
    try {
      s.cancel();
      var u = new SpeechSynthesisUtterance(text);
      u.voice = v; u.lang = v.lang || 'zh-CN';
      u.rate = 1.0; u.pitch = 1.0; u.volume = 1.0;
      s.speak(u);
      return true;
    } catch (e) { return false; }
  }
  function setTts(on, announce) {
    _ttsOn = !!on;
    sset('tp_float_tts', _ttsOn ? '1' : '0');
    if (!_ttsOn) { var s = synth(); try { if (s) s.cancel(); } catch (e) { /* nothing speaking */ } }
    if (announce) flash(_ttsOn ? '语音播报已开' : '语音播报已关');
  }
  function ttsTest() {
    if (!synth()) { flash('当前环境不支持语音播报'); return; }
    if (!chineseVoice()) { flash('系统没有中文语音包，去「设置-时间和语言-语音」添加'); return; }
    speak(TTS_TEST);
    flash('测试播报已触发');
  }
  function watchVoices() {
    var s = synth();
    if (!s) return;
    loadVoices();
    try { s.addEventListener('voiceschanged', loadVoices); } catch (e) { s.onvoiceschanged = loadVoices; }
    var tries = 0;
    var t = setInterval(function () {
      if (loadVoices().length || ++tries >= 7) clearInterval(t);
    }, 400);
  }

  // ---- desktop shell: opacity and click-through of the float window, when the bridge exists ----
  function shellInvoke(name, args) {
    var v = window.__VELTRA__;
    if (!v || typeof v.invoke !== 'function') return;
    try {
      Promise.resolve(v.invoke(name, args)).catch(function (err) { flash(String(err || '操作失败')); });
    } catch (e) { /* bridge gone: ignore */ }
  }

  // ---- channel ----
  function onCommand(m) {
    switch (m.cmd) {
      case 'theme': card.classList.toggle('light'); break;
      case 'fs': setFs(m.arg, true); break;
      case 'tts': setTts(!!m.arg, true); break;
      case 'tts-test': ttsTest(); break;
      case 'opacity': if (isFinite(Number(m.arg))) shellInvoke('set_float_opacity', { opacity: Number(m.arg) }); break;
      case 'click-through': shellInvoke('set_click_through', { on: !!m.arg }); break;
    }
  }
  function onMessage(ev) {
    var m = ev && ev.data;
    if (!m || typeof m !== 'object') return;
    if (m.type === 'script') show(m);
    else if (m.type === 'cmd') onCommand(m);
  }
  var channel = null;
  if (typeof BroadcastChannel === 'function') {
    try { channel = new BroadcastChannel('tp_solvane'); channel.onmessage = onMessage; } catch (e) { channel = null; }
  }

  // ---- keys, mouse and drag ----
  function manualSubmit() {
    var t = manualInput.value;
    if (!/\S/.test(t)) return;
    show({ text: t, source: 'manual', model: '手动', ttl_seconds: 30 });
    manualInput.value = '';
  }
  function copyText() {
    var t = textEl.textContent;
    var done = function () { ttlEl.textContent = '已复制'; };
    try {
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(t).then(done, function () { if (legacyCopy(t)) done(); });
        return;
      }
    } catch (e) { /* fall back below */ }
    if (legacyCopy(t)) done();
  }
  function legacyCopy(t) {
    var ta = document.createElement('textarea');
    ta.value = t; ta.style.position = 'fixed'; ta.style.opacity = '0';
    document.body.appendChild(ta); ta.select();
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    ta.remove();
    return ok;
  }

  document.addEventListener('keydown', function (e) {
    if (document.activeElement === manualInput) return;
    var k = e.key;
    if (e.ctrlKey && !e.shiftKey && e.code === 'Backquote') { card.classList.toggle('hidden'); e.preventDefault(); return; }
    if (e.ctrlKey && e.shiftKey && e.code === 'KeyT') {
      _locked = !_locked;
      connMessage(_locked ? '位置已锁定' : '位置已解锁', 1400);
      e.preventDefault(); return;
    }
    if (e.ctrlKey && e.shiftKey && e.code === 'KeyC') { copyText(); e.preventDefault(); return; }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (k >= '1' && k <= '9' && k.length === 1) { mark('used'); e.preventDefault(); return; }
    if (k === '0') { mark('dismissed'); e.preventDefault(); return; }
    if (k === 'h' || k === 'H') {
      manual.hidden = !manual.hidden;
      if (!manual.hidden) manualInput.focus();
      e.preventDefault();
    }
  });
  manualInput.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.isComposing) { manualSubmit(); e.preventDefault(); }
  });
  $('manualBtn').addEventListener('click', manualSubmit);

  textEl.addEventListener('click', function () {
    if (_drag.moved) return;                  // the end of a drag is not a click
    mark('used');
  });
  card.addEventListener('contextmenu', function (e) { e.preventDefault(); mark('dismissed'); });

  window.addEventListener('wheel', function (e) {
    if (!e.ctrlKey) return;
    e.preventDefault();
    setFs(_fs + (e.deltaY < 0 ? 2 : -2), true);
  }, { passive: false });

  // A press records the card's place; it moves only once the pointer went 4 px on an axis.
  var _drag = { on: false, moved: false, x: 0, y: 0, left: 0, top: 0 };
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || _locked || card.classList.contains('idle')) return;
    if (e.target.closest && e.target.closest('input, button, select, a, textarea')) return;
    var r = card.getBoundingClientRect();
    _drag = { on: true, moved: false, x: e.clientX, y: e.clientY, left: r.left, top: r.top };
  });
  document.addEventListener('mousemove', function (e) {
    if (!_drag.on) return;
    var dx = e.clientX - _drag.x, dy = e.clientY - _drag.y;
    if (!_drag.moved && Math.abs(dx) < 4 && Math.abs(dy) < 4) return;
    _drag.moved = true;
    card.classList.add('free', 'dragging');
    card.style.left = Math.max(0, _drag.left + dx) + 'px';
    card.style.top = Math.max(0, _drag.top + dy) + 'px';
  });
  document.addEventListener('mouseup', function () {
    if (!_drag.on) return;
    _drag.on = false;
    card.classList.remove('dragging');
    // the click that follows this release still sees moved; forget it afterwards
    setTimeout(function () { _drag.moved = false; }, 0);
  });

  // ---- start ----
  setFs(sget('tp_float_fs'), false);
  _ttsOn = sget('tp_float_tts') === '1';
  hintEl.textContent = HINT;
  watchVoices();

  window.SolvaneFloat = {
    show: show,
    goIdle: goIdle,
    drawLyric: drawLyric,
    flash: flash,
    isPushed: function () { return _pushed; },
    onCard: function (fn) { _listeners.push(fn); },
    fontSize: function () { return _fs; },
    ttsOn: function () { return _ttsOn; }
  };
})();

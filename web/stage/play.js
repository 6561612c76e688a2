/* stage/play.js: playback controls around the frame loop: start with at most one countdown,
   pause, the start button's label, the guard banner, back to the start, section jumps, page
   full screen and the desktop shell's topmost and native full screen.
   Requires: tpState, TP_HOOKS, TP_RENDER, TP_STOP_FOLLOW, TP_RESET_FOLLOWER, TP_YIELD_FOLLOW,
   toast. Calls later: TP_PUSH_STATE.
   Publishes: TP_PLAY (the operations below), TP_HOME, TP_JUMP_SECTION, TP_TOGGLE_FULLSCREEN,
   TP_SET_GUARD.
   Sections: helpers, play and pause, guard, positions, full screen, desktop, binding. */
(function (root) {
  'use strict';

  var st = root.tpState, R = root.TP_RENDER;
  st.guard = false;

  // ---- helpers

  function $(id) { return document.getElementById(id); }
  function say(msg) { root.toast(msg); }
  function pushState() { root.TP_PUSH_STATE(); }
  function stopFollowing() { if (st.follow || st.followStarting) root.TP_STOP_FOLLOW(); }

  // ---- play and pause

  var cdTimer = 0;

  function updatePlayBtn() {
    var b = $('btnPlay');
    var label = st.follow ? '🎙 跟读中' : st.playing ? '⏸ 暂停' : '▶ 开始';
    if (b) b.textContent = label;
  }

  function showCountdown(n) {
    var box = $('countdown');
    if (!box) return;
    if (n === null) { box.hidden = true; return; }
    $('cdNum').textContent = String(n);
    box.hidden = false;
  }

  // Steady play, through the countdown when one is set. A second call while counting down
  // does nothing: there is never a second, interleaved countdown.
  function startPlay() {
    var n = Number(st.countdown);
    if (n > 0 && isFinite(n)) {
      if (cdTimer) return;
      st.playing = false;
      showCountdown(n);
      cdTimer = root.setInterval(function () {
        n -= 1;
        if (n <= 0) {
          root.clearInterval(cdTimer);
          cdTimer = 0;
          showCountdown(null);
          st.playing = true;
          updatePlayBtn();
          pushState();
        } else showCountdown(n);
      }, 1000);
    } else {
      st.playing = true;
    }
    updatePlayBtn();
    pushState();
  }

  // A pause does not cancel a running countdown: when it runs out, play starts.
  function togglePlay() {
    if (st.playing) {
      st.playing = false;
      stopFollowing();
      showGuard(false);
    } else {
      stopFollowing(); // steady play and voice following exclude each other
      startPlay();
    }
    updatePlayBtn();
    pushState();
  }

  function counting() { return !!cdTimer; }

  // ---- guard

  // Acts only on a change; each change is pushed at once so the phone shows it too.
  function showGuard(on) {
    on = !!on;
    if (on === st.guard) return;
    st.guard = on;
    var g = $('guard');
    if (g) g.hidden = !on;
    pushState();
  }

  // ---- positions

  function home() {
    st.scrollY = 0;
    if (st.follow) root.TP_RESET_FOLLOWER(); // or the follower would pull the text back
    showGuard(false);
    R.draw();
  }

  // 1 next section, -1 previous, 0 the start. Before the first titled section (the lead-in)
  // "next" lands on the first section and "previous" on the start of the script.
  function jumpSection(direction) {
    var d = Number(direction);
    if (!isFinite(d)) d = 0;
    var secs = st.sections || [];
    if (d === 0 || !secs.length) {
      if (d === 0) { home(); pushState(); }
      return;
    }
    // Counting the token that sits on the line: with the strict index "next" would land on the
    // section it just jumped to again and again.
    var idx = R.indexOnLine();
    var cur = R.sectionOnLine();
    var before = idx < secs[0].start;
    if (before && d < 0) {
      home();
      root.TP_YIELD_FOLLOW();
      pushState();
      return;
    }
    var target = before ? 0 : cur + (d > 0 ? 1 : -1);
    target = Math.max(0, Math.min(secs.length - 1, target));
    R.jumpTo(secs[target].start);
    showGuard(false);
    root.TP_YIELD_FOLLOW();
    pushState();
  }

  // ---- full screen

  function fsElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || document.mozFullScreenElement ||
      document.msFullscreenElement || null;
  }

  function requestFs(el) {
    var fn = el.requestFullscreen || el.webkitRequestFullscreen || el.mozRequestFullScreen || el.msRequestFullscreen;
    return fn ? fn : null;
  }

  function exitFs() {
    var fn = document.exitFullscreen || document.webkitExitFullscreen || document.mozCancelFullScreen ||
      document.msExitFullscreen;
    if (!fn) return;
    try {
      var p = fn.call(document);
      if (p && typeof p.catch === 'function') p.catch(function () { /* leaving failed: nothing to say */ });
    } catch (e) { /* ignored */ }
  }

  // The whole page, with a message when the browser cannot or will not.
  function toggleFullscreen() {
    if (fsElement()) { exitFs(); return; }
    var el = document.documentElement;
    var fn = requestFs(el);
    if (!fn) { say('这个浏览器不支持网页全屏，请按 F11'); return; }
    var refused = function () { say('全屏被浏览器拒绝，请按 F11'); };
    try {
      var p = fn.call(el);
      if (p && typeof p.catch === 'function') p.catch(refused);
    } catch (e) { refused(); }
  }

  // The top bar's "全屏" in a browser: the stage area alone, silently.
  function toggleStageFullscreen() {
    if (fsElement()) { exitFs(); return; }
    var el = $('stage');
    var fn = el && requestFs(el);
    if (!fn) return;
    try {
      var p = fn.call(el);
      if (p && typeof p.catch === 'function') p.catch(function () { /* silent by design */ });
    } catch (e) { /* silent by design */ }
  }

  // ---- desktop

  var onTop = false;

  function bridge() {
    var v = root.__VELTRA__;
    return v && typeof v.invoke === 'function' ? v : null;
  }

  function invoke(name, args) {
    var v = bridge();
    if (!v) return Promise.reject('no bridge');
    try { return Promise.resolve(v.invoke(name, args)); } catch (e) { return Promise.reject(e); }
  }

  function markTop() {
    ['btnTop', 'bbTop'].forEach(function (id) {
      var b = $(id);
      if (!b) return;
      b.classList.toggle('on', onTop);
      b.setAttribute('aria-pressed', onTop ? 'true' : 'false');
      b.textContent = onTop ? '已置顶' : '置顶';
    });
  }

  function pressTop() {
    var want = !onTop;
    return invoke('set_always_on_top', { onTop: want }).then(function () {
      onTop = want;
      markTop();
    }, function () { /* the window stays as it was */ });
  }

  function pressFull() {
    if (bridge()) {
      invoke('toggle_fullscreen', {}).catch(function () { /* the window stays as it was */ });
      return;
    }
    toggleStageFullscreen();
  }

  // Only with the command bridge: the topmost button appears and full screen goes native.
  function initDesktop() {
    if (!bridge()) return false;
    ['btnTop', 'bbTop'].forEach(function (id) { var b = $(id); if (b) b.hidden = false; });
    markTop();
    return true;
  }

  // ---- binding

  function bind() {
    var play = $('btnPlay');
    if (play) play.addEventListener('click', function () {
      try { togglePlay(); } catch (e) { say('启动失败：' + (e && e.message || e)); }
    });
    var full = $('btnFull');
    if (full) full.addEventListener('click', pressFull);
    var top = $('btnTop');
    if (top) top.addEventListener('click', pressTop);
    initDesktop();
    updatePlayBtn();
  }

  root.TP_HOOKS.on('bind', bind);

  root.TP_PLAY = {
    startPlay: startPlay, togglePlay: togglePlay, updatePlayBtn: updatePlayBtn, counting: counting,
    showGuard: showGuard, home: home, jumpSection: jumpSection, toggleFullscreen: toggleFullscreen,
    initDesktop: initDesktop, onTop: function () { return onTop; }
  };
  root.TP_HOME = home;
  root.TP_JUMP_SECTION = jumpSection;
  root.TP_TOGGLE_FULLSCREEN = toggleFullscreen;
  root.TP_SET_GUARD = showGuard;
})(window);

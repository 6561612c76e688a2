/* stage/scroll.js: the frame loop that moves the script, the reading-line highlight, manual
   scrolling by wheel, drag and keys, and the progress display of the bottom bar.
   Requires: TPKit, tpState, TP_HOOKS, TP_RENDER, TP_PARAMS, TP_PLAY (stage/play.js), TP_FOLLOW_STEP
   (dt s, now ms; while playing and following), TP_RESET_FOLLOWER, TP_YIELD_FOLLOW,
   TP_STOP_FOLLOW, TP_TOGGLE_FOLLOW.
   Calls later: TP_REPLY (flowScroll, dt s, while playing), TP_PUSH_STATE,
   TP_PUSH_STATE_IF_STALE (every frame).
   Publishes: TP_SCROLL (frame, highlight, progress, stats), tpFrameStep.
   Sections: numbers, frame loop, highlight, manual scrolling, keys, progress, start-up. */
(function (root) {
  'use strict';

  var st = root.tpState, R = root.TP_RENDER, P = root.TP_PARAMS;
  function $(id) { return document.getElementById(id); }
  function play() { return root.TP_PLAY; }
  function now() { return root.performance && root.performance.now ? root.performance.now() : Date.now(); }
  // Runs another stage script's entry point from the frame loop; its failure never stops ours.
  function safely(fn, a, b) {
    try { return fn(a, b); } catch (e) {
      if (root.console) root.console.error('stage frame:', e);
      return undefined;
    }
  }

  // ---- numbers
  // Whatever reaches the state (settings, remote, other scripts), the loop moves by sane numbers:
  // the speed is held to the slider's range, anything that is not a number keeps the last good
  // value, and a broken offset falls back to the last drawn one.

  var good = { speed: 60, avgCharW: 24, scrollY: 0 };

  function speedNow() {
    var v = st.speed;
    if (typeof v === 'number' && isFinite(v)) good.speed = Math.min(400, Math.max(10, v));
    return good.speed;
  }

  function charWNow() {
    var v = st.avgCharW;
    if (typeof v === 'number' && isFinite(v) && v > 0 && v < 2000) good.avgCharW = v;
    return good.avgCharW;
  }

  function sanitizeScroll() {
    var y = st.scrollY;
    if (typeof y !== 'number' || isNaN(y)) y = good.scrollY;
    if (y > 1e12) y = 1e12;   // End's "past the end" and beyond stay finite
    st.scrollY = Math.max(0, y);
    good.scrollY = st.scrollY;
  }

  // Pixels per second of steady play: characters per minute in character widths.
  function pxPerSec() { return speedNow() / 60 * charWNow(); }

  // ---- frame loop

  var prevT = 0;
  var stats = { frames: 0, errors: 0 };

  // One frame: advance, follow, clamp, flow, wrap, draw, highlight, push. Returns nothing.
  function frame(t) {
    var dt = prevT ? (t - prevT) / 1000 : 0;
    if (!(dt > 0)) dt = 0; // a clock that went back or a bad stamp moves nothing
    prevT = t;
    stats.frames++;

    if (st.playing && !st.follow) {
      sanitizeScroll();
      st.scrollY += pxPerSec() * dt;
    } else if (st.playing && st.follow && st.follower) {
      safely(root.TP_FOLLOW_STEP, dt, now());
    }
    sanitizeScroll();
    if (st.playing) safely(root.TP_REPLY.flowScroll, dt);
    if (st.loop && st.maxScroll > 0 && st.scrollY >= st.maxScroll) {
      st.scrollY = 0;
      good.scrollY = 0;
      if (st.follow) safely(root.TP_RESET_FOLLOWER);
      play().showGuard(false);
    }
    R.draw();
    highlight();
    safely(root.TP_PUSH_STATE_IF_STALE);
  }

  function tick(t) {
    root.requestAnimationFrame(tick); // first, so a throwing frame never ends the loop
    try { frame(t); } catch (e) {
      stats.errors++;
      if (stats.errors <= 3 && root.console) root.console.error('stage frame:', e);
    }
  }

  var started = false;
  function startLoop() {
    if (started) return;
    started = true;
    root.requestAnimationFrame(tick);
  }

  // ---- highlight
  // Marks change by difference: the previous current token and the edge of the read range are
  // the only spans touched, whatever the length of the script. The result equals clearing every
  // mark and marking again.

  var lastIdx = -1, readTo = -1, marked = null; // marked: the spans list the marks belong to

  function resetMarks() { lastIdx = -1; readTo = -1; marked = st.spans; }

  function setRead(from, to, on) {
    var spans = st.spans;
    for (var i = from; i <= to; i++) if (spans[i]) spans[i].classList.toggle('read', on);
  }

  function highlight() {
    if (marked !== st.spans) resetMarks(); // a new rendering starts without marks
    var spans = st.spans;
    if (!spans.length) return;
    var idx = R.charIndexAtGuide();
    if (idx === lastIdx) return;

    var want = -1;
    if (st.follow && st.follower && !st.follower.reply) { // a reply's indices are not the script's
      var target = Number(st.follower.targetIdx);
      want = Math.min(spans.length - 1, Math.max(isFinite(target) ? target : 0, idx));
    }
    if (want > readTo) setRead(readTo + 1, want, true);
    else if (want < readTo) setRead(want + 1, readTo, false);
    readTo = want;

    var old = spans[lastIdx];
    if (old) {
      old.classList.remove('cur');
      if (lastIdx <= readTo) old.classList.add('read');
    }
    var cur = spans[idx];
    if (cur) { cur.classList.add('cur'); cur.classList.remove('read'); }
    lastIdx = idx;
  }

  // ---- manual scrolling

  function takeOver() { if (st.follow) root.TP_YIELD_FOLLOW(); }

  function scrollTo(y) {
    st.scrollY = Math.max(0, y);
    good.scrollY = st.scrollY;
    R.draw();
  }

  function overReply(target) {
    var rv = $('replyView');
    return !!(rv && !rv.hidden && target && rv.contains(target));
  }

  var LINE_PX = 40;
  function onWheel(e) {
    if (overReply(e.target)) return; // the reply list scrolls itself
    var dy = Number(e.deltaY) || 0;
    if (e.deltaMode === 1) dy *= LINE_PX;
    else if (e.deltaMode === 2) dy *= $('stage').clientHeight;
    if (!dy) return;
    e.preventDefault();
    scrollTo(st.scrollY + dy);
    takeOver();
    root.TP_PUSH_STATE();
  }

  var DRAG_START_PX = 3, DRAG_GAIN = 1.5;
  var drag = null; // { id, x0, y0, y, live }

  function onPointerDown(e) {
    if (e.button !== 0 || overReply(e.target)) return;
    if (e.target && e.target.closest && e.target.closest('button, a, input, textarea, select')) return;
    drag = { id: e.pointerId, x0: e.clientX, y0: e.clientY, y: e.clientY, live: false };
  }

  function onPointerMove(e) {
    if (!drag || e.pointerId !== drag.id) return;
    if (!drag.live) {
      if (Math.hypot(e.clientX - drag.x0, e.clientY - drag.y0) < DRAG_START_PX) return;
      drag.live = true; // from here the whole way since the press counts
    }
    var dy = e.clientY - drag.y;
    drag.y = e.clientY;
    if (!dy) return;
    // Flipped, the text on the glass runs the other way: it still follows the finger.
    if (st.flipY) dy = -dy;
    scrollTo(st.scrollY - DRAG_GAIN * dy);
    takeOver();
  }

  function onPointerUp(e) {
    if (drag && e.pointerId === drag.id) {
      if (drag.live) root.TP_PUSH_STATE();
      drag = null;
    }
  }

  // ---- keys

  var typing = root.TPKit.typing;

  var KEYS = {
    ' ': function () { play().togglePlay(); },
    ArrowUp: function () { scrollTo(st.scrollY - 40); },
    ArrowDown: function () { scrollTo(st.scrollY + 40); },
    Home: function () { play().home(); },
    End: function () { scrollTo(1e9); },
    Escape: function () {
      play().showGuard(false);
      if (st.follow || st.followStarting) root.TP_STOP_FOLLOW();
      // the phone-remote panel closes itself on Escape (stage/remote.js)
    },
    f: function () {
      var b = $('btnFollow');
      if (b) b.click(); else root.TP_TOGGLE_FOLLOW();
    },
    m: function () { P.setMirror(!st.mirror); }
  };

  function keyName(e) {
    var k = e.key;
    if (k === 'Spacebar') return ' ';
    if (k && k.length === 1) return k.toLowerCase() === k.toUpperCase() ? k : k.toLowerCase();
    return k;
  }

  function onKey(e) {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || typing(e)) return;
    var fn = KEYS[keyName(e)];
    if (!fn) return;
    e.preventDefault();
    fn();
    root.TP_PUSH_STATE();
  }

  // A focused button would also take the space bar as a click on key-up.
  function onKeyUp(e) {
    if (keyName(e) === ' ' && !typing(e)) e.preventDefault();
  }

  // ---- progress

  var PROGRESS_MS = 500;

  // Share of the script passed, from the offset the transform was drawn with. Read from the
  // offset rather than the transform: with the flip on, the transform's translation is not the
  // offset.
  function progress() {
    var el = $('script'), stage = $('stage');
    if (!el || !stage) return 0;
    var ty = Math.max(0, Number(st.scrollY) || 0);
    var total = Math.max(1, el.offsetHeight - 0.72 * stage.clientHeight);
    var pct = Math.round(ty / total * 100);
    return Math.min(100, Math.max(0, pct));
  }

  function showProgress() {
    var pct = progress();
    var fill = $('progFill'), label = $('progPct');
    if (fill) fill.style.width = pct + '%';
    if (label) label.textContent = pct + '%';
  }

  // ---- start-up

  function bind() {
    var stage = $('stage');
    if (stage) {
      stage.addEventListener('wheel', onWheel, { passive: false });
      stage.addEventListener('pointerdown', onPointerDown);
    }
    root.addEventListener('pointermove', onPointerMove);
    root.addEventListener('pointerup', onPointerUp);
    root.addEventListener('pointercancel', onPointerUp);
    document.addEventListener('keydown', onKey);
    document.addEventListener('keyup', onKeyUp);
    root.setInterval(showProgress, PROGRESS_MS);
  }

  root.TP_HOOKS.on('bind', bind);
  root.TP_HOOKS.on('frame', startLoop);

  root.TP_SCROLL = {
    frame: frame, highlight: highlight, progress: progress, pxPerSec: pxPerSec,
    stats: function () { return { frames: stats.frames, errors: stats.errors }; }
  };
  root.tpFrameStep = frame;
})(window);

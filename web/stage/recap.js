/* stage/recap.js: names the script being performed (with a reading-time estimate), times the
   performance, and on leaving after play shows the report "本场演出报告", stores the script
   through Repo and writes the show history `nuvra_perf_hist` that the workbench lists.
   Requires: TPKit, tpState, TP_HOOKS, Repo. Calls later: __tpHandTitle, __tpHandoffDone,
   __tpIsWelcome (read after start-up). Publishes: tpUpdateStTitle, tpSavePerf, tpPickTitle, TP_RECAP.
   Sections: title line, clock, saving, report, leaving, start-up. */
(function (root) {
  'use strict';

  var HIST_KEY = 'nuvra_perf_hist', HIST_CAP = 20, CLOCK_MS = 500, GO_MS = 120;
  var TITLE_CHARS = 24;

  var startAt = 0;     // start of the running stretch (ms), 0 when not running
  var lastStretch = 0; // whole seconds of the last finished stretch
  var wasPlaying = false;
  var ran = false;     // the clock has run on this page
  var reported = false; // the report of this leave has been written
  var titleInUse = '';
  var shownTitle = ''; // a title another script named for the text (a cloud load)
  var shownFor = null; // the editor text that title belongs to
  var handFor = null;  // the text the handed-over title names: as handed over, then as edited
  var handVoid = false; // a different script replaced it: the handed-over title no longer applies

  function $(id) { return document.getElementById(id); }
  function st() { return root.tpState; }
  function editorText() { var e = $('editor'); return e ? String(e.value) : ''; }
  function blank(s) { return !s || !String(s).trim(); }
  function chars(s) { return Array.from(s).length; }

  // ---- title line

  function firstLine(text) {
    var line = String(text).trim().split(/\r\n|\r|\n/)[0].trim();
    return Array.from(line).slice(0, TITLE_CHARS).join('');
  }

  // Character pairs of a text without white space, counted.
  function pairs(text) {
    var t = Array.from(String(text).replace(/\s+/g, '')), m = new Map();
    for (var i = 0; i + 1 < t.length; i++) { var k = t[i] + t[i + 1]; m.set(k, (m.get(k) || 0) + 1); }
    return { m: m, n: Math.max(0, t.length - 1) };
  }

  // Whether `now` is still the script `before` (edited) rather than another one loaded in its
  // place: at least half of their character pairs in common (Dice). Remembers the last answer.
  var sameMemo = { a: null, b: null, v: true };
  function sameScript(before, now) {
    if (before === now) return true;
    if (sameMemo.a === before && sameMemo.b === now) return sameMemo.v;
    var a = pairs(before), b = pairs(now), common = 0;
    b.m.forEach(function (count, k) { var c = a.m.get(k); if (c) common += Math.min(c, count); });
    var v = a.n + b.n === 0 ? true : (2 * common) / (a.n + b.n) >= 0.5;
    sameMemo = { a: before, b: now, v: v };
    return v;
  }

  // Whether the handed-over title still names `text`: no other script has replaced it.
  function handHolds(text) {
    if (handVoid) return false;
    return handFor === null || sameScript(handFor, text);
  }

  // First match wins: a title named for this text (a cloud load, as loaded or edited), the
  // handed-over title while the editor holds its script (as handed over or edited), the first
  // line of the editor, an untitled title of this page. A different text must never be stored
  // over another script's title. `own` says the title is the script's own (its save replaces).
  var untitledTitle = '';
  function pickTitle(own) {
    var text = editorText();
    if (shownTitle && shownFor !== null && sameScript(shownFor, text)) { if (own) own.yes = true; return shownTitle; }
    var hand = root.__tpHandTitle;
    if (typeof hand === 'string' && hand.trim() && handHolds(text)) { if (own) own.yes = true; return hand.trim(); }
    var first = firstLine(text);
    if (first) return first;
    if (!untitledTitle) untitledTitle = root.Repo.untitled();
    return untitledTitle;
  }

  function estimate(words, speed) {
    var sec = Math.max(1, Math.round(words / speed * 60));
    var m = Math.floor(sec / 60), s = sec % 60;
    return m >= 1 ? m + ' 分 ' + s + ' 秒' : s + ' 秒';
  }

  // Recomputes the title line; optional `title` names the text now in the editor.
  function updateStTitle(title) {
    var text = editorText();
    if (typeof title === 'string' && title.trim()) { shownTitle = title.trim(); shownFor = text; }
    if (blank(text)) return;
    titleInUse = pickTitle();
    var words = chars(text.replace(/\s/g, ''));
    var ctl = $('speedCtl');
    var speed = ctl ? Number(ctl.value) : NaN;
    if (!(speed > 0) || !isFinite(speed)) speed = 60;
    var line = $('stTitle');
    if (line) line.textContent = '《' + titleInUse + '》 · ' + words + ' 字 · 预计 ' + estimate(words, speed);
  }

  // ---- clock

  function two(n) { return n < 10 ? '0' + n : String(n); }
  function fmtClock(sec) { return two(Math.floor(sec / 60)) + ':' + two(sec % 60); }
  function runningSec() { return startAt ? Math.max(0, Math.floor((Date.now() - startAt) / 1000)) : 0; }

  function syncDur() {
    var c = $('stClock');
    if (c && startAt) c.textContent = fmtClock(runningSec());
  }

  function checkClock() {
    var playing = !!st().playing; // steady or following
    if (playing && !wasPlaying) { startAt = Date.now(); lastStretch = 0; ran = true; }
    else if (!playing && wasPlaying) { lastStretch = runningSec(); startAt = 0; }
    wasPlaying = playing;
    syncDur();
  }

  // ---- saving

  function isWelcome(text) {
    var w = root.Repo && root.Repo.WELCOME_PLACEHOLDER;
    if (w && text.trim() === String(w).trim()) return true;
    return !!root.__tpIsWelcome && blank(text);
  }

  function followPct() {
    var s = $('followStatus');
    if (!s || s.hidden) return null;
    var m = /(\d+(?:\.\d+)?)\s*%/.exec(s.textContent || '');
    return m ? Math.floor(Number(m[1])) : null;
  }

  function stamp(d) {
    return (d.getMonth() + 1) + '月' + d.getDate() + '日 ' + two(d.getHours()) + ':' + two(d.getMinutes());
  }

  function readHist() {
    var v = root.TPKit.store.getJSON(HIST_KEY, null);
    return Array.isArray(v) ? v : [];
  }

  // Stores the script and puts an entry in front of the history.
  // Returns {min, follow, title}. Storage failures are ignored: leaving still works.
  function savePerf() {
    var own = { yes: false };
    var title = pickTitle(own); // the editor may hold another text than when the line was drawn
    var text = editorText();
    if (root.Repo && typeof root.Repo.save === 'function' && !blank(text) && !isWelcome(text)) {
      try {
        // Where the script lives: the local copy and, logged in, the cloud (version-checked).
        var p = root.Repo.save(title, text, '', { own: own.yes ? title : '' });
        if (p && typeof p.catch === 'function') p.catch(function () { /* the local copy is what counts */ });
      } catch (e) { /* ignored */ }
    }
    // The running stretch when leaving mid-play, else the last finished one.
    var sec = startAt ? runningSec() : lastStretch;
    var min = Math.max(1, Math.round(sec / 60));
    var follow = followPct();
    var hist = readHist();
    hist.unshift({ title: title, dur: min, follow: follow, time: stamp(new Date()) });
    root.TPKit.store.setJSON(HIST_KEY, hist.slice(0, HIST_CAP));
    return { min: min, follow: follow, title: title };
  }

  // ---- report

  function reportShowing() { var d = $('recapDlg'); return !!(d && !d.hidden); }

  function showRecap() {
    if (reportShowing()) return; // one report per leave
    reported = true;
    var r = savePerf();
    $('recapMin').textContent = String(r.min);
    $('recapWords').textContent = String(chars(editorText()));
    $('recapFollow').textContent = r.follow === null ? '—' : r.follow + '%';
    $('recapBar').style.width = Math.min(100, r.min * 4) + '%';
    $('recapDur').textContent = r.min + ' 分钟';
    $('recapDlg').hidden = false;
  }

  function go() { root.location.href = 'console.html'; }

  function hideRecapAndGo() {
    var d = $('recapDlg');
    if (d) d.hidden = true;
    root.setTimeout(go, GO_MS);
  }

  // ---- leaving

  // Runs before the button's own handler: after play, the report comes first. The clock is
  // checked first, so a play started less than one check ago still counts. Once the report
  // has been written and closed, further presses just leave: one entry per leave.
  function intercept(e) {
    checkClock();
    if (!ran || (reported && !reportShowing())) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    showRecap();
  }

  function bindLeave() {
    var back = $('btnBack'), brand = $('brandMark');
    if (back) {
      back.addEventListener('click', intercept, true);
      back.addEventListener('click', go);
    }
    if (brand) brand.addEventListener('click', intercept, true); // its own action is the link
    ['recapX', 'recapSave', 'recapLater'].forEach(function (id) {
      var b = $(id);
      if (b) b.addEventListener('click', hideRecapAndGo);
    });
  }

  // ---- start-up

  var H = root.TP_HOOKS;
  H.on('handover', function () {
    if (root.__tpHandoffDone) handFor = editorText();
    updateStTitle();
  });
  H.on('bind', function () {
    updateStTitle();
    if (root.__tpHandoffDone) root.setTimeout(function () { updateStTitle(); }, 300);
    var ctl = $('speedCtl');
    if (ctl) ctl.addEventListener('input', function () { updateStTitle(); });
    root.setInterval(checkClock, CLOCK_MS);
  });
  H.on('loaded', function () {
    // Edits carry the handed-over title along; a different script loaded in its place ends it.
    var text = editorText();
    if (handFor !== null && !handVoid) {
      if (sameScript(handFor, text)) handFor = text;
      else handVoid = true;
    }
    root.setTimeout(function () { updateStTitle(); }, 80);
  });
  H.on('topbar', bindLeave);

  root.tpUpdateStTitle = updateStTitle;
  root.tpSavePerf = savePerf;
  root.tpPickTitle = pickTitle;
  root.TP_RECAP = {
    updateStTitle: updateStTitle, pickTitle: pickTitle, syncDur: syncDur, savePerf: savePerf,
    showRecap: showRecap, hideRecapAndGo: hideRecapAndGo, estimate: estimate, HIST_KEY: HIST_KEY,
    state: function () { return { startAt: startAt, lastStretch: lastStretch, ran: ran, title: titleInUse }; }
  };
})(window);

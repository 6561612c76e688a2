/* stage/params.js: the parameter hub (one table of numeric parameters applied in one go), the
   speed grades, themes and switches, and the settings record `tp_settings`.
   Requires: TPKit, TPProtocol, tpState, TP_RENDER. Calls later: TP_PUSH_STATE.
   Publishes: TP_PARAMS, TP_STEP_GRADE, TP_SET_LOOP, TP_SET_FLIPY.
   Sections: tables, settings record, applying, setters, controls. */
(function (root) {
  'use strict';

  // ---- tables
  // The numeric parameters come from the channel protocol's table, which the phone and the
  // remote handling read too. A new parameter needs one row there, one slider `<key>Ctl` with
  // its display `<key>Val`, and, if it acts on the page, the layout variable `--stage-<key>`.
  var Proto = root.TPProtocol || require('../channel-protocol.js');
  var Kit = root.TPKit || require('../page-kit.js');
  var PARAMS = Proto.PARAMS;

  var GRADES = [
    { name: '极慢', speed: 25 },
    { name: '慢', speed: 40 },
    { name: '适中', speed: 60 },
    { name: '快', speed: 90 },
    { name: '极快', speed: 130 }
  ];

  var THEMES = {
    dark: { bg: '#000', fg: '#fff' },
    light: { bg: '#fff', fg: '#111' },
    green: { bg: '#0b3d1a', fg: '#eafff0' }
  };

  var COUNTDOWNS = [0, 3, 5, 10];
  var SETTINGS_KEY = 'tp_settings';

  function isNum(v) { return typeof v === 'number' && isFinite(v); }

  // Nearest grade to a speed (the lower one on a tie), or -1 when none is within 20.
  function gradeFor(speed) {
    var best = -1, dist = Infinity;
    for (var g = 0; g < GRADES.length; g++) {
      var d = Math.abs(GRADES[g].speed - speed);
      if (d < dist) { dist = d; best = g; }
    }
    return dist <= 20 ? best : -1;
  }

  function wrapGrade(grade, delta) {
    var n = GRADES.length;
    return (((grade + delta) % n) + n) % n;
  }

  // ---- settings record

  // The stored record as an object; absent = {}, unreadable = {pairCode: 'default'}.
  function readSettings(raw) {
    var rec;
    try { rec = raw === null || raw === undefined ? {} : JSON.parse(raw); } catch (e) { rec = null; }
    if (!rec || typeof rec !== 'object' || Array.isArray(rec)) return { pairCode: 'default' };
    if (typeof rec.pairCode !== 'string' || !rec.pairCode) rec.pairCode = 'default';
    return rec;
  }

  // Stage state taken from a record: numbers for table keys, else the default.
  function stateFromSettings(rec) {
    var out = {};
    PARAMS.forEach(function (p) { out[p.key] = isNum(rec[p.key]) ? rec[p.key] : p.def; });
    out.theme = typeof rec.theme === 'string' && THEMES[rec.theme] ? rec.theme : 'dark';
    ['mirror', 'focus', 'loop', 'flipY'].forEach(function (k) { out[k] = rec[k] === true; });
    out.countdown = COUNTDOWNS.indexOf(rec.countdown) >= 0 ? rec.countdown : 0;
    return out;
  }

  var settings = { pairCode: 'default' }; // the record as this page knows it
  var ready = false;                       // start-up step 4 reached: applyParams writes the page

  function loadSettings() {
    settings = readSettings(Kit.store.get(SETTINGS_KEY, null));
    return settings;
  }

  function editorText() {
    var ed = document.getElementById('editor');
    return ed ? ed.value : '';
  }

  // Writes the record. Fields this page does not know are taken from the stored record at this
  // moment, so what other pages keep there survives; a failed write is ignored.
  function save() {
    var st = root.tpState;
    var rec = readSettings(Kit.store.get(SETTINGS_KEY, null));
    rec.pairCode = settings.pairCode || 'default';
    if (typeof settings.engineId === 'string') rec.engineId = settings.engineId;
    rec.script = editorText();
    PARAMS.forEach(function (p) { rec[p.key] = st[p.key]; });
    rec.theme = st.theme;
    rec.mirror = !!st.mirror;
    rec.focus = !!st.focus;
    rec.loop = !!st.loop;
    rec.flipY = !!st.flipY;
    rec.countdown = st.countdown;
    return Kit.store.setJSON(SETTINGS_KEY, rec); // false: storage full or refused; the stage keeps its values
  }

  // ---- applying

  function fmt(p, v) { return p.step < 1 ? Number(v).toFixed(2) : String(v); }

  function markGroup(selector, attr, value) {
    document.querySelectorAll(selector).forEach(function (b) {
      b.classList.toggle('on', b.getAttribute(attr) === String(value));
    });
  }

  function markButtons(ids, on) {
    ids.forEach(function (id) {
      var b = document.getElementById(id);
      if (b) { b.classList.toggle('on', !!on); b.setAttribute('aria-pressed', on ? 'true' : 'false'); }
    });
  }

  function applyParams(skipSave) {
    var st = root.tpState;
    var css = document.documentElement.style;
    PARAMS.forEach(function (p) {
      if (!isNum(st[p.key])) st[p.key] = p.def;
      if (!ready) return;
      var v = st[p.key];
      var ctl = document.getElementById(p.key + 'Ctl');
      if (ctl && Number(ctl.value) !== v) ctl.value = String(v);
      var val = document.getElementById(p.key + 'Val');
      if (val) val.textContent = fmt(p, v);
      if (p.unit === '-') css.setProperty('--stage-' + p.key, String(v));
      else if (p.unit && p.key !== 'opacity') css.setProperty('--stage-' + p.key, v + p.unit);
    });
    if (!ready) return;
    css.setProperty('--stage-opacity', String(st.opacity / 100));
    markGroup('#gradeRow .grade', 'data-grade', st.speedGrade);
    root.TP_RENDER.measure();
    if (!skipSave) save();
  }

  // ---- setters

  function setSpeed(value) {
    var st = root.tpState;
    st.speed = Number(value);
    if (isNum(st.speed)) {
      var g = gradeFor(st.speed);
      if (g >= 0) st.speedGrade = g;
    }
    applyParams();
  }

  function setSize(value) { root.tpState.size = Number(value); applyParams(); }
  function setLh(value) { root.tpState.lh = Number(value); applyParams(); }

  function setGrade(g) {
    var st = root.tpState;
    st.speedGrade = g;
    st.speed = GRADES[g].speed;
    applyParams();
  }

  function stepGrade(delta) {
    var d = Number(delta);
    if (!isFinite(d)) d = 0;
    var cur = isNum(root.tpState.speedGrade) ? Math.round(root.tpState.speedGrade) : 2;
    setGrade(wrapGrade(cur, Math.round(d)));
  }

  function setTheme(name) {
    var st = root.tpState;
    st.theme = THEMES[name] ? name : 'dark';
    var th = THEMES[st.theme];
    var css = document.documentElement.style;
    css.setProperty('--stage-bg', th.bg);
    css.setProperty('--stage-fg', th.fg);
    markGroup('#themeRow .theme', 'data-theme', st.theme);
    save();
  }

  function stageClass(cls, on) {
    var s = document.getElementById('stage');
    if (s) s.classList.toggle(cls, !!on);
  }

  function pushState() {
    root.TP_PUSH_STATE();
  }

  function setMirror(on) {
    root.tpState.mirror = !!on;
    stageClass('mirror', on);
    markButtons(['btnMirror', 'dMirror', 'bbMirror'], on);
    root.TP_RENDER.draw();
    save();
  }

  function setFocus(on) {
    root.tpState.focus = !!on;
    stageClass('focusdim', on);
    markButtons(['btnFocus', 'bbFocus'], on);
    save();
  }

  function setLoop(on) {
    root.tpState.loop = !!on;
    markButtons(['dLoop'], on);
    save();
    pushState();
  }

  function setFlipY(on) {
    root.tpState.flipY = !!on;
    stageClass('flipy', on);
    markButtons(['dFlipY'], on);
    root.TP_RENDER.draw();
    save();
    pushState();
  }

  function setCountdown(sec) {
    root.tpState.countdown = COUNTDOWNS.indexOf(sec) >= 0 ? sec : 0;
    markGroup('#cdRow .cd', 'data-cd', root.tpState.countdown);
    save();
  }

  // ---- controls (bound once, at start-up step 7)

  function bindControls() {
    PARAMS.forEach(function (p) {
      var ctl = document.getElementById(p.key + 'Ctl');
      if (!ctl) return;
      ctl.addEventListener('input', function () {
        if (p.key === 'speed') setSpeed(ctl.value);
        else { root.tpState[p.key] = Number(ctl.value); applyParams(); }
      });
    });
    document.querySelectorAll('#gradeRow .grade').forEach(function (b) {
      b.addEventListener('click', function () { setGrade(Number(b.getAttribute('data-grade'))); });
    });
    document.querySelectorAll('#cdRow .cd').forEach(function (b) {
      b.addEventListener('click', function () { setCountdown(Number(b.getAttribute('data-cd'))); });
    });
    document.querySelectorAll('#themeRow .theme').forEach(function (b) {
      b.addEventListener('click', function () { setTheme(b.getAttribute('data-theme')); });
    });
    var st = root.tpState;
    var toggles = {
      btnMirror: function () { setMirror(!st.mirror); },
      dMirror: function () { setMirror(!st.mirror); },
      btnFocus: function () { setFocus(!st.focus); },
      dFlipY: function () { setFlipY(!st.flipY); },
      dLoop: function () { setLoop(!st.loop); }
    };
    Object.keys(toggles).forEach(function (id) {
      var b = document.getElementById(id);
      if (b) b.addEventListener('click', toggles[id]);
    });
  }

  var api = {
    PARAMS: PARAMS, GRADES: GRADES, THEMES: THEMES, COUNTDOWNS: COUNTDOWNS, SETTINGS_KEY: SETTINGS_KEY,
    gradeFor: gradeFor, wrapGrade: wrapGrade, readSettings: readSettings, stateFromSettings: stateFromSettings,
    loadSettings: loadSettings, save: save, settings: function () { return settings; },
    setReady: function () { ready = true; },
    applyParams: applyParams, setSpeed: setSpeed, setSize: setSize, setLh: setLh,
    setGrade: setGrade, stepGrade: stepGrade, setTheme: setTheme, setMirror: setMirror,
    setFocus: setFocus, setLoop: setLoop, setFlipY: setFlipY, setCountdown: setCountdown,
    markButtons: markButtons, bindControls: bindControls
  };
  root.TP_PARAMS = api;
  root.TP_STEP_GRADE = stepGrade;
  root.TP_SET_LOOP = setLoop;
  root.TP_SET_FLIPY = setFlipY;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);

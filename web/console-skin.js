/* console-skin.js: the workbench's appearance. Two independent choices, light or dark and one
   of five accent colours, applied as data-m and data-c on the root element (every colour of
   the page is a variable keyed on them) and stored at once under nuvra.skin. Draws the
   "外观设置" popup. The stage page is not themed by this.
   Requires: TPKit, conShell. Publishes: nothing. */
(function (root) {
  'use strict';

  var doc = root.document;
  var KEY = 'nuvra.skin';
  var COLORS = [
    ['green', '墨绿', '#0F6F57'], ['blue', '青蓝', '#0B7FA8'], ['orange', '琥珀', '#C2610C'],
    ['red', '正红', '#C81E1E'], ['purple', '幽紫', '#6532B8'],
  ];
  var MODES = ['light', 'dark'];
  var DEF = { m: 'light', c: 'green' };
  var _skin = { m: DEF.m, c: DEF.c };
  function $(id) { return doc.getElementById(id); }
  function validC(c) { return COLORS.some(function (x) { return x[0] === c; }); }

  function read() {
    var v = root.TPKit.store.getJSON(KEY, null);
    if (v && typeof v === 'object') {
      if (MODES.indexOf(v.m) >= 0) _skin.m = v.m;
      if (validC(v.c)) _skin.c = v.c;
    }
  }

  function apply() {
    doc.documentElement.setAttribute('data-m', _skin.m);
    doc.documentElement.setAttribute('data-c', _skin.c);
    var pop = $('skinPop');
    if (!pop) return;
    pop.querySelectorAll('[data-m]').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-m') === _skin.m); });
    pop.querySelectorAll('[data-skin-c]').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-skin-c') === _skin.c); });
    $('skinTip').textContent = _skin.m === 'dark'
      ? '控制台已转深色。提词页面本来就是深底白字，不受影响。'
      : '提词页面始终用深色，这里只影响控制台。';
  }

  // skinSet({m, c}): changes either choice (values outside the lists are ignored), applies and
  // stores it. Returns the choices in force.
  function skinSet(v) {
    v = v || {};
    if (MODES.indexOf(v.m) >= 0) _skin.m = v.m;
    if (validC(v.c)) _skin.c = v.c;
    root.TPKit.store.setJSON(KEY, _skin);
    apply();
    return { m: _skin.m, c: _skin.c };
  }

  function drawColors() {
    var box = $('skinColors');
    COLORS.forEach(function (c) {
      var b = doc.createElement('button');
      b.type = 'button';
      b.className = 'skin-sq';
      b.setAttribute('data-skin-c', c[0]);
      b.title = c[1];
      b.style.setProperty('--sq', c[2]);
      var name = doc.createElement('span');
      name.textContent = c[1];
      b.appendChild(name);
      box.appendChild(b);
    });
  }

  function bind() {
    var pop = $('skinPop');
    pop.addEventListener('click', function (ev) {
      var m = ev.target.closest('[data-m]');
      var c = ev.target.closest('[data-skin-c]');
      if (m && pop.contains(m)) skinSet({ m: m.getAttribute('data-m') });
      else if (c) skinSet({ c: c.getAttribute('data-skin-c') });
    });
    $('skinReset').addEventListener('click', function () { skinSet(DEF); });
  }

  read();
  apply();
  if ($('skinPop')) {
    drawColors();
    bind();
    apply();
    root.conShell.popup('skinPop', 40);
  }

})(typeof window !== 'undefined' ? window : globalThis);

/* console-audit.js: the appearance self-check, run with audit=1 in the query string 900 ms
   after load. It visits every view in light and dark mode, opens every popup, and reports old
   accent colours, white cards in dark mode, popups Escape cannot close and odd icon sizes in
   a fixed panel (a click removes it), on the console and under nuvra.audit (session).
   Requires: TPKit, route, popClose. Publishes: nothing. */
(function (root) {
  'use strict';

  var doc = root.document;
  var OLD = ['rgb(6, 182, 212)', 'rgb(34, 211, 238)'];
  var PANELS = '.card, .modal, .au-card, .ai-card, .pf-box, .gen-box';
  var POPS = ['mLogin', 'csPop', 'recapDlg', 'acctPop', 'skinPop'];
  var ALWAYS_LIGHT = ['mLogin'];  // the login dialog is drawn light on every page, by design
  var WHITE = 'rgb(255, 255, 255)';
  function $(id) { return doc.getElementById(id); }

  function shown(el, min) {
    var r = el.getBoundingClientRect();
    if (r.width < min || r.height < min) return false;
    var cs = root.getComputedStyle(el);
    return cs.display !== 'none' && cs.visibility !== 'hidden';
  }

  function name(el) {
    var s = el.tagName.toLowerCase();
    if (el.id) s += '#' + el.id;
    if (typeof el.className === 'string' && el.className.trim()) s += '.' + el.className.trim().split(/\s+/).join('.');
    return s;
  }

  function mode(m) { doc.documentElement.setAttribute('data-m', m); }

  function views() {
    return Array.prototype.map.call(doc.querySelectorAll('#main > section.view'), function (s) { return s.id.slice(2); });
  }

  function visit(id) {
    root.history.replaceState(root.history.state, '', '#/' + id);
    root.route();
  }

  function cyanIn(id, out) {
    doc.body.querySelectorAll('*').forEach(function (el) {
      if (el.closest('#auditPanel') || !shown(el, 2)) return;
      var cs = root.getComputedStyle(el);
      if (OLD.indexOf(cs.backgroundColor) >= 0 || cs.backgroundImage.indexOf('34, 211, 238') >= 0) out.push(id + ':' + name(el));
    });
  }

  function whiteIn(id, out) {
    doc.querySelectorAll(PANELS).forEach(function (el) {
      if (el.closest('.pop-bg, #mLogin, #acctPop') || !shown(el, 4)) return;
      if (root.getComputedStyle(el).backgroundColor === WHITE) out.push(id + ':' + name(el));
    });
  }

  function box(pop) { return pop.querySelector('.modal, .card, [class*="card"]') || pop; }

  function isOpen(pop) { return pop.classList.contains('show') && shown(pop, 1); }

  function escape() {
    doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  }

  function run() {
    var startHash = root.location.hash;
    var startM = doc.documentElement.getAttribute('data-m');
    var found = { cyan: [], white: [], popWhite: [], esc: [], icon: [] };
    var list = views(), scanned = 0, error = '';
    try {
      mode('light');
      list.forEach(function (id) { visit(id); cyanIn(id, found.cyan); scanned++; });
      mode('dark');
      list.forEach(function (id) { visit(id); whiteIn(id, found.white); });
      POPS.forEach(function (id) {
        var pop = $(id);
        if (!pop) return;
        pop.classList.add('show');
        if (ALWAYS_LIGHT.indexOf(id) < 0 && root.getComputedStyle(box(pop)).backgroundColor === WHITE) found.popWhite.push(id);
        escape();
        if (isOpen(pop)) { found.esc.push(id); root.popClose(pop); }
      });
      visit('home');
      // What the view draws: one icon per way, each shown; a missing one is a finding too.
      var ways = doc.querySelectorAll('#v-home .home-way');
      if (!ways.length) found.icon.push('没有找到三种写法');
      Array.prototype.forEach.call(ways, function (way) {
        var ico = way.querySelector('.way-ico');
        if (!ico || !shown(ico, 1)) { found.icon.push(name(way) + ' 没有图标'); return; }
        var h = ico.getBoundingClientRect().height;
        if (h < 20 || h > 44) found.icon.push(name(ico) + ' ' + Math.round(h) + 'px');
      });
    } catch (e) {
      error = String(e && e.message || e);
    }
    mode(startM || 'light');
    root.history.replaceState(root.history.state, '', startHash || root.location.pathname + root.location.search);
    root.route();

    var lines = ['扫描视图 ' + scanned + ' / ' + list.length];
    var total = 0;
    [['cyan', '青色残留 '], ['white', '深色白底卡片 '], ['popWhite', '深色白底弹窗 '], ['esc', 'ESC 关不掉 '], ['icon', '图标尺寸异常 ']]
      .forEach(function (p) {
        var f = found[p[0]];
        total += f.length;
        lines.push((f.length ? '✗ ' : '✓ ') + p[1] + f.length + (f.length ? ' → ' + f.slice(0, 6).join(' | ') : ''));
      });
    if (error) { lines.push('✗ 执行错误 ' + error); total++; }
    lines.push(total ? '==== 发现 ' + total + ' 个问题 ====' : '==== 全部通过 ====');
    report(lines.join('\n'), !total);
  }

  function report(text, passed) {
    root.TPKit.session.set('nuvra.audit', text);
    if (root.console) root.console.log(text);
    var panel = doc.createElement('pre');
    panel.id = 'auditPanel';
    panel.className = passed ? 'audit-ok' : 'audit-bad';
    panel.textContent = text;
    panel.addEventListener('click', function () { panel.remove(); });
    doc.body.appendChild(panel);
  }

  if (!/[?&]audit=1(&|$)/.test(root.location.search)) return;
  var start = function () { setTimeout(run, 900); };
  if (doc.readyState === 'complete') start(); else root.addEventListener('load', start);
})(typeof window !== 'undefined' ? window : globalThis);

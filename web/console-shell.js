/* console-shell.js: the workbench frame. Owns the view table and the hash routing with its
   breadcrumb, the side links, the narrow-screen controls (drawer, tab bar, the "更多" sheet),
   the administrator's feature switches, the service wrapper api() and the start-up steps that
   the feature scripts under console/ join.
   Requires: TPService. Publishes: route, api, conShell, __TP_FLAGS.
   Sections: service calls · view table and routing · narrow screens · feature switches · start-up */
(function (root) {
  'use strict';

  var BRAND = 'Nuvra提词';
  var doc = root.document;
  function $(id) { return doc.getElementById(id); }

  // ---- service calls

  // api(path, {method, body, auth, timeout, signal, bare}) → promise of {ok, status, body}; never
  // rejects (status 0 when nothing answered). `path` goes under /api unless `bare` (the
  // service's own /ping); `auth` adds the session token when there is one. A 401 is the
  // caller's to hand to the login state.
  function api(path, opts) {
    opts = opts || {};
    var method = opts.method || (opts.body !== undefined ? 'POST' : 'GET');
    var token = opts.auth && root.TPAuth ? root.TPAuth.token() : null;
    return root.TPService.request((opts.bare ? '' : '/api') + path,
      { method: method, body: opts.body, token: token || undefined, timeout: opts.timeout, signal: opts.signal });
  }

  // ---- view table and routing

  // id, breadcrumb (null: the product name), placeholder name.
  var VIEWS = [
    ['home', '今日开播'], ['scripts', '台词库'], ['editor', '新建台词'], ['banned', '违禁词检测'],
    ['ai', '创作中心'], ['extract', '文案提取'], ['hot', '热点榜'], ['templates', null, '话术模板库'],
    ['breakdown', null, '稿件拆解'], ['live', 'AI 直播助手'], ['solvane', '直播副驾'],
    ['download', '下载中心'], ['invite', '邀请好友'], ['profile', '我的'], ['messages', null, '消息'],
    ['feedback', null, '意见反馈'], ['help', null, '帮助中心'], ['about', null, '关于'],
  ];
  var byId = {};
  VIEWS.forEach(function (v) { byId[v[0]] = { id: v[0], crumb: v[1], name: v[2] || v[1], enter: [] }; });

  function hashId() {
    return String(root.location.hash || '').replace(/^#\/?/, '').split('?')[0];
  }

  function currentView() {
    var id = hashId();
    return Object.prototype.hasOwnProperty.call(byId, id) ? id : 'home';
  }

  function crumb() {
    var v = byId[hashId()];
    $('crumb').textContent = (v && v.crumb) || BRAND;
  }

  // Fills the empty "[data-soon]" spots of views whose feature has not arrived yet.
  function drawPlaceholders() {
    VIEWS.forEach(function (v) {
      var sec = $('v-' + v[0]);
      if (!sec) return;
      var spots = sec.hasAttribute('data-soon') ? [sec] : sec.querySelectorAll('[data-soon]');
      Array.prototype.forEach.call(spots, function (el) {
        if (el.childElementCount) return;
        var box = doc.createElement('div');
        box.className = 'soon card';
        var b = doc.createElement('b');
        b.textContent = byId[v[0]].name;
        var p = doc.createElement('p');
        p.textContent = '即将推出';
        box.appendChild(b);
        box.appendChild(p);
        el.appendChild(box);
      });
    });
  }

  // route(): shows the view the hash names (home for anything else), marks its links, runs
  // its entry actions, then the "routed" hooks (the editor's counter among them).
  function route() {
    var id = currentView();
    VIEWS.forEach(function (v) {
      var sec = $('v-' + v[0]);
      if (sec) sec.classList.toggle('on', v[0] === id);
    });
    doc.querySelectorAll('#side a[data-view], #tabbar a[data-view]').forEach(function (a) {
      a.classList.toggle('on', a.getAttribute('data-view') === id);
    });
    doc.body.setAttribute('data-view', id);
    crumb();
    drawer(false);
    byId[id].enter.forEach(function (fn) { guarded('enter ' + id, fn, id); });
    emit('routed', id);
  }

  // ---- narrow screens

  function drawer(open) {
    var side = $('side');
    var want = open === undefined ? !side.classList.contains('open') : !!open;
    side.classList.toggle('open', want);
    $('drawerMask').classList.toggle('show', want);
  }

  function sheet(open) { $('moreSheet').classList.toggle('show', !!open); }

  function bindNarrow() {
    var btn = doc.createElement('button');
    btn.type = 'button';
    btn.id = 'menuBtn';
    btn.className = 'menu-btn';
    btn.setAttribute('aria-label', '菜单');
    btn.innerHTML = '<i></i><i></i><i></i>';
    var bar = $('topbar');
    bar.insertBefore(btn, bar.firstChild);
    // The icon strip shows no words: each link names itself on hover.
    doc.querySelectorAll('#side a.nav').forEach(function (a) {
      var label = a.querySelector('span');
      if (label && !a.title) a.title = label.textContent;
    });
    btn.addEventListener('click', function () { drawer(); });
    $('drawerMask').addEventListener('click', function () { drawer(false); });
    $('tabMore').addEventListener('click', function () { sheet(true); });
    $('sheetClose').addEventListener('click', function () { sheet(false); });
    $('moreSheet').addEventListener('click', function (ev) {
      if (ev.target === ev.currentTarget || ev.target.closest('#sheetGrid a')) sheet(false);
    });
  }

  // ---- feature switches

  // Hides every element whose switch is exactly false; a missing switch, or any other value,
  // leaves it on. A failed request leaves everything on.
  // A side link's switch also closes every other way into its view: the tab bar, the "更多"
  // sheet, the home view's cards.
  function applyFlags(flags) {
    root.__TP_FLAGS = flags;
    var viewFlag = {};
    doc.querySelectorAll('#side a[data-view][data-flag]').forEach(function (a) {
      viewFlag[a.getAttribute('data-view')] = a.getAttribute('data-flag');
    });
    doc.querySelectorAll('[data-flag], [data-lv-flag]').forEach(function (el) {
      var name = el.getAttribute('data-flag') || el.getAttribute('data-lv-flag');
      el.classList.toggle('flag-off', flags[name] === false);
    });
    doc.querySelectorAll('a[href^="#/"]:not([data-flag])').forEach(function (a) {
      var name = viewFlag[a.getAttribute('href').slice(2)];
      if (name) a.classList.toggle('flag-off', flags[name] === false);
    });
    emit('flags', flags);
  }

  function loadFlags() { return root.TPService.features().then(applyFlags); }

  // ---- start-up

  // Start-up steps, in the order they run once the page has loaded; then events that run
  // whenever they happen. Feature scripts join them with conShell.on(name, fn).
  var STEPS = ['greet', 'acct', 'guard', 'aic', 'route', 'defaults', 'extract', 'invite', 'login',
    'listen', 'remote'];
  var EVENTS = ['routed', 'flags', 'account', 'site', 'health'];
  var hooks = {};
  STEPS.concat(EVENTS).forEach(function (s) { hooks[s] = []; });

  function guarded(what, fn, arg) {
    try { fn(arg); } catch (e) { if (root.console) root.console.error('工作台 ' + what + ' 出错：', e); }
  }

  function emit(name, arg) {
    hooks[name].slice().forEach(function (fn) { guarded(name, fn, arg); });
  }

  function on(name, fn) {
    if (!hooks[name]) throw new Error('工作台没有这个启动步骤：' + name);
    hooks[name].push(fn);
  }

  function view(id, hooksOf) {
    if (!byId[id]) throw new Error('工作台没有这个视图：' + id);
    if (hooksOf && hooksOf.enter) byId[id].enter.push(hooksOf.enter);
  }

  on('route', route);
  on('remote', loadFlags);

  function boot() {
    drawPlaceholders();
    bindNarrow();
    root.addEventListener('hashchange', route);
    STEPS.forEach(function (s) { emit(s); });
    doc.documentElement.setAttribute('data-ready', '1');
    // The web folder reports itself healthy once the page has stood for a while.
    setTimeout(function () { emit('health'); }, 4000);
  }

  root.route = route;
  root.api = api;
  root.conShell = { on: on, emit: emit, view: view };
  root.__TP_FLAGS = root.__TP_FLAGS || {};

  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', boot);
  else setTimeout(boot, 0);
})(typeof window !== 'undefined' ? window : globalThis);

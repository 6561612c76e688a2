/* console/acct-login.js: the workbench's side of the login state. ACCT is the view record its
   call sites read, always copied from TPAuth (the only judge of login); the account corner and
   greeting are redrawn from it, the account popup reads the account from the service.
   Requires: TPKit, TPAuth, TPAuthUI, api, route, conShell, toast. Calls later: aicOpen.
   Publishes: ACCT, acctRestore, acctSave, logout, forceLogout, openLogin, maybeBack, acctOnAuth.
   Sections: the view record · login and logout · back redirect · corner and greeting ·
   account popup · start-up */
(function (root) {
  'use strict';

  var doc = root.document;
  var A = root.TPAuth, shell = root.conShell;
  var EXPIRED = '登录已过期，请重新登录';
  var WEEK = 604800000;
  function $(id) { return doc.getElementById(id); }

  // ---- the view record

  var ACCT = { token: null, email: null, nickname: null, exp: 0 };
  var _acctBackOff = false;     // set once the first-screen guard found the session void
  // A token was stored when the page started (the login state's first check may already have
  // voided it before this script loaded).
  var _acctHadToken = !!A.token() || A.lost();
  var _acctOut = false;  // a logout is redrawing the views: none of them asks for a login

  // acctRestore(): copies the login state into ACCT, redraws the corner and tells the features
  // that follow the account (the "account" event). The workbench's only TPAuth subscriber.
  function acctRestore() {
    A.init();
    var u = A.user() || {};
    ACCT.token = u.token || null;
    ACCT.email = u.email || null;
    ACCT.nickname = u.nick || null;
    ACCT.exp = Number(u.exp) || 0;
    drawCorner();
    drawGreeting();
    shell.emit('account', ACCT);
  }

  // acctSave(): hands ACCT to the login state (it broadcasts only on a change).
  function acctSave() {
    return A.adopt({ token: ACCT.token, email: ACCT.email, nick: ACCT.nickname, exp: ACCT.exp });
  }

  // ---- login and logout

  function openLogin() {
    if (A.isAuthed() || _acctOut) return;
    A.openUI('sms');
  }

  // Logging out never opens the dialog: the views re-drawn for nobody stay as they are.
  function loggedOut(fn) {
    _acctOut = true;
    try { fn(); } finally { _acctOut = false; }
  }

  function logout() {
    loggedOut(function () {
      A.logout('logout');
      acctRestore();
      root.toast('已退出登录');
      closePop();
      root.route();
    });
  }

  // forceLogout(msg): a workbench call met a 401; the session is void.
  function forceLogout(msg) {
    A.expire(msg);
    acctRestore();
    closePop();
    if (!maybeBack()) root.route();
  }

  // The login dialog's success: {account, token, expires_at (seconds or null), isNew}.
  function acctOnAuth(r) {
    r = r || {};
    var secs = Number(r.expires_at);
    var exp = r.expires_at && isFinite(secs) && secs > 0 ? secs * 1000 : Date.now() + WEEK;
    A.adopt({ token: r.token, email: r.account, exp: exp });
    // The name typed may be a phone bound to an e-mail account: the service's check names it.
    A.verify();
    root.TPKit.store.del('tp_invite');
    root.TPAuthUI.close();
    closePop();
    root.toast(r.isNew ? '注册成功，已登录' : '登录成功');
    if (!maybeBack()) {
      acctRestore();
      root.route();
    }
  }

  // ---- back redirect

  // A path on this page's own origin, or null. Browsers drop tabs and line breaks from
  // addresses and read a backslash as a slash, so "/\t/evil.example" would leave the site:
  // such characters refuse the target, and the resolved address must keep the origin.
  function ownPath(target) {
    target = String(target).trim();
    if (!/^\/(?![/\\])/.test(target) || target.indexOf('\\') !== -1) return null;
    for (var i = 0; i < target.length; i++) {
      var c = target.charCodeAt(i);
      if (c < 0x20 || c === 0x7f) return null;
    }
    var u;
    try { u = new URL(target, root.location.href); } catch (e) { return null; }
    if (u.origin !== root.location.origin) return null;
    return u.pathname + u.search + u.hash;
  }

  // maybeBack(): follows the `back` query parameter once, after removing it from the address
  // (history replace, other parameters and the hash kept). Only a path on this origin is
  // followed. Returns true when it navigates.
  function maybeBack() {
    if (_acctBackOff) return false;
    var m = /[?&]back=([^&#]*)/.exec(root.location.search);
    if (!m || !m[1]) return false;
    var target = m[1];
    try { target = decodeURIComponent(target.replace(/\+/g, ' ')); } catch (e) { target = m[1]; }
    var url = new URL(root.location.href);
    url.searchParams.delete('back');
    root.history.replaceState(root.history.state, '', url.pathname + url.search + url.hash);
    var path = ownPath(target);
    if (!path) return false;
    // Leaving before this page has completely loaded (its load event included) would replace
    // its history entry: wait, so that Back returns to the workbench.
    var go = function () { root.location.assign(path); };
    if (root.document.readyState === 'complete') root.setTimeout(go, 0);
    else root.addEventListener('load', function () { root.setTimeout(go, 0); }, { once: true });
    return true;
  }

  // First-screen guard, 400 ms after start-up: a session that was stored but is found void
  // (expired, or refused by the service, also when the login state's own first check got there
  // first) is ended without a notice and the dialog opened in place, without following `back`.
  function guard() {
    if (!_acctHadToken) return;
    var void_ = function () {
      _acctBackOff = true;
      if (A.token()) A.expire(EXPIRED);
      acctRestore();
      // Already asked for (the start-up's own login check): the user's tab stays as chosen.
      var dlg = $('mLogin');
      if (!dlg || !dlg.classList.contains('show')) A.openUI('sms');
    };
    if (ACCT.exp && ACCT.exp < Date.now()) return void_();
    if (A.state() === 'anon') return A.lost() ? void_() : undefined;
    A.verify().then(function (s) { if (s === 'anon' && A.lost()) void_(); });
  }

  // After the first routing: a stored session goes on to `back` once the service has not
  // refused it; without one the dialog opens.
  function loginCheck() {
    if (!A.token()) return openLogin();
    if (ACCT.exp && ACCT.exp < Date.now()) return;  // the guard ends it
    A.verify().then(function (s) { if (s !== 'anon') maybeBack(); });
  }

  // ---- corner and greeting

  function shownName() { return ACCT.nickname || ACCT.email || ''; }

  function drawCorner() {
    var authed = !!ACCT.token;
    $('acctCard').hidden = authed;
    $('acctRow').hidden = !authed;
    var name = authed ? shownName() : '未登录';
    $('acctName').textContent = name;
    $('acctAv').textContent = authed ? (name.charAt(0) || '客').toUpperCase() : '客';
  }

  function greeting(h) {
    if (h < 6) return '凌晨好';
    if (h < 11) return '早上好';
    if (h < 14) return '中午好';
    if (h < 18) return '下午好';
    return '晚上好';
  }

  function drawGreeting() {
    var el = $('greet');
    if (!el) return;
    var who = shownName();
    el.textContent = greeting(new Date().getHours()) + (who ? '，' + who : '，开播顺利');
  }

  // ---- account popup

  // Masks an account for display: a mainland mobile keeps 3 + 4 digits, an e-mail all but the
  // last character before "@" (at least one).
  function mask(acct) {
    var s = String(acct || '');
    if (/^1[3-9]\d{9}$/.test(s)) return s.slice(0, 3) + '****' + s.slice(7);
    var at = s.lastIndexOf('@');
    if (at > 0) return s.slice(0, Math.max(1, at - 1)) + '***' + s.slice(at);
    return s;
  }

  function drawPop(sms) {
    var name = ACCT.nickname || ACCT.email || '未设置昵称';
    $('apName').textContent = name;
    $('apAv').textContent = (name.charAt(0) || '客').toUpperCase();
    var isSms = sms === undefined ? /^1[3-9]\d{9}$/.test(ACCT.email || '') : !!sms;
    $('apLine').textContent = ACCT.email ? (isSms ? '手机号 ' : '邮箱 ') + mask(ACCT.email) : '';
  }

  function closePop() { $('acctPop').classList.remove('show'); }

  function openPop() {
    if (!ACCT.token) return openLogin();
    var pop = $('acctPop');
    if (pop.classList.contains('show')) return closePop();
    drawPop();
    pop.classList.add('show');
    root.api('/user/me', { auth: true }).then(function (r) {
      if (r.status === 401) return forceLogout(r.body.err || EXPIRED);
      var u = r.ok && r.body.user;
      if (!u || typeof u !== 'object') return;
      var name = typeof u.acct === 'string' && u.acct ? u.acct : ACCT.email;
      var nick = typeof u.nickname === 'string' && u.nickname ? u.nickname : ACCT.nickname;
      if (name !== ACCT.email || nick !== ACCT.nickname) {
        ACCT.email = name;
        ACCT.nickname = nick;
        acctSave();
        acctRestore();
      }
      drawPop(u.sms);
    });
  }

  function popAction(what) {
    closePop();
    if (what === 'remote') root.open('rc/remote.html', '_blank');
    else if (what === 'invite') root.location.hash = '#/invite';
    else if (what === 'profile') root.location.hash = '#/profile';
    else if (what === 'cs') $('csPop').classList.add('show');
    else if (what === 'skin') $('skinPop').classList.add('show');
    else if (what === 'aic') root.aicOpen();
    else if (what === 'logout') logout();
  }

  function bind() {
    $('acctLoginBtn').addEventListener('click', openLogin);
    $('acctRow').addEventListener('click', openPop);
    $('acctContact').addEventListener('click', function () { $('csPop').classList.add('show'); });
    $('acctPop').addEventListener('click', function (ev) {
      var b = ev.target.closest('[data-ap]');
      if (b) popAction(b.getAttribute('data-ap'));
    });
    // A click anywhere but the popup and the row that opens it closes it.
    doc.addEventListener('click', function (ev) {
      if (!$('acctPop').classList.contains('show')) return;
      if (ev.target.closest('#acctPop, #acctRow')) return;
      closePop();
    }, true);
    root.addEventListener('storage', function (ev) {
      if (ev.key !== null && ev.key.indexOf('tp_account_') !== 0) return;
      loggedOut(function () {
        if (!A.token()) closePop();
        acctRestore();
        root.route();
      });
    });
  }

  // ---- start-up

  shell.on('greet', function () {
    drawGreeting();
    setInterval(drawGreeting, 60000);
  });
  shell.on('acct', function () {
    bind();
    A.init();
    acctRestore();
    A.onChange(function () { acctRestore(); });
    setInterval(drawCorner, 2000);
  });
  shell.on('guard', function () { setTimeout(guard, 400); });
  shell.on('invite', function () {
    var m = /[?&]invite=([^&#]*)/.exec(root.location.search);
    if (!m || !/^[A-Za-z0-9]{4,12}$/.test(m[1])) return;
    root.TPKit.store.set('tp_invite', m[1].toUpperCase());
  });
  shell.on('login', loginCheck);

  root.ACCT = ACCT;
  root.acctRestore = acctRestore;
  root.acctSave = acctSave;
  root.logout = logout;
  root.forceLogout = forceLogout;
  root.openLogin = openLogin;
  root.maybeBack = maybeBack;
  root.acctOnAuth = acctOnAuth;
})(typeof window !== 'undefined' ? window : globalThis);

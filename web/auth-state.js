/* auth-state.js: the one judge of whether the user is logged in. Keeps the session in local
   storage (all four tp_account_* keys or none), checks it with the service, broadcasts every
   change (window events tp:auth, tp:auth-change, tp:auth-lost and subscribers), follows logins
   and logouts of other tabs, and opens the login dialog when a login is needed.
   Requires: TPKit, TPService, toast.
   Calls later: TPAuthUI (loaded after this file; until then a wish to log in marks #mLogin).
   Publishes: TPAuth.
   Sections: storage, broadcast, session check, login and logout, dialog, other tabs. */
(function (root) {
  'use strict';

  var KEY_TOKEN = 'tp_account_token';
  var KEY_EMAIL = 'tp_account_email';
  var KEY_NICK = 'tp_account_nick';
  var KEY_EXP = 'tp_account_exp';
  var EXPIRED = '登录已过期，请重新登录';
  var DIALOG_DELAY_MS = 1200;

  var state = 'unknown';
  var user = { token: null, email: null, nick: null, exp: 0 };
  var subscribers = [];
  var pending = null;
  var inFlight = null;
  var lostOnce = false;
  var lost = false;  // the session held was found void: kept for scripts that load after the check

  // ---- storage (TPKit: unreadable storage counts as empty; failed writes are ignored)

  var store = root.TPKit.store;

  function readStored() {
    var token = store.get(KEY_TOKEN, null);
    if (!token) return { token: null, email: null, nick: null, exp: 0 };
    var exp = parseInt(store.get(KEY_EXP, '0'), 10);
    return { token: token, email: store.get(KEY_EMAIL, ''), nick: store.get(KEY_NICK, ''), exp: exp > 0 ? exp : 0 };
  }

  // The token goes last and leaves first: another tab reacts to the token key, and must then
  // find the other three already in place (or already gone).
  function writeStored() {
    store.set(KEY_EMAIL, user.email || '');
    store.set(KEY_NICK, user.nick || '');
    store.set(KEY_EXP, String(user.exp || 0));
    store.set(KEY_TOKEN, user.token);
  }

  function clearStored() {
    [KEY_TOKEN, KEY_EMAIL, KEY_NICK, KEY_EXP].forEach(function (k) { store.del(k); });
  }

  function clearAll() {
    user = { token: null, email: null, nick: null, exp: 0 };
    clearStored();
  }

  function copyUser() {
    return { token: user.token, email: user.email, nick: user.nick, exp: user.exp };
  }

  // ---- broadcast

  function fire(name, notice) {
    try {
      root.dispatchEvent(new root.CustomEvent(name, { detail: notice }));
    } catch (e) { /* a listener's error must not stop the broadcast */ }
  }

  function broadcast(reason, expired) {
    var notice = { state: state, user: copyUser(), reason: reason || '' };
    fire('tp:auth', notice);
    fire('tp:auth-change', notice);
    if (state === 'anon' && expired) fire('tp:auth-lost', notice);
    // A copy, so that a subscriber removing itself does not make the next one miss the notice.
    subscribers.slice().forEach(function (fn) {
      try { fn(notice); } catch (e) { /* swallowed: the others still hear it */ }
    });
  }

  function moveTo(next, force, reason, expired) {
    var changed = next !== state;
    state = next;
    if (changed || force) broadcast(reason, expired);
  }

  function runPending() {
    var fn = pending;
    pending = null;
    if (!fn) return;
    try { fn(); } catch (e) { /* the caller's own failure */ }
  }

  // ---- session check

  function verify() {
    if (!user.token) {
      moveTo('anon');
      return Promise.resolve('anon');
    }
    if (inFlight) return inFlight;
    var asked = user.token;
    inFlight = root.TPService.request('/api/session/check', { token: asked }).then(function (r) {
      // A logout, a login or another tab replaced the session meanwhile: this answer is stale.
      if (user.token !== asked) return;
      var b = r.body;
      if (r.status === 200 && b.ok !== false) {
        if (typeof b.token === 'string' && b.token) user.token = b.token;
        if (typeof b.expires_at === 'number' && b.expires_at > 0) user.exp = Math.round(b.expires_at * 1000);
        var u = b.user && typeof b.user === 'object' ? b.user : {};
        var name = typeof u.acct === 'string' ? u.acct : (typeof u.email === 'string' ? u.email : null);
        if (name !== null) user.email = name;
        if (typeof u.nickname === 'string') user.nick = u.nickname;
        writeStored();
        lostOnce = false;
        lost = false;
        moveTo('authed', true);
        // What the account's other devices did meanwhile (the phone changed), said once.
        if (typeof b.notice === 'string' && b.notice) root.toast(b.notice, 'warn');
      } else if (r.status === 401) {
        expire(b.err || EXPIRED);
      }
      // Anything else (service down, 5xx): nothing changes; one bad reply never logs anyone out.
    }).then(function () {
      inFlight = null;
      return state;
    });
    return inFlight;
  }

  function init() {
    if (state !== 'unknown') return state;
    user = readStored();
    if (user.token) {
      moveTo('checking');
      // Next tick: the host page defines what it needs (apiBase) after this script.
      setTimeout(verify, 0);
    } else {
      moveTo('anon');
    }
    return state;
  }

  // ---- login and logout

  function adopt(u) {
    u = u || {};
    if (!u.token) {
      var had = !!user.token;
      clearAll();
      state = 'anon';
      if (had || u.force) broadcast(u.reason || '');
      return 'anon';
    }
    var token = String(u.token);
    var name = u.email === undefined || u.email === null ? null : String(u.email);
    var changed = token !== user.token || state !== 'authed' || name !== user.email;
    var exp = parseInt(u.exp, 10);
    user = {
      token: token,
      email: name,
      nick: u.nick === undefined || u.nick === null ? user.nick : String(u.nick),
      exp: exp > 0 ? exp : (user.exp || 0)
    };
    writeStored();
    lostOnce = false;
    lost = false;
    state = 'authed';
    if (changed) broadcast('');
    runPending();
    return 'authed';
  }

  function logout(reason) {
    if (user.token) root.TPService.request('/api/logout', { method: 'POST', token: user.token });
    pending = null;
    lost = false;
    clearAll();
    moveTo('anon', true, reason || 'logout');
    return 'anon';
  }

  function expire(err) {
    var before = state;
    lost = true;
    clearAll();
    moveTo('anon', true, err || 'expired', true);
    // The first check after start-up: the host page decides about the dialog. A session that
    // was never taken as valid is not "lost" either.
    if (before !== 'authed') return 'anon';
    if (lostOnce) return 'anon';
    lostOnce = true;
    root.toast(err || EXPIRED);
    setTimeout(function () { openUI('sms'); }, DIALOG_DELAY_MS);
    return 'anon';
  }

  function require(fn) {
    if (state === 'authed') {
      try { fn(); } catch (e) { /* the caller's own failure */ }
      return true;
    }
    pending = fn;
    if (state === 'checking') {
      verify().then(function (s) {
        if (s === 'authed') runPending();
        else openUI('sms');
      });
    } else {
      openUI('sms');
    }
    return false;
  }

  function onChange(fn) {
    subscribers.push(fn);
    return function () {
      var i = subscribers.indexOf(fn);
      if (i >= 0) subscribers.splice(i, 1);
    };
  }

  // ---- dialog

  // TPAuthUI loads after this file; until it is ready the wish is kept as the class on #mLogin.
  function dialog() {
    return root.TPAuthUI || null;
  }

  function openUI(view) {
    if (state === 'authed') return;  // a logged-in user never sees the dialog
    var ui = dialog();
    if (ui) { ui.open(view || 'sms'); return; }
    var el = root.document && root.document.getElementById('mLogin');
    if (el) el.classList.add('show');
  }

  function closeUI() {
    var ui = dialog();
    if (ui) { ui.close(); return; }
    var el = root.document && root.document.getElementById('mLogin');
    if (el) el.classList.remove('show');
  }

  // ---- other tabs (storage events come only from other tabs' writes)

  root.addEventListener('storage', function (e) {
    if (e.key !== KEY_TOKEN && e.key !== null) return;
    var stored = readStored();
    if (stored.token) {
      user = stored;
      lostOnce = false;
      lost = false;
      moveTo('authed', true, 'storage');
      closeUI();
    } else {
      user = { token: null, email: null, nick: null, exp: 0 };
      pending = null;
      moveTo('anon', true, 'storage');
    }
  });

  root.TPAuth = {
    init: init,
    verify: verify,
    state: function () { return state; },
    user: copyUser,
    token: function () { return user.token; },
    isAuthed: function () { return state === 'authed'; },
    isLoggedIn: function () { return state === 'authed'; },
    // True from an expiry until the next login or logout, also for a script loaded after it.
    lost: function () { return lost; },
    adopt: adopt,
    logout: logout,
    expire: expire,
    require: require,
    onChange: onChange,
    openUI: openUI,
    closeUI: closeUI
  };

  init();
})(typeof window !== 'undefined' ? window : globalThis);

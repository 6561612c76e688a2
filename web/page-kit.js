/* page-kit.js: the small helpers every page shares: safe JSON storage with the one registry of
   the storage keys and their owners, the "is the user typing?" guard for key handlers, and
   the status light (one dot and one text, one state vocabulary), the one element maker, the
   texts several pages show (masks, dates, the resend countdown, untitled and cut titles) and
   the one table of live platforms.
   Requires: nothing. Publishes: TPKit.
   Sections: key registry, storage, typing guard, status light, elements, texts, platforms. */
(function (root) {
  'use strict';

  // ---- key registry
  // Every key a page keeps in browser storage, with the page or module that writes it. A key
  // ending in '*' is a prefix. Storage calls on a key missing here throw: add it first.
  var KEYS = {
    tp_settings: 'stage (stage/params.js); the phone and the channel write only pairCode',
    tp_rc_key: 'phone (rc/remote.js): the pairing key of the QR address it was opened with',
    tp_scripts: 'Repo (script-repo.js)',
    tp_handoff: 'workbench launch dock; the stage only reads it',
    tp_drafts: 'workbench editor (console/scl-library.js): unsaved text per script, offered back',
    tp_handoff_consume: 'workbench (session); the stage reads and removes it',
    tp_follow_on: 'stage voice following (session)',
    'tp_prefill_*': 'a workbench view handing text to the editor (session); the editor (console/scl-library.js) removes it',
    nuvra_perf_hist: 'stage recap (stage/recap.js) and the workbench recap dialog (console/dock-home.js)',
    bnSt: 'banned-word review (console/ai-review.js): the word status; banned-words.js reads it',
    bnStScript: 'banned-words.js (TPBanned.ignore): the words ignored in one script, by title',
    tp_service_base: 'the production service base setting; boot reads it',
    tp_update_base: 'the update server setting (https); the update panel (console/au-update.js) reads it',
    tp_update_log_v1: 'the update panel (console/au-update.js): the upgrade log',
    tp_first_run_v1: 'the update panel (console/au-update.js): the first-run time of the upgrade log',
    tp_account_token: 'TPAuth (auth-state.js) alone',
    tp_account_email: 'TPAuth (auth-state.js) alone',
    tp_account_nick: 'TPAuth (auth-state.js) alone',
    tp_account_exp: 'TPAuth (auth-state.js) alone',
    tp_invite: 'workbench (console/acct-login.js: the invite parameter; removed after a login); the login dialog reads it',
    tp_notice_off: 'workbench site notice banner (session; console/site-config.js)',
    tp_maintain_off: 'workbench maintenance bar (session; console/site-config.js)',
    'nuvra.skin': 'workbench appearance (console-skin.js)',
    'nuvra.audit': 'workbench appearance audit report (session; console-audit.js)',
    tp_ai_cfg_v1: 'AIConfig (ai-config.js): the user\'s own model and key, this device only',
    tp_float_fs: 'float (float/float.js)',
    tp_float_tts: 'float (float/float.js)',
    tp_float_lyr: 'float lyric layer (float/float-lyric.js)',
    tp_lyrics_lib: 'LRC library (lrc.js)',
    tp_lyrics_lib_backup: 'LRC library (lrc.js)',
    tp_lyrics_mode: 'LRC preferences (lrc.js)',
    'tp_lyrics_state_*': 'LRC preferences (lrc.js), one per mode',
    tp_extract_text: 'the extraction view hands its text to the editor; the workbench moves it in at start-up; removed with a deleted account (console/pf-profile.js)',
    tp_extract_title: 'the extraction view, with tp_extract_text',
    'solvane.viewer.*': 'the collect viewer (collect-viewer.html, self-contained: reads and writes them itself): tk.<host:port> the daemon\'s token, last the last address',
    tp_collector_list: 'workbench live view (console/live-link.js): saved remote collectors',
    tp_collector_pick: 'workbench live view (console/live-link.js): the collector last switched to',
    'solvane.ctl.tk.*': 'workbench live view (console/live-link.js): the LAN token per daemon URL'
  };

  function known(key) {
    if (Object.prototype.hasOwnProperty.call(KEYS, key)) return true;
    for (var k in KEYS) {
      if (k.charAt(k.length - 1) === '*' && key.indexOf(k.slice(0, -1)) === 0) return true;
    }
    return false;
  }

  function checked(key) {
    if (typeof key !== 'string' || !known(key)) throw new Error('storage key not in the registry (page-kit.js): ' + key);
    return key;
  }

  // ---- storage
  // Storage is looked up on every call: it may be missing (Node), blocked (sandbox) or full.
  // Reads give the fallback on any trouble; writes return whether they went through.

  function area(kind) {
    var a = {
      get: function (key, def) {
        checked(key);
        try {
          var s = root[kind];
          var v = s ? s.getItem(key) : null;
          return v === null || v === undefined ? def : v;
        } catch (e) { return def; }
      },
      set: function (key, value) {
        checked(key);
        try {
          var s = root[kind];
          if (!s) return false;
          s.setItem(key, String(value));
          return true;
        } catch (e) { return false; }
      },
      del: function (key) {
        checked(key);
        try { var s = root[kind]; if (s) s.removeItem(key); } catch (e) { /* nothing to undo */ }
      },
      getJSON: function (key, def) {
        var raw = a.get(key, null);
        if (raw === null) return def;
        try { return JSON.parse(raw); } catch (e) { return def; }
      },
      setJSON: function (key, value) {
        var s;
        try { s = JSON.stringify(value); } catch (e) { return false; }
        return a.set(key, s);
      }
    };
    return a;
  }

  var store = area('localStorage');
  var session = area('sessionStorage');

  // ---- typing guard

  // Whether a key event belongs to a text field: its target (or, for events on the document,
  // the focused element) is an input, a text area, a select or editable content.
  function typing(e) {
    var doc = root.document;
    var t = e && e.target && e.target.nodeType === 1 ? e.target : doc && doc.activeElement;
    if (!t || !t.tagName) return false;
    var tag = t.tagName.toLowerCase();
    return tag === 'input' || tag === 'textarea' || tag === 'select' || !!t.isContentEditable;
  }

  // ---- status light
  // One vocabulary for every light of every page:
  //   none  not known yet          off   not connected, nothing wrong
  //   wait  connecting again       ok    reachable, the far side not confirmed
  //   on    connected and working  bad   failing
  var STATES = ['none', 'off', 'wait', 'ok', 'on', 'bad'];

  // Draws the light `el` (an element or its id): its state in data-state, a dot, then `text`
  // when given (without text the element itself is the dot). Unknown states count as none.
  function light(el, state, text) {
    var l = typeof el === 'string' ? root.document.getElementById(el) : el;
    if (!l) return;
    l.setAttribute('data-state', STATES.indexOf(state) >= 0 ? state : 'none');
    if (text === undefined) return;
    var dot = l.querySelector('.dot') || root.document.createElement('i');
    dot.className = 'dot';
    l.textContent = '';
    l.appendChild(dot);
    l.appendChild(root.document.createTextNode(String(text)));
  }

  // ---- elements
  // el(tag, cls, text): a new element; `text` goes in as text, never as markup.
  function el(tag, cls, text) {
    var e = root.document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---- texts
  // One home each for what several pages show: masked accounts and keys, dates, the resend
  // countdown, the title of an untitled script, a cut title.

  var PHONE = /^1[3-9]\d{9}$/;

  // maskAccount(s): a mainland mobile keeps 3 + 4 digits, an e-mail all but the last character
  // before "@" (at least one); anything else as it is.
  function maskAccount(acct) {
    var s = String(acct === null || acct === undefined ? '' : acct);
    if (PHONE.test(s)) return s.slice(0, 3) + '****' + s.slice(7);
    var at = s.lastIndexOf('@');
    if (at > 0) return s.slice(0, Math.max(1, at - 1)) + '***' + s.slice(at);
    return s;
  }

  // maskKey(k): an API key never whole; one of four characters or fewer shows none of them.
  function maskKey(key) {
    var k = String(key || '');
    if (!k) return '';
    if (k.length <= 4) return '****';
    if (k.length <= 10) return k.slice(0, 2) + '****' + k.slice(-2);
    return k.slice(0, 5) + '****' + k.slice(-3);
  }

  // date(t, pattern): local time of `t` (a Date, or a number: milliseconds above 10^11, else
  // seconds, as the service sends them) in `pattern`, whose tokens are YYYY, MM, M, DD, D, hh,
  // mm and ss; '' for no or an unreadable time.
  function date(t, pattern) {
    var d;
    if (t instanceof Date) d = t;
    else {
      var n = Number(t);
      if (!t || !isFinite(n) || n <= 0) return '';
      d = new Date(n > 1e11 ? n : n * 1000);
    }
    if (isNaN(d.getTime())) return '';
    var two = function (x) { return (x < 10 ? '0' : '') + x; };
    var parts = { YYYY: d.getFullYear(), MM: two(d.getMonth() + 1), M: d.getMonth() + 1, DD: two(d.getDate()),
      D: d.getDate(), hh: two(d.getHours()), mm: two(d.getMinutes()), ss: two(d.getSeconds()) };
    return String(pattern).replace(/YYYY|MM|M|DD|D|hh|mm|ss/g, function (k) { return String(parts[k]); });
  }

  // countdown(btn, secs, label): a send-code button disabled and counting "N 秒后重发" for
  // `secs` seconds (60), then `label` ("获取验证码") again. A new countdown on the same button
  // replaces its last one. Returns stop(), which ends it at once and gives the label back.
  var _counting = typeof WeakMap === 'function' ? new WeakMap() : null;
  function countdown(btn, secs, label) {
    if (!btn) return function () {};
    label = label || '获取验证码';
    var left = Math.max(1, Math.round(Number(secs) || 60));
    var old = _counting && _counting.get(btn);
    if (old) old();
    var timer = 0;
    var stop = function () {
      clearInterval(timer);
      if (_counting && _counting.get(btn) === stop) _counting.delete(btn);
      btn.disabled = false;
      btn.textContent = label;
    };
    btn.disabled = true;
    btn.textContent = left + ' 秒后重发';
    timer = setInterval(function () {
      left -= 1;
      if (left > 0) btn.textContent = left + ' 秒后重发';
      else stop();
    }, 1000);
    if (_counting) _counting.set(btn, stop);
    return stop;
  }

  // untitled(title, fallback): the title trimmed, else `fallback` ("未命名稿件").
  function untitled(title, fallback) {
    var t = title === null || title === undefined ? '' : String(title).trim();
    return t || (fallback === undefined ? '未命名稿件' : fallback);
  }

  // cut(text, n, more): at most n characters, never half of one, with `more` ("…") after them
  // when something was cut.
  function cut(text, n, more) {
    var chars = Array.from(String(text === null || text === undefined ? '' : text));
    return chars.length > n ? chars.slice(0, n).join('') + (more === undefined ? '…' : more) : chars.join('');
  }

  // copy(text, field): the text onto the clipboard; without clipboard access (none, or refused)
  // the text of `field` (an input or text area holding it) is selected and the page's copy
  // command used. Resolves 'ok', 'fallback' (copied that way) or 'fail'.
  function copy(text, field) {
    var doc = root.document;
    var byCommand = function () {
      try {
        if (!field || typeof field.select !== 'function') return 'fail';
        field.focus();
        field.select();
        return doc.execCommand('copy') ? 'fallback' : 'fail';
      } catch (e) { return 'fail'; }
    };
    var cb = root.navigator && root.navigator.clipboard;
    if (!cb || typeof cb.writeText !== 'function') return Promise.resolve(byCommand());
    return cb.writeText(String(text)).then(function () { return 'ok'; }, byCommand);
  }

  // ---- platforms
  // The live platforms by the one key every page, the service and the collector use, with the
  // name shown for it; the banned-word lists have a set of groups for each of these.
  var PLATFORMS = [['douyin', '抖音'], ['kuaishou', '快手'], ['xhs', '小红书'], ['sph', '视频号']];

  // platName(key): the shown name of a platform key, else the key itself.
  function platName(key) {
    for (var i = 0; i < PLATFORMS.length; i++) if (PLATFORMS[i][0] === key) return PLATFORMS[i][1];
    return String(key === undefined || key === null ? '' : key);
  }

  // platKey(name): the key of a shown platform name ('' for none).
  function platKey(name) {
    for (var i = 0; i < PLATFORMS.length; i++) if (PLATFORMS[i][1] === name) return PLATFORMS[i][0];
    return '';
  }

  var api = { KEYS: KEYS, known: known, store: store, session: session, typing: typing, STATES: STATES, light: light, el: el,
    maskAccount: maskAccount, maskKey: maskKey, date: date, countdown: countdown, untitled: untitled, cut: cut,
    copy: copy, PLATFORMS: PLATFORMS, platName: platName, platKey: platKey };
  root.TPKit = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);

/* service.js: the one seam between the pages and the account and relay service: where the
   service is (`apiBase`), the shape of every request and reply, and the administrator's
   feature switches, fetched once per page. Loaded after the page's boot script.
   Requires: nothing. Optional: TP_ACCOUNT_API (boot sets it in the shell), CFG (a page's
   configured base).
   Publishes: apiBase, TPService.
   Sections: base, requests, feature switches. */
(function (root) {
  'use strict';

  var TIMEOUT_MS = 12000;

  // ---- base

  function trim(b) { return String(b || '').replace(/\/+$/, ''); }

  /* apiBase(): the service base without a trailing slash; '' means the page's own origin.
     A page deployed under /teleprompter/ calls that folder; a page in the desktop shell calls
     the base boot set (TP_ACCOUNT_API); a page with a configured base calls that; any other
     page calls the service that served it. */
  function apiBase() {
    var path = String((root.location && root.location.pathname) || '');
    if (path.indexOf('/teleprompter/') === 0) return '/teleprompter';
    if (root.TP_ACCOUNT_API) return trim(root.TP_ACCOUNT_API);
    var cfg = root.CFG;
    if (cfg && typeof cfg === 'object' && cfg.API_BASE) return trim(cfg.API_BASE);
    return '';
  }

  // ---- requests

  // A reply body as an object: an empty or non-JSON body counts as {}.
  function readBody(raw) {
    var j;
    try { j = JSON.parse(raw); } catch (e) { return {}; }
    return j && typeof j === 'object' && !Array.isArray(j) ? j : {};
  }

  /* request(path, opts): one call to the service. path is absolute on the base ("/api/…").
     opts: method ('GET'), body (an object, sent as JSON), token (adds "Authorization: Bearer …"),
     timeout (ms, 12000; 0 for none), signal. Resolves { ok, status, body }: ok is HTTP success,
     status 0 when no answer came (network, timeout), body the reply as an object. Never
     rejects, so a page shows a failure as state instead of throwing. A 401 means the session
     is void: the caller hands it to the login state. */
  function request(path, opts) {
    opts = opts || {};
    var headers = { 'Content-Type': 'application/json' };
    if (opts.token) headers.Authorization = 'Bearer ' + opts.token;
    var init = { method: opts.method || 'GET', headers: headers, cache: 'no-store' };
    if (opts.body !== undefined) init.body = typeof opts.body === 'string' ? opts.body : JSON.stringify(opts.body);
    var timer = 0, ctl = null;
    var ms = opts.timeout === undefined ? TIMEOUT_MS : opts.timeout;
    if (typeof root.AbortController === 'function' && (ms > 0 || opts.signal)) {
      ctl = new root.AbortController();
      if (ms > 0) timer = setTimeout(function () { ctl.abort(); }, ms);
      if (opts.signal) {
        if (opts.signal.aborted) ctl.abort();
        else opts.signal.addEventListener('abort', function () { ctl.abort(); });
      }
      init.signal = ctl.signal;
    }
    return Promise.resolve().then(function () {
      return root.fetch(apiBase() + path, init);
    }).then(function (res) {
      return res.text().then(function (raw) {
        return { ok: !!res.ok, status: res.status, body: readBody(raw) };
      });
    }).catch(function () {
      return { ok: false, status: 0, body: {} };
    }).then(function (out) {
      if (timer) clearTimeout(timer);
      return out;
    });
  }

  // ---- feature switches

  var flagsOnce = null;

  /* features(): a promise of the administrator's switches as the service sent them (the reply's
     `flags`, {} when missing). Fetched once per page; a failed fetch gives {} so that every
     switch stays on (the switches fail open). */
  function features() {
    if (!flagsOnce) {
      flagsOnce = request('/api/features').then(function (r) {
        var f = r.ok && r.body.flags;
        return f && typeof f === 'object' && !Array.isArray(f) ? f : {};
      });
    }
    return flagsOnce;
  }

  var api = { request: request, features: features, readBody: readBody, TIMEOUT_MS: TIMEOUT_MS };
  root.apiBase = apiBase;
  root.TPService = api;
  if (typeof module === 'object' && module.exports) module.exports = { apiBase: apiBase, TPService: api };
})(typeof window !== 'undefined' ? window : globalThis);

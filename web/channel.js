/* channel.js: the prompter channel client shared by the stage, the workbench and the phone.
   One channel per pair code, carried by two paths side by side: a BroadcastChannel between
   pages of one browser (or one desktop shell) and the relay of the local service on the page's
   own origin. Every send goes out on both; receivers see most messages twice.
   Requires: TPKit (page-kit.js). Publishes: TPChannel.
   Sections: names and bases, message parsing, the relay requests, open (join and send). */
(function (root) {
  'use strict';

  var Kit = root.TPKit || require('./page-kit.js');
  var PREFIX = 'teleprompter-';
  var SETTINGS_KEY = 'tp_settings';
  // The relay refuses larger posts (the service's limit for /cmd).
  var MAX_POST_BYTES = 1024 * 1024;

  // ---- names and bases

  // A pair code as a clean string: trimmed, "default" when empty or not a string.
  function cleanCode(code) {
    var c = typeof code === 'string' ? code.trim() : '';
    return c || 'default';
  }

  function channelName(code) { return PREFIX + cleanCode(code); }

  // `pairCode` of the stored settings record; "default" when absent or unreadable.
  function storedPairCode() {
    var rec = Kit.store.getJSON(SETTINGS_KEY, null);
    return cleanCode(rec && typeof rec === 'object' ? rec.pairCode : '');
  }

  // Stores `code` as `pairCode` in tp_settings, keeping the record's other fields.
  // Returns false when storage refuses.
  function storePairCode(code) {
    var rec = Kit.store.getJSON(SETTINGS_KEY, null);
    if (!rec || typeof rec !== 'object' || Array.isArray(rec)) rec = {};
    rec.pairCode = cleanCode(code);
    return Kit.store.setJSON(SETTINGS_KEY, rec);
  }

  function isFilePage(loc) {
    return String((loc || root.location || {}).protocol || '') === 'file:';
  }

  // The relay's path prefix for a page at `pathname`. Computer-side pages use their directory
  // plus "/rc"; the phone page already lives inside the relay's namespace (`inside` true) and
  // uses its own directory.
  function relayBase(pathname, inside) {
    var p = String(pathname || '/');
    var dir = p.slice(0, p.lastIndexOf('/'));
    return inside ? dir : dir + '/rc';
  }

  // ---- message parsing

  // A received message as an object with a string `type`, or null. Takes the event data of
  // either path: a JSON text (relay) or an already cloned object (BroadcastChannel).
  function parse(data) {
    var m = data;
    if (typeof m === 'string') {
      try { m = JSON.parse(m); } catch (e) { return null; }
    }
    if (!m || typeof m !== 'object' || Array.isArray(m) || typeof m.type !== 'string') return null;
    return m;
  }

  // ---- the relay requests (all with caching disabled)

  function getJson(url) {
    return root.fetch(url, { cache: 'no-store' }).then(function (r) { return r.json(); });
  }

  // A reply that says no: an HTTP error status or `ok` false. Its Chinese `err` when it has one.
  function refusal(res, reply) {
    var no = !res.ok || (reply && typeof reply === 'object' && reply.ok === false);
    if (!no) return null;
    var err = reply && typeof reply.err === 'string' && reply.err ? reply.err : '中转服务拒收（' + res.status + '）';
    return { status: res.status, err: err };
  }

  function utf8Bytes(s) {
    if (typeof root.TextEncoder === 'function') return new root.TextEncoder().encode(s).length;
    return s.length * 3;
  }

  // ---- open: join the channel

  /* open(opts) joins the channel and returns a handle. opts:
       code     pair code (default: the stored one)
       role     '' (stage), 'main' (workbench) or 'remote' (phone): the event stream's role
       inside   true for a page served from inside the relay's namespace (the phone)
       key      the pairing key from the stage's QR address, sent as `k` on every relay
                request (the phone; this computer's pages need none)
       relay    false to skip the relay entirely (default: every page but a file page)
       onMessage(msg, via)  every parsed message; via is 'local' or 'relay'
       onOpen()             the event stream opened
       onError(closed)      the event stream failed; closed true when the browser gave up
     The handle: name, code, base, file, send(msg), status(), net(code), qrUrl(u), close(). */
  function open(opts) {
    opts = opts || {};
    var code = cleanCode(opts.code === undefined ? storedPairCode() : opts.code);
    var name = channelName(code);
    var file = isFilePage();
    var useRelay = !file && opts.relay !== false;
    var base = relayBase(root.location.pathname, !!opts.inside);
    var onMessage = typeof opts.onMessage === 'function' ? opts.onMessage : function () {};
    var bc = null, es = null;
    var keyQs = typeof opts.key === 'string' && opts.key ? '&k=' + encodeURIComponent(opts.key) : '';
    function relayUrl(path) { return base + path + '?chan=' + encodeURIComponent(name) + keyQs; }

    function deliver(data, via) {
      var m = parse(data);
      if (!m) return;
      try { onMessage(m, via); } catch (e) {
        if (root.console) root.console.error('channel handler:', e);
      }
    }

    if (typeof root.BroadcastChannel === 'function') {
      try {
        bc = new root.BroadcastChannel(name);
        bc.onmessage = function (ev) { deliver(ev.data, 'local'); };
      } catch (e) { bc = null; }
    }

    if (useRelay && typeof root.EventSource === 'function') {
      var url = relayUrl('/events') + (opts.role ? '&role=' + opts.role : '');
      try {
        es = new root.EventSource(url);
        es.onmessage = function (ev) { deliver(ev.data, 'relay'); };
        es.onopen = function () { if (opts.onOpen) opts.onOpen(); };
        // The browser reconnects by itself; a refusal closes the stream for good.
        es.onerror = function () {
          if (opts.onError) opts.onError(es.readyState === root.EventSource.CLOSED);
        };
      } catch (e) { es = null; }
    }

    /* send(msg): posts on the same-machine path, then to the relay. Never rejects; resolves to
       { relay: 'off' } (no relay for this page), { relay: 'ok', reply } (the relay took it),
       { relay: 'refused', status, err } (the relay said no, or the message is over its limit:
       `err` is the Chinese reason) or { relay: 'fail' } (no answer, or one that is not JSON). */
    function send(msg) {
      if (bc) {
        try { bc.postMessage(msg); } catch (e) { /* an object that cannot be cloned: relay only */ }
      }
      if (!useRelay) return Promise.resolve({ relay: 'off' });
      var body;
      try { body = JSON.stringify(msg); } catch (e) { return Promise.resolve({ relay: 'fail' }); }
      // Checked here too: a refused upload may end in a reset the page cannot tell from a dead relay.
      if (utf8Bytes(body) > MAX_POST_BYTES)
        return Promise.resolve({ relay: 'refused', status: 413, err: '内容太大，中转服务最多收 1 MiB' });
      return root.fetch(relayUrl('/cmd'), {
        method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' }, body: body
      }).then(function (r) {
        return r.json().then(function (reply) {
          var no = refusal(r, reply);
          return no ? { relay: 'refused', status: no.status, err: no.err } : { relay: 'ok', reply: reply };
        });
      }).catch(function () { return { relay: 'fail' }; });
    }

    // Presence: resolves to { main, remote } (numbers, 0 when missing); rejects when the relay
    // cannot be reached, answers with something that is not JSON, or the page has no relay. A
    // refusal (no pairing, say) rejects with an Error whose `refused` holds { status, err }.
    function status() {
      if (!useRelay) return Promise.reject(new Error('no relay'));
      return root.fetch(relayUrl('/status'), { cache: 'no-store' }).then(function (r) {
        return r.json().then(function (j) {
          var no = refusal(r, j);
          if (no) { var e = new Error(no.err); e.refused = no; throw e; }
          if (!j || typeof j !== 'object') throw new Error('bad status');
          return { main: Number(j.main) || 0, remote: Number(j.remote) || 0 };
        });
      });
    }

    function net(c) {
      if (!useRelay) return Promise.reject(new Error('no relay'));
      return getJson(base + '/net?code=' + encodeURIComponent(cleanCode(c === undefined ? code : c)));
    }

    function qrUrl(u) { return base + '/qr.png?u=' + encodeURIComponent(String(u)); }

    function close() {
      if (bc) { try { bc.close(); } catch (e) { /* already closed */ } bc = null; }
      if (es) { es.close(); es = null; }
    }

    return {
      name: name, code: code, base: base, file: file, relay: useRelay,
      hasLocal: !!bc, send: send, status: status, net: net, qrUrl: qrUrl, close: close
    };
  }

  var api = {
    PREFIX: PREFIX, SETTINGS_KEY: SETTINGS_KEY, MAX_POST_BYTES: MAX_POST_BYTES,
    cleanCode: cleanCode, channelName: channelName, storedPairCode: storedPairCode,
    storePairCode: storePairCode, isFilePage: isFilePage, relayBase: relayBase,
    parse: parse, open: open
  };
  root.TPChannel = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);

/* channel-protocol.js: the prompter channel's messages in code, shared by the stage, the phone
   and the workbench: the message types, builders for what a sender sends, readers that clean
   what a receiver takes, and the stage parameters' ranges and defaults (one table that the
   stage's settings, its remote handling and the phone's sliders all read).
   Wire names and fields never change here: installed phones and workbenches rely on them.
   Requires: nothing. Publishes: TPProtocol.
   Sections: parameter table, values, message types, builders, readers. */
(function (root) {
  'use strict';

  // ---- parameter table
  // key: the state field, the settings field and (for speed, size, opacity) the command's name.
  // unit: '' no layout variable, '-' a variable without a unit suffix, else the suffix.
  var PARAMS = [
    { key: 'speed', def: 60, min: 10, max: 400, step: 5, unit: '' },
    { key: 'size', def: 44, min: 20, max: 140, step: 2, unit: 'px' },
    { key: 'lh', def: 1.9, min: 1, max: 3, step: 0.05, unit: '-' },
    { key: 'wordSpace', def: 1, min: 0, max: 20, step: 1, unit: 'px' },
    { key: 'padding', def: 33, min: 0, max: 60, step: 3, unit: 'vh' },
    { key: 'opacity', def: 100, min: 30, max: 100, step: 5, unit: '' },
    { key: 'cursorW', def: 100, min: 30, max: 100, step: 5, unit: '%' },
    { key: 'speedGrade', def: 2, min: 0, max: 4, step: 1, unit: '' }
  ];
  var BY_KEY = {};
  PARAMS.forEach(function (p) { BY_KEY[p.key] = p; });

  function param(key) { return BY_KEY[key] || null; }

  // ---- values

  // A number from a message field (a number or a numeric string), else NaN.
  function num(v) {
    if (typeof v === 'number') return isFinite(v) ? v : NaN;
    if (typeof v === 'string' && v.trim() !== '') { var n = Number(v); return isFinite(n) ? n : NaN; }
    return NaN;
  }

  // The value held to the parameter's range; the range's low end when it is not a number.
  function clamp(key, v) {
    var p = BY_KEY[key];
    var n = num(v);
    if (isNaN(n)) return p.min;
    return Math.min(p.max, Math.max(p.min, n));
  }

  function str(v) { return typeof v === 'string' ? v : ''; }

  // A switch's value (`mirror`, `focus`, `loop`, `flipY`) as a boolean: true, a non-zero number,
  // or the text "true" or "1"; anything else, a missing value among them, is false.
  function flag(v) {
    if (typeof v === 'boolean') return v;
    if (typeof v === 'number') return isFinite(v) && v !== 0;
    if (typeof v === 'string') return v.trim() === 'true' || v.trim() === '1';
    return false;
  }

  // An item id as a string: numbers are taken as their text; anything else is ''.
  function id(v) {
    if (typeof v === 'string' && v) return v;
    if (typeof v === 'number' && isFinite(v)) return String(v);
    return '';
  }

  function hits(v) { return Array.isArray(v) ? v.filter(function (h) { return typeof h === 'string'; }) : []; }

  // ---- message types

  var COMMANDS = ['toggle', 'play', 'pause', 'speed', 'grade', 'scrollBy', 'section', 'fullscreen',
    'size', 'opacity', 'mirror', 'flipY', 'focus', 'loop', 'resumeFollow', 'load'];
  var REPLY = ['append', 'top', 'markread', 'markreadAt', 'setRd', 'clearQ', 'keepall', 'exportQ', 'pick'];
  // Never acted on as commands and never answered with a push.
  var SNAPSHOTS = ['_state', '_q', '_pend', '_export'];
  var CONNECTED = 'connected';
  var MODES = ['single', 'flow'];
  var PEND_STATUS = ['queued', 'ready', 'timeout'];

  function isSnapshot(type) { return SNAPSHOTS.indexOf(type) >= 0; }
  // Reply-flow messages the stage's queue carries out (`pick` is the workbench's).
  function isQueueCommand(type) { return type !== 'pick' && REPLY.indexOf(type) >= 0; }

  // ---- builders (what a sender puts on the wire)

  // A command to the stage; `value` is left out when undefined.
  function command(type, value) {
    var m = { type: type };
    if (value !== undefined) m.value = value;
    return m;
  }

  // An `append` of a finished reply, its fields cleaned.
  function append(it) {
    it = it || {};
    return { type: 'append', id: id(it.id), u: str(it.u), dm: str(it.dm), text: str(it.text), hi: it.hi === true, hits: hits(it.hits) };
  }

  function top(itemId) { return { type: 'top', id: itemId }; }
  function markreadAt(itemId) { return { type: 'markreadAt', id: itemId }; }
  function setRd(mode) { return { type: 'setRd', mode: mode }; }
  function pick(itemId) { return { type: 'pick', id: itemId }; }
  function load(text) { return { type: 'load', text: text }; }
  function state(s) { return { type: '_state', role: 'main', s: s }; }
  // `q` may be a window of the queue: `win` then says where it sits ({ from, total, unread }).
  function queue(q, mode, cur, win) {
    var m = { type: '_q', role: 'main', q: q, mode: mode, cur: cur };
    if (win) { m.from = win.from; m.total = win.total; m.unread = win.unread; }
    return m;
  }
  function pend(q) { return { type: '_pend', q: q }; }
  function exported(text) { return { type: '_export', text: text }; }

  // ---- readers (what a receiver takes; never trusts the sender)

  // A received message as an object with a string `type`, or null. Takes a JSON text (relay) or
  // an already cloned object (same-machine path).
  function parse(data) {
    var m = data;
    if (typeof m === 'string') {
      try { m = JSON.parse(m); } catch (e) { return null; }
    }
    if (!m || typeof m !== 'object' || Array.isArray(m) || typeof m.type !== 'string') return null;
    return m;
  }

  function isObj(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }

  // An `append`'s or a queue item's fields, cleaned; null without an id.
  function readItem(it) {
    if (!isObj(it) || !id(it.id)) return null;
    return { id: id(it.id), u: str(it.u), dm: str(it.dm), text: str(it.text), hi: it.hi === true, hits: hits(it.hits) };
  }

  // A count from a message: a whole number of 0 or more, else `dflt`.
  function count(v, dflt) { return typeof v === 'number' && isFinite(v) && v >= 0 ? Math.floor(v) : dflt; }

  /* `_q`: { q: items (each with `read`), mode: 'single' | 'flow' | null, cur: id or null,
     from: index of the first item in the stage's whole queue (0), total and unread: the whole
     queue's counts (null when the sender gave none), list: false when `q` was not a list }. */
  function readQueue(m) {
    var q = [];
    (Array.isArray(m && m.q) ? m.q : []).forEach(function (raw) {
      if (!isObj(raw)) return;
      var it = readItem(raw) || { id: '', u: str(raw.u), dm: str(raw.dm), text: str(raw.text), hi: raw.hi === true, hits: hits(raw.hits) };
      it.read = raw.read === true;
      q.push(it);
    });
    return {
      q: q, mode: MODES.indexOf(m && m.mode) >= 0 ? m.mode : null, cur: m && typeof m.cur === 'string' ? m.cur : null,
      from: count(m && m.from, 0), total: count(m && m.total, null), unread: count(m && m.unread, null),
      list: Array.isArray(m && m.q)
    };
  }

  // `_pend`: the pending items that have an id, with `pushed` and `status` kept as sent.
  function readPend(m) {
    var out = [];
    (Array.isArray(m && m.q) ? m.q : []).forEach(function (raw) {
      var it = readItem(raw);
      if (!it) return;
      it.pushed = raw.pushed === true;
      it.status = PEND_STATUS.indexOf(raw.status) >= 0 ? raw.status : 'queued';
      out.push(it);
    });
    return out;
  }

  // `_state`'s snapshot as an object, or null.
  function readState(m) { return m && isObj(m.s) ? m.s : null; }

  var api = {
    PARAMS: PARAMS, param: param, num: num, clamp: clamp, id: id, str: str, flag: flag, hits: hits,
    COMMANDS: COMMANDS, REPLY: REPLY, SNAPSHOTS: SNAPSHOTS, CONNECTED: CONNECTED, MODES: MODES,
    isSnapshot: isSnapshot, isQueueCommand: isQueueCommand,
    command: command, append: append, top: top, markreadAt: markreadAt, setRd: setRd, pick: pick,
    load: load, state: state, queue: queue, pend: pend, exported: exported,
    parse: parse, readItem: readItem, readQueue: readQueue, readPend: readPend, readState: readState
  };
  root.TPProtocol = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);

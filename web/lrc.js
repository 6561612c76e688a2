/* lrc.js: the lyrics engine shared by the float and the lyrics page. Requires: TPKit (page-kit.js).
   Data side (LRC): LRC / plain-text parsers, KRC recognition, the lyric library in
   localStorage, per-mode preferences. Player (LRCPlayer): walks a timeline of lines and tells
   its listeners which line is current; it never draws.
   Publishes LRC and LRCPlayer; under Node also module.exports = { LRC, LRCPlayer }.
   Sections: constants · util (clamp, store, decodeUtf8) · parsers · Library · Prefs · player. */
(function (root) {
  'use strict';

  var VERSION = '1.0.0-p0';
  var SPEED_MIN = 80, SPEED_MAX = 400, SPEED_DEFAULT = 200;
  var FS_MIN = 14, FS_MAX = 42, FS_DEFAULT = 28;
  var MIN_LINE = 0.8;        // shortest plain-text line, seconds
  var TAIL = 4;              // the last LRC line lasts this long
  var LIB_KEY = 'tp_lyrics_lib';
  var LIB_BACKUP_KEY = 'tp_lyrics_lib_backup';
  var MODE_KEY = 'tp_lyrics_mode';
  var STATE_PREFIX = 'tp_lyrics_state_';
  var MODES = ['talk', 'lyric', 'manual'];

  var KRC_NOTICE = '已识别 KRC 逐字歌词（加密流）。逐字解析属阶段二能力，当前降级按 LRC 处理：能提取到时间轴就按句滚动，提取不到则仅提示不崩溃。';
  var ERR_EMPTY = '内容为空';
  var ERR_NO_TAG = '未找到有效时间标签（[mm:ss.xx]）';
  var ERR_KRC_ENC = 'KRC 为加密流，逐字解析阶段二支持；当前无可用时间轴';
  var ERR_KRC_NOHDR = '不是有效的 KRC 文件（缺少 krc1/krc2 文件头），且未找到 LRC 时间标签';
  var ERR_FULL = '本地存储写入失败（可能是空间已满），请删除部分词库后重试';
  var ERR_MISSING = '条目不存在';
  var ERR_FORMAT = '数据格式不对';

  // ---- util ---------------------------------------------------------------------------

  function clamp(v, lo, hi) {
    v = Number(v);
    if (!isFinite(v)) v = lo;
    return v < lo ? lo : v > hi ? hi : v;
  }

  // Safe storage and its key registry are the page kit's (get, set, del, getJSON, setJSON).
  var store = (root.TPKit || require('./page-kit.js')).store;

  function toBytes(input) {
    if (!input || typeof input === 'string') return null;
    if (typeof ArrayBuffer !== 'undefined') {
      if (input instanceof ArrayBuffer) return new Uint8Array(input);
      if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    }
    if (Array.isArray(input)) return Uint8Array.from(input);
    return null;
  }

  // UTF-8 that never fails: bad bytes become U+FFFD; a leading byte-order mark is dropped.
  function decodeUtf8(bytes) {
    var b = toBytes(bytes);
    if (!b) return typeof bytes === 'string' ? bytes : '';
    if (typeof TextDecoder !== 'undefined') {
      try { return new TextDecoder('utf-8').decode(b); } catch (e) { /* fall through */ }
    }
    var out = '', i = 0, n = b.length;
    if (n >= 3 && b[0] === 0xEF && b[1] === 0xBB && b[2] === 0xBF) i = 3;
    while (i < n) {
      var c = b[i], need = 0, cp = 0, min = 0;
      if (c < 0x80) { out += String.fromCharCode(c); i++; continue; }
      if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
      else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
      else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
      else { out += '\uFFFD'; i++; continue; }
      var j = 1;
      for (; j <= need; j++) {
        var d = b[i + j];
        if (d === undefined || (d & 0xC0) !== 0x80) break;
        cp = (cp << 6) | (d & 0x3F);
      }
      if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out += '\uFFFD'; i += Math.max(1, j); continue;
      }
      out += String.fromCodePoint(cp);
      i += need + 1;
    }
    return out;
  }

  function asText(text) {
    if (text === null || text === undefined) return '';
    var s = typeof text === 'string' ? text : (toBytes(text) ? decodeUtf8(text) : String(text));
    return s.charCodeAt(0) === 0xFEFF ? s.slice(1) : s;
  }

  // Characters that \s matches (U+3000 among them), tested by code so that a long import
  // makes no copy of each line.
  function isSpaceCode(c) {
    if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
    if (c < 160) return false;
    return c === 160 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
      c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
  }
  function charCount(text) {
    var s = asText(text), n = 0;
    for (var i = 0; i < s.length; i++) if (!isSpaceCode(s.charCodeAt(i))) n++;
    return n;
  }

  // ---- parsers ------------------------------------------------------------------------

  function result(type) {
    return { ok: false, type: type, lines: [], meta: {}, notice: '', error: '', degraded: false };
  }
  function splitLines(text) {
    return asText(text).split(/\r\n?|\n/);
  }
  function isBlank(s) { return !/\S/.test(s); }

  var HEADER = /^\[\s*(ti|ar|al|by|offset|length|re|ve|au|la)\s*:\s*(.*?)\s*\]$/i;
  var TAG_ANY = /\[\d{1,3}:\d{1,2}(?:[.:]\d{1,3})?\]/;
  var FRACTION_MS = [0, 100, 10, 1];

  // The time tags [m:ss], [mm:ss.xx], [mmm:ss:xxx] that open `line`, read by character code (a
  // regex per tag costs more than the rest of the parse): their times in ms are appended to
  // `out`; returns where the text after them starts.
  function readDigits(line, at, max, box) {
    var v = 0, d = 0, c;
    while (d < max && (c = line.charCodeAt(at + d)) >= 48 && c <= 57) { v = v * 10 + c - 48; d++; }
    box.v = v;
    return d;
  }
  var digitBox = { v: 0 };
  function readTags(line, out) {
    var p = 0;
    while (line.charCodeAt(p) === 91) {
      var q = p + 1, d = readDigits(line, q, 3, digitBox), min = digitBox.v;
      if (!d || line.charCodeAt(q + d) !== 58) break;
      q += d + 1;
      d = readDigits(line, q, 2, digitBox);
      var sec = digitBox.v;
      if (!d) break;
      q += d;
      var c = line.charCodeAt(q), frac = 0;
      if (c === 46 || c === 58) {
        d = readDigits(line, q + 1, 3, digitBox);
        if (!d) break;
        frac = digitBox.v * FRACTION_MS[d];
        q += d + 1;
      }
      if (line.charCodeAt(q) !== 93) break;
      out.push(min * 60000 + sec * 1000 + frac);
      p = q + 1;
    }
    return p;
  }

  // Times in whole milliseconds: equal stamps become 1 ms apart, so they never collapse.
  function rising(stamps) {
    for (var i = 1; i < stamps.length; i++)
      if (stamps[i].ms <= stamps[i - 1].ms) stamps[i].ms = stamps[i - 1].ms + 1;
  }

  function parseLrc(text) {
    var r = result('lrc');
    var src = asText(text);
    if (isBlank(src)) { r.error = ERR_EMPTY; return r; }
    var rows = splitLines(src), offset = 0, stamps = [];
    for (var k = 0; k < rows.length; k++) {
      var line = rows[k].trimEnd();
      // Tags and headers open the line: anything else is skipped without a regex.
      if (line.charCodeAt(0) !== 91) continue;
      var second = line.charCodeAt(1);
      var h = (second >= 48 && second <= 57) ? null : HEADER.exec(line);
      if (h) {
        var key = h[1].toLowerCase();
        if (key === 'offset') { offset = parseInt(h[2], 10); if (!isFinite(offset)) offset = 0; }
        else r.meta[key] = h[2];
        continue;
      }
      var times = [], end = readTags(line, times);
      if (!times.length) continue;
      var body = line.slice(end);
      for (var t = 0; t < times.length; t++) stamps.push({ ms: times[t], text: body, order: stamps.length });
    }
    if (!stamps.length) { r.error = ERR_NO_TAG; return r; }
    // Most files are in time order already: sort only when they are not.
    var sorted = true;
    for (var q = 1; q < stamps.length && sorted; q++) sorted = stamps[q].ms >= stamps[q - 1].ms;
    if (!sorted) stamps.sort(function (a, b) { return a.ms - b.ms || a.order - b.order; });
    rising(stamps);
    if (offset) {
      for (var s = 0; s < stamps.length; s++) stamps[s].ms = Math.max(0, stamps[s].ms - offset);
      rising(stamps);
    }
    r.lines = stamps.map(function (st, i) {
      return { i: i, t: st.ms / 1000, text: st.text, chars: charCount(st.text) };
    });
    r.ok = true;
    return r;
  }

  function parseTxt(text) {
    var r = result('txt');
    var src = asText(text);
    if (isBlank(src)) { r.error = ERR_EMPTY; return r; }
    var rows = splitLines(src);
    for (var k = 0; k < rows.length; k++) {
      var body = rows[k].trimEnd();
      if (!body || isBlank(body)) continue;
      r.lines.push({ i: r.lines.length, t: 0, text: body, chars: charCount(body) });
    }
    r.ok = true;
    return r;
  }

  function looksLikeLrc(text) { return TAG_ANY.test(asText(text)); }

  function isKrcBuffer(buffer) {
    var b = toBytes(buffer);
    return !!b && b.length >= 4 && b[0] === 0x6B && b[1] === 0x72 && b[2] === 0x63 &&
      (b[3] === 0x31 || b[3] === 0x32);
  }

  function krcFailure(error) {
    var r = result('krc');
    r.notice = KRC_NOTICE; r.degraded = true; r.error = error;
    return r;
  }
  function asKrc(r) {
    r.type = 'krc'; r.notice = KRC_NOTICE; r.degraded = true;
    return r;
  }

  function parseKrc(buffer) {
    var header = typeof buffer === 'string' ? /^krc[12]/.test(buffer) : isKrcBuffer(buffer);
    var r = parseLrc(decodeUtf8(buffer));
    if (r.ok) return asKrc(r);
    return krcFailure(header ? ERR_KRC_ENC : ERR_KRC_NOHDR);
  }

  // The one entry for imports: bytes or text, and the file name when there is one.
  function parseAuto(input, filename) {
    var name = String(filename || '').toLowerCase();
    var text;
    if (typeof input === 'string') text = input;
    else if (toBytes(input)) {
      if (isKrcBuffer(input)) return parseKrc(input);
      text = decodeUtf8(input);
    } else text = asText(input);
    if (/\.krc$/.test(name)) {
      if (!looksLikeLrc(text)) return krcFailure(ERR_KRC_ENC);
      return asKrc(parseLrc(text));
    }
    if (/\.(lrc|qrc)$/.test(name) || looksLikeLrc(text)) return parseLrc(text);
    return parseTxt(text);
  }

  // A promise of {name, size, text}, or {name, size, buffer} for .krc files.
  function readFile(file) {
    return new Promise(function (resolve, reject) {
      if (!file) { reject(new Error('没有选择文件')); return; }
      var name = String(file.name || '');
      var failed = function () { reject(new Error('读取文件失败：' + name)); };
      var done = function (buf) {
        var out = { name: name, size: file.size || 0 };
        if (/\.krc$/i.test(name)) out.buffer = new Uint8Array(buf);
        else out.text = decodeUtf8(buf);
        resolve(out);
      };
      try {
        if (typeof file.arrayBuffer === 'function') { file.arrayBuffer().then(done, failed); return; }
        var fr = new root.FileReader();
        fr.onload = function () { done(fr.result); };
        fr.onerror = failed;
        fr.readAsArrayBuffer(file);
      } catch (e) { failed(); }
    });
  }

  // ---- Library ------------------------------------------------------------------------

  var idCounter = 0;
  function newId() { return 'ly_' + Date.now().toString(36) + '_' + (++idCounter).toString(36); }
  var TYPES = { txt: 1, lrc: 1, krc: 1 };
  var collator = null;
  function compareNames(a, b) {
    try {
      if (!collator && typeof Intl !== 'undefined') collator = new Intl.Collator('zh-Hans-CN');
      if (collator) return collator.compare(a, b);
    } catch (e) { /* no Intl: fall back */ }
    return a < b ? -1 : a > b ? 1 : 0;
  }
  function isRecord(x) { return !!x && typeof x === 'object' && !Array.isArray(x); }

  // The stored list, or null with the raw text when the stored value does not parse.
  function readLib() {
    var raw = store.get(LIB_KEY, null);
    if (raw === null) return { items: [], raw: null };
    var v;
    try { v = JSON.parse(raw); } catch (e) { return { items: null, raw: raw }; }
    if (!Array.isArray(v)) return { items: null, raw: raw };
    return { items: v.filter(isRecord), raw: raw };
  }
  function loadItems() { var l = readLib(); return l.items || []; }
  // A stored value that does not parse is copied aside once before the first write over it,
  // so a damaged library is never silently replaced.
  function writeItems(items) {
    var l = readLib();
    if (l.items === null && !store.set(LIB_BACKUP_KEY, l.raw)) return false;
    return store.setJSON(LIB_KEY, items);
  }
  function findIndex(items, id) {
    for (var i = 0; i < items.length; i++) if (items[i].id === id) return i;
    return -1;
  }
  function cleanName(name) {
    var s = String(name === null || name === undefined ? '' : name).trim().slice(0, 80);
    return s || '未命名歌词';
  }
  function cleanContent(c) {
    return typeof c === 'string' ? c : toBytes(c) ? decodeUtf8(c) : c === null || c === undefined ? '' : String(c);
  }
  function num(v) { v = Number(v); return isFinite(v) ? v : 0; }
  function cleanRecord(x, id, now) {
    return {
      id: id,
      name: cleanName(x.name),
      type: TYPES[x.type] ? x.type : 'txt',
      content: cleanContent(x.content),
      note: String(x.note === null || x.note === undefined ? '' : x.note).slice(0, 200),
      fav: !!x.fav,
      createdAt: num(x.createdAt) || now,
      updatedAt: num(x.updatedAt) || now,
      lastUsedAt: num(x.lastUsedAt)
    };
  }
  function sorted(items) {
    var seen = function (r) { return num(r.lastUsedAt) || num(r.updatedAt) || num(r.createdAt); };
    return items.slice().sort(function (a, b) {
      if (!!a.fav !== !!b.fav) return a.fav ? -1 : 1;
      var d = seen(b) - seen(a);
      if (d) return d;
      return compareNames(String(a.name || ''), String(b.name || ''));
    });
  }
  function fail(error) { return { ok: false, error: error }; }

  var Library = {
    KEY: LIB_KEY,
    all: function () { return sorted(loadItems()); },
    get: function (id) {
      var items = loadItems(), i = findIndex(items, id);
      return i < 0 ? null : items[i];
    },
    add: function (item) {
      var items = loadItems(), now = Date.now();
      var rec = cleanRecord(isRecord(item) ? item : {}, newId(), now);
      rec.createdAt = now; rec.updatedAt = now; rec.lastUsedAt = 0;
      items.push(rec);
      if (!writeItems(items)) return fail(ERR_FULL);
      return { ok: true, record: rec };
    },
    update: function (id, patch) {
      var items = loadItems(), i = findIndex(items, id);
      if (i < 0) return fail(ERR_MISSING);
      var rec = items[i], p = isRecord(patch) ? patch : {};
      if ('name' in p) rec.name = cleanName(p.name);
      if ('note' in p) rec.note = String(p.note === null || p.note === undefined ? '' : p.note).slice(0, 200);
      if ('content' in p) rec.content = cleanContent(p.content);
      if ('type' in p && TYPES[p.type]) rec.type = p.type;
      rec.updatedAt = Date.now();
      if (!writeItems(items)) return fail(ERR_FULL);
      return { ok: true, record: rec };
    },
    rename: function (id, name) { return Library.update(id, { name: name }); },
    remove: function (id) {
      var items = loadItems(), i = findIndex(items, id);
      if (i < 0) return fail(ERR_MISSING);
      items.splice(i, 1);
      if (!writeItems(items)) return fail(ERR_FULL);
      return { ok: true };
    },
    toggleFav: function (id) {
      var items = loadItems(), i = findIndex(items, id);
      if (i < 0) return fail(ERR_MISSING);
      items[i].fav = !items[i].fav;
      items[i].updatedAt = Date.now();
      if (!writeItems(items)) return fail(ERR_FULL);
      return { ok: true, fav: items[i].fav };
    },
    touch: function (id) {
      var items = loadItems(), i = findIndex(items, id);
      if (i < 0) return false;
      items[i].lastUsedAt = Date.now();
      return writeItems(items);
    },
    clear: function () { store.del(LIB_KEY); return true; },
    exportAll: function () {
      return { version: VERSION, key: LIB_KEY, exportedAt: Date.now(), items: Library.all() };
    },
    importAll: function (data) {
      if (typeof data === 'string') { try { data = JSON.parse(data); } catch (e) { return fail(ERR_FORMAT); } }
      var list = Array.isArray(data) ? data : isRecord(data) && Array.isArray(data.items) ? data.items : null;
      if (!list) return fail(ERR_FORMAT);
      var items = loadItems(), have = {}, now = Date.now(), count = 0;
      for (var i = 0; i < items.length; i++) have[items[i].id] = true;
      for (var j = 0; j < list.length; j++) {
        var x = list[j];
        if (!isRecord(x) || typeof x.id !== 'string' || !x.id || have[x.id]) continue;
        have[x.id] = true;
        items.push(cleanRecord(x, x.id, now));
        count++;
      }
      if (count && !writeItems(items)) return fail(ERR_FULL);
      return { ok: true, count: count };
    }
  };

  // ---- Prefs --------------------------------------------------------------------------

  function isMode(m) { return MODES.indexOf(m) >= 0; }
  var Prefs = {
    MODES: MODES,
    mode: function () { var m = store.get(MODE_KEY, ''); return isMode(m) ? m : 'talk'; },
    setMode: function (m) { return isMode(m) && store.set(MODE_KEY, m); },
    stateOf: function (m) {
      var v = store.getJSON(STATE_PREFIX + (isMode(m) ? m : 'talk'), null);
      return isRecord(v) ? v : {};
    },
    setStateOf: function (m, obj) { return isMode(m) && store.setJSON(STATE_PREFIX + m, obj || {}); }
  };

  var LRC = {
    VERSION: VERSION,
    SPEED_MIN: SPEED_MIN, SPEED_MAX: SPEED_MAX, SPEED_DEFAULT: SPEED_DEFAULT,
    FS_MIN: FS_MIN, FS_MAX: FS_MAX, FS_DEFAULT: FS_DEFAULT,
    parseLrc: parseLrc, parseTxt: parseTxt, parseKrc: parseKrc, parseAuto: parseAuto,
    isKrcBuffer: isKrcBuffer, readFile: readFile, looksLikeLrc: looksLikeLrc, charCount: charCount,
    KRC_NOTICE: KRC_NOTICE, Library: Library, Prefs: Prefs, MODES: MODES,
    util: { clamp: clamp, store: store, decodeUtf8: decodeUtf8 }
  };

  // ---- player -------------------------------------------------------------------------

  var EPS = 1e-9;
  function now() {
    return root.performance && typeof root.performance.now === 'function' ? root.performance.now() : Date.now();
  }
  function opt(v, def) { return v === undefined || v === null ? def : !!v; }
  function roundClamp(v, lo, hi, def) {
    v = Number(v);
    return isFinite(v) ? clamp(Math.round(v), lo, hi) : def;
  }

  function LRCPlayer(opts) {
    opts = opts || {};
    this.loop = opt(opts.loop, true);
    this.auto = opt(opts.auto, true);
    this.smooth = opt(opts.smooth, true);
    this.speed = roundClamp(opts.speed, SPEED_MIN, SPEED_MAX, SPEED_DEFAULT);
    this.fontSize = roundClamp(opts.fontSize, FS_MIN, FS_MAX, FS_DEFAULT);
    this.track = null;
    this.lines = [];
    this.dur = [];
    this.starts = [];
    this.ends = [];
    this.total = 0;
    this.pos = 0;
    this.idx = -1;
    this.playing = false;
    this.blocks = null;
    this.lineHeight = 40;
    this._handlers = {};
    this._timer = null;
    this._last = 0;
  }
  var P = LRCPlayer.prototype;

  // on(event, fn) returns a function that removes the handler again.
  P.on = function (ev, fn) {
    if (typeof fn !== 'function') return function () {};
    (this._handlers[ev] = this._handlers[ev] || []).push(fn);
    var self = this;
    return function () { self.off(ev, fn); };
  };
  P.off = function (ev, fn) {
    var list = this._handlers[ev];
    if (!list) return;
    if (!fn) { delete this._handlers[ev]; return; }
    var i = list.indexOf(fn);
    if (i >= 0) list.splice(i, 1);
  };
  // Every handler runs; one that throws is reported and the rest still run.
  P.emit = function (ev, payload) {
    var list = (this._handlers[ev] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try { list[i](payload, this); } catch (e) {
        if (root.console && root.console.error) root.console.error('LRCPlayer ' + ev + ' handler:', e);
      }
    }
  };

  P.isLrc = function () { return !!this.track && this.track.type === 'lrc'; };

  P.load = function (track, keepPos) {
    track = isRecord(track) ? track : {};
    var t = {
      id: track.id || '', name: track.name || '', type: 'txt', content: cleanContent(track.content),
      meta: {}, notice: '', error: '', degraded: false
    };
    var lines;
    if (Array.isArray(track.lines) && track.lines.length) {
      t.type = track.type || 'lrc';
      t.meta = isRecord(track.meta) ? track.meta : {};
      t.notice = track.notice || ''; t.error = track.error || ''; t.degraded = !!track.degraded;
      lines = track.lines.map(function (l, i) {
        var text = String(l && l.text !== undefined && l.text !== null ? l.text : '');
        return { i: i, t: num(l && l.t), text: text, chars: charCount(text) };
      });
    } else {
      var r = parseAuto(track.content, track.name);
      t.type = r.type; t.meta = r.meta; t.notice = r.notice; t.error = r.error; t.degraded = r.degraded;
      lines = r.ok ? r.lines : [];
    }
    this.track = t;
    this.lines = lines;
    this.blocks = null;
    if (!keepPos) this.pos = 0;
    this.idx = -1;
    this.smooth = track.smooth !== undefined && track.smooth !== null ? !!track.smooth : t.type === 'txt';
    this.buildTimeline();
    this.emit('load', t);
    this._settle(true);
    this.emit('state', this.getState());
    return this;
  };

  P.clear = function () {
    this._halt();
    this.track = null;
    this.lines = []; this.dur = []; this.starts = []; this.ends = [];
    this.total = 0; this.pos = 0; this.idx = -1; this.blocks = null;
    this.emit('line', -1);
    this.emit('state', this.getState());
  };

  P.buildTimeline = function () {
    var L = this.lines, n = L.length, i;
    this.dur = []; this.starts = []; this.ends = [];
    if (this.isLrc()) {
      for (i = 0; i < n; i++) {
        var d = (i + 1 < n ? L[i + 1].t : L[i].t + TAIL) - L[i].t;
        this.starts.push(L[i].t);
        this.dur.push(d > 0 ? d : 0.05);
        this.ends.push(i + 1 < n ? L[i + 1].t : L[i].t + TAIL);
      }
      this.total = n ? L[n - 1].t + TAIL : 0;
    } else {
      var acc = 0;
      for (i = 0; i < n; i++) {
        var dd = Math.max(MIN_LINE, Math.max(1, L[i].chars) / this.speed * 60);
        this.starts.push(acc);
        this.dur.push(dd);
        acc += dd;
        this.ends.push(acc);
      }
      this.total = acc;
    }
    if (this.pos > this.total) this.pos = 0;
  };

  // ---- clock ----
  P._schedule = function () {
    var self = this;
    var tick = function () { self._timer = null; if (self.playing) { self._step(); if (self.playing) self._schedule(); } };
    if (typeof root.requestAnimationFrame === 'function') this._timer = { raf: root.requestAnimationFrame(tick) };
    else this._timer = { to: setTimeout(tick, 40) };
  };
  P._halt = function () {
    this.playing = false;
    if (this._timer) {
      if (this._timer.raf !== undefined && root.cancelAnimationFrame) root.cancelAnimationFrame(this._timer.raf);
      if (this._timer.to !== undefined) clearTimeout(this._timer.to);
      this._timer = null;
    }
  };
  P._step = function () {
    var t = now(), dt = (t - this._last) / 1000;
    this._last = t;
    this._advance(dt);
  };
  // One clock step of dt seconds (capped at 0.5 s so a page back from the background never jumps).
  P._advance = function (dt) {
    dt = Math.min(0.5, Math.max(0, num(dt)));
    if (this.auto && this.total > 0) {
      this.pos += dt;
      if (this.pos >= this.total) {
        if (this.loop) this.pos = this.pos % this.total;
        else {
          this.pos = this.total;
          this._halt();
          this._settle(false);
          var st = this.getState();
          this.emit('state', st);
          this.emit('end', st);
          this.emit('pos', this.pos);
          return;
        }
      }
    }
    this._settle(false);
    this.emit('pos', this.pos);
  };

  P.play = function () {
    if (!this.lines.length) return;
    if (this.pos >= this.total - 0.01) { this.pos = 0; this._settle(false); }
    if (!this.playing) {
      this.playing = true;
      this._last = now();
      this._schedule();
    }
    this.emit('state', this.getState());
  };
  P.pause = function () {
    this._halt();
    this.emit('state', this.getState());
  };
  P.toggle = function () { if (this.playing) this.pause(); else this.play(); };
  P.stop = function () { this.pause(); this.seekTime(0); };

  P.next = function () {
    var n = this.lines.length;
    if (!n) return;
    if (this.idx < 0) { this.goto(0); return; }
    if (this.idx >= n - 1) {
      if (this.loop) { this.goto(0); return; }
      this.pause();
      this.emit('end', this.getState());
      return;
    }
    this.goto(this.idx + 1);
  };
  P.prev = function () {
    if (!this.lines.length) return;
    this.goto(Math.max(0, this.idx - 1));
  };
  P.goto = function (i, relative) {
    var n = this.lines.length;
    if (!n) return;
    var target = num(relative ? this.idx + num(i) : i);
    target = clamp(Math.round(target), 0, n - 1);
    this.pos = this.starts[target];
    this._settle(true);
  };
  P.seekTime = function (s) {
    s = Number(s);
    if (!isFinite(s) || s < 0) s = 0;
    if (this.loop && this.total > 0) s = s % this.total;
    else s = Math.min(s, this.total);
    this.pos = s;
    this._settle(true);
  };

  // The index for a position; emits line and state when it changed, only state when forced.
  P._settle = function (force) {
    var i = this.indexAt(this.pos);
    if (i !== this.idx) {
      this.idx = i;
      this.emit('line', i);
      this.emit('state', this.getState());
    } else if (force) this.emit('state', this.getState());
  };

  P.indexAt = function (s) {
    var n = this.lines.length;
    if (!n) return -1;
    s = num(s);
    var lo, hi, mid;
    if (this.isLrc()) {
      if (s + EPS < this.lines[0].t) return -1;
      lo = 0; hi = n - 1;
      while (lo < hi) {           // last line whose time is at most s
        mid = (lo + hi + 1) >> 1;
        if (this.lines[mid].t <= s + EPS) lo = mid; else hi = mid - 1;
      }
      return lo;
    }
    if (s < 0) return -1;
    lo = 0; hi = n - 1;
    if (this.ends[hi] - EPS <= s) return hi;
    while (lo < hi) {             // first line whose end lies beyond s
      mid = (lo + hi) >> 1;
      if (this.ends[mid] - EPS > s) hi = mid; else lo = mid + 1;
    }
    return lo;
  };

  P.progress = function () {
    if (this.idx < 0 || !this.dur[this.idx]) return 0;
    return clamp((this.pos - this.starts[this.idx]) / this.dur[this.idx], 0, 1);
  };
  P.progressAll = function () { return this.total > 0 ? clamp(this.pos / this.total, 0, 1) : 0; };

  P.getSpeed = function () { return this.speed; };
  P.setSpeed = function (v) {
    v = Number(v);
    if (!isFinite(v)) return;
    v = clamp(Math.round(v), SPEED_MIN, SPEED_MAX);
    if (v === this.speed) return;
    this.speed = v;
    if (!this.isLrc() && this.lines.length) {
      var cur = this.idx;
      this.buildTimeline();
      if (cur >= 0) this.pos = this.starts[cur];   // never skip the line being read
      this._settle(false);
    }
    this.emit('speed', v);
    this.emit('state', this.getState());
  };
  P.adjustSpeed = function (d) { this.setSpeed(this.speed + num(d)); };
  P.speedUp = function (step) { this.adjustSpeed(step === undefined ? 20 : step); };
  P.speedDown = function (step) { this.adjustSpeed(-(step === undefined ? 20 : step)); };

  P.getFontSize = function () { return this.fontSize; };
  P.setFontSize = function (v) {
    v = Number(v);
    if (!isFinite(v)) return;
    this.fontSize = clamp(Math.round(v), FS_MIN, FS_MAX);
    this.emit('fontsize', this.fontSize);
    this.emit('state', this.getState());
  };
  P.adjustFontSize = function (d) { this.setFontSize(this.fontSize + num(d)); };
  P.fontBigger = function (step) { this.adjustFontSize(step === undefined ? 2 : step); };
  P.fontSmaller = function (step) { this.adjustFontSize(-(step === undefined ? 2 : step)); };

  P.setLoop = function (b) { this.loop = !!b; this.emit('state', this.getState()); };
  P.setAuto = function (b) { this.auto = !!b; this.emit('state', this.getState()); };
  P.setSmooth = function (b) { this.smooth = !!b; this.emit('state', this.getState()); };

  // Never an empty stage: before the first line the first line is current.
  P.currentLine = function () {
    return this.lines.length ? this.lines[Math.max(0, this.idx)] : null;
  };
  P.nextLine = function () {
    return this.lines[Math.max(0, this.idx) + 1] || null;
  };
  P.lineCount = function () { return this.lines.length; };

  P.getState = function () {
    var t = this.track || {};
    return {
      version: VERSION, trackId: t.id || '', name: t.name || '', type: t.type || '',
      notice: t.notice || '', error: t.error || '', degraded: !!t.degraded,
      idx: this.idx, count: this.lines.length, pos: this.pos, total: this.total,
      playing: this.playing, loop: this.loop, auto: this.auto, smooth: this.smooth,
      speed: this.speed, fontSize: this.fontSize,
      progress: this.progress(), progressAll: this.progressAll()
    };
  };

  // blocks: per line {top, height} in px as the page laid them out, or none.
  P.measure = function (blocks, lineHeight) {
    this.blocks = Array.isArray(blocks)
      ? blocks.map(function (b) { return { top: num(b && b.top), height: num(b && b.height) }; })
      : null;
    if (num(lineHeight) > 0) this.lineHeight = num(lineHeight);
    this.emit('measure', this.blocks);
  };
  P._block = function (i) {
    if (this.blocks && this.blocks[i]) return this.blocks[i];
    return { top: i * this.lineHeight, height: this.lineHeight };
  };
  // The scroll offset for pages that scroll the whole text (px).
  P.scrollTop = function () {
    var n = this.lines.length;
    if (!n) return 0;
    var i = Math.max(0, this.idx), b = this._block(i);
    if (!this.smooth) return b.top;
    var to = i + 1 < n ? this._block(i + 1).top : b.top + b.height;
    return b.top + (to - b.top) * this.progress();
  };

  root.LRC = LRC;
  root.LRCPlayer = LRCPlayer;
  if (typeof module === 'object' && module && module.exports) module.exports = { LRC: LRC, LRCPlayer: LRCPlayer };
})(typeof window !== 'undefined' ? window : globalThis);

'use strict';
// Schema-less reader of the live room's push frames: picks out by field number only what a chat
// comment needs, so that other changes in the platform's messages do not break it. Nothing here
// throws to the caller; an unreadable frame, message or field is skipped.
const zlib = require('zlib');

// A frame that inflates past this is a bomb, not a batch of comments.
const MAX_INFLATED = 8 * 1024 * 1024;
const CHAT_METHOD = 'WebcastChatMessage';
const DEFAULT_NICK = '观众';

let fzstd = null;
try { fzstd = require('fzstd'); } catch (_) { /* optional: zstd frames are then kept as they are */ }

function readVarint(buf, pos, end) {
  let value = 0;
  let mul = 1;
  for (let i = 0; ; i++) {
    // a tenth byte is refused, so a value stays exact as a number
    if (i >= 9) throw new Error('varint 过长');
    if (pos >= end) throw new Error('varint 越界');
    const b = buf[pos++];
    value += (b & 0x7f) * mul;
    if (b < 0x80) return [value, pos];
    mul *= 128;
  }
}

// `cut` on the result names a field whose last value ran past the end and was shortened.
function parseMessage(buf, start, end) {
  const fields = new Map();
  if (!buf || typeof buf.length !== 'number') return fields;
  let pos = start === undefined ? 0 : start;
  const stop = end === undefined ? buf.length : Math.min(end, buf.length);
  try {
    while (pos < stop) {
      let tag;
      [tag, pos] = readVarint(buf, pos, stop);
      const field = Math.floor(tag / 8);
      const wire = tag % 8;
      if (field === 0) break;
      let value;
      if (wire === 0) {
        [value, pos] = readVarint(buf, pos, stop);
      } else if (wire === 2) {
        let len;
        [len, pos] = readVarint(buf, pos, stop);
        const to = Math.min(pos + len, stop);
        value = buf.subarray(pos, to);
        if (to < pos + len) fields.cut = field;
        pos = to;
      } else if (wire === 5) {
        if (pos + 4 > stop) break;
        value = (buf[pos] | (buf[pos + 1] << 8) | (buf[pos + 2] << 16)) + buf[pos + 3] * 0x1000000;
        pos += 4;
      } else if (wire === 1) {
        if (pos + 8 > stop) break;
        value = 0;
        pos += 8;
      } else {
        break;
      }
      const list = fields.get(field);
      if (list) list.push(value); else fields.set(field, [value]);
    }
  } catch (_) {
    // the fields read so far stand
  }
  return fields;
}

const isBytes = (v) => v instanceof Uint8Array;
const firstBytes = (fields, n) => {
  const list = fields.get(n);
  if (!list) return null;
  for (const v of list) if (isBytes(v)) return v;
  return null;
};
const utf8 = (b) => Buffer.from(b.buffer, b.byteOffset, b.byteLength).toString('utf8');

function parseChatMessage(buf) {
  try {
    const msg = parseMessage(buf);
    if (msg.cut === 3) return null;
    const text = firstBytes(msg, 3);
    const content = text ? utf8(text) : '';
    if (!content) return null;
    let nickname = '';
    const userBuf = firstBytes(msg, 2);
    if (userBuf) {
      const user = parseMessage(userBuf);
      for (const n of [3, 1, 68]) {
        const v = firstBytes(user, n);
        if (v && v.length) { nickname = utf8(v); break; }
      }
    }
    if (!nickname) {
      const common = firstBytes(msg, 1);
      const inner = common && firstBytes(parseMessage(common), 1);
      const name = inner && firstBytes(parseMessage(inner), 1);
      if (name) nickname = utf8(name);
    }
    if (!nickname || nickname === CHAT_METHOD) nickname = DEFAULT_NICK;
    return { nickname, content };
  } catch (_) {
    return null;
  }
}

const CHAT_METHOD_BYTES = Buffer.from(CHAT_METHOD);

function parseResponse(buf) {
  const out = [];
  try {
    const res = parseMessage(buf);
    let entries = res.get(1) || [];
    // A frame cut inside an entry: that entry's text is cut too, and no comment.
    if (res.cut === 1) entries = entries.slice(0, -1);
    for (const entry of entries) {
      if (!isBytes(entry)) continue;
      const e = parseMessage(entry);
      const method = firstBytes(e, 1);
      // Compared as bytes: most entries are gifts, likes and entries, not worth a string.
      if (!method || !CHAT_METHOD_BYTES.equals(method)) continue;
      const body = firstBytes(e, 2);
      if (!body) continue;
      const c = parseChatMessage(body);
      if (c) out.push(c);
    }
  } catch (_) {
    // what was collected stands
  }
  return out;
}

function fromJson(payload) {
  try {
    const doc = JSON.parse(utf8(payload));
    const list = (doc && doc.data && doc.data.messages) || (doc && doc.messages) || [];
    if (!Array.isArray(list)) return [];
    const out = [];
    for (const m of list) {
      if (!m || m.method !== CHAT_METHOD || !m.payload) continue;
      const p = m.payload;
      const content = typeof p.content === 'string' ? p.content : '';
      if (!content) continue;
      const nick = p.common && p.common.user && p.common.user.nickname;
      out.push({ nickname: typeof nick === 'string' && nick ? nick : DEFAULT_NICK, content });
    }
    return out;
  } catch (_) {
    return [];
  }
}

// Window and declared size of a zstd frame, so that a header announcing gigabytes is refused
// before the decoder allocates them.
function zstdHeaderFits(b) {
  if (b.length < 6 || b[0] !== 0x28 || b[1] !== 0xb5 || b[2] !== 0x2f || b[3] !== 0xfd) return false;
  const fhd = b[4];
  const single = (fhd >> 5) & 1;
  const fcsFlag = fhd >> 6;
  const dictBytes = [0, 1, 2, 4][fhd & 3];
  let pos = 5;
  if (!single) {
    const wd = b[pos++];
    const base = 2 ** (10 + (wd >> 3));
    if (base + (base / 8) * (wd & 7) > MAX_INFLATED) return false;
  }
  pos += dictBytes;
  const fcsBytes = fcsFlag === 0 ? single : 1 << fcsFlag;
  if (pos + fcsBytes > b.length) return false;
  let size = 0;
  for (let i = fcsBytes - 1; i >= 0; i--) size = size * 256 + b[pos + i];
  if (fcsFlag === 1) size += 256;
  return size <= MAX_INFLATED;
}

function unzstd(payload) {
  if (typeof zlib.zstdDecompressSync === 'function') {
    return zlib.zstdDecompressSync(payload, { maxOutputLength: MAX_INFLATED });
  }
  if (!fzstd || !zstdHeaderFits(payload)) throw new Error('zstd 不可用');
  const parts = [];
  let total = 0;
  const d = new fzstd.Decompress((chunk) => {
    total += chunk.length;
    if (total > MAX_INFLATED) throw new Error('zstd 超限');
    parts.push(chunk);
  });
  d.push(payload, true);
  return Buffer.concat(parts, total);
}

function toBuffer(frame) {
  if (Buffer.isBuffer(frame)) return frame;
  if (frame instanceof ArrayBuffer) return Buffer.from(frame);
  if (ArrayBuffer.isView(frame)) return Buffer.from(frame.buffer, frame.byteOffset, frame.byteLength);
  return Buffer.from(frame);
}

function decodeFrame(frame) {
  let buf;
  try {
    buf = toBuffer(frame);
  } catch (_) {
    return [];
  }
  if (!buf.length) return [];
  try {
    const push = parseMessage(buf);
    const t = push.get(9);
    const type = t && typeof t[0] === 'number' ? t[0] : 0;
    const payload = firstBytes(push, 8) || firstBytes(push, 1);
    if (!payload || !payload.length) return [];
    let body = payload;
    const n = payload.length;
    if ((n > 2 && payload[0] === 0x1f && payload[1] === 0x8b) || type === 1) {
      body = zlib.gunzipSync(payload, { maxOutputLength: MAX_INFLATED });
    } else if (n > 2 && payload[0] === 0x78 && [0x01, 0x9c, 0xda, 0x5e].includes(payload[1])) {
      body = zlib.inflateSync(payload, { maxOutputLength: MAX_INFLATED });
    } else if (type === 3) {
      return fromJson(payload);
    } else if (type === 4) {
      // Such frames may hold plain protocol buffers after all.
      try { body = unzstd(payload); } catch (_) { body = payload; }
    }
    return parseResponse(body);
  } catch (_) {
    return [];
  }
}

module.exports = { decodeFrame, parseResponse, parseChatMessage, parseMessage };

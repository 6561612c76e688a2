// A small protocol-buffer writer for the push frames the collector reads: just the wire format
// and the field numbers the platform uses, so that tests build frames the way the platform does.
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';

export function varint(n) {
  const out = [];
  let v = BigInt(n);
  do {
    let b = Number(v & 0x7fn);
    v >>= 7n;
    if (v > 0n) b |= 0x80;
    out.push(b);
  } while (v > 0n);
  return Buffer.from(out);
}
const bytes = (v) => (Buffer.isBuffer(v) ? v : Buffer.from(String(v)));
export const num = (field, n) => Buffer.concat([varint(field * 8), varint(n)]);
export const len = (field, v) => { const b = bytes(v); return Buffer.concat([varint(field * 8 + 2), varint(b.length), b]); };
export const fixed32 = (field, n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return Buffer.concat([varint(field * 8 + 5), b]); };
export const fixed64 = (field) => Buffer.concat([varint(field * 8 + 1), Buffer.alloc(8, 7)]);
export const msg = (...parts) => Buffer.concat(parts);

// user: nickname in field 3 (or `field` 1 / 68)
export const user = (nick, field = 3) => msg(num(2, 42), len(field, nick));
export function chat({ nick, content, nickField = 3, noUser = false, commonNick }) {
  const parts = [];
  if (commonNick !== undefined) parts.push(len(1, msg(len(1, msg(len(1, commonNick))))));
  else parts.push(len(1, msg(num(2, 7))));
  if (!noUser && nick !== undefined) parts.push(len(2, user(nick, nickField)));
  if (content !== undefined) parts.push(len(3, content));
  return msg(...parts);
}
export const entry = (method, body) => msg(len(1, method), len(2, body));
export const chatEntry = (c) => entry('WebcastChatMessage', chat(c));
export const giftEntry = (name = '小心心') => entry('WebcastGiftMessage', msg(len(1, msg(num(1, 1))), len(2, user('送礼的人')), len(3, name)));
export const likeEntry = () => entry('WebcastLikeMessage', msg(num(1, 99), len(5, user('点赞的人'))));
export const response = (entries) => msg(...entries.map((e) => len(1, e)), len(2, 'cursor-1'), num(3, 1500));

// push frame: sequence id in field 1 (a number), type in 9, payload in 8
export function frame(payload, { type, payloadField = 8, seq = 1234567 } = {}) {
  const parts = [num(1, seq), num(2, 3), len(6, 'pb')];
  if (type !== undefined) parts.push(num(9, type));
  parts.push(len(payloadField, payload));
  return msg(...parts);
}
export const gzip = (b) => zlib.gzipSync(b);
export const deflate = (b) => zlib.deflateSync(b);
export const zstd = (b) => execFileSync('zstd', ['-q', '-c', '-19'], { input: b });

// A zstd frame of RLE blocks without a declared size: `blocks` × 128 KiB from a few bytes.
export function zstdBomb(blocks) {
  // no declared size, a 128 KiB window (any bound on the window lets it through)
  const head = Buffer.from([0x28, 0xb5, 0x2f, 0xfd, 0x00, 7 << 3]);
  const parts = [head];
  for (let i = 0; i < blocks; i++) {
    const size = 128 * 1024 - 1;
    const last = i === blocks - 1 ? 1 : 0;
    const h = (size << 3) | (1 << 1) | last; // RLE block
    parts.push(Buffer.from([h & 0xff, (h >> 8) & 0xff, (h >> 16) & 0xff, 0x41]));
  }
  return Buffer.concat(parts);
}

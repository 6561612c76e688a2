// The frame decoder on frames built from the platform's field map: every compression, JSON,
// mixed entries, the documented edge cases, bombs, and a seeded fuzz run that must never throw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import * as pb from './pb.mjs';

const require = createRequire(import.meta.url);
const { decodeFrame, parseResponse, parseChatMessage, parseMessage } = require('../../collector/protobuf_parser.js');

const mixed = pb.response([
  pb.chatEntry({ nick: '小王', content: '主播好' }),
  pb.giftEntry(),
  pb.likeEntry(),
  pb.chatEntry({ nick: '阿花', content: '这个多少钱？' }),
]);
const mixedComments = [{ nickname: '小王', content: '主播好' }, { nickname: '阿花', content: '这个多少钱？' }];

test('frames in every encoding give exactly their comments', () => {
  const cases = [
    ['plain, type 0', pb.frame(mixed, { type: 0 })],
    ['plain, type absent', pb.frame(mixed)],
    ['plain, type 2', pb.frame(mixed, { type: 2 })],
    ['gzip, type 1', pb.frame(pb.gzip(mixed), { type: 1 })],
    ['gzip although type says 0', pb.frame(pb.gzip(mixed), { type: 0 })],
    ['zlib', pb.frame(pb.deflate(mixed), { type: 0 })],
    ['zstd, type 4', pb.frame(pb.zstd(mixed), { type: 4 })],
    ['type 4 holding plain protocol buffers', pb.frame(mixed, { type: 4 })],
    ['payload in field 1 when 8 is absent', pb.msg(pb.num(9, 0), pb.len(1, mixed))],
    ['Uint8Array input', new Uint8Array(pb.frame(mixed))],
    ['ArrayBuffer input', (() => { const b = pb.frame(mixed); return b.buffer.slice(b.byteOffset, b.byteOffset + b.length); })()],
  ];
  for (const [what, f] of cases) assert.deepEqual(decodeFrame(f), mixedComments, what);
});

test('JSON frames: data.messages, messages, and the default nickname', () => {
  const json = (doc) => pb.frame(Buffer.from(JSON.stringify(doc)), { type: 3 });
  const messages = [
    { method: 'WebcastChatMessage', payload: { common: { user: { nickname: '甲' } }, content: '你好' } },
    { method: 'WebcastGiftMessage', payload: { content: '礼物' } },
    { method: 'WebcastChatMessage', payload: { content: '没名字' } },
    { method: 'WebcastChatMessage', payload: { content: '' } },
    { method: 'WebcastChatMessage' },
  ];
  const want = [{ nickname: '甲', content: '你好' }, { nickname: '观众', content: '没名字' }];
  assert.deepEqual(decodeFrame(json({ data: { messages } })), want);
  assert.deepEqual(decodeFrame(json({ messages })), want);
  assert.deepEqual(decodeFrame(json({ other: 1 })), []);
  assert.deepEqual(decodeFrame(pb.frame(Buffer.from('{"messages": [tru'), { type: 3 })), []);
});

test('nicknames: field 3, then 1, then 68, then the common block, else 观众', () => {
  const cases = [
    [{ nick: '三', content: 'a' }, '三'],
    [{ nick: '一', nickField: 1, content: 'a' }, '一'],
    [{ nick: '六十八', nickField: 68, content: 'a' }, '六十八'],
    [{ noUser: true, commonNick: '公共', content: 'a' }, '公共'],
    [{ noUser: true, content: 'a' }, '观众'],
    [{ nick: '', content: 'a' }, '观众'],
    [{ nick: 'WebcastChatMessage', content: 'a' }, '观众'],
  ];
  for (const [c, nick] of cases) assert.deepEqual(parseChatMessage(pb.chat(c)), { nickname: nick, content: 'a' }, JSON.stringify(c));
  assert.equal(parseChatMessage(pb.chat({ nick: '无内容' })), null);
  assert.equal(parseChatMessage(pb.chat({ nick: '空', content: '' })), null);
});

test('the field map: every wire type, and reading stops at what it cannot read', () => {
  const m = parseMessage(pb.msg(pb.num(1, 2 ** 40), pb.len(2, 'x'), pb.fixed32(3, 0xfffffffe), pb.fixed64(4), pb.num(1, 5)));
  assert.deepEqual(m.get(1), [2 ** 40, 5]);
  assert.equal(Buffer.from(m.get(2)[0]).toString(), 'x');
  assert.deepEqual(m.get(3), [0xfffffffe]);
  assert.deepEqual(m.get(4), [0]);
  // start and end offsets
  const two = pb.msg(pb.num(1, 1), pb.num(2, 2));
  assert.deepEqual([...parseMessage(two, 2).keys()], [2]);
  assert.deepEqual([...parseMessage(two, 0, 2).keys()], [1]);
  // a 10-byte varint ends the message, keeping what came before
  const long = pb.msg(pb.num(1, 7), pb.varint(16), Buffer.from([0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01]), pb.num(3, 9));
  assert.deepEqual([...parseMessage(long).entries()], [[1, [7]]]);
  // wire types 3, 4, 6, 7 and field 0 end it too
  for (const bad of [3, 4, 6, 7]) assert.deepEqual([...parseMessage(pb.msg(pb.num(1, 1), pb.varint(2 * 8 + bad), pb.num(3, 3))).keys()], [1]);
  assert.deepEqual([...parseMessage(pb.msg(pb.num(1, 1), pb.varint(0), pb.num(3, 3))).keys()], [1]);
  // a length past the end takes what is there
  assert.equal(parseMessage(pb.msg(pb.varint(2 * 8 + 2), pb.varint(1000), Buffer.from('abc'))).get(2)[0].length, 3);
});

test('a response cut in its third entry still yields the first two; odd inputs give nothing', () => {
  const three = pb.response([
    pb.chatEntry({ nick: '一', content: '第一' }),
    pb.chatEntry({ nick: '二', content: '第二' }),
    pb.chatEntry({ nick: '三', content: '第三条很长的评论' }),
  ]);
  const cut = three.subarray(0, three.indexOf(Buffer.from('第三')) + 2);
  assert.deepEqual(parseResponse(cut).map((c) => c.content), ['第一', '第二']);
  assert.deepEqual(decodeFrame(pb.frame(cut)).map((c) => c.content), ['第一', '第二']);
  for (const odd of [undefined, null, 42, {}, [], '', Buffer.alloc(0), 'garbage text', Buffer.from([0xff]), pb.frame(Buffer.alloc(0)),
    pb.msg(pb.num(1, 5), pb.num(9, 1)), pb.frame(Buffer.from([0x1f, 0x8b, 0x08, 0, 1, 2]), { type: 1 }),
    pb.frame(Buffer.from([0x78, 0x9c, 0xff, 0xff]))]) {
    assert.deepEqual(decodeFrame(odd), [], String(odd && odd.length));
  }
});

test('bombs that inflate past the bound give nothing and stay small', () => {
  const big = Buffer.alloc(64 * 1024 * 1024, 0x0a);
  const before = process.memoryUsage().rss;
  for (const f of [pb.frame(pb.gzip(big), { type: 1 }), pb.frame(pb.deflate(big)), pb.frame(pb.zstd(big), { type: 4 }),
    pb.frame(pb.zstdBomb(600), { type: 4 })]) {
    const out = decodeFrame(f);
    assert.ok(Array.isArray(out) && out.length === 0);
  }
  // a declared size of 4 GiB is refused before anything is allocated
  const huge = Buffer.from([0x28, 0xb5, 0x2f, 0xfd, 0xc0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0x41]);
  assert.deepEqual(decodeFrame(pb.frame(huge, { type: 4 })), []);
  assert.ok(process.memoryUsage().rss - before < 200 * 1024 * 1024, 'memory grew past the bound');
});

// Seeded, so that a failure can be replayed.
function rng(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('fuzz: random and mutated frames never throw and give only comments', () => {
  const seed = Number(process.env.FUZZ_SEED || 20261230);
  const r = rng(seed);
  const bases = [pb.frame(mixed), pb.frame(pb.gzip(mixed), { type: 1 }), pb.frame(pb.deflate(mixed)), pb.frame(pb.zstd(mixed), { type: 4 }),
    pb.frame(Buffer.from(JSON.stringify({ messages: [{ method: 'WebcastChatMessage', payload: { content: 'x' } }] })), { type: 3 })];
  const int = (n) => Math.floor(r() * n);
  for (let i = 0; i < 6000; i++) {
    let f;
    const kind = int(5);
    if (kind === 0) {
      f = Buffer.alloc(int(300));
      for (let j = 0; j < f.length; j++) f[j] = int(256);
    } else {
      f = Buffer.from(bases[int(bases.length)]);
      const edits = 1 + int(8);
      for (let e = 0; e < edits; e++) {
        const op = int(4);
        const at = int(f.length + 1);
        if (op === 0 && f.length) f[at % f.length] = int(256);
        else if (op === 1) f = f.subarray(0, at);
        else if (op === 2) f = Buffer.concat([f.subarray(0, at), pb.varint(int(2) ? 2 ** 35 : int(1 << 20)), f.subarray(at)]);
        else f = Buffer.concat([f.subarray(0, at), pb.len(1 + int(10), f.subarray(0, int(f.length))), f.subarray(at)]);
      }
    }
    let out;
    assert.doesNotThrow(() => { out = decodeFrame(f); }, `seed ${seed}, frame ${i}`);
    assert.ok(Array.isArray(out));
    for (const c of out) assert.ok(typeof c.nickname === 'string' && typeof c.content === 'string' && c.content, `seed ${seed}, frame ${i}`);
  }
});

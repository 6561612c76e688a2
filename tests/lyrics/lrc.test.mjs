// The lyrics engine under Node: parsers, KRC recognition, the library over a stand-in
// localStorage (also one that refuses writes), preferences, and the player's timeline.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { LRC, LRCPlayer } = require('../../web/lrc.js');

// Browser storage stand-in; `full` makes every write throw as a full quota does.
class MemoryStorage {
  constructor() { this.m = new Map(); this.full = false; }
  getItem(k) { return this.m.has(k) ? this.m.get(k) : null; }
  setItem(k, v) { if (this.full) throw new Error('QuotaExceededError'); this.m.set(k, String(v)); }
  removeItem(k) { this.m.delete(k); }
  clear() { this.m.clear(); }
}
beforeEach(() => { globalThis.localStorage = new MemoryStorage(); });

const times = (r) => r.lines.map((l) => l.t);
const texts = (r) => r.lines.map((l) => l.text);
const close = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} != ${b}`);

test('parseLrc: tags, fractions, repeated tags, offsets, headers', () => {
  const cases = [
    ['[00:01.00][00:05.00]Hello', [1, 5], ['Hello', 'Hello']],
    ['[01:02.5]a\n[01:02.50]b\n[01:02.500]c', [62.5, 62.501, 62.502], ['a', 'b', 'c']],
    ['[00:10.00]x\n[00:10.00]y', [10, 10.001], ['x', 'y']],
    ['[00:03]b\n[00:01:20]a', [1.2, 3], ['a', 'b']],
    ['[offset:500]\n[00:00.30]a\n[00:02.00]b', [0, 1.5], ['a', 'b']],
    ['[ offset : -1000 ]\n[00:01.00]a', [2], ['a']],
    ['[offset:+250]\n[00:00.10]a\n[00:00.20]b\n[00:01.00]c', [0, 0.001, 0.75], ['a', 'b', 'c']],
    ['[00:01.00]  with spaces   \r\n[00:02.00]\r[00:03.00]end', [1, 2, 3], ['  with spaces', '', 'end']],
    ['untimed\n[00:01.00]a\n  [00:02.00]indented\n[00:03.00] b [00:04.00]', [1, 3], ['a', ' b [00:04.00]']],
    ['[00:01.0000]x\n[00:02.00]y', [2], ['y']],
    ['\uFEFF[ti:歌]\n[00:01.00]a', [1], ['a']],
  ];
  for (const [src, t, x] of cases) {
    const r = LRC.parseLrc(src);
    assert.equal(r.ok, true, src);
    assert.equal(r.type, 'lrc');
    assert.deepEqual(texts(r), x, src);
    t.forEach((v, i) => close(r.lines[i].t, v, src));
    assert.deepEqual(r.lines.map((l) => l.i), x.map((_, i) => i));
  }
  const h = LRC.parseLrc('[TI: 晴天 ]\n[ar:周]\n[al : 叶惠美]\n[by:]\n[xx:yy]\n[00:01]a');
  assert.deepEqual(h.meta, { ti: '晴天', ar: '周', al: '叶惠美', by: '' });
});

test('parseLrc and parseTxt errors never throw', () => {
  const cases = [
    [LRC.parseLrc, '', '内容为空'], [LRC.parseLrc, ' \n\t\u3000', '内容为空'], [LRC.parseLrc, null, '内容为空'],
    [LRC.parseLrc, 'no tags here\n[0:1', '未找到有效时间标签（[mm:ss.xx]）'],
    [LRC.parseLrc, '[ti:only header]\n[aa:bb.cc]x\n[1234:00]y', '未找到有效时间标签（[mm:ss.xx]）'],
    [LRC.parseTxt, '\r\n \r\n', '内容为空'], [LRC.parseTxt, undefined, '内容为空'],
  ];
  for (const [fn, src, err] of cases) {
    const r = fn(src);
    assert.equal(r.ok, false, String(src));
    assert.equal(r.error, err);
    assert.deepEqual(r.lines, []);
  }
});

test('parseTxt and charCount', () => {
  const r = LRC.parseTxt('第一句  \r\n\r\n  第二句\n\u3000\n三');
  assert.deepEqual(texts(r), ['第一句', '  第二句', '三']);
  assert.deepEqual(times(r), [0, 0, 0]);
  const counts = [['你好 世界', 4], ['a\tb\u3000c\n', 3], ['', 0], [null, 0], ['  ', 0]];
  for (const [s, n] of counts) assert.equal(LRC.charCount(s), n, JSON.stringify(s));
});

const enc = (s) => new TextEncoder().encode(s);
const KRC_ENC = 'KRC 为加密流，逐字解析阶段二支持；当前无可用时间轴';
const KRC_NOHDR = '不是有效的 KRC 文件（缺少 krc1/krc2 文件头），且未找到 LRC 时间标签';

test('KRC recognition and parseAuto choices', () => {
  const krcBytes = new Uint8Array([0x6b, 0x72, 0x63, 0x31, 0x00, 0xff, 0x38, 0x12, 0x0a, 0x41]);
  const cases = [
    // input, filename, ok, type, degraded, error, first text
    [krcBytes, 'song.txt', false, 'krc', true, KRC_ENC],
    [krcBytes.buffer, '', false, 'krc', true, KRC_ENC],
    [enc('krc2\n[00:01.00]能读到'), 'x', true, 'krc', true, '', '能读到'],
    ['no tag', 'a.krc', false, 'krc', true, KRC_ENC],
    ['[00:01.00]甲', 'A.KRC', true, 'krc', true, '', '甲'],
    ['plain words', 'a.lrc', false, 'lrc', false, '未找到有效时间标签（[mm:ss.xx]）'],
    ['[00:02.00]qrc', 'a.qrc', true, 'lrc', false, '', 'qrc'],
    ['intro\nmiddle [00:03.00] tag', 'notes.txt', false, 'lrc', false, '未找到有效时间标签（[mm:ss.xx]）'],
    [enc('\uFEFF第一句\n第二句'), 'a.txt', true, 'txt', false, '', '第一句'],
    ['第一句', undefined, true, 'txt', false, '', '第一句'],
    [new Uint8Array([0xff, 0xfe, 0x41, 0x0a, 0xc3]), 'bin.txt', true, 'txt', false, '', '\uFFFD\uFFFDA'],
  ];
  for (const [input, name, ok, type, degraded, error, first] of cases) {
    const r = LRC.parseAuto(input, name);
    const label = `${name}: ${typeof input === 'string' ? input : 'bytes'}`;
    assert.equal(r.ok, ok, label);
    assert.equal(r.type, type, label);
    assert.equal(r.degraded, degraded, label);
    assert.equal(r.error, error, label);
    assert.equal(r.notice, degraded ? LRC.KRC_NOTICE : '', label);
    if (first !== undefined) assert.equal(r.lines[0].text, first, label);
  }
  assert.equal(LRC.parseKrc(enc('just text')).error, KRC_NOHDR);
  for (const [b, yes] of [[enc('krc1'), true], [enc('krc2xx'), true], [enc('krc3'), false], [enc('krc'), false],
    [enc('KRC1'), false], [' krc1', false], [null, false]]) assert.equal(LRC.isKrcBuffer(b), yes, String(b));
  for (const [s, yes] of [['[00:01]', true], ['x[12:34.567]y', true], ['[1234:00]', false], ['[0:1.]', false]])
    assert.equal(LRC.looksLikeLrc(s), yes, s);
});

test('decodeUtf8 never fails', () => {
  const cases = [
    [enc('歌词 ok'), '歌词 ok'],
    [[0xe6, 0xad], '\uFFFD'],
    [new Uint8Array([0x41, 0x80, 0x42]), 'A\uFFFDB'],
    [null, ''],
    [{}, ''],
  ];
  for (const [b, s] of cases) assert.equal(LRC.util.decodeUtf8(b), s);
});

test('library: ids, limits, sort order, unknown ids', () => {
  const L = LRC.Library;
  const a = L.add({ name: '  ', content: 'x' }).record;
  assert.match(a.id, /^ly_[0-9a-z]+_[0-9a-z]+$/);
  assert.equal(a.name, '未命名歌词');
  assert.equal(a.type, 'txt');
  assert.equal(a.lastUsedAt, 0);
  const b = L.add({ name: 'n'.repeat(100), type: 'lrc', content: '[00:01]x', note: 'z'.repeat(300) }).record;
  assert.notEqual(a.id, b.id);
  assert.equal(b.name.length, 80);
  assert.equal(L.add({ name: 'bad', type: 'mp3' }).record.type, 'txt');
  assert.equal(L.update(b.id, { note: 'y'.repeat(300), type: 'nope' }).record.note.length, 200);
  assert.equal(L.get(b.id).type, 'lrc');

  // favourite first, then most recently used/updated, then names in Chinese collation
  globalThis.localStorage.setItem(L.KEY, JSON.stringify([
    { id: '1', name: '乙', createdAt: 5, updatedAt: 5, lastUsedAt: 0 },
    { id: '2', name: '甲', createdAt: 5, updatedAt: 5, lastUsedAt: 0 },
    { id: '3', name: 'c', createdAt: 1, updatedAt: 1, lastUsedAt: 9 },
    { id: '4', name: 'd', createdAt: 1, updatedAt: 1, lastUsedAt: 0, fav: true },
    'junk', null,
  ]));
  assert.deepEqual(L.all().map((r) => r.id), ['4', '3', '2', '1']);
  assert.deepEqual(L.toggleFav('4'), { ok: true, fav: false });
  assert.equal(L.touch('1'), true);
  assert.equal(L.all()[0].id, '1');
  for (const r of [L.update('zz', {}), L.rename('zz', 'a'), L.remove('zz'), L.toggleFav('zz')])
    assert.deepEqual(r, { ok: false, error: '条目不存在' });
  assert.equal(L.touch('zz'), false);
  assert.equal(L.remove('2').ok, true);
  assert.equal(L.get('2'), null);
  L.clear();
  assert.deepEqual(L.all(), []);
});

test('library: export and import, twice changes nothing', () => {
  const L = LRC.Library;
  L.add({ name: '一', content: 'a' });
  L.add({ name: '二', content: 'b' });
  const dump = L.exportAll();
  assert.equal(dump.key, 'tp_lyrics_lib');
  assert.equal(dump.version, LRC.VERSION);
  const before = globalThis.localStorage.getItem(L.KEY);
  assert.deepEqual(L.importAll(dump), { ok: true, count: 0 });
  assert.deepEqual(L.importAll(JSON.parse(JSON.stringify(dump))), { ok: true, count: 0 });
  assert.equal(globalThis.localStorage.getItem(L.KEY), before);

  L.clear();
  const cases = [
    [dump, 2], [dump.items, 0], [[{ id: 'x', name: 'n' }, { name: 'no id' }, { id: 'x' }, 7], 1],
    [{ items: 'no' }, null], ['not json', null], [42, null], [null, null],
  ];
  for (const [data, count] of cases) {
    const r = LRC.Library.importAll(data);
    if (count === null) assert.deepEqual(r, { ok: false, error: '数据格式不对' });
    else assert.deepEqual(r, { ok: true, count });
  }
  assert.equal(L.all().length, 3);
  assert.equal(L.get(dump.items[0].id).content, dump.items[0].content);
});

test('storage that refuses writes, and a library value that does not parse', () => {
  const L = LRC.Library;
  const kept = L.add({ name: 'keep', content: 'k' }).record;
  globalThis.localStorage.full = true;
  const full = '本地存储写入失败（可能是空间已满），请删除部分词库后重试';
  assert.deepEqual(L.add({ name: 'n' }), { ok: false, error: full });
  assert.deepEqual(L.update(kept.id, { name: 'x' }), { ok: false, error: full });
  assert.equal(LRC.util.store.set('tp_lyrics_mode', 'v'), false);
  assert.equal(LRC.util.store.setJSON('tp_lyrics_mode', { a: 1 }), false);
  assert.equal(LRC.Prefs.setMode('lyric'), false);
  assert.equal(L.get(kept.id).name, 'keep');
  globalThis.localStorage.full = false;

  globalThis.localStorage.setItem(L.KEY, '{broken');
  assert.deepEqual(L.all(), []);
  assert.equal(LRC.util.store.getJSON(L.KEY, 'def'), 'def');
  assert.equal(L.add({ name: 'new' }).ok, true);
  assert.equal(globalThis.localStorage.getItem('tp_lyrics_lib_backup'), '{broken', 'the damaged value is kept aside');

  globalThis.localStorage.setItem(L.KEY, '"a string"');
  globalThis.localStorage.full = true;
  assert.equal(L.add({ name: 'n' }).ok, false, 'no write over a damaged library without its copy');
  assert.equal(globalThis.localStorage.getItem(L.KEY), '"a string"');

  delete globalThis.localStorage;
  assert.equal(LRC.util.store.get('tp_lyrics_mode', 'd'), 'd');
  assert.deepEqual(L.all(), []);
});

test('preferences per mode', () => {
  const P = LRC.Prefs;
  assert.deepEqual(P.MODES, ['talk', 'lyric', 'manual']);
  assert.equal(P.mode(), 'talk');
  for (const [m, ok, now] of [['lyric', true, 'lyric'], ['bogus', false, 'lyric'], ['manual', true, 'manual']]) {
    assert.equal(P.setMode(m), ok, m);
    assert.equal(P.mode(), now);
  }
  globalThis.localStorage.setItem('tp_lyrics_mode', 'weird');
  assert.equal(P.mode(), 'talk');
  assert.equal(P.setStateOf('lyric', { pos: 3 }), true);
  assert.equal(P.setStateOf('other', { pos: 3 }), false);
  assert.deepEqual(P.stateOf('lyric'), { pos: 3 });
  assert.deepEqual(P.stateOf('manual'), {});
  P.setStateOf('talk', { pos: 1 });
  assert.deepEqual(P.stateOf('unknown'), { pos: 1 });
  globalThis.localStorage.setItem('tp_lyrics_state_manual', '[1,2]');
  assert.deepEqual(P.stateOf('manual'), {});
});

// A player with every event recorded as [name, payload].
function recorded(opts) {
  const p = new LRCPlayer(opts);
  p.log = [];
  for (const ev of ['load', 'line', 'state', 'pos', 'end', 'speed', 'fontsize', 'measure'])
    p.on(ev, (x) => p.log.push([ev, ev === 'state' || ev === 'end' ? x.idx : ev === 'load' ? x.name : x]));
  return p;
}
const LYRIC = '[00:01.00]一\n[00:03.00]二\n[00:03.00]三\n[00:06.00]';

test('player options, ranges and the LRC timeline', () => {
  const d = new LRCPlayer();
  assert.deepEqual([d.loop, d.auto, d.smooth, d.getSpeed(), d.getFontSize()], [true, true, true, 200, 28]);
  const p = new LRCPlayer({ loop: false, auto: 0, smooth: false, speed: 9999, fontSize: 3 });
  assert.deepEqual([p.loop, p.auto, p.smooth, p.getSpeed(), p.getFontSize()], [false, false, false, 400, 14]);
  for (const [v, s] of [[50, 80], [201.4, 201], ['x', 201], [1000, 400]]) { p.setSpeed(v); assert.equal(p.getSpeed(), s); }
  for (const [v, s] of [[100, 42], [20.6, 21], [0, 14]]) { p.setFontSize(v); assert.equal(p.getFontSize(), s); }

  p.load({ id: 't', name: 's.lrc', content: LYRIC });
  assert.equal(p.track.type, 'lrc');
  assert.equal(p.smooth, false, 'smooth follows the track type');
  close(p.total, 10, 'total');
  p.dur.forEach((v, i) => close(v, [2, 0.001, 2.999, 4][i], 'dur ' + i));
  const at = [[-1, -1], [0, -1], [0.999, -1], [1, 0], [2.9999, 0], [3, 1], [3.0005, 1], [3.001, 2], [6, 3], [99, 3]];
  for (const [s, i] of at) assert.equal(p.indexAt(s), i, 'indexAt ' + s);
  assert.equal(p.currentLine().text, '一', 'before the first line the first is shown');
  assert.equal(p.nextLine().text, '二');
  p.goto(3);
  assert.equal(p.nextLine(), null);
  assert.equal(new LRCPlayer().indexAt(1), -1);
});

test('plain-text timeline: durations at the speed limits, indexAt at boundaries', () => {
  const cases = [
    // speed, line, duration
    [200, '你好 世界', 1.2], [200, '一', 0.8], [80, '一二三四五六七八', 6], [400, '一二三四五六七八', 1.2],
    [400, '一二三四五', 0.8], [200, '   ', 0.8],
  ];
  for (const [speed, text, dur] of cases) {
    const p = new LRCPlayer({ speed });
    p.load({ lines: [{ text }], type: 'txt' });
    close(p.dur[0], dur, `${text} @${speed}`);
  }
  const p = new LRCPlayer();
  p.load({ name: 't.txt', content: '一\n你好世界\n三' }); // 0.8 + 1.2 + 0.8
  assert.equal(p.smooth, true);
  const at = [[-0.1, -1], [0, 0], [0.7999, 0], [0.8, 1], [1.9999, 1], [2, 2], [2.8, 2], [50, 2]];
  for (const [s, i] of at) assert.equal(p.indexAt(s), i, 'indexAt ' + s);
  for (const i of [0, 1, 2]) { p.goto(i); assert.equal(p.idx, i, 'goto lands on its line'); }
});

test('player stepping, looping, seeking and the end', () => {
  const p = recorded({ loop: false });
  p.load({ name: 's.lrc', content: LYRIC });
  assert.deepEqual(p.log, [['load', 's.lrc'], ['state', -1], ['state', -1]]);
  p.log.length = 0;
  p.auto = true;
  p.playing = true;
  p._advance(0.4);
  p._advance(5);                         // capped at 0.5 s
  close(p.pos, 0.9, 'capped step');
  assert.equal(p.idx, -1);
  p._advance(0.2);
  assert.equal(p.idx, 0);
  assert.deepEqual(p.log.map((e) => e[0]), ['pos', 'pos', 'line', 'state', 'pos']);

  p.seekTime(9.8); p.log.length = 0;
  p._advance(0.5);
  assert.equal(p.pos, 10);
  assert.equal(p.playing, false);
  assert.deepEqual(p.log, [['state', 3], ['end', 3], ['pos', 10]]);

  for (const [s, loop, want] of [[-5, false, 0], ['x', false, 0], [12, false, 10], [12, true, 2], [10, true, 0], [3.5, true, 3.5]]) {
    p.setLoop(loop);
    p.seekTime(s);
    close(p.pos, want, `seek ${s} loop ${loop}`);
  }
  p.setLoop(true); p.seekTime(9.9); p._advance(0.3);
  close(p.pos, 0.2, 'wraps modulo the total');
  assert.equal(p.idx, -1);

  const t = new LRCPlayer({ auto: false });
  t.load({ content: '一\n二' });
  t._advance(0.5);
  assert.equal(t.pos, 0, 'auto off holds the position');
});

test('next, prev and goto; next on the last line of a non-looping track ends once', () => {
  const p = recorded({ loop: false });
  p.load({ name: 'x', content: '一\n二\n三' });
  assert.equal(p.idx, 0, 'plain text starts on its first line');
  p.next(); p.next(); assert.equal(p.idx, 2);
  p.playing = true; p.log.length = 0;
  p.next();
  assert.equal(p.idx, 2);
  assert.equal(p.playing, false);
  assert.deepEqual(p.log.filter((e) => e[0] === 'end'), [['end', 2]]);
  p.prev(); p.prev(); p.prev(); assert.equal(p.idx, 0);
  for (const [i, rel, want] of [[1.6, false, 2], [-9, false, 0], [1, true, 1], [5, true, 2], [-1, true, 1]]) {
    p.goto(i, rel); assert.equal(p.idx, want, `goto ${i} ${rel}`);
  }
  p.setLoop(true); p.goto(2); p.next(); assert.equal(p.idx, 0, 'looping next wraps');
  const l = new LRCPlayer();
  l.load({ content: LYRIC });
  assert.equal(l.idx, -1);
  l.next(); assert.deepEqual([l.idx, l.pos], [0, 1], 'from before the first line to line 0');
  p.play(); p.stop();
  assert.deepEqual([p.playing, p.pos, p.idx], [false, 0, 0]);
  p.clear();
  assert.deepEqual([p.idx, p.lineCount(), p.currentLine(), p.total], [-1, 0, null, 0]);
  assert.deepEqual(p.log.slice(-2).map((e) => e[0]), ['line', 'state']);
  p.play();
  assert.equal(p.playing, false, 'nothing to play');
});

test('a speed change keeps the current line and restarts it at its new start', () => {
  const p = recorded();
  p.load({ content: '一二三四\n一二三四\n一二三四\n一二三四' }); // 1.2 s each at 200
  p.seekTime(3.0);                                          // middle of line 3 (index 2)
  assert.equal(p.idx, 2);
  p.log.length = 0;
  p.setSpeed(100);
  close(p.pos, 4.8, 'line 3 restarts at 2 × 2.4 s');
  assert.equal(p.idx, 2);
  assert.deepEqual(p.log, [['speed', 100], ['state', 2]]);
  p.log.length = 0;
  p.setSpeed(100);
  assert.deepEqual(p.log, [], 'no change: nothing');
  const l = new LRCPlayer();
  l.load({ content: LYRIC, name: 'a.lrc' });
  l.seekTime(3.5); l.setSpeed(80);
  close(l.pos, 3.5, 'LRC times do not follow the speed');
});

test('events: a failing handler does not stop the others; on returns an off', () => {
  const p = new LRCPlayer();
  const seen = [];
  const orig = console.error; console.error = () => {};
  try {
    p.on('line', () => { throw new Error('boom'); });
    const off = p.on('line', (i, player) => seen.push([i, player === p]));
    p.load({ content: 'a\nb' });
    p.goto(1);
    off();
    p.goto(0);
  } finally { console.error = orig; }
  assert.deepEqual(seen, [[0, true], [1, true]]);
});

test('progress and the scroll offset, measured and estimated', () => {
  const p = new LRCPlayer({ smooth: false });
  p.load({ content: '一二三四\n一二三四\n一二三四', smooth: true });   // 1.2 s each
  assert.equal(p.smooth, true);
  p.seekTime(0.6);
  close(p.progress(), 0.5, 'progress');
  close(p.progressAll(), 0.6 / 3.6, 'progressAll');
  close(p.scrollTop(), 20, 'estimated 40 px blocks, half way');
  p.measure([{ top: 0, height: 50 }, { top: 50, height: 100 }, { top: 150, height: 30 }], 60);
  close(p.scrollTop(), 25, 'measured');
  p.seekTime(3.0);
  close(p.scrollTop(), 150 + 30 * 0.5, 'the last block moves to its own bottom');
  p.setSmooth(false);
  assert.equal(p.scrollTop(), 150);
  p.measure(null, 60);
  assert.equal(p.scrollTop(), 120);
  p.load({ content: 'x' });
  assert.equal(p.blocks, null, 'a load drops the measured blocks');
  assert.equal(new LRCPlayer().progress(), 0);
});

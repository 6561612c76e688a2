// Follow-reading's pure layers in Node: normalisation, the aligner's scan, the follower's token
// mapping and confidence gate, and the provider registry.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { norm, ScriptAligner, TeleprompterFollower, SpeechRegistry, webSpeechMessage, webSpeechProvider } = require('../../web/stage/follow.js');

test('norm drops white space and the listed punctuation, keeps other symbols, lower-cases', () => {
  for (const [input, want] of [
    ['你好，世界。', '你好世界'],
    ['“引号”‘单’（括）《书》【节】…—、；：？！', '引号单括书节'],
    ['Hello, World! (a) [b] {c} <d> e-f; g: \'h\' "i" ?.', 'helloworldabcdefghi'],
    [' 空\t格\n换行\u3000全角空格 ', '空格换行全角空格'],
    ['＃￥％ ＠ 🙂 ~ * / _', '＃￥％＠🙂~*/_'],
    [null, ''],
  ]) assert.equal(norm(input), want, JSON.stringify(input));
});

// Each case feeds texts in turn; `want` lists [start, end] ranges and the final matchedLen.
const S1 = '今天给大家带来一款好物', S2 = '它的材质非常轻薄透气', FILL = '甲乙丙丁戊己庚辛壬癸'.repeat(20), S3 = '最后记得点关注';
const SCRIPT = `${S1}。${S2}，${FILL}${S3}！`;
const N1 = S1.length, N12 = N1 + S2.length, NEND = norm(SCRIPT).length;

test('aligner follows whole-utterance partials from where the utterance began', () => {
  // feeds: [text, isFinal]; want: the ranges returned and the final matchedLen.
  const F = (t) => [t, true], p = (t) => [t, false];
  const cases = [
    { name: 'repeated starts of partials grow the match', feeds: [p('今天'), p('今天给大家'), F(S1)],
      want: [[0, 2], [0, 5], [0, N1]], len: N1 },
    { name: 'the next utterance follows on', feeds: [F(S1), F(S2)], want: [[0, N1], [N1, N12]], len: N12 },
    { name: 'a sentence far ahead moves the match forward', feeds: [F(S1), F(S3)],
      want: [[0, N1], [NEND - S3.length, NEND]], len: NEND },
    { name: 'a sentence read again far back moves back', feeds: [F(S1), F(S2), F(S1)],
      want: [[0, N1], [N1, N12], [3, N1]], len: N1 },
    { name: 'a few words far back do not', feeds: [F(S1), F(S2), F('今天给大')],
      want: [[0, N1], [N1, N12], [N12, N12]], len: N12 },
    { name: 'a word just behind is read again', feeds: [F(S1), F('好物它的')],
      want: [[0, N1], [N1 - 2, N1 + 2]], len: N1 + 2 },
    { name: 'text that is nowhere leaves the match', feeds: [F(S1), F('完全无关')], want: [[0, N1], [N1, N1]], len: N1 },
    { name: 'a filler before the utterance is passed over', feeds: [p('嗯' + S1)], want: [[0, N1]], len: N1 },
    { name: 'punctuation and case in speech are ignored', feeds: [p('今天，给大家！')], want: [[0, 5]], len: 5 },
    { name: 'empty speech is an empty range at the match', feeds: [F(S1), p('，。 ')], want: [[0, N1], [N1, N1]], len: N1 },
    { name: 'speech past the end of the script stops at the end', feeds: [F(S1), F(S2), p('最后记得'), p(S3 + '谢谢大家')],
      want: [[0, N1], [N1, N12], [NEND - S3.length, NEND - 3], [NEND - S3.length, NEND]], len: NEND },
  ];
  for (const c of cases) {
    const a = new ScriptAligner(SCRIPT);
    const got = c.feeds.map(([t, fin]) => { const r = a.feed(t, fin); return [r.start, r.end]; });
    assert.deepEqual(got, c.want, c.name);
    assert.equal(a.matchedLen, c.len, c.name);
    assert.equal(a.progress(), c.len / NEND, c.name);
  }
  assert.equal(new ScriptAligner('').progress(), 0);
  assert.deepEqual(new ScriptAligner('').feed('什么'), { start: 0, end: 0 });
});

test('follower maps the matched end to its display token and gates unsure partials', () => {
  // tokens: Hello ， world ␠ 2024 年 ! ⏎ 好
  const text = 'Hello，world 2024年!\n好';
  const seg = (t, extra) => ({ text: t, isFinal: false, ...extra });
  const cases = [
    { name: 'an ASCII run holds all its letters', segs: [seg('hello')], idx: 2 },
    { name: 'a position inside a run is that run', segs: [seg('HELLOwor')], idx: 2 },
    { name: 'punctuation and spaces hold nothing', segs: [seg('helloworld')], idx: 4 },
    { name: 'a line break holds nothing', segs: [seg('helloworld2024年')], idx: 8 },
    { name: 'the end of the script is the last token', segs: [seg('helloworld2024年好')], idx: 8, progress: 1 },
    { name: 'a 0.3 partial does not move', segs: [seg('hello', { confidence: 0.3 })], idx: 0, calls: 0 },
    { name: 'the same text as a final does', segs: [seg('hello', { confidence: 0.3, isFinal: true })], idx: 2, conf: 0.3 },
    { name: 'missing confidence counts as 1', segs: [seg('hello', { confidence: undefined })], idx: 2, conf: 1 },
    { name: 'a 0.4 partial is enough', segs: [seg('hello', { confidence: 0.4 })], idx: 2, conf: 0.4 },
  ];
  for (const c of cases) {
    const calls = [];
    const f = new TeleprompterFollower(text, (r) => calls.push(r));
    c.segs.forEach((s) => f.consume(s));
    assert.equal(f.targetIdx, c.idx, c.name);
    assert.equal(calls.length, c.calls ?? c.segs.length, c.name);
    if (calls.length) {
      const last = calls.at(-1);
      assert.equal(last.targetIdx, c.idx, c.name);
      assert.equal(last.text, c.segs.at(-1).text, c.name);
      if (c.conf !== undefined) assert.equal(last.confidence, c.conf, c.name);
      if (c.progress !== undefined) assert.equal(last.progress, c.progress, c.name);
    }
  }
});

test('follower reset starts over at token 0; an empty script stays at 0', () => {
  const f = new TeleprompterFollower(SCRIPT, () => {});
  f.consume({ text: S1 + S2, isFinal: true });
  assert.ok(f.targetIdx > 0);
  f.reset();
  assert.equal(f.targetIdx, 0);
  assert.equal(f.aligner.matchedLen, 0);
  f.consume({ text: S1, isFinal: false });
  assert.equal(f.targetIdx, S1.length + 1, 'after reset the match starts from the top again');
  const e = new TeleprompterFollower('', () => {});
  e.consume({ text: '什么', isFinal: true });
  assert.equal(e.targetIdx, 0);
});

test('registry resolves the first available provider in order', async () => {
  const prov = (id, avail) => ({ id, isAvailable: typeof avail === 'function' ? avail : () => avail });
  const cases = [
    { name: 'first available wins', ps: [prov('a', false), prov('b', true), prov('c', true)], want: 'b' },
    { name: 'a promise of availability counts', ps: [prov('a', () => Promise.resolve(true)), prov('b', true)], want: 'a' },
    { name: 'a throwing check is unavailable', ps: [prov('a', () => { throw new Error('x'); }), prov('b', () => Promise.reject(new Error('y'))), prov('c', true)], want: 'c' },
    { name: 'only a literal true counts', ps: [prov('a', 1), prov('b', 'yes')], want: null },
    { name: 'setOrder drops unknown ids and reorders', ps: [prov('a', true), prov('b', true)], order: ['x', 'b', 'a'], want: 'b', wantOrder: ['b', 'a'] },
    { name: 'nothing available', ps: [prov('a', false)], want: null },
  ];
  for (const c of cases) {
    const r = new SpeechRegistry();
    c.ps.forEach((p) => r.register(p));
    if (c.order) r.setOrder(c.order);
    if (c.wantOrder) assert.deepEqual(r.order, c.wantOrder, c.name);
    const got = await r.resolve();
    assert.equal(got ? got.id : null, c.want, c.name);
  }
  const r = new SpeechRegistry();
  r.register(prov('a', true));
  assert.equal(r.get('a').id, 'a');
  assert.equal(r.get('zz'), null);
});

test('web speech error codes map to their messages', () => {
  for (const [code, msg] of [
    ['not-allowed', '麦克风被拒绝：点地址栏左侧的锁图标允许麦克风'],
    ['service-not-allowed', '浏览器语音服务不可用：建议换 Edge（Chrome 走谷歌服务，国内连不上）'],
    ['network', '语音服务连不上（国内 Chrome 基本必挂）：换 Edge，或改用离线引擎'],
    ['no-speech', '没听到声音，离麦克风近一点再说一次'],
    ['audio-capture', '没找到麦克风设备'],
    ['aborted', '识别被中断'],
    ['bad-grammar', '语音识别出错：bad-grammar'],
    [undefined, '语音识别出错：unknown'],
  ]) assert.equal(webSpeechMessage(code), msg);
});

// The browser's recogniser is an outside party (its speech service): a small stand-in that the
// test drives by hand. globalThis is the provider's window here.
class FakeRecognition {
  constructor() { FakeRecognition.last = this; this.stopped = 0; }
  start() { if (FakeRecognition.refuse) throw new Error(FakeRecognition.refuse); }
  stop() { this.stopped++; throw new Error('already stopped'); }
  results(resultIndex, list) {
    const results = list.map(([alts, isFinal]) => Object.assign(alts.map(([transcript, confidence]) => ({ transcript, confidence })), { isFinal }));
    this.onresult({ resultIndex, results });
  }
}

test('web speech provider: settings, segments from the first changed result, errors, unexpected and expected ends, refusal', () => {
  const toasts = [];
  globalThis.toast = (m) => toasts.push(m);
  try {
    delete globalThis.SpeechRecognition;
    const absent = webSpeechProvider();
    assert.equal(absent.isAvailable(), false);
    assert.throws(() => absent.start(null, () => {}), { message: 'Web Speech API 不可用' });

    globalThis.webkitSpeechRecognition = FakeRecognition;
    const p = webSpeechProvider(), segs = [], errors = [], ends = [];
    p.onError = (code, msg) => errors.push([code, msg]);
    p.onUnexpectedEnd = () => ends.push('end');
    assert.equal(p.isAvailable(), true);
    p.start(null, (s) => segs.push(s));
    const r = FakeRecognition.last;
    assert.deepEqual([r.lang, r.continuous, r.interimResults], ['zh-CN', true, true]);
    r.results(1, [[[['旧的', 0.9]], true], [[['今天', undefined], ['金天', 0.2]], false], [[['大家好', 0.3]], true]]);
    assert.deepEqual(segs.map((s) => [s.text, s.confidence, s.isFinal, s.provider]),
      [['今天', 1, false, 'web-speech'], ['大家好', 0.3, true, 'web-speech']]);

    // The browser ends continuous recognition by itself: unexpected; after an error: not again.
    r.onend();
    assert.deepEqual(ends, ['end']);
    p.start(null, () => {});
    const r2 = FakeRecognition.last;
    r2.onerror({ error: 'network' });
    r2.onend();
    assert.deepEqual(errors, [['network', '语音服务连不上（国内 Chrome 基本必挂）：换 Edge，或改用离线引擎']]);
    assert.deepEqual(toasts, ['语音服务连不上（国内 Chrome 基本必挂）：换 Edge，或改用离线引擎']);
    assert.deepEqual(ends, ['end']);
    // An end after stop is expected; stop swallows the recogniser's complaint.
    p.start(null, () => {});
    const r3 = FakeRecognition.last;
    p.stop();
    r3.onend();
    assert.equal(r3.stopped, 1);
    assert.deepEqual(ends, ['end']);

    FakeRecognition.refuse = 'InvalidStateError';
    assert.throws(() => p.start(null, () => {}), { message: 'InvalidStateError' });
    assert.equal(toasts.at(-1), '语音识别启动失败：InvalidStateError');
  } finally {
    delete globalThis.toast;
    delete globalThis.webkitSpeechRecognition;
    FakeRecognition.refuse = null;
  }
});

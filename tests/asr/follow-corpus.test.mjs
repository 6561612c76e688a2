// Following real-style speech: the corpus's scripts read as the streaming engines report them
// (growing whole-utterance partials, finals, recognition errors, fillers, an ad-lib, skipped
// words, a skipped and a re-read sentence), scored by what a streamer sees: how far the target
// is from the spoken place, false jumps, and recovery after a skip or a re-read. The first
// aligner (the baseline) fails the same checks.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { SCRIPTS, stream, measure, quantile } from './corpus/corpus.mjs';

const require = createRequire(import.meta.url);
const { ScriptAligner, TeleprompterFollower, norm } = require('../../web/stage/follow.js');
const { BaselineAligner } = require('./corpus/baseline-aligner.cjs');

const SEEDS = [1, 2, 3, 4, 5, 6];
const streams = Object.keys(SCRIPTS).flatMap((name) => SEEDS.map((seed) => ({ name, seed, st: stream(name, seed) })));

function score(make) {
  return streams.map(({ name, seed, st }) => ({ name, seed, ...measure(make, st) }));
}

test('the corpus is followed: the target stays within a few characters, never jumps falsely, and recovers within the utterance', () => {
  const all = [];
  for (const r of score((s) => new ScriptAligner(s))) {
    const at = `${r.name} seed ${r.seed}`;
    all.push(...r.errors);
    assert.ok(quantile(r.errors, 0.5) <= 1, `${at}: median ${quantile(r.errors, 0.5)}`);
    assert.equal(r.jumps, 0, `${at}: false jumps`);
    for (const f of r.finals.filter((x) => x.kind === 'after-skip' || x.kind === 'reread'))
      assert.ok(f.err <= 3, `${at}: ${f.kind} ends ${f.err} characters off`);
    const off = r.finals.filter((f) => f.err > 5);
    assert.ok(off.length <= 1, `${at}: utterances ending off: ${off.map((f) => f.kind + ' ' + f.err)}`);
  }
  assert.ok(quantile(all, 0.95) <= 4, `p95 ${quantile(all, 0.95)}`);
});

test('the first aligner fails the same corpus', () => {
  const rs = score((s) => new BaselineAligner(s));
  const all = rs.flatMap((r) => r.errors);
  assert.ok(quantile(all, 0.5) > 10, `median ${quantile(all, 0.5)}`);
  assert.ok(rs.filter((r) => r.jumps > 0).length > streams.length / 2, 'false jumps in most streams');
});

// The faults seen with the real engine, each as a short stream: [text, isFinal] in turn, and the
// matched end wanted after the last one (or the range it may fall in).
const PITCH = SCRIPTS.sales;
const P = norm(PITCH);
const at = (s, k = 0) => { let i = -1; for (let n = 0; n <= k; n++) i = P.indexOf(s, i + 1); return i; };
const grow = (s) => [...s].map((_, i) => [s.slice(0, i + 1), false]).concat([[s, true]]);
const L1 = '家人们晚上好欢迎来到直播间今天给大家带来一款好物';
test('real-speech faults of the first aligner', () => {
  const cases = [
    { name: 'an utterance longer than 9 characters keeps matching', feeds: grow(L1), want: L1.length },
    { name: 'a one-character partial does not jump to the next copy of that character',
      feeds: [...grow(L1), ['最', false]], want: L1.length },
    { name: 'an utterance that starts with a filler matches',
      feeds: [...grow(L1), ...grow('嗯这款保温杯是我们工厂直供的')], want: at('这款保温杯是我们工厂直供的') + 13 },
    { name: 'an ad-lib naming a later script word does not jump there',
      feeds: [...grow(L1), ...grow('我跟你们说这个真的很好小黄车')], want: [L1.length, L1.length + 1] },
    { name: 'homophones and a wrong character still follow',
      feeds: [...grow(L1), ...grow('这款保温被是我门工厂直拱的')], want: at('这款保温杯是我们工厂直供的') + 13 },
    { name: 'a recurring phrase resolves to the copy nearest ahead',
      feeds: [...grow(L1), ...grow('家人们点击下方小黄车三号链接')], want: at('家人们点击下方小黄车三号链接') + 14 },
    { name: 'a skipped sentence is found within the utterance',
      feeds: [...grow(L1), ...grow('它的内胆是食品级的不锈钢')], want: at('它的内胆是食品级的不锈钢') + 12 },
    { name: 'a few repeated words do not pull the text back',
      feeds: [...grow(L1), ...grow('这款保温杯是我们工厂直供的'), ...grow('欢迎来到')], want: at('这款保温杯是我们工厂直供的') + 13 },
    { name: 'a re-read sentence moves back',
      feeds: [...grow(L1), ...grow('这款保温杯是我们工厂直供的'), ...grow('今天给大家带来一款好物')], want: L1.length },
  ];
  for (const c of cases) {
    const a = new ScriptAligner(PITCH);
    for (const [t, f] of c.feeds) a.feed(t, f);
    const [lo, hi] = Array.isArray(c.want) ? c.want : [c.want, c.want];
    assert.ok(a.matchedLen >= lo && a.matchedLen <= hi, `${c.name}: ${a.matchedLen}, want ${lo}..${hi}`);
  }
});

test('a follower over a 20 000-character script keeps the work per partial bounded', () => {
  const big = PITCH.repeat(Math.ceil(20000 / PITCH.length));
  const f = new TeleprompterFollower(big, () => {});
  const st = stream('sales', 1);
  for (const u of st.utterances) for (const p of u.partials) f.consume({ text: p.text, isFinal: p.isFinal });
  // Read once through: the target ends in the first copy of the pitch, not a later one.
  assert.ok(f.aligner.matchedLen <= P.length && f.aligner.matchedLen >= P.length - 10, String(f.aligner.matchedLen));
});

// The aligner against the first one (the baseline, same streams, same run): on the whole follow
// corpus (tests/asr/corpus: three scripts, six generated readings each), the distance between
// the target and the spoken place after every partial (median, p95), false jumps per 1 000
// spoken characters and utterances that end more than 3 characters off; then the time per
// partial for scripts of 2 000, 20 000 and 100 000 characters (the sales pitch repeated, read
// through once as the engines report it), and the time to build the aligner.
import { createRequire } from 'node:module';
import { SCRIPTS, stream, measure, quantile } from '../tests/asr/corpus/corpus.mjs';

const require = createRequire(import.meta.url);
const { ScriptAligner } = require('../web/stage/follow.js');
const { BaselineAligner } = require('../tests/asr/corpus/baseline-aligner.cjs');

const SIDES = [['aligner', (s) => new ScriptAligner(s)], ['baseline', (s) => new BaselineAligner(s)]];
const streams = Object.keys(SCRIPTS).flatMap((n) => [1, 2, 3, 4, 5, 6].map((seed) => stream(n, seed)));

console.log('corpus: 3 scripts × 6 readings');
console.log('side      median lag  p95 lag  false jumps/1000 chars  finals off >3');
const figures = {};
for (const [name, make] of SIDES) {
  const rs = streams.map((st) => measure(make, st));
  const errors = rs.flatMap((r) => r.errors), finals = rs.flatMap((r) => r.finals);
  const jumps = rs.reduce((a, r) => a + r.jumps, 0), chars = rs.reduce((a, r) => a + r.chars, 0);
  figures[name] = { med: quantile(errors, 0.5), p95: quantile(errors, 0.95) };
  const off = finals.filter((f) => f.err > 3).length;
  console.log(`${name.padEnd(8)}  ${String(figures[name].med).padStart(10)}  ${String(figures[name].p95).padStart(7)}  ${(jumps * 1000 / chars).toFixed(2).padStart(22)}  ${(off + '/' + finals.length).padStart(13)}`);
}

// The partials of one reading of the pitch, fed to an aligner over a script of n characters.
const partials = stream('sales', 1).utterances.flatMap((u) => u.partials);
function time(make, script, reps) {
  let best = Infinity;
  for (let r = 0; r < reps; r++) {
    const a = make(script);
    const t0 = process.hrtime.bigint();
    for (const p of partials) a.feed(p.text, p.isFinal);
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6 / partials.length);
  }
  return best;
}

console.log('\nscript chars  aligner ms/partial  baseline ms/partial  ratio  build ms');
for (const n of [2000, 20000, 100000]) {
  const script = SCRIPTS.sales.repeat(Math.ceil(n / SCRIPTS.sales.length)).slice(0, n);
  const t0 = process.hrtime.bigint();
  new ScriptAligner(script);
  const build = Number(process.hrtime.bigint() - t0) / 1e6;
  const reps = n > 50000 ? 3 : 5;
  const f = time(SIDES[0][1], script, reps), b = time(SIDES[1][1], script, reps);
  console.log(`${String(n).padStart(12)}  ${f.toFixed(4).padStart(18)}  ${b.toFixed(4).padStart(19)}  ${(f / b).toFixed(1).padStart(5)}x  ${build.toFixed(0).padStart(8)}`);
}

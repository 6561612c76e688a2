// The lyrics engine: parsing a 5 000-line LRC and a 100 000-character plain text, and the
// player's clock step on a 5 000-line track, each against a straightforward regex-per-line
// parser written here as the baseline; medians of several runs, reported as ratios.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { LRC, LRCPlayer } = require('../web/lrc.js');

const RUNS = 15;
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
function time(fn, reps = 1) {
  const out = [];
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    for (let i = 0; i < reps; i++) fn();
    out.push((performance.now() - t0) / reps);
  }
  return median(out);
}

// Baseline: one regex per line, all tags by a global match, then a sort.
function baselineLrc(text) {
  const out = [];
  for (const line of text.split(/\r?\n/)) {
    const tags = line.match(/\[\d+:\d+(?:\.\d+)?\]/g);
    if (!tags) continue;
    const body = line.replace(/\[\d+:\d+(?:\.\d+)?\]/g, '').trim();
    for (const t of tags) {
      const m = /\[(\d+):(\d+(?:\.\d+)?)\]/.exec(t);
      out.push({ t: Number(m[1]) * 60 + Number(m[2]), text: body });
    }
  }
  return out.sort((a, b) => a.t - b.t);
}
function baselineTxt(text) {
  return text.split(/\r?\n/).filter((l) => l.trim()).map((l) => ({ t: 0, text: l, chars: l.replace(/\s/g, '').length }));
}

const pad = (n) => String(n).padStart(2, '0');
const lrc = Array.from({ length: 5000 }, (_, i) =>
  `[${pad(Math.floor(i / 60) % 1000)}:${pad(i % 60)}.${pad(i % 100)}]第${i}句 歌词内容在这里慢慢唱`).join('\n');
const txt = Array.from({ length: 4000 }, (_, i) => `第${i}行话术，宝宝们看过来`).join('\n').slice(0, 100000);

const lrcOurs = time(() => LRC.parseLrc(lrc));
const lrcBase = time(() => baselineLrc(lrc));
const txtOurs = time(() => LRC.parseTxt(txt));
const txtBase = time(() => baselineTxt(txt));
if (LRC.parseLrc(lrc).lines.length !== 5000 || baselineLrc(lrc).length !== 5000) throw new Error('bench input');

const p = new LRCPlayer();
p.load({ name: 'bench.lrc', content: lrc });
p.playing = true;
const STEPS = 20000;
const stepOurs = time(() => p._advance(0.016), STEPS);
const base = baselineLrc(lrc);
let bi = 0, pos = 0;
// the baseline step: a linear scan for the current line
const stepBase = time(() => { pos = (pos + 0.016) % 5000; bi = 0; while (bi + 1 < base.length && base[bi + 1].t <= pos) bi++; }, 2000);

const row = (name, ours, baseline, target, met) =>
  console.log(`${name.padEnd(34)} ${ours.toFixed(4).padStart(9)} ms   baseline ${baseline.toFixed(4).padStart(9)} ms   ratio ${(ours / baseline).toFixed(2)}   target ${target}${met === undefined ? '' : met ? ': met' : ': MISSED'}`);
row('parseLrc, 5 000 lines', lrcOurs, lrcBase, '< 20 ms, ahead of the baseline', lrcOurs < 20 && lrcOurs < lrcBase);
row('parseTxt, 100 000 characters', txtOurs, txtBase, '-');
row('player step, 5 000-line LRC', stepOurs, stepBase, '< 0.1 ms', stepOurs < 0.1);

// The aligner's feed per recognised segment against a plain indexOf of the normalised partial
// (the baseline, same scripts and partials, same run), for scripts of 2 000, 20 000 and 100 000
// characters with partials of 10-40 characters; the reader moves through the script as a
// speaker would, so each utterance repeats its start in growing partials.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { norm, ScriptAligner } = require('../web/stage/follow.js');

// A deterministic script of Chinese sentences with punctuation.
function makeScript(n) {
  const chars = '的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理世';
  let s = '', x = 1;
  while (s.length < n) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    s += chars[x % chars.length];
    if (x % 17 === 0) s += '，';
    if (x % 41 === 0) s += '。\n';
  }
  return s.slice(0, n);
}

// Utterances of 10-40 normalised characters taken in order, each as growing partials.
function segments(script, count) {
  const t = norm(script);
  const out = [];
  let at = 0, x = 7;
  while (out.length < count && at < t.length - 40) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    const len = 10 + (x % 31);
    for (let l = 4; l < len; l += 3) out.push(t.slice(at, at + l));
    out.push(t.slice(at, at + len));
    at += len;
  }
  return out;
}

function time(fn, segs, reps) {
  const t0 = process.hrtime.bigint();
  for (let r = 0; r < reps; r++) fn(segs);
  return Number(process.hrtime.bigint() - t0) / 1e6 / (segs.length * reps);
}

console.log('script chars  feed ms/seg  indexOf ms/seg  ratio');
for (const n of [2000, 20000, 100000]) {
  const script = makeScript(n);
  const normScript = norm(script);
  const segs = segments(script, 400);
  const feed = (ss) => { const a = new ScriptAligner(script); for (const s of ss) a.feed(s); };
  const base = (ss) => { let at = 0; for (const s of ss) { const i = normScript.indexOf(norm(s), Math.max(0, at - 8)); if (i >= 0) at = i + s.length; } };
  const reps = n > 50000 ? 3 : 10;
  feed(segs); base(segs); // warm up
  const f = time(feed, segs, reps), b = time(base, segs, reps);
  console.log(`${String(n).padStart(12)}  ${f.toFixed(4).padStart(11)}  ${b.toFixed(4).padStart(14)}  ${(f / b).toFixed(1).padStart(5)}x`);
}

// The follow corpus: three real-style scripts (a sales pitch with recurring phrases, a lesson, a
// lyric with a chorus) and recogniser streams generated from them the way the streaming engines
// report speech: the whole utterance so far in every growing partial, a final at each pause,
// homophones and other substitutions at a realistic rate, fillers, an ad-lib that names a later
// script word, skipped words, a skipped sentence and a re-read sentence. Deterministic per seed.
// measure() runs an aligner over a stream and scores it against the spoken position.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { norm } = require('../../../web/stage/follow.js');
const { pinyin } = require('pinyin-pro');
const here = path.dirname(fileURLToPath(import.meta.url));

export const SCRIPTS = Object.fromEntries(['sales', 'lesson', 'lyric']
  .map((n) => [n, fs.readFileSync(path.join(here, `${n}.txt`), 'utf8')]));

// Error rates per spoken character.
const HOMOPHONE = 0.05, OTHER = 0.02;
const FILLERS = ['嗯', '那个', '呃', '然后'];
const ADLIBS = ['我跟你们说这个真的很好', '这个我自己也一直在用', '大家可以看一下'];
const POOL = '的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处世';

// Characters of the pool by their toneless reading, for homophone errors.
const byReading = new Map();
for (const c of new Set(POOL + Object.values(SCRIPTS).join(''))) {
  if (!/[\u4e00-\u9fff]/.test(c)) continue;
  const p = pinyin(c, { toneType: 'none' });
  if (!byReading.has(p)) byReading.set(p, []);
  byReading.get(p).push(c);
}

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The script cut where a reader pauses: at every sentence end and line break, and at some
// commas of longer sentences. Each piece is its normalised span [a, b).
function pieces(script, rand) {
  const out = [];
  let at = 0, cur = '';
  for (const ch of script) {
    cur += ch;
    const end = /[。！？\n]/.test(ch) || (ch === '，' && norm(cur).length >= 10 && rand() < 0.4);
    if (!end) continue;
    const len = norm(cur).length;
    if (len) out.push({ a: at, b: at + len });
    at += len;
    cur = '';
  }
  if (norm(cur).length) out.push({ a: at, b: at + norm(cur).length });
  return out;
}

// Units of one utterance: the recognised character and the script position after it (null for
// speech that is not in the script).
function spoken(S, py, a, b, rand, opts = {}) {
  const units = [];
  if (rand() < 0.25) for (const c of FILLERS[Math.floor(rand() * FILLERS.length)]) units.push({ c, pos: null });
  const dropAt = opts.drop ? a + Math.floor((b - a) / 2) : -1;
  const adlibAt = opts.adlib ? a + Math.floor((b - a) / 2) : -1;
  for (let i = a; i < b; i++) {
    if (i === dropAt) { i += 1; continue; } // two script characters skipped
    if (i === adlibAt) for (const c of opts.adlib) units.push({ c, pos: null });
    let c = S[i];
    const r = rand();
    if (r < HOMOPHONE) {
      const same = (byReading.get(py[i]) || []).filter((x) => x !== c);
      if (same.length) c = same[Math.floor(rand() * same.length)];
    } else if (r < HOMOPHONE + OTHER) {
      c = POOL[Math.floor(rand() * POOL.length)];
    }
    units.push({ c, pos: i + 1 });
  }
  return units;
}

// A reading of `name` as { script, utterances: [{ kind, partials: [{ text, isFinal, truth }] }] }.
// truth: the script position after the last script character spoken so far.
export function stream(name, seed) {
  const script = SCRIPTS[name];
  const rand = rng(seed);
  const S = norm(script);
  const py = pinyin(S, { toneType: 'none', type: 'array' });
  const ps = pieces(script, rand);
  const k = ps.length;
  // The events, spread over the middle of the script.
  // A skipped or re-read line that recurs (a chorus) cannot be told from the next copy: those
  // are the speaker's own ambiguity, not the aligner's.
  const text = (p) => S.slice(p.a, p.b);
  const unique = (i) => S.indexOf(text(ps[i])) === S.lastIndexOf(text(ps[i]));
  const pick = (ok) => { const c = ps.map((_, i) => i).filter(ok); return c[Math.floor(rand() * c.length)]; };
  const skip = pick((i) => i >= 3 && i < k - 3 && unique(i) && unique(i + 1));
  const reread = pick((i) => i >= 2 && i < k - 2 && Math.abs(i - skip) >= 2 && ps[i].b - ps[i].a >= 10 && unique(i));
  const adlib = (skip + 3) % k, drop = (reread + 2) % k, mid = (skip + 5) % k;
  const plan = [];
  for (let i = 0; i < k; i++) {
    if (i === skip) continue;
    plan.push({ i, kind: i === skip + 1 ? 'after-skip' : 'read' });
    if (i === reread) plan.push({ i, kind: 'reread' });
    if (i === adlib) {
      const later = ps[Math.min(k - 1, i + 3)];
      const word = S.slice(later.a, later.a + 2);
      plan.push({ kind: 'adlib', text: ADLIBS[seed % ADLIBS.length] + word });
    }
  }
  let truth = 0;
  const utterances = plan.map((p) => {
    const units = p.kind === 'adlib'
      ? [...p.text].map((c) => ({ c, pos: null }))
      : spoken(S, py, ps[p.i].a, ps[p.i].b, rand, { drop: p.i === drop, adlib: p.i === mid ? '对吧' : '' });
    const partials = [];
    let n = 0;
    while (n < units.length) {
      n = Math.min(units.length, n + (rand() < 0.3 ? 2 : 1));
      for (let q = n - 1; q >= 0; q--) if (units[q].pos !== null) { truth = units[q].pos; break; }
      partials.push({ text: units.slice(0, n).map((u) => u.c).join(''), isFinal: false, truth });
    }
    partials.push({ ...partials.at(-1), isFinal: true });
    return { kind: p.kind, partials };
  });
  return { script, utterances };
}

// Runs an aligner (from make(script)) over a stream. Returns the error after every partial
// (|spoken position − matchedLen|), the error at every utterance's final by kind, and the
// false jumps: moves of the match by more than a few characters that leave it further off the
// spoken position than before, and more than a sentence (12 characters) off.
export const FAR = 12;
export function measure(make, st) {
  const a = make(st.script);
  const errors = [], finals = [];
  let jumps = 0, chars = 0, prevTruth = 0;
  for (const u of st.utterances) {
    for (const p of u.partials) {
      const before = a.matchedLen;
      a.feed(p.text, p.isFinal);
      const err = Math.abs(p.truth - a.matchedLen);
      if (Math.abs(a.matchedLen - before) > 3 && err > FAR && Math.abs(p.truth - before) < err) jumps++;
      errors.push(err);
      if (p.isFinal) finals.push({ kind: u.kind, err });
      chars += Math.max(0, p.truth - prevTruth);
      prevTruth = p.truth;
    }
  }
  return { errors, finals, jumps, chars: Math.max(chars, 1) };
}

export function quantile(xs, q) {
  const s = [...xs].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

// Speech to target: from the end of each spoken token in the fake-microphone WAV to the stage's
// targetIdx passing that token (median and 95th percentile), with the real engine, the tone test
// model and the stage's frame loop in headless Chromium. Baseline, same run, same WAV: the bare
// recogniser (TP_ASR on a page of its own) reporting a text that holds the token. The ratio is
// what the stage adds on top of recognition; the absolute figure is the one the streamer sees.
//
// A token's end is placed on the page's clock by a second tap on the same microphone stream:
// the first tone's onset (sample exact) and the least delivery lag seen over all buffers. The
// tap's own lag is not counted, so the figures lean a little low, the same for both sides.
import { prepareAsr, startAsrServer, launchWithSpeech, openStage, MIC } from '../tests/asr/support.mjs';
import { waitInPage } from '../tests/support/wait.mjs';
import { newPage } from '../tests/support/browser.mjs';

const UTTERANCES = ['春夏秋冬', '山水风月', '秋山冬水', '月风夏春', '水秋月山'];
const LEAD = 1.5;
const FILL = Array.from({ length: 6 }, (_, i) => '甲乙丙丁戊己庚辛壬癸'.slice(i % 10) + '子丑寅卯。').join('\n');
const SCRIPT = UTTERANCES.map((u) => u + '。').join('\n' + FILL + '\n') + '\n' + FILL;

// In the page: a zero-gain tap on the stream, recording the first onset and the clock offset.
function tap(stream) {
  const ctx = new AudioContext();
  const src = ctx.createMediaStreamSource(stream);
  const sp = ctx.createScriptProcessor(1024, 1, 1);
  const g = ctx.createGain();
  g.gain.value = 0;
  src.connect(sp); sp.connect(g); g.connect(ctx.destination);
  const T = window.__tap = { rate: ctx.sampleRate, offset: Infinity, onset: -1 };
  let n = 0;
  sp.onaudioprocess = (e) => {
    const x = e.inputBuffer.getChannelData(0), now = performance.now();
    if (T.onset < 0) for (let i = 0; i < x.length; i++) if (Math.abs(x[i]) > 0.05) { T.onset = n + i; break; }
    n += x.length;
    T.offset = Math.min(T.offset, now - n / ctx.sampleRate * 1000); // page time of tap sample 0
  };
  ctx.resume();
}

// Page time of each token's end, from the tap.
async function tokenEnds(page, speech) {
  const T = await waitInPage(page, () => window.__tap && window.__tap.onset >= 0 && window.__tap, null, { timeout: 10000 });
  const onsetMs = T.offset + T.onset / T.rate * 1000;
  if (T.onset / T.rate < LEAD * 0.5) throw new Error('the tap did not hear the lead-in silence: the capture did not start at the top of the WAV');
  return speech.marks.map((m) => onsetMs + (m.end - LEAD) * 1000);
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), p95: q(0.95) };
}

const fx = prepareAsr();
const speechMs = LEAD * 1000 + UTTERANCES.length * 4 * 500 + UTTERANCES.length * 1600 + 500;
const srv = await startAsrServer(fx, {
  '/bench-asr.html': '<!doctype html><meta charset="utf-8"><script src="asr-local.js?v=20260930fix"></script>',
});
const { browser, speech } = await launchWithSpeech(fx, UTTERANCES, { lead: LEAD, tail: 3 });
try {
  // Baseline: the recogniser alone.
  const bare = await newPage(browser);
  await bare.goto(srv.url + '/bench-asr.html');
  await bare.evaluate(() => TP_ASR.ensureInit(() => {}));
  await waitInPage(bare, () => TP_ASR.isReady(), null, { timeout: 60000 });
  await bare.evaluate(async ({ mic, tapSrc }) => {
    const stream = await navigator.mediaDevices.getUserMedia(mic);
    window.__reports = [];
    TP_ASR.start(stream, (text, fin) => __reports.push([performance.now(), text, fin]));
    (0, eval)(tapSrc)(stream);
  }, { mic: MIC, tapSrc: `(${tap})` });
  const bareEnds = await tokenEnds(bare, speech);
  await bare.waitForTimeout(speechMs);
  const reports = await bare.evaluate(() => { TP_ASR.stop(); return __reports; });
  const finals = reports.filter((r) => r[2]).map((r) => r[1]);
  if (finals.slice(0, UTTERANCES.length).join('|') !== UTTERANCES.join('|')) throw new Error('the recogniser heard ' + finals.join('|'));
  const base = speech.marks.map((m, k) => {
    const j = UTTERANCES[m.utt].indexOf(m.ch);
    let utt = 0;
    for (const [t, text, fin] of reports) {
      if (utt === m.utt && text.length > j) return t - bareEnds[k];
      if (fin) utt++;
    }
    return NaN;
  });

  // The stage: press "跟读", watch targetIdx every frame.
  const page = await openStage(browser, srv.url, SCRIPT);
  await waitInPage(page, () => TP_ASR.isReady(), null, { timeout: 60000 });
  await page.evaluate(() => {
    window.__reach = [];
    let last = -1;
    (function rec() {
      requestAnimationFrame(rec);
      const f = tpState.follower;
      if (f && f.targetIdx !== last) { last = f.targetIdx; __reach.push([performance.now(), last]); }
    })();
  });
  await page.click('#bbFollow');
  await waitInPage(page, () => !!tpState.micStream, null);
  await page.evaluate((src) => (0, eval)(src)(tpState.micStream), `(${tap})`);
  const stageEnds = await tokenEnds(page, speech);
  await page.waitForTimeout(speechMs);
  const { reach, index } = await page.evaluate((utts) => {
    const toks = TP_RENDER.tokenize(document.getElementById('editor').value);
    const index = [];
    let text = '';
    utts.forEach((u) => {
      for (let i = 0; i < toks.length; i++) { text = toks.slice(0, i + 1).join(''); if (text.endsWith(u)) { for (let j = 0; j < u.length; j++) index.push(i - u.length + 1 + j); break; } }
    });
    return { reach: __reach, index };
  }, UTTERANCES);
  const follow = speech.marks.map((m, k) => {
    const hit = reach.find(([, idx]) => idx > index[k]);
    return hit ? hit[0] - stageEnds[k] : NaN;
  });

  const missed = (xs) => xs.filter((x) => !isFinite(x)).length;
  const b = stats(base.filter(isFinite)), s = stats(follow.filter(isFinite));
  console.log(`speech to result over ${speech.marks.length} tokens (ms after each token's end; negative: before it ended)`);
  console.log('                          median      p95   missed');
  console.log(`recogniser alone (base) ${b.median.toFixed(0).padStart(7)} ${b.p95.toFixed(0).padStart(8)} ${String(missed(base)).padStart(8)}`);
  console.log(`stage targetIdx         ${s.median.toFixed(0).padStart(7)} ${s.p95.toFixed(0).padStart(8)} ${String(missed(follow)).padStart(8)}`);
  console.log(`stage - base (median)   ${(s.median - b.median).toFixed(0).padStart(7)} ms; ratio of the times from each token's start: ${((s.median + 400) / (b.median + 400)).toFixed(2)}x`);
  console.log(`target: stage median under 600 ms: ${s.median < 600 ? 'met' : 'NOT met'}`);
  await page.context().close();
  await bare.context().close();
} finally {
  await browser.close();
  await srv.close();
  fx.cleanup();
}

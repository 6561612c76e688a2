// Stage frame cost in headless Chromium while playing a 20 000-character script for 10 s:
// median and 99th percentile of the stage's own work per frame (the frame loop with its
// highlight) and the long frames, against a baseline measured in the same run: a naive scroller
// that writes the offset and then finds the reading-line token by reading span boxes
// (getBoundingClientRect, so layout every frame) and re-marks through querySelector.
import { launchBrowser, newPage } from '../tests/support/browser.mjs';
import { startStaticServer } from '../tests/support/static-server.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS) || 10;
const CHARS = 20000;

// Times every animation-frame callback while window.__costs is an array.
function timeFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  window.__costs = null;
  window.__stamps = null;
  window.requestAnimationFrame = (cb) => raf((t) => {
    const t0 = performance.now();
    cb(t);
    if (window.__costs) { window.__costs.push(performance.now() - t0); window.__stamps.push(t); }
  });
}

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await newPage(browser, { viewport: { width: 1280, height: 800 } });
  await page.addInitScript(timeFrames);
  await page.goto(server.url + '/teleprompter.html');
  await page.waitForSelector('html[data-stage-ready]', { state: 'attached' });
  const r = await page.evaluate(async ({ CHARS, SECONDS }) => {
    const unit = '【段落标题】直播稿内容，包含 English 与数字 12345，欢迎来到直播间，今天给大家带来三款好物。\n';
    let text = '';
    while (text.length < CHARS) text += unit;
    document.getElementById('editor').value = text.slice(0, CHARS);
    document.getElementById('btnLoad').click();
    TP_PARAMS.setSpeed(400); // the fastest pace: the most reading-line changes per second
    const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
    const summary = (costs, stamps) => {
      const s = costs.slice().sort((a, b) => a - b);
      const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
      let long = 0;
      for (let i = 1; i < stamps.length; i++) if (stamps[i] - stamps[i - 1] > 16.7 * 1.5) long++;
      return { frames: s.length, median: q(0.5), p99: q(0.99), max: s[s.length - 1], overBudget: s.filter((c) => c > 16.7).length, long };
    };

    // ours
    await sleep(300);
    window.__costs = []; window.__stamps = [];
    document.getElementById('btnPlay').click();
    await sleep(SECONDS * 1000);
    document.getElementById('btnPlay').click();
    const ours = summary(window.__costs, window.__stamps);
    const marks = document.querySelectorAll('#script .cur').length;
    window.__costs = null;

    // baseline: same script, same pace, layout read every frame
    const st = tpState, el = document.getElementById('script'), stage = document.getElementById('stage');
    st.scrollY = 0;
    const costs = [], stamps = [];
    const v = 400 / 60 * st.avgCharW;
    let prev = 0, stop = false;
    await new Promise((done) => {
      const naive = (t) => {
        if (stop) { done(); return; }
        const t0 = performance.now();
        const dt = prev ? (t - prev) / 1000 : 0;
        prev = t;
        st.scrollY += v * dt;
        el.style.transform = 'translate3d(0,' + (-st.scrollY) + 'px,0)';
        const line = stage.getBoundingClientRect().top + stage.clientHeight / 2;
        let lo = 0, hi = st.spans.length - 1, ans = 0;
        while (lo <= hi) {
          const mid = (lo + hi) >> 1;
          const b = st.spans[mid].getBoundingClientRect();
          if ((b.top + b.bottom) / 2 < line) { ans = mid; lo = mid + 1; } else hi = mid - 1;
        }
        const old = el.querySelector('.ncur');
        if (old !== st.spans[ans]) {
          if (old) old.classList.remove('ncur');
          st.spans[ans].classList.add('ncur');
        }
        costs.push(performance.now() - t0); stamps.push(t);
        requestAnimationFrame(naive);
      };
      requestAnimationFrame(naive);
      setTimeout(() => { stop = true; }, SECONDS * 1000);
    });
    return { ours, base: summary(costs, stamps), marks };
  }, { CHARS, SECONDS });
  if (r.marks !== 1) throw new Error('expected one current token, found ' + r.marks);
  const f = (x) => x.toFixed(3);
  for (const [name, s] of [['stage', r.ours], ['baseline', r.base]]) {
    console.log(`${name.padEnd(8)} ${s.frames} frames: median ${f(s.median)} ms, p99 ${f(s.p99)} ms, max ${f(s.max)} ms, ` +
      `frames over 16.7 ms of work ${s.overBudget}, missed frames ${s.long}`);
  }
  console.log(`ratio stage/baseline: median ${(r.ours.median / r.base.median).toFixed(3)}, p99 ${(r.ours.p99 / r.base.p99).toFixed(3)}` +
    ` (target: stage p99 under 2 ms: ${r.ours.p99 < 2 ? 'met' : 'NOT met'})`);
} finally {
  await browser.close();
  await server.close();
}

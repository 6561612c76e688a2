// The stage's flow reply view over a long show: the cost of one arrival (append, repaint and
// the layout it forces) with 100, 1 000, 3 000 and 20 000 items already in the queue, all
// unread (unread replies are never dropped). Baseline in the same run: the same arrival into a
// queue of 100. Target: the cost stays flat, an arrival at 20 000 within 2x of one at 100.
import { launchBrowser, newPage } from '../tests/support/browser.mjs';
import { startStaticServer } from '../tests/support/static-server.mjs';

const SIZES = (process.env.BENCH_SIZES || "100,1000,3000,20000").split(",").map(Number);
const SAMPLES = Number(process.env.BENCH_SAMPLES) || 40;

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await newPage(browser, { viewport: { width: 1280, height: 800 } });
  await page.goto(server.url + '/teleprompter.html');
  await page.waitForSelector('html[data-stage-ready]', { state: 'attached' });
  const out = [];
  for (const n of SIZES) {
    const r = await page.evaluate(({ n, SAMPLES }) => {
      const R = TP_REPLY;
      R.clearQ();
      R.setRd('flow');
      for (let i = 0; i < n; i++) R.append({ id: 'b' + i, text: '这是第' + i + '条回复，欢迎来到直播间。', u: '观众' + i, dm: '问题' + i });
      const box = document.getElementById('rpFlow');
      void box.offsetHeight;
      const costs = [];
      for (let k = 0; k < SAMPLES; k++) {
        const t0 = performance.now();
        R.append({ id: 'x' + n + '-' + k, text: '新到的一条回复' + k, u: '新观众', dm: '新问题' });
        void box.offsetHeight; // the layout the arrival forces before the next frame
        costs.push(performance.now() - t0);
      }
      costs.sort((a, b) => a - b);
      return { median: costs[costs.length >> 1], p90: costs[Math.floor(costs.length * 0.9)], rows: box.querySelectorAll('.rp-row').length };
    }, { n, SAMPLES });
    out.push({ n, ...r });
  }
  const base = out[0].median;
  console.log('flow view: one arrival into a queue of n unread replies (ms, median / p90)');
  for (const r of out) {
    console.log(`  n=${String(r.n).padStart(6)}  ${r.median.toFixed(2).padStart(7)} / ${r.p90.toFixed(2).padStart(7)}   ${(r.median / base).toFixed(2)}x of n=100   rows ${r.rows}`);
  }
  const last = out[out.length - 1].median / base;
  console.log(`target: an arrival at n=${SIZES[SIZES.length - 1]} within 2x of one at n=100: ${last <= 2 ? 'met' : 'missed'} (${last.toFixed(2)}x)`);
} finally {
  await browser.close();
  await server.close();
}

// The live view's per-minute chart redrawn on a comment's arrival with 500 comments over 240
// minutes (the log's cap over a four-hour show): lvRefreshStats and the layout it forces, against
// drawing the same 240 bars with their heights given (no counting, floors, peak or tooltips) in
// the same page and run. Target: the redraw under 4 ms.
import { launchBrowser, newPage } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';

const SAMPLES = Number(process.env.BENCH_SAMPLES) || 60;
const svc = await startService();
const browser = await launchBrowser();
let failed = false;
try {
  const page = await newPage(browser, { viewport: { width: 1280, height: 800 } });
  await page.goto(svc.url + '/console.html#/live');
  await page.waitForSelector('html[data-ready]', { state: 'attached' });
  const r = await page.evaluate((SAMPLES) => {
    const log = window._lvDmLog;
    const now = Date.now();
    window._lvStartTs = now - 240 * 60000;
    log.length = 0;
    for (let i = 0; i < 500; i++) log.push({ ts: window._lvStartTs + Math.floor((i * 240 * 60000) / 500) + (i % 7) * 1000, user: '观众' + i, text: '第' + i + '条' });
    const chart = document.getElementById('lvChart');
    window.lvRefreshStats();
    void chart.offsetHeight;
    const costs = [];
    for (let k = 0; k < SAMPLES; k++) {
      log.shift();
      log.push({ ts: Date.now(), user: '新观众', text: '新的一条' + k });
      const t0 = performance.now();
      window.lvRefreshStats();
      void chart.offsetHeight;
      costs.push(performance.now() - t0);
    }
    // The baseline: the same number of bars, heights given, into a chart of the same size.
    const base = document.createElement('div');
    base.className = 'lv-chart';
    chart.parentNode.appendChild(base);
    const heights = Array.from(chart.children, (b) => b.style.height);
    const bars = heights.map(() => base.appendChild(document.createElement('i')));
    const plain = [];
    for (let k = 0; k < SAMPLES; k++) {
      const t0 = performance.now();
      for (let i = 0; i < bars.length; i++) bars[i].style.height = heights[(i + k) % heights.length];
      void base.offsetHeight;
      plain.push(performance.now() - t0);
    }
    base.remove();
    const med = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
    const p90 = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length * 0.9)]; };
    return { bars: chart.children.length, med: med(costs), p90: p90(costs), base: med(plain), baseP90: p90(plain) };
  }, SAMPLES);
  console.log(`live chart: one arrival with 500 comments over 240 minutes (${r.bars} bars), median / p90`);
  console.log(`  lvRefreshStats + layout: ${r.med.toFixed(3)} / ${r.p90.toFixed(3)} ms (target < 4)`);
  console.log(`  the same bars, heights given: ${r.base.toFixed(3)} / ${r.baseP90.toFixed(3)} ms (${(r.med / Math.max(r.base, 0.001)).toFixed(2)}x)`);
  failed = r.p90 >= 4 || r.bars !== 241;
} finally {
  await browser.close();
  await svc.stop();
}
if (failed) { console.log('live chart: target missed'); process.exit(1); }

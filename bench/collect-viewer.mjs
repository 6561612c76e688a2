// The collect viewer on a phone viewport holding 50 comments a second from the real daemon for
// BENCH_SECONDS (600): the page's own work per frame (its drawing plus the layout it forces) and
// the frame intervals, against the same page idle in the same run, and the JS heap after a
// garbage collection at the first minute and at the end. Targets: frame work p99 < 16 ms and the
// heap flat (end within 1.2x of the first minute). The frame intervals are shown against idle
// for what they are: on a loaded machine they follow the machine, not the page.
import { devices } from 'playwright-core';
import { launchBrowser, newPage } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS) || 600;
const RATE = Number(process.env.BENCH_RATE) || 50;

const svc = await startService();
const browser = await launchBrowser();
let failed = false;
try {
  const key = (await (await fetch(svc.url + '/api/live/local-key')).json()).key;
  const code = (await (await fetch(svc.collectorUrl + '/solvane/pair')).json()).pair_code;
  const page = await newPage(browser, { ...devices['Pixel 7'] });
  // Every animation-frame callback is timed, and a forced layout after each one is counted with it.
  await page.addInitScript(() => {
    const raf = window.requestAnimationFrame.bind(window);
    window.__work = [];
    window.requestAnimationFrame = (cb) => raf((t) => {
      const t0 = performance.now();
      cb(t);
      void document.body.offsetHeight;
      window.__work.push(performance.now() - t0);
    });
    window.__gaps = [];
    let last = 0;
    const tick = (t) => { if (last) window.__gaps.push(t - last); last = t; raf(tick); };
    raf(tick);
  });
  const ws = `ws://127.0.0.1:${svc.collectorPort}/solvane`;
  await page.goto(`${svc.url}/collect-viewer.html?ws=${encodeURIComponent(ws)}&pair=${code}`);
  await page.waitForFunction(() => document.getElementById('cvPill').textContent === '已连接');
  await page.click('#cvOldest');
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => { await cdp.send('HeapProfiler.collectGarbage'); return (await cdp.send('Runtime.getHeapUsage')).usedSize; };
  const take = () => page.evaluate(() => { const r = { work: window.__work, gaps: window.__gaps }; window.__work = []; window.__gaps = []; return r; });
  const pct = (a, p) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))] : 0; };

  await new Promise((r) => setTimeout(r, 5000));
  const idle = await take();

  let sent = 0, refused = 0;
  const push = (i) => fetch(svc.url + '/api/live/collect/push', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TP-Local-Key': key },
    body: JSON.stringify({ type: 'dm', user: '观众' + (i % 997), text: `第 ${i} 条：这个多少钱，有没有优惠券，主播讲讲尺码`, plat: 'douyin', badge: i % 3 ? null : { name: '粉丝团', level: i % 20 } }),
  }).then((r) => { if (!r.ok) refused++; }, () => { refused++; });
  const t0 = Date.now();
  let heap1 = 0;
  const work = [], gaps = [];
  while (Date.now() - t0 < SECONDS * 1000) {
    const due = Math.floor(((Date.now() - t0) / 1000) * RATE);
    const batch = [];
    while (sent < due) batch.push(push(sent++));
    await Promise.all(batch);
    if (!heap1 && Date.now() - t0 > Math.min(60000, SECONDS * 500)) { heap1 = await heap(); const s = await take(); work.push(...s.work); gaps.push(...s.gaps); }
    await new Promise((r) => setTimeout(r, 20));
  }
  const s = await take();
  work.push(...s.work); gaps.push(...s.gaps);
  const heap2 = await heap();
  const shown = await page.evaluate(() => ({ total: document.getElementById('cvTotal').textContent, rows: document.querySelectorAll('#cvList .dm').length }));

  const r = {
    workP99: pct(work, 0.99), workP50: pct(work, 0.5),
    gapP99: pct(gaps, 0.99), idleGapP99: pct(idle.gaps, 0.99),
    heap1: heap1 / 1048576, heap2: heap2 / 1048576,
  };
  console.log(`collect viewer, ${RATE} comments/s for ${SECONDS} s on a ${devices['Pixel 7'].viewport.width}x${devices['Pixel 7'].viewport.height} viewport`);
  console.log(`  sent ${sent} (refused ${refused}); the page counted ${shown.total}, rows on screen ${shown.rows}`);
  console.log(`  frame work: p50 ${r.workP50.toFixed(2)} ms, p99 ${r.workP99.toFixed(2)} ms (target < 16)`);
  console.log(`  frame interval p99: ${r.gapP99.toFixed(1)} ms against ${r.idleGapP99.toFixed(1)} ms idle (${(r.gapP99 / r.idleGapP99).toFixed(2)}x)`);
  console.log(`  JS heap after GC: ${r.heap1.toFixed(2)} MiB at the first minute, ${r.heap2.toFixed(2)} MiB at the end (${(r.heap2 / r.heap1).toFixed(2)}x, target <= 1.2x)`);
  failed = r.workP99 >= 16 || r.heap2 > 1.2 * r.heap1 || shown.rows !== 200;
} finally {
  await browser.close();
  await svc.stop();
}
if (failed) { console.log('collect viewer: target missed'); process.exit(1); }

// The live assistant end to end: a comment pushed to the real service (collect/push) until the
// reply's first frame on the real stage, through the workbench's intake, prompt, a stand-in model
// answering in a fixed time, cleaning and the prompter channel. Baseline in the same run: the
// stand-in model's own answer time, read directly; the added time is the difference.
// Target: under 100 ms added at p95. Comments come one at a time, each after the 3 s window the
// live view leaves between automatic replies (BENCH_COMMENTS, 200 by default: about 11 minutes).
// Then a flood: 500 comments a second for BENCH_FLOOD_SECONDS (30) into the workbench, with its
// frame intervals (p99, against the same page idle in the same run), its longest task and its
// JS heap before and after (after a collection).
import { launchBrowser, newPage } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';
import { startFakeAI } from '../tests/support/fake-ai.mjs';
import { openStage } from '../tests/support/stage.mjs';
import { repoRoot } from '../tests/support/static-server.mjs';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const COMMENTS = Number(process.env.BENCH_COMMENTS) || 200;
const FLOOD_S = Number(process.env.BENCH_FLOOD_SECONDS) || 30;
const PIECE_MS = 40;  // three pieces: the model answers in about 120 ms

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-live-'));
fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
const svc = await startService({ dataDir, webDir: path.join(repoRoot, 'web') });
const fake = await startFakeAI({ cors: true, pieceDelay: PIECE_MS });
const browser = await launchBrowser();
const key = (await (await fetch(svc.url + '/api/live/local-key')).json()).key;
let seq = 0;
const push = (text) => fetch(svc.url + '/api/live/collect/push', {
  method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TP-Local-Key': key },
  body: JSON.stringify({ user: '观众' + seq, text, plat: 'douyin', ts: Math.floor(Date.now() / 1000) }),
});

try {
  const settings = { pairCode: 'bench' };
  const wb = await newPage(browser, { viewport: { width: 1280, height: 800 } });
  await wb.goto(svc.url + '/manifest.webmanifest');
  await wb.evaluate(([s, m]) => { localStorage.setItem('tp_settings', JSON.stringify(s)); localStorage.setItem('tp_ai_cfg_v1', JSON.stringify(m)); },
    [settings, { baseUrl: fake.url + '/v1', model: 'bench' }]);
  await wb.goto(svc.url + '/console.html?lanport=1#/live');
  await wb.waitForSelector('html[data-ready]', { state: 'attached' });
  await wb.keyboard.press('Escape');
  await wb.waitForFunction(() => document.getElementById('lvConn').textContent === '● 弹幕已连接');
  const stage = await openStage(browser, svc.url, { context: wb.context(), settings });
  // The stage's first frame showing each new item, on this machine's clock.
  await stage.evaluate(() => {
    window.__seen = [];
    let n = 0;
    const tick = () => {
      const q = window.TP_REPLY.getQ();
      while (q.length > n) { window.__seen.push(performance.timeOrigin + performance.now()); n++; }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });

  // Baseline: the model read directly, as the page does.
  const model = [];
  for (let i = 0; i < 20; i++) {
    const t0 = performance.now();
    const r = await fetch(fake.url + '/v1/chat/completions', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: 'bench', stream: true, messages: [{ role: 'user', content: 'x' }] }) });
    await r.text();
    model.push(performance.now() - t0);
  }
  const modelMs = pct(model, 0.5);

  const total = [];
  for (let i = 0; i < COMMENTS; i++) {
    seq++;
    const t0 = Date.now();
    await push('第 ' + i + ' 个问题：这个多少钱 ' + seq);
    await stage.waitForFunction((k) => window.__seen.length > k, i, { timeout: 30000 });
    const at = await stage.evaluate((k) => window.__seen[k], i);
    total.push(at - t0);
    await sleep(3100);  // the live view answers by itself again only after 3 s
  }
  const added = total.map((t) => t - modelMs);
  console.log(`comment pushed -> reply's first frame on the stage, ${COMMENTS} comments (ms)`);
  console.log(`  model alone (baseline, p50)   ${modelMs.toFixed(1)}`);
  console.log(`  end to end  p50 ${pct(total, 0.5).toFixed(1)}  p95 ${pct(total, 0.95).toFixed(1)}`);
  console.log(`  added       p50 ${pct(added, 0.5).toFixed(1)}  p95 ${pct(added, 0.95).toFixed(1)}`);
  console.log(`target: under 100 ms added at p95: ${pct(added, 0.95) < 100 ? 'met' : 'missed'}`);

  // ---- the flood
  const cdp = await wb.context().newCDPSession(wb);
  const heap = async () => { await cdp.send('HeapProfiler.collectGarbage'); return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576; };
  const frames = (ms) => wb.evaluate((d) => new Promise((done) => {
    const gaps = [];
    let last = performance.now(), longest = 0;
    const obs = typeof PerformanceObserver === 'function' ? new PerformanceObserver((l) => l.getEntries().forEach((e) => { longest = Math.max(longest, e.duration); })) : null;
    try { obs && obs.observe({ type: 'longtask' }); } catch { /* no long tasks here */ }
    const end = last + d;
    const tick = (t) => {
      gaps.push(t - last);
      last = t;
      if (t < end) requestAnimationFrame(tick);
      else { if (obs) obs.disconnect(); done({ gaps, longest }); }
    };
    requestAnimationFrame(tick);
  }), ms);
  await wb.bringToFront();
  const idle = await frames(3000);
  const heap0 = await heap();
  const during = frames(FLOOD_S * 1000);
  const sent = { n: 0 };
  const t0 = Date.now();
  const flood = (async () => {
    while (Date.now() - t0 < FLOOD_S * 1000) {
      const batch = [];
      for (let k = 0; k < 50; k++) { seq++; batch.push(push('刷屏弹幕 ' + seq)); sent.n++; }
      await Promise.all(batch);
      const due = t0 + (sent.n / 500) * 1000;
      if (due > Date.now()) await sleep(due - Date.now());
    }
  })();
  const [f] = await Promise.all([during, flood]);
  await sleep(1000);
  const heap1 = await heap();
  const got = await wb.evaluate(() => [window._lvDmLog.length, document.querySelectorAll('#lvDmList .lv-cv').length, window.lvPendingQ.length]);
  console.log(`flood: ${sent.n} comments in ${FLOOD_S} s into the workbench (log ${got[0]}, rows ${got[1]}, pending ${got[2]})`);
  console.log(`  frame interval p99: idle ${pct(idle.gaps, 0.99).toFixed(1)} ms, flood ${pct(f.gaps, 0.99).toFixed(1)} ms (${(pct(f.gaps, 0.99) / pct(idle.gaps, 0.99)).toFixed(2)}x); longest task ${f.longest.toFixed(0)} ms`);
  console.log(`  JS heap after a collection: ${heap0.toFixed(1)} -> ${heap1.toFixed(1)} MiB`);
} finally {
  await browser.close();
  await fake.close();
  await svc.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

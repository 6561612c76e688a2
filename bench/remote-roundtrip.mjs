// Phone press → stage state change → back on the phone, in headless Chromium against
// veltra-service on loopback: 200 presses through the relay (stage and phone in separate browser
// contexts, so the relay is their only path), against the same round trip over the same-machine
// path alone (one context, relay off) as the baseline, in one run. Both include the stage's
// 120 ms push window; the transport share is printed beside it.
//
// node bench/remote-roundtrip.mjs   (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';
import { repoRoot } from '../tests/support/static-server.mjs';

const PRESSES = 200, PUSH_MS = 120;
const svc = await startService({ webDir: path.join(repoRoot, 'web') });
const browser = await launchBrowser();

async function stageIn(ctx, code) {
  const page = await ctx.newPage();
  await page.addInitScript((c) => localStorage.setItem('tp_settings', JSON.stringify({ pairCode: c })), code);
  await page.goto(svc.url + '/teleprompter.html');
  await page.waitForSelector('html[data-stage-ready="1"]');
  return page;
}

// Runs the presses from a phone page; each waits for the stage's `_state` that shows its effect.
async function run(phone, relay) {
  return phone.evaluate(async ([n, useRelay]) => {
    let want = null, done = null;
    const ch = TPChannel.open({ role: 'remote', inside: true, relay: useRelay, onMessage: (m) => {
      if (m.type === '_state' && m.s && m.s.scrollY === want && done) { const d = done; done = null; d(); }
    } });
    if (useRelay) await new Promise((r) => setTimeout(r, 500)); // stream open
    const out = [];
    let y = 0;
    for (let i = 0; i < n; i++) {
      const step = i % 2 ? -40 : 40; // alternate, so no press repeats the one before it
      y += step;
      want = y;
      const t0 = performance.now();
      await new Promise((r) => { done = r; ch.send({ type: 'scrollBy', value: step }); });
      out.push(performance.now() - t0);
    }
    ch.close();
    return out;
  }, [PRESSES, relay]);
}

const pct = (a, p) => { const s = a.slice().sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
try {
  // Baseline: same context, same-machine path only.
  const local = await browser.newContext();
  await stageIn(local, 'bench-local');
  const lp = await local.newPage();
  await lp.goto(svc.url + '/rc/remote.html?code=bench-local');
  const base = await run(lp, false);

  // Relay: separate contexts (no shared BroadcastChannel).
  const sctx = await browser.newContext();
  await stageIn(sctx, 'bench-relay');
  const pctx = await browser.newContext();
  const rp = await pctx.newPage();
  await rp.goto(svc.url + '/rc/remote.html?code=bench-relay');
  const relay = await run(rp, true);

  const row = (name, a) => `${name.padEnd(22)} p50 ${pct(a, 0.5).toFixed(1).padStart(6)} ms   p95 ${pct(a, 0.95).toFixed(1).padStart(6)} ms   ` +
    `transport p95 ${(pct(a, 0.95) - PUSH_MS).toFixed(1).padStart(5)} ms`;
  console.log(`press → stage → phone, ${PRESSES} presses (includes the ${PUSH_MS} ms push window)`);
  console.log(row('same-machine (base)', base));
  console.log(row('relay', relay));
  console.log(`ratio relay/base: p50 ${(pct(relay, 0.5) / pct(base, 0.5)).toFixed(2)}×   p95 ${(pct(relay, 0.95) / pct(base, 0.95)).toFixed(2)}×`);
} finally {
  await browser.close();
  await svc.stop();
}

// Soak benchmark: veltra-service holding 1 000 event-stream subscribers (some of which never
// read) under a flood of posts for SOAK_SECONDS (default 180), while /ping is timed every 50 ms
// and the service's resident memory sampled every second. The baseline is the same service in
// the same run before the load: /ping idle, and its memory once the subscribers are connected.
//
// Meanwhile every 10 s a burst of 100 parallel wrong passwords goes at one account from one
// address (the lockout race under load): the service may check five of them in all, then one per
// burst once its growing delay has passed; at the end the owner still logs in from elsewhere.
//
// Reports subscribers held, deliveries per second, /ping p50/p99 (and against idle), peak RSS
// (and against the loaded-idle RSS), the passwords checked; fails when /ping p99 reaches 50 ms,
// memory grows past the service's own queue limit, or more passwords were checked than allowed.
//
// node bench/soak.mjs   (SOAK_SECONDS, SOAK_SUBSCRIBERS, VELTRA_SERVICE_BIN)
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const here = fileURLToPath(import.meta.url);

const timedPing = (agent, url) => new Promise((resolve) => {
  const t0 = performance.now();
  http.get(`${url}/ping`, { agent }, (res) => { res.resume(); res.on('end', () => resolve(performance.now() - t0)); })
    .on('error', () => resolve(Infinity));
});

// ---- ping worker: times /ping every 50 ms on its own thread, away from the posters ----------
if (!isMainThread && workerData.pinger) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  let stop = false;
  parentPort.on('message', (m) => { if (m === 'stop') stop = true; });
  while (!stop) { times.push(await timedPing(agent, workerData.url)); await new Promise((r) => setTimeout(r, 50)); }
  parentPort.postMessage({ type: 'pings', times });
// ---- subscriber worker: opens its share of streams, counts events, some never read ----------
} else if (!isMainThread) {
  const { url, from, count, stalled } = workerData;
  const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });
  let events = 0, open = 0, closed = 0;
  const opened = [];
  for (let i = from; i < from + count; i++) {
    opened.push(new Promise((resolve) => {
      // 32 streams per source address, the service's per-address allowance.
      const localAddress = `127.0.${10 + Math.floor(i / 32 / 250)}.${1 + (Math.floor(i / 32) % 250)}`;
      const req = http.get(`${url}/rc/events?chan=soak-${i % 10}&role=remote`, { agent, localAddress }, (res) => {
        if (res.statusCode !== 200) { res.resume(); resolve(); return; }
        open++;
        if (i % 20 === 0 && stalled) res.pause();  // one in twenty never reads
        else res.on('data', (d) => { for (let k = d.indexOf('\n\n'); k >= 0; k = d.indexOf('\n\n', k + 2)) events++; });
        res.on('close', () => { open--; closed++; });
        resolve();
      });
      req.on('error', () => resolve());
    }));
  }
  await Promise.all(opened);
  parentPort.postMessage({ type: 'ready', open });
  setInterval(() => parentPort.postMessage({ type: 'count', events, open, closed }), 1000);
  parentPort.on('message', (m) => { if (m === 'stop') process.exit(0); });
} else {
  const { startService } = await import('../tests/support/service.mjs');
  const seconds = Number(process.env.SOAK_SECONDS || 180), total = Number(process.env.SOAK_SUBSCRIBERS || 1000);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-soak-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
  const svc = await startService({ dataDir });
  const json = (p, body, localAddress) => new Promise((resolve) => {
    const req = http.request(`${svc.url}${p}`, { method: 'POST', agent: false, localAddress, headers: { 'Content-Type': 'application/json' } }, (res) => {
      let raw = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (raw += d));
      res.on('end', () => { let b = {}; try { b = JSON.parse(raw); } catch { /* empty */ } resolve({ status: res.statusCode, body: b, wait: Number(res.headers['retry-after']) || 0 }); });
    });
    req.on('error', () => resolve({ status: 0, body: {} }));
    req.end(JSON.stringify(body));
  });
  const owner = { email: 'soak-owner@example.com', password: 'right-pass-1' };
  if ((await json('/api/register', { ...owner, agree: true }, '127.0.0.1')).status !== 200) throw new Error('registration failed');
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${svc.child.pid}/status`, 'utf8'))[1]) * 1024;
  const pingAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const ping = () => timedPing(pingAgent, svc.url);
  const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
  const mb = (b) => (b / 1048576).toFixed(1) + ' MB';

  const idlePings = [];
  for (let i = 0; i < 200; i++) { idlePings.push(await ping()); await new Promise((r) => setTimeout(r, 5)); }

  const workers = [], state = [];
  const per = Math.ceil(total / 4);
  await Promise.all(Array.from({ length: 4 }, (_, w) => new Promise((resolve) => {
    const worker = new Worker(here, { workerData: { url: svc.url, from: w * per, count: Math.min(per, total - w * per), stalled: true } });
    state[w] = { events: 0, open: 0, closed: 0 };
    worker.on('message', (m) => { if (m.type === 'ready') { state[w].open = m.open; resolve(); } else state[w] = m; });
    workers.push(worker);
  })));
  await new Promise((r) => setTimeout(r, 1500));
  const held = state.reduce((a, s) => a + s.open, 0);
  const idleRss = rss();

  // The flood: 8 posters as fast as the service answers, bodies of 1-8 KB over the 10 channels.
  let stop = false, posts = 0, failed = 0, peakRss = idleRss;
  const postAgent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  const poster = async (p) => {
    for (let n = 0; !stop; n++) {
      const body = JSON.stringify({ type: 'load', n, text: '字'.repeat(300 + ((n * 7 + p) % 8) * 300) });
      await new Promise((resolve) => {
        const req = http.request(`${svc.url}/rc/cmd?chan=soak-${(n + p) % 10}`, { method: 'POST', agent: postAgent, headers: { 'Content-Type': 'application/json' } }, (res) => {
          if (res.statusCode === 200) posts++; else failed++;
          res.resume(); res.on('end', resolve);
        });
        req.on('error', () => { failed++; resolve(); });
        req.end(body);
      });
    }
  };
  const pingWorker = new Worker(here, { workerData: { url: svc.url, pinger: true } });
  const pinger = new Promise((resolve) => pingWorker.on('message', (m) => resolve(m.times)));
  const sampler = setInterval(() => { peakRss = Math.max(peakRss, rss()); }, 1000);
  const t0 = performance.now();
  const startEvents = state.reduce((a, s) => a + s.events, 0);
  const posting = Promise.all(Array.from({ length: 8 }, (_, p) => poster(p)));
  // The lockout race: bursts of parallel guesses from one address while the flood runs.
  let bursts = 0, checked = 0;
  const guessing = (async () => {
    while (!stop) {
      const all = await Promise.all(Array.from({ length: 100 }, (_, i) =>
        json('/api/login', { email: owner.email, password: `wrong-pass-${bursts}-${i}` }, '127.0.250.1')));
      checked += all.filter((r) => r.body.err === '账号或密码错误').length;
      bursts++;
      for (let i = 0; i < 100 && !stop; i++) await new Promise((r) => setTimeout(r, 100));
    }
  })();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  stop = true;
  pingWorker.postMessage('stop');
  const [, loadPings] = await Promise.all([posting, pinger, guessing]);
  // A long soak may pass the name's free failures from all addresses: a delay of a minute at most.
  let ownerLogin = await json('/api/login', owner, '127.0.250.2');
  if (ownerLogin.status === 429 && ownerLogin.wait <= 60) {
    await new Promise((r) => setTimeout(r, ownerLogin.wait * 1000 + 500));
    ownerLogin = await json('/api/login', owner, '127.0.250.2');
  }
  await new Promise((r) => setTimeout(r, 1500));  // the last counts from the workers
  clearInterval(sampler);
  const elapsed = (performance.now() - t0) / 1000;
  const delivered = state.reduce((a, s) => a + s.events, 0) - startEvents;
  // A paused client never sees its close: count the service's own log lines instead.
  const dropped = (svc.output().match(/断开事件流/g) || []).length;
  const alive = svc.child.exitCode === null;
  for (const w of workers) w.postMessage('stop');
  await svc.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });

  const p99 = pct(loadPings, 0.99), idleP99 = pct(idlePings, 0.99);
  console.log(`subscribers held      ${held} of ${total} (${dropped} slow readers dropped by the service)`);
  console.log(`posts                 ${posts} in ${elapsed.toFixed(0)} s (${(posts / elapsed).toFixed(0)}/s, ${failed} refused)`);
  console.log(`deliveries            ${(delivered / elapsed).toFixed(0)}/s`);
  console.log(`/ping p50 / p99       ${pct(loadPings, 0.5).toFixed(2)} / ${p99.toFixed(2)} ms under load; idle p99 ${idleP99.toFixed(2)} ms (×${(p99 / idleP99).toFixed(1)})`);
  console.log(`RSS                   peak ${mb(peakRss)}; with the subscribers idle ${mb(idleRss)} (×${(peakRss / idleRss).toFixed(2)})`);
  // Bound: the subscribers' own cost plus the service's total queue limit (128 MiB, strings up to twice).
  console.log(`lockout race          ${checked} passwords checked in ${bursts} bursts of 100 (allowed ${5 + bursts}); the owner elsewhere: ${ownerLogin.status}`);
  const ok = alive && p99 < 50 && peakRss < idleRss + 300 * 1048576 && held === total && checked <= 5 + bursts && ownerLogin.status === 200;
  console.log(ok ? 'soak: ok' : 'soak: FAILED');
  process.exit(ok ? 0 : 1);
}

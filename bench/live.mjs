// Live comments benchmark, against the relay in the same run: a comment pushed to 1, 10 and 100
// subscribers of the daemon's WebSocket and of the local comment stream, push-to-receipt p50/p99,
// beside the relay's /rc/cmd fan-out to as many event streams (the baseline, same service, same
// client); then 5 000 comments a second for 30 s (BENCH_SECONDS) to 10 WebSocket subscribers,
// with the service's resident memory sampled every second. Subscribers run in four worker
// threads, so that the client is not what is measured, each on a 127.0.x.y source address in
// groups below the per-address caps.
//
// node bench/live.mjs            (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import http from 'node:http';
import fs from 'node:fs';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';
import { WebSocket } from 'ws';
import { startService } from '../tests/support/service.mjs';

const now = () => performance.timeOrigin + performance.now();
const addr = (i) => `127.0.${1 + Math.floor(i / 8)}.${1 + (i % 8)}`;
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor((s.length - 1) * p))]; };
const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
const deadline = (ms, what) => new Promise((_, no) => setTimeout(() => no(new Error('timed out: ' + what)), ms).unref());

function post(port, path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = http.request({ host: '127.0.0.1', port, path, method: 'POST', agent,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data), ...headers } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(data);
  });
}

// An event stream that calls onData(parsed) for every event.
function stream(url, i, onData) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { localAddress: addr(i), agent: false }, (res) => {
      if (res.statusCode !== 200) return reject(new Error(url + ' ' + res.statusCode));
      res.setEncoding('utf8');
      let buf = '';
      res.on('data', (c) => {
        buf += c;
        let k;
        while ((k = buf.indexOf('\n\n')) >= 0) {
          const block = buf.slice(0, k);
          buf = buf.slice(k + 2);
          const line = block.split('\n').find((l) => l.startsWith('data:'));
          if (line) try { onData(JSON.parse(line.slice(5))); } catch { /* comment */ }
        }
      });
      resolve({ close: () => req.destroy() });
    });
    req.on('error', reject);
  });
}

async function socket(svc, i, token, onData) {
  const ws = new WebSocket(`ws://127.0.0.1:${svc.collectorPort}/solvane`, { localAddress: addr(i) });
  await new Promise((ok, no) => { ws.on('open', ok); ws.on('error', no); });
  const helloed = new Promise((ok) => ws.on('message', function m(d) {
    const msg = JSON.parse(d.toString());
    if (msg.type === 'hello') ok();
    if (msg.type === 'danmaku') onData(msg);
  }));
  ws.send(JSON.stringify({ type: 'auth', token }));
  await Promise.race([helloed, deadline(5000, 'hello')]);
  return { close: () => ws.close() };
}

// ---- subscriber worker: opens its share of subscribers and reports every receipt's latency.
if (!isMainThread) {
  const subs = [];
  parentPort.on('message', async (m) => {
    if (m.cmd === 'close') { for (const x of subs) x.close(); subs.length = 0; parentPort.postMessage({ closed: true }); return; }
    const got = (sentAt) => parentPort.postMessage({ lat: now() - sentAt });
    for (let i = m.offset; i < m.offset + m.count; i++) {
      if (m.kind === 'relay') subs.push(await stream(m.url, i, (d) => d.t && got(d.t)));
      else if (m.kind === 'sse') subs.push(await stream(m.url, i, (d) => d.type === 'dm' && got(Number(d.text.split('|')[0]))));
      else subs.push(await socket(m.svc, i, m.token, (d) => got(Number(d.text.split('|')[0]))));
    }
    parentPort.postMessage({ opened: true });
  });
}

const workers = isMainThread ? Array.from({ length: 4 }, () => new Worker(fileURLToPath(import.meta.url))) : [];
let onLat = () => {};
for (const w of workers) w.on('message', (m) => { if (m.lat !== undefined) onLat(m.lat); });
const ask = (w, msg, key) => new Promise((ok) => { const f = (m) => { if (m[key]) { w.off('message', f); ok(); } }; w.on('message', f); w.postMessage(msg); });

// Sequential sends of `count` messages to `n` subscribers of `kind`; every receipt is a sample.
async function measure(n, kind, target, send, count = 300) {
  const lat = [];
  const share = Math.ceil(n / workers.length);
  await Promise.all(workers.map((w, k) => ask(w, { ...target, kind, offset: k * share, count: Math.max(0, Math.min(share, n - k * share)) }, 'opened')));
  for (let k = 0; k < count; k++) {
    const seen = lat.length;
    const all = new Promise((ok) => { onLat = (x) => { lat.push(x); if (lat.length - seen === n) ok(); }; });
    await send(now(), k);
    await Promise.race([all, deadline(10000, 'receipt')]);
  }
  onLat = () => {};
  await Promise.all(workers.map((w) => ask(w, { cmd: 'close' }, 'closed')));
  return { p50: pct(lat, 0.5), p99: pct(lat, 0.99) };
}

const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

if (isMainThread) {
const svc = await startService({ env: { VELTRA_SSE_HEARTBEAT_MS: '15000' } });
try {
  const key = (await (await fetch(svc.url + '/api/live/local-key')).json()).key;
  const code = (await (await fetch(svc.collectorUrl + '/solvane/pair')).json()).pair_code;
  // One pairing; every subscriber then authenticates with its token.
  const token = await new Promise((ok, no) => {
    const ws = new WebSocket(`ws://127.0.0.1:${svc.collectorPort}/solvane`);
    ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', pair_code: code })));
    ws.on('message', (d) => { const m = JSON.parse(d.toString()); if (m.type === 'auth_ok') { ok(m.token); ws.close(); } });
    ws.on('error', no);
  });
  const pushComment = (t, k) => post(svc.port, '/api/live/collect/push', { type: 'dm', user: 'bench', text: `${t}|${k}` }, { 'X-TP-Local-Key': key });

  console.log('subscribers  relay p50/p99 ms   websocket p50/p99 ms (×relay p99)   local stream p50/p99 ms (×relay p99)');
  let worst = 0, p99at100 = 0;
  for (const n of [1, 10, 100]) {
    const relay = await measure(n, 'relay', { url: `${svc.url}/rc/events?chan=bench${n}` }, (t) => post(svc.port, `/rc/cmd?chan=bench${n}`, { t }));
    const ws = await measure(n, 'ws', { svc: { collectorPort: svc.collectorPort }, token }, pushComment);
    const sse = await measure(n, 'sse', { url: `${svc.url}/api/live/companion/stream?token=guest` }, pushComment);
    const f = (r) => `${r.p50.toFixed(2)}/${r.p99.toFixed(2)}`;
    const x = (r) => (r.p99 / relay.p99).toFixed(2);
    console.log(`${String(n).padStart(11)}  ${f(relay).padStart(16)}   ${f(ws).padStart(16)} (${x(ws)}×)   ${f(sse).padStart(16)} (${x(sse)}×)`);
    worst = Math.max(worst, ws.p99 / relay.p99, sse.p99 / relay.p99);
    if (n === 100) p99at100 = Math.max(ws.p99, sse.p99);
  }
  console.log(`worst p99 against the relay: ${worst.toFixed(2)}× (target ≤ 1.5×); p99 at 100 subscribers ${p99at100.toFixed(2)} ms (target < 5 ms)`);

  // Sustained: 5 000 a second on the schedule, from 64 keep-alive connections, to 10 WebSocket
  // subscribers.
  const seconds = Number(process.env.BENCH_SECONDS || 30);
  let received = 0;
  const subs = [];
  for (let i = 0; i < 10; i++) subs.push(await socket(svc, 200 + i, token, () => received++));
  const samples = [rss(svc.child.pid)];
  let sent = 0, refused = 0;
  const start = now();
  const sampler = setInterval(() => samples.push(rss(svc.child.pid)), 1000);
  const worker = async () => {
    while (now() - start < seconds * 1000) {
      if (sent >= Math.floor((now() - start) / 1000 * 5000)) { await new Promise((r) => setTimeout(r, 1)); continue; }
      const code = await post(svc.port, '/api/live/collect/push', { type: 'dm', user: 'u', text: `s${sent++}` }, { 'X-TP-Local-Key': key });
      if (code !== 200) refused++;
    }
  };
  await Promise.all(Array.from({ length: 64 }, worker));
  clearInterval(sampler);
  const rate = sent / ((now() - start) / 1000);
  await new Promise((r) => setTimeout(r, 500));
  for (const s of subs) s.close();
  const first = samples[Math.min(2, samples.length - 1)], last = samples.at(-1);
  console.log(`sustained: ${sent} comments in ${seconds} s (${rate.toFixed(0)}/s), ${refused} refused, ${received / 10} received per subscriber;` +
    ` RSS ${first.toFixed(1)} → ${last.toFixed(1)} MiB (×${(last / first).toFixed(2)}, max ${Math.max(...samples).toFixed(1)})`);
} finally {
  agent.destroy();
  for (const w of workers) await w.terminate();
  await svc.stop();
}
}

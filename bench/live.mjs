// Live comments benchmark, against the relay in the same run: a comment pushed to 1, 10 and 100
// subscribers of the daemon's WebSocket and of the local comment stream, push-to-receipt p50/p99,
// beside the relay's /rc/cmd fan-out to as many event streams (the baseline, same service, same
// client); then 5 000 comments a second for 30 s (BENCH_SECONDS) to 10 WebSocket subscribers,
// with the service's resident memory sampled every second. Each subscriber uses its own
// 127.0.x.y source address in groups below the per-address caps.
//
// node bench/live.mjs            (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import http from 'node:http';
import fs from 'node:fs';
import { WebSocket } from 'ws';
import { startService } from '../tests/support/service.mjs';

const now = () => performance.timeOrigin + performance.now();
const addr = (i) => `127.0.${1 + Math.floor(i / 8)}.${1 + (i % 8)}`;
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor((s.length - 1) * p))]; };
const agent = new http.Agent({ keepAlive: true, maxSockets: 32 });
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

// Sequential sends of `count` messages; each subscriber's receipt of each is a sample.
async function measure(n, open, send, count = 300) {
  const lat = [];
  const pending = new Map();
  const subs = [];
  for (let i = 0; i < n; i++) subs.push(await open(i, (sentAt) => {
    lat.push(now() - sentAt);
    const left = pending.get(sentAt) - 1;
    pending.set(sentAt, left);
    if (left === 0) pending.get('done' + sentAt)();
  }));
  for (let k = 0; k < count; k++) {
    const t = now();
    const all = new Promise((ok) => pending.set('done' + t, ok));
    pending.set(t, n);
    await send(t, k);
    await Promise.race([all, deadline(10000, 'receipt')]);
    pending.delete(t); pending.delete('done' + t);
  }
  for (const s of subs) s.close();
  return { p50: pct(lat, 0.5), p99: pct(lat, 0.99) };
}

const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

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
  const sentOf = (text) => Number(text.split('|')[0]);

  console.log('subscribers  relay p50/p99 ms   websocket p50/p99 ms (×relay p99)   local stream p50/p99 ms (×relay p99)');
  let worst = 0, p99at100 = 0;
  for (const n of [1, 10, 100]) {
    const relay = await measure(n, (i, got) => stream(`${svc.url}/rc/events?chan=bench${n}`, i, (m) => m.t && got(m.t)),
      (t) => post(svc.port, `/rc/cmd?chan=bench${n}`, { t }));
    const ws = await measure(n, (i, got) => socket(svc, i, token, (m) => got(sentOf(m.text))), pushComment);
    const sse = await measure(n, (i, got) => stream(`${svc.url}/api/live/companion/stream?token=guest`, i, (m) => m.type === 'dm' && got(sentOf(m.text))), pushComment);
    const f = (r) => `${r.p50.toFixed(2)}/${r.p99.toFixed(2)}`;
    const x = (r) => (r.p99 / relay.p99).toFixed(2);
    console.log(`${String(n).padStart(11)}  ${f(relay).padStart(16)}   ${f(ws).padStart(16)} (${x(ws)}×)   ${f(sse).padStart(16)} (${x(sse)}×)`);
    worst = Math.max(worst, ws.p99 / relay.p99, sse.p99 / relay.p99);
    if (n === 100) p99at100 = Math.max(ws.p99, sse.p99);
  }
  console.log(`worst p99 against the relay: ${worst.toFixed(2)}× (target ≤ 1.5×); p99 at 100 subscribers ${p99at100.toFixed(2)} ms (target < 5 ms)`);

  // Sustained: 5 000 a second, in 10 ms slices of 50, to 10 WebSocket subscribers.
  const seconds = Number(process.env.BENCH_SECONDS || 30);
  let received = 0;
  const subs = [];
  for (let i = 0; i < 10; i++) subs.push(await socket(svc, 200 + i, token, () => received++));
  const samples = [rss(svc.child.pid)];
  let sent = 0, refused = 0, late = 0;
  const start = now();
  const sampler = setInterval(() => samples.push(rss(svc.child.pid)), 1000);
  while (now() - start < seconds * 1000) {
    const due = Math.floor((now() - start) / 1000 * 5000);
    const batch = [];
    while (sent < due) batch.push(post(svc.port, '/api/live/collect/push', { type: 'dm', user: 'u', text: `s${sent++}` }, { 'X-TP-Local-Key': key }));
    const codes = await Promise.all(batch);
    refused += codes.filter((c) => c !== 200).length;
    if (due - sent > 5000) late++;
    await new Promise((r) => setTimeout(r, 10));
  }
  clearInterval(sampler);
  const rate = sent / ((now() - start) / 1000);
  await new Promise((r) => setTimeout(r, 500));
  for (const s of subs) s.close();
  const first = samples[Math.min(2, samples.length - 1)], last = samples.at(-1);
  console.log(`sustained: ${sent} comments in ${seconds} s (${rate.toFixed(0)}/s), ${refused} refused, ${received / 10} received per subscriber;` +
    ` RSS ${first.toFixed(1)} → ${last.toFixed(1)} MiB (×${(last / first).toFixed(2)}, max ${Math.max(...samples).toFixed(1)})`);
} finally {
  agent.destroy();
  await svc.stop();
}

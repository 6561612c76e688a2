// Relay benchmark: veltra-service against a minimal Node.js event-stream relay (the baseline,
// written below and run in its own process), both on loopback, in one run.
//
// Rows: one channel with 10, 200 and 1000 subscribers, and 200 channels of 2. For each: the
// POST-to-receipt latency (sequential posts; every subscriber's receipt is a sample) as p50/p99,
// and the throughput (posts 16 at a time; events delivered per second). Then the resident
// memory per idle subscriber. Subscribers run in worker threads so that the client is not the
// bottleneck; each uses its own 127.0.x.y source address, 32 at most per address (the
// service's per-address cap). Bounded: every wait has a deadline.
//
// node bench/relay.mjs            (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const here = fileURLToPath(import.meta.url);
const repoRoot = path.resolve(path.dirname(here), '..');
const now = () => performance.timeOrigin + performance.now();

// ---- baseline: the smallest relay that does the job -------------------------------------------
function runBaseline() {
  const channels = new Map();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const chan = url.searchParams.get('chan') || '';
    if (req.method === 'POST' && url.pathname === '/rc/cmd') {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        try { JSON.parse(body); } catch { res.writeHead(400); res.end('{"ok":false}'); return; }
        const frame = 'data: ' + body.replace(/\r\n|\r|\n/g, '\ndata: ') + '\n\n';
        const subs = channels.get(chan);
        if (subs) for (const s of subs) s.write(frame);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ ok: true, delivered: subs ? subs.size : 0 }));
      });
    } else if (url.pathname === '/rc/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.socket.setNoDelay(true);
      res.write('retry: 2000\n\n');
      if (!channels.has(chan)) channels.set(chan, new Set());
      channels.get(chan).add(res);
      req.on('close', () => { const s = channels.get(chan); s.delete(res); if (!s.size) channels.delete(chan); });
    } else if (url.pathname === '/rc/status') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ ok: true, main: channels.get(chan)?.size || 0, remote: 0 }));
    } else {
      res.writeHead(404); res.end();
    }
  });
  server.keepAliveTimeout = 30000;
  server.listen(0, '127.0.0.1', () => console.log(`baseline listening on 127.0.0.1:${server.address().port}`));
}

// ---- subscriber worker ------------------------------------------------------------------------
function runWorker() {
  const { base } = workerData;
  let subs = [];
  const perChan = new Map();   // channel -> subscribers of this worker on it
  const got = new Map();       // post id -> { n, lat: [] }
  let counting = null;         // throughput phase: { n, last }
  const addr = (i) => `127.0.${1 + Math.floor(i / 32 / 250)}.${1 + (Math.floor(i / 32) % 250)}`;

  function open({ chans, offset }) {
    let pending = 0;
    const total = chans.reduce((a, c) => a + c.count, 0);
    for (const { chan, count } of chans) {
      perChan.set(chan, (perChan.get(chan) || 0) + count);
      for (let k = 0; k < count; k++) {
        const idx = offset + subs.length + pending++;
        const req = http.get(`${base}/rc/events?chan=${encodeURIComponent(chan)}&role=remote`, { agent: false, localAddress: addr(idx) }, (res) => {
          if (res.statusCode !== 200) { parentPort.postMessage({ error: `stream refused: ${res.statusCode}` }); return; }
          let buf = '';
          res.setEncoding('utf8');
          res.on('data', (chunk) => {
            const at = now();
            buf += chunk;
            let end;
            while ((end = buf.indexOf('\n\n')) >= 0) {
              const ev = buf.slice(0, end);
              buf = buf.slice(end + 2);
              const m = /"id":(\d+),"t":([\d.]+),"c":"([^"]*)"/.exec(ev);
              if (!m) continue;
              if (counting) { counting.n++; counting.last = at; continue; }
              const id = Number(m[1]);
              let g = got.get(id);
              if (!g) got.set(id, (g = { n: 0, lat: [] }));
              g.n++;
              g.lat.push(at - Number(m[2]));
              if (g.n === perChan.get(m[3])) {
                parentPort.postMessage({ id, lat: g.lat });
                got.delete(id);
              }
            }
          });
          subs.push(req);
          if (subs.length === total) parentPort.postMessage({ opened: total });
        });
        req.on('error', (e) => parentPort.postMessage({ error: String(e) }));
      }
    }
    if (!pending) parentPort.postMessage({ opened: 0 });
  }

  parentPort.on('message', (m) => {
    if (m.cmd === 'open') open(m);
    else if (m.cmd === 'count') { counting = { n: 0, last: 0 }; parentPort.postMessage({ counting: true }); }
    else if (m.cmd === 'report') parentPort.postMessage({ counted: counting?.n || 0, last: counting?.last || 0 });
    else if (m.cmd === 'close') {
      for (const r of subs) r.destroy();
      subs = []; perChan.clear(); got.clear(); counting = null;
      parentPort.postMessage({ closed: true });
    }
  });
}

// ---- driver -----------------------------------------------------------------------------------
function startServer(cmd, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const t = setTimeout(() => reject(new Error('server did not start: ' + out)), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (.+):(\d+)/.exec(out);
      if (m) { clearTimeout(t); resolve({ child, base: `http://127.0.0.1:${m[2]}` }); }
    });
    child.stderr.on('data', (d) => (out += d));
    child.on('exit', (c) => reject(new Error(`server exited ${c}: ${out}`)));
  });
}

const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

function makeWorkers(base, n) {
  return Array.from({ length: n }, () => {
    const w = new Worker(here, { workerData: { base } });
    const handlers = [];
    w.on('message', (m) => { if (m.error) { console.error('worker:', m.error); } for (const h of [...handlers]) h(m); });
    w.wait = (pred, timeout = 20000) => new Promise((ok, fail) => {
      const t = setTimeout(() => { handlers.splice(handlers.indexOf(h), 1); fail(new Error('worker timeout')); }, timeout);
      const h = (m) => { if (pred(m)) { clearTimeout(t); handlers.splice(handlers.indexOf(h), 1); ok(m); } };
      handlers.push(h);
    });
    w.listen = (fn) => handlers.push(fn);
    return w;
  });
}

async function openAll(workers, chans) {
  // Spread every channel's subscribers over the workers.
  const plans = workers.map(() => []);
  let i = 0;
  for (const { chan, count } of chans)
    for (let k = 0; k < count; k++, i++) {
      const p = plans[i % workers.length];
      const last = p.at(-1);
      if (last?.chan === chan) last.count++; else p.push({ chan, count: 1 });
    }
  let offset = 0;
  const waits = workers.map((w, wi) => {
    const total = plans[wi].reduce((a, c) => a + c.count, 0);
    const done = w.wait((m) => m.opened === total);
    w.postMessage({ cmd: 'open', chans: plans[wi], offset });
    offset += Math.ceil(total / 32) * 32;  // keep each worker's source addresses apart
    return done;
  });
  await Promise.all(waits);
  return plans;
}

function poster(base, concurrency) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: concurrency });
  const send = (chan, body) => new Promise((resolve, reject) => {
    const req = http.request(`${base}/rc/cmd?chan=${encodeURIComponent(chan)}`, {
      method: 'POST', agent, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      res.resume(); res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error('post ' + res.statusCode))));
    });
    req.on('error', reject);
    req.end(body);
  });
  return { send, close: () => agent.destroy() };
}

const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];

async function runRow(base, workers, row, deadline) {
  const chans = Array.from({ length: row.channels }, (_, i) => ({ chan: `bench-${row.name}-${i}`, count: row.subs }));
  const plans = await openAll(workers, chans);
  const present = (chan) => plans.map((p, wi) => [wi, p.filter((c) => c.chan === chan).reduce((a, c) => a + c.count, 0)]).filter(([, n]) => n > 0);

  // Latency: one post at a time, until every subscriber has it.
  const lat = [];
  const post = poster(base, 16);
  let id = 0;
  for (let k = 0; k < row.posts && Date.now() < deadline; k++) {
    const chan = chans[k % chans.length].chan;
    const want = present(chan);
    const thisId = ++id;
    const waits = want.map(([wi]) => workers[wi].wait((m) => m.id === thisId));
    await post.send(chan, `{"type":"bench","id":${thisId},"t":${now()},"c":"${chan}"}`);
    for (const m of await Promise.all(waits)) lat.push(...m.lat);
  }
  lat.sort((a, b) => a - b);

  // Throughput: posts 16 at a time for about a second; events per second until the last arrives.
  await Promise.all(workers.map((w) => { const p = w.wait((m) => m.counting); w.postMessage({ cmd: 'count' }); return p; }));
  const start = now();
  let sent = 0;
  const lanes = Array.from({ length: 16 }, async () => {
    while (now() - start < 1000) {
      const chan = chans[sent++ % chans.length].chan;
      await post.send(chan, `{"type":"bench","id":0,"t":0,"c":"${chan}"}`);
    }
  });
  await Promise.all(lanes);
  const expected = sent * row.subs;
  let counted = 0, last = 0;
  for (const t0 = Date.now(); Date.now() - t0 < 10000;) {
    const reps = await Promise.all(workers.map((w) => { const p = w.wait((m) => 'counted' in m); w.postMessage({ cmd: 'report' }); return p; }));
    counted = reps.reduce((a, r) => a + r.counted, 0);
    last = Math.max(...reps.map((r) => r.last));
    if (counted >= expected) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  post.close();
  await Promise.all(workers.map((w) => { const p = w.wait((m) => m.closed); w.postMessage({ cmd: 'close' }); return p; }));
  return { p50: pct(lat, 50), p99: pct(lat, 99), samples: lat.length, eps: counted / ((last - start) / 1000), lost: expected - counted };
}

async function idleMemory(base, pid, workers, n) {
  await new Promise((r) => setTimeout(r, 300));
  const before = rssKiB(pid);
  await openAll(workers, Array.from({ length: 50 }, (_, i) => ({ chan: `idle-${i}`, count: n / 50 })));
  await new Promise((r) => setTimeout(r, 500));
  const after = rssKiB(pid);
  await Promise.all(workers.map((w) => { const p = w.wait((m) => m.closed); w.postMessage({ cmd: 'close' }); return p; }));
  return (after - before) / n;
}

async function main() {
  const bin = process.env.VELTRA_SERVICE_BIN || path.join(repoRoot, 'build', 'bin', 'veltra-service');
  if (!fs.existsSync(bin)) { console.log(`skipped: ${bin} is not built`); return; }
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-'));
  const rows = [
    { name: '1×10', channels: 1, subs: 10, posts: 400 },
    { name: '1×200', channels: 1, subs: 200, posts: 300 },
    { name: '1×1000', channels: 1, subs: 1000, posts: 150 },
    { name: '200×2', channels: 200, subs: 2, posts: 400 },
  ];
  const deadline = Date.now() + 120000;
  const results = {};
  const servers = [];
  try {
    for (const [label, cmd, args] of [
      ['veltra-service', bin, ['--host', '127.0.0.1', '--port', '0', '--data-dir', data]],
      ['node baseline', process.execPath, [here, '--baseline']],
    ]) {
      const { child, base } = await startServer(cmd, args);
      servers.push({ label, child, base, workers: makeWorkers(base, Math.max(3, Math.min(6, Math.floor(os.cpus().length / 3)))) });
      results[label] = { rows: {} };
    }
    // Memory first, on fresh processes, before any burst has grown their heaps.
    for (const s of servers) results[s.label].mem = await idleMemory(s.base, s.child.pid, s.workers, 2000);
    // Rows alternate between the two so that load from elsewhere on the machine hits both alike.
    for (const row of rows)
      for (const s of servers) results[s.label].rows[row.name] = await runRow(s.base, s.workers, row, deadline);
  } finally {
    for (const s of servers) {
      await Promise.all(s.workers.map((w) => w.terminate()));
      s.child.kill('SIGTERM');
    }
  }
  fs.rmSync(data, { recursive: true, force: true });

  const ours = results['veltra-service'], base = results['node baseline'];
  const f = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : '-');
  console.log(`relay: POST-to-receipt latency (ms) and delivered events per second, loopback (load average ${os.loadavg()[0].toFixed(1)})`);
  console.log('row      | service p50  p99   events/s  | baseline p50  p99   events/s  | p99 ×faster  throughput ×');
  for (const row of rows) {
    const a = ours.rows[row.name], b = base.rows[row.name];
    console.log(`${row.name.padEnd(8)} | ${f(a.p50).padStart(11)} ${f(a.p99).padStart(5)} ${f(a.eps, 0).padStart(10)} | ${f(b.p50).padStart(12)} ${f(b.p99).padStart(5)} ${f(b.eps, 0).padStart(10)} | ${f(b.p99 / a.p99).padStart(11)} ${f(a.eps / b.eps).padStart(12)}${a.lost || b.lost ? `  (lost: ${a.lost}/${b.lost})` : ''}`);
  }
  console.log(`idle memory per subscriber: service ${f(ours.mem, 1)} KiB, baseline ${f(base.mem, 1)} KiB (×${f(base.mem / ours.mem)} smaller)`);
  const a200 = ours.rows['1×200'];
  const a1000 = ours.rows['1×1000'];
  const behind = rows.filter((r) => !(ours.rows[r.name].p99 <= base.rows[r.name].p99 && ours.rows[r.name].eps >= base.rows[r.name].eps)).map((r) => r.name);
  const held = (ok) => (ok ? 'met' : 'MISSED');
  console.log(`targets: p99 at 200 subscribers ${f(a200.p99)} ms (≤ 5: ${held(a200.p99 <= 5)}), p99 at 1000 ${f(a1000.p99)} ms (≤ 8: ${held(a1000.p99 <= 8)}), ` +
    `idle ${f(ours.mem, 1)} KiB (< 16: ${held(ours.mem < 16)}), ahead on every row: ${behind.length ? 'MISSED (' + behind.join(', ') + ')' : 'met'}`);
}

if (!isMainThread) runWorker();
else if (process.argv.includes('--baseline')) runBaseline();
else main().catch((e) => { console.error(e); process.exit(1); });

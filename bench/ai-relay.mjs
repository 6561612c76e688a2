// Model relay benchmark: 100 answers streaming at once from a stand-in provider, read once
// straight from the provider (the baseline, as a page reading a provider directly) and once
// through veltra-service's POST /api/ai-byok, in the same run. Each piece carries its number;
// the provider notes when it sent it, the reader when it arrived (one process, one clock).
// Reported: the first piece's latency and every piece's latency, p50 and p99, and the relay's
// added latency per piece at p99 (target: under 2 ms).
//
// node bench/ai-relay.mjs          (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../tests/support/service.mjs';

const STREAMS = 100;
const PIECES = 40;
const GAP_MS = 25;  // between two pieces of one answer, as a model writes
const PER_ACCOUNT = 8;  // the relay's limit of answers at once per account

const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

// The provider: answer `s` sends PIECES events GAP_MS apart, each naming (s, i); sent[s][i] is
// the time it went out.
function provider() {
  const sent = new Map();
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => (raw += d));
    req.on('end', () => {
      const s = JSON.parse(raw).messages[0].content;
      const times = [];
      sent.set(s, times);
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.socket.setNoDelay(true);
      let i = 0;
      const tick = () => {
        if (i === PIECES) { res.end('data: [DONE]\n\n'); return; }
        times[i] = performance.now();
        res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: '字' } }], s, i })}\n\n`);
        i++;
        setTimeout(tick, GAP_MS);
      };
      tick();
    });
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ server, sent, url: `http://127.0.0.1:${server.address().port}` })));
}

// Reads one answer; records each piece's arrival time by (s, i).
function read(url, body, headers) {
  return new Promise((resolve, reject) => {
    const got = [];
    const req = http.request(url, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, agent: false }, (res) => {
      if (res.statusCode !== 200) { res.resume(); reject(new Error('status ' + res.statusCode)); return; }
      let buf = '';
      res.setEncoding('utf8');
      res.on('data', (d) => {
        const now = performance.now();
        buf += d;
        const lines = buf.split('\n');
        buf = lines.pop();
        for (const l of lines) if (l.startsWith('data: {')) { const j = JSON.parse(l.slice(6)); got[j.i] = now; }
      });
      res.on('end', () => resolve(got));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

async function round(p, label, target) {
  const runs = [];
  for (let k = 0; k < STREAMS; k++) {
    const s = `${label}-${k}`;
    const { url, body, headers } = target(k, s);
    runs.push(read(url, body, headers).then((got) => ({ s, got })));
  }
  const done = await Promise.all(runs);
  const first = [], all = [];
  for (const { s, got } of done) {
    const sent = p.sent.get(s);
    for (let i = 0; i < PIECES; i++) {
      const d = got[i] - sent[i];
      all.push(d);
      if (i === 0) first.push(d);
    }
  }
  return { first, all };
}

async function main() {
  const p = await provider();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-ai-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
  const svc = await startService({ dataDir, args: ['--unsafe-ai-relay-to-loopback-for-tests'] });
  try {
    const tokens = [];
    for (let a = 0; a < Math.ceil(STREAMS / PER_ACCOUNT); a++) {
      const r = await fetch(svc.url + '/api/register', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: `bench${a}@example.com`, password: 'abcd1234', agree: true }) });
      tokens.push((await r.json()).token);
    }
    const chat = (s) => ({ model: 'm', messages: [{ role: 'user', content: s }], stream: true });
    const direct = (k, s) => ({ url: p.url + '/v1/chat/completions', body: chat(s), headers: {} });
    const relayed = (k, s) => ({ url: svc.url + '/api/ai-byok', headers: { Authorization: 'Bearer ' + tokens[Math.floor(k / PER_ACCOUNT)] },
      body: { url: p.url + '/v1', key: 'sk-bench', model: 'm', messages: [{ role: 'user', content: s }] } });

    await round(p, 'warm', relayed);  // connections, pool, first allocations
    const base = await round(p, 'direct', direct);
    const relay = await round(p, 'relay', relayed);
    const row = (name, r) => console.log(`${name.padEnd(26)} first piece p50 ${pct(r.first, 0.5).toFixed(2)} ms  p99 ${pct(r.first, 0.99).toFixed(2)} ms` +
      `   every piece p50 ${pct(r.all, 0.5).toFixed(2)} ms  p99 ${pct(r.all, 0.99).toFixed(2)} ms  (${r.all.length} pieces)`);
    row('provider read directly', base);
    row('through /api/ai-byok', relay);
    const added99 = pct(relay.all, 0.99) - pct(base.all, 0.99);
    const added50 = pct(relay.all, 0.5) - pct(base.all, 0.5);
    const first99 = pct(relay.first, 0.99) - pct(base.first, 0.99);
    console.log(`  added by the relay, ${STREAMS} answers at once: per piece p50 ${added50.toFixed(2)} ms, p99 ${added99.toFixed(2)} ms ` +
      `(target: under 2 ms, ${added99 < 2 ? 'holds' : 'misses'}); first piece p99 ${first99.toFixed(2)} ms; ` +
      `p99 ratio ${(pct(relay.all, 0.99) / pct(base.all, 0.99)).toFixed(2)}x`);
  } finally {
    await svc.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
    p.server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

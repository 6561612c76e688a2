// Co-pilot benchmark: POST /api/solvane/reply against the answering model's own time, in the
// same run. A stand-in native model server answers every chat after MODEL_MS; the baseline asks
// it directly with the body the chain sends, the measured path asks the service for a line.
// Reported: p50 and p95 of the reply's added latency (target p95 < 20 ms), and the time to the
// canned line when every model hangs, against the sum of the per-try limits (and, with the
// default limits, under the chain's 10 s bound).
//
// node bench/copilot.mjs          (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../tests/support/service.mjs';

const SAMPLES = 200;
const MODEL_MS = 40;
const HANG_TRY_MS = 800;
const GUESTS = 8;  // callers by address: each may ask 40 lines a minute

const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

function model() {
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => (raw += d));
    req.on('end', () => {
      const body = JSON.parse(raw || '{}');
      if (body.model === 'hang') return;  // never answers
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ model: body.model, message: { role: 'assistant', content: '有的，黑色现货' }, done: true }));
      }, MODEL_MS);
    });
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

function post(url, body, from = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const req = http.request(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, localAddress: from, agent: false }, (res) => {
      let raw = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (raw += d));
      res.on('end', () => resolve({ ms: performance.now() - t0, status: res.statusCode, body: JSON.parse(raw || '{}') }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

async function withChain(models, fn) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-copilot-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false, copilotModels: models }));
  const svc = await startService({ dataDir });
  try { return await fn(svc); } finally { await svc.stop(); fs.rmSync(dataDir, { recursive: true, force: true }); }
}

async function main() {
  const m = await model();
  const line = (i) => ({ current_input: '有黑色的吗' + i, recent_context: [{ text: '多少钱', source: 'danmaku', ts: Date.now() }],
    platform: 'douyin', constraints: { max_length: 30, style: 'oral_casual', ttl_seconds: 30 } });
  try {
    await withChain([{ name: 'steady', url: m.url, wire: 'native' }], async (svc) => {
      const direct = [], reply = [];
      const chat = { model: 'steady', messages: [{ role: 'system', content: '系统' }, { role: 'user', content: '有黑色的吗' }], stream: false };
      for (let i = 0; i < 10; i++) await post(svc.url + '/api/solvane/reply', line(i), `127.0.0.${2 + (i % GUESTS)}`);  // warm
      for (let i = 0; i < SAMPLES; i++) {
        direct.push((await post(m.url + '/api/chat', chat)).ms);
        const r = await post(svc.url + '/api/solvane/reply', line(i), `127.0.0.${2 + (i % GUESTS)}`);
        if (r.status !== 200 || r.body.model !== 'steady') throw new Error('reply failed: ' + JSON.stringify(r.body));
        reply.push(r.ms);
      }
      const added = reply.map((x, i) => x - direct[i]);
      console.log(`model asked directly           p50 ${pct(direct, 0.5).toFixed(2)} ms  p95 ${pct(direct, 0.95).toFixed(2)} ms (${SAMPLES} lines, the model takes ${MODEL_MS} ms)`);
      console.log(`through /api/solvane/reply     p50 ${pct(reply, 0.5).toFixed(2)} ms  p95 ${pct(reply, 0.95).toFixed(2)} ms`);
      const a95 = pct(added, 0.95);
      console.log(`  added by the service: p50 ${pct(added, 0.5).toFixed(2)} ms, p95 ${a95.toFixed(2)} ms (target: under 20 ms, ${a95 < 20 ? 'holds' : 'misses'}); ` +
        `p95 ratio ${(pct(reply, 0.95) / pct(direct, 0.95)).toFixed(2)}x`);
    });
    const hanging = (n, limit) => Array.from({ length: n }, () => ({ name: 'hang', url: m.url, wire: 'native', ...(limit ? { timeout_ms: limit } : {}) }));
    await withChain(hanging(3, HANG_TRY_MS), async (svc) => {
      const r = await post(svc.url + '/api/solvane/reply', line(0));
      const sum = 3 * HANG_TRY_MS;
      console.log(`every model hangs (3 × ${HANG_TRY_MS} ms): canned line after ${r.ms.toFixed(0)} ms, ${(r.ms / sum).toFixed(3)}× the sum of the limits ` +
        `(tries ${r.body.tries}, model "${r.body.model}")`);
    });
    await withChain(hanging(4), async (svc) => {
      const r = await post(svc.url + '/api/solvane/reply', line(0));
      console.log(`every model hangs, default limits (4 × 3000 ms): canned line after ${r.ms.toFixed(0)} ms ` +
        `(bound 10 000 ms: ${r.ms < 10000 ? 'holds' : 'misses'}; tries ${r.body.tries})`);
    });
  } finally {
    m.server.closeAllConnections();
    m.server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

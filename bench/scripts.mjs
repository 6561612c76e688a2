// Script library benchmark against veltra-service, with the baseline measured in the same run:
// GET /api/script/list for an account with 2 000 scripts (previews, no texts) against a plain
// Node.js server answering the same 2 000 rows with their whole texts, as a list that carried
// the texts would. p50/p99 over 200 requests with one keep-alive client, and bytes on the wire
// (targets: p99 under 20 ms, at most a tenth of the baseline's bytes).
//
// node bench/scripts.mjs          (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../tests/support/service.mjs';

const SCRIPTS = 2000;
const ROUNDS = 200;
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

function request(url, { agent, method = 'GET', body, token } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = 'Bearer ' + token;
    const t0 = performance.now();
    const req = http.request(url, { method, headers, agent }, (res) => {
      let bytes = 0;
      const parts = [];
      res.on('data', (d) => { bytes += d.length; parts.push(d); });
      res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t0, bytes, body: Buffer.concat(parts).toString() }));
    });
    req.on('error', reject);
    req.end(body === undefined ? '' : JSON.stringify(body));
  });
}

// A live-selling script of about 1 500 characters, different for each index.
function scriptText(i) {
  const lines = [];
  for (let k = 0; k < 30; k++) lines.push(`第${i}号稿第${k}句：欢迎来到直播间，今天给大家带来这款好物，库存有限，喜欢的朋友抓紧下单。`);
  return lines.join('\n');
}

async function measure(url, opts) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  let bytes = 0;
  for (let i = 0; i < 20; i++) await request(url, { ...opts, agent }); // warm-up
  for (let i = 0; i < ROUNDS; i++) {
    const r = await request(url, { ...opts, agent });
    if (r.status !== 200) throw new Error(url + ' answered ' + r.status + ': ' + r.body.slice(0, 200));
    times.push(r.ms);
    bytes = r.bytes;
  }
  agent.destroy();
  return { p50: pct(times, 0.5), p99: pct(times, 0.99), bytes };
}

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-scripts-'));
fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
const svc = await startService({ dataDir });
try {
  const reg = await request(svc.url + '/api/register', { method: 'POST', body: { email: 'bench@example.com', password: 'abcd1234', agree: true } });
  const token = JSON.parse(reg.body).token;
  const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
  for (let i = 0; i < SCRIPTS; i += 8) {
    await Promise.all(Array.from({ length: Math.min(8, SCRIPTS - i) }, (_, k) =>
      request(svc.url + '/api/script', { method: 'PUT', agent, token, body: { title: '稿件 ' + (i + k), text: scriptText(i + k), source: 'hand' } })));
  }
  agent.destroy();

  // The baseline: the same rows, whole texts included, from a server that does nothing else.
  const rows = JSON.parse(execFileSync('sqlite3', ['-json', path.join(dataDir, 'service.db'),
    'SELECT title, text, folder, pinned, origin, source, created, updated, size FROM scripts ORDER BY pinned DESC, updated DESC'],
  { encoding: 'utf8', maxBuffer: 64 << 20 }));
  if (rows.length !== SCRIPTS) throw new Error('stored ' + rows.length + ' scripts');
  const base = http.createServer((req, res) => {
    const body = JSON.stringify({ ok: true, scripts: rows });
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  });
  await new Promise((r) => base.listen(0, '127.0.0.1', r));
  const baseUrl = `http://127.0.0.1:${base.address().port}/list`;

  const ours = await measure(svc.url + '/api/script/list', { token });
  const full = await measure(baseUrl, {});
  base.close();

  const f = (x) => x.toFixed(2);
  console.log(`script/list, ${SCRIPTS} scripts, ${ROUNDS} requests`);
  console.log(`  service (previews):      p50 ${f(ours.p50)} ms  p99 ${f(ours.p99)} ms  ${ours.bytes} bytes`);
  console.log(`  baseline (whole texts):  p50 ${f(full.p50)} ms  p99 ${f(full.p99)} ms  ${full.bytes} bytes`);
  console.log(`  p99 ratio ${f(ours.p99 / full.p99)}  bytes ratio ${(ours.bytes / full.bytes).toFixed(3)}`);
  console.log(`  targets: p99 < 20 ms ${ours.p99 < 20 ? 'met' : 'MISSED'}; bytes <= 0.1 of the baseline ${ours.bytes <= full.bytes / 10 ? 'met' : 'MISSED'}`);
} finally {
  await svc.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

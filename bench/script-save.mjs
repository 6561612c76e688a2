// The stale-save check's cost: PUT /api/script with the base version (checked against the
// stored one) against the same save without it, alternating, on one keep-alive connection to
// the real veltra-service. p50 and p99 over 300 saves each (target: the checked save within
// 1.2× of the unchecked one).
//
// node bench/script-save.mjs          (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../tests/support/service.mjs';

const ROUNDS = 300;
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

function request(agent, url, method, body, token) {
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = 'Bearer ' + token;
    const t0 = performance.now();
    const req = http.request(url, { method, headers, agent }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t0, body: JSON.parse(Buffer.concat(parts).toString() || '{}') }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

const text = (i) => Array.from({ length: 30 }, (_, k) => `第${i}版第${k}句：欢迎来到直播间，今天给大家带来这款好物。`).join('\n');

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-save-'));
fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
const svc = await startService({ dataDir });
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
try {
  const reg = await request(agent, svc.url + '/api/register', 'POST', { email: 'bench@example.com', password: 'abcd1234', agree: true });
  const token = reg.body.token;
  const put = (body) => request(agent, svc.url + '/api/script', 'PUT', body, token);
  let version = (await put({ title: '带版本', text: text(0), base: 0 })).body.version;
  await put({ title: '不带版本', text: text(0) });
  const checked = [], plain = [];
  for (let i = 1; i <= ROUNDS + 20; i++) {
    const a = await put({ title: '带版本', text: text(i), base: version });
    if (a.status !== 200) throw new Error('checked save answered ' + a.status + ': ' + JSON.stringify(a.body));
    version = a.body.version;
    const b = await put({ title: '不带版本', text: text(i) });
    if (b.status !== 200) throw new Error('plain save answered ' + b.status);
    if (i > 20) { checked.push(a.ms); plain.push(b.ms); } // the first 20 warm up
  }
  const ratio = pct(checked, 0.5) / pct(plain, 0.5);
  console.log(`save with the version check: p50 ${pct(checked, 0.5).toFixed(2)} ms, p99 ${pct(checked, 0.99).toFixed(2)} ms`);
  console.log(`save without it:             p50 ${pct(plain, 0.5).toFixed(2)} ms, p99 ${pct(plain, 0.99).toFixed(2)} ms`);
  console.log(`ratio (p50): ${ratio.toFixed(2)}× (target ≤ 1.2×) ${ratio <= 1.2 ? 'ok' : 'OVER'}`);
} finally {
  agent.destroy();
  await svc.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

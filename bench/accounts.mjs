// Accounts benchmark against veltra-service, with the baselines measured in the same run:
//  1. GET /api/session/check with 1000 sessions in the store against a plain GET /ping:
//     requests per second and p99 with 8 keep-alive clients (target: within 2x of /ping).
//  2. p99 of /ping while 20 password logins hash (Argon2id on the hashing threads) against /ping
//     idle: hashing must not delay other requests.
//  3. A login flood from one address (30 at once, three rounds): session/check p99 (a store
//     read) and another address's login time against the same without the flood.
// The sessions are written straight into the store (only token digests, as the service keeps
// them) so that setting up does not cost a thousand password hashes.
//
// node bench/accounts.mjs          (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../tests/support/service.mjs';

const SESSIONS = 1000;
const CLIENTS = 8;
const SECONDS = 3;
const LOGINS = 20;

const sqlite = (file, sql) => execFileSync('sqlite3', [file], { input: sql, encoding: 'utf8' });
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

function request(svc, p, { agent, method = 'GET', body, token, localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = 'Bearer ' + token;
    const t0 = performance.now();
    const req = http.request(svc.url + p, { method, headers, agent: agent || false, localAddress }, (res) => {
      let raw = '';
      res.on('data', (d) => (raw += d));
      res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t0, body: raw }));
    });
    req.on('error', reject);
    req.end(body === undefined ? '' : JSON.stringify(body));
  });
}

// CLIENTS loops, each on its own keep-alive connection, for SECONDS; `path(i)` and `token(i)`
// name each request.
async function load(svc, p, tokenOf) {
  const lat = [];
  const end = performance.now() + SECONDS * 1000;
  let n = 0;
  await Promise.all(Array.from({ length: CLIENTS }, async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    while (performance.now() < end) {
      const r = await request(svc, p, { agent, token: tokenOf ? tokenOf(n) : undefined });
      if (r.status !== 200) throw new Error(`${p}: ${r.status} ${r.body}`);
      lat.push(r.ms);
      n++;
    }
    agent.destroy();
  }));
  return { rps: lat.length / SECONDS, p99: pct(lat, 0.99), p50: pct(lat, 0.5) };
}

async function pingWhile(svc, busy, p = '/ping', token) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const lat = [];
  let done = false;
  const work = busy().then(() => { done = true; });
  while (!done) lat.push((await request(svc, p, { agent, token })).ms);
  await work;
  agent.destroy();
  return lat;
}

const data = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-acct-'));
fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ slider: false }));
const svc = await startService({ dataDir: data });
try {
  // One real registration gives a real Argon2id hash for the login accounts.
  const reg = await request(svc, '/api/register', { method: 'POST', body: { email: 'seed@example.com', password: 'benchpass1', agree: true } });
  if (reg.status !== 200) throw new Error('register: ' + reg.body);
  const db = path.join(data, 'service.db');
  const tokens = [];
  const now = Math.floor(Date.now() / 1000);
  let sql = 'BEGIN;\n';
  for (let i = 0; i < SESSIONS; i++) {
    const token = crypto.randomBytes(32).toString('base64url');
    tokens.push(token);
    const digest = crypto.createHash('sha256').update(token).digest('hex');
    sql += `INSERT INTO accounts (acct, nickname, pw_hash, created) SELECT 'u${i}@example.com', '', pw_hash, ${now} FROM accounts WHERE acct = 'seed@example.com';\n`;
    sql += `INSERT INTO sessions (account_id, token_hash, device, ip, created, last_seen, expires) VALUES (last_insert_rowid(), '${digest}', 'bench', '127.0.0.1', ${now}, ${now}, ${now + 7 * 86400});\n`;
  }
  sqlite(db, sql + 'COMMIT;\n');

  await load(svc, '/ping');  // warm-up
  const ping = await load(svc, '/ping');
  const check = await load(svc, '/api/session/check', (n) => tokens[(n * 7919) % SESSIONS]);
  console.log(`GET /ping                     ${ping.rps.toFixed(0).padStart(7)} req/s  p50 ${ping.p50.toFixed(2)} ms  p99 ${ping.p99.toFixed(2)} ms`);
  console.log(`GET /api/session/check (${SESSIONS}) ${check.rps.toFixed(0).padStart(7)} req/s  p50 ${check.p50.toFixed(2)} ms  p99 ${check.p99.toFixed(2)} ms`);
  console.log(`  session/check vs /ping: ${(ping.rps / check.rps).toFixed(2)}x slower in throughput, p99 ${(check.p99 / ping.p99).toFixed(2)}x (target: within 2x)`);

  const idle = await pingWhile(svc, () => new Promise((r) => setTimeout(r, 1500)));
  let hashed = 0;
  const busy = await pingWhile(svc, async () => {
    for (let round = 0; round < 3; round++) {
      await Promise.all(Array.from({ length: LOGINS }, async (_, i) => {
        const r = await request(svc, '/api/login', {
          method: 'POST', body: { email: `u${i}@example.com`, password: 'benchpass1' }, localAddress: `127.0.${10 + round}.${1 + i}`,
        });
        if (r.status !== 200) throw new Error('login: ' + r.body);
        hashed++;
      }));
    }
  });
  console.log(`GET /ping idle                 p50 ${pct(idle, 0.5).toFixed(2)} ms  p99 ${pct(idle, 0.99).toFixed(2)} ms  (${idle.length} requests)`);
  console.log(`GET /ping while ${LOGINS} logins hash  p50 ${pct(busy, 0.5).toFixed(2)} ms  p99 ${pct(busy, 0.99).toFixed(2)} ms  (${busy.length} requests, ${hashed} logins)`);
  console.log(`  /ping p99 while hashing vs idle: ${(pct(busy, 0.99) / pct(idle, 0.99)).toFixed(2)}x`);

  // 3. One address floods; another checks its session and logs in.
  const theirLogin = async () => (await request(svc, '/api/login', {
    method: 'POST', body: { email: 'u0@example.com', password: 'benchpass1' }, localAddress: '127.0.70.1' })).ms;
  const calmLogins = [];
  const calmChecks = await pingWhile(svc, async () => { for (let i = 0; i < 3; i++) calmLogins.push(await theirLogin()); }, '/api/session/check', tokens[0]);
  const floodLogins = [];
  const floodChecks = await pingWhile(svc, async () => {
    for (let round = 0; round < 3; round++) {
      const flood = Promise.all(Array.from({ length: 30 }, (_, i) => request(svc, '/api/login', {
        method: 'POST', body: { email: `u${i + 1}@example.com`, password: 'benchpass1' }, localAddress: `127.0.80.${round + 1}` })));
      floodLogins.push(await theirLogin());
      await flood;
    }
  }, '/api/session/check', tokens[0]);
  const avg = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  console.log(`session/check p99 during a one-address login flood ${pct(floodChecks, 0.99).toFixed(2)} ms vs ${pct(calmChecks, 0.99).toFixed(2)} ms without: ${(pct(floodChecks, 0.99) / pct(calmChecks, 0.99)).toFixed(2)}x`);
  console.log(`another address's login during the flood ${avg(floodLogins).toFixed(1)} ms vs ${avg(calmLogins).toFixed(1)} ms without: ${(avg(floodLogins) / avg(calmLogins)).toFixed(2)}x`);
} finally {
  await svc.stop();
  fs.rmSync(data, { recursive: true, force: true });
}

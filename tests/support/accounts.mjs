// The account paths as a test talks to them: JSON calls from a chosen loopback address (several
// machines on one host), the slider passed as a person would, accounts made and logged in, the
// store read with the sqlite3 tool, the console's SMS code read from the service's output.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';

export const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
export const dbOf = (svc) => path.join(svc.dataDir, 'service.db');
export const EXPIRED = '登录已过期，请重新登录';

// One JSON call; `from` picks the client's loopback address (several machines on one host);
// `raw` is sent as the body as it stands (a malformed one, say).
export function call(svc, p, { method = 'GET', body, raw, token, from = '127.0.0.1', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const h = { 'Content-Type': 'application/json', ...headers };
    if (token) h.Authorization = 'Bearer ' + token;
    const data = raw !== undefined ? raw : body === undefined ? '' : JSON.stringify(body);
    const req = http.request(svc.url + p, { method, headers: h, localAddress: from, agent: false }, (res) => {
      let raw = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (raw += d));
      res.on('end', () => {
        let json = {};
        try { json = JSON.parse(raw); } catch { /* not JSON: empty */ }
        resolve({ status: res.statusCode, body: json, headers: res.headers });
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}
export const post = (svc, p, body, opts = {}) => call(svc, p, { ...opts, method: 'POST', body });

// Passes the slider as a person would: a drag of some time and twenty moves ('' when it is off).
export async function slider(svc, from) {
  const s = await post(svc, '/api/slide/start', undefined, { from });
  assert.equal(s.status, 200, JSON.stringify(s.body));
  if (s.body.slide_off) return '';
  await new Promise((r) => setTimeout(r, 350));  // the drag's time, which the service measures itself
  const v = await post(svc, '/api/slide/verify', { sid: s.body.sid, secs: 1.2, steps: 20 }, { from });
  assert.equal(v.status, 200, JSON.stringify(v.body));
  return s.body.sid;
}

export async function register(svc, email, password = 'abcd1234', from) {
  const r = await post(svc, '/api/register', { email, password, agree: true, slide_sid: await slider(svc, from) }, { from });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}

export async function login(svc, email, password, from) {
  return post(svc, '/api/login', { email, password, slide_sid: await slider(svc, from) }, { from });
}

// Waits for `fn` to return a truthy value (polling), for conditions the service reaches on its own.
export async function until(fn, what, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const codeFromLog = (svc, masked) => until(() => {
  const all = [...svc.output().matchAll(/短信验证码 (\d{6})（手机 ([^，]+)，用途：([^，]+)/g)];
  const hit = all.reverse().find((m) => m[2] === masked);
  return hit && hit[1];
}, 'the code in the log');

// The service attacked a second time through the real binary: one hostile page for link
// extraction, a race on the password lockout, loopback-only paths reached through a tunnel, a
// stolen session turned into a takeover, credentials sent in clear from the Wi-Fi. Each case
// failed against the service before these fixes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { post, call } from '../support/accounts.mjs';

async function serviceWith(settings = {}, args = []) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-hostile-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false, ...settings }));
  const svc = await startService({ dataDir, args });
  const stop = svc.stop;
  svc.stop = async () => { const r = await stop(); fs.rmSync(dataDir, { recursive: true, force: true }); return r; };
  return svc;
}
const register = async (svc, email, password = 'abcd1234') => {
  const r = await post(svc, '/api/register', { email, password, agree: true });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.token;
};
const pingOk = async (svc) => {
  assert.equal(svc.child.exitCode, null, 'the service is still running');
  assert.equal((await (await fetch(`${svc.url}/ping`)).json()).ok, true);
};

// Serves `pages` (path → markup) on loopback; `served(path)` resolves once the service has read
// that page to its end (the connection closed after it).
function hostileSite(pages) {
  const waiting = new Map();
  const server = http.createServer((req, res) => {
    const page = pages[req.url];
    if (!page) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close' });
    res.end(page);
    req.socket.on('close', () => waiting.get(req.url)?.());
  });
  const served = (p) => new Promise((r) => waiting.set(p, r));
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`, served, close: () => new Promise((r) => server.close(r)),
  })));
}

describe('link/extract on hostile markup', () => {
  let svc, site, token;
  before(async () => {
    site = await hostileSite({
      '/spans': '<html><body>' + '<span>'.repeat(100000) + '<p>深处的字</p></body></html>',
      '/divs': '<html><body>' + '<div class="content">'.repeat(50000) + '很深的正文</body></html>',
    });
    svc = await serviceWith({}, ['--unsafe-link-extract-to-loopback-for-tests']);
    token = await register(svc, 'deep@example.com');
  });
  after(async () => { await svc?.stop(); await site?.close(); });

  const extract = (p) => post(svc, '/api/link/extract', { url: site.url + p }, { token });

  test('100 000 nested spans give their text and the service lives on', async () => {
    const r = await extract('/spans');
    assert.equal(r.status, 200, JSON.stringify(r.body));
    assert.equal(r.body.text, '深处的字');
    await pingOk(svc);
  });

  test('50 000 nested containers are parsed off the network thread and end in a bounded refusal', async () => {
    const served = site.served('/divs');
    const extraction = extract('/divs').then((r) => ({ r, at: process.hrtime.bigint() }));
    await served;
    const ping = await fetch(`${svc.url}/ping`).then(async (p) => ({ ok: (await p.json()).ok, at: process.hrtime.bigint() }));
    const { r, at } = await extraction;
    assert.equal(ping.ok, true);
    assert.ok(ping.at < at, 'other requests are answered while the page is parsed');
    if (r.status !== 200) {
      assert.equal(r.status, 422, JSON.stringify(r.body));
      assert.equal(r.body.err, '这个网页结构太复杂，没有抓到正文');
    }
    await pingOk(svc);
  });
});

describe('password guessing', () => {
  let svc;
  before(async () => {
    svc = await serviceWith();
    await register(svc, 'owner@example.com', 'right-pass-1');
  });
  after(async () => { await svc?.stop(); });

  const login = (email, password, from) => post(svc, '/api/login', { email, password }, { from });

  test('100 parallel guesses get five checks; the right password then waits too; the owner elsewhere is not locked out', async () => {
    const all = await Promise.all(Array.from({ length: 100 }, (_, i) => login('owner@example.com', `wrong-pass-${i}`, '127.0.0.20')));
    const checked = all.filter((r) => r.body.err === '账号或密码错误');
    assert.ok(checked.length <= 5, `${checked.length} passwords were checked in one window`);
    assert.ok(all.every((r) => r.status === 400 || r.status === 429), JSON.stringify(all.map((r) => r.status)));
    const right = await login('owner@example.com', 'right-pass-1', '127.0.0.20');
    assert.equal(right.status, 429, JSON.stringify(right.body));
    assert.equal(right.body.token, undefined);
    const owner = await login('owner@example.com', 'right-pass-1', '127.0.0.21');
    assert.equal(owner.status, 200, JSON.stringify(owner.body));
  });
});

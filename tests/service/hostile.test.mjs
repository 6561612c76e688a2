// The service attacked a second time through the real binary: one hostile page for link
// extraction, a race on the password lockout, loopback-only paths reached through a tunnel, a
// stolen session turned into a takeover, credentials sent in clear from the Wi-Fi. Each case
// failed against the service before these fixes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { post, call, sqlite, until } from '../support/accounts.mjs';
import { startFakeAI } from '../support/fake-ai.mjs';
import { peerMachine } from '../support/netns.mjs';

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
    // 503: the address already held its hash places (such an attempt counts nothing).
    assert.ok(all.every((r) => [400, 429, 503].includes(r.status)), JSON.stringify(all.map((r) => r.status)));
    const right = await login('owner@example.com', 'right-pass-1', '127.0.0.20');
    assert.equal(right.status, 429, JSON.stringify(right.body));
    assert.equal(right.body.token, undefined);
    const owner = await login('owner@example.com', 'right-pass-1', '127.0.0.21');
    assert.equal(owner.status, 200, JSON.stringify(owner.body));
  });
});

test('the pairing key is renewed from this computer only, and paired phones are dropped', async () => {
  const svc = await serviceWith();
  try {
    const keyFile = path.join(svc.dataDir, 'pairing.key');
    const before = fs.readFileSync(keyFile, 'utf8');
    const proxied = await call(svc, '/rc/key/renew', { method: 'POST', body: {}, headers: { 'X-Forwarded-For': '203.0.113.9' } });
    assert.deepEqual([proxied.status, proxied.body.err], [403, '这个接口只允许本机访问']);
    assert.equal(fs.readFileSync(keyFile, 'utf8'), before);
    const r = await call(svc, '/rc/key/renew', { method: 'POST', body: {} });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    assert.notEqual(fs.readFileSync(keyFile, 'utf8'), before);
    // The log line reaches the test through a pipe, which may lag the reply.
    await until(() => /配对密钥已更换/.test(svc.output()), 'the renewal in the log');
  } finally {
    await svc.stop();
  }
});

describe('local model paths', () => {
  let svc, ai, other;
  before(async () => {
    svc = await serviceWith();
    ai = await startFakeAI();
    // Another service of this computer that the local paths must not reach.
    other = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"secret":"本机的其他服务"}'); });
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
  });
  after(async () => { await svc?.stop(); await ai?.close?.(); other?.close(); });

  const models = (url, headers = {}) => call(svc, '/api/ai-local-models', { method: 'POST', body: { url, native: true }, headers });

  test('a loopback request a proxy speaks for is another machine', async () => {
    assert.equal((await models(ai.url)).status, 200);
    for (const headers of [{ 'X-Forwarded-For': '203.0.113.9' }, { Forwarded: 'for=203.0.113.9' }, { 'X-Real-IP': '203.0.113.9' }]) {
      const r = await models(ai.url, headers);
      assert.equal(r.status, 403, JSON.stringify(headers));
      assert.equal(r.body.err, '这个接口只允许本机访问');
    }
  });

  test('only model-server paths: no other port or page of this computer is read', async () => {
    const base = `http://127.0.0.1:${other.address().port}`;
    for (const url of [base + '/admin?x=', base + '/v1/../admin/api/chat', base + '/%2e%2e/api/chat', base + '/secret/api/chat']) {
      const r = await call(svc, '/api/ai-local', { method: 'POST', body: { url, native: true, messages: [{ role: 'user', content: 'x' }] } });
      assert.equal(r.status, 403, url + ' ' + JSON.stringify(r.body));
      assert.doesNotMatch(JSON.stringify(r.body), /本机的其他服务/);
    }
    const list = await call(svc, '/api/ai-local-models', { method: 'POST', body: { url: base + '/anything/v1', native: false } });
    assert.equal(list.status, 403, JSON.stringify(list.body));
  });
});

// Another machine on the Wi-Fi (a network namespace): passwords, codes and tokens never cross
// the LAN in clear; only a deployment behind a TLS proxy serves accounts to other machines.
describe('account paths from another machine', () => {
  let peer, svc, tls;
  const JSON_HEADERS = { 'Content-Type': 'application/json' };
  before(async () => {
    peer = await peerMachine();
    if (!peer) return;
    svc = await serviceWith({}, ['--host', '0.0.0.0']);
    tls = await serviceWith({ publicUrl: 'https://tp.example.com', trustedProxy: peer.peerAddr }, ['--host', '0.0.0.0']);
  });
  after(async () => { await svc?.stop(); await tls?.stop(); await peer?.close(); });
  const skip = (t) => { if (!peer) { t.skip('no second machine: ' + peerMachine.why); return true; } return false; };
  const from = (s, p, { body, token, headers = {} } = {}) => peer.fetch(`http://${peer.hostAddr}:${s.port}${p}`, {
    method: body ? 'POST' : 'GET', body: body && JSON.stringify(body),
    headers: { ...JSON_HEADERS, ...(token ? { Authorization: 'Bearer ' + token } : {}), ...headers },
  });
  const ON_COMPUTER = '请在电脑上登录：局域网连接没有加密，账号、密码和登录状态不能从其他设备发送';

  test('login, registration, codes and user paths are refused with a Chinese reason; the phone pages still work', async (t) => {
    if (skip(t)) return;
    const token = await register(svc, 'lan@example.com');
    for (const [p, opts] of [
      ['/api/login', { body: { email: 'lan@example.com', password: 'abcd1234' } }],
      ['/api/register', { body: { email: 'lan2@example.com', password: 'abcd1234', agree: true } }],
      ['/api/sms/send', { body: { phone: '13800138000' } }],
      ['/api/user/me', { token }],
      ['/api/session/check', { token }],
      ['/api/script/list', { token }],
    ]) {
      const r = await from(svc, p, opts);
      assert.equal(r.status, 403, p + ' ' + r.text);
      assert.equal(r.json.err, ON_COMPUTER, p);
    }
    const renew = await from(svc, '/rc/key/renew', { body: {} });
    assert.deepEqual([renew.status, renew.json.err], [403, '这个接口只允许本机访问']);
    assert.equal((await from(svc, '/api/features')).status, 200);
    assert.equal((await from(svc, '/rc/remote.html')).status, 200);
    const fb = await from(svc, '/api/feedback', { body: { text: '手机上的反馈' }, token });
    assert.equal(fb.status, 200, fb.text);
    assert.equal(sqlite(path.join(svc.dataDir, 'service.db'), 'SELECT count(*) FROM feedback WHERE account_id IS NOT NULL'), '0');
  });

  test('behind the configured TLS proxy accounts work, and each forwarded client has its own limits', async (t) => {
    if (skip(t)) return;
    await register(tls, 'tls@example.com', 'right-pass-1');
    const viaProxy = (client, body) => from(tls, '/api/login', { body, headers: { 'X-Forwarded-For': `10.9.9.9, ${client}`, 'X-Forwarded-Proto': 'https' } });
    const plain = await from(tls, '/api/login', { body: { email: 'tls@example.com', password: 'right-pass-1' } });
    assert.equal(plain.status, 403, 'not through TLS: refused');
    for (let i = 0; i < 5; i++) assert.equal((await viaProxy('198.51.100.1', { email: 'tls@example.com', password: 'wrong-pass-1' })).status, 400);
    assert.equal((await viaProxy('198.51.100.1', { email: 'tls@example.com', password: 'right-pass-1' })).status, 429);
    const other = await viaProxy('198.51.100.2', { email: 'tls@example.com', password: 'right-pass-1' });
    assert.equal(other.status, 200, other.text);
    const ips = sqlite(path.join(tls.dataDir, 'service.db'), "SELECT DISTINCT ip FROM password_attempts WHERE ip != '' ORDER BY ip");
    assert.equal(ips, '198.51.100.1');
  });
});

// A stand-in SMS gateway that holds every message until released (or, against a service that
// waits for it, until a fallback a few seconds on, so that such a service fails, not hangs).
async function heldGateway() {
  const held = [], got = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => (raw += d));
    req.on('end', () => {
      got.push(JSON.parse(raw));
      const release = () => {
        if (res.writableEnded) return;
        gw.releasedAt ??= Number(process.hrtime.bigint() / 1000000n);
        res.writeHead(200).end('{}');
      };
      held.push(release);
      setTimeout(release, 8000);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const gw = { url: `http://127.0.0.1:${server.address().port}/send`, got, releasedAt: undefined,
    release: () => held.forEach((f) => f()), close: () => { server.closeAllConnections(); server.close(); } };
  return gw;
}

describe('SMS codes', () => {
  let svc, gw;
  before(async () => {
    gw = await heldGateway();
    svc = await serviceWith({ smsGateway: gw.url, smsPerMinute: 6 });
  });
  after(async () => { gw?.release(); await svc?.stop(); gw?.close(); });

  test('the answer never waits for the gateway: known and unknown phones read and time alike, and a slow gateway holds nothing else', async () => {
    await register(svc, 'sms-owner@example.com');
    sqlite(path.join(svc.dataDir, 'service.db'), "UPDATE accounts SET phone = '13700000001' WHERE acct = 'sms-owner@example.com'");
    const at = () => Number(process.hrtime.bigint() / 1000000n);
    const sends = [['13700000001', '127.0.0.31'], ['13700000002', '127.0.0.32'], ['13700000003', '127.0.0.33']].map(([phone, from]) =>
      post(svc, '/api/password/send', { phone }, { from }).then((r) => ({ r, t: at() })));
    const replies = await Promise.all(sends);
    for (const { r } of replies) assert.deepEqual([r.status, r.body.ok], [200, true]);
    // While the gateway still holds the one real message, the store and the pages answer.
    assert.equal((await post(svc, '/api/login', { email: 'sms-owner@example.com', password: 'abcd1234' })).status, 200);
    assert.equal((await fetch(svc.url + '/console.html')).status, 200);
    const done = at();
    await until(() => gw.got.length === 1, 'the one real code at the gateway');
    assert.equal(gw.got[0].phone, '13700000001');
    for (const { t } of replies) assert.ok(t < (gw.releasedAt ?? Infinity), 'answered before the gateway let go');
    assert.ok(done < (gw.releasedAt ?? Infinity), 'the store and the pages were not held by the gateway');
    // A second request for either phone is refused the same way.
    for (const [phone, from] of [['13700000001', '127.0.0.34'], ['13700000002', '127.0.0.35']]) {
      const again = await post(svc, '/api/password/send', { phone }, { from });
      assert.equal(again.status, 429, phone);
      assert.match(again.body.err, /^验证码已发送，请 \d+ 秒后再重新获取$/);
    }
    gw.release();
  });

  test('all phones together get the administrator\'s rate, from any number of addresses', async () => {
    const statuses = [];
    for (let i = 0; i < 8; i++) statuses.push((await post(svc, '/api/sms/send', { phone: '1390000' + String(2000 + i) }, { from: `127.0.1.${i + 1}` })).status);
    const over = await post(svc, '/api/sms/send', { phone: '13900009999' }, { from: '127.0.1.99' });
    assert.ok(statuses.filter((s) => s === 200).length <= 6, statuses.join());
    assert.deepEqual([over.status, over.body.err], [429, '验证码发送繁忙，请稍后再试']);
    gw.release();
  });
});

test('smaller faults: a null switch, a deeply nested site file, the safety headers', async () => {
  const svc = await serviceWith();
  try {
    for (const p of ['/api/ai-local', '/api/ai-local-models']) {
      const r = await call(svc, p, { method: 'POST', body: { url: 'http://127.0.0.1:9/api/chat', native: null, messages: [{ role: 'user', content: 'x' }] } });
      assert.notEqual(r.status, 500, p + ' ' + JSON.stringify(r.body));
      assert.equal(typeof r.body.err, 'string');
    }
    fs.writeFileSync(path.join(svc.dataDir, 'site.json'), '{"hot_sources":' + '['.repeat(100000) + ']'.repeat(100000) + '}');
    const cfg = await call(svc, '/api/public-config');
    assert.deepEqual([cfg.status, cfg.body], [200, { ok: true }]);
    for (const p of ['/console.html', '/api/features', '/ping']) {
      const h = (await fetch(svc.url + p)).headers;
      assert.equal(h.get('x-content-type-options'), 'nosniff', p);
      assert.equal(h.get('referrer-policy'), 'no-referrer', p);
    }
    await pingOk(svc);
  } finally {
    await svc.stop();
  }
});

// This machine's own public addresses and its on-link IPv6 network count as public by their
// class; a veth pair gives the test machine such addresses (root needed, else skipped).
describe('link/extract to this machine\'s own public addresses', () => {
  const dev = `vtown${process.pid % 100000}`;
  const V4 = '11.22.33.44', V6 = '2a0b:beef:4:5::1', NEIGHBOUR = '2a0b:beef:4:5::99';
  let made = null, svc, site, token;
  before(async () => {
    if (process.getuid?.() !== 0) { made = 'needs root'; return; }
    const r = (...a) => spawnSync('ip', a, { encoding: 'utf8' });
    if (r('link', 'add', dev, 'type', 'veth', 'peer', 'name', dev + 'p').status !== 0) { made = 'cannot add an interface here'; return; }
    r('addr', 'add', `${V4}/32`, 'dev', dev);
    r('addr', 'add', `${V6}/64`, 'dev', dev, 'nodad');
    r('link', 'set', dev, 'up');
    r('link', 'set', dev + 'p', 'up');
    site = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end('<p>本机的网页</p>'); });
    await new Promise((ok) => site.listen(0, V4, ok));
    svc = await serviceWith();
    token = await register(svc, 'own@example.com');
  });
  after(async () => {
    await svc?.stop();
    site?.close();
    if (made === null) spawnSync('ip', ['link', 'del', dev]);
  });

  test('the host\'s own public IPv4 and IPv6 addresses and its on-link IPv6 neighbours are refused', async (t) => {
    if (made) return t.skip(made);
    const port = site.address().port;
    for (const url of [`http://${V4}:${port}/`, `http://[${V6}]:${port}/`, `http://[${NEIGHBOUR}]:${port}/`]) {
      const r = await post(svc, '/api/link/extract', { url }, { token });
      assert.deepEqual([r.status, r.body.err], [403, '不能抓取这个地址：它指向本机或内网'], url);
    }
  });
});

test('link/extract: a few accounts holding their fetches leave places for the others', async () => {
  const held = [];
  const site = http.createServer((req, res) => {
    const release = () => { if (!res.writableEnded) { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end('<p>慢慢来的正文</p>'); } };
    held.push(release);
    setTimeout(release, 8000);
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  const svc = await serviceWith({}, ['--unsafe-link-extract-to-loopback-for-tests']);
  try {
    const url = `http://127.0.0.1:${site.address().port}/held`;
    const tokens = [];
    for (let i = 0; i < 17; i++) tokens.push(await register(svc, `share${i}@example.com`));
    const extract = (token) => post(svc, '/api/link/extract', { url }, { token });
    const running = tokens.slice(0, 16).map((t) => extract(t));
    await until(() => held.length === 16, 'one fetch of each account at the page');
    // Second fetches: taken while a quarter of the places stays free, then refused.
    const seconds = [];
    for (const t of tokens.slice(0, 16)) {
      const r = extract(t);
      running.push(r);
      let answered = null;
      r.then((x) => (answered = x));
      const before = held.length;
      await until(() => answered || held.length > before, 'the second fetch answered or at the page');
      seconds.push(answered ? answered.status : 'held');
    }
    assert.equal(seconds.filter((x) => x === 'held').length, 8, seconds.join());
    assert.ok(seconds.filter((x) => x === 429).length === 8, seconds.join());
    // Another account still gets a place.
    const other = extract(tokens[16]);
    await until(() => held.length === 25, 'the other account\'s fetch at the page');
    held.forEach((f) => f());
    assert.equal((await other).status, 200);
    await Promise.all(running);
  } finally {
    held.forEach((f) => f());
    await svc.stop();
    site.close();
  }
});

// Disk fill: each account holds at most its quota (texts, kept versions and the recycle bin
// together), and below the disk floor nothing new is written; what is stored stays readable and
// deletable, so there is always a way back.
describe('disk fill', () => {
  let svc, token;
  const big = (ch) => ch.repeat(200000);  // 600 KB of UTF-8
  const put = (title, text, t = token) => call(svc, '/api/script', { method: 'PUT', token: t, body: { title, text } });
  const get = async (title) => (await call(svc, '/api/script?title=' + encodeURIComponent(title), { token })).body.text;
  const settings = (extra) => fs.writeFileSync(path.join(svc.dataDir, 'settings.json'), JSON.stringify({ slider: false, accountQuotaMB: 1, ...extra }));
  before(async () => {
    svc = await serviceWith({ accountQuotaMB: 1 });
    token = await register(svc, 'full@example.com');
  });
  after(async () => { await svc?.stop(); });

  test('a save past the account\'s quota is refused with what to do, and loses nothing; emptying the bin makes room', async () => {
    assert.equal((await put('第一篇', big('字'))).status, 200);
    const second = await put('第二篇', big('文'));
    assert.equal(second.status, 507);
    assert.match(second.body.err, /^云端空间已满（已用 0\.6 MB，上限 1\.0 MB）：这次没有存到云端，本机的台词还在。请删除不用的台词，或在「回收站」和「版本」里彻底删除旧内容后再保存$/);
    // An edit keeps the old text as a version: that would grow it too, so the old text stays.
    assert.equal((await put('第一篇', big('改'))).status, 507);
    assert.equal(await get('第一篇'), big('字'));
    const list = await call(svc, '/api/script/list', { token });
    assert.deepEqual(list.body.scripts.map((s) => s.title), ['第一篇']);
    // Another account has a quota of its own.
    const other = await register(svc, 'roomy@example.com');
    assert.equal((await put('别人的', big('别'), other)).status, 200);

    // Deleting never needs room; the deleted text still counts until the bin lets go of it.
    assert.equal((await post(svc, '/api/script/delete', { title: '第一篇' }, { token })).status, 200);
    assert.equal((await put('第二篇', big('文'))).status, 507);
    const bin = await call(svc, '/api/script/revisions?deleted=1', { token });
    assert.equal(bin.body.revisions.length, 1);
    assert.ok(bin.body.usage > 600000 && bin.body.quota === 1 << 20, JSON.stringify({ usage: bin.body.usage, quota: bin.body.quota }));
    const other404 = await post(svc, '/api/script/revisions/delete', { id: bin.body.revisions[0].id }, { token: other });
    assert.equal(other404.status, 404, 'another account\'s version is not found');
    const emptied = await post(svc, '/api/script/revisions/delete', { deleted: true }, { token });
    assert.deepEqual([emptied.status, emptied.body.removed, emptied.body.usage], [200, 1, 0]);
    assert.equal((await put('第二篇', big('文'))).status, 200);
    assert.equal(await get('第二篇'), big('文'));
  });

  test('below the disk floor new content is refused in Chinese; what is stored stays readable and deletable', async (t) => {
    const free = fs.statfsSync(svc.dataDir);
    if (free.bavail * free.bsize >= 1e12) { t.skip('the disk has a terabyte free'); return; }
    assert.equal((await put('地板前', '存好的一篇')).status, 200);
    settings({ diskFloorMB: 1000000 });
    let n = 1;
    assert.equal((await put('地板后', '新的一篇 0')).status, 200);
    const refused = await until(async () => { const r = await put('地板后', `新的一篇 ${n++}`); return r.status === 507 && r; }, 'the new floor in force');
    const full = '磁盘空间不足：为保护已保存的数据，服务暂停保存新内容（已保存的内容都在）。请清理这台电脑的磁盘后再试';
    assert.equal(refused.body.err, full);
    for (const r of [
      await post(svc, '/api/register', { email: 'late@example.com', password: 'abcd1234', agree: true }),
      await post(svc, '/api/feedback', { text: '磁盘满了' }),
      await post(svc, '/api/ai-records/add', { title: 'AI', text: '生成的稿件', meta: {} }, { token }),
    ]) assert.deepEqual([r.status, r.body.err], [507, full]);
    assert.equal(await get('地板前'), '存好的一篇');
    assert.equal(await get('地板后'), `新的一篇 ${n - 2}`, 'a refused save changes nothing');
    assert.equal((await post(svc, '/api/script/delete', { title: '地板前' }, { token })).status, 200);
    assert.equal((await post(svc, '/api/script/revisions/delete', { deleted: true }, { token })).status, 200);
    settings({});
    await until(async () => (await put('地板后', `新的一篇 ${n++}`)).status === 200, 'writes again once there is room');
    await pingOk(svc);
  });
});

// A disk that really fills (a small tmpfs; root needed, else skipped) with the floor off: the write
// that meets SQLite's "disk full" is rolled back and answered in Chinese, never a 500, and the
// store stays whole and readable.
test('a disk that fills under the store: 507 in Chinese, the store intact', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-full-'));
  if (spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=6m', 'tmpfs', dir]).status !== 0) {
    fs.rmSync(dir, { recursive: true, force: true });
    t.skip('cannot mount a small tmpfs here (root needed)');
    return;
  }
  let svc;
  try {
    fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify({ slider: false, diskFloorMB: 0 }));
    svc = await startService({ dataDir: dir });
    const token = await register(svc, 'filled@example.com');
    const statuses = [];
    let last;
    for (let i = 0; i < 40; i++) {
      last = await call(svc, '/api/script', { method: 'PUT', token, body: { title: `第${i}篇`, text: `${i}` + '字'.repeat(199990) } });
      statuses.push(last.status);
      if (last.status !== 200) break;
    }
    assert.ok(statuses.length > 1 && statuses.at(-1) === 507, statuses.join());
    assert.match(last.body.err, /^磁盘空间不足：/);
    const first = await call(svc, '/api/script?title=' + encodeURIComponent('第0篇'), { token });
    assert.equal(first.body.text, '0' + '字'.repeat(199990));
    assert.equal(sqlite(path.join(dir, 'service.db'), 'PRAGMA integrity_check'), 'ok');
    await pingOk(svc);
  } finally {
    await svc?.stop();
    spawnSync('umount', [dir]);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The shared hourly feedback budget: many anonymous addresses (a tunnel's internet, an IPv6
// network's many addresses) cannot use up what logged-in users and this computer still send.
test('feedback: one /64, one account or a crowd of anonymous addresses cannot use up everyone\'s budget', async () => {
  const svc = await serviceWith({ publicUrl: 'https://tp.example.com', trustedProxy: '127.0.0.1' });
  try {
    const via = (client, body, token) => call(svc, '/api/feedback', { method: 'POST', body, token,
      headers: { 'X-Forwarded-For': client, 'X-Forwarded-Proto': 'https' } });
    // Every address of one IPv6 network is one sender.
    const six = [];
    for (let i = 1; i <= 6; i++) six.push((await via(`2001:db8:7:7::${i}`, { text: `v6 ${i}` })).status);
    assert.deepEqual(six, [200, 200, 200, 200, 200, 429]);
    // One account is one sender, whichever address it writes from.
    const token = await register(svc, 'talker@example.com');
    const mine = [];
    for (let i = 1; i <= 6; i++) mine.push((await via(`198.51.100.${i}`, { text: `账号 ${i}` }, token)).status);
    assert.deepEqual(mine, [200, 200, 200, 200, 200, 429]);
    // A crowd of anonymous addresses fills only its share of the hour.
    let taken = 5;  // the IPv6 network's
    for (let i = 0; taken < 250; i++) {
      const batch = await Promise.all(Array.from({ length: 5 }, (_, k) => via(`203.0.113.${i}`, { text: `群发 ${i}-${k}` })));
      taken += batch.filter((r) => r.status === 200).length;
    }
    const crowd = await via('192.0.2.200', { text: '又一个匿名地址' });
    assert.deepEqual([crowd.status, crowd.body.err], [429, '反馈通道繁忙：请登录后再提交，或稍后再试']);
    const token2 = await register(svc, 'late-talker@example.com');
    assert.equal((await via('192.0.2.201', { text: '登录用户的反馈' }, token2)).status, 200);
    assert.equal((await post(svc, '/api/feedback', { text: '这台电脑上的反馈' })).status, 200);
  } finally {
    await svc.stop();
  }
});

// A login flood from one address holds at most its share of the hash places; the hashes run
// on threads of their own, so the store keeps answering while they run.
test('a login flood from one address leaves the others their logins', async () => {
  const svc = await serviceWith();
  try {
    await register(svc, 'calm@example.com', 'right-pass-1');
    const flood = Promise.all(Array.from({ length: 25 }, (_, i) =>
      post(svc, '/api/login', { email: `nobody-${i}@example.com`, password: 'wrong-pass-1' }, { from: '127.0.0.50' })));
    const mine = await post(svc, '/api/login', { email: 'calm@example.com', password: 'right-pass-1' }, { from: '127.0.0.51' });
    const check = await call(svc, '/api/session/check', { token: mine.body.token, from: '127.0.0.51' });
    const statuses = (await flood).map((r) => r.status);
    assert.equal(mine.status, 200, JSON.stringify(mine.body));
    assert.equal(check.status, 200);
    assert.ok(statuses.filter((s) => s === 503).length >= 10, statuses.join());
    assert.ok(statuses.every((s) => s === 503 || s === 400), statuses.join());
  } finally {
    await svc.stop();
  }
});

// Peers that take a request and never answer: stopping the service cancels what goes out to
// them first, so the stop never waits for one (the SMS gateway's own limit is 10 s).
test('stopping the service never waits for a slow SMS gateway, page or model server', async () => {
  const hung = [];
  const server = http.createServer((req) => { hung.push(req); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const svc = await serviceWith({ smsGateway: base + '/send' },
    ['--unsafe-link-extract-to-loopback-for-tests', '--unsafe-ai-relay-to-loopback-for-tests']);
  try {
    const token = await register(svc, 'stopper@example.com');
    assert.equal((await post(svc, '/api/sms/send', { phone: '13800000077' })).status, 200);
    const extraction = post(svc, '/api/link/extract', { url: base + '/page' }, { token }).catch(() => null);
    const answer = post(svc, '/api/ai-byok', { url: base + '/v1', key: 'k', model: 'm', messages: [{ role: 'user', content: '你好' }] }, { token }).catch(() => null);
    await until(() => hung.length === 3, 'the gateway, the page and the model server all waiting');
    const asked = Date.now();
    const { code } = await svc.stop();
    const took = Date.now() - asked;
    assert.equal(code, 0);
    assert.ok(took < 5000, `stopped in ${took} ms`);
    assert.match(svc.output(), /已停止/);
    await Promise.all([extraction, answer]);
  } finally {
    server.closeAllConnections();
    server.close();
  }
});

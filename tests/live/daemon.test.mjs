// The collector daemon inside the real veltra-service: its own port, the pairing code (loopback
// only), pairing on the WebSocket with a wrong code then the right one on the same connection,
// the token on a second connection, a revoked token refused, the code changing after its period,
// the authentication deadline, comments for authenticated connections only (with and without
// `subscribe`), the local stream receiving the same ones, `status` with `online`, junk dropped
// without closing a good connection, foreign origins refused, and a stranger on the Wi-Fi (the
// network-namespace host) getting nothing but `auth_err`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WebSocket } from 'ws';
import { runServiceToExit, serviceBin, startService } from '../support/service.mjs';
import { openStream } from '../support/sse.mjs';
import { waitFor } from '../support/wait.mjs';
import { peerMachine } from '../support/netns.mjs';

let svc, key;

before(async () => {
  svc = await startService({ env: { VELTRA_COLLECTOR_AUTH_MS: '1500' } });
  key = (await (await fetch(svc.url + '/api/live/local-key')).json()).key;
});
after(async () => { await svc?.stop(); });

// A WebSocket client that keeps every message, parsed, and waits for the next matching one.
function connect(base, { headers, origin } = {}) {
  return new Promise((resolve) => {
    const ws = new WebSocket(base.replace('http', 'ws') + '/solvane', { headers, origin });
    const c = { ws, got: [], waiters: [], closed: null, status: 0 };
    c.send = (m) => ws.send(typeof m === 'string' ? m : JSON.stringify(m));
    c.next = (pred, timeout = 5000, from = 0) => {
      const hit = c.got.slice(from).find(pred);
      if (hit) return Promise.resolve(hit);
      return new Promise((ok, fail) => {
        const w = { pred, ok };
        const t = setTimeout(() => { c.waiters.splice(c.waiters.indexOf(w), 1); fail(new Error('no matching message; got ' + JSON.stringify(c.got))); }, timeout);
        w.ok = (m) => { clearTimeout(t); ok(m); };
        c.waiters.push(w);
      });
    };
    c.type = (t, timeout, from) => c.next((m) => m.type === t, timeout, from);
    ws.on('message', (data, binary) => {
      if (binary) return;
      const m = JSON.parse(data.toString());
      c.got.push(m);
      for (const w of [...c.waiters]) if (w.pred(m)) { c.waiters.splice(c.waiters.indexOf(w), 1); w.ok(m); }
    });
    ws.on('open', () => resolve(c));
    ws.on('unexpected-response', (req, res) => { c.status = res.statusCode; resolve(c); });
    ws.on('close', (code) => { c.closed = code; resolve(c); });
    ws.on('error', () => {});
  });
}
const pairCode = async () => (await (await fetch(svc.collectorUrl + '/solvane/pair')).json()).pair_code;
const push = (text, extra = {}) => fetch(svc.url + '/api/live/collect/push', {
  method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TP-Local-Key': key },
  body: JSON.stringify({ type: 'dm', user: '观众甲', text, ...extra }),
}).then((r) => r.json());
const paired = async () => {
  const c = await connect(svc.collectorUrl);
  c.send({ type: 'auth', pair_code: await pairCode() });
  const ok = await c.type('auth_ok');
  await c.type('hello');
  return Object.assign(c, { token: ok.token });
};

test('the daemon listens on its own port and answers the pages\' probe with its device name', async () => {
  assert.match(svc.output(), /^collectord listening on 127\.0\.0\.1:\d+$/m);
  const f = await (await fetch(svc.collectorUrl + '/api/features')).json();
  assert.equal(f.ok, true);
  assert.ok(f.name && f.collector.name === f.name);
  // The service's port keeps its own paths; the daemon's have theirs.
  assert.equal((await fetch(svc.url + '/solvane/pair')).status, 404);
  assert.equal((await fetch(svc.collectorUrl + '/api/script/list')).status, 404);
  assert.equal((await fetch(svc.collectorUrl + '/solvane')).status, 426);
});

test('the pages\' probe with their usual headers passes the daemon\'s preflight from the service\'s origin only', async () => {
  const ask = (origin) => fetch(svc.collectorUrl + '/api/features', { method: 'OPTIONS', headers: {
    Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization,content-type' } });
  const ours = await ask(svc.url);
  assert.equal(ours.status, 204);
  assert.equal(ours.headers.get('access-control-allow-headers'), 'Content-Type, Authorization');
  assert.equal(ours.headers.get('access-control-allow-origin'), svc.url);
  assert.equal((await ask('https://evil.example')).status, 403);
});

test('a daemon port asked for that is taken ends the service with exit code 1', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-daemon-'));
  try {
    const r = await runServiceToExit({ dataDir, args: ['--collector-port', String(svc.collectorPort)] });
    assert.equal(r.code, 1);
    assert.match(r.output, /无法监听/);
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test('the pairing code goes to this computer only; a proxied request counts as another machine', async () => {
  const r = await fetch(svc.collectorUrl + '/solvane/pair');
  const p = await r.json();
  assert.match(p.pair_code, /^\d{8}$/);
  assert.equal(p.port, svc.collectorPort);
  const proxied = await fetch(svc.collectorUrl + '/solvane/pair', { headers: { 'X-Forwarded-For': '203.0.113.5' } });
  assert.equal(proxied.status, 403);
  assert.ok(!(await proxied.text()).includes(p.pair_code));
});

test('a wrong code keeps the connection; the right one pairs it; its token pairs a second one', async () => {
  const c = await connect(svc.collectorUrl);
  const code = await pairCode();
  const wrong = code.replace(/^./, (d) => String((Number(d) + 1) % 10));
  c.send({ type: 'auth', pair_code: wrong });
  const err = await c.type('auth_err');
  assert.match(err.reason, /配对码/);
  assert.equal(c.closed, null);
  c.send({ type: 'auth', pair_code: code });
  const ok = await c.type('auth_ok');
  assert.match(ok.token, /^[A-Za-z0-9_-]{40,}$/);
  const hello = await c.type('hello');
  assert.equal(hello.proto, 1);
  assert.equal(typeof hello.collector.name, 'string');
  assert.equal(typeof hello.collector.profiles, 'number');
  const st = await c.type('status');
  assert.equal(st.collecting, false);
  assert.ok(st.online.main >= 1);

  const second = await connect(svc.collectorUrl);
  second.send({ type: 'auth', token: ok.token });
  const ok2 = await second.type('auth_ok');
  assert.equal(ok2.token, undefined);
  await second.type('hello');
  // Both count as this computer's pages; the first hears of the second.
  await c.next((m) => m.type === 'status' && m.online.main >= 2);
  c.ws.close(); second.ws.close();
});

test('comments go to authenticated connections only: by room when subscribed, all otherwise; the local stream gets the same', async () => {
  const all = await paired();
  const roomA = await paired();
  roomA.send({ type: 'subscribe', rooms: ['700000000001'] });
  const stranger = await connect(svc.collectorUrl);
  stranger.send({ type: 'subscribe', rooms: ['700000000001'] });
  const local = await openStream(`${svc.url}/api/live/companion/stream?token=guest`);
  try {
    roomA.send({ type: 'ping' });
    await roomA.type('pong');  // the subscription is in before the comments below
    await push('房间A的弹幕', { room: '700000000001' });
    await push('房间B的弹幕', { room: '700000000002' });
    await push('没有房间的弹幕');
    const texts = (c) => c.got.filter((m) => m.type === 'danmaku').map((m) => m.text);
    await waitFor(() => texts(all).length === 3, { what: 'three comments on the unsubscribed connection' });
    await waitFor(() => texts(roomA).length === 2, { what: 'two comments on the subscribed connection' });
    assert.deepEqual(texts(all), ['房间A的弹幕', '房间B的弹幕', '没有房间的弹幕']);
    assert.deepEqual(texts(roomA), ['房间A的弹幕', '没有房间的弹幕']);
    const d = all.got.find((m) => m.type === 'danmaku');
    assert.equal(d.user, '观众甲');
    assert.equal(d.plat, 'douyin');
    assert.ok(Math.abs(d.ts - Date.now() / 1000) < 60);
    await waitFor(() => local.events.filter((e) => e.json?.type === 'dm').length === 3);
    assert.deepEqual(local.events.filter((e) => e.json?.type === 'dm').map((e) => e.json.text), texts(all));
    // The connection that never authenticated got nothing.
    stranger.send({ type: 'ping' });
    await stranger.type('pong');
    assert.deepEqual(stranger.got.map((m) => m.type), ['pong']);
  } finally {
    local.close(); all.ws.close(); roomA.ws.close(); stranger.ws.close();
  }
});

test('junk is dropped without closing a good connection: binary, not JSON, unknown, oversized', async () => {
  const c = await paired();
  c.ws.send(Buffer.from([1, 2, 3]));
  c.send('not json {');
  c.send({ type: 'launch-missiles' });
  c.send(JSON.stringify({ type: 'ping', pad: 'x'.repeat(8000) }));
  c.send('[1,2]');
  c.send({ type: 'ping' });
  await c.type('pong');
  assert.deepEqual(c.got.filter((m) => m.type === 'pong').length, 1);
  assert.equal(c.closed, null);
  c.ws.close();
});

test('a connection that does not authenticate in time is closed; a page of another origin gets the socket only, never the pairing code', async () => {
  const c = await connect(svc.collectorUrl);
  await waitFor(() => c.closed !== null, { timeout: 8000, what: 'the deadline closing the connection' });
  assert.equal(c.closed, 1008);
  assert.equal(c.got.at(-1)?.type, 'auth_err');
  // The collect viewer opens the socket from a file (Origin null) or from any static server; the
  // socket's own pairing is its lock, and a foreign page cannot read the code.
  for (const origin of ['null', 'http://192.168.1.50:8000', 'https://evil.example']) {
    const foreign = await connect(svc.collectorUrl, { origin });
    assert.equal(foreign.status, 0, origin);
    // One guess only: the tries of this address share one bucket with the other tests.
    if (origin === 'null') {
      foreign.send({ type: 'auth', pair_code: '00000000' === (await pairCode()) ? '11111111' : '00000000' });
      await foreign.type('auth_err');
    }
    assert.ok(!foreign.got.some((m) => m.type === 'hello' || m.type === 'danmaku'), origin);
    foreign.ws.close();
  }
  const pair = await fetch(svc.collectorUrl + '/solvane/pair', { headers: { Origin: 'https://evil.example' } });
  assert.equal(pair.status, 403);
  assert.equal(pair.headers.get('access-control-allow-origin'), null);
  const features = await fetch(svc.collectorUrl + '/api/features', { headers: { Origin: 'null' } });
  assert.equal(features.status, 403);
  const ours = await connect(svc.collectorUrl, { origin: svc.url });
  assert.equal(ours.status, 0);
  assert.equal(ours.closed, null);
  ours.ws.close();
});

test('tokens are listed and revoked by the administrator; a revoked token is refused and its page dropped', async () => {
  const c = await paired();
  c.ws.close();
  const open = await connect(svc.collectorUrl);
  open.send({ type: 'auth', token: c.token });
  await open.type('hello');
  const list = execFileSync(serviceBin, ['collector-tokens', 'list', '--data-dir', svc.dataDir], { encoding: 'utf8' });
  assert.match(list, /^\d+ {2}配对于 .* 来自 127\.0\.0\.1$/m);
  assert.ok(!list.includes(c.token));
  const out = execFileSync(serviceBin, ['collector-tokens', 'revoke-all', '--data-dir', svc.dataDir], { encoding: 'utf8' });
  assert.match(out, /已撤销 \d+ 个/);
  // The page still connected with it is told and dropped.
  assert.match((await open.type('auth_err', 8000)).reason, /撤销/);
  await waitFor(() => open.closed !== null, { timeout: 8000, what: 'the revoked page closed' });
  assert.equal(open.closed, 1008);
  const again = await connect(svc.collectorUrl);
  again.send({ type: 'auth', token: c.token });
  assert.match((await again.type('auth_err')).reason, /令牌已失效/);
  assert.equal(again.closed, null);
  again.ws.close();
});

test('the pairing code changes after its period', async () => {
  const s = await startService({ env: { VELTRA_PAIR_CODE_MS: '300' } });
  try {
    const code = async () => (await (await fetch(s.collectorUrl + '/solvane/pair')).json()).pair_code;
    const first = await code();
    await waitFor(async () => (await code()) !== first, { timeout: 5000, what: 'a new code' });
    const c = await connect(s.collectorUrl);
    c.send({ type: 'auth', pair_code: first });
    await c.type('auth_err');
    c.ws.close();
  } finally {
    await s.stop();
  }
});

test('a stranger on the Wi-Fi gets only auth_err without a token; pairing code and local key are refused', async (t) => {
  const peer = await peerMachine();
  if (!peer) { t.skip('no second machine: ' + peerMachine.why); return; }
  const s = await startService({ args: ['--host', '0.0.0.0'] });
  try {
    const far = `http://${peer.hostAddr}:${s.collectorPort}`;
    assert.equal((await peer.fetch(far + '/solvane/pair')).status, 403);
    assert.equal((await peer.fetch(`http://${peer.hostAddr}:${s.port}/api/live/local-key`)).status, 403);
    const w = await peer.ws(far.replace('http', 'ws') + '/solvane');
    assert.equal(w.status, 0);
    w.send({ type: 'auth', pair_code: '00000000' });
    w.send({ type: 'auth', token: 'guessed-token' });
    w.send({ type: 'subscribe', rooms: [] });
    await waitFor(() => w.messages.filter((m) => m.type === 'auth_err').length === 2);
    const k = (await (await fetch(s.url + '/api/live/local-key')).json()).key;
    await fetch(s.url + '/api/live/collect/push', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TP-Local-Key': k }, body: JSON.stringify({ text: '陌生人看不到' }) });
    w.send({ type: 'ping' });
    await w.next((m) => m.type === 'pong');
    assert.deepEqual(w.messages.map((m) => m.type), ['auth_err', 'auth_err', 'pong']);
    // Paired from the peer with this computer's code, it counts as remote.
    const pairing = await (await fetch(s.collectorUrl + '/solvane/pair')).json();
    assert.match(pairing.lan_ip, /^\d+\.\d+\.\d+\.\d+$/);  // listening on the LAN: an address a phone can use
    const code = pairing.pair_code;
    const local = await connect(s.collectorUrl);
    local.send({ type: 'auth', pair_code: code });
    await local.type('hello');
    w.send({ type: 'auth', pair_code: code });
    await w.next((m) => m.type === 'hello');
    await local.next((m) => m.type === 'status' && m.online.main === 1 && m.online.remote === 1);
    local.ws.close(); w.close();
  } finally {
    await s.stop();
    await peer.close();
  }
});

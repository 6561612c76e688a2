// Pairing through the real service, seen from another machine: a network namespace joined by a
// veth pair stands for a phone on the same Wi-Fi. No key, a wrong key and an old key are refused
// with a Chinese reason; the key of the stage's QR address is accepted; renewing the key drops
// paired phones; this computer's pages need nothing; posts from other machines are rate-limited.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { serviceBin, startService } from '../support/service.mjs';
import { openStream } from '../support/sse.mjs';
import { waitFor } from '../support/wait.mjs';
import { peerMachine } from '../support/netns.mjs';
import { pipeline } from '../support/pipeline.mjs';

let svc, peer, far;
const enc = encodeURIComponent;
const chan = 'teleprompter-default';

before(async () => {
  peer = await peerMachine();
  if (!peer) return;
  svc = await startService({ args: ['--host', '0.0.0.0'], env: { VELTRA_SSE_HEARTBEAT_MS: '200' } });
  far = `http://${peer.hostAddr}:${svc.port}`;
});
after(async () => {
  await svc?.stop();
  await peer?.close();
});

const skip = (t) => { if (!peer) { t.skip('no second machine: ' + peerMachine.why); return true; } return false; };
// The key as this computer's stage gets it: inside the phone address of /rc/net.
const qrKey = async () => {
  const net = await (await fetch(`${svc.url}/rc/net?code=default`)).json();
  const mine = net.lan.find((c) => new URL(c.url).hostname === peer.hostAddr) || net.lan[0];
  return new URL(mine.url).searchParams.get('k');
};
const keyFile = () => fs.readFileSync(path.join(svc.dataDir, 'pairing.key'), 'utf8').trim();
const relay = (p, k) => `${far}/rc/${p}?chan=${enc(chan)}${k === undefined ? '' : '&k=' + enc(k)}`;
const postFrom = (k, msg = { type: 'toggle' }) =>
  peer.fetch(relay('cmd', k), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(msg) });

test('the stage gets the key inside its phone addresses; another machine gets addresses without it', async (t) => {
  if (skip(t)) return;
  const k = await qrKey();
  assert.equal(k, keyFile());
  const fromPeer = await peer.fetch(`${far}/rc/net?code=default`);
  assert.equal(fromPeer.status, 200);
  assert.ok(fromPeer.json.lan.length > 0);
  for (const c of fromPeer.json.lan) assert.equal(new URL(c.url).searchParams.get('k'), null, c.url);
  assert.ok(!fromPeer.text.includes(k));
});

test('relay requests from another machine need the key: none, empty or wrong are refused with a Chinese reason', async (t) => {
  if (skip(t)) return;
  const k = await qrKey();
  const wrong = k.slice(0, -1) + (k.endsWith('A') ? 'B' : 'A');
  const cases = [
    // [what, key, reason]
    ['no key', undefined, /还没有配对.*扫描.*二维码/],
    ['empty key', '', /还没有配对.*扫描.*二维码/],
    ['wrong key', wrong, /已失效.*重新扫描.*二维码/],
    ['a key of another length', k + k, /已失效.*重新扫描.*二维码/],
  ];
  for (const [what, key, reason] of cases) {
    for (const r of [await postFrom(key), await peer.fetch(relay('status', key)), await peer.fetch(relay('events', key))]) {
      assert.equal(r.status, 403, what);
      assert.equal(r.json.ok, false, what);
      assert.match(r.json.err, reason, what);
    }
  }
  // Nothing refused reached the channel.
  const stage = await openStream(`${svc.url}/rc/events?chan=${enc(chan)}`);
  await postFrom(wrong, { type: 'marker', n: 1 });
  await fetch(`${svc.url}/rc/cmd?chan=${enc(chan)}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"type":"marker","n":2}' });
  await stage.next((e) => e.json?.n === 2);
  assert.deepEqual(stage.events.filter((e) => e.json?.type === 'marker').map((e) => e.json.n), [2]);
  stage.close();
});

test('with the QR\'s key a phone elsewhere drives the stage and hears it; this computer needs nothing', async (t) => {
  if (skip(t)) return;
  const k = await qrKey();
  const stage = await openStream(`${svc.url}/rc/events?chan=${enc(chan)}`);
  const phone = await peer.stream(relay('events', k) + '&role=remote');
  assert.equal(phone.status, 200);
  await stage.next((e) => e.json?.type === 'connected');

  const sent = await postFrom(k, { type: 'scrollBy', value: 120 });
  assert.equal(sent.status, 200);
  assert.equal(sent.json.delivered, 2);
  await stage.next((e) => e.json?.type === 'scrollBy');
  const st = await fetch(`${svc.url}/rc/cmd?chan=${enc(chan)}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ type: '_state', role: 'main', s: { speed: 200 } }) });
  assert.equal(st.status, 200);
  await phone.next((e) => e.json?.type === '_state');
  const presence = await peer.fetch(relay('status', k));
  assert.deepEqual(presence.json, { ok: true, main: 1, remote: 1 });
  assert.deepEqual(await (await fetch(`${svc.url}/rc/status?chan=${enc(chan)}`)).json(), { ok: true, main: 1, remote: 1 });
  phone.close();
  stage.close();
});

test('a proxy or tunnel on this computer does not make its callers local', async (t) => {
  if (skip(t)) return;
  for (const h of [{ 'X-Forwarded-For': '203.0.113.9' }, { Forwarded: 'for=203.0.113.9' }, { 'X-Real-IP': '203.0.113.9' }]) {
    const r = await fetch(`${svc.url}/rc/status?chan=${enc(chan)}`, { headers: h });
    assert.equal(r.status, 403, JSON.stringify(h));
    const net = await (await fetch(`${svc.url}/rc/net?code=default`, { headers: h })).json();
    for (const c of net.lan) assert.equal(new URL(c.url).searchParams.get('k'), null);
  }
});

test('renewing the key drops paired phones and refuses the old key; this computer\'s streams stay', async (t) => {
  if (skip(t)) return;
  const old = await qrKey();
  const stage = await openStream(`${svc.url}/rc/events?chan=${enc(chan)}`);
  const phone = await peer.stream(relay('events', old) + '&role=remote');
  assert.equal(phone.status, 200);

  const out = execFileSync(serviceBin, ['renew-pairing-key', '--data-dir', svc.dataDir], { encoding: 'utf8' });
  assert.match(out, /已更换配对密钥/);
  const renewed = keyFile();
  assert.notEqual(renewed, old);
  assert.ok(!out.includes(renewed), 'the key is never printed');

  await waitFor(() => phone.closed(), { what: 'the paired phone to be dropped' });
  assert.match(svc.output(), /配对密钥已更换/);
  for (const r of [await peer.fetch(relay('status', old)), await postFrom(old), await peer.fetch(relay('events', old))]) {
    assert.equal(r.status, 403);
    assert.match(r.json.err, /已失效.*重新扫描/);
  }
  assert.equal(await qrKey(), renewed, 'the stage\'s QR carries the new key');
  assert.equal((await peer.fetch(relay('status', renewed))).status, 200);
  assert.equal(stage.closed(), false);
  assert.equal((await (await fetch(`${svc.url}/rc/status?chan=${enc(chan)}`)).json()).main, 1);
  stage.close();
});

test('posts from another machine are rate-limited per address with a clear status; this computer is not', async (t) => {
  if (skip(t)) return;
  const k = await qrKey();
  const body = '{"type":"scrollBy","value":1}';
  const raw = (host, key) => `POST /rc/cmd?chan=${enc('teleprompter-rate')}${key ? '&k=' + key : ''} HTTP/1.1\r\nHost: ${host}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
  const n = 400;
  const fromPeer = await peer.pipeline(svc.port, raw(`${peer.hostAddr}:${svc.port}`, k), n);
  assert.equal(fromPeer.statuses.length, n);
  // A burst of 100 passes at once (a slider dragged); the flood behind it does not.
  assert.ok(fromPeer.statuses.slice(0, 100).every((s) => s === 200), fromPeer.statuses.join(','));
  const limited = fromPeer.statuses.map((s, i) => [s, i]).filter(([s]) => s === 429);
  assert.ok(limited.length > 100, `${limited.length} refused`);
  const first = fromPeer.bodies[limited[0][1]];
  assert.match(first.head, /retry-after: 1/i);
  assert.match(JSON.parse(first.body).err, /太频繁/);

  const local = await pipeline({ host: '127.0.0.1', port: svc.port, raw: raw(`127.0.0.1:${svc.port}`), count: n });
  assert.ok(local.statuses.length === n && local.statuses.every((s) => s === 200));
});

// The collector's control through the real veltra-service, which runs the real collector as its
// child: the local key on every path, login status after a real check, start with one collector
// per room and per profile, comments from a platform stand-in reaching the local comment stream
// end to end, stop, a collector that ends by itself, the bounded log, and the QR window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { openStream } from '../support/sse.mjs';
import { waitFor } from '../support/wait.mjs';
import { chromiumPath } from '../support/browser.mjs';
import { startX } from '../support/x11.mjs';
import * as pb from '../collector/pb.mjs';
import { startPlatform, platformEnv, tempDir } from '../collector/standins.mjs';

let svc, platform, x, data, key;

before(async () => {
  platform = await startPlatform();
  x = await startX();
  data = tempDir();
  const dataDir = tempDir('veltra-collector-svc-');
  const env = platformEnv(platform, data, { TP_BROWSER: chromiumPath(), TP_LOGIN_WAIT_MS: '6000', DISPLAY: x.display });
  delete env.LOCAL_KEY_FILE;
  svc = await startService({ dataDir, env });
  key = (await call('/api/live/local-key')).body.key;
});
after(async () => {
  await call('/api/live/collector/stop', { method: 'POST', body: {} }).catch(() => {});
  await svc?.stop();
  await platform?.close();
});

async function call(p, { method = 'GET', body, headers } = {}) {
  const r = await fetch(svc.url + p, {
    method,
    headers: { ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}), ...(key ? { 'X-TP-Local-Key': key } : {}), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: await r.json() };
}
const gz = (list) => pb.frame(pb.gzip(pb.response(list.map(([nick, content]) => pb.chatEntry({ nick, content })))), { type: 1 });

test('every control path refuses a missing or wrong local key', async () => {
  const paths = [['GET', 'login-status'], ['POST', 'open-login', {}], ['GET', 'status'], ['POST', 'start', { room: '123456' }],
    ['POST', 'stop', {}], ['POST', 'logs', { lines: 80 }]];
  for (const [method, name, body] of paths) {
    for (const k of ['', 'wrong-key']) {
      const r = await call('/api/live/collector/' + name, { method, body, headers: { 'X-TP-Local-Key': k } });
      assert.equal(r.status, 401, `${name} ${k}`);
      assert.equal(r.body.ok, false);
    }
  }
});

test('start: comments reach the local stream; one collector per room and per profile; stop; the log', async () => {
  const ls = await call('/api/live/collector/login-status');
  assert.equal(ls.status, 200);
  assert.equal(ls.body.node, true);
  assert.deepEqual(ls.body.profiles, [{ name: 'douyin_viewer_default', state: 'none' }]);

  const stream = await openStream(`${svc.url}/api/live/companion/stream?token=guest`);
  try {
    const started = await call('/api/live/collector/start', { method: 'POST', body: { room: '7312345678' } });
    assert.deepEqual(started.body, { ok: true, room: '7312345678' });
    let st = await call('/api/live/collector/status');
    assert.equal(st.body.running, true);
    assert.equal(st.body.room, '7312345678');
    // the same room, or another room on the same profile: refused
    assert.equal((await call('/api/live/collector/start', { method: 'POST', body: { room: '7312345678' } })).status, 409);
    const other = await call('/api/live/collector/start', { method: 'POST', body: { room: '999888', profile: 'douyin_viewer_default' } });
    assert.equal(other.status, 409);
    assert.match(other.body.err, /观众号/);
    for (const bad of [{ room: '--headless' }, { room: 'a\nb' }, { room: '123456', profile: '../etc' }]) {
      assert.equal((await call('/api/live/collector/start', { method: 'POST', body: bad })).status, 400, JSON.stringify(bad));
    }

    await waitFor(() => platform.openPushes().length > 0, { timeout: 30000, what: 'the collector at the push socket' });
    platform.send(gz([['小王', '主播好'], ['阿花', '<b>多少钱</b>']]));
    const e = await stream.next((ev) => ev.json?.type === 'dm' && ev.json.text === '<b>多少钱</b>', 15000);
    assert.equal(e.json.user, '阿花');

    const lines = (await call('/api/live/collector/logs', { method: 'POST', body: { lines: 80 } })).body.lines;
    assert.ok(lines.some((l) => l.includes('===== 弹幕采集器启动 =====')), lines.join('\n'));
    assert.ok(lines.some((l) => l.endsWith('弹幕 [阿花]: <b>多少钱</b>')));
    assert.ok(lines.some((l) => l.includes('已向后端取得本机密钥')));
    assert.ok((await call('/api/live/collector/logs', { method: 'POST', body: { lines: 2 } })).body.lines.length === 2);

    await call('/api/live/collector/stop', { method: 'POST', body: {} });
    st = await waitFor(async () => { const s = await call('/api/live/collector/status'); return !s.body.running && s.body.exited && s.body; },
      { timeout: 20000, what: 'stopped' });
    assert.equal(st.exited.code, 0);
    assert.equal(st.exited.stopped, true);
  } finally {
    stream.close();
  }
});

test('a collector that ends by itself is reported by status', async () => {
  platform.pages.set('/s/dead', { status: 404, body: '' });
  const r = await call('/api/live/collector/start', { method: 'POST', body: { room: `看直播 ${platform.base}/s/dead` } });
  assert.equal(r.body.ok, true);
  const st = await waitFor(async () => {
    const s = (await call('/api/live/collector/status')).body;
    return !s.running && s.exited && s.exited.code === 2 && s;
  }, { timeout: 20000, what: 'the exit' });
  assert.equal(st.exited.stopped, false);
  const lines = (await call('/api/live/collector/logs', { method: 'POST', body: {} })).body.lines;
  assert.ok(lines.some((l) => l.endsWith('❌ 解析失败：分享链接可能已失效或直播间未开播。')));
});

test('the daemon\'s own capture runs the same collector under the same rule', async () => {
  const collect = async (room) => {
    const r = await fetch(`${svc.collectorUrl}/solvane/collect?room=${room}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    return { status: r.status, body: await r.json() };
  };
  assert.equal((await collect('556677')).body.ok, true);
  const st = (await call('/api/live/collector/status')).body;
  assert.equal(st.running, true);
  assert.equal(st.room, '556677');
  // the default profile is taken: a second room is refused, by the daemon and by the page's path
  assert.equal((await collect('556678')).status, 409);
  assert.equal((await call('/api/live/collector/start', { method: 'POST', body: { room: '556678' } })).status, 409);
  await call('/api/live/collector/stop', { method: 'POST', body: { room: '556677' } });
  // not running at once; the profile is free once the program has closed its browser and ended
  assert.equal((await call('/api/live/collector/status')).body.running, false);
  await waitFor(async () => (await call('/api/live/collector/status')).body.collectors.length === 0, { timeout: 20000, what: 'ended' });
});

test('open-login: the QR window logs in, then login-status says logged', async () => {
  platform.pages.set('/', { body: `<!doctype html><meta charset="utf-8"><title>抖音</title><script>
    setTimeout(() => { document.cookie = 'sessionid=abc; max-age=86400'; }, 1000);</script>` });
  const r = await call('/api/live/collector/open-login', { method: 'POST', body: { profile: 'douyin_viewer_default', force: true } });
  assert.deepEqual(r.body, { ok: true });
  assert.equal((await call('/api/live/collector/open-login', { method: 'POST', body: { force: true } })).status, 409);
  await waitFor(async () => (await call('/api/live/collector/login-status')).body.profiles[0].state === 'logged',
    { timeout: 30000, interval: 300, what: 'logged' });
  const lines = (await call('/api/live/collector/logs', { method: 'POST', body: { lines: 200 } })).body.lines;
  assert.ok(lines.includes('✅ 登录成功，登录态已保存到本机目录：'));
  assert.ok(!lines.join('\n').includes('sessionid=abc'));
});

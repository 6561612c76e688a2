// The live assistant's paths through the real veltra-service: the local key (its file, this
// computer only, a proxied loopback request counts as another machine), comments pushed with the
// key reaching the local comment stream (bounded, de-duplicated), the companion reader saying
// plainly that it cannot run here, the local assistant's login flag, and share links resolved
// through a short-link stand-in with redirects, a refused private hop and a page holding the id.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { openStream } from '../support/sse.mjs';
import { waitFor } from '../support/wait.mjs';

let svc, links, linkPort;
const hits = [];

before(async () => {
  // The short-link host of the platform, on loopback: redirects, a page with the id, a private hop.
  links = http.createServer((req, res) => {
    hits.push(req.url);
    const to = (loc) => { res.writeHead(302, { Location: loc }); res.end(); };
    if (req.url === '/s/abc') return to('/s/step2');
    if (req.url === '/s/step2') return to('https://live.example.test/712345678901');
    if (req.url === '/s/page') return to(`http://127.0.0.1:${linkPort}/share/page?x=1`);
    if (req.url.startsWith('/share/page')) {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      return res.end('<html><script>var d={"roomId" : "7399887766554433221"};</script></html>');
    }
    if (req.url === '/s/private') return to('http://10.11.12.13/s/next');
    if (req.url === '/s/loop') return to('/s/loop');
    if (req.url === '/s/dead') { res.writeHead(200, { 'Content-Type': 'text/html' }); return res.end('<p>gone</p>'); }
    res.writeHead(404); res.end();
  });
  await new Promise((r) => links.listen(0, '127.0.0.1', r));
  linkPort = links.address().port;
  const dataDir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'veltra-live-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({
    liveShortHost: `127.0.0.1:${linkPort}`, liveWebHost: 'live.example.test', liveMainHost: 'www.example.test',
  }));
  svc = await startService({ dataDir, args: ['--unsafe-live-connect-to-loopback-for-tests'], env: { VELTRA_SSE_HEARTBEAT_MS: '200' } });
  svc.ownDir = dataDir;
});
after(async () => {
  await svc?.stop();
  if (svc?.ownDir) fs.rmSync(svc.ownDir, { recursive: true, force: true });
  links?.close();
});

const keyFile = () => path.join(svc.dataDir, 'account_data', 'local_api_key');
const json = async (p, { method = 'GET', body, headers = {} } = {}) => {
  const r = await fetch(svc.url + p, {
    method, headers: { ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: await r.json() };
};
const localKey = async () => (await json('/api/live/local-key', { headers: { Authorization: 'Bearer guest' } })).body.key;
const push = async (msg, key) => json('/api/live/collect/push', { method: 'POST', body: msg, headers: key === undefined ? {} : { 'X-TP-Local-Key': key } });

test('the local key: made at the first start in a file only the user can read, answered to this computer only', async () => {
  const st = fs.statSync(keyFile());
  assert.equal(st.mode & 0o777, 0o600);
  const onDisk = fs.readFileSync(keyFile(), 'utf8').trim();
  assert.ok(onDisk.length >= 40);
  const r = await json('/api/live/local-key');
  assert.equal(r.status, 200);
  assert.deepEqual(r.body, { ok: true, key: onDisk });
  // A tunnel on this machine connects from loopback on behalf of anyone: those count as another machine.
  for (const h of [{ 'X-Forwarded-For': '203.0.113.9' }, { 'X-Real-IP': '203.0.113.9' }, { Forwarded: 'for=203.0.113.9' }]) {
    const p = await json('/api/live/local-key', { headers: h });
    assert.equal(p.status, 403, JSON.stringify(h));
    assert.match(p.body.err, /只允许本机/);
    assert.ok(!JSON.stringify(p.body).includes(onDisk));
  }
});

test('paths that need the local key refuse a missing or wrong one with 401 and a Chinese reason', async () => {
  const key = await localKey();
  const wrong = key.slice(0, -1) + (key.endsWith('A') ? 'B' : 'A');
  for (const p of ['/api/live/collect/push', '/api/live/companion/start', '/api/live/companion/stop']) {
    for (const [k, re] of [[undefined, /缺少本机密钥/], ['', /缺少本机密钥/], [wrong, /本机密钥不匹配/]]) {
      const r = await json(p, { method: 'POST', body: { type: 'dm', user: 'a', text: 'x' }, headers: k === undefined ? {} : { 'X-TP-Local-Key': k } });
      assert.equal(r.status, 401, `${p} ${k}`);
      assert.match(r.body.err, re);
    }
    const proxied = await json(p, { method: 'POST', body: { text: 'x' }, headers: { 'X-TP-Local-Key': key, 'X-Forwarded-For': '198.51.100.1' } });
    assert.equal(proxied.status, 403, p);
  }
});

test('pushed comments reach the local stream once each, bounded; other sources\' rules apply to every push', async () => {
  const key = await localKey();
  const s = await openStream(`${svc.url}/api/live/companion/stream?token=guest`);
  assert.equal(s.status, 200);
  try {
    assert.deepEqual((await push({ type: 'dm', user: '小王', text: '  主播好  ' }, key)).body, { ok: true, taken: true });
    const e = await s.next((ev) => ev.json?.type === 'dm');
    assert.equal(e.text, JSON.stringify({ type: 'dm', user: '小王', text: '主播好' }));
    // The same text again within a minute, whoever wrote it: dropped.
    assert.deepEqual((await push({ type: 'dm', user: '别人', text: '主播好' }, key)).body, { ok: true, taken: false, reason: 'duplicate' });
    const cases = [
      // [body, status, err]
      [{ type: 'dm', user: 'a', text: '字'.repeat(201) }, 400, /弹幕太长/],
      [{ type: 'dm', user: 'a', text: '   ' }, 400, /为空/],
      [{ type: 'gift', user: 'a', text: 'x' }, 400, /type 应为 dm/],
      [{ type: 'dm', user: 'a' }, 400, /缺少字段 text/],
      [{ type: 'dm', user: 7, text: 'x1' }, 400, /user 应为文本/],
      [{ type: 'dm', text: 'x2', room: '12ab' }, 400, /房间号/],
    ];
    for (const [b, status, re] of cases) {
      const r = await push(b, key);
      assert.equal(r.status, status, JSON.stringify(b));
      assert.match(r.body.err, re);
    }
    // 200 characters pass; a long nickname is cut; control characters and broken text never reach a page.
    const text200 = '好'.repeat(200);
    assert.equal((await push({ user: 'n'.repeat(300), text: text200 }, key)).status, 200);
    assert.equal((await push({ user: 'a\u0000b\u202e', text: 'line1\nline2\u2028x' }, key)).status, 200);
    const got = await waitFor(() => {
      const dms = s.events.map((ev) => ev.json).filter((d) => d?.type === 'dm');
      return dms.length >= 3 && dms;
    });
    assert.deepEqual(got.map((d) => d.text), ['主播好', text200, 'line1 line2x']);
    assert.equal(got[1].user.length, 64);
    assert.equal(got[2].user, 'ab\u202e');
  } finally {
    s.close();
  }
});

test('the companion reader says plainly that it cannot run on this computer; stop succeeds', async () => {
  const key = await localKey();
  const start = await json('/api/live/companion/start', { method: 'POST', body: {}, headers: { 'X-TP-Local-Key': key } });
  assert.equal(start.body.ok, false);
  assert.match(start.body.err, /无法读取直播伴侣窗口/);
  const stop = await json('/api/live/companion/stop', { method: 'POST', body: {}, headers: { 'X-TP-Local-Key': key } });
  assert.deepEqual(stop.body, { ok: true });
});

test('the local assistant reports a login for a sid; the page reads the flag; sids are checked', async () => {
  const key = await localKey();
  const sid = 'h' + Date.now().toString(36) + 'abc123';
  assert.deepEqual((await json(`/api/solvane/helper-login?sid=${sid}`)).body, { ok: true, logged: false });
  const report = (b, k = key, h = {}) => json('/api/solvane/helper-login', { method: 'POST', body: b, headers: { 'X-TP-Local-Key': k, ...h } });
  assert.equal((await report({ sid, logged: true }, 'nope')).status, 401);
  assert.equal((await report({ sid, logged: true }, key, { 'X-Real-IP': '203.0.113.2' })).status, 403);
  assert.equal((await report({ sid: 'BAD SID', logged: true })).status, 400);
  assert.equal((await report({ sid, logged: 'yes' })).status, 400);
  assert.deepEqual((await report({ sid, logged: true })).body, { ok: true });
  assert.deepEqual((await json(`/api/solvane/helper-login?sid=${sid}`)).body, { ok: true, logged: true });
  for (const bad of ['', 'x'.repeat(65), '%3Cscript%3E']) assert.equal((await json(`/api/solvane/helper-login?sid=${bad}`)).status, 400);
});

test('live/connect resolves share links to the room id: redirects, a page holding it, bare ids; private hops refused', async () => {
  const short = (p) => `http://127.0.0.1:${linkPort}${p}`;
  const connect = (url) => json('/api/live/connect', { method: 'POST', body: { url, platform: '抖音' } });
  const ok = [
    // [pasted text, room]
    [`7- 长按复制此条消息，打开抖音搜索，查看TA的更多作品。 ${short('/s/abc')}，复制此链接`, '712345678901'],
    [`看直播 ${short('/s/page')}`, '7399887766554433221'],
    ['https://live.example.test/55512345 快来', '55512345'],
    ['房间 123456789012 开播了', '123456789012'],
  ];
  for (const [text, room] of ok) {
    const r = await connect(text);
    assert.deepEqual(r.body, { ok: true, room_id: room }, text);
  }
  const bad = [
    // [pasted text, status, error]
    [short('/s/private'), 403, /本机或内网/],
    [short('/s/loop'), 502, /跳转次数太多/],
    [short('/s/dead'), 422, /没有找到房间号/],
    ['没有链接 123', 400, /没有找到/],
    ['https://elsewhere.example.test/s/abc', 400, /没有找到/],
  ];
  for (const [text, status, re] of bad) {
    const r = await connect(text);
    assert.equal(r.status, status, text);
    assert.equal(r.body.ok, false);
    assert.match(r.body.error, re);
    assert.equal(r.body.err, r.body.error);
  }
  // At most 6 hops: the looping link was fetched 6 times, never more.
  assert.equal(hits.filter((u) => u === '/s/loop').length, 6);
  assert.equal((await connect('x'.repeat(5000))).status, 400);
});

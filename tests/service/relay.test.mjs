// The relay of the real veltra-service over real HTTP and event streams: fan-out, presence,
// `connected`, the /teleprompter/rc twin, addresses and QR codes, limits, slow readers.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { startService } from '../support/service.mjs';
import { openStream } from '../support/sse.mjs';
import { waitFor } from '../support/wait.mjs';

let svc;
before(async () => { svc = await startService({ env: { VELTRA_SSE_HEARTBEAT_MS: '150' } }); });
after(async () => { await svc?.stop(); });

const enc = encodeURIComponent;
const events = (chan, role, opts) => openStream(`${svc.url}/rc/events?chan=${enc(chan)}${role ? '&role=' + role : ''}`, opts);
const post = (chan, body, { base = '/rc', headers = {} } = {}) =>
  fetch(`${svc.url}${base}/cmd?chan=${enc(chan)}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
const status = async (chan, base = '/rc') => (await fetch(`${svc.url}${base}/status?chan=${enc(chan)}`)).json();
// node:http, for headers that fetch does not let a caller set (Host).
const rawRequest = (method, target, headers, body) => new Promise((resolve, reject) => {
  const req = http.request(`${svc.url}${target}`, { method, headers }, (res) => {
    let text = '';
    res.on('data', (d) => (text += d));
    res.on('end', () => resolve({ status: res.statusCode, json: async () => JSON.parse(text) }));
  });
  req.on('error', reject);
  req.end(body);
});
const notConnected = (e) => e.json?.type !== 'connected';

describe('fan-out', () => {
  test('every subscriber of the channel, the sender\'s own included, gets the body in order, compact and with its keys in order', async () => {
    const chan = 'teleprompter-fan';
    const [stage, bench, phone, other] = await Promise.all([
      events(chan), events(chan, 'main'), events(chan, 'remote'), events('teleprompter-elsewhere', 'remote')]);
    const bodies = [
      '{"type":"load","text":"第一段\\n第二段 ✓ 😀"}',
      '{ "type" : "speed", "value" : 320 }',
      ...Array.from({ length: 40 }, (_, i) => JSON.stringify({ type: 'scrollBy', value: i })),
    ];
    for (const b of bodies) {
      const r = await post(chan, b);
      assert.equal(r.status, 200);
      assert.equal((await r.json()).ok, true);
    }
    const compact = bodies.map((b) => JSON.stringify(JSON.parse(b)));
    for (const s of [stage, bench, phone]) {
      await s.next((e) => e.text === compact.at(-1));
      assert.deepEqual(s.events.filter(notConnected).map((e) => e.text), compact);
    }
    assert.equal(other.events.filter(notConnected).length, 0);
    for (const s of [stage, bench, phone, other]) s.close();
  });

  test('concurrent posts reach every subscriber complete and in one order', async () => {
    const chan = 'teleprompter-burst';
    const subs = await Promise.all([events(chan), events(chan, 'main'), events(chan, 'remote'), events(chan, 'remote')]);
    // Many connections at once, more posts than one write call could carry as separate buffers.
    const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
    const n = 600;
    const send = (i) => new Promise((resolve, reject) => {
      const req = http.request(`${svc.url}/rc/cmd?chan=${enc(chan)}`, { method: 'POST', agent, headers: { 'Content-Type': 'application/json' } }, (res) => {
        res.resume(); res.on('end', () => resolve(res.statusCode));
      });
      req.on('error', reject);
      req.end(JSON.stringify({ type: 'scrollBy', value: i }));
    });
    const codes = await Promise.all(Array.from({ length: n }, (_, i) => send(i)));
    agent.destroy();
    assert.ok(codes.every((c) => c === 200));
    const seen = [];
    for (const s of subs) {
      await waitFor(() => s.events.filter((e) => e.json?.type === 'scrollBy').length === n, { what: 'every post' });
      seen.push(s.events.filter((e) => e.json?.type === 'scrollBy').map((e) => e.json.value));
    }
    for (const order of seen.slice(1)) assert.deepEqual(order, seen[0]);
    assert.deepEqual([...seen[0]].sort((a, b) => a - b), Array.from({ length: n }, (_, i) => i));
    assert.equal((await status(chan)).remote, 2, 'nobody was dropped');
    for (const s of subs) s.close();
  });

  test('a script of 200 000 Chinese characters goes through whole', async () => {
    const chan = 'teleprompter-big';
    const s = await events(chan);
    const text = '直播稿'.repeat(66667).slice(0, 200000);
    const r = await post(chan, { type: 'load', text });
    assert.equal(r.status, 200);
    const e = await s.next((ev) => ev.json?.type === 'load', 10000);
    assert.equal(e.json.text, text);
    s.close();
  });

  test('a pretty-printed body arrives as the same JSON on one data line', async () => {
    const chan = 'teleprompter-lines';
    const s = await events(chan, 'remote');
    const body = '{\r\n  "type": "append",\r  "text": "一\\n二",\n "n": [1.5, -2e3, null, true]\n}';
    await post(chan, body);
    const e = await s.next(notConnected);
    assert.deepEqual(e.json, JSON.parse(body));
    assert.ok(e.text.length <= body.length && !/\s/.test(e.text.replace(/"[^"]*"/g, '')), e.text);
    assert.equal((s.raw().match(/^data:/gm) || []).length, 1);
    s.close();
  });

  test('/teleprompter/rc is the same relay as /rc', async () => {
    const chan = 'teleprompter-twin';
    const s = await openStream(`${svc.url}/teleprompter/rc/events?chan=${enc(chan)}&role=remote`);
    const r = await post(chan, { type: 'toggle' }, { base: '/teleprompter/rc' });
    assert.equal((await r.json()).delivered, 1);
    await post(chan, { type: 'pause' });
    await s.next((e) => e.json?.type === 'pause');
    assert.deepEqual(await status(chan), await status(chan, '/teleprompter/rc'));
    assert.equal((await status(chan, '/teleprompter/rc')).remote, 1);
    s.close();
  });
});

describe('presence', () => {
  test('open streams are counted per role and the count falls when a stream closes', async () => {
    const chan = 'teleprompter-presence';
    assert.deepEqual(await status(chan), { ok: true, main: 0, remote: 0 });
    const a = await events(chan), b = await events(chan, 'main'), p = await events(chan, 'remote');
    assert.deepEqual(await status(chan), { ok: true, main: 2, remote: 1 });
    p.close();
    await waitFor(async () => (await status(chan)).remote === 0, { what: 'remote count to fall' });
    a.close();
    await waitFor(async () => (await status(chan)).main === 1, { what: 'main count to fall' });
    b.close();
    await waitFor(async () => (await status(chan)).main === 0, { what: 'main count to reach 0' });
  });

  test('`connected` tells every other stream of the channel of an arrival, of either role, and nobody else', async () => {
    const chan = 'teleprompter-connected';
    const heard = (s) => s.events.filter((e) => e.json?.type === 'connected').length;
    const stage = await events(chan);
    const elsewhere = await events('teleprompter-connected-other');
    // A workbench after a stage (both main): the stage hears of it, so a late stage and a
    // workbench can find each other.
    const bench = await events(chan, 'main');
    await stage.next((e) => e.json?.type === 'connected');
    const phone = await events(chan, 'remote');
    await stage.next((e) => e.json?.type === 'connected', 5000, stage.events.indexOf(stage.events.find((e) => e.json?.type === 'connected')) + 1);
    await bench.next((e) => e.json?.type === 'connected');
    const stage2 = await events(chan);
    for (const s of [stage, bench, phone]) await waitFor(() => heard(s) === (s === stage ? 3 : s === bench ? 2 : 1), { what: 'one `connected` per later arrival' });
    // The newcomer itself and the other channel heard nothing.
    await post(chan, { type: 'marker' });
    await stage2.next((e) => e.json?.type === 'marker');
    assert.equal(heard(stage2), 0);
    assert.equal(heard(elsewhere), 0);
    for (const s of [stage, bench, phone, stage2, elsewhere]) s.close();
  });

  test('a crowded channel stops announcing arrivals past 64 streams', async () => {
    const chan = 'teleprompter-crowd';
    const first = await events(chan);
    const crowd = [];
    for (let i = 1; i < 64; i++) crowd.push(await events(chan, 'remote', { localAddress: '127.0.1.' + (1 + (i >> 4)) }));
    await waitFor(() => first.events.filter((e) => e.json?.type === 'connected').length === 63, { what: '63 announcements' });
    crowd.push(await events(chan, 'remote', { localAddress: '127.0.1.9' })); // the 65th
    await post(chan, { type: 'marker' });
    await first.next((e) => e.json?.type === 'marker');
    assert.equal(first.events.filter((e) => e.json?.type === 'connected').length, 63);
    assert.equal((await status(chan)).remote, 64);
    for (const s of [first, ...crowd]) s.close();
  });

  test('idle streams get comment lines', async () => {
    const s = await events('teleprompter-idle');
    await waitFor(() => (s.raw().match(/^:\n\n/gm) || []).length >= 2, { what: 'two comment lines' });
    s.close();
  });
});

describe('addresses and QR codes', () => {
  test('/net gives the pair code in effect, remote-page addresses and the internet entry', async () => {
    for (const [query, code] of [['?code=abc', 'abc'], ['', 'default'], ['?code=', 'default'], ['?code=%20%20', 'default'],
      ['?code=' + enc(' abc '), 'abc'], ['?code=' + enc('家 1&x'), '家 1&x']]) {
      const r = await (await fetch(`${svc.url}/rc/net${query}`)).json();
      assert.equal(r.ok, true);
      assert.equal(r.code, code);
      assert.ok(Array.isArray(r.lan));
      assert.equal(r.lan.length, 0, 'a loopback-only service offers no LAN address');
      assert.deepEqual(r.wan, { ok: false, url: '' });
    }
    const r = await fetch(`${svc.url}/rc/net?code=${'x'.repeat(200)}`);
    assert.equal(r.status, 400);
  });

  test('on all interfaces /net lists LAN candidates with one primary, each opening the remote page', async () => {
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-net-'));
    fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ publicUrl: 'https://tp.example.com/', publicReachable: true }));
    const lanSvc = await startService({ dataDir: data, args: ['--host', '0.0.0.0'] });
    try {
      const r = await (await fetch(`${lanSvc.url}/teleprompter/rc/net?code=${enc('a b')}`)).json();
      const ours = Object.values(os.networkInterfaces()).flat()
        .filter((i) => i.family === 'IPv4' && !i.internal && !i.address.startsWith('169.254.')).map((i) => i.address);
      assert.deepEqual(r.lan.map((c) => new URL(c.url).hostname).sort(), [...new Set(ours)].sort());
      if (r.lan.length) assert.equal(r.lan.filter((c) => c.primary).length, 1);
      // This computer's pages get the pairing key inside every address (the QR code carries it).
      const key = fs.readFileSync(path.join(data, 'pairing.key'), 'utf8').trim();
      assert.match(key, /^[A-Za-z0-9_-]{43}$/);
      for (const c of r.lan) {
        const u = new URL(c.url);
        assert.equal(u.port, String(lanSvc.port));
        assert.equal(u.pathname, '/teleprompter/rc/remote.html');
        assert.equal(u.searchParams.get('code'), 'a b');
        assert.equal(u.searchParams.get('k'), key);
      }
      assert.equal(r.wan.ok, true);
      assert.equal(r.wan.url, 'https://tp.example.com/teleprompter/rc/remote.html?code=a%20b&k=' + key);
    } finally {
      await lanSvc.stop();
      fs.rmSync(data, { recursive: true, force: true });
    }
  });

  test('bound to one interface address, /net offers that address alone', async (t) => {
    const addr = Object.values(os.networkInterfaces()).flat()
      .find((i) => i.family === 'IPv4' && !i.internal && !i.address.startsWith('169.254.'))?.address;
    if (!addr) return t.skip('no non-loopback IPv4 interface');
    const one = await startService({ args: ['--host', addr] });
    try {
      const r = await (await fetch(`http://${addr}:${one.port}/rc/net?code=k`)).json();
      assert.deepEqual(r.lan.map((c) => [c.url, c.primary]), [[`http://${addr}:${one.port}/rc/remote.html?code=k`, true]]);
    } finally {
      await one.stop();
    }
  });

  test('/qr.png decodes back to the address', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-qr-'));
    try {
      for (const u of ['http://192.168.1.20:8788/rc/remote.html?code=default', 'https://tp.example.com/rc/remote.html?code=家里&x=1']) {
        const r = await fetch(`${svc.url}/rc/qr.png?u=${enc(u)}`);
        assert.equal(r.status, 200);
        assert.equal(r.headers.get('content-type'), 'image/png');
        const file = path.join(dir, 'qr.png');
        fs.writeFileSync(file, Buffer.from(await r.arrayBuffer()));
        const decoded = execFileSync('zbarimg', ['-q', '--raw', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).replace(/\n$/, '');
        assert.equal(decoded, u);
      }
      for (const u of ['', 'x'.repeat(3000)]) {
        const r = await fetch(`${svc.url}/rc/qr.png?u=${u}`);
        assert.equal(r.status, 400);
        assert.match((await r.json()).err, /地址|缺少/);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('bad input and limits', () => {
  const chan = 'teleprompter-bad';
  const cases = [
    ['text/plain body (a simple cross-site POST)', () => post(chan, '{"type":"toggle"}', { headers: { 'Content-Type': 'text/plain' } }), 415, /JSON/],
    ['form body', () => post(chan, 'a=1', { headers: { 'Content-Type': 'application/x-www-form-urlencoded' } }), 415, /JSON/],
    ['malformed JSON', () => post(chan, '{"type":'), 400, /不是有效的 JSON/],
    ['empty body', () => post(chan, ''), 400, /不是有效的 JSON/],
    ['JSON that is not an object', () => post(chan, '[1,2]'), 400, /JSON 对象/],
    ['JSON nested 100 deep (written out again, so bounded)', () => post(chan, '{"a":' + '['.repeat(100) + ']'.repeat(100) + '}'), 400, /嵌套/],
    ['relay post over 1 MiB', () => post(chan, JSON.stringify({ type: 'load', text: 'x'.repeat(1 << 20) })), 413, /1 MiB/],
    ['body over 64 KiB on another path', () => fetch(`${svc.url}/api/nothing`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ t: 'x'.repeat(64 * 1024) }) }), 413, /64 KiB/],
    ['missing channel', () => fetch(`${svc.url}/rc/cmd`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }), 400, /频道名/],
    ['channel of 129 characters', () => post('频'.repeat(129), { type: 'x' }), 400, /太长/],
    ['channel with a line break', () => post('teleprompter-a\nb', { type: 'x' }), 400, /控制字符/],
    ['channel with a NUL', () => post('teleprompter-\u0000', { type: 'x' }), 400, /控制字符/],
    ['channel with broken UTF-8', () => fetch(`${svc.url}/rc/cmd?chan=%FF%FE`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }), 400, /UTF-8/],
    ['unknown role', () => fetch(`${svc.url}/rc/events?chan=x&role=admin`), 400, /main 或 remote/],
    ['page from another site', () => post(chan, { type: 'toggle' }, { headers: { Origin: 'https://evil.example' } }), 403, /来源/],
    ['another site on our own address but another port', () => post(chan, { type: 'toggle' }, { headers: { Origin: 'http://127.0.0.1:1' } }), 403, /来源/],
    ['origin null (a file or sandboxed page)', () => post(chan, { type: 'toggle' }, { headers: { Origin: 'null' } }), 403, /来源/],
    ['DNS rebinding Host', () => rawRequest('POST', `/rc/cmd?chan=${chan}`, { Host: 'rebind.evil.example:8788', 'Content-Type': 'application/json' }, '{}'), 403, /主机名/],
    ['event stream from another site', () => fetch(`${svc.url}/rc/events?chan=${chan}`, { headers: { Origin: 'https://evil.example' } }), 403, /来源/],
    ['GET on the post path', () => fetch(`${svc.url}/rc/cmd?chan=${chan}`), 405, /方法/],
    ['unknown API path', () => fetch(`${svc.url}/api/nothing`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }), 404, /接口/],
    ['GET of an unknown API path (JSON, not a page\'s 404)', () => fetch(`${svc.url}/teleprompter/api/nothing?x=1`), 404, /接口/],
  ];
  for (const [name, send, code, err] of cases) {
    test(name, async () => {
      const r = await send();
      assert.equal(r.status, code);
      const body = await r.json();
      assert.equal(body.ok, false);
      assert.match(body.err, err);
    });
  }

  test('a channel of 128 characters and allowed origins are accepted, with CORS for the origin only', async () => {
    assert.equal((await post('频'.repeat(128), { type: 'x' })).status, 200);
    for (const origin of ['veltra://app', svc.url, `http://localhost:${svc.port}`]) {
      const r = await post(chan, { type: 'toggle' }, { headers: { Origin: origin } });
      assert.equal(r.status, 200, origin);
      assert.equal(r.headers.get('access-control-allow-origin'), origin);
    }
    assert.equal((await post(chan, { type: 'toggle' })).headers.get('access-control-allow-origin'), null);
    const pre = await fetch(`${svc.url}/rc/cmd?chan=x`, {
      method: 'OPTIONS', headers: { Origin: 'veltra://app', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' } });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), 'veltra://app');
    assert.match(pre.headers.get('access-control-allow-headers'), /Content-Type/i);
    const bad = await fetch(`${svc.url}/rc/cmd?chan=x`, { method: 'OPTIONS', headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'POST' } });
    assert.equal(bad.status, 403);
    assert.equal(bad.headers.get('access-control-allow-origin'), null);
  });

  test('more than 32 streams from one address are refused; other addresses are not affected', async () => {
    const c = 'teleprompter-many';
    const mine = [];
    for (let i = 0; i < 32; i++) mine.push(await events(c, 'remote', { localAddress: '127.0.0.7' }));
    assert.ok(mine.every((s) => s.status === 200));
    const refused = await events(c, 'remote', { localAddress: '127.0.0.7' });
    assert.equal(refused.status, 429);
    assert.match(JSON.parse(refused.body).err, /最多 32 个/);
    const elsewhere = await events(c, 'remote', { localAddress: '127.0.0.8' });
    assert.equal(elsewhere.status, 200);
    mine[0].close();
    await waitFor(async () => (await events(c, 'remote', { localAddress: '127.0.0.7' }).then((s) => { mine.push(s); return s.status === 200; })),
      { what: 'a free slot after one stream closed' });
    for (const s of [...mine, elsewhere]) s.close();
  });

  test('a slow reader under a flood is dropped while other channels keep flowing', async () => {
    const c = 'teleprompter-flood';
    const slow = await events(c, 'remote', { localAddress: '127.0.0.9' });
    slow.res.pause();  // stops reading: its socket buffers fill, then its queue
    const quiet = await events('teleprompter-quiet', 'remote');
    const big = JSON.stringify({ type: 'load', text: 'x'.repeat(60 * 1024) });
    const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
    const send = (ch, body) => new Promise((resolve, reject) => {
      const req = http.request(`${svc.url}/rc/cmd?chan=${enc(ch)}`, { method: 'POST', agent, headers: { 'Content-Type': 'application/json' } }, (res) => {
        res.resume(); res.on('end', () => resolve(res.statusCode));
      });
      req.on('error', reject);
      req.end(body);
    });
    let dropped = false;
    for (let i = 0; i < 800 && !dropped; i++) {
      await send(c, big);
      if (i % 20 === 19) {
        // The other channel is served promptly in the middle of the flood.
        await send('teleprompter-quiet', JSON.stringify({ type: 'ping', i }));
        await quiet.next((e) => e.json?.i === i, 2000);
        dropped = (await status(c)).remote === 0;
      }
    }
    agent.destroy();
    assert.ok(dropped, 'the slow subscriber was dropped');
    assert.match(svc.output(), /太慢/);
    assert.equal((await fetch(`${svc.url}/ping`)).status, 200);
    slow.close();
    quiet.close();
  });

  test('a client that disconnects mid-request or mid-stream does not disturb the service', async () => {
    const net = await import('node:net');
    await new Promise((resolve) => {
      const sock = net.connect(svc.port, '127.0.0.1', () => {
        sock.write(`POST /rc/cmd?chan=x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"type"`);
        sock.destroy();
        resolve();
      });
    });
    const s = await events('teleprompter-cut', 'remote');
    s.res.socket.destroy();
    await waitFor(async () => (await status('teleprompter-cut')).remote === 0, { what: 'the cut stream to be gone' });
    assert.equal((await (await fetch(`${svc.url}/ping`)).json()).ok, true);
  });
});

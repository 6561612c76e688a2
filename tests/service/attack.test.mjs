// The real veltra-service under attack from the same network: malformed and oversized request
// parts, connection floods, foreign pages opening event streams, queues under floods, the
// smaller faults (HEAD on a stream, two Host headers, invisible channel names, an early stop,
// QR floods). Every case checks the service is still alive afterwards.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startService, serviceBin } from '../support/service.mjs';
import { launchBrowser, newPage } from '../support/browser.mjs';
import { startStaticServer } from '../support/static-server.mjs';
import { openStream } from '../support/sse.mjs';
import { waitFor } from '../support/wait.mjs';

const enc = encodeURIComponent;
const rssOf = (pid, field = 'VmHWM') => Number(/(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(field)))[1]) * 1024;
const lanAddress = () => Object.values(os.networkInterfaces()).flat()
  .find((i) => i.family === 'IPv4' && !i.internal && !i.address.startsWith('169.254.'))?.address;

// Writes `head`, then `more()` chunks (until it returns null) as fast as the socket takes them;
// resolves with what the server answered once it closed, and how much was written.
function attack(port, head, more = () => null, { localAddress } = {}) {
  return new Promise((resolve) => {
    const sock = net.connect({ port, host: '127.0.0.1', localAddress });
    let reply = '', written = 0, done = false;
    const finish = () => { if (!done) { done = true; sock.destroy(); resolve({ reply, written, status: Number(/^HTTP\/1\.1 (\d+)/.exec(reply)?.[1] ?? 0) }); } };
    sock.on('data', (d) => (reply += d));
    sock.on('close', finish);
    sock.on('error', finish);
    const pump = () => {
      for (;;) {
        const c = more();
        if (c === null) return;
        written += c.length;
        if (!sock.write(c)) return sock.once('drain', pump);
      }
    };
    sock.on('connect', () => { sock.write(head); written += head.length; pump(); });
  });
}
// Whether the service closes `sock` within `ms` (the old behaviour closed it after 30 s).
const closedWithin = (sock, ms) => new Promise((resolve) => {
  const t = setTimeout(() => resolve(false), ms);
  sock.on('close', () => { clearTimeout(t); resolve(true); });
});
const alive = async (svc) => {
  assert.equal(svc.child.exitCode, null, 'the service is still running');
  assert.equal((await (await fetch(`${svc.url}/ping`)).json()).ok, true);
};
const chunkedHead = 'POST /rc/cmd?chan=teleprompter-x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n';

describe('request parts', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(async () => { await svc?.stop(); });

  test('a long trailer field is refused and ends that connection only', async () => {
    for (const size of [65534, 70000, 200000]) {
      const r = await attack(svc.port, chunkedHead + '7\r\n{"a":1}\r\n0\r\nX-Trail: ' + 'a'.repeat(size) + '\r\n\r\n');
      assert.ok([413, 431].includes(r.status), `trailer of ${size} bytes: ${r.reply.slice(0, 80)}`);
      await alive(svc);
    }
  });

  test('every part of a request is bounded, and all parts together by one budget', async () => {
    const MB = 1 << 20;
    // Each sends until the service closes the connection, or 300 MB.
    const endless = (piece) => { let sent = 0; return () => (sent += piece.length) > 300 * MB ? null : piece; };
    const cases = [
      ['an endless chunk extension', chunkedHead + '1;x=', endless('e'.repeat(64 * 1024)), [413, 431]],
      ['long chunk extensions on every chunk', chunkedHead, endless(('1;x=' + 'e'.repeat(1000) + '\r\na\r\n').repeat(64)), [400]],
      ['short chunk extensions past the budget', chunkedHead, endless('1;x=ee\r\na\r\n'.repeat(4096)), [413]],
      ['endless trailers', chunkedHead + '1\r\na\r\n0\r\n', endless('X-T: 1\r\n'.repeat(8192)), [413, 431]],
      ['an endless header', 'GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ', endless('h'.repeat(64 * 1024)), [431]],
      ['an endless body', chunkedHead, endless((64 * 1024).toString(16) + '\r\n' + 'b'.repeat(64 * 1024) + '\r\n'), [413]],
    ];
    const before = rssOf(svc.child.pid, 'VmRSS');
    for (const [name, head, more, codes] of cases) {
      const r = await attack(svc.port, head, more);
      // 0: the refusal was lost to the reset of a sender that never stopped.
      assert.ok([...codes, 0].includes(r.status), `${name}: ${r.reply.slice(0, 120)}`);
      assert.ok(r.written < 100 * MB, `${name}: the service read ${r.written} bytes before refusing`);
    }
    // Four at once: memory stays near where it was.
    await Promise.all(Array.from({ length: 4 }, () => attack(svc.port, chunkedHead + '1;x=', endless('e'.repeat(64 * 1024)))));
    assert.ok(rssOf(svc.child.pid) < before + 64 * MB, `peak RSS ${rssOf(svc.child.pid)} from ${before}`);
    await alive(svc);
  });
});

describe('connections', () => {
  test('one address gets 128 connections; the next is closed while other addresses are served', async () => {
    const svc = await startService({ env: { VELTRA_IDLE_TIMEOUT_MS: '60000' } });
    const socks = [];
    try {
      const open = (localAddress) => new Promise((resolve, reject) => {
        const s = net.connect({ port: svc.port, host: '127.0.0.1', localAddress }, () => resolve(s));
        s.on('error', reject);
        socks.push(s);
      });
      for (let i = 0; i < 128; i++) await open('127.0.0.5');
      const extra = await open('127.0.0.5');
      assert.ok(await closedWithin(extra, 5000), 'the 129th connection is closed');
      const other = await open('127.0.0.6');
      other.write('GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
      await new Promise((r) => other.once('data', r));
      await alive(svc);
    } finally {
      for (const s of socks) s.destroy();
      await svc.stop();
    }
  });

  test('connections that send nothing are closed after the idle timeout', async () => {
    const svc = await startService({ env: { VELTRA_IDLE_TIMEOUT_MS: '300' } });
    try {
      const s = net.connect(svc.port, '127.0.0.1');
      assert.ok(await closedWithin(s, 10000), 'the idle connection is closed');
      // A request that has begun gets the whole request timeout, not the idle one.
      const slow = net.connect(svc.port, '127.0.0.1');
      let reply = '';
      slow.on('data', (d) => (reply += d));
      slow.write('GET /ping HTTP/1.1\r\n');
      await new Promise((r) => setTimeout(r, 600));  // the timing is the behaviour here
      slow.end('Host: 127.0.0.1\r\nConnection: close\r\n\r\n');
      await new Promise((r) => slow.on('close', r));
      assert.match(reply, /^HTTP\/1\.1 200/);
    } finally {
      await svc.stop();
    }
  });

  test('a flood from the network fills the connections of others, never those of this computer', async (t) => {
    const addr = lanAddress();
    if (!addr) return t.skip('no non-loopback IPv4 interface');
    const svc = await startService({ args: ['--host', '0.0.0.0'], env: { VELTRA_MAX_CONNECTIONS: '20', VELTRA_IDLE_TIMEOUT_MS: '60000' } });
    const socks = [];
    try {
      const open = () => new Promise((resolve, reject) => {
        const s = net.connect({ port: svc.port, host: addr }, () => resolve(s));
        s.on('error', reject);
        socks.push(s);
      });
      for (let i = 0; i < 20; i++) await open();
      const extra = await open();
      assert.ok(await closedWithin(extra, 5000), 'the 21st connection from the network is closed');
      await alive(svc);  // over loopback: the reserve
    } finally {
      for (const s of socks) s.destroy();
      await svc.stop();
    }
  });
});

describe('event streams', () => {
  let svc;
  before(async () => { svc = await startService({ env: { VELTRA_SSE_HEARTBEAT_MS: '150', VELTRA_MAX_QUEUED_BYTES: String(4 << 20) } }); });
  after(async () => { await svc?.stop(); });
  const url = (chan, role = 'main') => `${svc.url}/rc/events?chan=${enc(chan)}&role=${role}`;

  test('a stream a browser opens for a frame, an object or a navigation is foreign and refused', async () => {
    const cases = [
      ['iframe', { 'Sec-Fetch-Dest': 'iframe', 'Sec-Fetch-Mode': 'navigate', 'Sec-Fetch-Site': 'cross-site' }, 403],
      ['object', { 'Sec-Fetch-Dest': 'object', 'Sec-Fetch-Mode': 'no-cors', 'Sec-Fetch-Site': 'cross-site' }, 403],
      ['embed', { 'Sec-Fetch-Dest': 'embed', 'Sec-Fetch-Mode': 'no-cors', 'Sec-Fetch-Site': 'cross-site' }, 403],
      ['top-level navigation', { 'Sec-Fetch-Dest': 'document', 'Sec-Fetch-Mode': 'navigate', 'Sec-Fetch-Site': 'cross-site' }, 403],
      ['image', { 'Sec-Fetch-Dest': 'image', 'Sec-Fetch-Mode': 'no-cors', 'Sec-Fetch-Site': 'cross-site' }, 403],
      ['EventSource of our page', { 'Sec-Fetch-Dest': 'empty', 'Sec-Fetch-Mode': 'cors', 'Sec-Fetch-Site': 'same-origin' }, 200],
      ['a program (no fetch metadata)', {}, 200],
    ];
    for (const [name, headers, code] of cases) {
      const s = await openStream(url('teleprompter-foreign'), { headers, localAddress: '127.0.0.31' });
      assert.equal(s.status, code, name);
      if (code === 403) assert.match(JSON.parse(s.body).err, /事件流/);
      s.close();
    }
    await waitFor(async () => (await (await fetch(`${svc.url}/rc/status?chan=teleprompter-foreign`)).json()).main === 0);
  });

  test('streams without proof of our pages cannot use up the allowance of our pages', async () => {
    const chan = 'teleprompter-quota', at = { localAddress: '127.0.0.32' };
    const others = [];
    for (let i = 0; i < 32; i++) others.push(await openStream(url(chan, 'remote'), at));
    assert.ok(others.every((s) => s.status === 200));
    assert.equal((await openStream(url(chan, 'remote'), at)).status, 429);
    const ours = [
      await openStream(url(chan), { ...at, headers: { 'Sec-Fetch-Dest': 'empty', 'Sec-Fetch-Mode': 'cors', 'Sec-Fetch-Site': 'same-origin' } }),
      await openStream(url(chan), { ...at, headers: { Origin: 'veltra://app' } }),
    ];
    assert.deepEqual(ours.map((s) => s.status), [200, 200]);
    for (const s of [...others, ...ours]) s.close();
  });

  test('HEAD answers the headers of a stream without opening one', async () => {
    // One connection: the HEAD's answer ends, and the next request on it is served.
    const sock = net.connect(svc.port, '127.0.0.1');
    let reply = '';
    sock.on('data', (d) => (reply += d));
    sock.write('HEAD /rc/events?chan=teleprompter-head HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    await waitFor(() => reply.includes('\r\n\r\n'), { what: 'the HEAD answer' });
    assert.match(reply, /^HTTP\/1\.1 200[^]*text\/event-stream/i);
    assert.equal((await (await fetch(`${svc.url}/rc/status?chan=teleprompter-head`)).json()).main, 0);
    sock.write('GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    await waitFor(() => reply.includes('"version"'), { what: 'the next answer on the connection' });
    sock.destroy();
  });

  test('a body of line breaks goes out on one line and does not push out a reader', async () => {
    const chan = 'teleprompter-breaks';
    const s = await openStream(url(chan, 'remote'));
    const bodies = Array.from({ length: 20 }, (_, i) => `{"type":"x",${'\n'.repeat(60000)}"i":${i}}`);
    const agent = new http.Agent({ keepAlive: true, maxSockets: 20 });
    await Promise.all(bodies.map((b) => fetch(`${svc.url}/rc/cmd?chan=${chan}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: b })));
    agent.destroy();
    await waitFor(() => s.events.filter((e) => e.json?.type === 'x').length === 20, { what: 'all 20 events' });
    assert.equal(s.closed(), false);
    assert.equal((s.raw().match(/^data:/gm) || []).length, 20);
    assert.ok(s.raw().length < 20 * 64, `the stream carried ${s.raw().length} bytes`);
    s.close();
  });

  test('past the total queued bytes the slowest readers are dropped, a fast one stays', async () => {
    const chan = 'teleprompter-total';
    const slow = [];
    for (let i = 0; i < 8; i++) {
      const s = await openStream(url(chan, 'remote'), { localAddress: `127.0.1.${i + 1}` });
      s.res.pause();
      slow.push(s);
    }
    const fast = await openStream(url(chan));
    const big = JSON.stringify({ type: 'load', text: 'x'.repeat(60 * 1024) });
    const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
    const send = (body) => new Promise((resolve, reject) => {
      const req = http.request(`${svc.url}/rc/cmd?chan=${chan}`, { method: 'POST', agent, headers: { 'Content-Type': 'application/json' } }, (res) => {
        res.resume(); res.on('end', resolve);
      });
      req.on('error', reject);
      req.end(body);
    });
    let remotes = 8;
    for (let i = 0; i < 3000 && remotes === 8; i++) {
      await send(big);
      if (i % 20 === 19) remotes = (await (await fetch(`${svc.url}/rc/status?chan=${chan}`)).json()).remote;
    }
    agent.destroy();
    assert.ok(remotes < 8, 'slow readers were dropped');
    assert.match(svc.output(), /排队总量已满/);
    await send(JSON.stringify({ type: 'last' })).catch(() => {});
    await fetch(`${svc.url}/rc/cmd?chan=${chan}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"type":"end"}' });
    await fast.next((e) => e.json?.type === 'end', 10000);
    assert.equal(fast.closed(), false, 'the fast reader stays');
    for (const s of [...slow, fast]) s.close();
  });
});

test('many unread streams and one large post: one shared copy, memory stays bounded, nobody is dropped', async () => {
  // 4 096 streams that never read (32 per address, the allowance), then a post of 1 MiB. Each
  // stream once held its own copy (4 GiB); now they share one.
  const svc = await startService({ env: { VELTRA_IDLE_TIMEOUT_MS: '60000' } });
  const socks = [];
  const MB = 1 << 20, chan = 'teleprompter-many', streams = 4096;
  try {
    const open = (localAddress) => new Promise((resolve, reject) => {
      const s = net.connect({ port: svc.port, host: '127.0.0.1', localAddress }, () => {
        s.write(`GET /rc/events?chan=${chan}&role=remote HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
        resolve(s);
      });
      s.on('error', reject);
      socks.push(s);
    });
    for (let a = 0; a < streams / 32; a++)
      await Promise.all(Array.from({ length: 32 }, () => open(`127.0.${10 + (a >> 6)}.${(a & 63) + 1}`)));
    await waitFor(async () => (await (await fetch(`${svc.url}/rc/status?chan=${chan}`)).json()).remote === streams,
      { what: `${streams} open streams`, timeout: 60000 });
    for (const s of socks) s.pause();
    const before = rssOf(svc.child.pid, 'VmRSS');
    const body = JSON.stringify({ type: 'load', text: 'x'.repeat(MB - 32) });
    const r = await (await fetch(`${svc.url}/rc/cmd?chan=${chan}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })).json();
    assert.equal(r.delivered, streams);
    await alive(svc);
    const peak = rssOf(svc.child.pid);
    assert.ok(peak < before + 256 * MB, `peak RSS ${peak >> 20} MiB from ${before >> 20} MiB`);
    // A large post is no reason to drop readers that are merely behind by it.
    assert.equal((await (await fetch(`${svc.url}/rc/status?chan=${chan}`)).json()).remote, streams);
    // One of them reads on and gets the whole event.
    const reader = socks[0];
    let got = 0;
    reader.on('data', (d) => (got += d.length));
    reader.resume();
    await waitFor(() => got > MB, { what: 'the event on a stream that reads again', timeout: 30000 });
  } finally {
    for (const s of socks) s.destroy();
    await svc.stop();
  }
});

test('in Chromium, a foreign page\'s frames get no stream while our page\'s EventSource opens', async () => {
  const web = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-own-'));
  const foreign = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-foreign-'));
  fs.writeFileSync(path.join(web, 'own.html'), '<!doctype html><script>const es = new EventSource("/rc/events?chan=teleprompter-fm"); es.onopen = () => (document.title = "open");</script>');
  const svc = await startService({ webDir: web });
  const frames = ['iframe', 'iframe', 'object'].map((tag, i) => `<${tag} ${tag === 'object' ? 'data' : 'src'}="${svc.url}/rc/events?chan=teleprompter-fm&i=${i}"></${tag}>`);
  fs.writeFileSync(path.join(foreign, 'index.html'), '<!doctype html>' + frames.join(''));
  const site = await startStaticServer(foreign);
  const browser = await launchBrowser();
  try {
    const page = await newPage(browser);
    const answers = [];
    page.on('response', (r) => r.url().includes('/rc/events') && answers.push(r.status()));
    await page.goto(`${site.url}/index.html`, { waitUntil: 'commit' });
    await waitFor(() => answers.length === 3, { what: 'the frames\' answers' });
    assert.deepEqual(answers, [403, 403, 403]);
    const own = await newPage(browser);
    await own.goto(`${svc.url}/own.html`);
    await own.waitForFunction(() => document.title === 'open');
    assert.equal((await (await fetch(`${svc.url}/rc/status?chan=teleprompter-fm`)).json()).main, 1);
  } finally {
    await browser.close();
    await site.close();
    await svc.stop();
    fs.rmSync(web, { recursive: true, force: true });
    fs.rmSync(foreign, { recursive: true, force: true });
  }
});

describe('smaller faults', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(async () => { await svc?.stop(); });

  test('a request with two Host headers is refused', async () => {
    for (const hosts of [['127.0.0.1', 'rebind.evil.example'], ['127.0.0.1', '127.0.0.1']]) {
      const r = await attack(svc.port, `GET /rc/status?chan=x HTTP/1.1\r\n${hosts.map((h) => `Host: ${h}\r\n`).join('')}Connection: close\r\n\r\n`);
      assert.equal(r.status, 400, hosts.join(', '));
      assert.match(r.reply, /Host/);
    }
  });

  test('channel names with invisible or direction-changing characters are refused', async () => {
    for (const c of ['\u200b', '\u200d', '\u202e', '\u2066', '\u2069', '\ufeff', '\u00ad', '\u061c', '\u2060', '\u{E0041}']) {
      const r = await fetch(`${svc.url}/rc/cmd?chan=${enc('teleprompter-a' + c + 'b')}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      assert.equal(r.status, 400, escape(c));
      assert.match((await r.json()).err, /不可见|方向/);
    }
    const net = await (await fetch(`${svc.url}/rc/net?code=${enc('a\u202eb')}`)).json();
    assert.equal(net.ok, false);
  });

  test('QR images are rate-limited per address; repeated addresses come from the cache', async () => {
    const get = (u, localAddress) => new Promise((resolve, reject) => {
      http.get(`${svc.url}/rc/qr.png?u=${enc(u)}`, { localAddress, agent: false }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); }).on('error', reject);
    });
    const flood = await Promise.all(Array.from({ length: 60 }, (_, i) => get(`http://192.168.1.2:8788/rc/remote.html?code=${i}`, '127.0.0.41')));
    assert.ok(flood.includes(429), 'a flood is refused');
    assert.ok(flood.includes(200), 'but not every request');
    const page = 'http://192.168.1.2:8788/rc/remote.html?code=k';
    assert.equal(await get(page, '127.0.0.42'), 200, 'another address is not affected');
    const repeated = await Promise.all(Array.from({ length: 60 }, () => get(page, '127.0.0.41')));
    assert.ok(repeated.every((c) => c === 200), 'a cached image costs nothing');
  });
});

test('SIGTERM while the store is still opening stops the service cleanly', async () => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-early-'));
  const db = path.join(data, 'service.db');
  // Another process holds the store: the service waits for it while starting.
  const lock = spawn('sqlite3', [db], { stdio: ['pipe', 'pipe', 'inherit'] });
  lock.stdin.write("BEGIN EXCLUSIVE; CREATE TABLE t(x); SELECT 'locked';\n");
  await new Promise((r) => lock.stdout.on('data', (d) => String(d).includes('locked') && r()));
  const child = spawn(serviceBin, ['--host', '127.0.0.1', '--port', '0', '--data-dir', data], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  try {
    // Waiting on the lock once it has the file open.
    await waitFor(() => fs.readdirSync(`/proc/${child.pid}/fd`).some((fd) => {
      try { return fs.readlinkSync(`/proc/${child.pid}/fd/${fd}`) === db; } catch { return false; }
    }), { what: 'the service to open the store' });
    child.kill('SIGTERM');
    lock.stdin.end('COMMIT;\n');
    const r = await exited;
    assert.deepEqual(r, { code: 0, signal: null }, output);
    assert.match(output, /已停止/);
    assert.doesNotMatch(output, /listening on/);
  } finally {
    child.kill('SIGKILL');
    lock.kill();
    fs.rmSync(data, { recursive: true, force: true });
  }
});

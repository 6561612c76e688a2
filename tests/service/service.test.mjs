// The rest of the real veltra-service: pages by the shell's rules (also under /teleprompter/),
// speech files, icons, /ping, feature switches from the settings file, the store's migrations,
// start-up failures and a clean stop.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startService, runServiceToExit } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';

const tmp = (p) => fs.mkdtempSync(path.join(os.tmpdir(), p));
const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
// The number of the last migration step, as the source lists them.
const LATEST = String(Math.max(...[...fs.readFileSync(path.join(repoRoot, 'src/service/core/migrations.cpp'), 'utf8')
  .matchAll(/^\s*\{(\d+), "/gm)].map((m) => Number(m[1]))));

describe('pages and files', () => {
  let svc, web, asr;
  before(async () => {
    web = tmp('veltra-web-');
    fs.mkdirSync(path.join(web, 'rc'));
    fs.writeFileSync(path.join(web, 'rc', 'extra.js'), 'window.EXTRA = 1;');
    fs.writeFileSync(path.join(web, 'console.html'), '<p>web folder console</p>');
    asr = tmp('veltra-asr-');
    fs.mkdirSync(path.join(asr, 'asr-runtime'));
    fs.mkdirSync(path.join(asr, 'asr-models'));
    fs.writeFileSync(path.join(asr, 'asr-runtime', 'engine.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]));
    fs.writeFileSync(path.join(asr, 'asr-models', 'tokens.txt'), '<blk> 0\n你 1\n');
    fs.writeFileSync(path.join(asr, 'secret.txt'), 'outside the two folders');
    svc = await startService({ webDir: web, asrDir: asr });
  });
  after(async () => {
    await svc?.stop();
    fs.rmSync(web, { recursive: true, force: true });
    fs.rmSync(asr, { recursive: true, force: true });
  });

  test('the web folder first, then the embedded pages, under / and /teleprompter/ alike', async () => {
    const cases = [
      ['/console.html', 200, 'text/html', '<p>web folder console</p>'],
      ['/teleprompter/console.html', 200, 'text/html', '<p>web folder console</p>'],
      ['/console', 200, 'text/html', null],  // the embedded lookup's ".html" fallback
      ['/rc/extra.js?v=1#x', 200, 'text/javascript', 'window.EXTRA = 1;'],
      ['/teleprompter/rc/extra.js', 200, 'text/javascript', 'window.EXTRA = 1;'],
      ['/nothing-here.js', 404, 'text/plain', 'not found'],
      ['/../../etc/passwd', 404, 'text/plain', 'not found'],
    ];
    for (const [p, code, type, body] of cases) {
      const r = await fetch(svc.url + p);
      assert.equal(r.status, code, p);
      assert.equal(r.headers.get('content-type'), type, p);
      const text = await r.text();
      if (body !== null) assert.equal(text, body, p);
      else assert.match(text, /<html|<!doctype/i, p);
      // Pages refuse framing by other sites; other files need no such header.
      assert.equal(r.headers.get('content-security-policy'), type === 'text/html' ? "frame-ancestors 'self'" : null, p);
    }
    const root = await fetch(svc.url + '/', { redirect: 'manual' });
    assert.equal(root.status, 302);
    assert.equal(root.headers.get('location'), '/console.html');
  });

  test('speech engine and model files come from --asr-dir, nothing outside their folders', async () => {
    const wasm = await fetch(svc.url + '/asr-runtime/engine.wasm');
    assert.equal(wasm.status, 200);
    assert.equal(wasm.headers.get('content-type'), 'application/wasm');
    assert.deepEqual([...new Uint8Array(await wasm.arrayBuffer())], [0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);
    const tokens = await fetch(svc.url + '/teleprompter/asr-models/tokens.txt');
    assert.equal(await tokens.text(), '<blk> 0\n你 1\n');
    for (const p of ['/asr-models/../secret.txt', '/asr-models/%2e%2e/secret.txt', '/asr-models/missing.onnx'])
      assert.equal((await fetch(svc.url + p)).status, 404, p);
  });

  test('the 512 px icons that the manifests name are served as PNGs', async () => {
    for (const [p, size] of [['/icons/icon-512.png', 512], ['/icons/icon-512-maskable.png', 512], ['/icons/icon-192.png', 192],
      ['/rc/icons/icon-512.png', 512], ['/rc/icons/icon-512-maskable.png', 512], ['/teleprompter/icons/icon-512.png', 512]]) {
      const r = await fetch(svc.url + p);
      assert.equal(r.status, 200, p);
      assert.equal(r.headers.get('content-type'), 'image/png');
      const png = Buffer.from(await r.arrayBuffer());
      assert.equal(png.subarray(1, 4).toString(), 'PNG', p);
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], p);
    }
    // A maskable icon is full-bleed (opaque corner); the plain one has rounded, transparent corners.
    const corner = async (p) => {
      const file = path.join(asr, 'icon.png');
      fs.writeFileSync(file, Buffer.from(await (await fetch(svc.url + p)).arrayBuffer()));
      return execFileSync('convert', [file, '-format', '%[fx:p{0,0}.a]', 'info:'], { encoding: 'utf8' });
    };
    assert.equal(await corner('/rc/icons/icon-512.png'), '0');
    assert.equal(await corner('/rc/icons/icon-512-maskable.png'), '1');
  });
});

describe('version and feature switches', () => {
  test('/ping answers the service version; /api/features all on by default', async () => {
    const svc = await startService();
    try {
      const pkg = JSON.parse(fs.readFileSync(path.join(repoRoot, 'package.json'), 'utf8'));
      assert.deepEqual(await (await fetch(svc.url + '/ping')).json(), { ok: true, version: pkg.version });
      assert.deepEqual(await (await fetch(svc.url + '/teleprompter/ping')).json(), { ok: true, version: pkg.version });
      const f = await (await fetch(svc.url + '/api/features')).json();
      assert.equal(f.ok, true);
      for (const name of ['cloudSync', 'remote', 'asr', 'advancedFollow', 'teleTools', 'aiWrite', 'live', 'ocr', 'liveAiReply', 'liveKb']) assert.equal(f.flags[name], true, name);
      assert.deepEqual(await (await fetch(svc.url + '/teleprompter/api/features')).json(), f);
    } finally {
      await svc.stop();
    }
  });

  test('switches come from the settings file and follow its changes; a malformed file is reported and ignored', async () => {
    const data = tmp('veltra-settings-');
    const file = path.join(data, 'settings.json');
    fs.writeFileSync(file, JSON.stringify({ features: { remote: false, cloudSync: false, custom: true, asr: 'no' } }));
    const svc = await startService({ dataDir: data });
    try {
      const f = (await (await fetch(svc.url + '/api/features')).json()).flags;
      assert.equal(f.remote, false);
      assert.equal(f.cloudSync, false);
      assert.equal(f.custom, true);
      assert.equal(f.asr, true, 'a switch of the wrong type keeps its default');
      assert.match(svc.output(), /features\.asr/);
      fs.writeFileSync(file, '{ not json');
      const later = Date.now() + 2000;
      fs.utimesSync(file, later / 1000, later / 1000);
      let flags;
      for (let i = 0; i < 100 && flags?.remote !== true; i++) {
        flags = (await (await fetch(svc.url + '/api/features')).json()).flags;
        if (flags.remote !== true) await new Promise((r) => setTimeout(r, 50));
      }
      assert.equal(flags.remote, true, 'defaults after the file became malformed');
      assert.match(svc.output(), /不是有效的 JSON/);
    } finally {
      await svc.stop();
      fs.rmSync(data, { recursive: true, force: true });
    }
  });
});

describe('store', () => {
  test('a fresh store gets every migration: schema version, meta table, WAL', async () => {
    const svc = await startService();
    const db = path.join(svc.dataDir, 'service.db');
    try {
      assert.equal(sqlite(db, 'SELECT version FROM schema_version'), LATEST);
      const { version } = await (await fetch(svc.url + '/ping')).json();
      assert.equal(sqlite(db, "SELECT value FROM meta WHERE key = 'created_by'"), version);
      assert.equal(sqlite(db, 'PRAGMA journal_mode'), 'wal');
    } finally {
      await svc.stop();
    }
  });

  test('an old store is upgraded and keeps its data', async () => {
    const data = tmp('veltra-old-');
    const db = path.join(data, 'service.db');
    sqlite(db, 'CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (0); CREATE TABLE keep (v TEXT); INSERT INTO keep VALUES (\'旧数据\');');
    const svc = await startService({ dataDir: data });
    await svc.stop();
    assert.equal(sqlite(db, 'SELECT version FROM schema_version'), LATEST);
    assert.equal(sqlite(db, 'SELECT v FROM keep'), '旧数据');
    assert.equal(sqlite(db, "SELECT count(*) FROM meta WHERE key = 'created_at'"), '1');
    fs.rmSync(data, { recursive: true, force: true });
  });

  test('a store from a newer program is refused with a clear message and left untouched', async () => {
    const data = tmp('veltra-new-');
    const db = path.join(data, 'service.db');
    sqlite(db, 'CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (999); CREATE TABLE future (x);');
    const hash = () => crypto.createHash('sha256').update(fs.readFileSync(db)).digest('hex');
    const before = hash();
    const r = await runServiceToExit({ dataDir: data });
    assert.equal(r.code, 1);
    assert.match(r.output, new RegExp(`结构版本是 999，比本程序支持的 ${LATEST} 新`));
    assert.match(r.output, /未做任何改动/);
    assert.equal(hash(), before);
    assert.equal(sqlite(db, 'PRAGMA journal_mode'), 'delete');
    fs.rmSync(data, { recursive: true, force: true });
  });
});

describe('process', () => {
  test('a port in use ends the program with an error instead of serving nothing', async () => {
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    const data = tmp('veltra-port-');
    try {
      const r = await runServiceToExit({ dataDir: data, args: ['--port', String(blocker.address().port)] });
      assert.equal(r.code, 1);
      assert.match(r.output, /无法监听 127\.0\.0\.1:\d+/);
    } finally {
      blocker.close();
      fs.rmSync(data, { recursive: true, force: true });
    }
  });

  test('bad arguments are refused with the usage', async () => {
    const data = tmp('veltra-args-');
    for (const [args, re] of [[['--port', 'abc'], /端口无效/], [['--bogus'], /未知参数/], [['--web-dir'], /缺少取值/]]) {
      const r = await runServiceToExit({ dataDir: data, args });
      assert.equal(r.code, 2);
      assert.match(r.output, re);
    }
    fs.rmSync(data, { recursive: true, force: true });
  });

  test('SIGTERM and SIGINT stop it cleanly, also with open streams', async () => {
    for (const sig of ['SIGTERM', 'SIGINT']) {
      const svc = await startService();
      const { openStream } = await import('../support/sse.mjs');
      const s = await openStream(`${svc.url}/rc/events?chan=x`);
      svc.child.kill(sig);
      const r = await svc.exited;
      assert.equal(r.code, 0, sig);
      assert.match(svc.output(), /已停止/);
      s.close();
      await svc.stop();
    }
  });
});

// TP_ASR in real Chromium with the built engine and the tone test model: one load for many
// callers, progress, the model cache and its give-ups, recognition from the fake microphone, and
// the failure paths of loading.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { newPage } from '../support/browser.mjs';
import { prepareAsr, startAsrServer, launchWithSpeech, MIC } from './support.mjs';
import { waitInPage } from '../support/wait.mjs';

const PAGE = '<!doctype html><meta charset=utf-8><title>asr</title><script src="asr-local.js"></script>';
let fx, srv, browser;

before(async () => {
  fx = prepareAsr();
  srv = await startAsrServer(fx, { '/asr.html': PAGE });
  ({ browser } = await launchWithSpeech(fx, ['春夏秋冬', '山水风月']));
});
after(async () => {
  await browser?.close();
  await srv?.close();
  fx?.cleanup();
});

async function freshPage(init) {
  const page = await newPage(browser);
  if (init) await page.addInitScript(init);
  await page.goto(srv.url + '/asr.html');
  return page;
}

const settled = () => ['ready', 'error'].includes(TP_ASR.phase());

test('two callers share one load; progress by megabytes without Content-Length; the next visit reads the cache', async () => {
  srv.opts = { noLength: true };
  srv.hits = {};
  const page = await freshPage();
  const r = await page.evaluate(async () => {
    window.first = []; window.second = [];
    const p1 = TP_ASR.ensureInit((n) => first.push(n));
    const p2 = TP_ASR.ensureInit((n) => second.push(n));
    await p1;
    const atFirst = TP_ASR.phase();
    await p2;
    return { atFirst, atSecond: TP_ASR.phase(), scripts: [...document.scripts].map((s) => s.getAttribute('src')) };
  });
  assert.notEqual(r.atFirst, 'ready', 'the first promise resolves when the scripts have loaded, before the model');
  assert.equal(r.atSecond, 'ready');
  assert.deepEqual(r.scripts.slice(1), ['asr-runtime/sherpa-onnx-asr.js?v=20260930fix', 'asr-runtime/sherpa-onnx-wasm-main-asr.js?v=20260930fix']);
  for (const f of ['/asr-runtime/sherpa-onnx-asr.js', '/asr-runtime/sherpa-onnx-wasm-main-asr.js', '/asr-runtime/sherpa-onnx-wasm-main-asr.wasm',
    '/asr-models/manifest.json', '/asr-models/tokens.txt', '/asr-models/decoder.onnx', '/asr-models/joiner.onnx', '/asr-models/encoder.onnx'])
    assert.equal(srv.hits[f], 1, f);
  const { first, second, diag, files } = await page.evaluate(() => ({
    first, second, diag: window.TP_DIAG, files: Module.FS.readdir('/').filter((n) => /onnx|txt/.test(n)).sort(),
  }));
  assert.deepEqual(first.map((n) => n.type), ['runtime'], 'the later callback replaces the earlier one');
  assert.equal(second.at(-1).type, 'ready');
  assert.deepEqual(diag, { phase: 'ready', pct: 100, msg: second.at(-1).msg, code: '' });
  assert.deepEqual(files, ['decoder.onnx', 'encoder.int8.onnx', 'joiner.int8.onnx', 'tokens.txt']);
  const streamed = second.filter((n) => n.type === 'loading' && !n.msg.startsWith('fetch '));
  assert.deepEqual([...new Set(streamed.map((n) => n.msg))], ['tokens.txt 0MB', 'decoder.onnx 0MB', 'joiner.onnx 0MB', 'encoder.onnx 0MB']);
  assert.deepEqual(second.filter((n) => n.type === 'models').map((n) => n.pct), [5, 27.5, 50, 72.5, 94]);

  srv.hits = {};
  await page.reload();
  await page.evaluate(() => TP_ASR.ensureInit(() => {}));
  await waitInPage(page, settled);
  assert.equal(await page.evaluate(() => TP_ASR.phase()), 'ready');
  assert.deepEqual(Object.keys(srv.hits).filter((p) => p.startsWith('/asr-models/')), ['/asr-models/manifest.json'], 'model files come from IndexedDB');
  await page.context().close();
});

test('start before ready throws; speech gives growing partials, one final per pause, then a fresh partial; stop releases', async () => {
  srv.opts = {};
  const page = await freshPage();
  const early = await page.evaluate(() => { try { TP_ASR.start(null, () => {}); return 'started'; } catch (e) { return e.message; } });
  assert.equal(early, '离线引擎未就绪');
  await page.evaluate(() => TP_ASR.ensureInit());
  await waitInPage(page, settled);
  await page.evaluate(async (constraints) => {
    window.texts = [];
    const mic = await navigator.mediaDevices.getUserMedia(constraints);
    TP_ASR.start(mic, (t, f) => texts.push([t, f]));
  }, MIC);
  await waitInPage(page, () => texts.filter((x) => x[1]).length >= 2, null, { timeout: 30000 });
  const texts = await page.evaluate(() => { TP_ASR.stop(); return texts.slice(); });
  const upToSecondFinal = texts.slice(0, texts.findIndex((x, i) => x[1] && texts.slice(0, i).some((y) => y[1])) + 1);
  assert.deepEqual(upToSecondFinal, [
    ['春', false], ['春夏', false], ['春夏秋', false], ['春夏秋冬', false], ['春夏秋冬', true],
    ['山', false], ['山水', false], ['山水风', false], ['山水风月', false], ['山水风月', true],
  ]);
  const n = await page.evaluate(() => texts.length);
  await page.waitForTimeout(1200); // the microphone still plays: nothing may arrive after stop
  assert.equal(await page.evaluate(() => texts.length), n);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A page that reads a cache whose open never answers, or whose writes never finish, or whose
// writes fail for quota, still gets the engine.
const hangOpen = () => { IDBFactory.prototype.open = function () { return {}; }; };
const hangWrite = () => {
  const orig = IDBDatabase.prototype.transaction;
  IDBDatabase.prototype.transaction = function (store, mode) {
    if (mode === 'readwrite') return { objectStore: () => ({ put() {} }) };
    return orig.call(this, store, mode);
  };
};
const fullDisk = () => {
  IDBObjectStore.prototype.put = function () { throw new DOMException('quota', 'QuotaExceededError'); };
};

test('a cache that hangs or is full never stops loading', async (t) => {
  srv.opts = {};
  for (const [name, init, fakeClock] of [['open never answers', hangOpen, false], ['writes never finish', hangWrite, true], ['disk full', fullDisk, false]]) {
    await t.test(name, async () => {
      const page = await newPage(browser);
      await page.addInitScript(init);
      // The write give-up is 20 s: run the page's timers on a fake clock instead of waiting.
      if (fakeClock) await page.clock.install();
      await page.goto(srv.url + '/asr.html');
      await page.evaluate(() => { TP_ASR.ensureInit(); });
      for (let i = 0; i < 200 && !(await page.evaluate(settled)); i++) {
        if (fakeClock) await page.clock.runFor(1000); else await page.waitForTimeout(100);
      }
      assert.equal(await page.evaluate(() => TP_ASR.phase()), 'ready');
      await page.context().close();
    });
  }
});

const NO_MODEL = '还没有安装离线语音模型：在这台电脑上运行「veltra-service install-asr-model 模型压缩包或文件夹」，装好后刷新本页';
const BAD_MANIFEST = '离线语音模型的清单已损坏：请重新运行 veltra-service install-asr-model 安装模型';

// Served replacements for model files with a manifest that matches them (as a reinstall makes).
function manifestFor(files) {
  const m = JSON.parse(fs.readFileSync(path.join(fx.models, 'manifest.json'), 'utf8'));
  const out = {};
  for (const [name, data] of Object.entries(files)) {
    const e = m.files.find((f) => f.name === name);
    e.size = data.length;
    e.sha256 = crypto.createHash('sha256').update(data).digest('hex');
    out['/asr-models/' + name] = data;
  }
  out['/asr-models/manifest.json'] = Buffer.from(JSON.stringify(m));
  return out;
}

test('loading failures end in the error phase with their message', async (t) => {
  const garbage = Buffer.from('not a wasm module at all');
  const onnxGarbage = Buffer.concat([Buffer.from([8, 7]), Buffer.alloc(64, 0x41)]);
  const cases = [
    { name: 'engine script missing', opts: { status: { '/asr-runtime/sherpa-onnx-wasm-main-asr.js': 404 } },
      rejects: '加载失败: asr-runtime/sherpa-onnx-wasm-main-asr.js?v=20260930fix', msg: /^加载失败: asr-runtime\/sherpa-onnx-wasm-main-asr\.js\?v=20260930fix$/ },
    { name: 'wasm missing', opts: { status: { '/asr-runtime/sherpa-onnx-wasm-main-asr.wasm': 404 } }, msg: /^离线引擎启动失败: .*404/ },
    { name: 'wasm broken', opts: { replace: { '/asr-runtime/sherpa-onnx-wasm-main-asr.wasm': garbage } }, msg: /^离线引擎启动失败: / },
    { name: 'model file 404', opts: { status: { '/asr-models/joiner.onnx': 404 } }, msg: /^模型下载失败 404 asr-models\/joiner\.onnx$/ },
    { name: 'connection dropped', opts: { drop: { '/asr-models/decoder.onnx': true } }, msg: /^模型下载失败 asr-models\/decoder\.onnx: \S/ },
    { name: 'truncated download', opts: { truncate: { '/asr-models/encoder.onnx': true } }, msg: /^模型下载(中断|不完整) asr-models\/encoder\.onnx/ },
    { name: 'a served file that differs from the manifest', opts: { replace: { '/asr-models/encoder.onnx': garbage } },
      msg: /^模型文件校验失败 asr-models\/encoder\.onnx：与安装清单不符，请重新安装模型$/ },
    { name: 'model that is not a model', opts: { replace: manifestFor({ 'encoder.onnx': onnxGarbage }) }, msg: /^识别器初始化失败: 模型文件无法加载$/ },
    { name: 'no model installed', opts: { status: { '/asr-models/manifest.json': 404 } }, rejects: NO_MODEL, msg: new RegExp(`^${NO_MODEL}$`), code: 'no-model' },
    { name: 'a damaged manifest', opts: { replace: { '/asr-models/manifest.json': Buffer.from('{"files": 3}') } }, rejects: BAD_MANIFEST,
      msg: new RegExp(`^${BAD_MANIFEST}$`) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      srv.opts = c.opts;
      const page = await freshPage();
      srv.hits = {};
      const r = await page.evaluate(async () => {
        window.notes = [];
        const cb = (n) => notes.push(n);
        const first = TP_ASR.ensureInit(cb);
        // A second caller during the load shares it and settles when it ends, here in error.
        const second = TP_ASR.ensureInit(cb).then(() => TP_ASR.phase());
        let rejected = null;
        try { await first; } catch (e) { rejected = e.message; }
        return { rejected, second: await second };
      });
      assert.deepEqual(r, { rejected: c.rejects || null, second: 'error' });
      assert.equal(srv.hits['/asr-models/manifest.json'], 1, 'one load');
      if (!c.code && !c.rejects?.startsWith('离线语音模型')) assert.equal(srv.hits['/asr-runtime/sherpa-onnx-asr.js'], 1, 'one load');
      const s = await page.evaluate(async () => {
        const t0 = performance.now();
        await TP_ASR.ensureInit(() => {});
        return { phase: TP_ASR.phase(), last: notes.at(-1), diag: TP_DIAG, again: performance.now() - t0 };
      });
      assert.equal(s.phase, 'error');
      assert.match(s.last.msg, c.msg, s.last.msg);
      assert.equal(s.last.type, 'error');
      assert.equal(s.diag.msg, s.last.msg);
      assert.equal(s.diag.code, c.code || '');
      assert.ok(s.again < 250, 'an errored loader answers later callers at once');
      await page.context().close();
    });
  }
});

test('the cache follows the manifest: a replaced model file is fetched again, a damaged cached one is dropped', async () => {
  srv.opts = {};
  const page = await freshPage();
  const load = async () => {
    srv.hits = {};
    await page.evaluate(() => TP_ASR.ensureInit(() => {}));
    await waitInPage(page, settled);
    assert.equal(await page.evaluate(() => TP_ASR.phase()), 'ready');
    return Object.keys(srv.hits).filter((p) => p.startsWith('/asr-models/') && !p.endsWith('manifest.json')).sort();
  };
  assert.equal((await load()).length, 4, 'first visit downloads');
  // A reinstall with another tokens.txt (same words, one more line end).
  const tokens = Buffer.concat([fs.readFileSync(path.join(fx.models, 'tokens.txt')), Buffer.from('\n')]);
  srv.opts = { replace: manifestFor({ 'tokens.txt': tokens }) };
  await page.reload();
  assert.deepEqual(await load(), ['/asr-models/tokens.txt']);
  // A cached encoder whose bytes went bad but kept their size.
  await page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('tp-asr-cache', 1);
    req.onsuccess = () => {
      const store = req.result.transaction('files', 'readwrite').objectStore('files');
      const get = store.get('asr-models/encoder.onnx');
      get.onsuccess = () => {
        const rec = get.result;
        rec.bytes[100] ^= 0xff;
        store.put(rec, 'asr-models/encoder.onnx').onsuccess = () => resolve();
      };
    };
    req.onerror = reject;
  }));
  await page.reload();
  assert.deepEqual(await load(), ['/asr-models/encoder.onnx']);
  await page.reload();
  assert.deepEqual(await load(), [], 'the fetched copy replaced the damaged one');
  await page.context().close();
});

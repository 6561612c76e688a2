// `veltra-service install-asr-model`: models in the sherpa-onnx release layout from a folder or
// an archive, the checks that refuse what cannot be a Chinese streaming transducer, a failed
// install that leaves the installed model alone, and the service serving what was installed.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { spawnSync, execFileSync } from 'node:child_process';
import { serviceBin, startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { buildAsr } from '../../scripts/build-asr.mjs';

let dir, raw, runtime;
before(() => {
  runtime = buildAsr();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-asr-install-'));
  raw = path.join(dir, 'raw');
  execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tests', 'asr', 'make-test-model.py'), raw]);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const install = (src, asrDir, extra = []) =>
  spawnSync(serviceBin, ['install-asr-model', src, '--asr-dir', asrDir, '--runtime', runtime, ...extra], { encoding: 'utf8' });
const sha = (f) => crypto.createHash('sha256').update(fs.readFileSync(f)).digest('hex');
const manifest = (asrDir) => JSON.parse(fs.readFileSync(path.join(asrDir, 'asr-models', 'manifest.json'), 'utf8'));

// A model folder as the releases lay it out: int8 and full-precision files side by side.
function releaseFolder(name, change = {}) {
  const f = path.join(dir, name, 'sherpa-onnx-streaming-zipformer-zh');
  fs.mkdirSync(f, { recursive: true });
  const files = {
    'encoder-epoch-99-avg-1.onnx': path.join(raw, 'encoder.onnx'), 'encoder-epoch-99-avg-1.int8.onnx': path.join(raw, 'encoder.onnx'),
    'decoder-epoch-99-avg-1.onnx': path.join(raw, 'decoder.onnx'), 'decoder-epoch-99-avg-1.int8.onnx': path.join(raw, 'encoder.onnx'),
    'joiner-epoch-99-avg-1.int8.onnx': path.join(raw, 'joiner.onnx'), 'tokens.txt': path.join(raw, 'tokens.txt'),
  };
  for (const [n, from] of Object.entries(files)) fs.copyFileSync(from, path.join(f, n));
  for (const [n, data] of Object.entries(change)) {
    if (data === null) fs.rmSync(path.join(f, n));
    else fs.writeFileSync(path.join(f, n), data);
  }
  return path.join(dir, name);
}

test('installs from a release folder and from an archive, with a manifest of sizes and hashes, and the service serves it', async () => {
  const folder = releaseFolder('release');
  const archive = path.join(dir, 'model.tar.bz2');
  execFileSync('tar', ['-C', folder, '-cjf', archive, '.']);
  for (const src of [folder, archive]) {
    const asrDir = path.join(dir, 'asr-' + path.basename(src));
    const r = install(src, asrDir);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /已安装离线语音模型/);
    const m = manifest(asrDir);
    assert.deepEqual(m.files.map((f) => [f.name, f.from]).sort(), [
      ['decoder.onnx', 'decoder-epoch-99-avg-1.onnx'], ['encoder.onnx', 'encoder-epoch-99-avg-1.int8.onnx'],
      ['joiner.onnx', 'joiner-epoch-99-avg-1.int8.onnx'], ['tokens.txt', 'tokens.txt']]);
    for (const f of m.files) {
      const p = path.join(asrDir, 'asr-models', f.name);
      assert.equal(f.size, fs.statSync(p).size, f.name);
      assert.equal(f.sha256, sha(p), f.name);
    }
    assert.ok(fs.existsSync(path.join(asrDir, 'asr-runtime', 'sherpa-onnx-wasm-main-asr.wasm')));
    assert.deepEqual(fs.readdirSync(asrDir).sort(), ['asr-models', 'asr-runtime'], 'no working files left');
  }
  const svc = await startService({ asrDir: path.join(dir, 'asr-model.tar.bz2') });
  try {
    const res = await fetch(svc.url + '/asr-models/manifest.json');
    assert.equal(res.status, 200);
    assert.equal((await res.json()).files.length, 4);
    const enc = Buffer.from(await (await fetch(svc.url + '/asr-models/encoder.onnx')).arrayBuffer());
    assert.ok(enc.equals(fs.readFileSync(path.join(raw, 'encoder.onnx'))));
  } finally { await svc.stop(); }
});

test('refuses what is not a Chinese streaming transducer and keeps the installed model', () => {
  const asrDir = path.join(dir, 'asr-kept');
  assert.equal(install(releaseFolder('good'), asrDir).status, 0);
  const before = fs.readFileSync(path.join(asrDir, 'asr-models', 'manifest.json'), 'utf8');
  const broken = path.join(dir, 'broken.tar.gz');
  fs.writeFileSync(broken, Buffer.from('this is not an archive at all, just text'));
  const cases = [
    ['no joiner', releaseFolder('c1', { 'joiner-epoch-99-avg-1.int8.onnx': null }), /没有找到模型的 joiner\*\.onnx/],
    ['an encoder that is not ONNX', releaseFolder('c2', { 'encoder-epoch-99-avg-1.int8.onnx': 'hello world, not a model' }), /encoder-epoch-99-avg-1\.int8\.onnx 不是 ONNX 模型文件/],
    ['an English-only vocabulary', releaseFolder('c3', { 'tokens.txt': '<blk> 0\n<sos/eos> 1\nhello 2\n' }), /tokens\.txt 里没有汉字/],
    ['not a vocabulary', releaseFolder('c4', { 'tokens.txt': '春 夏 秋\n' }), /tokens\.txt 第 1 行格式不对/],
    ['two models in one folder', releaseFolder('c5', { 'joiner-epoch-30.int8.onnx': fs.readFileSync(path.join(raw, 'joiner.onnx')) }), /找到多个 joiner 文件/],
    ['a damaged archive', broken, /模型压缩包/],
    ['nothing there', path.join(dir, 'missing'), /找不到/],
  ];
  for (const [name, src, msg] of cases) {
    const r = install(src, asrDir);
    assert.equal(r.status, 1, name);
    assert.match(r.stderr, /^安装失败：/, name);
    assert.match(r.stderr, msg, name);
    assert.equal(fs.readFileSync(path.join(asrDir, 'asr-models', 'manifest.json'), 'utf8'), before, name);
    assert.deepEqual(fs.readdirSync(asrDir).sort(), ['asr-models', 'asr-runtime'], name);
  }
  const usage = spawnSync(serviceBin, ['install-asr-model'], { encoding: 'utf8' });
  assert.equal(usage.status, 2);
  assert.match(usage.stderr, /^用法: veltra-service install-asr-model/);
});

// The loader's pure parts in Node: the version query, progress arithmetic and the picking
// downsampler (Chromium honours a 16 kHz context, so the page tests never take that path).
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const A = require('../../web/asr-local.js');

test('the version query joins with ? or &', () => {
  assert.equal(A.withVersion('asr-runtime/a.js'), 'asr-runtime/a.js?v=20260930fix');
  assert.equal(A.withVersion('asr-runtime/a.js?x=1'), 'asr-runtime/a.js?x=1&v=20260930fix');
});

test('progress per file and while streaming, with and without a length', () => {
  assert.deepEqual([1, 2, 3, 4].map(A.fileDonePct), [27.5, 50, 72.5, 94]);
  for (const [p0, bytes, len, pct, msg] of [
    [5, 50, 100, 5 + 0.5 * 95 / 4, 'fetch asr-models/encoder.onnx'],
    [94, 100, 100, 95.5, 'fetch asr-models/encoder.onnx'],
    [98, 100, 100, 98.5, 'fetch asr-models/encoder.onnx'],
    [72.5, 3.5 * 1048576, 0, 76, 'encoder.onnx 3MB'],
    [72.5, 300 * 1048576, NaN, 92.5, 'encoder.onnx 300MB'],
  ]) assert.deepEqual(A.streamPct(p0, bytes, len, 'encoder.onnx', 'asr-models/encoder.onnx'), { pct, msg });
});

test('downsampling picks input sample floor(k * rate / 16000)', () => {
  const ramp = (n) => Float32Array.from({ length: n }, (_, i) => i);
  for (const [rate, n, want] of [
    [48000, 12, [0, 3, 6, 9]],
    [44100, 10, [0, 2, 5]],
    [32000, 5, [0, 2]],
  ]) assert.deepEqual([...A.downsample(ramp(n), rate)], want, String(rate));
  const same = ramp(4);
  assert.equal(A.downsample(same, 16000), same);
  assert.equal(A.downsample(ramp(4096), 48000).length, 1365);
});


test('the manifest names all four files with a size and a SHA-256; a cached copy fits only the same size and hash', () => {
  const h = 'a'.repeat(64), files = A.MODEL_FILES.map((f) => ({ name: f.name, size: 10, sha256: h }));
  assert.deepEqual(Object.keys(A.manifestFiles({ files })), ['tokens.txt', 'decoder.onnx', 'joiner.onnx', 'encoder.onnx']);
  for (const [name, m] of [
    ['not an object', null], ['no list', { files: 3 }], ['a file missing', { files: files.slice(1) }],
    ['a zero size', { files: files.map((f, i) => (i ? f : { ...f, size: 0 })) }],
    ['a short hash', { files: files.map((f, i) => (i ? f : { ...f, sha256: 'abc' })) }],
  ]) assert.equal(A.manifestFiles(m), null, name);
  const want = { size: 3, sha256: h }, bytes = new Uint8Array(3);
  for (const [name, rec, fits] of [
    ['same size and hash', { bytes, size: 3, sha256: h }, true],
    ['another model', { bytes, size: 3, sha256: 'b'.repeat(64) }, false],
    ['bytes shorter than recorded', { bytes: new Uint8Array(2), size: 3, sha256: h }, false],
    ['bare bytes of an older cache', bytes, false],
  ]) assert.equal(A.cacheFits(rec, want), fits, name);
});

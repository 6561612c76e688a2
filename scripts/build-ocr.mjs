#!/usr/bin/env node
// Copies the picture-to-text engine from the locked npm packages into OUT/tesseract/: the
// Tesseract.js script and worker (5.1.1), its four WebAssembly cores (with and without SIMD and
// the legacy engine; the worker picks one) and the chi_sim and eng trained data (the LSTM
// "best_int" models the default engine mode loads) under lang/, with the licences. Not embedded
// in the program: the service (--ocr-dir, default OUT) and the shell serve this folder under
// /vendor/tesseract/. OUT defaults to build/ocr. Quick when already up to date.
// Usage: node scripts/build-ocr.mjs [--out DIR]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modules = path.join(root, 'node_modules');
export const PINNED = { 'tesseract.js': '5.1.1', 'tesseract.js-core': '5.1.1', '@tesseract.js-data/chi_sim': '1.0.0', '@tesseract.js-data/eng': '1.0.0' };
const CORES = ['tesseract-core.wasm.js', 'tesseract-core-simd.wasm.js', 'tesseract-core-lstm.wasm.js', 'tesseract-core-simd-lstm.wasm.js'];
export const LANGS = ['chi_sim', 'eng'];

// [source under node_modules, name under OUT/tesseract]
function files() {
  const out = [
    ['tesseract.js/dist/tesseract.min.js', 'tesseract.min.js'],
    ['tesseract.js/dist/worker.min.js', 'worker.min.js'],
    ['tesseract.js/LICENSE.md', 'LICENSE-tesseract.js.md'],
    ['tesseract.js-core/LICENSE', 'LICENSE-tesseract.js-core'],
  ];
  for (const c of CORES) out.push(['tesseract.js-core/' + c, c]);
  for (const l of LANGS) out.push([`@tesseract.js-data/${l}/4.0.0_best_int/${l}.traineddata.gz`, `lang/${l}.traineddata.gz`]);
  return out;
}

function copyIfChanged(src, dst) {
  const s = fs.statSync(src);
  const d = fs.existsSync(dst) && fs.statSync(dst);
  if (d && d.size === s.size && d.mtimeMs >= s.mtimeMs) return;
  fs.mkdirSync(path.dirname(dst), { recursive: true });
  const tmp = `${dst}.${process.pid}.tmp`;
  fs.copyFileSync(src, tmp);
  fs.renameSync(tmp, dst);
}

// Builds OUT/tesseract; returns that folder.
export function buildOcr(out = path.join(root, 'build', 'ocr')) {
  for (const [name, want] of Object.entries(PINNED)) {
    const file = path.join(modules, name, 'package.json');
    const got = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).version : 'none';
    if (got !== want) throw new Error(`build-ocr: ${name} ${got} installed, ${want} expected (run scripts/setup)`);
  }
  const dir = path.join(out, 'tesseract');
  for (const [src, dst] of files()) {
    const from = path.join(modules, src);
    if (!fs.existsSync(from)) throw new Error('build-ocr: missing ' + src);
    copyIfChanged(from, path.join(dir, dst));
  }
  return dir;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const i = process.argv.indexOf('--out');
  try {
    console.log('build-ocr: ' + buildOcr(i > 0 ? path.resolve(process.argv[i + 1]) : undefined));
  } catch (e) {
    console.error(e.message);
    process.exit(1);
  }
}

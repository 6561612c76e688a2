#!/usr/bin/env node
// The page build: writes the page utilities of web-src/util/ into every page under web/ that
// uses them (between the markers /* util:NAME */ ... /* /util:NAME */), and copies the npm
// libraries the pages load into web/vendor/ at the locked versions.
// --check changes nothing and exits 1 when a page or a copy is out of date.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const check = process.argv.includes('--check');

// npm files served by the pages: [from under node_modules, to under web/].
export const VENDOR = [
  ['qrcode-generator/dist/qrcode.js', 'vendor/qrcode-generator.js'],
  ['pinyin-pro/dist/index.js', 'vendor/pinyin-pro.js'],
];

const utilDir = path.join(root, 'web-src', 'util');
const utils = Object.fromEntries(fs.readdirSync(utilDir).filter((f) => f.endsWith('.js'))
  .map((f) => [f.slice(0, -3), fs.readFileSync(path.join(utilDir, f), 'utf8').trimEnd()]));

const MARK = /\/\* util:([\w-]+) \*\/\n[\s\S]*?\/\* \/util:\1 \*\//g;

export function renderPage(text, file) {
  return text.replace(MARK, (_, name) => {
    if (!(name in utils)) throw new Error(`${file}: unknown page utility "${name}"`);
    return `/* util:${name} */\n${utils[name]}\n/* /util:${name} */`;
  });
}

function* pages(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory() && e.name !== 'vendor') yield* pages(p);
    else if (e.isFile() && e.name.endsWith('.html')) yield p;
  }
}

const stale = [];
for (const file of pages(path.join(root, 'web'))) {
  const text = fs.readFileSync(file, 'utf8');
  const out = renderPage(text, path.relative(root, file));
  if (out === text) continue;
  stale.push(path.relative(root, file));
  if (!check) fs.writeFileSync(file, out);
}
for (const [from, to] of VENDOR) {
  const src = fs.readFileSync(path.join(root, 'node_modules', from));
  const dst = path.join(root, 'web', to);
  if (fs.existsSync(dst) && fs.readFileSync(dst).equals(src)) continue;
  stale.push(path.relative(root, dst));
  if (!check) {
    fs.mkdirSync(path.dirname(dst), { recursive: true });
    fs.writeFileSync(dst, src);
  }
}
if (check && stale.length) {
  console.error('页面构建产物已过期，请运行 make pages：\n  ' + stale.join('\n  '));
  process.exit(1);
}
if (!check && stale.length) console.log('build-pages: updated ' + stale.join(', '));

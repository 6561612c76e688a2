// The page utilities and the page build that writes them into the pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from '../support/static-server.mjs';

const require = createRequire(import.meta.url);
const { esc, jsq } = require('../../web-src/util/esc.js');
const { fmtDate } = require('../../web-src/util/fmt.js');

test('esc and jsq', () => {
  const cases = [
    [null, '', ''],
    [undefined, '', ''],
    [0, '0', '0'],
    ['<img src=x onerror="a()">', '&lt;img src=x onerror=&quot;a()&quot;&gt;', '&lt;img src=x onerror=&quot;a()&quot;&gt;'],
    ["它's & 你", '它&#39;s &amp; 你', "它\\'s &amp; 你"],
    ['a\\b\r\n\u2028\u2029', 'a\\b\r\n\u2028\u2029', 'a\\\\b\\r\\n\\u2028\\u2029'],
  ];
  for (const [input, e, j] of cases) {
    assert.equal(esc(input), e, `esc(${JSON.stringify(input)})`);
    assert.equal(jsq(input), j, `jsq(${JSON.stringify(input)})`);
  }
});

test('fmtDate takes milliseconds above 10^11, seconds below', () => {
  const d = new Date(2026, 11, 5, 10, 0, 0);
  assert.equal(fmtDate(d.getTime()), '2026-12-05');
  assert.equal(fmtDate(Math.floor(d.getTime() / 1000)), '2026-12-05');
  for (const empty of [0, '', null, undefined, 'x']) assert.equal(fmtDate(empty), '');
});

test('the page build rewrites stale utilities and --check catches them', () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-pages-'));
  try {
    for (const d of ['scripts', 'web-src', 'web']) fs.cpSync(path.join(repoRoot, d), path.join(tmp, d), { recursive: true });
    fs.symlinkSync(path.join(repoRoot, 'node_modules'), path.join(tmp, 'node_modules'));
    const run = (...a) => spawnSync('node', [path.join(tmp, 'scripts', 'build-pages.mjs'), ...a], { encoding: 'utf8' });
    assert.equal(run('--check').status, 0, 'the committed pages are up to date');

    const page = path.join(tmp, 'web', 'console.html');
    fs.writeFileSync(page, fs.readFileSync(page, 'utf8').replace('function esc(s) {', 'function esc(s) { /* edited */'));
    const stale = run('--check');
    assert.equal(stale.status, 1);
    assert.match(stale.stderr, /web\/console\.html/);
    assert.equal(run().status, 0);
    assert.equal(run('--check').status, 0);
    assert.doesNotMatch(fs.readFileSync(page, 'utf8'), /edited/);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

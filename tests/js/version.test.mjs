// One version: package.json carries the version that CMake's project sets, and the built
// service reports that version on /ping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot } from '../support/static-server.mjs';
import { productVersion } from '../support/version.mjs';
import { startService } from '../support/service.mjs';

test('package.json and the service report the version CMake sets', async (t) => {
  const want = productVersion();
  assert.match(want, /^\d+\.\d+\.\d+$/);
  assert.equal(JSON.parse(fs.readFileSync(path.join(repoRoot, 'package.json'), 'utf8')).version, want);
  assert.equal(JSON.parse(fs.readFileSync(path.join(repoRoot, 'package-lock.json'), 'utf8')).version, want);
  // The workbench's own version (the update card compares with it after a web update).
  const row = fs.readFileSync(path.join(repoRoot, 'web', 'console.html'), 'utf8').match(/id="aboutVerRow"[^>]*>版本 v([0-9.]+)</);
  assert.equal(row && row[1], want);
  const svc = await startService();
  t.after(() => svc.stop());
  assert.equal((await (await fetch(svc.url + '/ping')).json()).version, want);
});

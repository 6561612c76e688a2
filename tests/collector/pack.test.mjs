// The collector ships inside the build under /_hot/collector/, without its run-time files:
// a developer's viewer logins, log and local settings never end up in an executable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { tempDir, collectorDir } from './standins.mjs';

test('the packer takes the collector\'s program and leaves out profiles, log, settings and node_modules', () => {
  const tool = path.join(collectorDir, '..', 'build', 'tools', 'veltra-pack');
  const src = path.join(tempDir(), 'collector');
  const files = ['collect.js', 'package.json', 'profiles/douyin_viewer_default/Default/Cookies', 'profiles/.DO_NOT_DELETE',
    'collector.log', 'collector.log.1', 'settings.json', 'node_modules/ws/index.js', 'sub/profiles/keep.js'];
  for (const f of files) {
    fs.mkdirSync(path.dirname(path.join(src, f)), { recursive: true });
    fs.writeFileSync(path.join(src, f), 'x');
  }
  const out = tempDir();
  execFileSync(tool, [out, `${src}=/_hot/collector/`]);
  const table = fs.readFileSync(path.join(out, 'assets_table.cpp'), 'utf8');
  const paths = [...table.matchAll(/"(\/_hot\/collector\/[^"]*)"/g)].map((m) => m[1]).sort();
  assert.deepEqual(paths, ['/_hot/collector/collect.js', '/_hot/collector/package.json', '/_hot/collector/sub/profiles/keep.js']);
});

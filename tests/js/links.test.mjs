// Every built-in link of the pages points at a file that exists: pages, installers and
// archives named in the markup and the scripts, relative ones resolved as the page that loads
// them resolves them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot } from '../support/static-server.mjs';

const web = path.join(repoRoot, 'web');

function* files(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory() && e.name !== 'vendor') yield* files(p);
    else if (/\.(html|js)$/.test(e.name)) yield p;
  }
}

// The folder a file's relative links resolve against: a page's own, and for a script the page
// that loads it (the workbench's and the stage's scripts live one folder below their pages).
const baseOf = (file) => (/^web\/(console|stage)\//.test(path.relative(repoRoot, file)) ? web : path.dirname(file));

test('every built-in link names a file that exists', () => {
  const missing = [];
  let seen = 0;
  for (const file of files(web)) {
    // Comments name example paths, not links.
    const text = fs.readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\/|<!--[\s\S]*?-->|^\s*\/\/.*$/gm, '');
    for (const m of text.matchAll(/["'`]((?:\/|\.\.?\/)?[\w./-]*[\w-]\.(?:html|exe|zip|dmg))(?:[?#][^"'`]*)?["'`]/g)) {
      const link = m[1];
      const target = link.startsWith('/') ? path.join(web, link) : path.join(baseOf(file), link);
      seen++;
      if (!fs.existsSync(target)) missing.push(`${path.relative(repoRoot, file)}: ${link}`);
    }
  }
  assert.ok(seen > 10, 'links found: ' + seen);
  assert.deepEqual(missing, []);
});

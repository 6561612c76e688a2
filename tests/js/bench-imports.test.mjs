// The benchmarks import the tests' helpers; a renamed export would end a benchmark at its first
// line. Every named import of every benchmark must exist in the module it names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { repoRoot } from '../support/static-server.mjs';

const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*'(\.[^']+)';/gm;

test('every name a benchmark imports from our own modules exists', async () => {
  const dir = path.join(repoRoot, 'bench');
  const missing = [];
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.mjs'))) {
    const src = fs.readFileSync(path.join(dir, f), 'utf8');
    for (const [, names, from] of src.matchAll(IMPORT)) {
      const mod = await import(pathToFileURL(path.resolve(dir, from)).href);
      for (const n of names.split(',').map((s) => s.trim().split(/\s+as\s+/)[0]).filter(Boolean)) {
        if (!(n in mod)) missing.push(`${f}: ${n} from ${from}`);
      }
    }
  }
  assert.deepEqual(missing, []);
});

// The product version as the build sets it: project(VERSION …) in CMakeLists.txt, the one
// place it is written (the C++ constant is generated from it).
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot } from './static-server.mjs';

export function productVersion() {
  const m = fs.readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8').match(/^project\(\s*\w+\s+VERSION\s+([\d.]+)/m);
  if (!m) throw new Error('CMakeLists.txt: project(… VERSION …) not found');
  return m[1];
}

// Process start of the desktop shell to the main page's load event under Xvfb, median of 5,
// against the start of a trivial process measured the same way (spawn to exit).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { tempAppData, startCollector, shellBin } from '../tests/support/shell.mjs';

const RUNS = 5;
const display = ':' + (90 + (process.pid % 50));
const xvfb = spawn('Xvfb', [display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
await new Promise((r) => setTimeout(r, 700));
const wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
await new Promise((r) => setTimeout(r, 500));

const col = await startCollector();
const app = tempAppData();
fs.writeFileSync(path.join(app.web, 'console.html'), `<!DOCTYPE html><meta charset="utf-8"><script>
addEventListener('load', () => fetch(${JSON.stringify(col.url)}, { method: 'POST', body: '{}' }));
</script><body>bench</body>`);

const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
const shell = [], trivial = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    const child = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: display, LOCALAPPDATA: app.dir }, stdio: 'ignore' });
    await col.next(20000);
    shell.push(performance.now() - t0);
    child.kill('SIGTERM');
    await new Promise((r) => child.on('exit', r));

    const t1 = performance.now();
    spawnSync('/bin/true');
    trivial.push(performance.now() - t1);
  }
} finally {
  await col.close();
  app.cleanup();
  wm.kill();
  xvfb.kill();
}
const s = median(shell), b = median(trivial);
console.log(`shell start to load event, median of ${RUNS}: ${s.toFixed(0)} ms (runs: ${shell.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  against spawning /bin/true: ${b.toFixed(2)} ms (${(s / b).toFixed(0)}x)`);
console.log(`  against the 600 ms target: ${(s / 600).toFixed(2)}x`);

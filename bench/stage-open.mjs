// From "开始演出" in the workbench to the stage's first frame showing the script, in the desktop
// shell under Xvfb, median of 7, against opening the stage directly (the work-window command
// with the stage's address, from the same workbench) measured the same way in the same run.
// Both clocks are the pages' own (timeOrigin + now, one machine). Targets: within 1.5x of the
// direct open, and under 800 ms.
import fs from 'node:fs';
import { tempAppData, startDriver, startCollector, driverScript, webWithScripts, shellBin } from '../tests/support/shell.mjs';
import { startX } from '../tests/support/x11.mjs';
import { waitFor } from '../tests/support/wait.mjs';
import { spawn } from 'node:child_process';

const RUNS = 7;
const MAIN = '/console.html', WORK = '提词工作台';
const TITLE = '晚场开播';
const TEXT = Array.from({ length: 12 }, (_, i) => `【第${i + 1}段】\n` + '今天给大家带来的这款保温杯，保温十二小时，杯盖一键开合。'.repeat(4)).join('\n\n');
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];

// In the stage: the first animation frame after the ready mark, with the text it shows.
function reporter(url) {
  return `<script>new MutationObserver(function (_, o) {
  if (!document.documentElement.hasAttribute('data-stage-ready')) return;
  o.disconnect();
  requestAnimationFrame(function () {
    var at = performance.timeOrigin + performance.now();
    fetch(${JSON.stringify(url)}, { method: 'POST', body: JSON.stringify({ at: at, text: document.getElementById('editor').value }) });
  });
}).observe(document.documentElement, { attributes: true });</script>`;
}

if (!fs.existsSync(shellBin)) {
  console.log('stage-open: no shell binary (build first)');
  process.exit(0);
}

const x = await startX();
const drv = await startDriver();
const col = await startCollector();
const app = tempAppData();
webWithScripts(app.web, { 'console.html': driverScript(drv.url), 'teleprompter.html': reporter(col.url) });
const shell = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: 'off' }, stdio: 'ignore' });

const js = async (body) => {
  const r = await drv.js(MAIN, body);
  if (r.err !== undefined) throw new Error(String(r.err));
  return r.value;
};
const NOW = 'performance.timeOrigin + performance.now()';
const WAYS = {
  press: `const t = ${NOW}; document.getElementById('dockGo').click(); return t`,
  direct: `const t = ${NOW}; window.__VELTRA__.invoke('open_work_window', { url: '/teleprompter.html?title=' + encodeURIComponent(${JSON.stringify(TITLE)}) }); return t`,
};

const times = { press: [], direct: [] };
try {
  await drv.ready(MAIN, 30000);
  await waitFor(() => js("return document.documentElement.hasAttribute('data-ready')"), { timeout: 20000, what: 'the workbench' });
  await js(`Repo.saveLocal(${JSON.stringify(TITLE)}, ${JSON.stringify(TEXT)}, 'hand'); dockPick(${JSON.stringify(TITLE)}); return 1`);
  for (let i = 0; i < RUNS; i++) {
    // Alternate which goes first, so that neither always meets a warmer cache.
    for (const way of i % 2 ? ['direct', 'press'] : ['press', 'direct']) {
      const t0 = await js(WAYS[way]);
      const r = await col.next(20000);
      if (r.text !== TEXT) throw new Error(`${way}: the stage showed another text`);
      times[way].push(r.at - t0);
      const id = await x.window(WORK, 20000);
      x.run('wmctrl', '-i', '-c', id);
      await waitFor(() => x.windowsNamed(WORK).length === 0, { timeout: 10000, what: 'the work window closed' });
    }
  }
} finally {
  shell.kill('SIGTERM');
  await col.close();
  await drv.close();
  await x.stop();
  app.cleanup();
}

const p = median(times.press), d = median(times.direct);
const runs = (a) => a.map((v) => v.toFixed(0)).join(', ');
console.log(`desktop shell: "开始演出" to the stage's first frame with the script, median of ${RUNS}: ${p.toFixed(0)} ms (runs: ${runs(times.press)})`);
console.log(`  against opening the stage directly: ${d.toFixed(0)} ms (runs: ${runs(times.direct)}): ${(p / d).toFixed(2)}x (target 1.5x)`);
console.log(`  against the 800 ms target: ${(p / 800).toFixed(2)}x`);

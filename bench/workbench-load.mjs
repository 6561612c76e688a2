// The workbench's load: navigation start to the first route drawn (html[data-ready], set once
// the start-up steps and the first route have run), median of 7, in headless Chromium served by
// the real service and in the desktop shell under Xvfb, against the stage page's navigation to
// its ready mark measured the same way in the same run. Target: the first view within 300 ms.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';
import { repoRoot } from '../tests/support/static-server.mjs';
import { tempAppData, startCollector, shellBin } from '../tests/support/shell.mjs';

const RUNS = 7;
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
const PAGES = { workbench: ['/console.html', 'data-ready'], stage: ['/teleprompter.html', 'data-stage-ready'] };

// ---- Chromium, served by the service

// In the page: the time of the first animation frame after the ready mark appeared, which is
// when the view it marks is drawn (the test driver's own polling stays out of the figure).
function markDrawn(attr) {
  new MutationObserver((_, o) => {
    if (!document.documentElement.hasAttribute(attr)) return;
    o.disconnect();
    requestAnimationFrame(() => { window.__drawnAt = performance.now(); });
  }).observe(document, { attributes: true, subtree: true });
}

async function inChromium() {
  const svc = await startService({ webDir: path.join(repoRoot, 'web') });
  const browser = await launchBrowser();
  const times = { workbench: [], stage: [] };
  try {
    for (let i = 0; i < RUNS; i++) {
      for (const [name, [url, attr]] of Object.entries(PAGES)) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        const page = await context.newPage();
        await page.addInitScript(markDrawn, attr);
        await page.goto(svc.url + url);
        await page.waitForFunction(() => window.__drawnAt !== undefined);
        times[name].push(await page.evaluate(() => window.__drawnAt));
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await svc.stop();
  }
  return times;
}

// ---- the desktop shell

// A copy of web/ whose `page` reports, when its ready mark appears, the time since navigation.
function webWithReporter(appWeb, page, attr, report) {
  fs.cpSync(path.join(repoRoot, 'web'), appWeb, { recursive: true });
  const file = path.join(appWeb, page);
  const reporter = `<script>new MutationObserver(function (_, o) {
  if (!document.documentElement.hasAttribute(${JSON.stringify(attr)})) return;
  o.disconnect();
  requestAnimationFrame(function () { fetch(${JSON.stringify(report)}, { method: 'POST', body: JSON.stringify({ ms: performance.now() }) }); });
}).observe(document.documentElement, { attributes: true });</script>`;
  let html = fs.readFileSync(file, 'utf8').replace('connect-src ', 'connect-src http://127.0.0.1:* ');
  html = html.replace(/(<meta http-equiv="Content-Security-Policy"[^>]*>)/, `$1\n${reporter}`);
  fs.writeFileSync(file, html);
  // The main window opens console.html; for the stage it forwards there at once.
  if (page !== 'console.html')
    fs.writeFileSync(path.join(appWeb, 'console.html'), `<!DOCTYPE html><meta charset="utf-8"><script>location.replace(${JSON.stringify(page)})</script>`);
}

async function inShell() {
  const display = ':' + (90 + (process.pid % 50));
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 700));
  const wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 500));
  const col = await startCollector();
  const apps = {};
  const times = { workbench: [], stage: [] };
  try {
    for (const [name, [url, attr]] of Object.entries(PAGES)) {
      apps[name] = tempAppData();
      webWithReporter(apps[name].web, url.slice(1), attr, col.url);
    }
    for (let i = 0; i < RUNS; i++) {
      for (const name of Object.keys(PAGES)) {
        const child = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: display, LOCALAPPDATA: apps[name].dir }, stdio: 'ignore' });
        times[name].push((await col.next(20000)).ms);
        child.kill('SIGTERM');
        await new Promise((r) => child.on('exit', r));
      }
    }
  } finally {
    await col.close();
    for (const a of Object.values(apps)) a.cleanup();
    wm.kill();
    xvfb.kill();
  }
  return times;
}

function print(where, t) {
  const w = median(t.workbench), s = median(t.stage);
  console.log(`${where}: workbench navigation to first route, median of ${RUNS}: ${w.toFixed(0)} ms (runs: ${t.workbench.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`  against the stage page's navigation to ready: ${s.toFixed(0)} ms (${(w / s).toFixed(2)}x)`);
  console.log(`  against the 300 ms target: ${(w / 300).toFixed(2)}x`);
}

print('Chromium', await inChromium());
if (fs.existsSync(shellBin)) print('desktop shell', await inShell());

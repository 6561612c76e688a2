// The 5 MB .txt import as a long task, in headless Chromium against the real service (logged
// out: the local library): from choosing the file in the editor's picker to the import's notice,
// through everything the workbench does with it (reading, decoding, the editor, the counter, the
// banned-word check, the local store), against the floor measured in the same run: the same file
// read, decoded and put into the same text area in one go. Reports the longest task of the page's
// own (long-task observer; target: none over 200 ms), the longest frame (the text area's layout of
// the whole text is a frame's rendering, not a task), the longest gap of a 50 ms timer (how long
// the page could not answer), the total blocking time and the time to the notice.
//
// node bench/import-txt.mjs          (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';
import { repoRoot } from '../tests/support/static-server.mjs';

const TARGET = 5 * 1024 * 1024;
const LIMIT_MS = 200;

// Lines of varied Chinese text with the punctuation of a real script, about 5 MB of UTF-8.
function bigText() {
  let seed = 11;
  const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  const lines = [];
  let size = 0;
  while (size < TARGET) {
    let line = '';
    const n = 20 + (rnd() % 40);
    for (let k = 0; k < n; k++) line += String.fromCharCode(0x4e00 + (rnd() % 6000));
    line += rnd() % 3 ? '，今天给大家讲讲这一款。' : '。';
    lines.push(line);
    size += Buffer.byteLength(line) + 1;
  }
  return lines.join('\n');
}

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-txt-'));
fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
const svc = await startService({ dataDir, webDir: path.join(repoRoot, 'web') });
const browser = await launchBrowser();
const file = path.join(dataDir, '大稿.txt');
try {
  const text = bigText();
  fs.writeFileSync(file, text);

  async function run(mode) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(svc.url + '/manifest.webmanifest');
    await page.evaluate(() => { localStorage.clear(); });
    await page.goto(svc.url + '/console.html#/editor');
    await page.waitForSelector('html[data-ready]', { state: 'attached' });
    await page.evaluate(() => {
      // Escape the login dialog of a guest; watch the main thread and the notices.
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      window.__tasks = [];
      window.__frames = [];
      new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__tasks.push(e.duration))).observe({ type: 'longtask' });
      // A frame's rendering (the text area's layout) is no task of the page's: long frames say it.
      try {
        new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__frames.push(e.duration))).observe({ type: 'long-animation-frame' });
      } catch (e) { /* an engine without long-frame entries: the timer gap still tells */ }
      window.__notes = [];
      new MutationObserver(() => {
        const el = document.getElementById('toast');
        if (el && el.classList.contains('show')) window.__notes.push([performance.now(), el.textContent]);
      }).observe(document.getElementById('toast'), { attributes: true, childList: true, characterData: true, subtree: true });
      // A timer every 50 ms: the longest gap between its runs is how long the page was deaf.
      window.__gap = 0;
      let last = performance.now();
      setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 50);
    });
    await page.waitForTimeout(300);
    await page.evaluate(() => { window.__tasks.length = 0; window.__frames.length = 0; window.__gap = 0; window.__t0 = performance.now(); });
    if (mode === 'ours') {
      await page.setInputFiles('#impInput', file);
      await page.waitForFunction(() => window.__notes.some((n) => n[0] > window.__t0 && /导入|入库/.test(n[1])), null, { timeout: 120000 });
    } else {
      // The floor: the file read, decoded and shown, nothing else.
      await page.evaluate(() => {
        const input = document.createElement('input');
        input.type = 'file';
        input.id = 'floorInput';
        document.body.appendChild(input);
        input.addEventListener('change', async () => {
          document.getElementById('edText').value = new TextDecoder().decode(await input.files[0].arrayBuffer());
          requestAnimationFrame(() => setTimeout(() => { window.__floorDone = true; }, 0));
        });
      });
      await page.setInputFiles('#floorInput', file);
      await page.waitForFunction(() => window.__floorDone === true, null, { timeout: 120000 });
    }
    // The text area's layout follows in the next frames; the observer reports a task after it.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 1000)))));
    const out = await page.evaluate(() => {
      const note = window.__notes.filter((n) => n[0] > window.__t0).pop();
      const rec = typeof Repo === 'object' ? Repo.getLocal('大稿') : null;
      return {
        longest: Math.max(0, ...window.__tasks), count: window.__tasks.length, frame: Math.max(0, ...window.__frames),
        blocking: window.__tasks.reduce((s, d) => s + Math.max(0, d - 50), 0),
        gap: window.__gap, at: note ? note[0] - window.__t0 : 0, note: note ? note[1] : '',
        stored: !!rec, chars: document.getElementById('edText').value.length,
      };
    });
    await context.close();
    return out;
  }

  const floor = await run('floor');
  const ours = await run('ours');
  const f = (x) => x.toFixed(0);
  const line = (r) => `longest task ${f(r.longest)} ms (${r.count} over 50 ms, blocking ${f(r.blocking)} ms), longest frame ${f(r.frame)} ms, timer gap ${f(r.gap)} ms`;
  console.log(`import of a ${(Buffer.byteLength(text) / 1048576).toFixed(1)} MB .txt (${text.length} characters)`);
  console.log(`  floor (read, decode, show in the text area): ${line(floor)}`);
  console.log(`  the workbench's import:                      ${line(ours)}, notice after ${f(ours.at)} ms`);
  console.log(`  notice: ${ours.note}; stored locally: ${ours.stored}; editor holds ${ours.chars} characters`);
  console.log(`  ratios to the floor: longest task ${(ours.longest / Math.max(1, floor.longest)).toFixed(2)}, timer gap ${(ours.gap / Math.max(1, floor.gap)).toFixed(2)}`);
  console.log(`  target no task over ${LIMIT_MS} ms: ours ${ours.longest <= LIMIT_MS ? 'met' : 'MISSED'}; ` +
    `the page as a whole (the text area's own layout included) ${Math.max(ours.frame, ours.gap) <= LIMIT_MS ? 'met' : 'MISSED'}`);
} finally {
  await browser.close();
  await svc.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

// The logged-in library's first draw: from loadScripts() to the next frame after its first
// screenful of cards is in the page (the rest follows in later tasks; also reported: until
// every card is in), with 2 000 cloud scripts and 50 local scripts the cloud has not got
// (merged in with their "未同步" badge), against the same library with none unsynced, median
// of 7, in headless Chromium against the real service (target: first draw under 100 ms).
//
// node bench/library-draw.mjs          (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';
import { repoRoot } from '../tests/support/static-server.mjs';

const SCRIPTS = 2000, UNSYNCED = 50, RUNS = 7;
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];

function call(url, method, body, token) {
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = 'Bearer ' + token;
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve(JSON.parse(Buffer.concat(parts).toString() || '{}')));
    });
    req.on('error', reject);
    req.end(body === undefined ? '' : JSON.stringify(body));
  });
}

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-lib-'));
fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
const svc = await startService({ dataDir, webDir: path.join(repoRoot, 'web') });
const browser = await launchBrowser();
try {
  const email = 'lib@example.com';
  const reg = await call(svc.url + '/api/register', 'POST', { email, password: 'abcd1234', agree: true });
  for (let i = 0; i < SCRIPTS; i++) {
    await call(svc.url + '/api/script', 'PUT', { title: '云稿' + i, text: `第${i}篇：欢迎来到直播间，今天讲这款好物的三个卖点。` }, reg.token);
  }
  const keys = { tp_account_token: reg.token, tp_account_email: email, tp_account_nick: '', tp_account_exp: String((reg.expires_at || 0) * 1000) };
  const unsynced = Array.from({ length: UNSYNCED }, (_, i) => ({ title: '本机稿' + i, text: '断网时写的第' + i + '篇', updated: Date.now() - i, folder: '', source: 'hand', dirty: true, cloudErr: 'x' }));

  async function draws(local) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(svc.url + '/manifest.webmanifest');
    await page.evaluate(([k, l]) => {
      for (const [n, v] of Object.entries(k)) localStorage.setItem(n, v);
      localStorage.setItem('tp_scripts', JSON.stringify(l));
    }, [keys, local]);
    await page.goto(svc.url + '/console.html#/scripts');
    await page.waitForSelector('html[data-ready]', { state: 'attached' });
    await page.waitForFunction((n) => document.querySelectorAll('#sclList .scl-card').length === n, SCRIPTS + local.length);
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      times.push(await page.evaluate((n) => new Promise((resolve) => {
        const t0 = performance.now();
        const cards = () => document.querySelectorAll('#sclList .scl-card').length;
        loadScripts().then(() => {
          if (!cards()) throw new Error('no cards');
          requestAnimationFrame(() => {
            const first = performance.now() - t0;
            const all = () => (cards() === n ? resolve([first, performance.now() - t0]) : setTimeout(all, 5));
            all();
          });
        });
      }), SCRIPTS + local.length));
    }
    await context.close();
    return [median(times.map((x) => x[0])), median(times.map((x) => x[1]))];
  }

  const [base, baseAll] = await draws([]);
  const [mixed, mixedAll] = await draws(unsynced);
  console.log(`first draw, ${SCRIPTS} cloud scripts:                  ${base.toFixed(1)} ms (every card: ${baseAll.toFixed(1)} ms; median of ${RUNS})`);
  console.log(`first draw, ${SCRIPTS} cloud + ${UNSYNCED} unsynced local: ${mixed.toFixed(1)} ms (every card: ${mixedAll.toFixed(1)} ms) (target < 100 ms) ${mixed < 100 ? 'ok' : 'OVER'}`);
  console.log(`ratio: ${(mixed / base).toFixed(2)}×`);
} finally {
  await browser.close();
  await svc.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

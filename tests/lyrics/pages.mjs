// Shared setup for the float and lyrics page suites: one Chromium and the real local service
// serving web/ per suite, a fresh context per test, and a pixel check that the float draws nothing.
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';

export async function startPages() {
  const service = await startService({ webDir: path.join(repoRoot, 'web') });
  const server = { url: service.url, close: () => service.stop() };
  const browser = await launchBrowser();
  return {
    url: server.url,
    browser,
    // A page in a new context (own storage); storage is seeded before any page script runs.
    async open(path, { storage = {}, viewport = { width: 1200, height: 800 } } = {}) {
      const context = await browser.newContext({ locale: 'zh-CN', viewport });
      await context.addInitScript((s) => {
        if (sessionStorage.getItem('__seeded')) return;   // seed once, so reloads keep what the page wrote
        sessionStorage.setItem('__seeded', '1');
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      }, storage);
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(String(e && e.stack || e)));
      page.on('dialog', (d) => (page.onDialog ? page.onDialog(d) : d.dismiss()));
      await page.goto(server.url + path);
      return page;
    },
    async close() { await browser.close(); await server.close(); },
  };
}

// The number of pixels with any opacity in a screenshot taken over a transparent background.
export async function drawnPixels(page) {
  const png = await page.screenshot({ omitBackground: true });
  const probe = await page.context().newPage();
  try {
    return await probe.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width; c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
      return n;
    }, png.toString('base64'));
  } finally { await probe.close(); }
}

// Waits for the element's text; on a timeout the assertion shows the text that was there.
export async function waitText(page, sel, want, timeout = 5000) {
  try {
    await page.waitForFunction(([s, w]) => document.querySelector(s).textContent === w, [sel, want], { timeout });
  } catch (e) {
    assert.equal(await page.$eval(sel, (el) => el.textContent), want, sel);
    throw e;
  }
}

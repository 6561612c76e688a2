// Real Chromium for page tests: Debian's chromium driven by playwright-core, headless, offline.
import { chromium } from 'playwright-core';
import fs from 'node:fs';

export function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const p of ['/usr/bin/chromium', '/usr/lib/chromium/chromium', '/usr/bin/chromium-browser'])
    if (fs.existsSync(p)) return p;
  throw new Error('chromium not found: install the Debian package chromium or set CHROMIUM_PATH');
}

// Flags that keep Chromium off the network it cannot reach here.
export const ARGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--use-fake-ui-for-media-stream'];

export async function launchBrowser(opts = {}) {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: ARGS, ...opts });
}

// A page that fails the test on any uncaught page error; collected in page.errors.
export async function newPage(browser, opts = {}) {
  const context = await browser.newContext({ locale: 'zh-CN', ...opts });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e && e.stack || e)));
  return page;
}

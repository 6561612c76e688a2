// Shared set-up for the remote suites: the real service serving web/, a stage page and a phone
// page on a pair code, and a Node subscriber that sees what the relay carries.
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { launchBrowser, newPage } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { openStream } from '../support/sse.mjs';
import { waitFor } from '../support/wait.mjs';
import { openStage } from '../support/stage.mjs';

export { waitFor };

// A script long enough to scroll, with three titled sections.
export const SCRIPT = ['开场', '产品', '收尾'].map((t) => '【' + t + '】\n' + '这是一段用来测试遥控的直播稿，'.repeat(40)).join('\n');

export const PHONE = { viewport: { width: 375, height: 812 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

// `args`: extra arguments of the service (`['--host', '0.0.0.0']` for phones on the network).
export async function setup({ settings, args = [] } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-rc-'));
  if (settings) fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify(settings));
  const svc = await startService({ dataDir, webDir: path.join(repoRoot, 'web'), args });
  const browser = await launchBrowser();
  const pages = [];
  const streams = [];
  return {
    svc, browser,
    // A stage page with its own settings record; `context` shares a browser context (and with it
    // the same-machine path) with another page.
    async stage({ code = 'default', context, script = SCRIPT } = {}) {
      const ctx = context || await browser.newContext({ locale: 'zh-CN', viewport: { width: 1280, height: 800 } });
      const page = await openStage(browser, svc.url, { context: ctx, settings: { pairCode: code, script } });
      pages.push(page);
      return page;
    },
    async phone(query = '', { context } = {}) {
      let page;
      if (context) {
        page = await context.newPage();
        page.errors = [];
        page.on('pageerror', (e) => page.errors.push(String(e && e.stack || e)));
      } else {
        page = await newPage(browser, PHONE);
      }
      await page.goto(svc.url + '/rc/remote.html' + query);
      await page.waitForFunction(() => window.RC && window.RC.channel());
      pages.push(page);
      return page;
    },
    // A subscriber of the channel, as a second phone would be.
    async listen(code = 'default', role = 'remote') {
      const s = await openStream(`${svc.url}/rc/events?chan=${encodeURIComponent('teleprompter-' + code)}&role=${role}`);
      streams.push(s);
      return s;
    },
    async post(code, msg) {
      const r = await fetch(`${svc.url}/rc/cmd?chan=${encodeURIComponent('teleprompter-' + code)}`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(msg) });
      return r.json();
    },
    errors() { return pages.flatMap((p) => p.errors); },
    async close() {
      streams.forEach((s) => s.close());
      await browser.close();
      await svc.stop();
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Taps a phone control, opening the folded section first when the control is inside it.
export async function tap(phone, sel) {
  const inFold = await phone.evaluate((s) => !!document.querySelector(s).closest('details:not([open])'), sel);
  if (inFold) await phone.tap('details.more summary');
  await phone.tap(sel);
}

export const stageState = (stage) => stage.evaluate(() => window.tpReadState());

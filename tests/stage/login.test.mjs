// The stage's login as a streamer meets it: the real service with the slider check on (its
// default), the stage carrying the login state and dialog once, a password login through the
// slider, an SMS code sent after a drag released past the track's end, the keyboard's way
// through the check, and Escape closing the check before the dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { openStage } from '../support/stage.mjs';
import { register, codeFromLog } from '../support/accounts.mjs';
import { drag, keys, trackMax } from '../support/slider.mjs';
import { waitFor } from '../support/wait.mjs';

let browser, svc;

before(async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-stage-login-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: true }));
  svc = await startService({ dataDir, webDir: path.join(repoRoot, 'web') });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await svc?.stop();
  if (svc) fs.rmSync(svc.dataDir, { recursive: true, force: true });
});

// A stage in its own context, every request path counted from the first moment.
async function stage(seed = {}) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 800 }, locale: 'zh-CN' });
  await context.addInitScript((s) => {
    if (sessionStorage.getItem('login-test-seeded')) return;
    sessionStorage.setItem('login-test-seeded', '1');
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, seed);
  const paths = [];
  context.on('request', (r) => paths.push(new URL(r.url()).pathname));
  const page = await openStage(browser, svc.url, { context });
  page.paths = paths;
  return page;
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const toastSays = (page, want) => waitFor(async () => (await text(page, '#toast')).includes(want), { what: 'the notice ' + want });

test('the stage loads the login state and dialog once: one session check, one of each id', async () => {
  const acct = await register(svc, 'once@example.com');
  const page = await stage({ tp_account_token: acct.token, tp_account_email: 'once@example.com' });
  await waitFor(async () => (await text(page, '#acctBadge')) === '已登录：once@example.com', { what: 'the badge' });
  assert.equal(page.paths.filter((p) => p === '/api/session/check').length, 1);
  const dup = await page.evaluate(() => {
    const seen = {};
    for (const el of document.querySelectorAll('[id]')) seen[el.id] = (seen[el.id] || 0) + 1;
    return Object.keys(seen).filter((k) => seen[k] > 1);
  });
  assert.deepEqual(dup, []);
  // The reply queue is reached through TP_REPLY alone: no flat copies of its members.
  assert.deepEqual(await page.evaluate(() => Object.keys(window).filter((k) => /^reply[A-Z]/.test(k))), []);
  assert.equal(await page.evaluate(() => typeof TP_REPLY.append), 'function');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('logged out, "保存到云端" opens the dialog; a password login passes the slider, then the save runs', async () => {
  await register(svc, 'stage@example.com');
  const page = await stage();
  assert.equal(await text(page, '#btnCloud'), '登录后可保存');
  // The user's own text: the welcome text is never stored.
  await page.evaluate(() => { document.getElementById('editor').value = '今晚的开场白'; });
  await page.click('#btnCloud');
  await page.waitForSelector('#mLogin.show');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tpaSmsPhone', 'the first field has the focus');
  await page.click('.tpa-tab[data-tab="pwd"]');
  await page.fill('#tpaPwdEmail', 'stage@example.com');
  await page.fill('#tpaPwdPass', 'abcd1234');
  await page.press('#tpaPwdPass', 'Enter');  // Enter submits the form
  await page.waitForSelector('#mSlide.show');
  await drag(page, await trackMax(page));
  // Logged in, the action that asked for the login runs: the script goes to the cloud.
  await toastSays(page, '已保存到云端：《未命名');
  assert.equal(await text(page, '#acctBadge'), '已登录：stage@example.com');
  assert.equal(await text(page, '#btnCloud'), '保存到云端');
  assert.ok(!(await page.isVisible('#mLogin')));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a drag past the end released over the backdrop passes: the code is sent', async () => {
  const page = await stage();
  await page.evaluate(() => TPAuth.openUI('sms'));
  await page.fill('#tpaSmsPhone', '13812340007');
  await page.click('#tpaSmsSend');
  await page.waitForSelector('#mSlide.show');
  // 80 px beyond the track and 60 px below it: the pointer comes up on the dark backdrop.
  await drag(page, (await trackMax(page)) + 80, 60);
  await waitFor(async () => (await text(page, '#tpaErr')) === '验证码已发送，5 分钟内有效', { what: 'the code sent' });
  assert.match(await codeFromLog(svc, '138****0007'), /^\d{6}$/);
  assert.ok(!(await page.isVisible('#mSlide')));

  // A click that begins and ends on the backdrop still cancels a check.
  await page.evaluate(() => TPAuthUI.open('forget'));
  await page.fill('#tpaFgPhone', '13812340008');
  await page.click('#tpaFgSend');
  await page.waitForSelector('#mSlide.show');
  await page.mouse.click(5, 5);
  await page.waitForSelector('#mSlide:not(.show)', { state: 'attached' });
  assert.equal(await page.isDisabled('#tpaFgSend'), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the keyboard: the handle takes the focus, → passes at a person\'s pace; Escape closes the check, then the dialog', async () => {
  const page = await stage();
  await page.evaluate(() => TPAuth.openUI('sms'));
  await page.fill('#tpaSmsPhone', '13812340009');
  await page.click('#tpaSmsSend');
  await page.waitForSelector('#mSlide.show');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tpaSlideKnob');
  await keys(page);
  await waitFor(async () => (await text(page, '#tpaErr')) === '验证码已发送，5 分钟内有效', { what: 'the code sent' });

  // Escape with the check open cancels it and leaves the dialog; the next closes the dialog.
  await page.evaluate(() => TPAuthUI.open('forget'));
  await page.fill('#tpaFgPhone', '13812340010');
  await page.click('#tpaFgSend');
  await page.waitForSelector('#mSlide.show');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#mSlide:not(.show)', { state: 'attached' });
  assert.ok(await page.isVisible('#mLogin'));
  assert.equal(await page.isDisabled('#tpaFgSend'), false);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#mLogin:not(.show)', { state: 'attached' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The stage's account view and cloud copies against the real veltra-service: the settings
// dialog's list with load and delete, saving from the dialog and the top bar, the start-up load
// of a title only the cloud holds, the expiry texts, two tabs agreeing on the login; and the
// administrator's feature switches, each off, with the controls they dim, hide or refuse.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { openStage } from '../support/stage.mjs';
import { waitFor } from '../support/wait.mjs';

const LAST = '上次用的稿子\n这是编辑框里原来的内容。';
let browser, svc;

async function api(p, { method = 'GET', body, token } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = 'Bearer ' + token;
  const r = await fetch(svc.url + p, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => ({})) };
}

async function account(email) {
  const r = await api('/api/register', { method: 'POST', body: { email, password: 'abcd1234', agree: true } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.token;
}

// A stage whose storage holds the login (or none), the last script and the local library.
async function stage({ token, email, local = [], query = '', context } = {}) {
  const ctx = context || await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript(([t, e, lib, last]) => {
    if (sessionStorage.getItem('cloud-test-seeded')) return;
    sessionStorage.setItem('cloud-test-seeded', '1');
    localStorage.setItem('tp_settings', JSON.stringify({ script: last }));
    localStorage.setItem('tp_scripts', JSON.stringify(lib));
    if (t) {
      localStorage.setItem('tp_account_email', e);
      localStorage.setItem('tp_account_token', t);
    }
  }, [token, email, local, LAST]);
  // Dialogs are answered from the first moment: the start-up load may ask at once.
  const answer = (p) => {
    p.dialogs = [];
    p.on('dialog', (d) => { p.dialogs.push(d.message()); d.accept(); });
  };
  return openStage(browser, svc.url, { context: ctx, query, before: answer });
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const toastSays = (page, want) => waitFor(async () => (await text(page, '#toast')).includes(want), { what: 'the notice ' + want });

before(async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-cloud-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
  svc = await startService({ dataDir, webDir: path.join(repoRoot, 'web') });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await svc?.stop();
  if (svc) fs.rmSync(svc.dataDir, { recursive: true, force: true });
});

test('cloud copies: the list, load, delete and save from the dialog', async () => {
  const token = await account('list@example.com');
  await api('/api/script', { method: 'PUT', token, body: { title: '<b>晚场</b>', text: '云端的晚场稿' } });
  await api('/api/script', { method: 'PUT', token, body: { title: '早场', text: '云端的早场稿' } });
  const page = await stage({ token, email: 'list@example.com', local: [{ title: '早场', text: '本机的早场稿', updated: 1, folder: '', source: 'hand' }] });
  await waitFor(async () => (await text(page, '#acctBadge')) === '已登录：list@example.com', { what: 'the badge' });
  assert.equal(await text(page, '#btnCloud'), '保存到云端');
  await page.evaluate(() => document.getElementById('btnSettings').click());
  await waitFor(async () => (await page.$$('#acctList .acct-row')).length === 2, { what: 'two cloud rows' });
  const rows = await page.$$eval('#acctList .acct-row .acct-name', (els) => els.map((e) => e.textContent));
  assert.match(rows[0], /^早场（\d{4}-\d\d-\d\d \d\d:\d\d · 6 字）$/);
  assert.match(rows[1], /^<b>晚场<\/b>（/, 'a title with markup shows as text');
  assert.equal(await page.$$eval('#acctList b', (els) => els.length), 0);

  // "载入" brings the cloud copy even though a local copy of the title exists.
  await page.click('#acctList .acct-row:nth-child(1) button:text("载入")');
  await toastSays(page, '已载入云端稿件：《早场》');
  assert.deepEqual(page.dialogs, ['载入《早场》会替换当前编辑内容，确定？']);
  assert.equal(await page.$eval('#editor', (e) => e.value), '云端的早场稿');
  assert.match(await text(page, '#stTitle'), /^《早场》/);
  assert.equal(await page.$eval('#acctTitle', (e) => e.value), '早场', 'the loaded title moves into the field');

  await page.click('#acctList .acct-row:nth-child(1) button:text("删除")');
  await toastSays(page, '已删除《早场》');
  assert.equal(page.dialogs[1], '确定删除云端稿件《早场》？删除后 30 天内可在工作台「台词库 → 回收站」恢复。');
  assert.equal((await api('/api/script?title=' + encodeURIComponent('早场'), { token })).status, 404);
  const local = await page.evaluate(() => JSON.parse(localStorage.getItem('tp_scripts')));
  assert.deepEqual(local.map((s) => s.title), [], 'the local copy goes with it, as the library deletes (the bin keeps the text)');
  await waitFor(async () => (await page.$$('#acctList .acct-row')).length === 1, { what: 'the list without it' });

  await page.fill('#acctTitle', '  新稿 ');
  await page.evaluate(() => { document.getElementById('editor').value = '从舞台存上去的稿'; });
  await page.click('#acctPush');
  await toastSays(page, '已保存到云端：《新稿》');
  assert.equal((await api('/api/script?title=' + encodeURIComponent('新稿'), { token })).body.text, '从舞台存上去的稿');
  await page.evaluate(() => { document.getElementById('editor').value = '   '; });
  await page.click('#acctPush');
  await toastSays(page, '编辑框是空的，先写点内容再保存');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('start-up: a handed-over title only the cloud holds; logged out the last script stays', async () => {
  const token = await account('start@example.com');
  await api('/api/script', { method: 'PUT', token, body: { title: '只在云端', text: '云端独有的稿' } });
  const q = '?title=' + encodeURIComponent('只在云端');
  const page = await stage({ token, email: 'start@example.com', query: q });
  await waitFor(async () => (await page.$eval('#editor', (e) => e.value)) === '云端独有的稿', { what: 'the cloud text' });
  assert.deepEqual(page.dialogs, ['载入《只在云端》会替换当前编辑内容，确定？']);
  await page.context().close();

  const out = await stage({ query: q });
  await toastSays(out, '云端稿需要登录；当前使用的是本地稿件');
  assert.equal(await out.$eval('#editor', (e) => e.value), LAST);
  assert.equal(await text(out, '#btnCloud'), '登录后可保存');
  await out.context().close();
});

test('top bar: the handed-over title is saved under its name; the reply flow as 话术流-…', async () => {
  const token = await account('top@example.com');
  const local = [{ title: '福利环节', text: '本机的福利环节稿', updated: 1, folder: '', source: 'hand' }];
  const page = await stage({ token, email: 'top@example.com', local, query: '?title=' + encodeURIComponent('福利环节') });
  await waitFor(async () => (await text(page, '#btnCloud')) === '保存到云端', { what: 'logged in' });
  await page.click('#btnCloud');
  await toastSays(page, '已保存到云端：《福利环节》');
  assert.equal((await api('/api/script?title=' + encodeURIComponent('福利环节'), { token })).body.text, '本机的福利环节稿');

  await page.evaluate(() => {
    TP_REPLY.append({ id: 'r1', text: '谢谢老铁的关注', u: '小王', dm: '主播好' });
    TP_REPLY.showView(true);
  });
  await page.click('#btnCloud');
  await toastSays(page, '话术流已存云端：《话术流-');
  const list = (await api('/api/script/list', { token })).body.scripts.map((x) => x.title);
  const flow = list.find((t) => t.startsWith('话术流-'));
  assert.ok(flow && !/[/:]/.test(flow), list.join());
  assert.match((await api('/api/script?title=' + encodeURIComponent(flow), { token })).body.text, /谢谢老铁的关注/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('expiry: a void session shows the expiry texts once; another tab\'s login reaches the stage', async () => {
  const token = await account('lost@example.com');
  const page = await stage({ token, email: 'lost@example.com' });
  await waitFor(async () => (await text(page, '#acctBadge')).startsWith('已登录'), { what: 'logged in' });
  await api('/api/logout', { method: 'POST', token });
  const lost = await page.evaluate(async () => {
    let n = 0;
    addEventListener('tp:auth-lost', () => n++);
    await Promise.all([TP_ACCOUNT.syncList(), TP_ACCOUNT.syncList(), TP_ACCOUNT.syncGet('x')]);
    return n;
  });
  assert.equal(lost, 1, 'one expiry for a burst of 401s');
  await waitFor(async () => (await text(page, '#acctBadge')) === '登录已过期，请重新登录', { what: 'the expiry badge' });
  assert.equal(await text(page, '#acctList'), '登录已过期，请重新登录后载入云端稿件');
  assert.equal(await page.evaluate(() => TP_ACCOUNT.isLoggedIn()), false);
  assert.equal(await text(page, '#btnCloud'), '登录后可保存');

  // Logging in in another tab of the same browser updates this stage without a reload.
  const fresh = await account('other@example.com');
  const other = await page.context().newPage();
  await other.goto(svc.url + '/manifest.webmanifest');
  await other.evaluate(([t]) => {
    localStorage.setItem('tp_account_email', 'other@example.com');
    localStorage.setItem('tp_account_exp', '0');
    localStorage.setItem('tp_account_nick', '');
    localStorage.setItem('tp_account_token', t);
  }, [fresh]);
  await waitFor(async () => (await text(page, '#acctBadge')) === '已登录：other@example.com', { what: 'the other tab\'s login' });
  assert.equal(await text(page, '#btnCloud'), '保存到云端');
  await other.evaluate(() => localStorage.clear());
  await waitFor(async () => (await text(page, '#btnCloud')) === '登录后可保存', { what: 'the other tab\'s logout' });
  await page.context().close();
});

test('feature switches: each off closes its controls; a missing switch stays on', async () => {
  const visible = (page, sel) => page.$eval(sel, (e) => e.offsetParent !== null || getComputedStyle(e).position === 'fixed');
  const cases = [
    ['cloudSync', async (page) => {
      const sent = [];
      page.on('request', (r) => { if (r.url().includes('/api/script')) sent.push(r.url()); });
      assert.equal(await page.$eval('#btnCloud', (e) => e.style.opacity), '0.4');
      await page.click('#btnCloud');
      await toastSays(page, '云端稿已关闭');
      await page.evaluate(() => document.getElementById('btnSettings').click());
      await waitFor(async () => (await text(page, '#acctList')) === '云端稿库已关闭（设置 → 功能开关里可打开）', { what: 'the closed list' });
      assert.deepEqual(sent, []);
    }],
    ['remote', async (page) => {
      await page.click('#bbRc');
      await toastSays(page, '遥控已关闭');
      assert.equal(await page.$eval('#rcDlg', (e) => e.hidden), true);
      assert.equal(await page.$eval('#rcPill', (e) => e.style.cursor), 'not-allowed');
    }],
    ['asr', async (page) => {
      assert.equal(await visible(page, '#btnFollow'), false);
      assert.deepEqual(await page.$eval('#bbFollow', (e) => [e.disabled, e.style.opacity, e.title]), [true, '0.4', '语音跟读已关闭']);
    }],
    ['advancedFollow', async (page) => {
      assert.equal(await page.$eval('#engineSel', (e) => e.disabled), true);
    }],
    ['teleTools', async (page) => {
      for (const id of ['#btnMirror', '#btnShot', '#btnRec', '#btnFull', '#bbMirror', '#bbRec', '#bbShot', '#bbFull', '#dMirror', '#cdRow'])
        assert.equal(await visible(page, id), false, id);
      for (const id of ['#bbPlay', '#bbPause', '#bbHome', '#bbFollow', '#bbRc', '#bbFocus', '#progBar', '#bbDrawer', '#bbExit'])
        assert.equal(await visible(page, id), true, id);
    }],
  ];
  for (const [name, check] of cases) {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-flags-'));
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ features: { [name]: false } }));
    const own = await startService({ dataDir, webDir: path.join(repoRoot, 'web') });
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await openStage(browser, own.url, { context: ctx, settings: { script: LAST } });
    await waitFor(() => page.evaluate((n) => TP_FLAGS[n] === false, name), { what: name + ' off' });
    await check(page);
    // Every other switch stays on.
    assert.deepEqual(await page.evaluate(() => ['cloudSync', 'remote', 'asr', 'advancedFollow', 'teleTools'].filter((n) => !flagOn(n))), [name]);
    assert.deepEqual(page.errors, [], name);
    await ctx.close();
    await own.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

// The workbench's client layer in real Chromium against the real service: api() ends a session
// the service refused exactly once, says "请先登录" to someone who never logged in, and a model's
// 401 (a local model server stand-in answering 401) is the model's error, never a logout. And
// the views' life cycle: what a view's enter takes, its leave releases.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, openLoggedOut, register, sessionKeys, waitShown, waitToast } from './support.mjs';
import { startFakeAI } from '../support/fake-ai.mjs';
import { waitInPage } from '../support/wait.mjs';

let env, fake;
before(async () => {
  env = await workbenchEnv();
  fake = await startFakeAI({ cors: true });
});
after(async () => { await env.close(); await fake.close(); });

const EXPIRED = '登录已过期，请重新登录';
let accounts = 0;
async function loggedIn(extra = {}) {
  const email = `client${++accounts}@example.com`;
  const login = await register(env.svc, email);
  const page = await openConsole(env, { url: '#/profile', local: { ...sessionKeys(email, login), ...extra } });
  await page.evaluate(() => {
    window.__lost = 0;
    addEventListener('tp:auth-lost', () => { window.__lost++; });
  });
  return { page, login };
}

test('api(): the service refusing the session in use ends it once, however many calls meet it', async () => {
  const { page, login } = await loggedIn();
  await waitInPage(page, () => !!ACCT.token, null, { what: 'logged in' });
  // The session ends on the service's side (another device logged it out).
  const out = await fetch(env.svc.url + '/api/logout', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + login.token }, body: '{}' });
  assert.equal(out.status, 200);
  const got = await page.evaluate(() => Promise.all([1, 2, 3].map(() => api('/user/me', { auth: true })))
    .then((rs) => rs.map((r) => [r.status, r.expired, r.err])));
  assert.deepEqual(got, [[401, true, EXPIRED], [401, true, EXPIRED], [401, true, EXPIRED]]);
  assert.equal(await page.evaluate(() => window.__lost), 1, 'one expiry');
  assert.equal(await page.evaluate(() => [ACCT.token, TPAuth.token()].join('|')), '|');
  await waitToast(page, EXPIRED);
  await waitShown(page, '#mLogin');
  // A later refusal, with no session left, changes nothing.
  await page.evaluate(() => api('/user/me', { auth: true }));
  assert.equal(await page.evaluate(() => window.__lost), 1);
  assert.deepEqual(page.errors, []);
});

test('api(): someone who never logged in is asked to log in, never told a login expired', async () => {
  const page = await openLoggedOut(env, { url: '#/home' });
  await page.evaluate(() => { window.__lost = 0; addEventListener('tp:auth-lost', () => { window.__lost++; }); });
  const r = await page.evaluate(() => api('/user/me', { auth: true }).then((x) => [x.status, x.expired, x.err]));
  assert.deepEqual(r, [401, false, '请先登录']);
  const net = await page.evaluate(() => api('/user/me', { bare: true }).then((x) => [x.ok, typeof x.err]));
  assert.deepEqual(net, [false, 'string'], 'every failure carries its text');
  assert.equal(await page.evaluate(() => window.__lost), 0);
  assert.ok(!page.toasts.includes(EXPIRED), JSON.stringify(page.toasts));
  assert.deepEqual(page.errors, []);
});

test('a local model server answering 401 is the model\'s error with its hint, and the session stays', async () => {
  const { page, login } = await loggedIn({ tp_ai_cfg_v1: { baseUrl: fake.url + '/v1', model: 'e401' } });
  await page.evaluate(() => { location.hash = '#/ai'; });
  await page.fill('#aiProduct', '免手洗拖把');
  await page.click('#aiGo');
  await page.waitForFunction(() => /^出错/.test(document.getElementById('aiStatus').textContent));
  assert.match(await page.textContent('#aiStatus'), /本地模型不可用（401）/);
  await waitShown(page, '#aiCfgPop');
  assert.match(await page.textContent('#aicMsg'), /本地模型不可用（401） —— 确认本地服务/);
  assert.equal(await page.evaluate(() => TPAuth.token()), login.token, 'still logged in');
  assert.equal(await page.evaluate(() => window.__lost), 0);
  assert.ok(!page.toasts.includes(EXPIRED), JSON.stringify(page.toasts));
  assert.deepEqual(page.errors, []);
});

test('a view\'s leave releases what its enter took: once per enter, on leaving and when the page goes', async () => {
  const page = await openLoggedOut(env, { url: '#/home' });
  await page.evaluate(() => {
    window.__log = [];
    let timer = 0, chan = null;
    window.__held = () => [timer !== 0, chan !== null];
    conShell.view('live', {
      enter: () => { __log.push('enter'); timer = setInterval(() => {}, 1000); chan = new BroadcastChannel('tp-test'); },
      leave: () => { __log.push('leave'); clearInterval(timer); timer = 0; chan.close(); chan = null; },
    });
  });
  const held = () => page.evaluate(() => __held());
  const log = () => page.evaluate(() => __log.join(' '));
  await page.evaluate(() => { location.hash = '#/live'; });
  await waitInPage(page, () => __log.length === 1, null, { what: 'entered' });
  assert.deepEqual(await held(), [true, true]);
  await page.evaluate(() => { location.hash = '#/scripts'; });
  await waitInPage(page, () => __log.length === 2, null, { what: 'left' });
  assert.deepEqual(await held(), [false, false]);
  await page.evaluate(() => { location.hash = '#/live'; });
  await waitInPage(page, () => __log.length === 3, null, { what: 'entered again' });
  await page.evaluate(() => route());  // routed to the same view: the earlier enter is paired first
  assert.equal(await log(), 'enter leave enter leave enter');
  assert.deepEqual(await held(), [true, true]);
  await page.evaluate(() => dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
  assert.equal(await log(), 'enter leave enter leave enter leave', 'the page going away releases it');
  assert.deepEqual(await held(), [false, false]);
  assert.deepEqual(page.errors, []);
});

test('popups join the Escape order themselves: the highest layer, then the last registered, closes first', async () => {
  const page = await openLoggedOut(env, { url: '#/home' });
  assert.deepEqual(await page.evaluate(() => conShell.popups().map((p) => p.id)),
    ['skinPop', 'moreSheet', 'recapDlg', 'csPop', 'mLogin', 'pfDelPop', 'pfPhonePop', 'pfPwPop', 'aiCfgPop', 'mAiNeed', 'lvSendPhoneModal', 'aiPickPop', 'acctPop']);
  await page.evaluate(() => { ['csPop', 'aiCfgPop', 'skinPop'].forEach((id) => document.getElementById(id).classList.add('show')); });
  const open = () => page.evaluate(() => ['csPop', 'aiCfgPop', 'skinPop'].filter((id) => document.getElementById(id).classList.contains('show')));
  await page.keyboard.press('Escape');
  assert.deepEqual(await open(), ['csPop', 'aiCfgPop']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await open(), ['aiCfgPop']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await open(), []);
  assert.deepEqual(page.errors, []);
});

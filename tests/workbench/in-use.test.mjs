// The workbench as a streamer uses it, against the real service with the slider check on: Escape
// during a slider check cancels only the check and the action it guards, a login again from the
// first-screen guard's dialog stays where it is even when the login state's first check finished
// before the workbench's own scripts loaded, and logging out (here or in another tab) opens no
// dialog and leaves nothing of the old account on screen.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { newPage } from '../support/browser.mjs';
import { workbenchEnv, openConsole, sessionKeys, waitShown, shown } from './support.mjs';
import { register, post } from '../support/accounts.mjs';
import { drag, trackMax } from '../support/slider.mjs';
import { waitFor } from '../support/wait.mjs';

const SLIDER_ON = { settings: { slider: true } };
const count = (page, sel) => page.evaluate((s) => document.querySelectorAll(s).length, sel);

// Every request path the page sends, from now on.
function requests(page) {
  const seen = [];
  page.on('request', (r) => seen.push(new URL(r.url()).pathname));
  return seen;
}

async function profile(env, email, login, page) {
  const p = await openConsole(env, { url: '#/profile', local: sessionKeys(email, login), page });
  await p.waitForFunction(() => document.querySelectorAll('#pfLog .pf-item').length > 0 &&
    document.querySelectorAll('#pfDevices .pf-item').length > 0);
  return p;
}

describe('the workbench in use', () => {
  test('Escape during a slider check cancels the guarded action and leaves the popup under it open', async (t) => {
    const env = await workbenchEnv(t, SLIDER_ON);
    const login = await register(env.svc, 'esc@example.com');
    const page = await profile(env, 'esc@example.com', login);
    const sent = requests(page);
    // popup, how it opens, what is filled, the guarded button, the request it must not send
    const cases = [
      ['#pfDelPop', '#pfDelBtn', { '#pfDelPw': 'abcd1234' }, '#pfDelGo', '/api/account/delete'],
      ['#pfPwPop', '#pfPwBtn', { '#pfPwOld': 'abcd1234', '#pfPwNew': 'efgh5678', '#pfPwNew2': 'efgh5678' }, '#pfPwGo', '/api/password/change'],
      ['#pfPhonePop', '#pfPhoneBtn', { '#pfPhNum': '13812340021' }, '#pfPhSend', '/api/phone/send'],
    ];
    for (const [pop, opener, fields, go, path] of cases) {
      await page.click(opener);
      await waitShown(page, pop);
      for (const [sel, v] of Object.entries(fields)) await page.fill(sel, v);
      await page.click(go);
      await page.waitForSelector('#mSlide.show');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#mSlide:not(.show)', { state: 'attached' });
      assert.ok(await shown(page, pop), pop + ' stays open');
      assert.equal(await page.isDisabled(go), false, go);
      // Nothing is armed: the check is gone and nothing was sent.
      assert.ok(!sent.includes(path), path);
      await page.keyboard.press('Escape');
      await waitShown(page, pop, false);
    }
    assert.equal((await post(env.svc, '/api/login', { email: 'esc@example.com', password: 'abcd1234', slide_sid: '' })).body.need_captcha, true,
      'the account and its password are still there');

    // The login dialog the same way: Escape in the check keeps the dialog.
    await page.evaluate(() => logout());
    await page.evaluate(() => openLogin());
    await page.click('#mLogin [data-tab="pwd"]');
    await page.fill('#tpaPwdEmail', 'esc@example.com');
    await page.fill('#tpaPwdPass', 'abcd1234');
    await page.click('#tpaPwdGo');
    await page.waitForSelector('#mSlide.show');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#mSlide:not(.show)', { state: 'attached' });
    assert.ok(await shown(page, '#mLogin'));
    assert.ok(!sent.includes('/api/login'));
    assert.deepEqual(page.errors, []);
  });

  test('a void stored session found before the workbench scripts loaded: a login from the guard\'s dialog stays, back is not followed', async (t) => {
    const env = await workbenchEnv(t, SLIDER_ON);
    const gone = await register(env.svc, 'late@example.com');
    await post(env.svc, '/api/logout', {}, { token: gone.token });
    const page = await newPage(env.browser, { viewport: { width: 1366, height: 800 } });
    // The workbench's login wiring arrives only once the login state has had its answer.
    let answered;
    const checked = new Promise((r) => { answered = r; });
    page.on('response', (r) => { if (r.url().endsWith('/api/session/check')) answered(); });
    await page.route('**/console/acct-login.js', async (route) => { await checked; await route.continue(); });
    await openConsole(env, { url: '?back=%2Fteleprompter.html#/download', local: sessionKeys('late@example.com', gone), page });
    await waitShown(page, '#mLogin');
    await page.click('#mLogin [data-tab="pwd"]');
    await page.fill('#tpaPwdEmail', 'late@example.com');
    await page.fill('#tpaPwdPass', 'abcd1234');
    await page.click('#tpaPwdGo');
    await page.waitForSelector('#mSlide.show');
    await drag(page, await trackMax(page));
    await page.waitForFunction(() => document.getElementById('toast').textContent === '登录成功');
    // The redirect would have taken `back` out of the address in the same step as the notice.
    assert.match(await page.evaluate(() => location.pathname + location.search), /^\/console\.html\?back=/);
    assert.equal(await page.evaluate(() => ACCT.email), 'late@example.com');
    assert.deepEqual(page.errors, []);
  });

  test('logging out on 我的, here or in another tab, opens no dialog and drops the old account\'s rows', async (t) => {
    const env = await workbenchEnv(t, SLIDER_ON);
    const login = await register(env.svc, 'out@example.com');
    const page = await profile(env, 'out@example.com', login);
    await page.click('#acctRow');
    await page.click('#acctPop [data-ap="logout"]');
    await waitShown(page, '#acctCard');
    const left = async (p) => ({
      dialog: await shown(p, '#mLogin'), devices: await count(p, '#pfDevices .pf-item'), log: await count(p, '#pfLog .pf-item'),
      name: await p.textContent('#pfName'), acct: await p.textContent('#pfAcctMask'),
    });
    assert.deepEqual(await left(page), { dialog: false, devices: 0, log: 0, name: '未设置昵称', acct: '-' });

    // Two tabs of one browser: the other one logs out.
    const again = await register(env.svc, 'two@example.com');
    const a = await profile(env, 'two@example.com', again);
    const b = await a.context().newPage();
    await b.goto(env.svc.url + '/console.html#/home');
    await b.waitForSelector('html[data-ready]', { state: 'attached' });
    await b.evaluate(() => logout());
    await waitFor(() => a.evaluate(() => ACCT.token === null), { what: 'the first tab logged out' });
    await waitShown(a, '#acctCard');
    assert.deepEqual(await left(a), { dialog: false, devices: 0, log: 0, name: '未设置昵称', acct: '-' });
    assert.deepEqual(page.errors.concat(a.errors), []);
  });
});

// The workbench's login wiring in Chromium against the real service: the back redirect, the
// first-screen guard, a login from the dialog (invitation kept until then), logout from the
// account popup, and another tab following both.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, register, sessionKeys, shown, waitShown, waitToast } from './support.mjs';

describe('login wiring', () => {
  let env, login;
  before(async () => {
    env = await workbenchEnv();
    login = await register(env.svc, 'wb@example.com');
  });
  after(() => env.close());

  test('logged in, a back path on this site is followed at once and leaves no way back to it', async () => {
    const page = await openConsole(env, { url: '', local: sessionKeys('wb@example.com', login) });
    await page.goto(env.svc.url + '/console.html?keep=1&back=%2Fteleprompter.html%3Fx%3D1#/scripts');
    await page.waitForURL(/\/teleprompter\.html\?x=1$/);
    assert.deepEqual(page.toasts.filter((t) => /登录/.test(t)), []);
    await page.goBack();
    await page.waitForURL(/console\.html/);
    assert.match(page.url(), /\/console\.html\?keep=1#\/scripts$/);
  });

  test('a back address off this site is dropped with the parameter', async () => {
    for (const back of ['https%3A%2F%2Fevil.example%2F', '%2F%2Fevil.example%2Fx', '%2F%5Cevil.example', 'javascript%3Aalert(1)',
      '%2F%09%2Fevil.example', '%2F%0A%2Fevil.example', '%2F%0D%5C%2Fevil.example', '%20%2F%2Fevil.example', '%2Fx%5C..%5C%5Cevil.example']) {
      const page = await openConsole(env, { url: `?back=${back}&keep=1#/hot`, local: sessionKeys('wb@example.com', login) });
      await page.waitForFunction(() => !location.search.includes('back='));
      assert.match(page.url(), /\/console\.html\?keep=1#\/hot$/, back);
      assert.equal(await shown(page, '#mLogin'), false);
      await page.close();
    }
  });

  test('a stored session the service refuses: no redirect, no notice, the dialog in place', async () => {
    // A session the service ended, once with its stored end still ahead and once already past
    // (the guard then ends it without asking).
    const gone = await register(env.svc, 'gone@example.com');
    await fetch(env.svc.url + '/api/logout', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + gone.token }, body: '{}' });
    const cases = [
      ['revoked', sessionKeys('gone@example.com', gone)],
      ['expired', { ...sessionKeys('gone@example.com', gone), tp_account_exp: String(Date.now() - 1000) }],
      ['unknown', { ...sessionKeys('wb@example.com', login), tp_account_token: 'never-issued-token' }],
    ];
    for (const [what, local] of cases) {
      const page = await openConsole(env, { url: '?back=%2Fteleprompter.html#/download', local });
      await waitShown(page, '#mLogin');
      await waitShown(page, '#acctCard');
      assert.match(page.url(), /\/console\.html\?back=%2Fteleprompter\.html#\/download$/, what);
      assert.equal(await page.evaluate(() => localStorage.getItem('tp_account_token')), null, what);
      // The login state's own delayed notice and dialog (1200 ms) must not follow.
      await new Promise((r) => setTimeout(r, 1500));
      assert.deepEqual(page.toasts, [], what);
      assert.match(page.url(), /console\.html/);
      await page.close();
    }
  });

  test('a login from the dialog: stored invitation removed, success notice, corner drawn, then the back path', async () => {
    const other = await register(env.svc, 'dlg@example.com', 'pass1234');
    assert.ok(other.token);
    const page = await openConsole(env, { url: '?invite=ab12cd#/download' });
    assert.equal(await page.evaluate(() => localStorage.getItem('tp_invite')), 'AB12CD');
    await waitShown(page, '#mLogin');
    await page.click('#mLogin [data-tab="pwd"]');
    await page.fill('#tpaPwdEmail', 'dlg@example.com');
    await page.fill('#tpaPwdPass', 'pass1234');
    await page.click('#tpaPwdGo');
    await waitToast(page, '登录成功');
    await waitShown(page, '#acctRow');
    assert.equal(await page.textContent('#acctName'), 'dlg@example.com');
    assert.equal(await shown(page, '#mLogin'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('tp_invite')), null);
    assert.deepEqual(await page.evaluate(() => ({ email: ACCT.email, token: !!ACCT.token, exp: ACCT.exp > Date.now() })),
      { email: 'dlg@example.com', token: true, exp: true });
    assert.match(page.url(), /#\/download$/);

    const back = await openConsole(env, { url: '?back=%2Fteleprompter.html' });
    await waitShown(back, '#mLogin');
    await back.click('#mLogin [data-tab="pwd"]');
    await back.fill('#tpaPwdEmail', 'dlg@example.com');
    await back.fill('#tpaPwdPass', 'pass1234');
    await back.click('#tpaPwdGo');
    await back.waitForURL(/\/teleprompter\.html$/);
  });

  test('logout from the account popup: notice, corner logged out, no dialog; another tab follows', async () => {
    const page = await openConsole(env, { local: sessionKeys('wb@example.com', login) });
    const second = await page.context().newPage();
    second.errors = [];
    await second.goto(env.svc.url + '/console.html#/about');
    await waitShown(second, '#acctRow');
    await waitShown(page, '#acctRow');
    await page.click('#acctRow');
    await waitShown(page, '#acctPop');
    await page.click('#acctPop [data-ap="logout"]');
    await waitToast(page, '已退出登录');
    await waitShown(page, '#acctCard');
    assert.equal(await shown(page, '#acctPop'), false);
    await waitShown(second, '#acctCard');
    assert.equal(await second.textContent('#acctName'), '未登录');
    assert.equal(await shown(page, '#mLogin'), false);
    assert.equal(await shown(second, '#mLogin'), false);
    assert.match(second.url(), /#\/about$/);
    assert.deepEqual([...page.errors, ...second.errors], []);
  });
});

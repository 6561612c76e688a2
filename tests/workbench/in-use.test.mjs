// The workbench as a streamer uses it, against the real service with the slider check on: Escape
// during a slider check cancels only the check and the action it guards, a login again from the
// first-screen guard's dialog stays where it is even when the login state's first check finished
// before the workbench's own scripts loaded, and logging out (here or in another tab) opens no
// dialog and leaves nothing of the old account on screen. On every screen: an SMS login with a
// phone bound to an e-mail account, the icon strip, switched-off features, Escape on the
// narrow-screen layers and the embedded stage, readable skin buttons, the audit, banners.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { newPage } from '../support/browser.mjs';
import { workbenchEnv, openConsole, openLoggedOut, sessionKeys, waitShown, shown } from './support.mjs';
import { register, post, call, sqlite, dbOf, codeFromLog } from '../support/accounts.mjs';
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

// A contrast ratio of two CSS colours (rgb/rgba on an opaque ground).
const CONTRAST = `(el) => {
  const rgb = (s) => (s.match(/[\\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
  let bg = el, c;
  while (bg && ((c = rgb(getComputedStyle(bg).backgroundColor)).length === 4 && c[3] === 0)) bg = bg.parentElement;
  const a = lum(rgb(getComputedStyle(el).color)), b = lum(c || [255, 255, 255]);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}`;

describe('the workbench on every screen', () => {
  test('with a phone bound to an e-mail account: an SMS login shows the e-mail account; 769-1024 px keeps "联系我们" and "解绑手机号"', async (t) => {
    const env = await workbenchEnv(t, SLIDER_ON);
    const acct = await register(env.svc, 'bound@example.com');
    // Bound in the store itself: a code through the service would hold the phone's next code back a minute.
    sqlite(dbOf(env.svc), `UPDATE accounts SET phone = '13500000005' WHERE acct = 'bound@example.com'`);
    assert.equal((await call(env.svc, '/api/user/me', { token: acct.token })).body.user.phone, '13500000005');

    const page = await openConsole(env, { viewport: { width: 900, height: 800 } });
    await waitShown(page, '#mLogin');
    await page.fill('#tpaSmsPhone', '13500000005');
    await page.click('#tpaSmsSend');
    await page.waitForSelector('#mSlide.show');
    await drag(page, await trackMax(page));
    await page.waitForFunction(() => document.getElementById('tpaErr').textContent === '验证码已发送，5 分钟内有效', null, { timeout: 10000 })
      .catch(async () => assert.fail('error line: ' + await page.textContent('#tpaErr')));
    const code = await codeFromLog(env.svc, '135****0005');
    await page.fill('#tpaSmsCode', code);
    await page.check('#tpaSmsAgree');
    await page.press('#tpaSmsCode', 'Enter');
    await waitShown(page, '#acctRow');
    await waitFor(async () => (await page.evaluate(() => ACCT.email)) === 'bound@example.com', { what: 'the account name from the service' });
    await page.click('#acctRow');
    await waitShown(page, '#acctPop');
    await page.waitForFunction(() => document.getElementById('apLine').textContent === '邮箱 boun***@example.com');

    // The icon strip: every link names itself, the contact link stays, and so do links elsewhere.
    await page.keyboard.press('Escape');
    assert.ok(await shown(page, '#acctContact'), '联系我们 in the strip');
    assert.equal(await page.getAttribute('#acctContact', 'title'), '联系我们');
    const untitled = await page.$$eval('#side a.nav', (as) => as.filter((a) => !a.title).map((a) => a.textContent));
    assert.deepEqual(untitled, []);
    await page.evaluate(() => { location.hash = '#/profile'; });
    await page.click('#pfPhoneBtn');
    await waitShown(page, '#pfPhonePop');
    assert.ok(await shown(page, '#pfPhUnbind'), '解绑手机号');
    assert.deepEqual(page.errors, []);
  });

  test('a switched-off feature leaves no way in: side link, tab bar, "更多" sheet and home cards', async (t) => {
    const env = await workbenchEnv(t, { settings: { slider: true, features: { aiWrite: false, bannedWord: false, hotTopic: false } } });
    const page = await openLoggedOut(env, { viewport: { width: 375, height: 800 } });
    const ways = (sel) => page.$$eval(sel, (as) => as.filter((a) => getComputedStyle(a).display !== 'none').map((a) => a.getAttribute('href')));
    await waitFor(async () => !(await ways('#tabbar a')).includes('#/ai'), { what: 'the tab bar without 写稿' });
    assert.deepEqual(await ways('#tabbar a'), ['#/scripts', '#/live']);
    for (const sel of ['#sheetGrid a', '#v-home a', '#side a']) {
      const left = await ways(sel);
      for (const off of ['#/ai', '#/banned', '#/hot']) assert.ok(!left.includes(off), `${sel} ${off}`);
    }
    assert.ok((await ways('#sheetGrid a')).includes('#/extract'), 'the others stay');
  });

  test('Escape closes the drawer, the "更多" sheet and the embedded stage; the skin buttons are readable; the audit checks the icons it draws', async (t) => {
    const env = await workbenchEnv(t, SLIDER_ON);
    const page = await openLoggedOut(env, { viewport: { width: 375, height: 800 } });
    await page.click('#menuBtn');
    await page.waitForFunction(() => document.getElementById('side').classList.contains('open'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('side').classList.contains('open'));
    await page.click('#tabMore');
    await waitShown(page, '#moreSheet');
    await page.keyboard.press('Escape');
    await waitShown(page, '#moreSheet', false);
    await page.evaluate(() => lvEmbedTp());
    await page.waitForSelector('#lvEmbed');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('lvEmbed'));

    const wide = await openLoggedOut(env, { viewport: { width: 1366, height: 800 } });
    for (const m of ['light', 'dark']) {
      await wide.evaluate((mode) => { document.documentElement.setAttribute('data-m', mode); document.getElementById('skinPop').classList.add('show'); }, m);
      const ratios = await wide.$$eval('.skin-modes button', (bs, f) => bs.map((b) => (0, eval)(f)(b)), CONTRAST);
      for (const r of ratios) assert.ok(r >= 4.5, `${m}: contrast ${r.toFixed(2)}`);
      await wide.keyboard.press('Escape');
    }

    const audit = async (before) => {
      const p = await openConsole(env, { url: '?audit=1', viewport: { width: 1366, height: 800 } });
      if (before) await p.evaluate(before);
      await p.waitForSelector('#auditPanel', { timeout: 30000 });
      return p.textContent('#auditPanel');
    };
    assert.match(await audit(), /==== 全部通过 ====$/);
    // Icons that are not there are a finding, not a pass.
    const gone = await audit(() => document.querySelectorAll('.way-ico').forEach((i) => i.remove()));
    assert.match(gone, /✗ 图标尺寸异常 3 → /);
  });

  test('with both site banners a 1280×800 window keeps the account corner in view', async (t) => {
    const env = await workbenchEnv(t, { settings: { slider: true }, site: { svc: { notice: '今晚八点开播' }, maintain: { on: true, msg: '今晚 23 点升级' } } });
    const page = await openLoggedOut(env, { viewport: { width: 1280, height: 800 } });
    await waitShown(page, '#maintainBar');
    await waitShown(page, '#noticeBar');
    const box = await page.$eval('#acctCorner', (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; });
    assert.ok(box.bottom <= 800 && box.top < 800, JSON.stringify(box));
    assert.ok(await page.evaluate(() => {
      const r = document.getElementById('acctLoginBtn').getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === document.getElementById('acctLoginBtn');
    }), 'the login button can be clicked');
  });
});

// The workbench frame in Chromium against the real service: routing and breadcrumbs, the
// placeholders of views still to come, the feature switches, popups and Escape, skins, narrow
// screens and the appearance audit.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, register, sessionKeys, shown, waitShown, ready } from './support.mjs';
import { newPage } from '../support/browser.mjs';

const visibleView = (page) => page.evaluate(() => [...document.querySelectorAll('#main > .view')]
  .filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.id));

describe('routing', () => {
  let env, page;
  before(async () => {
    env = await workbenchEnv();
    page = await openConsole(env);
    await waitShown(page, '#mLogin');
    await page.keyboard.press('Escape');  // the start-up login dialog
  });
  after(() => env.close());

  test('the hash picks one view, its breadcrumb and its link; anything else is the home view', async () => {
    const cases = [
      ['#/nope', 'v-home', 'Nuvra提词', 'home'],
      ['#/scripts', 'v-scripts', '台词库', 'scripts'],
      ['#/hot?tab=douyin', 'v-hot', '热点榜', 'hot'],
      ['#/templates', 'v-templates', 'Nuvra提词', 'templates'],
      ['#/download', 'v-download', '下载中心', 'download'],
      ['#/feedback', 'v-feedback', 'Nuvra提词', null],
      ['#/', 'v-home', 'Nuvra提词', 'home'],
      ['#/ai', 'v-ai', '创作中心', 'ai'],
    ];
    for (const [hash, view, crumb, link] of cases) {
      await page.evaluate((h) => { location.hash = h; }, hash);
      await page.waitForFunction((v) => document.getElementById(v).classList.contains('on'), view);
      assert.deepEqual(await visibleView(page), [view], hash);
      assert.equal(await page.textContent('#crumb'), crumb, hash);
      const marked = await page.$$eval('#side a.on', (as) => as.map((a) => a.dataset.view));
      assert.deepEqual(marked, link ? [link] : [], hash);
    }
  });

  test('views still to come show the placeholder inside the frame; a side link routes', async () => {
    await page.click('#side a[data-view="invite"]');
    await page.waitForFunction(() => location.hash === '#/invite');
    assert.deepEqual(await visibleView(page), ['v-invite']);
    assert.equal((await page.textContent('#v-invite')).trim(), '邀请好友即将推出');
    await page.click('#side a[data-view="templates"]');
    await page.waitForFunction(() => document.getElementById('v-templates').classList.contains('on'));
    assert.equal(await page.textContent('#v-templates .view-h'), '话术模板库');
    assert.deepEqual(page.errors, []);
  });
});

describe('feature switches', () => {
  const linkShown = (page) => page.$$eval('#side a[data-view]', (as) => Object.fromEntries(
    as.map((a) => [a.dataset.view, getComputedStyle(a).display !== 'none'])));

  test('a switch set false by the administrator hides its link; the others stay', async (t) => {
    const env = await workbenchEnv(t, { settings: { features: { aiWrite: false, hotTopic: false } } });
    const page = await openConsole(env);
    await page.waitForFunction(() => window.__TP_FLAGS && window.__TP_FLAGS.aiWrite === false);
    const on = await linkShown(page);
    assert.equal(on.ai, false);
    assert.equal(on.hot, false);
    for (const v of ['home', 'scripts', 'banned', 'extract', 'live', 'solvane', 'invite', 'templates']) assert.equal(on[v], true, v);
  });

  // The local service only ever sends booleans; another deployment may not. A stand-in reply
  // shows how the page reads missing and non-boolean switches, and a failed request.
  test('a missing switch and a switch of 0 leave their links on; a failed request leaves everything on', async (t) => {
    const env = await workbenchEnv(t);
    const page = await newPage(env.browser);
    await page.route('**/api/features', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, flags: { live: 0, bannedWord: false } }) }));
    await openConsole(env, { page });
    await page.waitForFunction(() => window.__TP_FLAGS && window.__TP_FLAGS.live === 0);
    const on = await linkShown(page);
    assert.equal(on.banned, false);
    assert.equal(on.live, true);
    assert.equal(on.ai, true);

    const down = await newPage(env.browser);
    await down.route('**/api/features', (r) => r.abort());
    await openConsole(env, { page: down });
    const all = await linkShown(down);
    assert.ok(Object.values(all).every(Boolean), JSON.stringify(all));
  });
});

describe('popups, Escape and skins', () => {
  let env, login;
  before(async () => {
    env = await workbenchEnv();
    login = await register(env.svc, 'abc@example.com');
  });
  after(() => env.close());

  test('logged out: the dialog opens at start; Escape closes the topmost of the list; a closed popup opens again', async () => {
    const page = await openConsole(env);
    await waitShown(page, '#mLogin');
    await page.keyboard.press('Escape');
    await waitShown(page, '#mLogin', false);
    for (let i = 0; i < 2; i++) {
      await page.click('#acctContact');
      await waitShown(page, '#csPop');
      await page.keyboard.press('Escape');
      await waitShown(page, '#csPop', false);
    }
    // Both open: the customer-service popup is later in the list, so it goes first.
    await page.click('#acctContact');
    await page.evaluate(() => openLogin());
    await waitShown(page, '#mLogin');
    await page.keyboard.press('Escape');
    await waitShown(page, '#csPop', false);
    assert.equal(await shown(page, '#mLogin'), true);
    await page.keyboard.press('Escape');
    await waitShown(page, '#mLogin', false);
    // Backdrop and close button close it the same way.
    await page.click('#acctContact');
    await page.mouse.click(5, 400);
    await waitShown(page, '#csPop', false);
    await page.click('#acctContact');
    await page.click('#csPop [data-close]');
    await waitShown(page, '#csPop', false);
    assert.deepEqual(page.errors, []);
  });

  test('logged in: the account popup leads to the skin popup; choices apply at once, are stored and survive a reload', async () => {
    const page = await openConsole(env, { local: sessionKeys('abc@example.com', login) });
    await waitShown(page, '#acctRow');
    assert.equal(await page.textContent('#acctName'), 'abc@example.com');
    assert.equal(await page.textContent('#acctAv'), 'A');
    assert.equal(await shown(page, '#mLogin'), false);
    await page.click('#acctRow');
    await waitShown(page, '#acctPop');
    assert.equal(await page.textContent('#apLine'), '邮箱 ab***@example.com');
    await page.click('#acctPop [data-ap="skin"]');
    await waitShown(page, '#skinPop');
    assert.equal(await shown(page, '#acctPop'), false);
    assert.equal(await page.textContent('#skinTip'), '提词页面始终用深色，这里只影响控制台。');

    await page.click('#skinPop .skin-modes [data-m="dark"]');
    await page.click('#skinPop [data-skin-c="blue"]');
    const look = () => page.evaluate(() => ({
      m: document.documentElement.dataset.m, c: document.documentElement.dataset.c,
      bg: getComputedStyle(document.body).backgroundColor,
      accent: getComputedStyle(document.querySelector('#side a.on')).backgroundColor,
      stored: JSON.parse(localStorage.getItem('nuvra.skin')),
    }));
    assert.deepEqual(await look(), { m: 'dark', c: 'blue', bg: 'rgb(14, 18, 22)', accent: 'rgb(11, 127, 168)', stored: { m: 'dark', c: 'blue' } });
    assert.equal(await page.textContent('#skinTip'), '控制台已转深色。提词页面本来就是深底白字，不受影响。');

    // Escape closes the skin popup first, even over the customer-service popup.
    await page.evaluate(() => document.getElementById('csPop').classList.add('show'));
    await page.keyboard.press('Escape');
    await waitShown(page, '#skinPop', false);
    assert.equal(await shown(page, '#csPop'), true);
    await page.keyboard.press('Escape');
    await waitShown(page, '#csPop', false);

    await page.reload();
    await ready(page);
    assert.deepEqual(await look(), { m: 'dark', c: 'blue', bg: 'rgb(14, 18, 22)', accent: 'rgb(11, 127, 168)', stored: { m: 'dark', c: 'blue' } });
    await page.click('#acctRow');
    await page.click('#acctPop [data-ap="skin"]');
    await page.click('#skinReset');
    assert.deepEqual((await look()).stored, { m: 'light', c: 'green' });
    assert.equal((await look()).bg, 'rgb(245, 246, 244)');
    assert.deepEqual(page.errors, []);
  });

  test('unknown stored skin values are ignored', async () => {
    const page = await openConsole(env, { local: { 'nuvra.skin': { m: 'neon', c: 'cyan' } } });
    assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.m, document.documentElement.dataset.c]), ['light', 'green']);
    const half = await openConsole(env, { local: { 'nuvra.skin': { m: 'dark', c: '<b>' } } });
    assert.deepEqual(await half.evaluate(() => [document.documentElement.dataset.m, document.documentElement.dataset.c]), ['dark', 'green']);
    const junk = await openConsole(env, { local: { 'nuvra.skin': '{not json' } });
    assert.equal(await junk.evaluate(() => document.documentElement.dataset.m), 'light');
    assert.deepEqual(junk.errors, []);
  });
});

describe('narrow screens and the audit', () => {
  let env;
  before(async () => { env = await workbenchEnv(); });
  after(() => env.close());

  test('at 375 px the side bar is a drawer, the tab bar shows and "更多" opens the sheet of every view', async () => {
    const page = await openConsole(env, { viewport: { width: 375, height: 740 } });
    await page.keyboard.press('Escape');  // the start-up login dialog
    await waitShown(page, '#mLogin', false);
    const sideBox = () => page.evaluate(() => document.getElementById('side').getBoundingClientRect().right);
    assert.ok(await sideBox() <= 0, 'the drawer starts off screen');
    assert.equal(await shown(page, '#tabbar'), true);
    assert.equal(await shown(page, '.brand'), false);

    await page.click('#menuBtn');
    await page.waitForFunction(() => document.getElementById('side').getBoundingClientRect().left >= 0);
    assert.equal(await page.evaluate(() => document.getElementById('side').getBoundingClientRect().width), 264);
    assert.equal(await shown(page, '#drawerMask'), true);
    await page.click('#side a[data-view="download"]');
    await page.waitForFunction(() => location.hash === '#/download' && !document.getElementById('side').classList.contains('open'));
    assert.equal(await shown(page, '#drawerMask'), false);

    await page.click('#tabbar a[data-view="scripts"]');
    await page.waitForFunction(() => document.querySelector('#tabbar a[data-view="scripts"]').classList.contains('on'));
    await page.click('#tabMore');
    await waitShown(page, '#moreSheet');
    assert.equal(await page.textContent('#moreSheet .sheet-h b'), '全部功能');
    assert.deepEqual(await page.$$eval('#sheetGrid a', (as) => as.map((a) => a.textContent)),
      ['今日开播', '新建台词', '文案提取', '违禁词检测', '直播副驾', '话术模板库', '稿件拆解', '邀请好友', '消息', '下载中心', '我的', '帮助', '反馈', '关于']);
    await page.click('#sheetGrid a[href="#/feedback"]');
    await page.waitForFunction(() => location.hash === '#/feedback');
    await waitShown(page, '#moreSheet', false);
    await page.click('#tabMore');
    await page.click('#sheetClose');
    await waitShown(page, '#moreSheet', false);

    await page.emulateMedia({ media: 'print' });
    assert.equal(await shown(page, '#tabbar'), false);
    assert.equal(await shown(page, '#menuBtn'), false);
    assert.deepEqual(page.errors, []);
  });

  test('at 900 px the side bar is an icon strip', async () => {
    const page = await openConsole(env, { viewport: { width: 900, height: 700 } });
    assert.equal(await page.evaluate(() => document.getElementById('side').getBoundingClientRect().width), 64);
    assert.equal(await shown(page, '#side a[data-view="home"] span'), false);
    assert.equal(await shown(page, '#tabbar'), false);
  });

  test('the audit passes on our own page, and reports what it finds', async (t) => {
    const page = await openConsole(env, { url: '?audit=1' });
    await page.waitForSelector('#auditPanel', { timeout: 15000 });
    const text = await page.textContent('#auditPanel');
    assert.match(text, /^扫描视图 18 \/ 18\n✓ 青色残留 0\n✓ 深色白底卡片 0\n✓ 深色白底弹窗 0\n✓ ESC 关不掉 0\n✓ 图标尺寸异常 0\n==== 全部通过 ====$/);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('nuvra.audit')), text);
    assert.equal(await page.getAttribute('#auditPanel', 'class'), 'audit-ok');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.m), 'light');
    await page.click('#auditPanel');
    assert.equal(await page.$('#auditPanel'), null);

    // An old accent colour and a white card in dark mode, added by the site's head markup.
    const bad = await workbenchEnv(t, { site: { head_html: '<style>.dl-ico{background:rgb(6,182,212)!important}[data-m=dark] .fb-box{background:#fff!important}</style>' } });
    const p2 = await openConsole(bad, { url: '?audit=1#/download' });
    await p2.waitForSelector('#auditPanel', { timeout: 15000 });
    const report = await p2.textContent('#auditPanel');
    assert.match(report, /✗ 青色残留 3 → download:div\.dl-ico\.dl-ico-win \| download:div\.dl-ico\.dl-ico-mobile \| download:div\.dl-ico\.dl-ico-web/);
    assert.match(report, /✗ 深色白底卡片 1 → feedback:div\.card\.fb-box/);
    assert.match(report, /==== 发现 4 个问题 ====$/);
    assert.equal(await p2.getAttribute('#auditPanel', 'class'), 'audit-bad');
    assert.equal(await p2.evaluate(() => location.hash), '#/download');
  });
});

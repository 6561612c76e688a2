// The site configuration on the workbench, in Chromium against the real service: defaults,
// texts from the configuration shown as text, head_html filtered, banners closed for the
// browser session, the footer's record links, the download rule, messages, feedback and about.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { workbenchEnv, openConsole, ready, shown, waitShown, waitToast, register, sessionKeys } from './support.mjs';
import { newPage } from '../support/browser.mjs';
import { serviceBin } from '../support/service.mjs';

const MARKUP = '<img src=x onerror="window.__pwned=1">';

const SITE = {
  svc: { wx: 'kf<b>01</b>', hours: '10:00 - 22:00', notice: '旧公告',
    notices: [{ t: '第一条' + MARKUP, on: true }, { text: '停用的', on: false }, { text: '第二条' }] },
  contact: { qq: '10001', email: 'kf@example.com' },
  downloads: [
    { icon: 'win', t: 'Win' + MARKUP, d: '第一行\n第二行', link: 'https://cdn.example.com/a/VeltraSetup.zip?v=3#x', btn: '下载' },
    { icon: 'toaster', t: '网页', link: '/teleprompter.html' },
    { icon: 'mac', t: '坏链接', link: 'javascript:alert(1)', note: '注意' },
    { icon: 'mobile', t: '安装包', link: '/dl/app.exe#sha' },
  ],
  multi: { on: true, channels: [{ on: true, name: '小程序', version: '1.2', path: '/mini', share_desc: '扫码使用' }, { on: false, name: '关闭的' }] },
  faq: [{ q: '问<i>一</i>', a: '答一' }, { q: '', a: '无题' }],
  site: { site_name: '星河' + MARKUP, copyright: '© 2026 星河', terms_url: 'javascript:void(0)', privacy_url: '/privacy.html',
    icp: '京ICP备12345678号', beian_gov: '京公网安备 1101050200 号' },
  maintain: { on: true, msg: '今晚 23 点升级' + MARKUP },
  head_html: '<meta name="nv-test" content="1" onload="window.__pwned=2"><meta http-equiv="refresh" content="0;url=/teleprompter.html">' +
    '<style>#siteFooter{letter-spacing:1px}</style><script>window.__pwned=3</script>' +
    '<link rel="stylesheet" href="javascript:window.__pwned=4"><link rel="icon" href="/icons/icon-192.png" onerror="window.__pwned=5">' + MARKUP,
};

describe('built-in defaults', () => {
  let env, page;
  before(async () => {
    env = await workbenchEnv();
    page = await openConsole(env, { url: '#/download' });
    await page.keyboard.press('Escape');
  });
  after(() => env.close());

  test('without a configuration the page keeps its own downloads, FAQ, hours, title and no banners', async () => {
    await page.waitForFunction(() => document.querySelectorAll('#dlCards .dl-card').length === 3);
    const cards = await page.$$eval('#dlCards .dl-card', (cs) => cs.map((c) => [c.querySelector('h3').textContent,
      c.querySelector('a').getAttribute('href'), c.querySelector('a').textContent, c.querySelector('a').hasAttribute('download'),
      (c.querySelector('.dl-note') || {}).textContent || '']));
    assert.deepEqual(cards, [
      // No installer ships with the product: its button waits for the administrator's address.
      ['Windows 桌面版', null, '下载桌面版', false, ''],
      ['手机版（网页 App）', '/rc/remote.html', '打开手机版', false, 'iOS / Android 通用'],
      ['电脑网页版', '/teleprompter.html', '立即使用', false, '推荐 Chrome / Edge'],
    ]);
    await page.click('#acctContact');
    assert.equal(await page.textContent('#csWx'), '微信：尚未配置客服微信（可在「意见反馈」留言）');
    assert.equal(await page.textContent('#csHours'), '工作时间 9:00 - 21:00');
    assert.deepEqual(await page.$$eval('#csFaq b', (bs) => bs.map((b) => b.textContent)), ['没有网络能用吗？', '我的文稿安全吗？', '忘记密码怎么办？']);
    assert.equal(await page.title(), 'Nuvra提词 · 工作台');
    assert.equal(await shown(page, '#noticeBar'), false);
    assert.equal(await shown(page, '#maintainBar'), false);
    assert.match(await page.textContent('#siteFooter'), /用户协议\|隐私政策\|稿件全部保存在本地，不上传服务器$/);
    await page.keyboard.press('Escape');
    await page.evaluate(() => { location.hash = '#/messages'; });
    await page.waitForFunction(() => document.getElementById('v-messages').classList.contains('on'));
    assert.equal(await page.textContent('#msgList'), '暂无公告。这里只显示后台真实发布的通知。');
  });

  test('the about view shows the pages\' version, the one the service runs', async () => {
    const { version } = await (await fetch(env.svc.url + '/ping')).json();
    await page.evaluate(() => { location.hash = '#/about'; });
    await page.waitForFunction((v) => document.getElementById('aboutVerRow').textContent === '版本 v' + v, version);
    assert.deepEqual(await page.$$eval('#v-about .about-links a', (as) => as.map((a) => [a.textContent, a.getAttribute('href'), a.target])),
      [['用户协议', 'terms.html', '_blank'], ['隐私政策', 'privacy.html', '_blank'], ['新手教程', 'tutorial.html', '_blank']]);
  });
});

describe('a configuration with markup in its texts', () => {
  let env, page;
  before(async () => {
    env = await workbenchEnv(null, { site: SITE });
    page = await openConsole(env, { url: '#/download' });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.title !== 'Nuvra提词 · 工作台');
  });
  after(() => env.close());

  test('every text shows as text; nothing from it runs', async () => {
    assert.equal(await page.title(), '星河' + MARKUP + ' · 工作台');
    assert.equal(await page.textContent('#noticeText'), '第一条' + MARKUP + '　｜　第二条');
    assert.equal(await page.textContent('#maintainText'), '🛠 今晚 23 点升级' + MARKUP);
    await page.click('#acctContact');
    assert.equal(await page.textContent('#csWx'), '微信：kf<b>01</b>');
    assert.equal(await page.textContent('#csNotice'), '旧公告');
    assert.deepEqual(await page.$$eval('#csContact p', (ps) => ps.map((p) => p.textContent)), ['QQ：10001', '邮箱：kf@example.com']);
    assert.equal(await page.textContent('#csHours'), '工作时间 10:00 - 22:00');
    assert.deepEqual(await page.$$eval('#csFaq .faq-item', (is) => is.map((i) => i.textContent)), ['问<i>一</i>答一']);
    await page.keyboard.press('Escape');
    // No element came from the configuration's markup, and no handler ran.
    assert.equal(await page.$$eval('img:not(.dl-qr), b b, i i', (x) => x.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.errors, []);
  });

  test('head_html adds only its meta, link and style elements, without handlers or script addresses', async () => {
    const added = await page.$$eval('head [data-site-head]', (els) => els.map((e) => e.outerHTML));
    assert.deepEqual(added, [
      '<meta name="nv-test" content="1" data-site-head="">',
      '<style data-site-head="">#siteFooter{letter-spacing:1px}</style>',
      '<link rel="stylesheet" data-site-head="">',
      '<link rel="icon" href="/icons/icon-192.png" data-site-head="">',
    ]);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('siteFooter')).letterSpacing), '1px');
    assert.match(page.url(), /console\.html#\/download$/);  // the refresh meta was not copied
  });

  test('download cards: the download attribute follows the path, outside links open a new tab, bad ones have none', async () => {
    const cards = await page.$$eval('#dlCards .dl-card', (cs) => cs.map((c) => {
      const a = c.querySelector('a');
      return { ico: c.querySelector('.dl-ico').className, t: c.querySelector('h3').textContent,
        href: a.getAttribute('href'), dl: a.hasAttribute('download'), target: a.target, btn: a.textContent,
        lines: c.querySelector('.dl-d').innerHTML };
    }));
    assert.deepEqual(cards, [
      { ico: 'dl-ico dl-ico-win', t: 'Win' + MARKUP, href: 'https://cdn.example.com/a/VeltraSetup.zip?v=3#x', dl: true, target: '_blank', btn: '下载', lines: '第一行<br>第二行' },
      { ico: 'dl-ico dl-ico-web', t: '网页', href: '/teleprompter.html', dl: false, target: '', btn: '打开', lines: '' },
      { ico: 'dl-ico dl-ico-mac', t: '坏链接', href: null, dl: false, target: '', btn: '打开', lines: '' },
      { ico: 'dl-ico dl-ico-mobile', t: '安装包', href: '/dl/app.exe#sha', dl: true, target: '', btn: '打开', lines: '' },
      { ico: 'dl-ico dl-ico-mini', t: '小程序 v1.2', href: '/mini', dl: false, target: '', btn: '打开', lines: '扫码使用' },
    ]);
  });

  test('the footer links the ICP register and the public-security record by its 10-digit code', async () => {
    const links = await page.$$eval('#siteFooter a', (as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
    assert.deepEqual(links, [
      ['用户协议', 'terms.html'],  // a script address falls back to the built-in page
      ['隐私政策', '/privacy.html'],
      ['京ICP备12345678号', 'https://beian.miit.gov.cn/'],
      ['京公网安备 1101050200 号', 'https://beian.mps.gov.cn/#/query/webSearch?code=1101050200'],
    ]);
    assert.match(await page.textContent('#siteFooter'), /^© 2026 星河\|用户协议\|隐私政策\|京ICP备12345678号\|京公网安备 1101050200 号\|稿件全部保存在本地，不上传服务器$/);
  });

  test('a closed notice and maintenance bar stay closed across a reload, until the browser session ends', async () => {
    await page.click('#noticeClose');
    await page.click('#maintainClose');
    await page.reload();
    await ready(page);
    await page.waitForFunction(() => document.title.startsWith('星河'));
    assert.equal(await shown(page, '#noticeBar'), false);
    assert.equal(await shown(page, '#maintainBar'), false);
    const fresh = await newPage(env.browser);
    await fresh.goto(env.svc.url + '/console.html');
    await ready(fresh);
    await waitShown(fresh, '#noticeBar');
    await waitShown(fresh, '#maintainBar');
  });

  test('the messages view shows the notice as the one announcement', async () => {
    await page.evaluate(() => { location.hash = '#/messages'; });
    await page.waitForFunction(() => document.getElementById('v-messages').classList.contains('on'));
    assert.deepEqual(await page.$$eval('#msgList .msg-item > *', (e) => e.map((x) => x.textContent)), ['系统公告', '旧公告']);
  });
});

describe('feedback', () => {
  let env;
  before(async () => { env = await workbenchEnv(); });
  after(() => env.close());
  const list = () => execFileSync(serviceBin, ['feedback', 'list', '--data-dir', env.dataDir], { encoding: 'utf8' });

  test('an empty description is refused on the page; a filled one is stored with its type, contact and account', async () => {
    const login = await register(env.svc, 'fb@example.com');
    const page = await openConsole(env, { url: '#/feedback', local: sessionKeys('fb@example.com', login) });
    await page.click('#fbSubmit');
    await waitToast(page, '请先描述你的问题');
    await page.click('#fbTypes label:nth-child(2)');
    await page.fill('#fbText', '希望支持竖屏提词');
    await page.fill('#fbContact', 'wx: nuvra');
    await page.click('#fbSubmit');
    await waitToast(page, '反馈已提交，已记录到服务端');
    assert.equal(await page.inputValue('#fbText'), '');
    assert.equal(await page.inputValue('#fbContact'), '');
    assert.equal(await page.textContent('#fbSubmit'), '提交反馈');
    assert.match(list(), /\[功能建议\]  来自 127\.0\.0\.1  账号 fb@example\.com  联系 wx: nuvra\n {4}希望支持竖屏提词/);
  });

  test('a refusal shows the service text; an unreachable service its own text', async () => {
    const page = await openConsole(env, { url: '#/feedback' });
    await page.keyboard.press('Escape');
    await page.fill('#fbText', '字'.repeat(2000) + '多');
    // The field stops at 2000; what the service refuses is shown as it says.
    assert.equal((await page.inputValue('#fbText')).length, 2000);
    // This address sent one entry above; four more reach its limit of five in ten minutes.
    for (let i = 0; i < 4; i++) {
      await page.fill('#fbText', `第 ${i} 条`);
      await page.click('#fbSubmit');
      await page.waitForFunction(() => !document.getElementById('fbSubmit').disabled && document.getElementById('fbText').value === '');
    }
    await page.fill('#fbText', '第六条');
    await page.click('#fbSubmit');
    await waitToast(page, '提交失败：反馈提交得太频繁了，请 10 分钟后再试');
    assert.equal(await page.inputValue('#fbText'), '第六条');  // nothing typed is lost

    await env.svc.stop();
    await page.click('#fbSubmit');
    await waitToast(page, '提交失败：连不上本地服务，确认服务在跑（http://localhost:8788）');
    assert.equal(await page.inputValue('#fbText'), '第六条');
  });
});

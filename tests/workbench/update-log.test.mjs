// The update card and its upgrade log in a browser (no desktop shell), in Chromium against the
// real service: the card says what a browser cannot do, the baseline record, rendering (newest
// first, folding, sizes, escaping) and reconciling installs with the running versions.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole } from './support.mjs';
import { productVersion } from '../support/version.mjs';

const HOUR = 3600 * 1000;
const MARKUP = '<img src=x onerror="window.__pwned=1">';

describe('the update card in a browser', () => {
  let env, page;
  const cur = productVersion();
  before(async () => { env = await workbenchEnv(); });
  after(() => env.close());

  const open = async (local = {}) => {
    page = await openConsole(env, { url: '#/about', local, page });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => typeof window.auLogRender === 'function' && document.getElementById('auStatePill').textContent);
  };
  const items = () => page.$$eval('#auLogList > li', (lis) => lis.map((li) => li.innerText));

  test('the button says a browser cannot update, and the first run records the installed version', async () => {
    await open();
    assert.equal(await page.textContent('#auStatePill'), '网页版');
    await page.click('#auUpdBtn');
    assert.equal(await page.textContent('#auUpdHint'), '当前是网页版，无法自动更新；请到官网重新下载安装包。');
    const log = await page.evaluate(() => auLogLoad());
    const first = Number(await page.evaluate(() => localStorage.getItem('tp_first_run_v1')));
    assert.deepEqual(log, [{ type: 'baseline', from: '', to: cur, time: first, applied: first, status: 'installed',
      notes: '当前安装版本', size: 0, channel: 'stable', url: '', md5: '' }]);
    assert.equal(await page.textContent('#auLogCount'), '');
    assert.match((await items())[0], new RegExp(`^v${cur.replace(/\./g, '\\.')} 已安装 当前版本\\n初始安装\\n时间 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d（刚刚）`));
    // An empty log with a first-run time already kept: the baseline keeps that time.
    await open({ tp_first_run_v1: '1700000000000' });
    assert.equal(await page.evaluate(() => auLogLoad()[0].time), 1700000000000);
    await open({ tp_update_log_v1: '{"not":"an array"}' });
    assert.equal(await page.evaluate(() => auLogLoad().length), 1, 'a broken log counts as empty and is seeded');
  });

  test('records render newest first, fold long notes and more than four files, and show every text as text', async () => {
    const now = Date.now();
    const files = [1, 2, 3, 4, 5, 6].map((i) => ({ p: i === 6 ? 'x/' + MARKUP + '.js' : 'f' + i + '.js', s: [5, 1536, 1048576, 0, 2048, 7][i - 1] }));
    const long = '更'.repeat(100) + '新' + 'x'.repeat(20);
    await open({ tp_update_log_v1: [
      { type: 'baseline', from: '', to: '2.7.0', time: now - 40 * 86400e3, applied: now, status: 'installed', notes: '当前安装版本', size: 0, channel: 'stable', url: '', md5: '' },
      { type: 'web', from: '2.7.0', to: '2.7.1', time: now - 5 * 60e3, applied: now, status: 'success', size: 3 * 1048576 + 1, notes: long, channel: 'web', files },
      { type: 'app', from: '2.7.1', to: '2.8.0' + MARKUP, time: now - 3 * HOUR, status: 'failed', size: 2048, notes: '短', channel: 'beta',
        url: 'https://x', md5: 'abcdef0123456789abcdef0123456789', error: '坏了' + MARKUP },
    ] });
    assert.equal(await page.textContent('#auLogCount'), '2 次更新');
    assert.equal(await page.isVisible('#auLogEmpty'), false);
    const [app, web, base] = await items();
    assert.equal(app, 'v2.8.0' + MARKUP + ' 更新失败 ↑ 来自 v2.7.1\n应用完整包 · 下载 2 KB · beta\n时间 ' +
      await page.evaluate((t) => { const d = new Date(t), p = (x) => String(x).padStart(2, '0');
        return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`; }, now - 3 * HOUR) +
      '（3 小时前）\n校验 MD5 abcdef012345…\n失败原因：坏了' + MARKUP + '\n短');
    assert.match(web, /^v2\.7\.1 更新成功 ↑ 来自 v2\.7\.0\n界面资源 · 下载 3\.0 MB · 热更新\n时间 .*（5 分钟前）\n/);
    assert.ok(web.includes('更'.repeat(90) + '…\n'), 'notes over 110 characters show their first 90');
    assert.ok(!web.includes('x'.repeat(20)), 'the rest of the notes waits behind the toggle');
    assert.ok(web.includes('更新文件（6）\n· f1.js 5 B\n· f2.js 2 KB\n· f3.js 1.0 MB\n· f4.js —\n展开全部 ▾'), web);
    assert.match(base, /^v2\.7\.0 已安装 当前版本\n初始安装\n时间 .*（1 个月前）\n当前安装版本$/);
    await page.click('#auLogList > li:nth-child(2) .au-toggle');
    const open2 = (await items())[1];
    assert.ok(open2.includes(long) && open2.includes('· f5.js 2 KB\n· x/' + MARKUP + '.js 7 B\n收起 ▴'), open2);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#auLogList img').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('an install succeeds once the shell or the page runs its version, and fails after an hour', async () => {
    const now = Date.now();
    const rec = (to, ago) => ({ type: 'app', from: '2.7.0', to, time: now - ago, status: 'installing', size: 1, notes: '', url: 'https://x', md5: '', channel: 'stable' });
    await open({ tp_update_log_v1: [rec('2.8.0', 2 * HOUR), rec(cur, 2 * HOUR), rec('2.9.0', HOUR + 1000), rec('3.0.0', 60e3)] });
    // Opening reconciled with the page's own version: its record succeeded; the hour-old others failed.
    let log = await page.evaluate(() => auLogLoad());
    assert.deepEqual(log.map((r) => r.status), ['failed', 'success', 'failed', 'installing']);
    assert.equal(log[0].error, '安装未完成（可能是网络中断或你取消了更新）');
    assert.ok(log[1].applied >= now);
    await page.evaluate(() => { auLogAdd({ type: 'app', from: '', to: '3.0.0', time: Date.now(), status: 'installing' }); });
    assert.equal((await page.evaluate(() => auLogLoad())).length, 4, 'a second record for an install under way is ignored');
    await page.evaluate(() => auLogReconcile('3.0.0'));
    log = await page.evaluate(() => auLogLoad());
    assert.equal(log[3].status, 'success');
    // Marking: the newest failed or installing record of that version.
    await page.evaluate(() => auLogMark('2.8.0', 'success', { notes: '手动确认' }));
    log = await page.evaluate(() => auLogLoad());
    assert.equal(log[0].status, 'success');
    assert.equal(log[0].notes, '手动确认');
    assert.equal(log[0].error, '安装未完成（可能是网络中断或你取消了更新）');
  });
});

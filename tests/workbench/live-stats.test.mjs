// The live view's statistics in Chromium against the real service, on the page's clock driven by
// the test: the per-minute chart (full bar, 10 % and 3 % floors, peak, tooltips, hint), the surge
// alert, the reminder loop at its 5 s minimum, the recap text and its copy, and the feature
// switches that hide the loop, the recap and the alert.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { newPage } from '../support/browser.mjs';
import { waitInPage } from '../support/wait.mjs';
import { workbenchEnv, openLoggedOut } from './support.mjs';

let env;
before(async () => { env = await workbenchEnv(null); });
after(async () => { await env?.close(); });

const T0 = new Date('2026-12-30T20:00:00').getTime();
const MIN = 60000;

// The live view on a paused clock at `at`, comments only listed (no reply wanted).
async function openStats({ at = T0 + 10 * MIN, environment = env } = {}) {
  const page = await newPage(environment.browser, { viewport: { width: 1280, height: 900 }, permissions: ['clipboard-read', 'clipboard-write'] });
  await page.clock.install({ time: T0 });
  await openLoggedOut(environment, { page, url: '#/live' });
  await page.clock.pauseAt(at);
  await page.click('#lvModeFlow');
  page.now = at;
  page.to = async (t) => { await page.clock.runFor(t - page.now); page.now = t; };
  // Comments at the clock's time; the list (and the statistics) paint on the next frame or
  // 250 ms later, so the clock moves on by that much.
  page.dm = async (n, text = '弹幕') => {
    await page.evaluate(([n, text]) => { for (let i = 0; i < n; i++) window.lvPushDm('观众' + i, text + i); }, [n, text]);
    await page.to(page.now + 300);
  };
  return page;
}
const bars = (page) => page.$$eval('#lvChart i', (els) => els.map((b) => ({ h: b.style.height, cls: b.className, title: b.title })));
const text = (page, sel) => page.textContent(sel);

test('the chart: five comments in the first minute are one full bar; a three-minute gap is three 3 % bars; a small minute keeps 10 %', async () => {
  const page = await openStats();
  assert.equal(await text(page, '#lvChartHint'), '还没有弹幕，先在左侧输入一条试试');
  assert.deepEqual(await bars(page), []);
  await page.dm(5);
  assert.deepEqual(await bars(page), [{ h: '100%', cls: 'lv-bar peak', title: '第 1 分钟 5 条' }]);
  assert.equal(await text(page, '#lvChartHint'), '5 条 · 峰值 5 条/分');
  assert.equal(await text(page, '#lvComment'), '5');
  assert.equal(await text(page, '#lvDur'), '0 分钟');
  assert.equal(await text(page, '#lvChartFrom'), '开播后');
  await page.to(page.now + 4 * MIN);
  await page.dm(1, '隔了几分钟');
  const b = await bars(page);
  assert.deepEqual(b.map((x) => x.h), ['100%', '3%', '3%', '3%', '20%']);
  assert.deepEqual(b.map((x) => x.cls), ['lv-bar peak', 'lv-bar empty', 'lv-bar empty', 'lv-bar empty', 'lv-bar']);
  assert.equal(b[2].title, '第 3 分钟 0 条');
  assert.equal(b[4].title, '第 5 分钟 1 条');
  // 1 of a peak of 12 is 8 %: drawn at 10 %.
  await page.to(page.now + MIN);
  await page.dm(12);
  await page.to(page.now + MIN);
  await page.dm(1);
  const c = await bars(page);
  assert.equal(c.length, 7);
  assert.deepEqual([c[0].h, c[4].h, c[5].h, c[6].h], ['42%', '10%', '100%', '10%']);
  assert.equal(c[5].cls, 'lv-bar peak');
  assert.equal(c[0].cls, 'lv-bar');
  assert.equal(await text(page, '#lvChartHint'), '19 条 · 峰值 12 条/分');
  assert.equal(page.errors.length, 0, page.errors.join('\n'));
  await page.context().close();
});

test('the surge alert: 10 comments in the last minute of an 11-minute session after 20 before it; two comments never raise it', async () => {
  const page = await openStats({ at: T0 + MIN });
  // The reminder loop starts the session here (its first reminder at once, then every 30 s).
  await page.evaluate(() => window.lvRightTab('loop'));
  await page.fill('#lvLines', '点下方小黄车');
  await page.click('#lvLoopStart');
  const start = page.now;
  assert.equal(await text(page, '#lvLivePill'), '直播中');
  const hh = await page.evaluate((t) => { const d = new Date(t); return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0'); }, start);
  assert.equal(await text(page, '#lvChartFrom'), hh);
  await page.to(start + MIN);
  await page.dm(2);
  assert.equal(await page.isHidden('#lvAlert'), true, 'two comments');
  await page.dm(18);
  await page.to(start + 10 * MIN + 15000);
  await page.dm(10, '多少钱');
  // Refreshed by the reminder at 10:30 and 11:00: the last one reads 20 over 10 minutes.
  await page.to(start + 11 * MIN);
  assert.equal(await page.isVisible('#lvAlert'), true);
  assert.equal(await text(page, '#lvAlert'), '刚刚场观预警 ·这一分钟弹幕 10 条，明显高于前面的节奏（约 2.0 条/分钟）—— 趁热把卖点再讲一遍');
  assert.equal(await page.$eval('#lvAlert b', (b) => b.textContent), '场观预警');
  assert.equal(await text(page, '#lvDur'), '11 分钟');
  // A minute later the surge is over.
  await page.to(start + 12 * MIN);
  await page.dm(1, '又一条');
  assert.equal(await page.isHidden('#lvAlert'), true);
  await page.context().close();
});

test('the reminder loop runs every 5 s at the least, in order, counted; stopping keeps the session', async () => {
  const page = await openStats();
  await page.evaluate(() => window.lvRightTab('loop'));
  assert.equal(await text(page, '#lvLoopNow'), '还没有设置循环话术');
  assert.equal(await text(page, '#lvLoopTag'), '第 1 / 0 句');
  await page.click('#lvLoopStart');
  await waitInPage(page, () => document.getElementById('toast').textContent === '先写几句关键话术', null, { what: 'no lines' });
  await page.fill('#lvLines', '第一句\n\n  第二句  \n第三句\n');
  await page.fill('#lvSec', '2');
  await page.click('#lvLoopStart');
  assert.equal(await text(page, '#toast'), '话术循环已开始，每 5 秒提醒');
  assert.equal(await text(page, '#lvLoopStart'), '● 循环中…');
  assert.equal(await page.isVisible('#lvLoopBadge'), true);
  assert.equal(await text(page, '#lvRemindN'), '1');
  assert.equal(await text(page, '#lvLoopStat'), '已提醒 1 次');
  assert.equal(await text(page, '#lvLoopNow'), '第二句');
  assert.equal(await text(page, '#lvLoopTag'), '第 2 / 3 句');
  // Edits apply at the next start.
  await page.fill('#lvLines', '别的');
  await page.to(page.now + 4999);
  assert.equal(await text(page, '#lvRemindN'), '1');
  await page.to(page.now + 1);
  assert.equal(await text(page, '#lvRemindN'), '2');
  assert.equal(await text(page, '#toast'), '⏰ 第二句');
  assert.equal(await text(page, '#lvLoopTag'), '第 3 / 3 句');
  await page.to(page.now + 10000);
  assert.equal(await text(page, '#lvRemindN'), '4');
  assert.equal(await text(page, '#toast'), '⏰ 第一句');
  await page.click('#lvLoopStop');
  assert.equal(await text(page, '#lvLoopStart'), '开始');
  assert.equal(await page.isHidden('#lvLoopBadge'), true);
  await page.to(page.now + 20000);
  assert.equal(await text(page, '#lvRemindN'), '4');
  assert.equal(await text(page, '#lvLivePill'), '直播中');
  await page.context().close();
});

test('the recap without a live session: 0 minutes, the peak counted from the first comment; copied as it stands', async () => {
  const page = await openStats();
  assert.equal(await page.evaluate(() => window.lvSumCopy()), false);
  await waitInPage(page, () => document.getElementById('toast').textContent === '先生成摘要', null, { what: 'nothing to copy' });
  await page.dm(3);
  await page.to(page.now + 70000);
  await page.dm(2);
  await page.click('#lvGoRecapBtn');
  assert.equal(await page.isVisible('#lvRecapCard'), true);
  await page.click('#lvSumBtn');
  const want = ['【本场数据小结】', '直播时长：约 0 分钟', '话术提醒：0 次', '违禁词预警：0 处', '弹幕：5 条（峰值 3 条/分钟）', '',
    '说明：以上均为本页面真实计数。平台的在线人数、涨粉、转化数据需要接入官方接口后才能给出，这里不做估算。', '下一步：开播前再过一遍违禁词，话术节奏保持稳定。'].join('\n');
  assert.equal(await text(page, '#lvSum'), want);
  assert.equal(await text(page, '#toast'), '复盘报告已生成');
  await page.click('#lvSumCopy');
  await waitInPage(page, () => document.getElementById('toast').textContent === '已复制', null, { what: 'copied' });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want);
  await page.context().close();
});

test('the switches liveLoop, liveRecap and liveGuard hide the loop, the recap and the alert', async (t) => {
  const off = await workbenchEnv(t, { settings: { features: { liveLoop: false, liveRecap: false, liveGuard: false } } });
  const page = await openStats({ environment: off });
  await waitInPage(page, () => document.querySelector('#lvLoopCard').offsetParent === null && document.querySelector('[data-rtab="recap"]').offsetParent === null, null, { what: 'hidden' });
  assert.equal(await page.isVisible('[data-rtab="loop"]'), false);
  assert.equal(await page.isVisible('[data-rtab="aux"]'), true);
  await page.dm(5);
  assert.equal(await page.isVisible('#lvAlert'), false);
  await page.click('#lvGoRecapBtn');
  await waitInPage(page, () => document.getElementById('toast').textContent === '复盘模块未找到', null, { what: 'no recap' });
  // The status bar stays.
  assert.equal(await page.isVisible('#lvTopStatus'), true);
  await page.context().close();
});

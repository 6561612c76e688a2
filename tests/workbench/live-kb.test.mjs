// The live view's knowledge base, comment judging and compliance check in real Chromium
// against the real service, and its collector list against stand-in remote collectors (one
// that answers, one that answers too late).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { workbenchEnv, openConsole, register, sessionKeys, waitToast } from './support.mjs';
import { waitInPage } from '../support/wait.mjs';

let env;
const collectors = [];
const probes = [];  // the Authorization header of every probe a stand-in saw
before(async () => { env = await workbenchEnv(); });
after(async () => {
  await env?.close();
  for (const c of collectors) c.close();
});

// A remote collector daemon's liveness probe, as another computer would answer it.
async function standIn(name, delayMs = 0) {
  const s = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization');
    if (req.method === 'OPTIONS') { res.writeHead(204); return res.end(); }
    probes.push(req.headers.authorization || '');
    setTimeout(() => {
      if (res.destroyed) return;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ ok: true, collector: { name } }));
    }, delayMs);
  });
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  collectors.push(s);
  return s.address().port;
}

async function loggedIn(email, opts = {}) {
  const login = await register(env.svc, email);
  const page = await openConsole(env, { url: '?lanport=1#/live', local: sessionKeys(email, login), ...opts });
  return { page, login };
}

// lvport: the local service of this test, which is not on 8788.
const guest = async (local = {}) => {
  const p = await openConsole(env, { url: '?lanport=1&lvport=' + env.svc.port + '#/live', local });
  await p.waitForSelector('#mLogin.show', { timeout: 10000 }).catch(() => {});
  await p.keyboard.press('Escape');
  return p;
};
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

test('the knowledge base loads, saves and bounds its text; it sets the keywords, chips and judging', async () => {
  const { page } = await loggedIn('kb-page@example.com');
  await waitInPage(page, () => /知识库还是空的/.test(document.getElementById('kbStat').textContent));
  const kb = '价格：原价 299，直播间 59';
  await page.fill('#kbText', kb);
  await page.click('#kbSaveBtn');
  await waitToast(page, '知识库已保存（服务端）');
  assert.equal(await text(page, '#kbStat'), '已保存 16 字');

  await page.reload();
  await waitInPage(page, () => document.getElementById('kbStat').textContent === '已载入 16 字');
  assert.equal(await page.$eval('#kbText', (e) => e.value), kb);
  assert.deepEqual(await page.evaluate(() => window.lvKbKeywords()), ['原价', '直播间'], 'the numbers are dropped');
  await page.evaluate((t) => window.lvRenderChips(t), kb);
  assert.deepEqual(await page.$$eval('#lvChips span', (s) => s.map((x) => x.textContent)), ['价格·59', '观众关注点']);

  const judged = await page.evaluate(() => ['多少钱', '包邮吗', '这个原价呢', '主播好漂亮', '', '能用吗', '假的吧', '尺码偏大吗']
    .map((t) => [t, window.lvJudgeDm(t)]));
  assert.deepEqual(judged, [
    ['多少钱', { hi: true, kind: 'price', kindName: '问价格' }],
    ['包邮吗', { hi: true, kind: 'price', kindName: '问价格' }],  // price is tested before after-sales
    ['这个原价呢', { hi: true, kind: 'kb', kindName: '产品相关' }],
    ['主播好漂亮', { hi: false, kind: '', kindName: '' }],
    ['', { hi: false, kind: '', kindName: '' }],
    ['能用吗', { hi: true, kind: 'feat', kindName: '问功效' }],
    ['假的吧', { hi: true, kind: 'doubt', kindName: '质疑' }],
    ['尺码偏大吗', { hi: true, kind: 'size', kindName: '问规格' }],
  ]);

  // Keywords stay few: labels, numbers, prices and repeats are not keywords.
  await page.fill('#kbText', '# 产品：XX 拖把\n卖点：0 蔗糖 / 买一送一 / 限时赠品\n价格：59元 | 99 元\n拖把\n说明书很重要');
  await page.evaluate(() => { window._kb = undefined; });  // the box is read while nothing was loaded or saved
  assert.deepEqual(await page.evaluate(() => window.lvKbKeywords()), ['XX', '拖把', '蔗糖', '买一送一', '限时赠品', '说明书很重要']);
  await page.evaluate((t) => window.lvRenderChips(t), '产品：拖把\n赠品：送拖把头、挂钩\n颜色：灰色，白色\n价格：到手价仅 49.9 元');
  assert.deepEqual(await page.$$eval('#lvChips span', (s) => s.map((x) => x.textContent)), ['价格·49.9', '赠品·送拖把头', '颜色·灰色', '观众关注点']);
  await page.evaluate(() => window.lvRenderChips('没有相关的行'));
  assert.equal(await text(page, '#lvChips'), '', 'no chips, no note');

  // Too long: the service says so and the stored text stays.
  await page.evaluate(() => { document.getElementById('kbText').value = '字'.repeat(20001); });
  await page.click('#kbSaveBtn');
  await waitToast(page, '保存失败：知识库太长（最多 20000 字），没有保存');
  await page.click('#kbLoadBtn');
  await waitInPage(page, () => document.getElementById('kbText').value === '价格：原价 299，直播间 59');
  assert.deepEqual(page.errors, []);
  await page.context().close();

  const g = await guest();
  await g.click('#kbSaveBtn');
  await waitToast(g, '登录后才能保存知识库');
  await g.context().close();
});

test('the compliance check uses the service\'s lists and never calls an unchecked text clean', async () => {
  const { page, login } = await loggedIn('bn-page@example.com');
  await page.click('#v-live .lv-atab[data-aux="bn"]');
  assert.equal(await page.$eval('[data-apane="bn"]', (e) => e.hidden), false);
  await page.click('#lvBnBtn');
  assert.equal(await text(page, '#lvBnRes'), '先粘贴口播稿');

  await page.fill('#lvBnText', '今天全网最低价，全网最低价，还能减肥');
  await page.click('#lvBnBtn');
  await waitInPage(page, () => /^命中/.test(document.getElementById('lvBnRes').textContent));
  const tags = await page.$$eval('#lvBnRes .lv-tag', (t) => t.map((x) => x.textContent));
  for (const want of ['通用：全网最低', '通用：最低价', '抖音 · 抖音医疗功效：减肥', '视频号 · 视频号功效违禁：减肥'])
    assert.ok(tags.includes(want), want + ' in ' + tags.join());
  assert.equal(tags.filter((t) => t === '通用：全网最低').length, 1, 'a word counts once per group however often it occurs');
  assert.match(await text(page, '#lvBnRes'), new RegExp('^命中 ' + tags.length + ' 处：'));
  assert.equal(await page.evaluate(() => window._lvBnWarn), tags.length);

  await page.fill('#lvBnText', '大家好，今天给大家介绍一款拖把');
  await page.click('#lvBnBtn');
  await waitInPage(page, () => /^✓ 未检出违禁词，可以开播（已比对 \d+ 个词）$/.test(document.getElementById('lvBnRes').textContent));

  // The session ends elsewhere: the check says it did not run, and counts nothing.
  const before = await page.evaluate(() => window._lvBnWarn);
  await fetch(env.svc.url + '/api/logout', { method: 'POST', headers: { Authorization: 'Bearer ' + login.token, 'Content-Type': 'application/json' }, body: '{}' });
  await page.fill('#lvBnText', '全网最低价');
  await page.click('#lvBnBtn');
  await waitInPage(page, () => /^✗ 检测未完成：/.test(document.getElementById('lvBnRes').textContent));
  assert.equal(await text(page, '#lvBnRes'), '✗ 检测未完成：登录已过期，请重新登录没有拿到词库就不给结论 —— 此时显示「未检出」是假的，请重新登录后重试。');
  assert.equal(await page.evaluate(() => window._lvBnWarn), before);
  assert.deepEqual(page.errors, []);
  await page.context().close();

  const g = await guest();
  await g.click('#v-live .lv-atab[data-aux="bn"]');
  await g.fill('#lvBnText', '全网最低价');
  await g.click('#lvBnBtn');
  assert.equal(await text(g, '#lvBnRes'), '请先登录');
  await g.context().close();
});

test('the collector list: add, switch, a candidate that answers too late, delete, a ?collector= address', async () => {
  const fast = await standIn('直播间电脑');
  const slow = await standIn('慢电脑', 3500);
  const page = await guest();
  const answers = [];
  page.on('dialog', (d) => d.type() === 'prompt' ? d.accept(answers.shift()) : d.accept());
  await waitInPage(page, () => document.getElementById('lvCollectorName').textContent === '本机');
  const listed = () => page.evaluate(() => JSON.parse(localStorage.getItem('tp_collector_list') || '[]'));

  for (const [input, toast] of [['   ', '地址为空'], ['ws://', '地址格式不对，应为 ip:端口，如 192.168.1.20:8791']]) {
    answers.push(input);
    await page.click('#lvColAddBtn');
    await waitToast(page, toast);
  }
  answers.push('127.0.0.1:' + fast);
  await page.click('#lvColAddBtn');
  await waitToast(page, '已添加，正在探测 127.0.0.1:' + fast + ' …');
  assert.deepEqual(await listed(), [{ url: 'ws://127.0.0.1:' + fast, name: '' }]);
  answers.push('http://127.0.0.1:' + fast);
  await page.click('#lvColAddBtn');
  await waitToast(page, '这个采集端已在列表里');

  await page.click('#lvColList .lv-col-row button:has-text("切换")');
  await waitInPage(page, () => document.getElementById('lvCollectorName').textContent === '直播间电脑 · 远程', null, { what: 'the remote collector' });
  assert.deepEqual(await listed(), [{ url: 'ws://127.0.0.1:' + fast, name: '直播间电脑' }], 'the probed name is kept');
  assert.match(await text(page, '#lvColList'), /● 当前/);

  answers.push('127.0.0.1:' + slow);
  await page.click('#lvColAddBtn');
  await waitToast(page, '已添加，正在探测 127.0.0.1:' + slow + ' …');
  await page.evaluate(() => window.lvColUse(0));
  await waitToast(page, '未发现远程采集端，已用本机');
  assert.equal(await text(page, '#lvCollectorName'), '本机');

  await page.evaluate(() => window.lvColDel(0));
  await waitToast(page, '已删除');
  assert.deepEqual((await listed()).map((c) => c.name), ['直播间电脑']);
  assert.equal(await page.evaluate(() => localStorage.getItem('tp_collector_pick')), null, 'the pick went with it');
  await page.context().close();

  // An address in the page's own query is tried first and saved at the front, once.
  const p = await openConsole(env, { url: '?lanport=1&lvport=' + env.svc.port + '&collector=' + encodeURIComponent('127.0.0.1:' + fast) + '#/live' });
  for (let visit = 0; visit < 2; visit++) {
    if (visit) await p.reload();
    await waitInPage(p, () => document.getElementById('lvCollectorName').textContent === '直播间电脑 · 远程');
    assert.deepEqual(await p.evaluate(() => JSON.parse(localStorage.getItem('tp_collector_list'))),
      [{ url: 'ws://127.0.0.1:' + fast, name: '直播间电脑' }]);
  }
  await p.context().close();
  assert.ok(probes.length >= 3, 'probed: ' + probes.length);
  assert.deepEqual(probes.filter(Boolean), [], 'no session token leaves for another computer');
});

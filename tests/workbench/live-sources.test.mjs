// The live view's other comment sources in real Chromium against the real service: the cloud
// collection service (a stand-in on loopback, named by lv_cloud_base of the site configuration;
// without one the card says it is not configured) and the companion-window reader, which this
// platform's service refuses with its reason.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { workbenchEnv, openConsole, waitToast } from './support.mjs';
import { waitInPage } from '../support/wait.mjs';

// The cloud collection service as the live view expects it: /api/add, /api/stream, /api/remove.
async function cloudStandIn() {
  const calls = [];
  const streams = new Set();
  const s = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization');
    if (req.method === 'OPTIONS') { res.writeHead(204); return res.end(); }
    const u = new URL(req.url, 'http://x');
    calls.push(u.pathname + u.search);
    if (u.pathname === '/api/add') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      const room = u.searchParams.get('room');
      return res.end(JSON.stringify(room === 'bad' ? { ok: false, err: '直播间不存在' } : { ok: true, room: '7001234567' }));
    }
    if (u.pathname === '/api/stream') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(': hi\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"ok":true}');
  });
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  return {
    url: 'http://127.0.0.1:' + s.address().port, calls,
    send(obj) { for (const r of streams) r.write('data: ' + JSON.stringify(obj) + '\n\n'); },
    open: () => streams.size,
    close() { s.closeAllConnections(); s.close(); },
  };
}

let cloud;
before(async () => { cloud = await cloudStandIn(); });
after(() => cloud?.close());

async function guest(env) {
  const p = await openConsole(env, { url: '?lanport=1&lvport=' + env.svc.port + '#/live' });
  await p.waitForSelector('#mLogin.show', { timeout: 10000 }).catch(() => {});
  await p.keyboard.press('Escape');
  return p;
}
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

test('cloud collection: refused, started, comments and states from its stream, stopped', async (t) => {
  const env = await workbenchEnv(t, { site: { lv_cloud_base: cloud.url + '/' } });
  const page = await guest(env);
  await page.click('#lvCloudStartBtn');
  await waitToast(page, '请先输入直播间号，或粘贴抖音分享链接 / 整段分享文字');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lvCloudRoom');

  await page.fill('#lvCloudRoom', 'bad');
  await page.click('#lvCloudStartBtn');
  await waitToast(page, '云端添加失败：直播间不存在');
  assert.equal(await text(page, '#lvCloudState'), '● 添加失败：直播间不存在');
  assert.equal(await page.$eval('#lvCloudStartBtn', (b) => b.disabled), false);

  await page.fill('#lvCloudRoom', 'https://v.douyin.com/abc/ 复制此链接');
  await page.click('#lvCloudStartBtn');
  await waitToast(page, '已在云端开始采集，弹幕将进入本页工作台');
  assert.ok(cloud.calls.includes('/api/add?room=' + encodeURIComponent('https://v.douyin.com/abc/ 复制此链接')), cloud.calls.join());
  assert.equal(await page.evaluate(() => document.body.classList.contains('lv-running')), true, 'the onboarding card folds away');
  assert.equal(await text(page, '#lvTopSrc'), '弹幕源 · 云端采集');
  await waitInPage(page, () => document.getElementById('lvConn').textContent === '● 云端已连接');
  cloud.send({ type: 'status', state: 'not_live' });
  await waitInPage(page, () => document.getElementById('lvConn').textContent === '● 直播间未开播（云端仍在监听）');
  cloud.send({ type: 'danmaku', nickname: '', content: '<i>有优惠券吗</i>' });
  cloud.send({ type: 'danmaku', nickname: '云上', content: '' });
  cloud.send({ type: 'status', state: 'error', err: '<b>掉线</b>' });
  await waitInPage(page, () => window.lvEntries.length === 1 && /云端连接异常/.test(document.getElementById('lvConn').textContent));
  assert.deepEqual(await page.evaluate(() => [window.lvEntries[0].u, window.lvEntries[0].dm, window.lvEntries[0].hi]), ['观众', '<i>有优惠券吗</i>', true]);
  assert.equal(await text(page, '#lvConn'), '● 云端连接异常：<b>掉线</b>');

  // The folded card comes back through the collector row's "🌐 云端采集".
  await page.click('#lvCloudBtn');
  await page.click('#lvCloudStopBtn');
  await waitToast(page, '已停止云端采集');
  assert.equal(await text(page, '#lvCloudState'), '● 未连接');
  assert.equal(await text(page, '#lvConn'), '● 已停止');
  const removed = () => cloud.calls.includes('/api/remove?room=7001234567');
  for (let i = 0; i < 100 && !removed(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(removed(), 'the room is given up');
  assert.deepEqual(page.errors, []);
});

test('without a cloud address the card says so and asks nothing; the companion reader says why it cannot start', async (t) => {
  const env = await workbenchEnv(t);
  const page = await guest(env);
  await waitInPage(page, () => document.getElementById('lvCloudState').textContent === '● 云端采集未配置');
  const asked = cloud.calls.length;
  await page.fill('#lvCloudRoom', '7001234567');
  await page.click('#lvCloudStartBtn');
  await waitToast(page, '云端采集未配置');
  assert.equal(cloud.calls.length, asked);

  await page.click('#lvSetup .lv-way[data-way="companion"]');
  assert.equal(await page.$eval('[data-pane="companion"]', (e) => e.hidden), false);
  assert.equal(await page.$eval('[data-pane="cloud"]', (e) => e.hidden), true);
  await waitInPage(page, () => document.getElementById('lvConn').textContent === '● 弹幕已连接');
  // Listening already (the local stream): the reader is not started twice.
  await page.evaluate(() => window.lvStopListen());
  await waitToast(page, '已停止弹幕监听');
  assert.equal(await text(page, '#lvConn'), '● 已停止');
  assert.equal(await page.$eval('#lvCompanionBtn', (b) => b.hidden), false);
  await page.click('#lvCompanionBtn');
  await waitInPage(page, () => document.getElementById('lvConn').textContent === '● 启动失败');
  assert.ok(page.toasts.some((x) => /伴侣|不支持|无法/.test(x)), 'the service\'s reason: ' + page.toasts.join(' | '));
  assert.deepEqual(page.errors, []);
});

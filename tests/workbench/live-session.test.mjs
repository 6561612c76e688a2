// The live view's session control in Chromium against the real veltra-service, which runs the
// real collector (its daemon's capture first) against the platform stand-ins of
// tests/collector: a share text resolved through /api/live/connect before anything else, a
// second room stopping the first and starting 1 800 ms later, a collector that ends by itself
// noticed by the next poll with its run log, a reload finding the session live, a service that
// stops, a 401 from open-login handing over to the local assistant at once and the
// assistant's sid flag (its 161 polls on the page's clock).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromiumPath } from '../support/browser.mjs';
import { waitFor, waitInPage } from '../support/wait.mjs';
import { startPlatform, platformEnv, tempDir } from '../collector/standins.mjs';
import { workbenchEnv, openLoggedOut, waitShown } from './support.mjs';

let env, platform, links, linkPort, key;
const linkHits = [];

before(async () => {
  platform = await startPlatform();
  // The platform's short-link host: a share link redirects to the live address holding the room.
  links = http.createServer((req, res) => {
    linkHits.push(req.url);
    if (req.url === '/s/abc') { res.writeHead(302, { Location: 'https://live.example.test/712345678901' }); return res.end(); }
    res.writeHead(404); res.end();
  });
  await new Promise((r) => links.listen(0, '127.0.0.1', r));
  linkPort = links.address().port;
  const data = tempDir('veltra-lv-collector-');
  const penv = platformEnv(platform, data, { TP_BROWSER: chromiumPath() });
  delete penv.LOCAL_KEY_FILE;
  env = await workbenchEnv(null, {
    settings: { liveShortHost: `127.0.0.1:${linkPort}`, liveWebHost: 'live.example.test', liveMainHost: 'www.example.test' },
    site: { lv_live_host: 'live.example.test', lv_web_domain: '127.0.0.1' },
    args: ['--unsafe-live-connect-to-loopback-for-tests'],
    env: penv,
  });
  key = (await (await fetch(env.svc.url + '/api/live/local-key')).json()).key;
});
after(async () => {
  await ctl('stop', { method: 'POST', body: {} }).catch(() => {});
  await env?.close();
  await platform?.close();
  links?.close();
});

const ctl = async (name, { method = 'GET', body } = {}) => {
  const r = await fetch(env.svc.url + '/api/live/collector/' + name, {
    method, headers: { 'Content-Type': 'application/json', 'X-TP-Local-Key': key }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  return r.json();
};

// The live view, logged out, with the daemon of this service as the page's own (`lanport`).
async function openLive({ page, query = '' } = {}) {
  const p = await openLoggedOut(env, { url: `?lanport=${env.svc.collectorPort}${query}#/live`, page });
  p.calls = [];
  p.on('request', (r) => p.calls.push({ url: r.url(), method: r.method(), at: Date.now() }));
  p.dialogs = [];
  p.on('dialog', (d) => { p.dialogs.push(d.message()); d.dismiss(); });
  await waitInPage(p, () => document.getElementById('lvLoginTip').textContent !== '正在查询登录状态…', null, { what: 'the login checked' });
  return p;
}
const text = (p, sel) => p.textContent(sel);
const pill = (p) => text(p, '#lvLivePill');
async function pickAuto(p) {
  await p.click('#lvSetupBtn');
  await p.click('#lvSetup .lv-way[data-way="auto"]');
}

test('a share text with only a short link is resolved through /api/live/connect first; the start goes to the daemon; a second room waits 1 800 ms', async () => {
  const page = await openLive();
  assert.equal(await pill(page), '未开播');
  assert.equal(await text(page, '#lvTopClock'), '00:00:00');
  assert.equal(await text(page, '#lvLoginTip'), '还没登录，点左边按钮扫码');
  assert.equal(await text(page, '#lvSetupState'), '未登录');
  await pickAuto(page);
  await page.fill('#lvRoom', `7- 长按复制此条消息，打开抖音搜索，查看TA的更多作品。 http://127.0.0.1:${linkPort}/s/abc ，复制此链接 <img src=x onerror=alert(1)>`);
  const from = page.calls.length;
  await page.click('#lvStartBtn');
  await waitFor(async () => (await pill(page)) === '直播中', { timeout: 30000, what: 'live' });
  const calls = page.calls.slice(from).filter((c) => /\/api\/|\/solvane\//.test(c.url));
  assert.match(calls[0].url, /\/api\/live\/connect$/);
  assert.equal(await page.inputValue('#lvRoom'), '712345678901');
  assert.ok(page.toasts.includes('已解析房间号：712345678901'));
  // Not logged in: asked first; "先试试" goes on.
  assert.match(page.dialogs[0], /^还没有登录观众小号。/);
  assert.ok(calls.some((c) => /\/solvane\/collect\?room=712345678901$/.test(c.url)));
  assert.ok(!calls.some((c) => c.url.endsWith('/api/live/collector/start')), 'the daemon took it');
  assert.ok(page.toasts.includes('采集内核已启动，正在打开直播间…'));
  assert.equal(await text(page, '#lvTopRoom'), '712345678901');
  assert.equal(await page.evaluate(() => document.body.classList.contains('lv-running')), true);
  await waitFor(async () => (await text(page, '#lvRunInfo')) === '房间 712345678901 · 采集器运行中', { what: 'the run bar' });
  assert.equal(await text(page, '#lvSetupState'), '采集中');
  assert.match(await text(page, '#lvTopClock'), /^00:00:0\d$/);
  assert.equal((await ctl('status')).room, '712345678901');

  // The same room again (the start button is hidden while a collector runs: the call itself).
  await page.evaluate(() => window.lvStartCollect());
  await waitFor(() => page.toasts.includes('该直播间已在采集中（房间 712345678901）'), { what: 'same room' });

  // A second room: stop, 1 800 ms, start.
  await pickAuto(page);
  await page.fill('#lvRoom', '823456789012');
  const mark = page.calls.length;
  await page.evaluate(() => window.lvStartCollect());
  await waitFor(async () => (await ctl('status')).room === '823456789012' && (await ctl('status')).running, { timeout: 30000, what: 'the second room' });
  assert.ok(page.toasts.includes('切换直播间：712345678901 → 823456789012…'));
  const after = page.calls.slice(mark);
  const stop = after.find((c) => c.url.endsWith('/api/live/collector/stop'));
  const start = after.find((c) => /\/solvane\/collect\?room=823456789012$/.test(c.url));
  assert.ok(stop && start, JSON.stringify(after.map((c) => c.url)));
  assert.ok(start.at - stop.at >= 1800, `started ${start.at - stop.at} ms after the stop`);
  await waitFor(async () => (await text(page, '#lvRunInfo')) === '房间 823456789012 · 采集器运行中', { what: 'the run bar of the second room' });
  assert.equal(page.errors.length, 0, page.errors.join('\n'));
  await page.context().close();
});

test('share texts of 100 KB or with markup resolve or fail cleanly; without the daemon the Node collector starts; 结束本场 stops it', async () => {
  await ctl('stop', { method: 'POST', body: {} });
  await waitFor(async () => (await ctl('status')).collectors.length === 0, { timeout: 20000, what: 'no collector left' });
  const page = await openLive();
  await pickAuto(page);
  const junk = '<script>window.__owned=1</script><img src=x onerror=window.__owned=1>'.repeat(1500);
  assert.ok(junk.length > 100000);
  await page.fill('#lvRoomUrl', junk);
  await page.click('#lvShareBtn');
  await waitFor(() => page.toasts.includes('没识别出房间号——链接可能已失效或直播间未开播。请直接填直播间数字房间号'), { what: 'nothing found' });
  await page.fill('#lvRoomUrl', junk.slice(0, 50000) + ` http://127.0.0.1:${linkPort}/s/abc ` + junk.slice(0, 50000));
  await page.click('#lvShareBtn');
  await waitFor(() => page.toasts.includes('已提取房间号：712345678901'), { what: 'found in the big text' });
  assert.equal(await page.inputValue('#lvRoom'), '712345678901');
  await page.fill('#lvRoomUrl', `看直播 http://127.0.0.1:${linkPort}/s/gone`);
  await page.click('#lvShareBtn');
  const gone = await waitFor(() => page.toasts.find((t) => t.startsWith('没识别出房间号——链接可能已失效或直播间未开播（')), { what: 'the reasons' });
  assert.match(gone, /（127\.0\.0\.1:\d+:.+）。请直接填直播间数字房间号$/);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await page.inputValue('#lvRoom'), '712345678901');

  // The daemon does not answer: the Node collector is asked.
  await page.route('**/solvane/collect**', (r) => r.abort());
  await page.click('#lvStartBtn');
  await waitFor(async () => (await pill(page)) === '直播中', { timeout: 30000, what: 'live' });
  assert.ok(page.toasts.includes('采集器已启动，正在连接直播间…'));
  assert.ok(page.calls.some((c) => c.url.endsWith('/api/live/collector/start')));
  assert.equal((await ctl('status')).running, true);
  await page.click('#lvEndBtn');
  assert.equal(await pill(page), '未开播');
  assert.ok(page.toasts.includes('已停止采集'));
  assert.equal(await page.evaluate(() => document.body.classList.contains('lv-running')), false);
  await waitFor(async () => !(await ctl('status')).running, { what: 'stopped' });
  await page.context().close();
});

test('a reload while a collector runs is live again; a collector that ends by itself is noticed by the next poll, its log one click away', async () => {
  let page = await openLive();
  if (!(await ctl('status')).running) {
    await pickAuto(page);
    await page.fill('#lvRoom', '934567890123');
    await page.click('#lvStartBtn');
  }
  await waitFor(async () => (await pill(page)) === '直播中', { timeout: 30000, what: 'live' });
  await page.reload();
  await waitShown(page, '#mLogin');
  await page.keyboard.press('Escape');
  await waitFor(async () => (await pill(page)) === '直播中', { timeout: 15000, what: 'live after the reload' });
  assert.match(await text(page, '#lvTopClock'), /^00:00:0\d$/);
  assert.equal(await page.evaluate(() => document.body.classList.contains('lv-running')), true);

  // The collector ends without being asked (killed from outside): the next poll says so.
  const st = await ctl('status');
  process.kill(st.pid, 'SIGTERM');
  await waitFor(async () => (await pill(page)) === '未开播', { timeout: 15000, what: 'the end noticed' });
  assert.equal(await text(page, '#lvTopClock'), '00:00:00');
  await waitFor(() => page.toasts.includes('采集器已停止。若是自动退出，点「查看运行日志」看原因'), { what: 'the toast' });
  assert.equal(await text(page, '#lvSetupState'), '采集已停止');
  assert.equal(await page.isHidden('#lvRun'), true);
  await page.evaluate(() => window.lvShowLogs());
  assert.match(await text(page, '#lvLogText'), /弹幕采集器启动/);
  await page.click('#lvLogClose');
  assert.equal(await page.isHidden('#lvLogPanel'), true);
  await page.context().close();
});

test('open-login refused for want of the local key goes to the local assistant at once; the assistant\'s report logs the page in', async () => {
  const page = await openLive();
  // A public page's browser keeps it from this computer's key: the key request is blocked.
  await page.route('**/api/live/local-key', (r) => r.abort('blockedbyclient'));
  await page.evaluate(() => { window._lvLocalKey = null; });
  await pickAuto(page);
  const t0 = Date.now();
  await page.click('#lvLoginBtn');
  await waitFor(async () => (await text(page, '#lvLoginTip')).startsWith('正在唤起本机助手…'), { what: 'the assistant launched' });
  assert.ok(Date.now() - t0 < 10000, `launched after ${Date.now() - t0} ms`);
  assert.equal(await page.isVisible('#lvHelperBox'), true);
  assert.match(page.url(), /console\.html/);
  // The page keeps the focus: no assistant answered.
  await waitFor(async () => (await text(page, '#lvLoginTip')) === '没唤起助手：请先下载安装并双击「采集服务.exe」让它常驻，再点扫码',
    { timeout: 8000, what: 'no assistant' });
  // No installer configured by the administrator: its button is off, as on the downloads view.
  assert.equal(await page.getAttribute('#lvHelperDl', 'aria-disabled'), 'true');

  // Now an assistant takes the focus, logs in and reports for the sid.
  await page.evaluate(() => { document.hasFocus = () => false; });
  const from = page.calls.length;
  // Headless Chromium drops the next input event after a navigation to a scheme it has no
  // handler for; the button is pressed through the page.
  await page.$eval('#lvHelperLaunch', (b) => b.click());
  const poll = await waitFor(() => page.calls.slice(from).find((c) => c.url.includes('/api/solvane/helper-login?sid=')),
    { timeout: 15000, what: 'the sid poll' }).catch(async (e) => { throw new Error(e.message + ' tip: ' + await text(page, '#lvLoginTip')); });
  const sid = new URL(poll.url).searchParams.get('sid');
  assert.match(sid, /^h[0-9a-z]{8,}[0-9a-z]{6}$/);
  assert.equal(await text(page, '#lvLoginTip'), '助手已唤起，请在弹出的窗口里扫码（扫完这里会自动变已登录）');
  await fetch(env.svc.url + '/api/solvane/helper-login', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TP-Local-Key': key }, body: JSON.stringify({ sid, logged: true }),
  });
  await waitFor(async () => (await text(page, '#lvLoginTip')) === '✓ 助手已扫码登录，可以开始采集了', { timeout: 10000, what: 'logged in' });
  assert.equal(await text(page, '#lvSetupState'), '已登录');
  assert.ok(page.toasts.includes('登录成功'));
  await page.context().close();
});

test('the assistant\'s poll gives up after 161 tries, about 8 minutes on the page\'s clock', async () => {
  const page = await openLive();
  await page.clock.install();
  await page.evaluate(() => { document.hasFocus = () => false; });
  await pickAuto(page);
  const polls = () => page.calls.filter((c) => c.url.includes('/api/solvane/helper-login?sid=')).length;
  await page.evaluate(() => window.lvLaunchHelper(false));
  await page.clock.runFor(3500);
  for (let i = 1; i <= 161; i++) {
    await page.clock.runFor(3000);
    await waitFor(() => polls() === i, { what: `poll ${i}` });
    if (i < 161) await waitInPage(page, () => !/超时/.test(document.getElementById('lvLoginTip').textContent), null, { what: 'still waiting' });
  }
  await waitFor(async () => (await text(page, '#lvLoginTip')) === '等待扫码超时，请重新点「扫码登录」', { what: 'given up' });
  await page.clock.runFor(9000);
  assert.equal(polls(), 161);
  await page.context().close();
});

test('a service that stops mid-session leaves the page not live after the next poll', async () => {
  const page = await openLive();
  if (!(await ctl('status')).running) {
    await pickAuto(page);
    await page.fill('#lvRoom', '934567890124');
    await page.click('#lvStartBtn');
  }
  await waitFor(async () => (await pill(page)) === '直播中', { timeout: 30000, what: 'live' });
  await env.svc.stop();
  await waitFor(async () => (await pill(page)) === '未开播', { timeout: 20000, what: 'not live once the service is gone' });
  assert.ok(page.toasts.includes('连不上本机服务，采集已中断。服务恢复后请重新开始采集'));
  await page.context().close();
});

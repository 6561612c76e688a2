// The collect viewer (web/collect-viewer.html) in Chromium against the real collector daemon of
// veltra-service: served by the service, opened from a file and from a foreign static server;
// pairing with the QR address, a wrong code then the right eighth digit on the same connection,
// a refused stored token, the back-off with the daemon down (the page's clock driven by the
// test) and a daemon that comes back, 201 comments in both orders, markup shown as text, the
// addresses it accepts, and the phone layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { devices } from 'playwright-core';
import { launchBrowser, newPage } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot, startStaticServer } from '../support/static-server.mjs';
import { waitFor, waitInPage } from '../support/wait.mjs';

const PAGE = path.join(repoRoot, 'web', 'collect-viewer.html');
let browser, svc, key, statics;

before(async () => {
  browser = await launchBrowser();
  svc = await startService();
  key = (await (await fetch(svc.url + '/api/live/local-key')).json()).key;
  statics = await startStaticServer();
});
after(async () => { await browser?.close(); await svc?.stop(); await statics?.close(); });

const wsUrl = (s = svc) => `ws://127.0.0.1:${s.collectorPort}/solvane`;
const pairCode = async (s = svc) => (await (await fetch(s.collectorUrl + '/solvane/pair')).json()).pair_code;
let seq = 0;
const push = async (text, extra = {}, s = svc) => fetch(s.url + '/api/live/collect/push', {
  method: 'POST', headers: { 'Content-Type': 'application/json',
    'X-TP-Local-Key': s === svc ? key : (await (await fetch(s.url + '/api/live/local-key')).json()).key },
  body: JSON.stringify({ type: 'dm', user: '观众' + (++seq), text, plat: 'douyin', ...extra }),
}).then((r) => r.json());

// A page that counts the WebSockets it opens and every request it makes.
async function viewer(opts = {}) {
  const page = await newPage(browser, opts);
  page.sockets = [];
  page.requests = [];
  page.on('websocket', (ws) => page.sockets.push(ws.url()));
  page.on('request', (r) => page.requests.push(r.url()));
  return page;
}
const pill = (page) => page.textContent('#cvPill');
const logText = (page) => page.textContent('#cvLog');
const rows = (page) => page.$$eval('#cvList .dm .txt', (els) => els.map((e) => e.textContent));

test('opened from the QR address it pairs with the code, keeps the token for that daemon, and shows comments as text', async () => {
  const page = await viewer();
  const url = wsUrl();
  await page.goto(`${svc.url}/collect-viewer.html?ws=${encodeURIComponent(url)}&pair=${await pairCode()}`);
  await waitFor(async () => (await pill(page)) === '已连接', { what: 'paired' });
  assert.match(await logText(page), /扫码进入，正在连接 ws:\/\/127\.0\.0\.1:\d+\/solvane …/);
  assert.match(await logText(page), /配对成功，长效口令已记住（本机保存，下次免配对）/);
  const token = await page.evaluate((k) => localStorage.getItem(k), `solvane.viewer.tk.127.0.0.1:${svc.collectorPort}`);
  assert.ok(token && token.length > 20);
  assert.equal(await page.evaluate(() => localStorage.getItem('solvane.viewer.last')), url);
  // hello, status and pong fill the chips.
  await waitFor(async () => (await page.textContent('#cvRtt')).endsWith(' ms'), { what: 'a round trip' });
  assert.notEqual(await page.textContent('#cvCollector'), '—');
  assert.equal(await page.textContent('#cvOnline'), '本机 1 / 远程 0');
  assert.match(await page.textContent('#cvProto'), /^协议 v1 · \d+ 套采集配置$/);
  assert.match(await logText(page), /采集端握手成功 · 协议 v1 · 采集配置 \d+ 套/);

  await push('<img src=x onerror="window.__owned=1"><b>加粗</b>', { badge: { name: '粉丝团', level: 7 } });
  await push('第二条', { user: '   ', plat: 'kuaishou', ts: 'soon' });
  await waitFor(async () => (await rows(page)).length === 2, { what: 'two rows' });
  assert.deepEqual(await rows(page), ['第二条', '<img src=x onerror="window.__owned=1"><b>加粗</b>']);
  assert.equal(await page.$$eval('#cvList img, #cvList b:not(.who)', (e) => e.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  const first = await page.$eval('#cvList .dm:last-child', (r) => ({
    meta: r.querySelector('.meta').textContent, av: r.querySelector('.av').textContent }));
  assert.match(first.meta, /^观众\d+粉丝团Lv7抖音\d\d:\d\d:\d\d$/);
  // The nameless viewer: "匿名", avatar "?", the platform's name, the time of now.
  const second = await page.$eval('#cvList .dm:first-child', (r) => ({
    who: r.querySelector('.who').textContent, av: r.querySelector('.av').textContent, meta: r.querySelector('.meta').textContent }));
  assert.equal(second.who, '匿名');
  assert.equal(second.av, '?');
  assert.match(second.meta, /快手\d\d:\d\d:\d\d$/);
  assert.equal(await page.textContent('#cvTotal'), '2');
  // Only this page and the daemon were reached.
  assert.deepEqual(page.requests.filter((u) => !u.startsWith(svc.url + '/collect-viewer.html')), []);
  assert.deepEqual(page.sockets, [url]);
  assert.equal(await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content'),
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
    "connect-src 'self' ws: wss:; font-src 'self' data:; base-uri 'none'; form-action 'none'");

  // "断开" stops by hand: no retry, the button off.
  await page.click('#cvStop');
  assert.equal(await pill(page), '已断开');
  assert.equal(await page.isDisabled('#cvStop'), true);
  assert.match(await logText(page), /已手动断开/);
  assert.equal(page.errors.length, 0, page.errors.join('\n'));
  await page.context().close();
});

test('from a file: a wrong code keeps the connection and the right eighth digit pairs on it', async () => {
  const page = await viewer();
  await page.goto(pathToFileURL(PAGE).href);
  assert.match(await page.textContent('#cvTips'), /当前是 file:\/\/ 直接打开/);
  assert.equal(await page.inputValue('#cvUrl'), 'ws://127.0.0.1:8791/solvane');
  assert.match(await logText(page), /本页只连你填的那个采集端，不做任何自动探测。/);
  await page.fill('#cvUrl', `127.0.0.1:${svc.collectorPort}`);
  await page.press('#cvUrl', 'Enter');
  await waitFor(async () => (await pill(page)) === '等待配对码', { what: 'waiting for the code' });
  assert.equal(await page.inputValue('#cvUrl'), wsUrl());
  // Too short, then wrong: the socket stays.
  await page.fill('#cvCode', '12a34');
  assert.equal(await page.inputValue('#cvCode'), '1234');
  await page.click('#cvConnect');
  assert.equal(await pill(page), '请填 8 位配对码');
  const code = await pairCode();
  const wrong = code.slice(0, 7) + String((Number(code[7]) + 1) % 10);
  await page.fill('#cvCode', wrong);
  await waitFor(async () => (await pill(page)) === '配对码错误', { what: 'the refusal' });
  assert.match(await logText(page), /配对失败：.*\n?.*改好配对码后直接回车即可，不用重新连接/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cvCode');
  // The right eighth digit, typed: authenticates on the same connection.
  await page.fill('#cvCode', code.slice(0, 7));
  await page.type('#cvCode', code[7]);
  await waitFor(async () => (await pill(page)) === '已连接', { what: 'paired on the same socket' });
  assert.equal(page.sockets.length, 1);
  await push('文件页也能收到');
  await waitFor(async () => (await rows(page)).includes('文件页也能收到'), { what: 'the comment' });
  await page.context().close();
});

test('a stored token the daemon refuses is deleted and the page waits for a code without reconnecting', async () => {
  // A foreign static server: the socket is ours to open from any origin.
  const page = await viewer();
  const url = wsUrl();
  await page.addInitScript(([u, k]) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('solvane.viewer.last', u);
    localStorage.setItem(k, 'not-a-token-of-this-daemon');
  }, [url, `solvane.viewer.tk.127.0.0.1:${svc.collectorPort}`]);
  await page.goto(statics.url + '/collect-viewer.html');
  await waitFor(async () => (await pill(page)) === '口令失效 · 请重新配对', { what: 'the token refused' });
  const log = await logText(page);
  assert.match(log, /发现本机已配对过 ws:\/\/127\.0\.0\.1:\d+\/solvane，正在自动直连…/);
  assert.match(log, /长效口令已失效，已清除本机记录，请重新填写配对码/);
  assert.match(await page.textContent('#cvTips'), /本页地址：http:\/\/127\.0\.0\.1:\d+\/collect-viewer\.html/);
  assert.match(await page.textContent('#cvTips'), /你现在用的是本机地址，手机上打不开/);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), `solvane.viewer.tk.127.0.0.1:${svc.collectorPort}`), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cvCode');
  // No retry is scheduled: a second socket would have opened after the first back-off step.
  await new Promise((r) => setTimeout(r, 2500));
  assert.equal(page.sockets.length, 1);
  assert.equal(await pill(page), '口令失效 · 请重新配对');
  await page.fill('#cvCode', await pairCode());
  await page.press('#cvCode', 'Enter');
  await waitFor(async () => (await pill(page)) === '已连接', { what: 'paired again' });
  assert.equal(page.sockets.length, 2);
  await page.context().close();
});

// A loopback port with nothing behind it.
async function deadPort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

test('a daemon that is down is retried after 1, 2, 4, 8 and then every 15 s; one that comes back takes the stored token', async () => {
  const port = await deadPort();
  const dataDir = fs.mkdtempSync(path.join(svc.dataDir, '..', 'veltra-cv-'));
  const page = await viewer();
  await page.clock.install();
  await page.goto(statics.url + '/collect-viewer.html');
  await page.fill('#cvUrl', `ws://127.0.0.1:${port}`);
  await page.click('#cvConnect');
  const steps = [];
  for (const secs of [1, 2, 4, 8, 15, 15]) {
    const line = `将在 ${secs} 秒后重连（第 ${secs} 档）`;
    await waitFor(async () => (await logText(page)).split(line).length - 1 === steps.filter((s) => s === secs).length + 1,
      { what: line });
    steps.push(secs);
    assert.equal(await pill(page), `重连中 ${secs}s`);
    const opened = page.sockets.length;
    await page.clock.runFor(secs * 1000 - 50);
    assert.equal(page.sockets.length, opened, `no attempt before ${secs} s`);
    await page.clock.runFor(50);
    await waitFor(() => page.sockets.length === opened + 1, { what: `the attempt after ${secs} s` });
  }
  assert.match(await logText(page), /连接出错（地址不通 \/ 端口未开 \/ 非本协议）/);

  // The daemon comes up on that port; the page pairs on its next attempt, then the daemon restarts
  // and the page goes back in with its token, the back-off at 1 s again.
  const own = await startService({ dataDir, args: ['--collector-port', String(port)] });
  try {
    await page.fill('#cvCode', await pairCode(own));
    await waitFor(async () => (await pill(page)).startsWith('重连中'), { what: 'the next wait' });
    await page.clock.runFor(15000);
    await waitFor(async () => (await pill(page)) === '已连接', { what: 'paired with the new daemon' });
    await own.stop();
  } catch (e) { await own.stop(); throw e; }
  await waitFor(async () => /连接已断开（code \d+）/.test(await logText(page)), { what: 'the drop logged' });
  await waitFor(async () => (await pill(page)) === '重连中 1s', { what: 'back-off reset to 1 s' });
  const again = await startService({ dataDir, args: ['--collector-port', String(port)] });
  try {
    await page.clock.runFor(1000);
    await waitFor(async () => (await pill(page)) === '已连接', { what: 'back in with the token' });
    assert.match(await logText(page), /口令校验通过/);
    await push('回来了', {}, again);
    // The page's frames run on its fake clock too.
    await waitFor(async () => { await page.clock.runFor(20); return (await rows(page)).includes('回来了'); },
      { what: 'a comment after the restart' });
  } finally { await again.stop(); }
  assert.equal(page.errors.length, 0, page.errors.join('\n'));
  await page.context().close();
  fs.rmSync(dataDir, { recursive: true, force: true });
});

test('201 comments keep 200 rows in either order; switching rebuilds from the buffer; clearing shows the placeholder', async () => {
  const page = await viewer();
  await page.goto(`${svc.url}/collect-viewer.html?ws=${encodeURIComponent(wsUrl())}&pair=${await pairCode()}`);
  await waitFor(async () => (await pill(page)) === '已连接', { what: 'paired' });
  const tag = 'n' + Date.now() + '-';
  for (let i = 1; i <= 201; i++) await push(tag + i);
  await waitFor(async () => (await page.textContent('#cvTotal')) === '201', { what: '201 received' });
  let r = await rows(page);
  assert.equal(r.length, 200);
  assert.equal(r[0], tag + 201);
  assert.equal(r.at(-1), tag + 2);
  assert.equal(await page.evaluate(() => document.getElementById('cvList').scrollTop), 0);
  await page.click('#cvOldest');
  assert.equal(await page.textContent('#cvHint'), '正序跟读 · 最多保留 200 条');
  r = await rows(page);
  assert.equal(r.length, 200);
  assert.equal(r[0], tag + 2);
  assert.equal(r.at(-1), tag + 201);
  await push(tag + 202);
  await waitFor(async () => (await rows(page)).at(-1) === tag + 202, { what: 'appended at the bottom' });
  r = await rows(page);
  assert.equal(r.length, 200);
  assert.equal(r[0], tag + 3);
  // Scrolled to the bottom unless paused.
  assert.ok(await page.evaluate(() => { const l = document.getElementById('cvList'); return l.scrollHeight - l.scrollTop - l.clientHeight < 2; }));
  await page.click('#cvPause');
  assert.equal(await page.textContent('#cvPause'), '继续滚动');
  await page.evaluate(() => { document.getElementById('cvList').scrollTop = 0; });
  await push(tag + 203);
  await waitFor(async () => (await rows(page)).at(-1) === tag + 203, { what: 'a row while paused' });
  assert.equal(await page.evaluate(() => document.getElementById('cvList').scrollTop), 0);
  await page.click('#cvClear');
  assert.equal(await page.textContent('#cvTotal'), '0');
  assert.match(await page.textContent('#cvList'), /还没有弹幕连上采集端后，弹幕会实时出现在这里手机上建议用「正序（跟读）」/);
  await page.click('#cvNewest');
  assert.equal(await page.textContent('#cvHint'), '最新在上 · 最多保留 200 条');
  assert.equal(await page.$$eval('#cvList .dm', (e) => e.length), 0);
  await page.context().close();
});

test('addresses: what the user types is completed or refused, and only that address is opened', async () => {
  const page = await viewer();
  // No socket leaves the test: each is answered by the test, which notes where it went.
  await page.routeWebSocket(/.*/, (ws) => { page.sockets.push(ws.url()); });
  await page.goto(statics.url + '/collect-viewer.html');
  const cases = [
    ['192.168.1.10', 'ws://192.168.1.10:8791/solvane'],
    ['  //10.0.0.2:9000  ', 'ws://10.0.0.2:9000/solvane'],
    ['wss://host.example/', 'wss://host.example:8791/solvane'],
    ['ws://[::1]', 'ws://[::1]:8791/solvane'],
    ['ws://10.0.0.3:8795/x?room=1', 'ws://10.0.0.3:8795/x?room=1'],
    ['http://10.0.0.4:8791', null],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['ws://a b', null],
    ['ws://host:99999', null],
    ['', null],
  ];
  for (const [typed, want] of cases) {
    const before = page.sockets.length;
    // An open socket that is not paired would take "连接" as the code's submit.
    if (!(await page.isDisabled('#cvStop'))) await page.click('#cvStop');
    await page.fill('#cvUrl', typed);
    await page.click('#cvConnect');
    if (want) {
      await waitFor(() => page.sockets.length === before + 1, { what: typed });
      assert.equal(page.sockets.at(-1), want, typed);
      assert.equal(await page.inputValue('#cvUrl'), want);
    } else {
      assert.equal(await pill(page), '地址无效', typed);
      assert.equal(page.sockets.length, before, typed);
    }
  }
  assert.match(await logText(page), /地址格式不对，应为 ws:\/\/主机:8791\/solvane/);
  assert.deepEqual(page.requests.filter((u) => !u.startsWith(statics.url + '/collect-viewer.html')), []);
  // The address field is remembered as typed.
  await page.fill('#cvUrl', '10.9.9.9');
  assert.equal(await page.evaluate(() => localStorage.getItem('solvane.viewer.last')), '10.9.9.9');
  await page.context().close();
});

test('on a phone it fits the screen and every control is a thumb\'s size', async () => {
  const page = await viewer({ ...devices['Pixel 7'] });
  await page.goto(`${svc.url}/collect-viewer.html?ws=${encodeURIComponent(wsUrl())}&pair=${await pairCode()}`);
  await waitFor(async () => (await pill(page)) === '已连接', { what: 'paired' });
  await page.click('#cvOldest');
  for (let i = 0; i < 30; i++) await push('手机上看一条很长很长的弹幕，看看会不会把页面撑宽 ' + 'x'.repeat(i * 3));
  await waitInPage(page, () => document.querySelectorAll('#cvList .dm').length === 30, null, { what: '30 rows' });
  const m = await page.evaluate(() => ({
    overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    small: [...document.querySelectorAll('button, input')].filter((b) => b.getBoundingClientRect().height < 40).map((b) => b.id),
    textPx: parseFloat(getComputedStyle(document.querySelector('#cvList .txt')).fontSize),
    listH: document.getElementById('cvList').getBoundingClientRect().height,
  }));
  assert.equal(m.overflow, 0);
  assert.deepEqual(m.small, []);
  assert.ok(m.textPx >= 15);
  assert.ok(m.listH >= 240);
  if (process.env.SHOT_DIR) await page.screenshot({ path: path.join(process.env.SHOT_DIR, 'collect-viewer-phone.png'), fullPage: true });
  await page.context().close();
});

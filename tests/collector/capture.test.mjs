// The room capture against stand-ins on loopback: the platform's push socket (direct mode), its
// live page captured through the real Chromium (browser mode), the visitor cookie, short links,
// and the local service's key and push paths.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from '../support/wait.mjs';
import { chromiumPath } from '../support/browser.mjs';
import * as pb from './pb.mjs';
import { startPlatform, startServiceStandIn, platformEnv, run, tempDir, collectorDir } from './standins.mjs';

const chatFrame = (list, opts = { type: 1 }) =>
  pb.frame(opts.type === 1 ? pb.gzip(pb.response(list.map(([nick, content]) => pb.chatEntry({ nick, content })))) :
    pb.response(list.map(([nick, content]) => pb.chatEntry({ nick, content }))), opts);

async function setup(t, extra = {}) {
  const platform = await startPlatform();
  const service = await startServiceStandIn();
  const data = tempDir();
  fs.writeFileSync(path.join(data, 'key'), 'stale-file-key\n');
  const env = platformEnv(platform, data, { LOCAL_KEY_FILE: path.join(data, 'key'), TP_BROWSER: chromiumPath(), ...extra });
  t.after(async () => { await platform.close(); await service.close(); });
  return { platform, service, data, env };
}

test('direct mode: frames are pushed once each, bounded, and a rotated key is fetched once', async (t) => {
  const { platform, service, data, env } = await setup(t);
  const room = '7312345678';
  const c = run('collect.js', ['--room', room, '--port', String(service.port)], env);
  t.after(() => c.stop());
  await c.waitLine('✓ wss 已直连推流接口');
  assert.ok(c.lines.some((l) => l.includes('已向后端取得本机密钥')));
  assert.ok(c.lines.some((l) => l.includes('采集模式: wss 直连推流接口')));

  const [conn] = platform.openPushes();
  const q = new URL(conn.url, 'http://x').searchParams;
  assert.deepEqual([...q.keys()], ['app_name', 'version_code', 'webcast_sdk_version', 'update_version_code', 'live_id',
    'device_platform', 'cookie_enabled', 'screen_width', 'screen_height', 'browser_language', 'browser_platform',
    'browser_name', 'browser_version', 'webcast_id', 'room_id', 'aid']);
  assert.equal(q.get('room_id'), room);
  assert.equal(q.get('aid'), '6383');
  assert.equal(conn.headers.cookie, 'ttwid=visitor-abc');
  assert.equal(conn.headers.origin, platform.base);
  assert.deepEqual(platform.cookieRequests[0].body, { region: 'cn', aid: 1128, needFid: false, service: 'www.douyin.com',
    migrate_info: { ticket: '', source: 'node' }, cbUrlProtocol: 'https', union: true });

  const long200 = '长'.repeat(200);
  platform.send(chatFrame([['小王', '你好'], ['阿花', '你好'], ['甲', '长'.repeat(201)], ['乙', long200], ['丙', '  带空格  '],
    ['坏\n[00:00:00.000] 伪造', '<img src=x onerror=alert(1)>'], ['丁', '   ']]));
  // a gift-only frame and a garbage frame change nothing
  platform.send(pb.frame(pb.response([pb.giftEntry()])));
  platform.send(Buffer.from([0x0a, 0xff, 0xff, 0xff]));
  await waitFor(() => service.pushes.length >= 4, { what: 'four pushes' });
  assert.deepEqual(service.pushes.map((p) => [p.type, p.user, p.text]), [
    ['dm', '小王', '你好'], ['dm', '乙', long200], ['dm', '丙', '带空格'], ['dm', '坏\n[00:00:00.000] 伪造', '<img src=x onerror=alert(1)>']]);
  assert.equal(service.pushes[0].contentType, 'application/json');
  // The viewer's name stays one log line.
  assert.ok(c.lines.includes(c.lines.find((l) => l.endsWith('弹幕 [坏 [00:00:00.000] 伪造]: <img src=x onerror=alert(1)>'))));

  // The service makes a new key: the first refusal fetches it once, nothing is lost.
  service.key = 'key-two';
  platform.send(chatFrame([['a', '一'], ['b', '二'], ['c', '三'], ['d', '四'], ['e', '五']]));
  await waitFor(() => service.pushes.length >= 9, { what: 'pushes after the new key' });
  assert.deepEqual(service.pushes.slice(4).map((p) => p.text).sort(), ['一', '二', '三', '五', '四'].sort());
  assert.equal(service.keyRequests, 2);
  await c.waitLine('✓ 已重新取得本机密钥（后端可能重启过），弹幕推送恢复');

  assert.equal(await c.stop(), 0);
  assert.ok(c.lines.some((l) => l.endsWith('收到 SIGTERM，正在退出…')));
  assert.ok(c.lines.at(-1).endsWith('已退出（登录态已保存，下次无需重新扫码）'));
  const logFile = fs.readFileSync(path.join(data, 'collector.log'), 'utf8');
  assert.match(logFile, /^\[\d\d:\d\d:\d\d\.\d{3}\] ===== 弹幕采集器启动 =====$/m);
  assert.match(logFile, /弹幕 \[小王\]: 你好/);
  assert.ok(!logFile.includes('visitor-abc'), 'the visitor cookie is never logged');
});

test('silence: the watchdog reconnects on the back-off schedule; four empty attempts switch to the live page', async (t) => {
  const { platform, service, env } = await setup(t, { TP_TIME_SCALE: '100' });
  const room = '56781234';
  platform.feedDirect = false;
  platform.livePage(room);
  const c = run('collect.js', ['--room', room, '--port', String(service.port), '--headless'], env);
  t.after(() => c.stop());
  await c.waitLine('⚠ wss 直连连续 4 轮没收到任何数据 → 自动退回浏览器模式');
  const wss = c.lines.filter((l) => / wss 90s 无推送，判定假死$/.test(l) || /s 后重连…$/.test(l)).map((l) => l.replace(/^\[[^\]]+\] /, ''));
  assert.deepEqual(wss, ['wss 90s 无推送，判定假死', '1s 后重连…', 'wss 90s 无推送，判定假死', '2s 后重连…',
    'wss 90s 无推送，判定假死', '4s 后重连…', 'wss 90s 无推送，判定假死']);
  await c.waitLine('采集模式: 浏览器页面（wss 直连不可用，后备模式）');
  await c.waitLine('捕获弹幕通道 WS #1');
  // The page's own socket carries the comments now.
  let n = 0;
  await waitFor(() => {
    platform.send(chatFrame([['页面观众', '从页面来的弹幕 ' + n++]]), { browserOnly: true });
    return service.pushes.some((p) => p.user === '页面观众');
  }, { timeout: 30000, interval: 200, what: 'a comment through the page' });
});

test('browser mode: the live page captured through Chromium, an internal id through the reflow page, and the back-off up to its ceiling', async (t) => {
  const { platform, service, env } = await setup(t, { TP_WSS: '0' });
  const internal = '7400000000000000123';
  const webRoom = '888777';
  platform.pages.set('/douyin/webcast/reflow/' + internal, { status: 302, headers: { Location: '/' + webRoom } });
  platform.livePage(webRoom);
  const c = run('collect.js', ['--room', internal, '--port', String(service.port), '--headless'], env);
  t.after(() => c.stop());
  await c.waitLine('采集模式: 浏览器页面（未安装 ws 客户端）');
  await c.waitLine('开始采集（第 1 次尝试）');
  await c.waitLine('打开直播间: ' + platform.base + '/douyin/webcast/reflow/' + internal);
  await c.waitLine('⚠ 还没有观众号登录态 → 弹幕可能受限');
  await c.waitLine('捕获弹幕通道 WS #1');
  await c.waitLine('页面标题: 主播的直播间 - 抖音直播');
  await c.waitLine('✓ 已进入直播间（网页房间号: ' + webRoom + '）');
  await c.waitLine('⚠ 未检测到登录会话（缺少 sessionid 等）→ 弹幕/礼物可能受限');
  platform.send(chatFrame([['网页观众', '第一条'], ['网页观众', '第二条']], { type: 0 }), { browserOnly: true });
  await waitFor(() => service.pushes.length >= 2, { what: 'two pushes' });
  assert.deepEqual(service.pushes.map((p) => p.text), ['第一条', '第二条']);
  assert.equal(await c.stop(), 0);

  // A room that is not live: every attempt ends in silence and the waits grow to 30 s.
  const data2 = tempDir();
  platform.pages.set('/445566', { body: '<title>抖音直播电脑版 - 直播广场</title>' });
  const d = run('collect.js', ['--room', '445566', '--port', String(service.port), '--headless'],
    { ...platformEnv(platform, data2, { TP_WSS: '0', TP_BROWSER: chromiumPath(), TP_TIME_SCALE: '200' }) });
  t.after(() => d.stop());
  await d.waitLine('❌❌ 直播间未开播或已结束（抖音把页面重定向到了直播入口页）');
  await waitFor(() => d.lines.filter((l) => l.endsWith('s 后重连…')).length >= 7, { timeout: 120000, what: 'seven waits' });
  const waits = d.lines.filter((l) => l.endsWith('s 后重连…')).slice(0, 7).map((l) => l.replace(/^\[[^\]]+\] /, ''));
  assert.deepEqual(waits, ['1s 后重连…', '2s 后重连…', '4s 后重连…', '8s 后重连…', '16s 后重连…', '30s 后重连…', '30s 后重连…']);
  assert.ok(d.lines.some((l) => /已 \d+s 没收到消息，判定假死，触发重连$/.test(l)));
});

test('share texts: a short link is resolved through its redirects before anything else; a dead one ends with code 2', async (t) => {
  const { platform, service, env } = await setup(t, { TP_WSS: '0', TP_BROWSER: '/nonexistent/browser' });
  platform.pages.set('/s/abc', { status: 302, headers: { Location: '/s/def' } });
  platform.pages.set('/s/def', { status: 301, headers: { Location: `${platform.base}/share/live/xyz` } });
  platform.pages.set('/share/live/xyz', { body: '<script>window.__data = {"roomId" : "7399988877766655544"}</script>' });
  platform.pages.set('/s/direct', { status: 302, headers: { Location: `${platform.base}/123456789` } });
  platform.pages.set('/s/dead', { status: 404, body: '<title>页面不存在</title>' });
  const cases = [
    [`3.89 复制打开抖音，看看【主播】的直播间 ${platform.base}/s/abc, 快来`, '7399988877766655544'],
    [`${platform.base}/s/direct).`, '123456789'],
    ['房间 987654321012 来看', '987654321012'],
  ];
  for (const [text, room] of cases) {
    const c = run('collect.js', ['--room', text, '--port', String(service.port)], env);
    t.after(() => c.stop());
    await c.waitLine('房间号不是纯数字，尝试从分享链接/文字中解析…');
    await c.waitLine('✓ 已解析真实房间号: ' + room);
    await c.waitLine('房间: ' + room + ' | 服务端口: ' + service.port + ' | 无头: false');
    await c.stop();
  }
  // room ids inside ordinary live and share URLs need no request
  const c2 = run('collect.js', ['--room', 'https://www.example.com/share/room123456/', '--port', String(service.port)], env);
  t.after(() => c2.stop());
  await c2.waitLine('房间: 123456 |');
  await c2.stop();

  const dead = run('collect.js', ['--room', `看直播 ${platform.base}/s/dead`, '--port', String(service.port)], env);
  assert.equal(await dead.exited, 2);
  assert.ok(dead.lines.some((l) => l.endsWith('❌ 解析失败：分享链接可能已失效或直播间未开播。')));
  assert.ok(dead.lines.some((l) => l.endsWith('   请在提词器页面直接填直播间数字房间号后重试。')));

  const usage = run('collect.js', [], env);
  assert.equal(await usage.exited, 1);
  assert.deepEqual(usage.lines, ['用法: node collector/collect.js --room <房间号或URL> [--port 8788]']);
});

test('the automation library only in a global npm folder is found and named; missing, the collector exits 2 with the message logged', async (t) => {
  const root = tempDir('collector-copy-');
  const app = path.join(root, 'app', 'collector');
  fs.mkdirSync(app, { recursive: true });
  for (const f of fs.readdirSync(collectorDir)) if (f.endsWith('.js') || f === 'package.json') fs.copyFileSync(path.join(collectorDir, f), path.join(app, f));
  const home = path.join(root, 'home');
  const env = { ...platformEnv(null, path.join(root, 'data'), { HOME: home, TP_BROWSER: '/nonexistent/browser' }) };
  delete env.NODE_PATH;
  fs.mkdirSync(path.join(root, 'data'));

  const missing = run('collect.js', ['--room', '123456'], env, { cwd: app });
  assert.equal(await missing.exited, 2);
  assert.equal(missing.lines[0], '找不到 playwright-core。');
  assert.ok(missing.lines.includes('    cd ' + app));
  assert.ok(missing.lines.includes('  - ' + path.join(home, '.npm-global', 'lib', 'node_modules') + ' (不存在)'));
  assert.match(fs.readFileSync(path.join(root, 'data', 'collector.log'), 'utf8'), /^\[\d{4}-\d\d-\d\dT[^\]]+\] ✖ 找不到 playwright-core。$/m);

  const global = path.join(home, '.npm-global', 'lib', 'node_modules');
  fs.mkdirSync(global, { recursive: true });
  fs.symlinkSync(path.join(collectorDir, 'node_modules', 'playwright-core'), path.join(global, 'playwright-core'));
  const found = run('collect.js', ['--room', '123456'], env, { cwd: app });
  t.after(() => found.stop());
  await found.waitLine('自动化库: ' + path.join(global, 'playwright-core'));
  // without the optional WebSocket client it goes to the browser page
  await found.waitLine('采集模式: 浏览器页面（未安装 ws 客户端）');
  await found.waitLine(/本轮异常: .*/);
  assert.equal(await found.stop(), 0);
});

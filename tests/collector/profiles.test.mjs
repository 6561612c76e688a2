// Viewer-account profiles and the login tool: status, reset entry by entry (on a path with
// Chinese characters), validation, and the QR window against login stand-in pages in a visible
// Chromium on a private X display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { chromiumPath } from '../support/browser.mjs';
import { startX } from '../support/x11.mjs';
import { startPlatform, platformEnv, run, tempDir, collectorDir } from './standins.mjs';

const ITEMS = ['Default/Cookies', 'Default/Cookies-journal', 'Default/Local Storage/leveldb/000003.log', 'Default/Session Storage/x',
  'Default/IndexedDB/https_live.example_0.indexeddb.leveldb/LOG', 'Default/Service Worker/Database/x', 'Default/Network/Cookies',
  'Default/Web Data', 'Default/Preferences', 'Default/Sessions/Session_1', 'Default/Partitions/p/x', 'Local State'];

function makeProfile(dir) {
  for (const f of ITEMS) {
    fs.mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
    fs.writeFileSync(path.join(dir, f), f === 'Default/Cookies' ? Buffer.alloc(20480, 1) : 'x');
  }
  fs.mkdirSync(path.join(dir, 'Default', 'Cache', 'Cache_Data'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'Default', 'Cache', 'Cache_Data', 'Cookies'), Buffer.alloc(99999));
  fs.writeFileSync(path.join(dir, 'Default', 'Cache', 'Cache_Data', 'data_0'), 'cache');
}

test('profiles: the marker, status, and a reset on a Chinese path that removes exactly the login data', async () => {
  const data = path.join(tempDir(), '主播的 资料', '采集器');
  const env = platformEnv(null, data);
  const name = '小号_一';
  // The module under test, loaded with the same settings as the programs.
  const pm = await new Promise((resolve) => {
    const prev = process.env.TP_COLLECTOR_DATA;
    process.env.TP_COLLECTOR_DATA = data;
    resolve(createRequire(import.meta.url)(path.join(collectorDir, 'profile_manager.js')));
    if (prev === undefined) delete process.env.TP_COLLECTOR_DATA; else process.env.TP_COLLECTOR_DATA = prev;
  });
  assert.equal(pm.ROOT, path.join(data, 'profiles'));
  assert.equal(fs.readFileSync(path.join(pm.ROOT, '.DO_NOT_DELETE'), 'utf8'), '此目录保存用户登录态，软件更新时必须保留，禁止清理。\n');
  assert.deepEqual(pm.LOGIN_COOKIE_KEYS, ['sessionid_ss', 'sessionid', 'sid_tt', 'sid_guard']);
  for (const bad of ['../x', 'a/b', '..', '', 'a\\b', 'x'.repeat(65)]) assert.throws(() => pm.profileDir(bad), /观众号名称无效/);

  let st = run('login.js', ['--status', '--profile', name], env);
  assert.equal(await st.exited, 1);
  assert.ok(st.lines.includes('是否初始化: 否（还没登录过）'));
  assert.ok(st.lines.includes('→ 未登录。运行 node collector/login.js 扫码登录。'));

  const dir = pm.profileDir(name);
  makeProfile(dir);
  // a link inside the login data is removed, not followed
  const outside = path.join(data, 'outside.txt');
  fs.writeFileSync(outside, 'keep');
  fs.symlinkSync(outside, path.join(dir, 'Default', 'IndexedDB', 'link'));
  fs.chmodSync(path.join(dir, 'Default', 'Web Data'), 0o444);
  const status = pm.readStatus(name);
  assert.equal(status.exists, true);
  assert.equal(status.logged, true);
  assert.equal(status.cookies, 20480, 'caches are not counted');
  assert.ok(status.updated > Date.now() - 60000);
  assert.deepEqual(pm.listProfiles(), [name]);

  st = run('login.js', ['--status', '--profile', name], env);
  assert.equal(await st.exited, 0);
  assert.ok(st.lines.includes('Cookies  : 20480 字节'));
  assert.ok(st.lines.includes('全部账号: ' + name));
  assert.ok(st.lines.some((l) => l.startsWith('最近更新 : ')));
  assert.ok(st.lines.includes('→ 看起来已登录。直接运行 collect.js 即可；若报登录失效，用 --reset 重置后重扫。'));

  const reset = run('login.js', ['--reset', '--profile', name], env);
  assert.equal(await reset.exited, 0);
  assert.deepEqual(reset.lines, [`已重置 ${name} 的登录数据（清理 12 项）`, '请重新运行 node collector/login.js 扫码。']);
  assert.equal(reset.stderr, '');
  for (const f of ITEMS) assert.ok(!fs.existsSync(path.join(dir, f.split('/').slice(0, 2).join('/'))), f);
  assert.ok(fs.existsSync(path.join(dir, 'Default', 'Cache', 'Cache_Data', 'data_0')), 'caches stay');
  assert.equal(fs.readFileSync(outside, 'utf8'), 'keep');
  assert.equal(pm.resetLogin(name), 0);
});

test('validate: no cookie file answers at once without a browser; the platform page decides valid or not', async (t) => {
  const platform = await startPlatform();
  t.after(() => platform.close());
  const data = tempDir();
  const env = platformEnv(platform, data, { TP_BROWSER: '/nonexistent/browser' });
  const none = run('login.js', ['--validate'], env);
  assert.equal(await none.exited, 1);
  assert.deepEqual(none.lines, ['{"valid":false,"reason":"no-cookie"}']);

  const dir = path.join(data, 'profiles', 'douyin_viewer_default', 'Default');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'Cookies'), '');
  const broken = run('login.js', ['--validate'], env);
  assert.equal(await broken.exited, 2);
  assert.match(broken.lines[0], /^\{"valid":null,"err":".+"\}$/);

  const real = platformEnv(platform, data, { TP_BROWSER: chromiumPath() });
  platform.pages.set('/', { body: '<title>首页</title>' });
  const ok = run('login.js', ['--validate'], real);
  assert.equal(await ok.exited, 0);
  assert.deepEqual(ok.lines, ['{"valid":true}']);
  platform.pages.set('/', { status: 302, headers: { Location: '/passport/web/login?next=/' } });
  platform.pages.set('/passport/web/login', { body: '<title>登录</title>' });
  const stale = run('login.js', ['--validate'], real);
  assert.equal(await stale.exited, 1);
  assert.deepEqual(stale.lines, ['{"valid":false}']);
});

test('login window: a login after a delay, anonymous cookies only until the limit, a closed window, and --force', async (t) => {
  const x = await startX();
  const platform = await startPlatform();
  t.after(() => platform.close());
  const data = tempDir();
  const env = { ...platformEnv(platform, data, { TP_BROWSER: chromiumPath(), TP_LOGIN_WAIT_MS: '7000' }), DISPLAY: x.display };
  const page = (script) => ({ body: `<!doctype html><meta charset="utf-8"><title>抖音</title><p>扫码登录</p><script>${script}</script>` });

  // only what anonymous visitors get: the window stays open until the limit
  platform.pages.set('/', page(`document.cookie = 'csrf_session_id=abc; max-age=86400'; document.cookie = 'ttwid=1; max-age=86400';`));
  const anon = run('login.js', ['--profile', 'anon'], env);
  assert.equal(await anon.exited, 1);
  assert.ok(anon.lines.includes('▶ 请在浏览器里完成扫码登录…'));
  assert.ok(anon.lines.some((l) => l.endsWith('❌ 超时未检测到登录。请确认：')));
  assert.ok(anon.lines.includes('   3) 代理/网络是否正常（可临时去掉 --no-proxy-server 重试）'));
  assert.ok(anon.out().includes('..'), 'a dot for every check');

  // the user closes the window (through the window manager, as a click on its close button)
  platform.pages.set('/', { body: '<!doctype html><meta charset="utf-8"><title>关我</title><p>扫码登录</p>' });
  const closed = run('login.js', ['--profile', 'closer'], env);
  await closed.waitLine('▶ 请在浏览器里完成扫码登录…');
  await x.window('关我 - Chromium');
  x.run('wmctrl', '-c', '关我');
  assert.equal(await closed.exited, 1);
  assert.ok(closed.lines.includes('（登录窗口被关闭，中止等待）'), closed.out());
  assert.ok(closed.lines.includes('❌ 超时未检测到登录。请确认：'));

  // the scan succeeds after a delay
  platform.pages.set('/', page(`document.cookie = 'csrf_session_id=abc; max-age=86400';
    setTimeout(() => { document.cookie = 'sessionid=s3cr3t; max-age=86400'; }, 1500);`));
  const good = run('login.js', ['--profile', 'viewer'], env);
  assert.equal(await good.exited, 0, good.out());
  assert.ok(good.lines.includes('✅ 登录成功，登录态已保存到本机目录：'));
  assert.ok(good.lines.includes('   ' + path.join(data, 'profiles', 'viewer')));
  assert.ok(good.lines.includes('   node collector/collect.js --room <房间号> --profile viewer'));
  assert.ok(!good.out().includes('s3cr3t'), 'the login cookie is never printed');

  // the stored login is found again, and --force clears it first
  platform.pages.set('/', page(''));
  const again = run('login.js', ['--profile', 'viewer'], env);
  assert.equal(await again.exited, 0);
  assert.ok(again.lines.includes('✓ 检测到已登录，无需扫码'));
  const forced = run('login.js', ['--force', '--profile', 'viewer'], env);
  assert.equal(await forced.exited, 1);
  assert.ok(!forced.lines.includes('✓ 检测到已登录，无需扫码'));
});

// Updates in the real shell under Xvfb against the update server's stand-in (HTTPS on loopback,
// a test CA): the update commands, a switch that the pages never confirm, the workbench's
// update card driving both channels with a stand-in installer, and signed manifests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverPage, driverScript, webWithScripts, startCollector, shellBin } from '../support/shell.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';
import { startUpdateServer, md5 } from '../support/update-server.mjs';
import { productVersion } from '../support/version.mjs';

let x, srv;
before(async () => {
  x = await startX();
  srv = await startUpdateServer();
});
after(async () => {
  await srv?.close();
  await x?.stop();
});

function runShell(app, env = {}) {
  const child = spawn(shellBin, [], {
    env: { PATH: process.env.PATH, HOME: app.dir, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: 'off',
      VELTRA_TEST_CA_FILE: srv.caFile, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const exited = new Promise((r) => child.on('exit', r));
  return { child, stderr: () => err, stop: () => { child.kill('SIGTERM'); return exited; } };
}

const caps = (s) => md5(s).toUpperCase();
const file = (p, body) => ({ path: p, md5: md5(body), size: Buffer.byteLength(body) });
const read = (p) => fs.readFileSync(p, 'utf8');

// A stand-in installer: records its arguments where the test looks.
function installer(markFile) {
  return `#!/bin/sh\necho "$@" > '${markFile}'\n`;
}

test('the update commands over HTTPS: check, apply, program manifests and installers', async (t) => {
  const app = tempAppData(), drv = await startDriver();
  t.after(async () => { await drv.close(); app.cleanup(); });
  const MAIN = '/console.html';
  fs.writeFileSync(path.join(app.web, 'console.html'), driverPage(drv.url));
  fs.writeFileSync(path.join(app.web, 'a.js'), 'old a');
  fs.writeFileSync(path.join(app.web, 'b.js'), 'same b');
  fs.writeFileSync(path.join(app.root, 'web-manifest.json'), JSON.stringify({ version: '1.0', installed_at: 1,
    files: [{ path: 'a.js', md5: md5('old a') }, { path: 'b.js', md5: md5('same b') }, { path: 'gone.js', md5: md5('g') }] }));
  const base = srv.url + '/w1';
  srv.json('/w1/web-manifest.json', { version: '1.1', base_url: base + '/', files: [
    { path: 'a.js', md5: caps('new a'), size: 5 }, { path: 'b.js', md5: caps('same b'), size: 6 }, file('gone.js', 'g'),
    file('rc/new.js', 'brand new'), { path: '../../escape.js', md5: md5('x'), size: 1 }] });
  srv.put('/w1/a.js', 'new a');
  srv.put('/w1/gone.js', 'g');
  srv.put('/w1/rc/new.js', 'tampered');
  fs.mkdirSync(path.join(app.dir, 'Desktop'));
  const shell = runShell(app);
  t.after(() => shell.stop());
  await drv.ready(MAIN);
  // The desktop entry is made at start (and never replaced; the core's tests show that).
  const entry = await waitFor(() => { try { return read(path.join(app.dir, 'Desktop', 'Veltra.desktop')); } catch { return null; } },
    { what: 'the desktop entry' });
  assert.match(entry, new RegExp('\nExec="' + fs.realpathSync(shellBin).replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '"\n'));
  const ok = async (name, args) => {
    const r = await drv.call(MAIN, name, args);
    assert.ok(!('err' in r), `${name}: ${r.err}\n${shell.stderr()}`);
    return r.value;
  };
  const fails = async (name, args) => {
    const r = await drv.call(MAIN, name, args);
    assert.equal(r.type, 'string', `${name} should fail: ${JSON.stringify(r)}`);
    return r.err;
  };
  const served = (p) => drv.js(MAIN, `return fetch(${JSON.stringify(p)}).then((r) => r.text())`).then((r) => r.value);

  const c = await ok('check_web_update', { url: srv.url + '/w1/web-manifest.json' });
  assert.equal(c.remote_version, '1.1');
  assert.equal(c.local_version, '1.0');
  assert.equal(c.has_update, true);
  // b.js: the same digest in capitals; gone.js: listed locally but missing on disk; escape.js refused.
  assert.deepEqual(c.changed.map((e) => e.path), ['a.js', 'gone.js', 'rc/new.js']);
  assert.equal(c.changed[0].md5, md5('new a'));
  assert.equal(c.download_bytes, 5 + 1 + 9);

  const before = srv.requests.length;
  for (const [name, args] of [['check_web_update', { url: 'http://127.0.0.1:1/m.json' }], ['check_update', { url: 'http://x/u.json' }],
    ['install_update', { url: 'http://x/setup.run', md5: '' }], ['apply_web_update', { baseUrl: 'http://x', files: c.changed, version: '1.1' }]])
    assert.equal(await fails(name, args), '更新地址必须是 https', name);
  assert.equal(srv.requests.length, before, 'nothing is asked for over plain http');

  // Wrong bytes: nothing switched.
  const apply = { baseUrl: c.base_url, files: c.changed, version: c.remote_version };
  assert.equal(await fails('apply_web_update', apply), '更新失败，已保持原样：FAIL:rc/new.js = ' + md5('tampered'));
  assert.equal(await served('/a.js'), 'old a');
  assert.equal(fs.existsSync(path.join(app.root, 'web_staging')), false);
  assert.equal(fs.existsSync(path.join(app.root, 'web_switched.flag')), false);
  // More bytes than declared: the download stops.
  srv.put('/w1/rc/new.js', 'brand new' + ' '.repeat(9000));
  assert.equal(await fails('apply_web_update', apply), '更新失败，已保持原样：下载未完成');

  srv.put('/w1/rc/new.js', 'brand new');
  assert.deepEqual(await ok('apply_web_update', apply), { ok: true, version: '1.1', changed_count: 3, web_dir: app.web });
  assert.equal(await served('/a.js'), 'new a');
  assert.equal(await served('/rc/new.js'), 'brand new');
  assert.equal(await served('/b.js'), 'same b');
  assert.equal(read(path.join(app.root, 'web_prev', 'a.js')), 'old a');
  assert.deepEqual(await ok('web_status'), { dir: app.web, active: true, version: '1.1', file_count: 4, pending_confirm: true });
  assert.equal((await ok('check_web_update', { url: srv.url + '/w1/web-manifest.json' })).has_update, false);
  assert.equal(await ok('web_health_ok'), null);
  assert.equal((await ok('web_status')).pending_confirm, false);

  // Program manifests: any JSON document comes back as it is; HTML is no manifest.
  srv.json('/dl/update.json', { version: '2.8.0', url: srv.url + '/dl/setup.run', md5: '' });
  assert.deepEqual(await ok('check_update', { url: srv.url + '/dl/update.json' }), { version: '2.8.0', url: srv.url + '/dl/setup.run', md5: '' });
  srv.put('/dl/maintenance', '<!DOCTYPE html><title>维护中</title>', 'text/html');
  assert.equal(await fails('check_update', { url: srv.url + '/dl/maintenance' }), '版本服务暂时不可用（拿到的不是有效更新清单）');
  assert.equal(await fails('check_update', { url: srv.url + '/dl/none.json' }), '拉取更新清单失败（网络问题或版本服务不可用）');

  const mark = path.join(app.dir, 'installer-ran');
  const setup = installer(mark);
  srv.put('/dl/setup.run', setup);
  const kept = path.join(app.dir, 'com.veltra', 'updates', 'VeltraSetup_update.run');
  for (const digest of ['', caps(setup)]) {
    fs.rmSync(mark, { force: true });
    assert.equal(await ok('install_update', { url: srv.url + '/dl/setup.run', md5: digest }), '更新已开始，程序将自动关闭并重启');
    assert.equal((await waitFor(() => fs.existsSync(mark) && read(mark), { what: 'the installer to run' })).trim(), '--silent');
    assert.equal(read(kept), setup);
  }
  assert.equal(await fails('install_update', { url: srv.url + '/dl/setup.run', md5: md5('other') }),
    `安装包校验不通过（期望 ${md5('other')}，实得 ${md5(setup)}），已丢弃`);
  assert.equal(fs.existsSync(kept), false);
  assert.equal(await fails('install_update', { url: srv.url + '/dl/missing.run', md5: '' }), '下载安装包失败（网络或磁盘问题）');
});

test('a switch that no page confirms is rolled back at the second start', async (t) => {
  const app = tempAppData(), drv = await startDriver(), col = await startCollector();
  t.after(async () => { await drv.close(); await col.close(); app.cleanup(); });
  fs.writeFileSync(path.join(app.web, 'console.html'), driverPage(drv.url, 'v1'));
  const broken = `<!DOCTYPE html><meta charset="utf-8"><title>v2</title><script>
fetch(${JSON.stringify(col.url)}, { method: 'POST', body: JSON.stringify({ tag: 'v2' }) });</script>`;
  srv.json('/w2/web-manifest.json', { version: '2.0', base_url: srv.url + '/w2', files: [file('console.html', broken)] });
  srv.put('/w2/console.html', broken);

  let shell = runShell(app);
  await drv.ready('/console.html');
  const c = (await drv.call('/console.html', 'check_web_update', { url: srv.url + '/w2/web-manifest.json' })).value;
  const r = await drv.call('/console.html', 'apply_web_update', { baseUrl: c.base_url, files: c.changed, version: c.remote_version });
  assert.equal(r.value?.ok, true, JSON.stringify(r));
  await shell.stop();
  assert.equal(read(path.join(app.root, 'web_switched.flag')), '1');

  // The first start after the switch shows the new pages, which never confirm.
  shell = runShell(app);
  assert.equal((await col.next()).tag, 'v2');
  assert.equal(read(path.join(app.root, 'web_switched.flag')), '2');
  await shell.stop();

  drv.forget('/console.html');
  shell = runShell(app);
  t.after(() => shell.stop());
  await drv.ready('/console.html');
  assert.equal(fs.existsSync(path.join(app.root, 'web_switched.flag')), false);
  assert.equal(fs.existsSync(path.join(app.root, 'web_prev')), false);
  assert.equal(JSON.parse(read(path.join(app.root, 'web-manifest.json'))).version, '');
  const status = (await drv.call('/console.html', 'web_status', {})).value;
  assert.deepEqual(status, { dir: app.web, active: true, version: '', file_count: 0, pending_confirm: false });
});

test('the update card drives the web channel, then the program channel, and keeps the upgrade log', async (t) => {
  const app = tempAppData(), drv = await startDriver();
  t.after(async () => { await drv.close(); app.cleanup(); });
  const setting = `<script>window.__AU_TEST__ = true; localStorage.setItem('tp_update_base', ${JSON.stringify(srv.url + '/p')});</script>`;
  webWithScripts(app.web, { 'console.html': setting + driverScript(drv.url) });
  fs.writeFileSync(path.join(app.web, 'probe.js'), 'old');
  // A switch made by the previous run: the workbench confirms it 4 s after it loads.
  fs.writeFileSync(path.join(app.root, 'web_switched.flag'), '1');
  const cur = productVersion();
  // Until the background tasks have asked once, the server has nothing to offer.
  srv.routes.delete('/p/dl/web-manifest.json');
  srv.json('/p/dl/update.json', { version: cur });
  const shell = runShell(app, { INSTALL_MARK: path.join(app.dir, 'installed') });
  t.after(() => shell.stop());
  await drv.ready('/console.html', 30000);
  const page = '/console.html';
  const js = async (body) => {
    const r = await drv.js(page, body);
    assert.ok(!('err' in r), r.err);
    return r.value;
  };
  await waitFor(() => js("return document.documentElement.hasAttribute('data-ready')"), { timeout: 20000, what: 'the workbench ready' });
  await js(`location.hash = '#/about'; return true;`);
  const card = () => js(`const $ = (i) => document.getElementById(i);
    return { pill: $('auStatePill').textContent, cls: $('auStatePill').className, hint: $('auUpdHint').textContent,
      btn: $('auUpdBtn').textContent, disabled: $('auUpdBtn').disabled, count: $('auLogCount').textContent,
      items: [...document.querySelectorAll('#auLogList > li')].map((li) => li.innerText) };`);
  const click = () => js(`document.getElementById('auUpdBtn').click(); return true;`);
  const until = (what, fn, timeout = 20000) => waitFor(async () => { const s = await card(); return fn(s) && s; }, { timeout, what });

  // Start-up: the baseline record, the health confirmation, the silent checks.
  let s = await card();
  assert.equal(s.pill, '稳定版');
  assert.match(s.items[0], new RegExp(`v${cur.replace(/\./g, '\\.')}\\s*已安装\\s*当前版本`));
  await waitFor(() => !fs.existsSync(path.join(app.root, 'web_switched.flag')), { timeout: 20000, what: 'the health confirmation' });
  await waitFor(() => srv.asked('/p/dl/web-manifest.json') >= 1 && srv.asked('/p/dl/update.json') >= 1, { timeout: 30000, what: 'the silent checks' });
  assert.equal((await card()).pill, '稳定版', 'a failed silent check shows nothing');

  // Web channel: offered on the first click, applied on the second.
  const body = 'new probe';
  srv.json('/p/dl/web-manifest.json', { version: '2.7.50', base_url: srv.url + '/p/w', files: [file('probe.js', body)] });
  srv.put('/p/w/probe.js', body);
  srv.json('/p/w/version.json', { version: '2.7.50', notes: '修复了<b>提词</b>卡顿' });
  await click();
  s = await until('the offer', (c) => c.btn === '立即更新');
  assert.equal(s.pill, '发现新版本 v2.7.50');
  assert.equal(s.cls, 'ab-pill info');
  assert.equal(s.hint, '发现新版本 v2.7.50（1 个文件 / 0KB），点「立即更新」下载覆盖。');
  // The server changes before the second click: the offered list is what is applied.
  srv.json('/p/dl/web-manifest.json', { version: '2.7.51', base_url: srv.url + '/p/w', files: [file('probe.js', body), file('late.js', 'late')] });
  srv.put('/p/w/late.js', 'late');
  await click();
  s = await until('the web update', (c) => c.pill === '已更新到 v2.7.50');
  assert.equal(s.hint, '已更新到 v2.7.50（1 个文件 / 0KB），页面即将自动刷新生效。');
  assert.equal(s.btn, '检查更新');
  assert.equal(s.count, '1 次更新');
  assert.match(s.items[0], /^v2\.7\.50 更新成功\n界面资源/, 'no earlier web version: no \"来自\"');
  assert.match(s.items[0], /界面资源 · 下载 9 B · 热更新/);
  assert.match(s.items[0], /修复了<b>提词<\/b>卡顿/, 'notes are shown as text');
  assert.match(s.items[0], /· probe\.js 9 B/);
  assert.equal(await js(`return fetch('/probe.js').then((r) => r.text())`), body);
  assert.equal(srv.asked('/p/w/late.js'), 0);
  srv.json('/p/dl/web-manifest.json', { version: '2.7.50', base_url: srv.url + '/p/w', files: [file('probe.js', body)] });

  // A program manifest without an installer address installs nothing and compares versions.
  srv.json('/p/dl/update.json', { version: '2.8.0' });
  await click();
  s = await until('the comparison', (c) => c.pill === '已是最新版本' && !c.disabled);
  assert.equal(s.hint, '已是最新版本（v2.7.50）');
  assert.equal(s.count, '1 次更新');

  // Program channel: the web resources are current, the shell is older than the manifest.
  const mark = path.join(app.dir, 'installed');
  const setup = installer(mark);
  srv.put('/p/dl/VeltraSetup.run', setup);
  srv.json('/p/dl/update.json', { version: '2.8.0', url: srv.url + '/p/dl/VeltraSetup.run', md5: caps(setup), size: setup.length,
    notes: '新版本', channel: 'beta' });
  await click();
  s = await until('the installer to start', (c) => c.pill === '正在安装…');
  assert.equal(s.hint, '更新已开始，程序将自动关闭并重启');
  assert.equal((await waitFor(() => fs.existsSync(mark) && read(mark), { what: 'the installer' })).trim(), '--silent');
  assert.match(s.items[0], /v2\.8\.0\s*更新中\s*↑ 来自 v/);
  assert.match(s.items[0], /应用完整包 · 下载 \d+ B · beta/);
  assert.match(s.items[0], new RegExp('校验 MD5 ' + caps(setup).slice(0, 12) + '…'));

  // The shell still runs the old version an hour later: the record fails.
  s = await js(`const log = auLogLoad(); log[log.length - 1].time -= 3601 * 1000; auLogSave(log);
    auLogReconcile(${JSON.stringify(cur)}); return auLogLoad().pop();`);
  assert.equal(s.status, 'failed');
  assert.equal(s.error, '安装未完成（可能是网络中断或你取消了更新）');
  s = await card();
  assert.match(s.items[0], /更新失败[\s\S]*失败原因：安装未完成（可能是网络中断或你取消了更新）/);
  assert.equal(s.pill, '已是最新版本 v' + cur);
  assert.equal(s.btn, '检查更新');

  // A failed web check still runs the program channel; with neither answering, the web failure shows.
  srv.routes.delete('/p/dl/web-manifest.json');
  srv.json('/p/dl/update.json', { version: cur });
  await click();
  s = await until('the program answer', (c) => c.pill === '已是最新版本' && !c.disabled);
  assert.equal(s.hint, `已是最新版本（v${cur}）`);
  srv.routes.delete('/p/dl/update.json');
  await click();
  s = await until('both failures', (c) => c.hint.startsWith('检查更新失败') && !c.disabled);
  assert.equal(s.hint, '检查更新失败：拉取网页资源清单失败（网络问题或服务不可用）');
  assert.equal(s.pill, '稳定版');
});

test('with an update key, only signed manifests and the files they list pass', async (t) => {
  const app = tempAppData(), drv = await startDriver();
  t.after(async () => { await drv.close(); app.cleanup(); });
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const keyHex = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');
  const sign = (doc) => crypto.sign(null, Buffer.from(doc), privateKey).toString('base64');
  fs.writeFileSync(path.join(app.web, 'console.html'), driverPage(drv.url));
  const manifest = JSON.stringify({ version: '3.0', base_url: srv.url + '/w3', files: [file('s.js', 'signed')] });
  srv.put('/w3/web-manifest.json', manifest, 'application/json');
  srv.put('/w3/s.js', 'signed');
  const shell = runShell(app, { VELTRA_TEST_UPDATE_KEY: keyHex });
  t.after(() => shell.stop());
  await drv.ready('/console.html');
  const call = (name, args) => drv.call('/console.html', name, args);
  const url = srv.url + '/w3/web-manifest.json';
  assert.deepEqual(await call('check_web_update', { url }), { err: '更新清单的签名校验不通过，已拒绝', type: 'string' });
  srv.put('/w3/web-manifest.json.sig', sign(manifest + '\n'));
  assert.equal((await call('check_web_update', { url })).err, '更新清单的签名校验不通过，已拒绝');
  srv.put('/w3/web-manifest.json.sig', sign(manifest));
  const c = (await call('check_web_update', { url })).value;
  assert.deepEqual(c.changed.map((e) => e.path), ['s.js']);
  const forged = [{ ...c.changed[0], md5: md5('evil') }];
  assert.equal((await call('apply_web_update', { baseUrl: c.base_url, files: forged, version: '3.0' })).err,
    '要下载的文件不在已验证的清单里，已拒绝');
  assert.equal((await call('apply_web_update', { baseUrl: c.base_url, files: c.changed, version: '3.0' })).value?.ok, true);
  assert.equal((await call('install_update', { url: srv.url + '/w3/s.js', md5: '' })).err, '安装包不在已验证的更新清单里，已拒绝');
});

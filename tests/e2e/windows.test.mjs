// Window commands in the real shell, read back from the window system with X11 tools.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverPage, shellBin } from '../support/shell.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';
import { productVersion } from '../support/version.mjs';

const MAIN = '/console.html', FLOAT = '/solvane-float.html';
let x, drv, app, shell;

before(async () => {
  x = await startX();
  drv = await startDriver();
  app = tempAppData();
  for (const page of ['console.html', 'solvane-float.html', 'teleprompter.html'])
    fs.writeFileSync(path.join(app.web, page), driverPage(drv.url, page));
  shell = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: 'off' }, stdio: 'ignore' });
  await drv.ready(MAIN);
});

after(async () => {
  shell?.kill('SIGTERM');
  await drv?.close();
  await x?.stop();
  app?.cleanup();
});

const call = async (key, name, args) => drv.call(key, name, args);
const value = async (key, name, args) => {
  const r = await call(key, name, args);
  assert.ok(!('err' in r), `${name} failed: ${r.err}`);
  return r.value;
};
const state = (id) => x.prop(id, '_NET_WM_STATE');
// _NET_WM_WINDOW_OPACITY as an alpha byte; GTK drops the property at full opacity.
const alphaOf = (id) => {
  const m = x.prop(id, '_NET_WM_WINDOW_OPACITY').match(/= (\d+)/);
  return m ? Math.round((Number(m[1]) / 0xffffffff) * 255) : 255;
};

test('float window: open, re-open, status, opacity, click-through, close', async () => {
  for (const [name, args] of [['set_click_through', { on: true }], ['set_float_opacity', { opacity: 0.5 }]])
    assert.deepEqual(await call(MAIN, name, args), { err: '浮窗还没打开', type: 'string' }, name);
  assert.equal(await value(MAIN, 'close_float_window'), null);
  assert.equal(await value(MAIN, 'float_window_exists'), false);
  assert.deepEqual(await value(MAIN, 'float_window_status'), { exists: false });

  assert.equal(await value(MAIN, 'open_float_window', { onTop: true }), true);
  const id = await x.window('提词浮窗');
  await waitFor(() => state(id).includes('_NET_WM_STATE_ABOVE'), { timeout: 5000, what: 'float on top' });
  assert.match(state(id), /_NET_WM_STATE_SKIP_TASKBAR/);
  await drv.ready(FLOAT);
  assert.deepEqual(await value(MAIN, 'float_window_status'),
    { exists: true, always_on_top: true, title: '提词浮窗', size: { w: 760, h: 220 } });

  // Re-opening answers false, keeps one window, and applies onTop.
  assert.equal(await value(MAIN, 'open_float_window', { onTop: false }), false);
  await waitFor(() => !state(id).includes('_NET_WM_STATE_ABOVE'), { timeout: 5000, what: 'float no longer on top' });
  assert.equal(x.windowsNamed('提词浮窗').length, 1);
  assert.equal((await value(MAIN, 'float_window_status')).always_on_top, false);

  for (const [requested, applied, alpha] of [[0, 0.15, 38], [2, 1, 255], [0.5, 0.5, 128]]) {
    assert.equal(await value(MAIN, 'set_float_opacity', { opacity: requested }), applied);
    await waitFor(() => alphaOf(id) === alpha, { timeout: 5000, what: `alpha ${alpha}` });
  }
  assert.match((await call(MAIN, 'set_float_opacity', { opacity: 'half' })).err, /set_float_opacity.*opacity/);

  // Put the (topmost) float over the main window and click its middle.
  assert.equal(await value(MAIN, 'open_float_window', { onTop: true }), false);
  await waitFor(() => state(id).includes('_NET_WM_STATE_ABOVE'), { timeout: 5000, what: 'float on top again' });
  const [mainId] = x.windowsNamed('Veltra');
  const mg = x.geometry(mainId);
  x.run('xdotool', 'windowmove', id, String(mg.X + 100), String(mg.Y + 100));
  await waitFor(() => x.geometry(id).X === mg.X + 100, { timeout: 5000, what: 'float moved' });
  const clicks = async () => [(await drv.js(MAIN, 'return __clicks')).value, (await drv.js(FLOAT, 'return __clicks')).value];
  const clickFloat = () => {
    const g = x.geometry(id);
    x.run('xdotool', 'mousemove', String(g.X + 380), String(g.Y + 110), 'click', '1');
  };

  assert.equal(await value(MAIN, 'set_click_through', { on: true }), true);
  const [m0, f0] = await clicks();
  clickFloat();
  await waitFor(async () => (await clicks())[0] === m0 + 1, { timeout: 5000, what: 'the click reaching the window beneath' });
  assert.equal((await clicks())[1], f0, 'the float saw no click');
  assert.notEqual(x.activeWindow(), id, 'a click-through float takes no focus');

  assert.equal(await value(MAIN, 'set_click_through', { on: false }), false);
  clickFloat();
  await waitFor(async () => (await clicks())[1] === f0 + 1, { timeout: 5000, what: 'the float receiving clicks again' });
  assert.equal(alphaOf(id), 128, 'opacity set earlier stays in effect');

  assert.equal(await value(MAIN, 'close_float_window'), null);
  await waitFor(() => x.windowsNamed('提词浮窗').length === 0, { timeout: 5000, what: 'float closed' });
  assert.equal(await value(MAIN, 'float_window_exists'), false);
  drv.forget(FLOAT);
});

test('extra prompter windows: one window per index, bad indexes refused', async () => {
  assert.equal(await value(MAIN, 'open_extra_window', { index: 2 }), 'tp-extra-2');
  const id = await x.window('提词器 · 第2窗口');
  await waitFor(() => state(id).includes('_NET_WM_STATE_ABOVE'), { timeout: 5000, what: 'extra on top' });
  // Two quick calls for one label still make one window.
  const again = await Promise.all([value(MAIN, 'open_extra_window', { index: 3 }), value(MAIN, 'open_extra_window', { index: 3 })]);
  assert.deepEqual(again, ['tp-extra-3', 'tp-extra-3']);
  assert.equal(await value(MAIN, 'open_extra_window', { index: 2 }), 'tp-extra-2');
  await x.window('提词器 · 第3窗口');
  assert.equal(x.windowsNamed('提词器 · 第2窗口').length, 1);
  assert.equal(x.windowsNamed('提词器 · 第3窗口').length, 1);
  assert.deepEqual((await value(MAIN, 'list_extra_windows')).sort(), ['tp-extra-2', 'tp-extra-3']);

  for (const args of [{ index: -1 }, { index: 1.5 }, { index: '2' }, {}]) {
    const r = await call(MAIN, 'open_extra_window', args);
    assert.equal(r.type, 'string', JSON.stringify(args));
    assert.match(r.err, /open_extra_window.*index/);
  }
  // Past 2^53 an index is refused as too large, never cast into a negative one.
  for (const index of [2 ** 63, 2 ** 64, 1e300]) {
    for (const name of ['open_extra_window', 'close_extra_window'])
      assert.deepEqual(await call(MAIN, name, { index }), { err: `命令 ${name} 的参数 index 太大（最大 9007199254740991）`, type: 'string' });
  }
  assert.equal((await value(MAIN, 'list_extra_windows')).length, 2);

  assert.equal(await value(MAIN, 'close_extra_window', { index: 2 }), null);
  assert.equal(await value(MAIN, 'close_extra_window', { index: 3 }), null);
  await waitFor(async () => (await value(MAIN, 'list_extra_windows')).length === 0, { timeout: 5000, what: 'extras closed' });
  assert.equal(await value(MAIN, 'close_extra_window', { index: 9 }), null);
});

test('work window: path check, one window, topmost and full screen of the calling window', async () => {
  for (const bad of ['//evil/x', 'teleprompter.html', '/rc/../../x', ''])
    assert.deepEqual(await call(MAIN, 'open_work_window', { url: bad }), { err: '非法路径: ' + bad, type: 'string' });
  assert.equal(x.windowsNamed('提词工作台').length, 0);

  const WORK = '/teleprompter.html?title=abc';
  assert.equal(await value(MAIN, 'open_work_window', { url: WORK }), 'tp-work');
  await drv.ready(WORK);
  const id = await x.window('提词工作台');
  assert.equal(await value(MAIN, 'open_work_window', { url: '/lyrics.html' }), 'tp-work');
  assert.equal(x.windowsNamed('提词工作台').length, 1);
  assert.equal((await drv.js(WORK, 'return location.search')).value, '?title=abc', 'the open window keeps its page');

  const [mainId] = x.windowsNamed('Veltra');
  assert.equal(await value(WORK, 'set_always_on_top', { onTop: true }), null);
  await waitFor(() => state(id).includes('_NET_WM_STATE_ABOVE'), { timeout: 5000, what: 'work window on top' });
  assert.doesNotMatch(state(mainId), /_NET_WM_STATE_ABOVE/, 'only the calling window changes');

  assert.equal(await value(WORK, 'toggle_fullscreen'), true);
  await waitFor(() => state(id).includes('_NET_WM_STATE_FULLSCREEN'), { timeout: 5000, what: 'full screen' });
  assert.equal(await value(WORK, 'toggle_fullscreen'), false);
  await waitFor(() => !state(id).includes('_NET_WM_STATE_FULLSCREEN'), { timeout: 5000, what: 'full screen left' });
});

test('a page cannot open browsing windows of its own', async () => {
  const before = x.tryRun('xdotool', 'search', '--pid', String(shell.pid), '--onlyvisible', '--name', '.').split('\n').length;
  await drv.js(MAIN, "window.open('teleprompter.html'); const a = document.createElement('a'); a.href = 'lyrics.html'; a.target = '_blank'; document.body.append(a); a.click(); return 1");
  await new Promise((r) => setTimeout(r, 800));  // absence cannot be waited for
  const after = x.tryRun('xdotool', 'search', '--pid', String(shell.pid), '--onlyvisible', '--name', '.').split('\n').length;
  assert.equal(after, before);
  assert.equal((await drv.js(MAIN, 'return location.pathname')).value, MAIN);
});

test('relaunch_app starts the same program again and ends this one', async () => {
  const exited = new Promise((r) => shell.once('exit', (code) => r(code)));
  drv.forget(MAIN);
  drv.call(MAIN, 'relaunch_app').catch(() => {});  // never answers
  assert.equal(await exited, 0);
  await drv.ready(MAIN, 20000);  // the new process opened its main window on the same page
  assert.equal((await drv.call(MAIN, 'app_version')).value, productVersion());
  await drv.call(MAIN, 'open_float_window', { onTop: true });
  await x.window('提词浮窗');
});

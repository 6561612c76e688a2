// The float self-test: TP_SELFTEST=1 creates the float, reads back its topmost state, writes
// selftest.log in the current folder and exits 0 about 7 s after start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, shellBin } from '../support/shell.mjs';
import { startX } from '../support/x11.mjs';

function runSelftest(x, app, cwd, env = {}) {
  const t0 = Date.now();
  const child = spawn(shellBin, [], {
    cwd, stdio: ['ignore', 'pipe', 'pipe'],
    env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, TP_SELFTEST: '1', VELTRA_SERVICE_BASE: 'off', ...env },
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
  return new Promise((resolve) => child.on('exit', (code) => {
    clearTimeout(timer);
    resolve({ code, stderr, ms: Date.now() - t0 });
  }));
}

test('self-test on a normal desktop and with an unwritable log', async (t) => {
  const x = await startX();
  const app = tempAppData();
  t.after(async () => { await x.stop(); app.cleanup(); });
  fs.writeFileSync(path.join(app.web, 'solvane-float.html'), '<!DOCTYPE html><title>float</title>');

  const cwd = path.join(app.dir, 'run');
  const blocked = path.join(app.dir, 'blocked');
  fs.mkdirSync(cwd);
  fs.mkdirSync(path.join(blocked, 'selftest.log'), { recursive: true });  // the log cannot be written there
  const [normal, failing] = await Promise.all([runSelftest(x, app, cwd), runSelftest(x, app, blocked)]);

  assert.equal(normal.code, 0);
  assert.ok(normal.ms > 6500 && normal.ms < 20000, `ran ${normal.ms} ms`);
  assert.equal(fs.readFileSync(path.join(cwd, 'selftest.log'), 'utf8'), [
    '=== 浮窗置顶自检 ===', '分支已进入', '线程活着，已等 4s', '前置: 还没有浮窗（正常，自检会自己建）',
    '建窗: 成功', '回读 is_always_on_top: true', '结论: PASS 浮窗已系统级置顶', ''].join('\n'));

  assert.equal(failing.code, 0);
  assert.match(failing.stderr, /^selftest 初始写入失败: .+\n/m);
  assert.ok(failing.ms > 6500, 'the test still ran to its end');
});

test('self-test without a window manager says FAIL instead of trusting its own request', async (t) => {
  const app = tempAppData();
  t.after(() => app.cleanup());
  fs.writeFileSync(path.join(app.web, 'solvane-float.html'), '<!DOCTYPE html><title>float</title>');
  const cwd = path.join(app.dir, 'run');
  fs.mkdirSync(cwd);
  // A bare X server: nothing manages the windows or reports their state.
  const code = await new Promise((resolve) => {
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', shellBin], {
      cwd, stdio: 'ignore', detached: true,
      env: { PATH: process.env.PATH, HOME: process.env.HOME, LOCALAPPDATA: app.dir, TP_SELFTEST: '1', VELTRA_SERVICE_BASE: 'off' },
    });
    const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 40000);
    child.on('exit', (c) => { clearTimeout(timer); resolve(c); });
  });
  assert.equal(code, 0);
  const log = fs.readFileSync(path.join(cwd, 'selftest.log'), 'utf8').split('\n');
  assert.deepEqual(log.slice(-4), ['建窗: 成功', '回读 is_always_on_top: 窗口管理器没有报告', '结论: FAIL 没有窗口管理器报告置顶状态', '']);
});

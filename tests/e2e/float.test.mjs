// The real float page in the shell's float window: lines pushed from the workbench's window over
// the shared tp_solvane channel, and its opacity and click-through commands reaching the shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverPage, shellBin } from '../support/shell.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';

test('the float window shows lines pushed from the main window and obeys its commands', async (t) => {
  const x = await startX();
  const drv = await startDriver();
  const app = tempAppData();
  t.after(async () => { await drv.close(); await x.stop(); app.cleanup(); });
  fs.writeFileSync(path.join(app.web, 'console.html'), driverPage(drv.url, 'main'));
  // The shipped float page with the test driver added; its scripts come from the embedded table.
  const real = fs.readFileSync(path.join(repoRoot, 'web', 'solvane-float.html'), 'utf8');
  const probe = driverPage(drv.url).match(/<script>[\s\S]*<\/script>/)[0];
  // The page's own policy would refuse the driver's loopback address: the copy drops it.
  const copy = real.replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, '').replace('</body>', probe + '</body>');
  fs.writeFileSync(path.join(app.web, 'solvane-float.html'), copy);
  const shell = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: 'off' }, stdio: 'ignore' });
  t.after(() => shell.kill('SIGTERM'));

  await drv.ready('/console.html');
  assert.deepEqual(await drv.call('/console.html', 'open_float_window', { onTop: true }), { value: true });
  await drv.ready('/solvane-float.html');
  const id = await x.window('提词浮窗');
  const send = (msg) => drv.js('/console.html', `new BroadcastChannel('tp_solvane').postMessage(${JSON.stringify(msg)}); return 1`);
  const shown = async () => (await drv.js('/solvane-float.html', "return document.getElementById('flText').textContent")).value;

  await send({ type: 'script', text: '欢迎新进直播间的宝宝们', source: 'copilot', ttl_seconds: 30 });
  await waitFor(async () => (await shown()) === '欢迎新进直播间的宝宝们', { timeout: 5000, what: 'the pushed line on the float' });

  await send({ type: 'cmd', cmd: 'opacity', arg: 0.5 });
  const alpha = () => {
    const m = x.prop(id, '_NET_WM_WINDOW_OPACITY').match(/= (\d+)/);
    return m ? Math.round((Number(m[1]) / 0xffffffff) * 255) : 255;
  };
  await waitFor(() => alpha() === 128, { timeout: 5000, what: 'alpha 128 after the opacity command' });
  await send({ type: 'cmd', cmd: 'click-through', arg: true });
  await waitFor(async () => {
    const hints = x.prop(id, 'WM_HINTS');
    return /Client accepts input or input focus: False/.test(hints);
  }, { timeout: 5000, what: 'the float refusing focus when click-through' });
});

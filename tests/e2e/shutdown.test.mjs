// Closing the last window while a window command waits for the UI thread: the process ends
// instead of hanging in its task pool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverPage, shellBin } from '../support/shell.mjs';
import { startX, waitFor } from '../support/x11.mjs';

test('closing the last window while open_work_window is in flight ends the process', async (t) => {
  const x = await startX();
  const drv = await startDriver();
  const app = tempAppData();
  t.after(async () => { await drv.close(); await x.stop(); app.cleanup(); });
  for (const page of ['console.html', 'teleprompter.html'])
    fs.writeFileSync(path.join(app.web, page), driverPage(drv.url, page));

  for (let round = 0; round < 3; round++) {
    const shell = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: 'off' }, stdio: 'ignore' });
    const exited = new Promise((r) => shell.once('exit', (code, signal) => r({ code, signal })));
    const kill = setTimeout(() => shell.kill('SIGKILL'), 30000);
    drv.forget('/console.html');
    await drv.ready('/console.html', 20000);
    const mainId = await x.window('Veltra');
    // Several calls queued for the UI thread, then the window goes: some are always in flight.
    await drv.js('/console.html', "for (let i = 0; i < 4; i++) window.__VELTRA__.invoke('open_work_window', {}).catch(() => {}); return 1");
    x.tryRun('xdotool', 'windowclose', mainId);
    x.tryRun('wmctrl', '-i', '-c', mainId);
    // A work window that made it before the loop ended is the last window now: close it too.
    const end = await Promise.race([exited, waitFor(() => x.windowsNamed('提词工作台')[0], 15000, 'work window or exit').catch(() => null)]);
    if (typeof end === 'string') x.tryRun('wmctrl', '-i', '-c', end);
    const r = await exited;
    clearTimeout(kill);
    assert.deepEqual(r, { code: 0, signal: null }, `round ${round}`);
  }
});

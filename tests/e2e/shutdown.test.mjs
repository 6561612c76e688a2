// Closing the last window right behind an open_work_window call, in the real shell: the process
// ends (or, when the work window made it first, ends with that window). Which of the two happens
// is up to the toolkit's timing; tests/shell/shutdown_test.cpp holds the call in flight for sure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverPage, shellBin } from '../support/shell.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';

test('closing the last window right behind open_work_window ends the process', async (t) => {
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
    // The last window is an extra one, which a command can close from its own page.
    assert.equal((await drv.call('/console.html', 'open_extra_window', { index: 1 })).value, 'tp-extra-1');
    await drv.ready('/teleprompter.html', 20000);
    drv.forget('/teleprompter.html');
    x.run('wmctrl', '-i', '-c', await x.window('Veltra'));
    await waitFor(() => x.windowsNamed('Veltra').length === 0, { timeout: 10000, what: 'main window closed' });
    // In one tick: the work window's creation goes to the pool, then the last window closes. The
    // page may be gone before its answer leaves it, so only the outcome below is waited for.
    drv.js('/teleprompter.html', "window.__VELTRA__.invoke('open_work_window', {}).catch(() => {}); window.__VELTRA__.invoke('close_extra_window', { index: 1 }).catch(() => {}); return 1").catch(() => {});
    // A work window that made it before the loop ended is the last window now: close it too.
    const end = await Promise.race([exited, waitFor(() => x.windowsNamed('提词工作台')[0], { timeout: 15000, what: 'work window or exit' }).catch(() => null)]);
    if (typeof end === 'string') x.tryRun('wmctrl', '-i', '-c', end);
    const r = await exited;
    clearTimeout(kill);
    assert.deepEqual(r, { code: 0, signal: null }, `round ${round}`);
  }
});

// The stage as the top page of the real desktop shell (WebKitGTK): it plays, and its topmost and
// full-screen buttons go through the desktop commands, read back from the window system.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverPage, shellBin } from '../support/shell.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';

const KEY = '/teleprompter.html';

test('the stage in the desktop shell: play, topmost, full screen', async (t) => {
  const x = await startX();
  const drv = await startDriver();
  const app = tempAppData();
  let shell;
  t.after(async () => { shell?.kill('SIGTERM'); await drv.close(); await x.stop(); app.cleanup(); });

  fs.cpSync(path.join(repoRoot, 'web'), app.web, { recursive: true });
  // The real stage with the driver's loop added at its end, opened as the main window's page.
  const loop = driverPage(drv.url).match(/<script>[\s\S]*<\/script>/)[0];
  const stage = fs.readFileSync(path.join(repoRoot, 'web', 'teleprompter.html'), 'utf8');
  // (its security policy lets the page reach the driver and run its code, nothing else changes)
  const page = stage.replace('</body>', loop + '\n</body>').replace("connect-src 'self'", `connect-src 'self' ${drv.url}`)
    .replace("script-src 'self'", "script-src 'self' 'unsafe-eval'");
  assert.notEqual(page, stage);
  fs.writeFileSync(path.join(app.web, 'teleprompter.html'), page);
  fs.writeFileSync(path.join(app.web, 'console.html'), `<!DOCTYPE html><meta charset="utf-8"><script>
localStorage.setItem('tp_settings', JSON.stringify({ script: '【开场】' + '欢迎来到直播间，今天给大家介绍三款好物。\\n'.repeat(40) }));
location.replace('/teleprompter.html');</script>`);
  shell = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: 'off' }, stdio: 'ignore' });
  await drv.ready(KEY, 30000);
  const js = async (body) => {
    const r = await drv.js(KEY, `try { ${body} } catch (e) { return { error: String(e && e.stack || e) }; }`);
    assert.ok(!('err' in r) && !(r.value && r.value.error), JSON.stringify(r));
    return r.value;
  };
  await waitFor(() => js(`return document.documentElement.hasAttribute('data-stage-ready');`), { timeout: 10000, what: 'the stage ready' });

  const [id] = await waitFor(() => x.tryRun('wmctrl', '-l').split('\n').filter(Boolean).map((l) => l.split(/\s+/)[0]), { timeout: 10000, what: 'the stage window' });
  const wmState = () => x.prop(id, '_NET_WM_STATE');

  const look = () => js(`const b = document.getElementById('bbTop');
    return { hidden: b.hidden, label: b.textContent, on: b.classList.contains('on') };`);
  assert.deepEqual(await look(), { hidden: false, label: '置顶', on: false });

  // playing moves the text in this engine too, at the set pace (60 characters a minute): measured
  // over at least a second of the page clock in which the frame loop really ran, since a loaded
  // machine may hand the web view no frames for a while
  const moved = await js(`document.getElementById('bbPlay').click();
    const y0 = tpState.scrollY, t0 = performance.now(), f0 = TP_SCROLL.stats().frames;
    return new Promise((r) => {
      const check = () => {
        const t = performance.now();
        if ((t - t0 < 1000 || TP_SCROLL.stats().frames - f0 < 3) && t - t0 < 20000) { setTimeout(check, 50); return; }
        document.getElementById('bbPause').click();
        r({ dy: tpState.scrollY - y0, sec: (t - t0) / 1000, frames: TP_SCROLL.stats().frames - f0, w: tpState.avgCharW });
      };
      setTimeout(check, 50);
    });`);
  const rate = moved.dy / moved.sec;
  assert.ok(rate > 0.5 * moved.w && rate < 1.5 * moved.w, 'about one character width a second: ' + JSON.stringify(moved));

  for (const [want, label] of [[true, '已置顶'], [false, '置顶']]) {
    await js(`document.getElementById('bbTop').click();`);
    await waitFor(async () => (await look()).label === label, { timeout: 5000, what: 'label ' + label });
    await waitFor(() => wmState().includes('_NET_WM_STATE_ABOVE') === want, { timeout: 5000, what: 'above ' + want });
    assert.equal((await look()).on, want);
  }
  for (const want of [true, false]) {
    await js(`document.getElementById('bbFull').click();`);
    await waitFor(() => wmState().includes('_NET_WM_STATE_FULLSCREEN') === want, { timeout: 5000, what: 'full screen ' + want });
  }
});

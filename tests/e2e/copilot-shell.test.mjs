// The co-pilot in the real shell under Xvfb: the real workbench generates a line through the
// real service (a stand-in model answers), "推到浮窗" opens the shell's float window on top and
// the real float page shows the line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverScript, webWithScripts, shellBin } from '../support/shell.mjs';
import { startService } from '../support/service.mjs';
import { startFakeAI } from '../support/fake-ai.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';

const MAIN = '/console.html', FLOAT = '/solvane-float.html';

test('a line generated in the shell\'s workbench reaches the float window on top', async (t) => {
  const fake = await startFakeAI();
  fake.say('有的，黑色现货');
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-copilot-shell-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false,
    copilotModels: [{ name: 'steady', url: fake.url, wire: 'native' }] }));
  const svc = await startService({ dataDir });
  const x = await startX();
  const drv = await startDriver();
  const app = tempAppData();
  t.after(async () => {
    await drv.close(); await x.stop(); app.cleanup();
    await svc.stop(); await fake.close(); fs.rmSync(dataDir, { recursive: true, force: true });
  });
  webWithScripts(app.web, { 'console.html': driverScript(drv.url), 'solvane-float.html': driverScript(drv.url) });
  // The float's own policy refuses the driver's evaluation: its copy drops it.
  const floatFile = path.join(app.web, 'solvane-float.html');
  fs.writeFileSync(floatFile, fs.readFileSync(floatFile, 'utf8').replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, ''));
  const shell = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: svc.url }, stdio: 'ignore' });
  t.after(() => shell.kill('SIGTERM'));
  await drv.ready(MAIN, 30000);
  const js = async (key, body) => {
    const r = await drv.js(key, body);
    assert.equal(r.err, undefined, `${key}: ${body}`);
    return r.value;
  };
  await waitFor(() => js(MAIN, "return document.documentElement.hasAttribute('data-ready')"), { timeout: 20000, what: 'the workbench ready' });
  // The pages' service base is their own setting: pointed at this test's service.
  await js(MAIN, `localStorage.setItem('tp_service_base', ${JSON.stringify(svc.url)}); setTimeout(() => location.reload(), 50); return 1`);
  await waitFor(async () => (await drv.js(MAIN, "return document.documentElement.hasAttribute('data-ready') && apiBase()")).value === svc.url,
    { timeout: 20000, what: 'the workbench on the test service' });
  await js(MAIN, "location.hash = '#/solvane'; return 1");
  await js(MAIN, "document.getElementById('auDm').value = '有黑色的吗'; auGen(); return 1");
  await waitFor(async () => (await js(MAIN, "return document.getElementById('auScript').dataset.line")) === '有的，黑色现货',
    { timeout: 15000, what: 'the generated line' }).catch(async (e) => { throw new Error(e.message + ' / ' + await js(MAIN, "return document.getElementById('auScript').textContent + ' base=' + apiBase()")); });

  await js(MAIN, 'auPushFloat(); return 1');
  await x.window('提词浮窗', 20000);
  await drv.ready(FLOAT, 20000);
  // A loaded machine may start the new window's page after the resend: once it listens, the
  // next push (which brings the window forward again) shows the line at once.
  await waitFor(async () => (await drv.js(FLOAT, "return typeof SolvaneFloat === 'object'")).value === true,
    { timeout: 20000, what: 'the float page listening' });
  await js(MAIN, 'auPushFloat(); return 1');
  await waitFor(async () => (await js(FLOAT, "return document.getElementById('flText').textContent")) === '有的，黑色现货',
    { timeout: 10000, what: 'the line on the float' });
  assert.equal(await js(MAIN, "return document.getElementById('auFloatState').textContent"), '已置顶');
  assert.equal(await js(FLOAT, "return document.getElementById('flModel').textContent"), 'steady');
});

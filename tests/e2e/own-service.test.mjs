// The shell brings its own service: it starts veltra-service when nothing answers at the service
// base and stops it with its last window; a service that already answers is used as it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, shellBin } from '../support/shell.mjs';
import { startService } from '../support/service.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';

const freePort = () => new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});
const ping = async (base) => {
  try { return (await (await fetch(base + '/ping', { signal: AbortSignal.timeout(2000) })).json()).ok === true; } catch { return false; }
};

function startShell(x, app, base) {
  const child = spawn(shellBin, [], {
    env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: base },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const exited = new Promise((r) => child.once('exit', (code) => r(code)));
  return { child, exited, stderr: () => err };
}

test('the shell starts the service when none answers and stops it with its last window', async (t) => {
  const x = await startX();
  const app = tempAppData();
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const shell = startShell(x, app, base);
  t.after(async () => { shell.child.kill('SIGKILL'); await x.stop(); app.cleanup(); });

  await waitFor(() => ping(base), { timeout: 20000, what: 'the shell\'s service answering' });
  await waitFor(() => shell.stderr().includes(`本地服务 127.0.0.1:${port}：started`), { timeout: 10000, what: 'started line' });
  assert.ok(fs.existsSync(path.join(app.root, 'service', 'service.db')), 'its store lives under the data root');

  const main = await x.window('Veltra');
  assert.equal(await ping(base), true, 'still serving once the start-up check is over');
  x.run('wmctrl', '-i', '-c', main);
  assert.equal(await shell.exited, 0);
  await waitFor(async () => !(await ping(base)), { timeout: 10000, what: 'the service stopped with the shell' });
});

test('a service that already answers is used as it is and outlives the shell', async (t) => {
  const x = await startX();
  const app = tempAppData();
  const svc = await startService();
  const shell = startShell(x, app, svc.url);
  t.after(async () => { shell.child.kill('SIGKILL'); await svc.stop(); await x.stop(); app.cleanup(); });

  await waitFor(() => shell.stderr().includes(`本地服务 127.0.0.1:${svc.port}：running`), { timeout: 20000, what: 'running line' });
  const main = await x.window('Veltra');
  x.run('wmctrl', '-i', '-c', main);
  assert.equal(await shell.exited, 0);
  assert.equal(await ping(svc.url), true);
  assert.equal(fs.existsSync(path.join(app.root, 'service')), false, 'no second service was started');
});

test('a service that goes away while the shell runs is replaced by the shell\'s own', async (t) => {
  const x = await startX();
  const app = tempAppData();
  const svc = await startService();
  const shell = startShell(x, app, svc.url);
  t.after(async () => { shell.child.kill('SIGKILL'); await svc.stop(); await x.stop(); app.cleanup(); });

  await waitFor(() => shell.stderr().includes(`本地服务 127.0.0.1:${svc.port}：running`), { timeout: 20000, what: 'running line' });
  await svc.stop();
  await waitFor(() => shell.stderr().includes(`本地服务 127.0.0.1:${svc.port}：started`), { timeout: 30000, what: 'started line' });
  assert.equal(await ping(svc.url), true);
  x.run('wmctrl', '-i', '-c', await x.window('Veltra'));
  assert.equal(await shell.exited, 0);
  await waitFor(async () => !(await ping(svc.url)), { timeout: 10000, what: 'the shell\'s service stopped with it' });
});

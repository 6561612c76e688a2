// New browsing windows from the real workbench in the real shell under Xvfb: a link with target
// _blank or a window.open after a real click opens the product's own page in a shell window,
// an http(s) address outside it in the system browser (a stand-in on PATH that records its
// argument vector), anything else is refused with a log line; and the main window never leaves
// the workbench: a link to another page opens that page beside it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverScript, webWithScripts, shellBin } from '../support/shell.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';

const MAIN = '/console.html', REMOTE = '/rc/remote.html';

test('the shell answers new-window requests and keeps the workbench in its window', async (t) => {
  const x = await startX();
  const drv = await startDriver();
  const app = tempAppData();
  t.after(async () => { await drv.close(); await x.stop(); app.cleanup(); });
  webWithScripts(app.web, { 'console.html': driverScript(drv.url), 'rc/remote.html': driverScript(drv.url) });
  // The system browser's stand-in: one line per argument it was given.
  const bin = path.join(app.dir, 'bin'), opened = path.join(app.dir, 'opened.txt');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> "${opened}"\n`, { mode: 0o755 });
  const shell = spawn(shellBin, [], {
    env: { PATH: bin + path.delimiter + process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: 'off' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  shell.stderr.on('data', (d) => (log += d));
  t.after(() => shell.kill('SIGTERM'));
  await drv.ready(MAIN, 30000);
  const js = async (key, body) => {
    const r = await drv.js(key, body);
    assert.equal(r.err, undefined, `${key}: ${body}`);
    return r.value;
  };
  await waitFor(() => js(MAIN, "return document.documentElement.hasAttribute('data-ready')"), { timeout: 20000, what: 'the workbench ready' });
  const browserGot = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '');

  // The main window stays on the workbench: the built-in "打开手机版" opens the remote page in
  // a window of its own, an outside address goes to the browser; the page is the same document.
  await js(MAIN, "window.__same = 1; location.hash = '#/download'; return 1");
  await waitFor(() => js(MAIN, "return !!document.querySelector('#v-download a[href=\"/rc/remote.html\"]')"), { timeout: 10000, what: 'the download cards' });
  await js(MAIN, "document.querySelector('#v-download a[href=\"/rc/remote.html\"]').click(); return 1");
  await drv.ready(REMOTE, 20000);
  await js(MAIN, `const a = document.createElement('a'); a.href = 'https://help.example/start?a=1&b=2';
    document.body.appendChild(a); a.click(); a.remove(); return 1`);
  await waitFor(() => browserGot() === '1\nhttps://help.example/start?a=1&b=2\n', { timeout: 10000, what: 'the browser stand-in' });
  assert.equal(await js(MAIN, 'return window.__same + location.pathname'), '1/console.html');

  // Real clicks on a link over the whole page: target _blank, then window.open from the click.
  await js(MAIN, `const a = document.createElement('a');
    a.id = '__link'; a.target = '_blank'; a.textContent = 'x';
    a.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:block;background:#fff';
    document.body.appendChild(a); return 1`);
  const [mainId] = x.windowsNamed('Veltra');
  const click = () => {
    x.run('xdotool', 'windowactivate', '--sync', mainId);
    const g = x.geometry(mainId);
    x.run('xdotool', 'mousemove', String(g.X + 300), String(g.Y + 300), 'click', '1');
  };
  const link = (href, open) => js(MAIN, `const a = document.getElementById('__link');
    a.href = ${JSON.stringify(href)};
    a.onclick = ${open ? `(e) => { e.preventDefault(); window.open(${JSON.stringify(href)}); }` : 'null'}; return 1`);

  await link('terms.html');
  click();
  await x.window('用户协议 · Nuvra提词', 20000);
  await link('privacy.html', true);
  click();
  await x.window('隐私政策 · Nuvra提词', 20000);
  assert.equal(x.windowsNamed('Nuvra提词 · 遥控').length, 1, 'the remote page in one window');
  await link('https://platform.example/key?x=1&y=$(id)');
  click();
  await waitFor(() => browserGot().endsWith('1\nhttps://platform.example/key?x=1&y=$(id)\n'), { timeout: 10000, what: 'the outside address in the browser' });
  for (const bad of ['ftp://files.example/x', 'mailto:a@example.com', 'data:text/html,x']) {
    await link(bad);
    click();
    await waitFor(() => log.includes('拒绝打开新窗口（来自 main）：' + bad), { timeout: 10000, what: 'the refusal of ' + bad }).catch((e) => { throw new Error(e.message + '\n' + log); });
  }
  assert.equal(browserGot().split('\n').filter((l) => l === '1').length, 2, 'only the two http(s) addresses reached the browser');
  assert.equal(await js(MAIN, 'return location.pathname'), '/console.html');
});

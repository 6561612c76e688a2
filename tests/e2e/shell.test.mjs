// The real shell under Xvfb: what its asset scheme serves, what the bridge answers, the start-up
// rollback, and the crash log of a start that cannot open a display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { tempAppData, startCollector, startShell, shellBin } from '../support/shell.mjs';
import { productVersion } from '../support/version.mjs';

// A workbench stand-in that probes the shell and posts what it saw to the collector.
function probePage(reportUrl, tag) {
  return `<!DOCTYPE html><meta charset="utf-8"><title>probe</title><script>
(async function () {
  async function probe(p) {
    try {
      const r = await fetch(p);
      return { status: r.status, type: r.headers.get('content-type'),
               acao: r.headers.get('access-control-allow-origin'), body: (await r.text()).slice(0, 60) };
    } catch (e) { return { fetchError: String(e) }; }
  }
  async function call(name, args) {
    try { return { value: await window.__VELTRA__.invoke(name, args) }; }
    catch (e) { return { err: e, type: typeof e }; }
  }
  const out = { tag: ${JSON.stringify(tag)}, protocol: location.protocol, host: location.host,
    bridge: typeof window.__VELTRA__, probes: {}, calls: {} };
  for (const p of ['/console.html', '/console', '/hot-only.js?v=1#x', '/', '/nope.css', '/rc/../console.html'])
    out.probes[p] = await probe(p);
  out.calls.version = await call('app_version');
  out.calls.unknown = await call('no_such_command', {});
  out.calls.badArgs = await call('app_version', 5);
  await fetch(${JSON.stringify(reportUrl)}, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(out) });
})();
</script>`;
}

test('the shell serves the web folder first and answers commands through the bridge', async (t) => {
  const app = tempAppData();
  const col = await startCollector();
  t.after(async () => { await col.close(); app.cleanup(); });
  fs.writeFileSync(path.join(app.web, 'console.html'), probePage(col.url, 'web'));
  fs.writeFileSync(path.join(app.web, 'hot-only.js'), 'hot();');
  const shell = startShell({ appData: app.dir });
  t.after(() => shell.stop());

  const r = await col.next().catch((e) => { throw new Error(e.message + '\n' + shell.output()); });
  assert.equal(r.tag, 'web');
  assert.equal(r.protocol, 'veltra:');
  assert.equal(r.bridge, 'object');
  const p = r.probes;
  assert.equal(p['/console.html'].status, 200);
  assert.equal(p['/console.html'].type, 'text/html');
  assert.match(p['/console.html'].body, /probe/);
  assert.equal(p['/console.html'].acao, 'veltra://app');
  // "/console" is no web-folder file: the embedded workbench answers through the ".html" fallback.
  assert.equal(p['/console'].status, 200);
  assert.doesNotMatch(p['/console'].body, /probe/);
  assert.deepEqual(p['/hot-only.js?v=1#x'], { status: 200, type: 'text/javascript', acao: 'veltra://app', body: 'hot();' });
  for (const miss of ['/', '/nope.css'])
    assert.deepEqual(p[miss], { status: 404, type: 'text/plain', acao: 'veltra://app', body: 'not found' }, miss);
  assert.equal(p['/rc/../console.html'].status, 200);

  assert.deepEqual(r.calls.version, { value: productVersion() });
  assert.equal(r.calls.unknown.type, 'string');
  assert.match(r.calls.unknown.err, /no_such_command/);
  assert.equal(r.calls.badArgs.type, 'string');
  assert.match(r.calls.badArgs.err, /app_version/);
});

test('a start after an unconfirmed switch rolls the web folder back and clears staging', async (t) => {
  const app = tempAppData();
  const col = await startCollector();
  t.after(async () => { await col.close(); app.cleanup(); });
  fs.writeFileSync(path.join(app.web, 'console.html'), probePage(col.url, 'unhealthy'));
  fs.mkdirSync(path.join(app.root, 'web_prev'));
  fs.writeFileSync(path.join(app.root, 'web_prev', 'console.html'), probePage(col.url, 'previous'));
  fs.mkdirSync(path.join(app.root, 'web_staging', 'x'), { recursive: true });
  fs.writeFileSync(path.join(app.root, 'web_switched.flag'), '2');
  const shell = startShell({ appData: app.dir });
  t.after(() => shell.stop());

  const r = await col.next();
  assert.equal(r.tag, 'previous');
  assert.equal(fs.existsSync(path.join(app.root, 'web_switched.flag')), false);
  assert.equal(fs.existsSync(path.join(app.root, 'web_prev')), false);
  assert.equal(fs.existsSync(path.join(app.root, 'web_staging')), false);
});

test('a start without a display fails with a crash-log entry', () => {
  const cases = [
    { name: 'in the data folder', withAppData: true },
    { name: 'in the current folder when no data folder is known', withAppData: false },
  ];
  for (const c of cases) {
    const app = tempAppData();
    try {
      fs.mkdirSync(path.join(app.dir, 'com.veltra'));
      const env = { PATH: process.env.PATH };
      if (c.withAppData) env.LOCALAPPDATA = app.dir;
      const res = spawnSync(shellBin, [], { cwd: app.dir, env, encoding: 'utf8', timeout: 20000 });
      assert.equal(res.status, 1, c.name + ': ' + res.stderr);
      const log = path.join(app.dir, ...(c.withAppData ? ['com.veltra', 'panic.log'] : ['panic.log']));
      const text = fs.readFileSync(log, 'utf8');
      assert.match(text, /^\[ts=\d+\] Veltra 启动失败\n/, c.name);
      assert.match(text, /\n----\n$/, c.name);
    } finally {
      app.cleanup();
    }
  }
});

test('a frame of another origin inside a shell window cannot call the desktop commands', async (t) => {
  const app = tempAppData();
  const col = await startCollector();
  const report = JSON.stringify(col.url);
  // The foreign frame posts to the shell's message handler directly, as an attacker would, and
  // also tries a guessed key prefix.
  const foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!DOCTYPE html><script>
(async function () {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veltra;
  const out = { tag: 'foreign', handler: typeof h, bridge: typeof window.__VELTRA__, answers: [] };
  if (h) for (const text of [JSON.stringify({ name: 'app_version', args: {} }), '0'.repeat(32) + JSON.stringify({ name: 'app_version' })]) {
    try { out.answers.push(JSON.parse(await h.postMessage(text))); } catch (e) { out.answers.push({ thrown: String(e) }); }
  }
  await fetch(${report}, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(out) });
})();
</script>`);
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  t.after(async () => { await col.close(); await new Promise((r) => foreign.close(r)); app.cleanup(); });
  fs.writeFileSync(path.join(app.web, 'console.html'), `<!DOCTYPE html><meta charset="utf-8"><title>top</title><script>
(async function () {
  let v;
  try { v = { value: await window.__VELTRA__.invoke('app_version') }; } catch (e) { v = { err: e }; }
  await fetch(${report}, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ tag: 'top', v }) });
  const f = document.createElement('iframe');
  f.src = 'http://127.0.0.1:${foreign.address().port}/frame.html';
  document.documentElement.appendChild(f);
})();
</script>`);
  const shell = startShell({ appData: app.dir });
  t.after(() => shell.stop());

  const top = await col.next().catch((e) => { throw new Error(e.message + '\n' + shell.output()); });
  assert.deepEqual({ tag: top.tag, v: top.v }, { tag: 'top', v: { value: productVersion() } });
  const frame = await col.next();
  assert.equal(frame.tag, 'foreign');
  assert.equal(frame.bridge, 'undefined');
  // WebKit exposes the handler to every frame: what matters is that it answers none of them.
  for (const a of frame.answers) assert.deepEqual(a, { ok: false, err: '此页面不能调用桌面命令' });
  assert.equal(frame.handler, 'object');
  assert.equal(frame.answers.length, 2);
});

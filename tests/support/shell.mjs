// The real desktop shell under Xvfb with a window manager, for end-to-end tests. The test page in
// the temporary web folder reports what it saw by POSTing JSON to a collector on loopback.
import { spawn } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from './static-server.mjs';

export const shellBin = path.join(repoRoot, 'build', 'bin', 'veltra');

// A fresh LOCALAPPDATA; returns its path and the data root inside it.
export function tempAppData() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-e2e-'));
  const root = path.join(dir, 'NuvraTiCi');
  fs.mkdirSync(path.join(root, 'web'), { recursive: true });
  return { dir, root, web: path.join(root, 'web'), cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Receives POSTed JSON reports; next() resolves with the next one.
export async function startCollector() {
  const queue = [], waiters = [];
  const server = http.createServer((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'content-type' };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      res.writeHead(200, cors);
      res.end('{}');
      let msg;
      try { msg = JSON.parse(body); } catch { msg = { raw: body }; }
      msg.at = Date.now();
      const w = waiters.shift();
      if (w) w(msg); else queue.push(msg);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/report`,
    next(timeout = 20000) {
      if (queue.length) return Promise.resolve(queue.shift());
      return new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('no report from the page within ' + timeout + ' ms')), timeout);
        waiters.push((m) => { clearTimeout(t); resolve(m); });
      });
    },
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}

// Starts veltra under xvfb-run with openbox; env adds to a clean environment.
export function startShell({ appData, env = {}, cwd = appData } = {}) {
  const script = 'openbox >/dev/null 2>&1 & sleep 0.3; exec "$0"';
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', 'bash', '-c', script, shellBin], {
    cwd, env: { PATH: process.env.PATH, HOME: process.env.HOME, LOCALAPPDATA: appData, VELTRA_SERVICE_BASE: 'off', ...env },
    stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return {
    child, exited, output: () => output,
    stop() { try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ } return exited; },
  };
}

// A page that lets a test drive it: it long-polls the driver for work (a desktop command to
// invoke, or a function body to run) and posts the answer back. Its key is path + query.
export function driverPage(driverUrl, title = 'driver') {
  return `<!DOCTYPE html><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:#fff}</style>
<body>${driverScript(driverUrl)}</body>`;
}

// The driver loop of driverPage as one script element, to put into a real page.
export function driverScript(driverUrl) {
  return `<script>
window.__clicks = 0;
addEventListener('mousedown', () => { window.__clicks++; });
(async function loop() {
  const key = location.pathname + location.search;
  for (;;) {
    let job;
    try { job = await (await fetch(${JSON.stringify(driverUrl)} + '/next?key=' + encodeURIComponent(key))).json(); }
    catch (e) { await new Promise((r) => setTimeout(r, 200)); continue; }
    if (!job.id) continue;
    let out;
    try {
      out = { value: job.js ? await (new Function(job.js))() : await window.__VELTRA__.invoke(job.name, job.args) };
    } catch (e) { out = { err: e, type: typeof e }; }
    await fetch(${JSON.stringify(driverUrl)} + '/result', { method: 'POST', body: JSON.stringify({ id: job.id, ...out }) });
  }
})();
</script>`;
}

// A copy of web/ in `appWeb` whose pages get extra script elements right after their security
// policy, which is widened to loopback so that they reach the test's servers. extra: page
// file name → markup.
export function webWithScripts(appWeb, extra) {
  fs.cpSync(path.join(repoRoot, 'web'), appWeb, { recursive: true });
  for (const [page, markup] of Object.entries(extra)) {
    const file = path.join(appWeb, page);
    // The driver reaches its server and runs the tests' code (new Function): only these copies allow it.
    let html = fs.readFileSync(file, 'utf8').replace('connect-src ', 'connect-src http://127.0.0.1:* ')
      .replace("script-src 'self'", "script-src 'self' 'unsafe-eval'");
    html = html.replace(/(<meta http-equiv="Content-Security-Policy"[^>]*>)/, (m) => m + '\n' + markup);
    fs.writeFileSync(file, html);
  }
}

// The driver server: call(key, name, args) invokes a command from the page with that key;
// js(key, body) runs a function body there; ready(key) waits for the page to poll.
export async function startDriver() {
  const jobs = new Map(), waiting = new Map(), results = new Map(), seen = new Set();
  let nextId = 1;
  const take = (key) => { const q = jobs.get(key); return q && q.length ? q.shift() : null; };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const cors = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
    if (url.pathname === '/next') {
      const key = url.searchParams.get('key');
      seen.add(key);
      const job = take(key);
      if (job) { res.writeHead(200, cors); res.end(JSON.stringify(job)); return; }
      const t = setTimeout(() => { waiting.delete(key); res.writeHead(200, cors); res.end('{}'); }, 20000);
      const deliver = (j) => { clearTimeout(t); res.writeHead(200, cors); res.end(JSON.stringify(j)); };
      waiting.set(key, deliver);
      // A page that went away (its window closed) must not swallow the next job.
      res.on('close', () => { if (!res.writableEnded && waiting.get(key) === deliver) { clearTimeout(t); waiting.delete(key); } });
      return;
    }
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      res.writeHead(200, cors);
      res.end('{}');
      const r = JSON.parse(body || '{}');
      results.get(r.id)?.(r);
      results.delete(r.id);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  const send = (key, job, timeout = 15000) => new Promise((resolve, reject) => {
    job.id = nextId++;
    const t = setTimeout(() => reject(new Error(`no answer from ${key} for ${JSON.stringify(job)}`)), timeout);
    results.set(job.id, ({ id, ...r }) => { clearTimeout(t); resolve(r); });
    const w = waiting.get(key);
    if (w) { waiting.delete(key); w(job); } else { if (!jobs.has(key)) jobs.set(key, []); jobs.get(key).push(job); }
  });
  return {
    url,
    call: (key, name, args) => send(key, { name, args }),
    js: (key, body) => send(key, { js: body }),
    async ready(key, timeout = 15000) {
      const end = Date.now() + timeout;
      while (!seen.has(key)) {
        if (Date.now() > end) throw new Error('page ' + key + ' never came up');
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    forget(key) { seen.delete(key); },
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}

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
    cwd, env: { PATH: process.env.PATH, HOME: process.env.HOME, LOCALAPPDATA: appData, ...env },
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

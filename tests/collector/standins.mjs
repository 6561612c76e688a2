// Stand-ins for the outside parties of the collector, on loopback: the live platform (live page,
// reflow page, short links, visitor cookie, push socket, main web page) and, until the real one
// takes its place, the local service's key and push paths. Plus a runner for the collector's
// programs with their settings pointed at them.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { waitFor } from '../support/wait.mjs';

export const collectorDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'collector');
const { WebSocketServer } = createRequire(path.join(collectorDir, 'package.json'))('ws');

// The platform. `pages` maps a path to { status, headers, body } or a function of the request.
export async function startPlatform() {
  const p = {
    pages: new Map(),
    pushes: [], // push connections: { ws, url, headers, fromBrowser }
    cookieRequests: [],
    // Node clients (the direct mode) get nothing when false; the live page's socket always works.
    feedDirect: true,
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'POST' && url.pathname === '/ttwid/union/register/') {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        p.cookieRequests.push({ headers: req.headers, body: JSON.parse(body) });
        res.writeHead(200, { 'Set-Cookie': 'ttwid=visitor-abc; Path=/; HttpOnly', 'Content-Type': 'application/json' });
        res.end('{"status_code":0}');
      });
      return;
    }
    let page = p.pages.get(url.pathname);
    if (typeof page === 'function') page = page(req, url);
    if (!page) { res.writeHead(404, { 'Content-Type': 'text/html' }); res.end('<title>404</title>'); return; }
    res.writeHead(page.status || 200, { 'Content-Type': 'text/html; charset=utf-8', ...(page.headers || {}) });
    res.end(page.body || '');
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, sock, head) => {
    if (!req.url.startsWith('/webcast/im/push/v2/')) { sock.destroy(); return; }
    wss.handleUpgrade(req, sock, head, (ws) => {
      const fromBrowser = !/Chrome\/120 /.test(req.headers['user-agent'] || '');
      const conn = { ws, url: req.url, headers: req.headers, fromBrowser };
      p.pushes.push(conn);
      ws.on('error', () => {});
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  p.host = `127.0.0.1:${server.address().port}`;
  p.base = `http://${p.host}`;
  // Frames go to every open push connection that may get them.
  p.send = (frame, { browserOnly = false } = {}) => {
    let n = 0;
    for (const c of p.pushes) {
      if (c.ws.readyState !== 1 || (browserOnly && !c.fromBrowser) || (!c.fromBrowser && !p.feedDirect)) continue;
      c.ws.send(frame);
      n++;
    }
    return n;
  };
  p.openPushes = (pred = () => true) => p.pushes.filter((c) => c.ws.readyState === 1 && pred(c));
  // A live page whose own script opens the push socket, as the platform's page does.
  p.livePage = (room, title = '主播的直播间 - 抖音直播') => {
    p.pages.set('/' + room, {
      body: `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body><p>直播中</p><script>
        const ws = new WebSocket('ws://' + location.host + '/webcast/im/push/v2/?room_id=${room}');
        ws.binaryType = 'arraybuffer';
      </script></body></html>`,
    });
  };
  p.close = () => {
    for (const c of p.pushes) c.ws.terminate();
    wss.close();
    server.closeAllConnections();
    return new Promise((r) => server.close(r));
  };
  return p;
}

// The local service's two paths the collector uses: the key and the comment push.
export async function startServiceStandIn() {
  const s = { key: 'key-one', keyRequests: 0, pushes: [], refused: 0 };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const json = (status, obj) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(obj)); };
      if (req.method === 'GET' && req.url === '/api/live/local-key') { s.keyRequests++; return json(200, { ok: true, key: s.key }); }
      if (req.method === 'POST' && req.url === '/api/live/collect/push') {
        if (req.headers['x-tp-local-key'] !== s.key) { s.refused++; return json(401, { ok: false, err: '本机密钥不匹配' }); }
        s.pushes.push({ ...JSON.parse(body), contentType: req.headers['content-type'] });
        return json(200, { ok: true });
      }
      json(404, { ok: false });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  s.port = server.address().port;
  s.close = () => { server.closeAllConnections(); return new Promise((r) => server.close(r)); };
  return s;
}

export function tempDir(prefix = 'collector-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Settings that point the collector at the platform stand-in and keep its files in `data`.
export function platformEnv(platform, data, extra = {}) {
  const h = platform ? platform.host : '127.0.0.1:9';
  return {
    ...process.env,
    TP_PLATFORM_TLS: '0', TP_LIVE_HOST: h, TP_REFLOW_HOST: h, TP_PUSH_HOST: h, TP_COOKIE_HOST: h,
    TP_SHORT_HOST: h, TP_WEB_HOST: h, TP_COLLECTOR_DATA: data, TP_COLLECTOR_SETTINGS: path.join(data, 'none.json'),
    ...extra,
  };
}

// Runs one of the collector's programs; `lines` fills as it prints; `exited` resolves with the code.
export function run(script, args, env, { cwd = collectorDir } = {}) {
  const child = spawn(process.execPath, [path.join(cwd, script), ...args], { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const r = { child, lines: [], stderr: '' };
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    const parts = buf.split('\n');
    buf = parts.pop();
    r.lines.push(...parts);
  });
  child.stderr.on('data', (d) => { r.stderr += d; });
  r.exited = new Promise((resolve) => child.on('close', (code) => {
    if (buf) r.lines.push(buf);
    resolve(code);
  }));
  r.out = () => r.lines.join('\n');
  // Waits for a printed line containing `text` (or matching a RegExp); yields the line.
  r.waitLine = async (text, opts = {}) => {
    try {
      return await waitFor(() => r.lines.find((l) => (text instanceof RegExp ? text.test(l) : l.includes(text))),
        { timeout: 30000, what: `line ${text}`, ...opts });
    } catch (e) {
      e.message += `\n--- output:\n${r.out()}\n${r.stderr}`;
      throw e;
    }
  };
  r.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return r.exited;
  };
  return r;
}

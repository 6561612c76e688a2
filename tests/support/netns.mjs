// Another machine on the local network, for tests of what the service allows from outside: a
// network namespace joined to this one by a veth pair. Requests from it reach the service from
// a non-loopback address, as a phone's would. Needs root and iproute2; `peerMachine()` resolves
// to null with the reason in `peerMachine.why` where that is not possible, so tests skip clearly.
//
//   const peer = await peerMachine();   // peer.hostAddr: this machine as the peer sees it
//   const r = await peer.fetch(`http://${peer.hostAddr}:${port}/rc/status?chan=x`);
//   const s = await peer.stream(url);  await s.next(pred);  s.close();
//   peer.chromium: an executable path that runs Chromium inside the namespace
//   await peer.close();
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const AGENT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'netns-agent.mjs');

function ip(...args) {
  const r = spawnSync('ip', args, { encoding: 'utf8' });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`ip ${args.join(' ')}: ${r.stderr.trim()}`);
  return r.stdout;
}

export async function peerMachine() {
  if (typeof process.getuid === 'function' && process.getuid() !== 0) {
    peerMachine.why = 'network namespaces need root (the tests run as root in CI)';
    return null;
  }
  // Names of at most 15 characters, unique per process; a /30 that no other run of this file uses.
  const tag = `${process.pid % 100000}${Math.floor(Math.random() * 90 + 10)}`;
  const ns = `vtns${tag}`, host = `vth${tag}`, peer = `vtp${tag}`;
  const net = `10.${200 + (process.pid % 50)}.${Math.floor(Math.random() * 250)}`;
  const hostAddr = `${net}.1`, peerAddr = `${net}.2`;
  try {
    ip('netns', 'add', ns);
  } catch (e) {
    peerMachine.why = 'cannot make a network namespace here: ' + e.message;
    return null;
  }
  try {
    ip('link', 'add', host, 'type', 'veth', 'peer', 'name', peer);
    ip('link', 'set', peer, 'netns', ns);
    ip('addr', 'add', `${hostAddr}/30`, 'dev', host);
    ip('link', 'set', host, 'up');
    ip('-n', ns, 'addr', 'add', `${peerAddr}/30`, 'dev', peer);
    ip('-n', ns, 'link', 'set', peer, 'up');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    // Every address of this machine (the QR code names its LAN address) is reached through the pair.
    ip('-n', ns, 'route', 'add', 'default', 'via', hostAddr);
  } catch (e) {
    try { ip('link', 'del', host); } catch { /* not made */ }
    ip('netns', 'del', ns);
    peerMachine.why = 'cannot join a network namespace by a veth pair here: ' + e.message;
    return null;
  }

  // One agent process inside the namespace answers requests given as JSON lines.
  const agent = spawn('ip', ['netns', 'exec', ns, process.execPath, AGENT], { stdio: ['pipe', 'pipe', 'inherit'] });
  const pending = new Map(), streams = new Map();
  let seq = 0;
  readline.createInterface({ input: agent.stdout }).on('line', (line) => {
    const m = JSON.parse(line);
    if (streams.has(m.id)) return streams.get(m.id).on(m);
    const p = pending.get(m.id);
    if (p) { pending.delete(m.id); p(m); }
  });
  const ask = (m) => new Promise((resolve) => { const id = ++seq; pending.set(id, resolve); agent.stdin.write(JSON.stringify({ id, ...m }) + '\n'); });

  // A wrapper that starts Chromium inside the namespace (playwright talks to it over a pipe).
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-netns-'));
  const chromium = path.join(dir, 'chromium');

  return {
    ns, hostAddr, peerAddr,
    chromium: (exe) => {
      fs.writeFileSync(chromium, `#!/bin/sh\nexec ip netns exec ${ns} ${exe} "$@"\n`, { mode: 0o755 });
      return chromium;
    },
    // Like fetch, answered with { status, headers, text, json }.
    async fetch(url, { method = 'GET', headers = {}, body } = {}) {
      const r = await ask({ op: 'fetch', url, method, headers, body });
      if (r.error) throw new Error(r.error);
      let json = null;
      try { json = JSON.parse(r.text); } catch { /* not JSON */ }
      return { ...r, json };
    },
    // `count` copies of one raw request written at once on one connection: { statuses, bodies }.
    async pipeline(port, raw, count) {
      const r = await ask({ op: 'pipeline', host: hostAddr, port, raw, count });
      if (r.error) throw new Error(r.error);
      return r;
    },
    // An event stream opened from the peer: { status, body, events, next(pred, timeout), closed(), close() }.
    async stream(url) {
      const id = ++seq;
      const s = { status: 0, body: '', events: [], waiters: [], isClosed: false };
      const opened = new Promise((resolve) => {
        s.on = (m) => {
          if (m.status !== undefined) { s.status = m.status; s.body = m.body || ''; resolve(); }
          if (m.event !== undefined) {
            let json = null;
            try { json = JSON.parse(m.event); } catch { /* text */ }
            const ev = { text: m.event, json };
            s.events.push(ev);
            for (const w of [...s.waiters]) if (w.pred(ev)) { s.waiters.splice(s.waiters.indexOf(w), 1); w.ok(ev); }
          }
          if (m.closed) { s.isClosed = true; resolve(); }
        };
      });
      streams.set(id, s);
      agent.stdin.write(JSON.stringify({ id, op: 'stream', url }) + '\n');
      await opened;
      return {
        get status() { return s.status; }, get body() { return s.body; }, events: s.events,
        closed: () => s.isClosed,
        next(pred = () => true, timeout = 5000) {
          const hit = s.events.find(pred);
          if (hit) return Promise.resolve(hit);
          return new Promise((ok, fail) => {
            const w = { pred, ok };
            const t = setTimeout(() => { s.waiters.splice(s.waiters.indexOf(w), 1); fail(new Error('no matching event within ' + timeout + ' ms; got ' + JSON.stringify(s.events))); }, timeout);
            w.ok = (e) => { clearTimeout(t); ok(e); };
            s.waiters.push(w);
          });
        },
        close() { agent.stdin.write(JSON.stringify({ id, op: 'close' }) + '\n'); },
      };
    },
    // A WebSocket opened from the peer: { status (0 when it opened), messages, next(pred, timeout),
    // send(obj), closed(), code, close() }; messages are parsed JSON (or the text).
    async ws(url, headers = {}) {
      const id = ++seq;
      const s = { status: 0, messages: [], waiters: [], isClosed: false, code: null };
      const opened = new Promise((resolve) => {
        s.on = (m) => {
          if (m.open) resolve();
          if (m.status !== undefined) { s.status = m.status; resolve(); }
          if (m.message !== undefined) {
            let v = m.message;
            try { v = JSON.parse(m.message); } catch { /* text */ }
            s.messages.push(v);
            for (const w of [...s.waiters]) if (w.pred(v)) { s.waiters.splice(s.waiters.indexOf(w), 1); w.ok(v); }
          }
          if (m.closed) { s.isClosed = true; s.code = m.code; resolve(); }
        };
      });
      streams.set(id, s);
      agent.stdin.write(JSON.stringify({ id, op: 'ws', url, headers }) + '\n');
      await opened;
      return {
        get status() { return s.status; }, get code() { return s.code; }, messages: s.messages,
        closed: () => s.isClosed,
        next(pred = () => true, timeout = 5000) {
          const hit = s.messages.find(pred);
          if (hit) return Promise.resolve(hit);
          return new Promise((ok, fail) => {
            const w = { pred, ok };
            const t = setTimeout(() => { s.waiters.splice(s.waiters.indexOf(w), 1); fail(new Error('no matching message within ' + timeout + ' ms; got ' + JSON.stringify(s.messages))); }, timeout);
            w.ok = (e) => { clearTimeout(t); ok(e); };
            s.waiters.push(w);
          });
        },
        send(obj) { agent.stdin.write(JSON.stringify({ id, op: 'send', text: typeof obj === 'string' ? obj : JSON.stringify(obj) }) + '\n'); },
        close() { agent.stdin.write(JSON.stringify({ id, op: 'close' }) + '\n'); },
      };
    },
    async close() {
      agent.stdin.end();
      await new Promise((r) => (agent.exitCode !== null ? r() : agent.on('exit', r)));
      try { ip('link', 'del', host); } catch { /* gone with the namespace */ }
      try { ip('netns', 'del', ns); } catch { /* already gone */ }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
peerMachine.why = '';

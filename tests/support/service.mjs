// The real veltra-service on a random loopback port with its own data folder, for tests that
// need the service (relay, pages served through it, API paths). VELTRA_SERVICE_BIN overrides the
// binary (default build/bin/veltra-service).
//
//   const svc = await startService({ webDir, env: { VELTRA_SSE_HEARTBEAT_MS: '200' } });
//   await fetch(svc.url + '/ping');  ...  await svc.stop();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from './static-server.mjs';

export const serviceBin = process.env.VELTRA_SERVICE_BIN || path.join(repoRoot, 'build', 'bin', 'veltra-service');

// Resolves once the service printed its bound address; rejects with its output when it exits
// first or does not bind within `timeout` ms. Without `dataDir`, a temporary folder is made and
// removed by stop(). `args` are extra command-line arguments.
export async function startService({ dataDir, webDir, asrDir, env = {}, args = [], timeout = 10000 } = {}) {
  const ownData = !dataDir;
  const data = dataDir || fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-svc-'));
  // The collector daemon takes any free port too, unless a test names one.
  const daemonArgs = args.includes('--collector-port') ? [] : ['--collector-port', '0'];
  const argv = ['--host', '127.0.0.1', '--port', '0', '--data-dir', data, ...daemonArgs, ...args];
  if (webDir) argv.push('--web-dir', webDir);
  if (asrDir) argv.push('--asr-dir', asrDir);
  const child = spawn(serviceBin, argv, {
    env: { PATH: process.env.PATH, HOME: process.env.HOME, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  const [port, collectorPort] = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('veltra-service did not start:\n' + output)); }, timeout);
    const onData = (d) => {
      output += d;
      const m = /^veltra-service \S+ listening on (.+):(\d+)\s*$/m.exec(output);
      const c = /^collectord listening on (.+):(\d+)\s*$/m.exec(output);
      if (m && (c || /采集内核的端口/.test(output))) { clearTimeout(timer); resolve([Number(m[2]), c ? Number(c[2]) : null]); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    exited.then(({ code, signal }) => { clearTimeout(timer); reject(new Error(`veltra-service exited (${code ?? signal}):\n${output}`)); });
  });
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    // The collector daemon (HTTP and the WebSocket /solvane).
    collectorPort,
    collectorUrl: collectorPort && `http://127.0.0.1:${collectorPort}`,
    dataDir: data,
    child,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const r = await exited;
      if (ownData) fs.rmSync(data, { recursive: true, force: true });
      return r;
    },
  };
}

// Runs the service to its end (for start-up refusals); resolves with its exit code and output.
export function runServiceToExit({ dataDir, args = [], env = {}, timeout = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(serviceBin, ['--host', '127.0.0.1', '--port', '0', '--data-dir', dataDir, ...args], {
      env: { PATH: process.env.PATH, HOME: process.env.HOME, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('veltra-service kept running:\n' + output)); }, timeout);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, output }); });
  });
}

// The Linux program installer built by scripts/make-installer, run the way install_update runs
// it (--silent, not waited for): it ends the program running from the installed folder,
// replaces the folder and starts the new version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { repoRoot } from '../support/static-server.mjs';
import { waitFor } from '../support/wait.mjs';

test('the installer replaces a running program and starts the new one', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-inst-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const run = path.join(dir, 'VeltraSetup.run');
  execFileSync(path.join(repoRoot, 'scripts', 'make-installer'), [path.join(repoRoot, 'build'), run]);
  // The "old version": a program running from the installed folder.
  const prefix = path.join(dir, 'opt', 'veltra');
  fs.mkdirSync(path.join(prefix, 'bin'), { recursive: true });
  fs.copyFileSync('/bin/sleep', path.join(prefix, 'bin', 'veltra'));
  fs.writeFileSync(path.join(prefix, 'old-only'), 'x');
  const old = spawn(path.join(prefix, 'bin', 'veltra'), ['300'], { stdio: 'ignore' });
  const ended = new Promise((r) => old.on('exit', (code, signal) => r(signal)));
  await waitFor(() => { try { return fs.readlinkSync(`/proc/${old.pid}/exe`).startsWith(prefix); } catch { return false; } });
  // Without a display the new shell starts, fails, and says so in its crash log: proof it ran.
  const appData = path.join(dir, 'appdata');
  fs.mkdirSync(path.join(appData, 'com.veltra'), { recursive: true });
  const env = { PATH: process.env.PATH, HOME: dir, VELTRA_PREFIX: prefix, LOCALAPPDATA: appData };
  const out = execFileSync(run, ['--silent'], { env, encoding: 'utf8' });
  assert.equal(out, '', '--silent says nothing');
  assert.equal(await ended, 'SIGTERM');
  assert.equal(fs.existsSync(path.join(prefix, 'old-only')), false);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'opt')), ['veltra'], 'no staging folder is left');
  assert.equal(fs.readFileSync(path.join(prefix, 'bin', 'veltra')).equals(fs.readFileSync(path.join(repoRoot, 'build', 'bin', 'veltra'))), true);
  assert.ok(fs.statSync(path.join(prefix, 'bin', 'veltra-service')).mode & 0o100);
  const log = await waitFor(() => { try { return fs.readFileSync(path.join(appData, 'com.veltra', 'panic.log'), 'utf8'); } catch { return ''; } },
    { timeout: 20000, what: 'the new version to start' });
  assert.match(log, /Veltra 启动失败/);
});

// Pairing as a streamer meets it, with the phone on another machine: Chromium in a network
// namespace joined by a veth pair opens the address of the stage's QR code, drives the stage,
// keeps working from the home-screen icon, and is told to scan again when the key is renewed; a
// phone that only typed the address is refused with the reason.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, chromiumPath } from '../support/browser.mjs';
import { serviceBin } from '../support/service.mjs';
import { peerMachine } from '../support/netns.mjs';
import { setup, waitFor, PHONE, stageState } from './pages.mjs';

let env, peer, far;
test.before(async () => {
  peer = await peerMachine();
  if (!peer) return;
  env = await setup({ args: ['--host', '0.0.0.0'] });
  far = await launchBrowser({ executablePath: peer.chromium(chromiumPath()) });
});
test.after(async () => {
  await far?.close();
  await env?.close();
  await peer?.close();
});

const notice = (p) => p.locator('#notice').textContent();
const lightPc = (p) => p.locator('#lightPc').textContent();
// A second Chromium in the namespace on a loaded machine: give the far side room, and say what was awaited.
const until = (what, fn) => waitFor(fn, { timeout: 15000, what });

// The address in the stage's QR code, read back from the image by a real scanner.
async function scanStage(stage) {
  await stage.locator('#bbRc').click();
  await until('the QR address', async () => /^http:\/\//.test(await stage.locator('#rcAddrShow').textContent()));
  const src = await stage.locator('#rcQr').getAttribute('src');
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'rc-scan-')), 'qr.gif');
  fs.writeFileSync(file, Buffer.from(src.split(',')[1], 'base64'));
  const url = execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  assert.equal(url, await stage.locator('#rcAddrShow').textContent());
  await stage.locator('#rcClose').click();
  return url;
}

async function farPhone(url, context) {
  const ctx = context || await far.newContext({ locale: 'zh-CN', ...PHONE });
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e && e.stack || e)));
  await page.goto(url);
  await page.waitForFunction(() => window.RC && window.RC.channel());
  return page;
}

test('a phone on the Wi-Fi pairs by the QR code, keeps its key, and is told to scan again after a renewal', async (t) => {
  if (!peer) return t.skip('no second machine: ' + peerMachine.why);
  const stage = await env.stage();
  const url = await scanStage(stage);
  const k = new URL(url).searchParams.get('k');
  assert.equal(k, fs.readFileSync(path.join(env.svc.dataDir, 'pairing.key'), 'utf8').trim());

  const phone = await farPhone(url);
  assert.equal(new URL(phone.url()).searchParams.get('k'), null, 'the key leaves the address bar once stored');
  await until('the phone\'s computer light', async () => (await lightPc(phone)) === ' 电脑端已开');
  await phone.tap('#btnDown');
  await until('the first press on the stage', () => stage.evaluate(() => tpState.scrollY === 120));
  await until('已发送', async () => (await notice(phone)) === '已发送');

  // From the home-screen icon: the manifest's start address, no query at all.
  const home = new URL('remote.html', url).href;
  assert.equal(new URL(home).search, '');
  const again = await farPhone(home, phone.context());
  await phone.close();
  await until('the light after a start from the home screen', async () => (await lightPc(again)) === ' 电脑端已开');
  await again.tap('#btnDown');
  await until('the press from the home-screen start', () => stage.evaluate(() => tpState.scrollY === 240));

  // A stranger on the same Wi-Fi who types the address: refused, told how to pair, nothing moves.
  const stranger = await farPhone(new URL('remote.html?code=default', url).href);
  await until('the stranger\'s refusal', async () => /还没有配对.*扫描.*二维码/.test(await stranger.locator('#hint').textContent()));
  assert.equal(await lightPc(stranger), ' 电脑端未开');
  await stranger.tap('#btnPlay');
  await until('the stranger\'s failed press', async () => /^发送失败：这台手机还没有配对/.test(await notice(stranger)));
  assert.equal((await stageState(stage)).playing, false);

  // The key renewed: the paired phone is cut off and says to scan again; a new scan pairs it.
  execFileSync(serviceBin, ['renew-pairing-key', '--data-dir', env.svc.dataDir]);
  await until('the renewal\'s refusal', async () => /已失效.*重新扫描.*二维码/.test(await again.locator('#hint').textContent()));
  await again.tap('#btnDown');
  await until('the old key\'s failed press', async () => /^发送失败：配对已失效/.test(await notice(again)));
  assert.equal((await stageState(stage)).scrollY, 240);

  const rescanned = await scanStage(stage);
  assert.notEqual(new URL(rescanned).searchParams.get('k'), k);
  const paired = await farPhone(rescanned, again.context());
  await until('the light after the new scan', async () => (await lightPc(paired)) === ' 电脑端已开');
  await paired.tap('#btnDown');
  await until('the press after the new scan', () => stage.evaluate(() => tpState.scrollY === 360));
  assert.deepEqual([...env.errors(), ...paired.errors, ...stranger.errors], []);
});

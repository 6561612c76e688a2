// The channel client's pure rules in Node, NuvraQR read back by a real scanner, and the stage's
// remote panel drawing the internet address of a service that has one.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { repoRoot } from '../support/static-server.mjs';
import { setup, waitFor } from './pages.mjs';

const require = createRequire(import.meta.url);
const TPChannel = require(path.join(repoRoot, 'web/channel.js'));

test('relay base, pair code and message parsing rules', () => {
  const bases = [
    // [page path, served inside the relay namespace, base]
    ['/teleprompter.html', false, '/rc'],
    ['/', false, '/rc'],
    ['/console.html', false, '/rc'],
    ['/teleprompter/', false, '/teleprompter/rc'],
    ['/teleprompter/teleprompter.html', false, '/teleprompter/rc'],
    ['/rc/remote.html', true, '/rc'],
    ['/teleprompter/rc/remote.html', true, '/teleprompter/rc'],
  ];
  for (const [p, inside, want] of bases) assert.equal(TPChannel.relayBase(p, inside), want, p);

  const codes = [['  shop1 ', 'shop1'], ['', 'default'], ['   ', 'default'], [null, 'default'], [42, 'default']];
  for (const [c, want] of codes) assert.equal(TPChannel.channelName(c), 'teleprompter-' + want, String(c));

  const parsed = [
    ['{"type":"toggle"}', { type: 'toggle' }],
    [{ type: 'size', value: 50 }, { type: 'size', value: 50 }],
    ['not json', null], ['[1,2]', null], ['"toggle"', null], ['{"value":1}', null], ['{"type":3}', null], [null, null],
  ];
  for (const [data, want] of parsed) assert.deepEqual(TPChannel.parse(data), want, JSON.stringify(data));
});

test('NuvraQR encodes addresses and Chinese text as UTF-8 that a scanner reads back', () => {
  globalThis.qrcode = require(path.join(repoRoot, 'web/vendor/qrcode-generator.js'));
  const NuvraQR = require(path.join(repoRoot, 'web/qr.js'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rc-qr-'));
  try {
    for (const text of ['http://192.168.1.20:8788/rc/remote.html?code=%E5%BA%97%E9%93%BA1', '配对码：直播间一号']) {
      const url = NuvraQR(text, 4);
      assert.match(url, /^data:image\/gif;base64,/);
      const file = path.join(dir, 'q.gif');
      fs.writeFileSync(file, Buffer.from(url.split(',')[1], 'base64'));
      const out = execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
      assert.equal(out, text);
    }
    assert.equal(NuvraQR('x'.repeat(5000), 4), '', 'too long for any version');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    delete globalThis.qrcode;
  }
});

test('the remote panel: internet tab with a QR code, the pair code in effect, the fallback when unreachable', async () => {
  const env = await setup({ settings: { publicUrl: 'https://tp.example.com', publicReachable: false } });
  try {
    const stage = await env.stage({ code: '<i>店铺</i>' });
    await stage.locator('#bbRc').click();
    await waitFor(() => stage.locator('#rcFallback').isVisible());
    // The service of this suite listens on loopback only: the panel says phone access is off and
    // where to turn it on, not that the Wi-Fi is missing.
    assert.match(await stage.locator('#rcFallback').textContent(), /^手机访问没有打开.*settings\.json.*lanAccess.*true/);
    assert.equal(await stage.locator('#rcAddrShow').textContent(), '—');

    await stage.locator('#rcTab-wan').click();
    // The stage is on this computer: its addresses carry the pairing key for the phone.
    const key = fs.readFileSync(path.join(env.svc.dataDir, 'pairing.key'), 'utf8').trim();
    const want = 'https://tp.example.com/rc/remote.html?code=' + encodeURIComponent('<i>店铺</i>') + '&k=' + key;
    await waitFor(async () => (await stage.locator('#rcAddrShow').textContent()) === want);
    assert.match(await stage.locator('#rcQr').getAttribute('src'), /^data:image\/gif;base64,/);
    assert.equal(await stage.locator('#rcCode b').textContent(), '<i>店铺</i>');
    assert.equal(await stage.locator('#rcCode i').count(), 0);
    assert.match(await stage.locator('#rcFallback').textContent(), /公网通道当前不通/);
    assert.equal(await stage.locator('#rcDotWan').getAttribute('data-state'), 'bad');
    assert.equal(await stage.locator('#rcDotLan').getAttribute('data-state'), 'bad');

    await stage.locator('#rcClose').click();
    assert.equal(await stage.locator('#rcDlg').isHidden(), true);

    // Reopened (after a renewal, say): until the fresh answer arrives the panel shows no code at
    // all, never the last one, whose key may no longer pair.
    let release;
    const held = new Promise((r) => { release = r; });
    await stage.route('**/rc/net?*', async (r) => { await held; await r.continue(); });
    await stage.evaluate(() => TP_RC.open());
    assert.equal(await stage.locator('#rcQr').isHidden(), true);
    assert.equal(await stage.locator('#rcAddrShow').textContent(), '正在获取…');
    release();
    await waitFor(async () => (await stage.locator('#rcAddrShow').textContent()) === want);
    assert.equal(await stage.locator('#rcQr').isHidden(), false);
    await stage.unroute('**/rc/net?*');
    await stage.evaluate(() => TP_RC.close());

    // The settings dialog's address field, and the pair-code field storing and reloading.
    await stage.locator('#bbDrawer').click();
    await stage.locator('#drawerSettings').click();
    await waitFor(async () => (await stage.locator('#rcAddr').inputValue()) === want);

    // Listening on the network but with no address found: the Wi-Fi is the likely cause.
    await stage.route('**/rc/net?*', (r) => r.fulfill({ contentType: 'application/json',
      body: JSON.stringify({ ok: true, lan: [], wan: { ok: false, url: '' }, code: 'x', lanAccess: true }) }));
    await stage.evaluate(() => { TP_RC.tab('lan'); TP_RC.open(); });
    await waitFor(async () => (await stage.locator('#rcFallback').textContent()) === '没找到局域网地址 —— 电脑可能没连上 Wi-Fi 或网线。');
    await stage.evaluate(() => TP_RC.close());
    await stage.locator('#pairCode').fill('  shop2 ');
    await Promise.all([stage.waitForEvent('load'), stage.locator('#pairCode').dispatchEvent('change')]);
    await stage.waitForSelector('html[data-stage-ready="1"]');
    assert.equal(await stage.evaluate(() => TP_RC.channel().name), 'teleprompter-shop2');
    assert.deepEqual(stage.errors, []);
  } finally {
    await env.close();
  }
});

// Screenshot and recording in Chromium with its fake screen: one stream kept across shots, the
// PNG and webm downloads with their names, the recording button's look, ending the share during
// a recording, a refused or missing screen capture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser, newPage, ARGS } from '../support/browser.mjs';
import { startStaticServer } from '../support/static-server.mjs';
import { openStage, storageWith } from './support.mjs';

const FLAGS = ['--use-fake-device-for-media-stream', '--auto-select-desktop-capture-source=Entire screen'];

// Counts the page's requests for a screen and keeps the last stream granted.
function watchCapture() {
  const md = navigator.mediaDevices;
  const real = md && md.getDisplayMedia ? md.getDisplayMedia.bind(md) : null;
  window.__asks = 0;
  if (real) {
    md.getDisplayMedia = (c) => { window.__asks++; return real(c).then((s) => { window.__stream = s; return s; }); };
  }
}

const toast = (page) => page.$eval('#toast', (e) => e.textContent);
const recOn = (page) => page.$eval('#bbRec', (e) => e.classList.contains('rec-on'));

async function saved(page, press, pattern) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(press)]);
  assert.match(dl.suggestedFilename(), pattern);
  return fs.readFileSync(await dl.path());
}

test('screen capture', async (t) => {
  const server = await startStaticServer();
  const browser = await launchBrowser({ args: [...ARGS, ...FLAGS] });
  t.after(async () => { await browser.close(); await server.close(); });
  const env = { server, browser };

  async function stage(init) {
    const page = await newPage(browser, { viewport: { width: 1280, height: 800 }, acceptDownloads: true });
    if (init) await init(page);
    await page.addInitScript(watchCapture);
    return openStage(env, { page, prepare: storageWith({ tp_settings: { script: '截图测试稿\n第二行' } }) });
  }

  await t.test('two shots ask for the screen once and save PNGs', async () => {
    const page = await stage();
    for (let i = 0; i < 2; i++) {
      const png = await saved(page, '#bbShot', /^nuvra-shot-\d{13}\.png$/);
      assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      assert.equal(png.readUInt32BE(16), 1280); // the fake screen's width
      assert.equal(await toast(page), '截图已保存');
    }
    assert.equal(await page.evaluate(() => window.__asks), 1);
    await page.close();
  });

  await t.test('recording: red while running, a webm on the second press, the stream kept', async () => {
    const page = await stage();
    await page.click('#bbRec');
    await page.waitForFunction(() => document.getElementById('bbRec').classList.contains('rec-on'));
    assert.equal(await toast(page), '正在录屏… 再点一次「录屏」停止并保存');
    await page.waitForTimeout(600); // some video to record
    const webm = await saved(page, '#bbRec', /^nuvra-rec-\d{13}\.webm$/);
    assert.ok(webm.length > 100);
    assert.deepEqual([...webm.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]); // EBML
    await page.waitForFunction(() => document.getElementById('toast').textContent === '录屏已保存');
    assert.equal(await recOn(page), false);
    await saved(page, '#bbShot', /^nuvra-shot-/);
    assert.equal(await page.evaluate(() => window.__asks), 1);
    await page.close();
  });

  await t.test('ending the share during a recording saves it; the next shot asks again', async () => {
    const page = await stage();
    await page.click('#bbRec');
    await page.waitForFunction(() => document.getElementById('bbRec').classList.contains('rec-on'));
    await page.waitForTimeout(400);
    const [dl] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => {
      // What the browser does when the user presses its own "stop sharing": the track ends.
      const track = window.__stream.getVideoTracks()[0];
      track.stop();
      track.dispatchEvent(new Event('ended'));
    })]);
    assert.match(dl.suggestedFilename(), /^nuvra-rec-\d+\.webm$/);
    await page.waitForFunction(() => document.getElementById('toast').textContent === '录屏已保存');
    assert.equal(await recOn(page), false);
    await saved(page, '#bbShot', /^nuvra-shot-/);
    assert.equal(await page.evaluate(() => window.__asks), 2);
    await page.close();
  });

  await t.test('a refused picker and a browser without screen capture: a message, nothing changes', async () => {
    const cases = [
      { name: 'refused', init: (page) => page.route(/teleprompter\.html/, async (route) => {
        const res = await route.fetch();
        await route.fulfill({ response: res, headers: { ...res.headers(), 'permissions-policy': 'display-capture=()' } });
      }), want: /^已取消或捕获失败：.+/ },
      { name: 'unsupported', init: (page) => page.addInitScript(() => { delete MediaDevices.prototype.getDisplayMedia; }),
        want: /^当前浏览器不支持屏幕捕获（请用 Chrome \/ Edge）$/ },
    ];
    for (const c of cases) {
      const page = await stage(c.init);
      for (const press of ['#bbRec', '#bbShot']) {
        await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
        await page.click(press);
        await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
        assert.match(await toast(page), c.want, c.name + ' ' + press);
        assert.equal(await recOn(page), false);
        assert.deepEqual(await page.evaluate(() => TP_CAPTURE.state()), { stream: false, recording: false });
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
});

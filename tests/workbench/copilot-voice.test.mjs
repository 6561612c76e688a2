// The co-pilot's voice input in real Chromium against the real service: the offline engine with
// the tone test model (tests/asr/support.mjs) heard through Chromium's fake microphone, the
// text taken over as a comment and answered by a stand-in model; without a model the view says
// how to install one; a refused microphone says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openLoggedOut, waitToast } from './support.mjs';
import { prepareAsr, launchWithSpeech } from '../asr/support.mjs';
import { launchBrowser, ARGS } from '../support/browser.mjs';
import { startFakeAI } from '../support/fake-ai.mjs';
import { waitInPage } from '../support/wait.mjs';

const state = (page) => page.$eval('#auVoiceState', (e) => e.textContent);
let fx;
before(() => { fx = prepareAsr(); });
after(() => fx.cleanup());

test('without a model installed the view names the install command', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/solvane' });
  assert.equal(await state(page), '引擎未加载（首次需下载约 460MB）');
  assert.equal(await page.$eval('#auAsrWarn', (w) => w.hidden), false);
  await page.click('#auWarmBtn');
  await waitToast(page, '引擎预热失败');
  assert.match(await state(page), /^预热失败：还没有安装离线语音模型：.*veltra-service install-asr-model/);
  await page.click('#auMicBtn');
  await waitToast(page, '离线识别引擎加载失败，可点「预热引擎」重试');
  assert.match(await state(page), /^引擎加载失败：.*install-asr-model/);
  assert.equal(await page.$eval('#auMicLabel', (e) => e.textContent), '引擎加载失败');
});

test('warm-up, then speech through the fake microphone becomes the comment and a line', async (t) => {
  const fake = await startFakeAI();
  t.after(() => fake.close());
  fake.say('春天的款都在');
  const env = await workbenchEnv(t, { args: ['--asr-dir', fx.dir],
    settings: { copilotModels: [{ name: 'steady', url: fake.url, wire: 'native' }] } });
  const { browser } = await launchWithSpeech(fx, ['春夏秋冬']);
  t.after(() => browser.close());
  const page = await openLoggedOut({ ...env, browser }, { url: '#/solvane' });
  await page.click('#auWarmBtn');
  await waitToast(page, '语音引擎预热完成');
  assert.match(await state(page), /^引擎已就绪（本次用时 \d+s），现在可以开播用了$/);
  assert.equal(await page.$eval('#auWarmBtn', (b) => b.textContent), '已预热');
  await page.click('#auWarmBtn');
  assert.equal(await state(page), '引擎已就绪，无需预热');

  await page.click('#auMicBtn');
  await waitToast(page, '开始识别，说话即可');
  assert.equal(await page.$eval('#auMicLabel', (e) => e.textContent), '正在听…（点此停止）');
  await waitInPage(page, () => !document.getElementById('auVoiceUse').disabled, undefined, { timeout: 30000 });
  assert.equal(await page.inputValue('#auVoiceText'), '春夏秋冬');
  assert.equal(await state(page), '识别到一句话，可以直接生成话术');
  // Nothing went to the model before the streamer took the text over.
  assert.equal(fake.requests.length, 0);
  await page.click('#auVoiceUse');
  await waitInPage(page, () => document.getElementById('auScript').dataset.line === '春天的款都在');
  assert.equal(await page.inputValue('#auDm'), '春夏秋冬');
  assert.equal(await state(page), '已停止', 'taking the text over stops listening');
  assert.match(fake.requests.at(-1).body.messages[1].content, /<<<\n春夏秋冬\n>>>/);
  assert.deepEqual(page.errors, []);
});

test('a refused microphone says so, not that the engine is ready', async (t) => {
  const env = await workbenchEnv(t, { args: ['--asr-dir', fx.dir] });
  // Without the fake permission UI headless Chromium refuses the microphone.
  const strict = await launchBrowser({ args: [...ARGS.filter((a) => a !== '--use-fake-ui-for-media-stream'), '--use-fake-device-for-media-stream'] });
  t.after(() => strict.close());
  const page = await openLoggedOut({ ...env, browser: strict }, { url: '#/solvane' });
  await page.click('#auMicBtn');
  await waitToast(page, '麦克风权限被拒绝，请在浏览器地址栏右侧允许麦克风');
  assert.equal(await state(page), '麦克风权限被拒绝，请在浏览器地址栏右侧允许麦克风');
  assert.equal(await page.$eval('#auMicLabel', (e) => e.textContent), '语音输入');
});

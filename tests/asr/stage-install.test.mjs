// The stage served by veltra-service: with a model installed by install-asr-model it loads the
// engine and model from the service; with none installed it says so and what to do, and
// following says the engine is not installed instead of "still loading".
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { prepareAsr, launchWithSpeech, openStage, waitToast, SCRIPT } from './support.mjs';
import { waitInPage } from '../support/wait.mjs';
import { startService } from '../support/service.mjs';

const NO_MODEL = '还没有安装离线语音模型：在这台电脑上运行「veltra-service install-asr-model 模型压缩包或文件夹」，装好后刷新本页';
let fx, browser;
before(async () => {
  fx = prepareAsr();
  ({ browser } = await launchWithSpeech(fx, ['春夏秋冬']));
});
after(async () => {
  await browser?.close();
  fx?.cleanup();
});

test('a model installed with the command is loaded by the stage the service serves', async () => {
  const svc = await startService({ asrDir: fx.dir });
  try {
    const page = await openStage(browser, svc.url, SCRIPT);
    await waitToast(page, '离线语音引擎已就绪，点「跟读」即可使用（不上传任何音频）');
    assert.equal(await page.textContent('#stEngine'), '● 离线引擎就绪 · 离线中文 ASR（green）');
    await page.context().close();
  } finally { await svc.stop(); }
});

test('without a model the stage says how to install one, and following says it is not installed', async () => {
  const empty = path.join(fx.dir, 'empty');
  fs.mkdirSync(empty, { recursive: true });
  const svc = await startService({ asrDir: empty });
  try {
    const page = await openStage(browser, svc.url, SCRIPT, {
      // The browser's recogniser would need Google's servers: this stage has none.
      init: () => { delete window.webkitSpeechRecognition; delete window.SpeechRecognition; },
    });
    await waitToast(page, NO_MODEL);
    assert.equal(await page.textContent('#stEngine'), '● 离线模型未安装 · 离线中文 ASR（green）');
    await page.click('#bbFollow');
    await waitToast(page, NO_MODEL);
    await waitInPage(page, () => !tpState.followStarting);
    assert.equal(await page.evaluate(() => tpState.follow), false);
    await page.context().close();
  } finally { await svc.stop(); }
});

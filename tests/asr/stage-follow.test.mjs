// Follow-reading on the real stage page in Chromium with the built engine, the tone test model
// and the fake microphone: start-up warm-up and chip, following the speech forward and never
// back, the pause button ending it, a reload's reminder, the engine choice, and the failure
// messages. The frame loop's part (easing, takeover, guard, home) is stage-loop.test.mjs.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, ARGS } from '../support/browser.mjs';
import { prepareAsr, startAsrServer, launchWithSpeech, openStage, tokenAfter, waitToast, SCRIPT } from './support.mjs';
import { waitInPage } from '../support/wait.mjs';

let fx, srv, browser;

before(async () => {
  fx = prepareAsr();
  srv = await startAsrServer(fx);
  ({ browser } = await launchWithSpeech(fx, ['春夏秋冬', '山水风月']));
});
after(async () => {
  await browser?.close();
  await srv?.close();
  fx?.cleanup();
});

const open = (b = browser, base = srv.url, init) => openStage(b, base, SCRIPT, { init });
const toastText = (page) => page.evaluate(() => document.getElementById('toast')?.textContent || '');

test('start-up warms the engine; following moves the target to the spoken place and never back; stopping releases the microphone', async () => {
  srv.opts = {};
  const page = await open();
  await waitToast(page, '离线语音引擎已就绪，点「跟读」即可使用（不上传任何音频）');
  assert.equal(await page.textContent('#stEngine'), '● 离线引擎就绪 · 离线中文 ASR（green）');
  assert.deepEqual(await page.$$eval('#engineSel option', (os) => os.map((o) => [o.value, o.textContent])),
    [['local-wasm', '离线中文 ASR（green）'], ['web-speech', '内置语音识别（yellow）']]);

  await page.click('#bbFollow');
  await waitInPage(page, () => tpState.follow && tpState.engine && tpState.engine.id === 'local-wasm');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tp_follow_on')), '1');
  assert.equal(await page.isVisible('#followStatus'), true);
  const first = await tokenAfter(page, '春夏秋冬'), second = await tokenAfter(page, '山水风月');
  await waitInPage(page, (i) => tpState.follower.targetIdx === i, first, { timeout: 15000 });
  assert.equal(await page.textContent('#transcript'), '春夏秋冬');
  await waitInPage(page, (i) => tpState.follower.targetIdx === i, second, { timeout: 15000 });
  // The microphone loops back to the first utterance, far behind now: the target stays.
  await waitInPage(page, () => document.getElementById('transcript').textContent === '春夏秋冬', null, { timeout: 15000 });
  assert.equal(await page.evaluate(() => tpState.follower.targetIdx), second);
  assert.match(await page.textContent('#followStatus'), /^跟读 \d+%$/);

  // The start button reads "🎙 跟读中"; pressing it pauses, which ends following too.
  assert.equal(await page.textContent('#btnPlay'), '🎙 跟读中');
  const mic = await page.evaluateHandle(() => tpState.micStream);
  await page.click('#bbPause');
  assert.deepEqual(await page.evaluate((s) => ({ follow: tpState.follow, playing: tpState.playing, mic: s.getTracks().map((t) => t.readyState),
    label: document.getElementById('btnPlay').textContent }), mic), { follow: false, playing: false, mic: ['ended'], label: '▶ 开始' });
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tp_follow_on')), null);
  assert.equal(await page.isVisible('#followStatus'), false);
  assert.equal(await page.textContent('#transcript'), '');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('F starts following; a reload during following reminds instead of restarting; the chosen engine is stored', async () => {
  srv.opts = {};
  const page = await open();
  await waitInPage(page, () => TP_ASR.isReady());
  await page.keyboard.press('f');
  await waitInPage(page, () => tpState.follow && sessionStorage.getItem('tp_follow_on') === '1');
  // Recorded from the reload's first moment: a later notice may replace the reminder at once.
  await page.addInitScript(recordToasts);
  await page.reload();
  await page.waitForSelector('html[data-stage-ready="1"]');
  await waitInPage(page, (t) => window.__toasts.includes(t), '本场上次开着语音跟读，点「跟读」或按 F 重新连麦克风');
  assert.equal(await page.evaluate(() => tpState.follow), false);
  await page.click('#bbDrawer');
  await page.selectOption('#engineSel', 'web-speech');
  assert.equal(await toastText(page), '已切换到「内置语音识别（yellow）」，下次点「跟读」生效');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tp_settings')).engineId), 'web-speech');
  // The next start uses the built-in recogniser although the offline one is ready; headless
  // Chromium's answers "audio-capture", which ends following with its message.
  await page.evaluate(recordToasts);
  await page.click('#drawerClose');
  await page.click('#bbFollow');
  await waitInPage(page, () => __toasts.includes('没找到麦克风设备'));
  await waitInPage(page, () => !tpState.follow && !tpState.playing && !tpState.micStream);
  assert.deepEqual(await page.evaluate(() => __toasts), ['没找到麦克风设备']);
  await page.context().close();
});

// Every text the toast shows from now on, in order, in window.__toasts. Also usable as an init
// script (before the page has a body); a second call only starts the list afresh.
function recordToasts() {
  window.__toasts = [];
  if (window.__toastWatch) return;
  window.__toastWatch = true;
  const watch = () => {
    let last = document.getElementById('toast')?.textContent || '';
    new MutationObserver(() => {
      const t = document.getElementById('toast')?.textContent || '';
      if (t && t !== last) __toasts.push(t);
      last = t;
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  };
  if (document.body) watch(); else document.addEventListener('DOMContentLoaded', watch);
}

test('with the reply view on, following reads each reply to 98 % and marks it read once, leaves the script alone, and goes back to the script with the view', async () => {
  srv.opts = {};
  const page = await open();
  await waitInPage(page, () => TP_ASR.isReady());
  await page.evaluate(() => { tpState.scrollY = 500; TP_RENDER.draw(); });
  const read = () => page.evaluate(() => TP_REPLY.getQ().map((it) => [it.id, it.read]));
  await page.evaluate(() => {
    window.__marks = [];
    TP_REPLY.append({ id: 'r1', text: '春夏，秋冬！', dm: '问' });
    TP_REPLY.append({ id: 'r2', text: '山水风月', dm: '问' });
  });
  assert.equal(await page.evaluate(() => TP_REPLY.view()), true);

  await page.click('#bbFollow');
  await waitInPage(page, () => tpState.follow && tpState.follower && tpState.follower.reply);
  await waitInPage(page, () => TP_REPLY.getQ()[0].read, null, { timeout: 15000 });
  assert.deepEqual(await read(), [['r1', true], ['r2', false]]);
  await waitInPage(page, () => TP_REPLY.getQ()[1].read, null, { timeout: 15000 });
  // Every reply read: nothing to follow; the script under the view never moved.
  assert.deepEqual(await page.evaluate(() => ({ follower: tpState.follower, y: tpState.scrollY, read: document.querySelectorAll('#script .read').length })),
    { follower: null, y: 500, read: 0 });
  // Back to r2 by hand and read out again: following marks each reply only once.
  await page.evaluate(() => TP_REPLY.prev());
  assert.equal(await page.evaluate(() => tpState.follower.reply), true);
  await waitInPage(page, () => tpState.follower.aligner.progress() >= 0.98, null, { timeout: 15000 });
  assert.deepEqual(await read(), [['r1', true], ['r2', false]]);

  // "返回稿面": the script is followed again, from its start (none was followed before).
  await page.click('#rpBackBtn');
  assert.deepEqual(await page.evaluate(() => ({ reply: tpState.follower.reply, idx: tpState.follower.targetIdx })), { reply: false, idx: 0 });
  const first = await tokenAfter(page, '春夏秋冬');
  // The next words heard steer the script again.
  await waitInPage(page, (i) => {
    const st = tpState, idx = st.follower.targetIdx;
    return idx >= i && Math.abs(st.scrollY - Math.max(0, st.tops[idx] - TP_RENDER.guideY())) < 1;
  }, first, { timeout: 20000 });
  await page.context().close();
});

// After a failed or lost follow session the start button still plays at the steady speed.
async function steadyStillPlays(page) {
  const y0 = await page.evaluate(() => tpState.scrollY);
  await page.click('#bbPlay');
  await waitInPage(page, (y) => tpState.playing && !tpState.follow && tpState.scrollY > y + 20, y0);
  await page.click('#bbPause');
}

test('failure paths end in their message with the stage stopped, the microphone released and steady play usable', async (t) => {
  // No engine: the model is missing and the browser has no Web Speech recogniser.
  await t.test('no engine', async () => {
    srv.opts = { status: { '/asr-models/tokens.txt': 404 } };
    const page = await open(browser, srv.url, () => {
      delete window.webkitSpeechRecognition; delete window.SpeechRecognition;
      const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      navigator.mediaDevices.getUserMedia = async (c) => (window.__mic = await gum(c));
    });
    await waitInPage(page, () => TP_ASR.phase() === 'error');
    assert.equal(await page.textContent('#stEngine'), '● 离线引擎加载失败 · 离线中文 ASR（green）');
    // The same text may still stand from start-up: count the notices the press itself gives.
    await page.evaluate(() => {
      const shown = window.__said = [];
      const show = window.toast;
      window.toast = (msg, kind) => { shown.push(String(msg)); show(msg, kind); };
    });
    await page.click('#bbFollow');
    // The offline engine failed: say why, not that the browser lacks a recogniser.
    await waitInPage(page, (t) => __said.includes(t), '离线引擎加载失败：模型下载失败 404 asr-models/tokens.txt');
    await waitInPage(page, () => window.__mic && !tpState.follow);
    const s = await page.evaluate(() => ({ follow: tpState.follow, playing: tpState.playing, mic: window.__mic.getTracks().map((x) => x.readyState) }));
    assert.deepEqual(s, { follow: false, playing: false, mic: ['ended'] });
    await steadyStillPlays(page);
    await page.context().close();
  });

  // The offline engine is wanted (the list's first entry) but failed: the built-in one stands in, and the notice says why.
  await t.test('offline engine not ready', async () => {
    srv.opts = { status: { '/asr-models/tokens.txt': 404 } };
    const page = await open();
    await waitInPage(page, () => TP_ASR.phase() === 'error');
    await page.evaluate(recordToasts);
    await page.click('#bbFollow');
    await waitInPage(page, () => __toasts.includes('没找到麦克风设备'));
    assert.deepEqual(await page.evaluate(() => __toasts), ['离线引擎加载失败：模型下载失败 404 asr-models/tokens.txt；先用内置识别', '没找到麦克风设备']);
    await waitInPage(page, () => !tpState.follow && !tpState.playing && !tpState.micStream);
    await page.context().close();
  });

  // The built-in recogniser stops by itself after some quiet (a stand-in for the browser's
  // speech service, which is not reachable here).
  await t.test('built-in recogniser ends by itself', async () => {
    srv.opts = {};
    const page = await open(browser, srv.url, () => {
      window.SpeechRecognition = window.webkitSpeechRecognition = class { constructor() { window.__rec = this; } start() {} stop() {} };
      const s = JSON.parse(localStorage.getItem('tp_settings'));
      localStorage.setItem('tp_settings', JSON.stringify({ ...s, engineId: 'web-speech' }));
    });
    await waitInPage(page, () => TP_ASR.isReady()); // its notice would replace ours
    await page.click('#bbFollow');
    await waitInPage(page, () => tpState.follow && tpState.engine && tpState.engine.id === 'web-speech' && window.__rec);
    const mic = await page.evaluateHandle(() => tpState.micStream);
    await page.evaluate(() => __rec.onend());
    await waitToast(page, '识别中断了（浏览器常因静默几秒自动停），点「跟读」重新开始');
    assert.deepEqual(await page.evaluate((s) => ({ follow: tpState.follow, playing: tpState.playing, mic: s.getTracks().map((x) => x.readyState),
      label: document.getElementById('btnPlay').textContent }), mic), { follow: false, playing: false, mic: ['ended'], label: '▶ 开始' });
    await page.context().close();
  });

  // The device goes away mid-session (unplugged, revoked): the browser ends the track.
  await t.test('microphone gone while following', async () => {
    srv.opts = {};
    const page = await open();
    await waitInPage(page, () => TP_ASR.isReady());
    await page.click('#bbFollow');
    await waitInPage(page, () => tpState.follow && tpState.engine);
    const mic = await page.evaluateHandle(() => tpState.micStream);
    await page.evaluate((s) => s.getAudioTracks()[0].dispatchEvent(new Event('ended')), mic);
    await waitToast(page, '麦克风断开了：检查麦克风后点「跟读」重新开始');
    assert.deepEqual(await page.evaluate((s) => ({ follow: tpState.follow, playing: tpState.playing, mic: s.getTracks().map((x) => x.readyState) }), mic),
      { follow: false, playing: false, mic: ['ended'] });
    await steadyStillPlays(page);
    await page.context().close();
  });

  // The streamer presses "跟读" again (or Escape) while the browser still asks for the microphone.
  await t.test('stopped while the microphone is asked for', async () => {
    srv.opts = {};
    const page = await open(browser, srv.url, () => {
      const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      window.__answer = null;
      navigator.mediaDevices.getUserMedia = (c) => new Promise((ok) => { window.__answer = () => gum(c).then((s) => ok(window.__mic = s)); });
    });
    await waitInPage(page, () => TP_ASR.isReady());
    // "跟读" again, Escape, the capsule's "匀速提词", steady start ("开始": steady play and
    // following exclude each other).
    for (const [stop, playing] of [['#bbFollow', false], ['Escape', false], ['#modeSteady', false], ['#bbPlay', true]]) {
      await page.click('#bbFollow');
      await waitInPage(page, () => !!window.__answer);
      if (stop === 'Escape') await page.keyboard.press('Escape'); else await page.click(stop);
      await page.evaluate(() => { const a = window.__answer; window.__answer = null; return a(); });
      await waitInPage(page, () => window.__mic && window.__mic.getTracks().every((x) => x.readyState === 'ended'));
      assert.deepEqual(await page.evaluate(() => ({ follow: tpState.follow, playing: tpState.playing, engine: tpState.engine })),
        { follow: false, playing, engine: null }, stop);
      await page.evaluate(() => { window.__mic = null; });
    }
    await page.context().close();
  });

  // Without the fake permission UI headless Chromium refuses the microphone; a host name that is
  // not loopback makes an insecure context.
  const strict = await launchBrowser({
    args: [...ARGS.filter((a) => a !== '--use-fake-ui-for-media-stream'), '--use-fake-device-for-media-stream',
      '--host-resolver-rules=MAP stage.test 127.0.0.1'],
  });
  try {
    srv.opts = {};
    await t.test('microphone refused', async () => {
      const page = await open(strict);
      await waitInPage(page, () => TP_ASR.isReady());
      await page.evaluate(() => TP_SET_GUARD(true));
      await page.click('#bbFollow');
      await waitInPage(page, () => (document.getElementById('toast')?.textContent || '').startsWith('麦克风授权失败：'));
      assert.match(await toastText(page), /^麦克风授权失败：\S+/);
      assert.deepEqual(await page.evaluate(() => ({ follow: tpState.follow, playing: tpState.playing, guard: !document.getElementById('guard').hidden })),
        { follow: false, playing: false, guard: false });
      await page.context().close();
    });
    await t.test('no secure context', async () => {
      const page = await open(strict, srv.url.replace('127.0.0.1', 'stage.test'));
      await waitInPage(page, () => ['ready', 'error'].includes(TP_ASR.phase())); // its notice would replace ours
      await page.click('#bbFollow');
      await waitToast(page, '这个环境拿不到麦克风：请用 http://localhost:8788 打开（双击本地文件浏览器不给麦克风权限）');
      assert.equal(await page.evaluate(() => tpState.follow), false);
      await page.context().close();
    });
  } finally {
    await strict.close();
  }
});

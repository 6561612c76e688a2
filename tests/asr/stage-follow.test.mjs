// Follow-reading on the real stage page in Chromium with the built engine, the tone test model
// and the fake microphone: start-up warm-up and chip, following the speech forward and never
// back, takeover and hand-back, the guard after silence, home, and the failure messages.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, launchBrowser, ARGS } from '../support/browser.mjs';
import { prepareAsr, startAsrServer, launchWithSpeech, waitFor } from './support.mjs';

// Line 1 is the first utterance; the second sits far ahead; the fillers are no model tokens.
const FILL = Array.from({ length: 30 }, (_, i) => '甲乙丙丁戊己庚辛壬癸'.slice(i % 10) + '子丑寅卯。').join('\n');
const SCRIPT = `春夏秋冬。\n${FILL}\n山水风月。\n${FILL}`;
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

const seed = (script) => { if (!sessionStorage.getItem('seeded')) { localStorage.setItem('tp_settings', JSON.stringify({ script })); sessionStorage.setItem('seeded', '1'); } };

async function openStage(b = browser, base = srv.url, init) {
  const page = await newPage(b);
  await page.addInitScript(seed, SCRIPT);
  if (init) await page.addInitScript(init);
  await page.goto(base + '/teleprompter.html');
  await page.waitForSelector('html[data-stage-ready="1"]');
  return page;
}
const toastText = (page) => page.evaluate(() => document.getElementById('toast')?.textContent || '');
const waitToast = (page, text) => waitFor(page, (t) => (document.getElementById('toast')?.textContent || '') === t, text);

// Index of the token after the first occurrence of s in the script (what the follower targets).
function tokenAfter(page, s) {
  return page.evaluate((s) => {
    const toks = TP_RENDER.tokenize(document.getElementById('editor').value);
    let text = '';
    for (let i = 0; i < toks.length; i++) { text += toks[i]; if (text.endsWith(s)) { let j = i + 1; while (/^[。\n]$/.test(toks[j])) j++; return j; } }
    return -1;
  }, s);
}

test('start-up warms the engine; following moves the target to the spoken place and never back; stopping releases the microphone', async () => {
  srv.opts = {};
  const page = await openStage();
  await waitToast(page, '离线语音引擎已就绪，点「跟读」即可使用（不上传任何音频）');
  assert.equal(await page.textContent('#stEngine'), '● 离线引擎就绪 · 离线中文 ASR（green）');
  assert.deepEqual(await page.$$eval('#engineSel option', (os) => os.map((o) => [o.value, o.textContent])),
    [['local-wasm', '离线中文 ASR（green）'], ['web-speech', '内置语音识别（yellow）']]);

  await page.click('#bbFollow');
  await waitFor(page, () => tpState.follow && tpState.engine && tpState.engine.id === 'local-wasm');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tp_follow_on')), '1');
  assert.equal(await page.isVisible('#followStatus'), true);
  const first = await tokenAfter(page, '春夏秋冬'), second = await tokenAfter(page, '山水风月');
  await waitFor(page, (i) => tpState.follower.targetIdx === i, first, 15000);
  assert.equal(await page.textContent('#transcript'), '春夏秋冬');
  await waitFor(page, (i) => tpState.follower.targetIdx === i, second, 15000);
  // The microphone loops back to the first utterance, far behind now: the target stays.
  await waitFor(page, () => document.getElementById('transcript').textContent === '春夏秋冬', null, 15000);
  assert.equal(await page.evaluate(() => tpState.follower.targetIdx), second);
  assert.match(await page.textContent('#followStatus'), /^跟读 \d+%$/);

  const tracks = await page.evaluate(() => { const s = tpState.micStream; TP_STOP_FOLLOW(); return s.getTracks().map((t) => t.readyState); });
  assert.deepEqual(tracks, ['ended']);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tp_follow_on')), null);
  assert.equal(await page.isVisible('#followStatus'), false);
  assert.equal(await page.textContent('#transcript'), '');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('follow step: easing towards the target, takeover and hand-back after 4 s, guard only after speech and silence, home', async () => {
  srv.opts = {};
  const page = await openStage();
  await waitFor(page, () => TP_ASR.isReady());
  const r = await page.evaluate(async () => {
    const st = tpState, out = {};
    await TP_START_FOLLOW();
    st.engine.stop(); // the steps below feed the follower themselves, on their own clock
    let t = 100000;
    const run = (ms) => { for (let e = 0; e < ms; e += 16) { t += 16; TP_FOLLOW_STEP(0.016, t); } };
    const seg = (text) => { st.lastSegAt = t; st.heardOnce = true; st.follower.consume({ text, isFinal: false, confidence: 1 }); };
    st.lastSegAt = t;
    run(6000);
    out.silentStart = { guard: !document.getElementById('guard').hidden, y: st.scrollY };
    seg('春夏秋冬山水');
    const idx = st.follower.targetIdx;
    const target = Math.max(0, st.tops[idx] - TP_RENDER.guideY());
    run(100);
    out.partway = st.scrollY > 0 && st.scrollY < target;
    run(2000);
    out.reached = Math.abs(st.scrollY - target) < 1;
    // takeover: the user scrolls away; following does not steer
    st.scrollY = target + 300;
    const yielded = performance.now();
    TP_YIELD_FOLLOW();
    out.yieldStatus = document.getElementById('followStatus').textContent;
    const shift = st.followYieldUntil - yielded;
    out.yieldMs = Math.round(shift);
    t = st.followYieldUntil - 3000;
    run(500);
    out.heldAway = st.scrollY === target + 300;
    st.scrollY = target + 10; // back at the spoken place within 4 s: still the user's
    run(500);
    out.heldBack = st.manualTakeover;
    t = st.followYieldUntil;
    run(32);
    out.handedBack = !st.manualTakeover;
    out.backStatus = document.getElementById('followStatus').textContent;
    // silence after speech with the text away from the spoken place: the guard
    st.lastSegAt = t;
    st.scrollY = target + 200;
    st.manualTakeover = true; st.followYieldUntil = Infinity; // hold the text away
    run(4500);
    out.guardDuringTakeover = !document.getElementById('guard').hidden;
    st.manualTakeover = false;
    run(32);
    out.guardAfter = !document.getElementById('guard').hidden;
    // home: scroll to the top and start over; the text stays at the top until speech matches
    TP_RESET_FOLLOWER();
    st.scrollY = 0;
    st.lastSegAt = t;
    run(1000);
    out.homeY = st.scrollY;
    out.homeIdx = st.follower.targetIdx;
    TP_STOP_FOLLOW();
    return out;
  });
  assert.deepEqual(r, {
    silentStart: { guard: false, y: 0 }, partway: true, reached: true,
    yieldStatus: '手动 · 4秒后交还', yieldMs: 4000, heldAway: true, heldBack: true, handedBack: true,
    backStatus: r.backStatus, guardDuringTakeover: false, guardAfter: true, homeY: 0, homeIdx: 0,
  });
  assert.match(r.backStatus, /^跟读 \d+%$/);
  await page.context().close();
});

test('a reload during following reminds instead of restarting; the chosen engine is stored', async () => {
  srv.opts = {};
  const page = await openStage();
  await waitFor(page, () => TP_ASR.isReady());
  await page.evaluate(() => TP_START_FOLLOW());
  await page.reload();
  await page.waitForSelector('html[data-stage-ready="1"]');
  await waitToast(page, '本场上次开着语音跟读，点「跟读」或按 F 重新连麦克风');
  assert.equal(await page.evaluate(() => tpState.follow), false);
  await page.click('#bbDrawer');
  await page.selectOption('#engineSel', 'web-speech');
  assert.equal(await toastText(page), '已切换到「内置语音识别（yellow）」，下次点「跟读」生效');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tp_settings')).engineId), 'web-speech');
  await page.context().close();
});

test('failure paths end in their message with the stage stopped and the microphone released', async (t) => {
  // No engine: the model is missing and the browser has no Web Speech recogniser.
  await t.test('no engine', async () => {
    srv.opts = { status: { '/asr-models/tokens.txt': 404 } };
    const page = await openStage(browser, srv.url, () => {
      delete window.webkitSpeechRecognition; delete window.SpeechRecognition;
      const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      navigator.mediaDevices.getUserMedia = async (c) => (window.__mic = await gum(c));
    });
    await waitFor(page, () => TP_ASR.phase() === 'error');
    assert.equal(await page.textContent('#stEngine'), '● 离线引擎加载失败 · 离线中文 ASR（green）');
    await page.click('#bbFollow');
    await waitToast(page, '没有可用的识别引擎（浏览器需 Edge/Chrome）');
    const s = await page.evaluate(() => ({ follow: tpState.follow, playing: tpState.playing, mic: window.__mic.getTracks().map((x) => x.readyState) }));
    assert.deepEqual(s, { follow: false, playing: false, mic: ['ended'] });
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
      const page = await openStage(strict);
      await page.evaluate(() => { if (window.TP_SET_GUARD) TP_SET_GUARD(true); else document.getElementById('guard').hidden = false; });
      await page.click('#bbFollow');
      await waitFor(page, () => (document.getElementById('toast')?.textContent || '').startsWith('麦克风授权失败：'));
      assert.match(await toastText(page), /^麦克风授权失败：\S+/);
      assert.deepEqual(await page.evaluate(() => ({ follow: tpState.follow, playing: tpState.playing, guard: !document.getElementById('guard').hidden })),
        { follow: false, playing: false, guard: false });
      await page.context().close();
    });
    await t.test('no secure context', async () => {
      const page = await openStage(strict, srv.url.replace('127.0.0.1', 'stage.test'));
      await page.click('#bbFollow');
      await waitToast(page, '这个环境拿不到麦克风：请用 http://localhost:8788 打开（双击本地文件浏览器不给麦克风权限）');
      assert.equal(await page.evaluate(() => tpState.follow), false);
      await page.context().close();
    });
  } finally {
    await strict.close();
  }
});

// Following through the stage's own frame loop: the real engine with the tone test model hears
// Chromium's fake microphone, and the page's clock (Playwright's, flowing with real time) is
// jumped ahead only where the rules wait four seconds. Real wheel and keys drive the takeover.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { prepareAsr, startAsrServer, launchWithSpeech, openStage, tokenAfter, SCRIPT } from './support.mjs';
import { waitInPage } from '../support/wait.mjs';

let fx, srv, browser;

before(async () => {
  fx = prepareAsr();
  srv = await startAsrServer(fx);
  // 3 s of silence before the first word, a long quiet after the second sentence.
  ({ browser } = await launchWithSpeech(fx, ['春夏秋冬', '山水风月'], { lead: 3, tail: 10 }));
});
after(async () => {
  await browser?.close();
  await srv?.close();
  fx?.cleanup();
});

// Every frame after the stage's own step: target token, its offset, scrollY, takeover.
function record() {
  window.__rec = [];
  (function rec() {
    requestAnimationFrame(rec);
    const st = tpState, f = st.follower, idx = f ? f.targetIdx : -1;
    const target = f && idx < st.tops.length ? Math.max(0, st.tops[idx] - TP_RENDER.guideY()) : NaN;
    __rec.push({ idx, target, y: st.scrollY, takeover: st.manualTakeover, guard: !document.getElementById('guard').hidden });
  })();
}
const frames = (page) => page.evaluate(() => __rec.length);
async function afterFrames(page, n) {
  const f0 = await frames(page);
  await waitInPage(page, (k) => __rec.length >= k, f0 + n);
  return page.evaluate((k) => __rec.slice(k), f0);
}
const status = (page) => page.textContent('#followStatus');

test('the frame loop follows the voice: back to the top, easing to the spoken place, wheel takeover and hand-back, the guard, home, Escape', async () => {
  const page = await openStage(browser, srv.url, SCRIPT, { before: (p) => p.clock.install() });
  await waitInPage(page, () => TP_ASR.isReady());
  await page.evaluate(record);
  const box = await page.locator('#stage').boundingBox();
  const wheel = async (dy) => { await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3); await page.mouse.wheel(0, dy); };

  // Scrolled into the middle before following: not a takeover, nothing is following yet.
  await wheel(600);
  await waitInPage(page, () => tpState.scrollY >= 600);

  await page.click('#bbFollow');
  await waitInPage(page, () => tpState.follow && tpState.engine && tpState.engine.id === 'local-wasm');
  assert.equal(await page.textContent('#btnPlay'), '🎙 跟读中');
  // More than 4 s of silence before the first word: the text goes back to token 0, no guard.
  await page.clock.fastForward(4500);
  let fr = await afterFrames(page, 3);
  assert.deepEqual(await page.evaluate(() => ({ heard: tpState.heardOnce, y: tpState.scrollY })), { heard: false, y: 0 });
  assert.ok(fr.every((f) => !f.guard));

  // The second sentence lies far down: the text eases there, never jumps and never goes back.
  const first = await tokenAfter(page, '春夏秋冬'), second = await tokenAfter(page, '山水风月');
  const f0 = await frames(page);
  await waitInPage(page, (i) => tpState.follower.targetIdx === i, second, { timeout: 20000 });
  const target = await waitInPage(page, () => {
    const st = tpState, t = Math.max(0, st.tops[st.follower.targetIdx] - TP_RENDER.guideY());
    return Math.abs(st.scrollY - t) < 1 && t;
  }, null, { timeout: 10000 });
  fr = (await page.evaluate((k) => __rec.slice(k), f0)).filter((f) => f.idx > first);
  assert.ok(target > 1000, `the second sentence is far down (${target} px)`);
  assert.ok(fr[0].y > 0 && fr[0].y < fr[0].target / 2, `first step ${fr[0].y} of ${fr[0].target}`);
  assert.ok(fr.every((f, i) => i === 0 || f.y >= fr[i - 1].y), 'scrollY never moves back');
  assert.ok(fr.every((f) => !f.guard));

  // Wait out the utterance's final report, so the quiet that follows is real.
  await waitInPage(page, () => performance.now() - tpState.lastSegAt > 2000, null, { timeout: 10000 });

  // Wheel away: the user has the text; frames no longer steer.
  const y0 = await page.evaluate(() => tpState.scrollY);
  await wheel(300);
  await waitInPage(page, () => tpState.manualTakeover);
  assert.equal(await status(page), '手动 · 4秒后交还');
  fr = await afterFrames(page, 10);
  const away = fr[0].y;
  assert.ok(Math.abs(away - y0 - 300) < 1 && fr.every((f) => f.takeover && f.y === away), 'held where the user put it');
  // Back at the spoken place within 4 s: still the user's.
  await wheel(-300);
  fr = await afterFrames(page, 10);
  assert.ok(fr.every((f) => f.takeover && f.y === away - 300));
  assert.equal(await status(page), '手动 · 4秒后交还');
  // Four seconds on, the next frame hands back.
  await page.clock.fastForward(4000);
  await waitInPage(page, () => !tpState.manualTakeover);
  assert.match(await status(page), /^跟读 \d+%$/);

  // Silent for over 4 s now; arrow keys are no takeover: 40 px and more of drift raise the guard.
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
  await waitInPage(page, () => !document.getElementById('guard').hidden);
  assert.equal(await page.evaluate(() => tpState.manualTakeover), false);

  // Home: the guard goes, the follower starts over and the text stays at the top.
  await page.keyboard.press('Home');
  fr = await afterFrames(page, 20);
  assert.ok(fr.every((f) => f.idx === 0 && f.y === 0 && !f.guard), JSON.stringify(fr.find((f) => f.idx || f.y || f.guard)));

  // Escape stops following and frees the microphone; playing goes on at the steady speed.
  const mic = await page.evaluateHandle(() => tpState.micStream);
  await page.keyboard.press('Escape');
  fr = await afterFrames(page, 20);
  const after = await page.evaluate((s) => ({
    follow: tpState.follow, playing: tpState.playing, flag: sessionStorage.getItem('tp_follow_on'),
    mic: s.getTracks().map((t) => t.readyState), label: document.getElementById('btnPlay').textContent,
    shown: !document.getElementById('followStatus').hidden,
  }), mic);
  assert.deepEqual(after, { follow: false, playing: true, flag: null, mic: ['ended'], label: '⏸ 暂停', shown: false });
  assert.ok(fr[fr.length - 1].y > fr[0].y, 'steady play moves on');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The stage playing in Chromium: steady speed, the countdown, the loop's wrap, End, the mirror
// while playing, the flip, manual scrolling (drag threshold, wheel and arrows against voice
// following), section jumps, keys in the editor, the progress figure and a frame loop that
// survives bad numbers and a throwing frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newPage } from '../support/browser.mjs';
import { stageEnv, openStage, storageWith } from './support.mjs';

const LEAD = '开场前的几句闲聊，先和大家打个招呼。\n';
const SECTION = (i) => `【第${i}段】这是第${i}段的直播稿内容，欢迎来到直播间，今天给大家介绍三款好物，价格实惠。\n`;
const SCRIPT = LEAD + Array.from({ length: 12 }, (_, i) => SECTION(i + 1)).join('');

const state = (page) => page.evaluate(() => ({
  y: tpState.scrollY, playing: tpState.playing, guard: tpState.guard, guardHidden: document.getElementById('guard').hidden,
  max: tpState.maxScroll, transform: document.getElementById('script').style.transform,
  sec: TP_RENDER.currentSectionIndex(), label: document.getElementById('btnPlay').textContent,
}));

// Translation of a transform string written by the stage.
const ty = (t) => Number(/translate3d\(0(?:px)?,\s*(-?[\d.e+]+)px/.exec(t)[1]);

async function reset(page, patch = {}) {
  await page.evaluate((p) => {
    if (tpState.playing) TP_PLAY.togglePlay();
    TP_PARAMS.setLoop(false); TP_PARAMS.setMirror(false); TP_PARAMS.setFlipY(false);
    TP_PARAMS.setCountdown(0); TP_PARAMS.setSpeed(60);
    TP_SET_GUARD(false); tpState.follow = false; tpState.manualTakeover = false;
    tpState.scrollY = 0;
    Object.assign(tpState, p);
    document.activeElement && document.activeElement.blur && document.activeElement.blur();
  }, patch);
}

// Waits a few frames of the page's own loop.
const frames = (page, n = 3) => page.evaluate((n) => new Promise((res) => {
  const step = () => (n-- <= 0 ? res() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), n);

test('stage playback', async (t) => {
  const env = await stageEnv(t);
  const page = await openStage(env, { prepare: storageWith({ tp_settings: { script: SCRIPT } }) });
  await page.waitForFunction(() => tpState.spans.length > 100 && tpState.maxScroll > 1000);

  await t.test('steady play moves speed ÷ 60 × avgCharW px per second, drawn as the one transform', async () => {
    await reset(page);
    for (const speed of [60, 240]) {
      await page.evaluate((s) => TP_PARAMS.setSpeed(s), speed);
      await page.click('#bbPlay');
      const r = await page.evaluate(() => new Promise((res) => {
        requestAnimationFrame(() => {
          const y0 = tpState.scrollY, t0 = performance.now();
          setTimeout(() => requestAnimationFrame(() => {
            res({ v: (tpState.scrollY - y0) / ((performance.now() - t0) / 1000), w: tpState.avgCharW,
              y: tpState.scrollY, transform: document.getElementById('script').style.transform });
          }), 3000);
        });
      }));
      const want = speed / 60 * r.w;
      assert.ok(Math.abs(r.v - want) / want < 0.02, `speed ${speed}: ${r.v.toFixed(2)} px/s, want ${want.toFixed(2)}`);
      assert.ok(Math.abs(ty(r.transform) + r.y) < want / 20, 'the transform carries the offset');
      await page.click('#bbPause');
      assert.equal((await state(page)).label, '▶ 开始');
    }
  });

  await t.test('two presses during a countdown give one countdown: 3, 2, 1, then play', async () => {
    await reset(page);
    await page.evaluate(() => TP_PARAMS.setCountdown(3));
    const seen = page.evaluate(() => new Promise((res) => {
      const shown = [];
      const num = document.getElementById('cdNum'), box = document.getElementById('countdown');
      const t0 = performance.now();
      new MutationObserver(() => { if (!box.hidden) shown.push(num.textContent); })
        .observe(num, { childList: true, characterData: true, subtree: true });
      const poll = () => (tpState.playing ? res({ shown, after: performance.now() - t0, hidden: box.hidden }) : setTimeout(poll, 20));
      poll();
    }));
    await page.click('#bbPlay');
    await page.click('#bbPlay');
    assert.equal(await page.$eval('#cdNum', (e) => e.textContent), '3');
    const r = await seen;
    assert.deepEqual(r.shown, ['3', '2', '1']);
    assert.ok(r.after > 2800 && r.after < 3600, 'play starts about 3 s after the press: ' + r.after);
    assert.equal(r.hidden, true);
    assert.equal((await state(page)).label, '⏸ 暂停');
    await reset(page);
  });

  await t.test('loop: the wrap is drawn in the same frame, the guard goes; End then loop returns to the top', async () => {
    await reset(page);
    await page.evaluate(() => { TP_PARAMS.setLoop(true); TP_SET_GUARD(true); TP_PARAMS.setSpeed(400); });
    await page.click('#bbPlay');
    const r = await page.evaluate(() => new Promise((res) => {
      const el = document.getElementById('script'), writes = [];
      const mo = new MutationObserver(() => writes.push(el.style.transform));
      mo.observe(el, { attributes: true, attributeFilter: ['style'] });
      tpState.scrollY = tpState.maxScroll - 0.5; // the next frame passes the end
      setTimeout(() => { mo.disconnect(); res({ writes, max: tpState.maxScroll, y: tpState.scrollY, guard: tpState.guard }); }, 300);
    }));
    const ys = r.writes.map((w) => -Number(/translate3d\(0(?:px)?,\s*(-?[\d.e+]+)px/.exec(w)[1]));
    assert.ok(ys.length > 3);
    assert.ok(ys.every((y) => y < r.max), 'no frame drew the end');
    assert.ok(r.y < 200, 'playing on from the top: ' + r.y);
    assert.equal(r.guard, false);
    assert.equal(await page.$eval('#guard', (e) => e.hidden), true);

    await reset(page);
    await page.keyboard.press('End');
    await frames(page);
    const gone = await page.evaluate(() => ({ y: tpState.scrollY, bottom: document.getElementById('script').getBoundingClientRect().bottom }));
    assert.equal(gone.y, 1e9);
    assert.ok(gone.bottom < 0, 'the text left the screen');
    await page.evaluate(() => TP_SET_LOOP(true));
    await frames(page, 1);
    assert.equal((await state(page)).y, 0);
  });

  await t.test('mirror turned on while playing: every following frame moves and is mirrored', async () => {
    await reset(page);
    await page.click('#bbPlay');
    await frames(page);
    await page.keyboard.press('m');
    const ws = await page.evaluate(() => new Promise((res) => {
      const out = [];
      const step = () => {
        out.push(document.getElementById('script').style.transform);
        if (out.length < 20) requestAnimationFrame(step); else res(out);
      };
      requestAnimationFrame(step);
    }));
    assert.ok(ws.every((w) => /scaleX\(-1\)/.test(w)), 'mirrored on every frame');
    assert.ok(ty(ws[19]) < ty(ws[0]), 'still moving');
    assert.equal(await page.evaluate(() => tpState.mirror && document.getElementById('stage').classList.contains('mirror')), true);
  });

  await t.test('flip: the script is reflected about the reading line and runs from its start', async () => {
    await reset(page, { scrollY: 300 });
    await page.evaluate(() => TP_PARAMS.setFlipY(true));
    await frames(page);
    const r = await page.evaluate(() => {
      const st = tpState, stage = document.getElementById('stage').getBoundingClientRect();
      const idx = TP_RENDER.charIndexAtGuide();
      const box = (i) => st.spans[i].getBoundingClientRect();
      const guide = stage.top + stage.height / 2;
      // the token one line after the reading line, and the first token
      const later = st.tops.findIndex((v) => v > st.tops[idx] + 10);
      return { guide, at: (box(idx).top + box(idx).bottom) / 2, wantAt: stage.top + stage.height / 2 + (st.scrollY + stage.height / 2 - st.tops[idx]),
        laterTop: box(later).top, curTop: box(idx).top, firstTop: box(0).top, stageBottom: stage.bottom };
    });
    assert.ok(Math.abs(r.at - r.wantAt) < 3, 'reading-line token where the reflection puts it');
    assert.ok(r.laterTop < r.curTop, 'later text sits above on the screen, below in the glass');
    assert.ok(r.firstTop > r.curTop, 'the start is below the reading line on the screen');
    await page.evaluate(() => TP_PARAMS.setFlipY(false));
  });

  await t.test('drag: a 2 px wiggle moves nothing, a drag moves 1.5 × the pointer', async () => {
    await reset(page, { scrollY: 400 });
    const box = await page.$eval('#stage', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    const cases = [
      { moves: [[2, 0], [0, 2], [-1, -1]], want: 400 },
      { moves: [[0, -10], [0, -30]], want: 460 },
      { moves: [[0, 20]], want: 370 },
    ];
    for (const c of cases) {
      await page.evaluate(() => { tpState.scrollY = 400; });
      await page.mouse.move(box.x, box.y);
      await page.mouse.down();
      let x = box.x, y = box.y;
      for (const [dx, dy] of c.moves) { x += dx; y += dy; await page.mouse.move(x, y); }
      await page.mouse.up();
      assert.equal((await state(page)).y, c.want, JSON.stringify(c.moves));
    }
  });

  await t.test('wheel hands following over to the user; arrow keys and End do not', async () => {
    const box = await page.$eval('#stage', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    const cases = [
      { act: async () => { await page.mouse.move(box.x, box.y); await page.mouse.wheel(0, 120); }, dy: 120, takeover: true },
      { act: () => page.keyboard.press('ArrowDown'), dy: 40, takeover: false },
      { act: () => page.keyboard.press('ArrowUp'), dy: -40, takeover: false },
    ];
    for (const c of cases) {
      await reset(page, { scrollY: 500, follow: true });
      await c.act();
      await page.waitForFunction((y) => tpState.scrollY !== 500 || y === 0, c.dy);
      const r = await page.evaluate(() => ({ y: tpState.scrollY, takeover: tpState.manualTakeover }));
      assert.deepEqual(r, { y: 500 + c.dy, takeover: c.takeover });
    }
    await reset(page);
  });

  await t.test('section jumps: the lead-in, both ends, and the start', async () => {
    const secs = await page.evaluate(() => tpState.sections.length);
    const at = (k) => page.evaluate((k) => { if (k < 0) tpState.scrollY = 0; else TP_RENDER.jumpTo(tpState.sections[k].start); }, k);
    const cases = [
      { from: -1, dir: 1, want: 0 },            // from the lead-in, "next" is the first section
      { from: -1, dir: -1, wantY: 0 },          // "previous" from the lead-in is the start
      { from: 0, dir: -1, want: 0 },
      { from: 3, dir: -1, want: 2 },
      { from: 3, dir: 1, want: 4 },
      { from: secs - 1, dir: 1, want: secs - 1 },
      { from: 5, dir: 0, wantY: 0 },
    ];
    for (const c of cases) {
      await reset(page);
      await at(c.from);
      await page.evaluate(() => TP_SET_GUARD(true));
      await page.evaluate((d) => TP_JUMP_SECTION(d), c.dir);
      const s = await state(page);
      if (c.wantY !== undefined) assert.equal(s.y, c.wantY, JSON.stringify(c));
      else {
        const start = await page.evaluate((k) => Math.max(0, tpState.tops[tpState.sections[k].start] - TP_RENDER.guideY()), c.want);
        assert.equal(s.y, start, JSON.stringify(c));
      }
      assert.equal(s.guard, false);
    }
  });

  await t.test('keys typed into the editor do nothing to the stage; outside they act', async () => {
    await reset(page, { scrollY: 200 });
    await page.click('#bbDrawer');
    await page.focus('#editor');
    for (const k of ['Space', 'ArrowDown', 'End', 'Home', 'm', 'f']) await page.keyboard.press(k);
    let s = await state(page);
    assert.deepEqual([s.y, s.playing, await page.evaluate(() => tpState.mirror)], [200, false, false]);
    await page.click('#drawerClose');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Space');
    s = await state(page);
    assert.equal(s.playing, true);
    await page.keyboard.press('Space');
    assert.equal((await state(page)).playing, false);
    await page.evaluate(() => TP_SET_GUARD(true));
    await page.keyboard.press('Escape');
    assert.equal((await state(page)).guard, false);
    await page.keyboard.press('Home');
    assert.equal((await state(page)).y, 0);
  });

  await t.test('progress figure: share of the script height less 0.72 of the stage', async () => {
    const total = await page.evaluate(() => document.getElementById('script').offsetHeight - 0.72 * document.getElementById('stage').clientHeight);
    for (const [y, want] of [[0, '0%'], [total * 0.37, '37%'], [total / 2, '50%'], [1e9, '100%']]) {
      await reset(page, { scrollY: y });
      await page.waitForFunction((w) => document.getElementById('progPct').textContent === w, want, { timeout: 2000 });
      const width = await page.$eval('#progFill', (e) => e.style.width);
      assert.equal(width, want);
    }
  });

  await t.test('page full screen: on and off from the drawer, a refusal and a missing API each say so', async () => {
    await reset(page);
    await page.click('#bbDrawer');
    await page.click('#dFull');
    await page.waitForFunction(() => document.fullscreenElement === document.documentElement);
    await page.click('#dFull');
    await page.waitForFunction(() => !document.fullscreenElement);
    await page.click('#drawerClose');
    // A page whose policy forbids full screen: the request fails.
    const denied = await newPage(env.browser, { viewport: { width: 1280, height: 800 } });
    await denied.route(/teleprompter\.html/, async (route) => {
      const res = await route.fetch();
      await route.fulfill({ response: res, headers: { ...res.headers(), 'permissions-policy': 'fullscreen=()' } });
    });
    await openStage(env, { page: denied, prepare: storageWith() });
    const cases = [
      { name: 'refused', p: denied, prep: () => {}, want: '全屏被浏览器拒绝，请按 F11' },
      { name: 'no API', p: page, prep: () => { window.__fs = Element.prototype.requestFullscreen; delete Element.prototype.requestFullscreen; delete Element.prototype.webkitRequestFullscreen; },
        want: '这个浏览器不支持网页全屏，请按 F11' },
    ];
    for (const c of cases) {
      await c.p.evaluate(`(${c.prep})(); document.getElementById('toast').textContent = ''; TP_TOGGLE_FULLSCREEN();`);
      await c.p.waitForFunction(() => document.getElementById('toast').textContent !== '');
      assert.equal(await c.p.$eval('#toast', (e) => e.textContent), c.want, c.name);
    }
    await denied.close();
    await page.evaluate(() => { Element.prototype.requestFullscreen = window.__fs; });
  });

  await t.test('bad numbers and a throwing frame never stop the loop', async () => {
    await reset(page);
    await page.click('#bbPlay');
    for (const bad of ['abc', NaN, null, -5, 1e12]) {
      await page.evaluate((b) => { tpState.speed = b === null ? undefined : b; tpState.avgCharW = 'x'; }, bad);
      await frames(page, 4);
      const r = await page.evaluate(() => ({ y: tpState.scrollY, v: TP_SCROLL.pxPerSec() }));
      assert.ok(Number.isFinite(r.y) && r.y >= 0, String(bad));
      assert.ok(r.v > 0 && r.v <= 400 / 60 * 60, `${bad}: ${r.v}`);
    }
    await page.evaluate(() => { tpState.scrollY = NaN; });
    await frames(page, 2);
    assert.ok(Number.isFinite((await state(page)).y));

    const r = await page.evaluate(async () => {
      const draw = TP_RENDER.draw;
      TP_RENDER.draw = () => { throw new Error('boom'); };
      await new Promise((res) => setTimeout(res, 100));
      TP_RENDER.draw = draw;
      const before = TP_SCROLL.stats();
      await new Promise((res) => setTimeout(res, 150));
      return { before, after: TP_SCROLL.stats() };
    });
    assert.ok(r.before.errors > 0);
    assert.ok(r.after.frames > r.before.frames + 3, 'frames go on');
    assert.equal(r.after.errors, r.before.errors);
    await page.evaluate(() => TP_PARAMS.setSpeed(60));
    await reset(page);
    assert.deepEqual(page.errors, []);
  });
});

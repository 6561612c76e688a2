// The performance recap in Chromium on a controlled clock: the title line and its estimate, the
// performance clock, the report on leaving after play (and none without), the minutes of the
// last stretch, what the show history and the script library keep.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newPage } from '../support/browser.mjs';
import { stageEnv, openStage, storageWith } from './support.mjs';
import { waitFor } from '../support/wait.mjs';

const SCRIPT = '开场白\n大家好，欢迎来到直播间，今天给大家带来三款好物。';
const OTHER = '下播前的感谢\n感谢今天所有进直播间的朋友，明晚八点不见不散，记得点关注。';
const START = new Date('2026-10-07T20:05:00+08:00');

async function stageOnClock(env, prepare, query = '') {
  const page = await newPage(env.browser, { viewport: { width: 1280, height: 800 }, timezoneId: 'Asia/Shanghai' });
  await page.clock.install({ time: START });
  return openStage(env, { page, prepare, query });
}

const hist = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('nuvra_perf_hist') || 'null'));
const scripts = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tp_scripts') || '[]'));

// Plays for each stretch in turn (ms), pausing between; `pause` false leaves the last one running.
async function perform(page, stretches, { pause = true } = {}) {
  for (let i = 0; i < stretches.length; i++) {
    await page.click('#bbPlay');
    await page.clock.fastForward(600);          // the clock's 500 ms check sees play
    await page.clock.fastForward(stretches[i]);
    await page.clock.fastForward(100);
    if (pause || i < stretches.length - 1) {
      await page.click('#bbPause');
      await page.clock.fastForward(600);
    }
  }
}

async function leave(page) {
  await page.click('#bbExit');
  return page.evaluate(() => !document.getElementById('recapDlg').hidden);
}

const report = (page) => page.evaluate(() => Object.fromEntries(
  ['recapMin', 'recapWords', 'recapFollow', 'recapDur'].map((id) => [id, document.getElementById(id).textContent])
    .concat([['bar', document.getElementById('recapBar').style.width]])));

test('performance recap', async (t) => {
  const env = await stageEnv(t);

  await t.test('title line: the first line and the estimate at the slider speed', async () => {
    const page = await stageOnClock(env, storageWith({ tp_settings: { script: SCRIPT } }));
    const words = [...SCRIPT.replace(/\s/g, '')].length;
    assert.equal(words, 27);
    for (const [speed, est] of [[60, '27 秒'], [10, '2 分 42 秒'], [400, '4 秒']]) {
      await page.$eval('#speedCtl', (e, v) => { e.value = v; e.dispatchEvent(new Event('input')); }, String(speed));
      const line = await page.$eval('#stTitle', (e) => e.textContent);
      assert.equal(line, `《开场白》 · ${words} 字 · 预计 ${est}`);
    }
    await page.close();
  });

  await t.test('leaving without playing goes straight to the workbench', async () => {
    const page = await stageOnClock(env, storageWith({ tp_settings: { script: SCRIPT } }));
    await Promise.all([page.waitForURL(/console\.html$/), page.click('#bbExit')]);
    assert.equal(await hist(page), null);
    await page.close();
  });

  await t.test('a leave at once after the start still reports; a press after the report leaves, writing nothing more', async () => {
    const page = await stageOnClock(env, storageWith({ tp_settings: { script: SCRIPT } }));
    // one task: the clock's periodic check cannot run between the two presses
    await page.evaluate(() => { document.getElementById('bbPlay').click(); document.getElementById('bbExit').click(); });
    assert.equal(await page.$eval('#recapDlg', (e) => e.hidden), false);
    assert.equal((await hist(page)).length, 1);
    await page.click('#recapX');
    // The closed report's own leave and this press both navigate; whichever wins, the page ends
    // on the workbench (waitForURL would fail on the navigation the second one aborts).
    await page.evaluate(() => document.getElementById('btnBack').click()).catch(() => {});
    await waitFor(() => /console\.html$/.test(page.url()), { timeout: 10000, what: 'the workbench after leaving' });
    await page.waitForLoadState('load');
    assert.deepEqual((await hist(page)).map((e) => e.dur), [1]);
    await page.close();
  });

  await t.test('minutes of the last stretch, the clock, the report and the stored script', async () => {
    const cases = [
      { name: '30 s', stretches: [30_000], min: 1, clock: '00:30' },
      { name: '10 min, pause, 3 min', stretches: [600_000, 180_000], min: 3, clock: '03:00' },
      { name: '10 min, leaving while playing', stretches: [600_000], pause: false, min: 10, clock: '10:00' },
    ];
    for (const c of cases) {
      const page = await stageOnClock(env, storageWith({ tp_settings: { script: SCRIPT } }));
      await perform(page, c.stretches, { pause: c.pause !== false });
      assert.equal(await page.$eval('#stClock', (e) => e.textContent), c.clock, c.name);
      assert.equal(await leave(page), true, c.name);
      const r = await report(page);
      assert.deepEqual(r, { recapMin: String(c.min), recapWords: String([...SCRIPT].length), recapFollow: '—',
        recapDur: `${c.min} 分钟`, bar: `${Math.min(100, c.min * 4)}%` }, c.name);
      const h = await hist(page);
      assert.equal(h.length, 1);
      assert.equal(h[0].title, '开场白');
      assert.equal(h[0].dur, c.min);
      assert.equal(h[0].follow, null);
      assert.match(h[0].time, /^10月7日 20:\d\d$/);
      const lib = await scripts(page);
      assert.deepEqual(lib.map((s) => [s.title, s.text]), [['开场白', SCRIPT]], c.name);
      // a second press while the report shows writes nothing more
      await page.evaluate(() => document.getElementById('btnBack').click());
      assert.equal((await hist(page)).length, 1);
      // Read in the same task as the press: 120 ms later the page leaves, and the clock runs.
      assert.equal(await page.evaluate(() => { document.getElementById('recapSave').click(); return document.getElementById('recapDlg').hidden; }), true);
      await page.clock.fastForward(200);
      await page.waitForURL(/console\.html$/);
      await page.close();
    }
  });

  await t.test('the welcome text is not stored, a handed-over title is, the follow figure and the 21st entry', async () => {
    const old = Array.from({ length: 20 }, (_, i) => ({ title: '旧' + i, dur: 1, follow: null, time: '1月1日 00:00' }));
    const cases = [
      { name: 'welcome text', storage: {}, stored: [], title: null },
      { name: 'handed over', storage: { tp_scripts: [{ title: '福利环节', text: SCRIPT, updated: 1, folder: '', source: 'hand' }] },
        query: '?title=' + encodeURIComponent('福利环节'), stored: [['福利环节', SCRIPT]], title: '福利环节' },
      // Another script pasted into the drawer and loaded is a new script, not the handed-over one.
      { name: 'handed over, then another script loaded', storage: { tp_scripts: [{ title: '福利环节', text: SCRIPT, updated: 1, folder: '', source: 'hand' }] },
        query: '?title=' + encodeURIComponent('福利环节'), load: OTHER,
        stored: [['福利环节', SCRIPT], ['下播前的感谢', OTHER]], title: '下播前的感谢' },
      { name: 'handed over, then edited and loaded', storage: { tp_scripts: [{ title: '福利环节', text: SCRIPT, updated: 1, folder: '', source: 'hand' }] },
        query: '?title=' + encodeURIComponent('福利环节'), load: SCRIPT.replace('三款', '四款') + '\n最后一句。',
        stored: [['福利环节', SCRIPT.replace('三款', '四款') + '\n最后一句。']], title: '福利环节' },
      { name: 'handed over, another script pasted but not loaded', storage: { tp_scripts: [{ title: '福利环节', text: SCRIPT, updated: 1, folder: '', source: 'hand' }] },
        query: '?title=' + encodeURIComponent('福利环节'), paste: OTHER,
        stored: [['福利环节', SCRIPT], ['下播前的感谢', OTHER]], title: '下播前的感谢' },
      { name: 'a history of 20 and following at 37%', storage: { tp_settings: { script: SCRIPT }, nuvra_perf_hist: old },
        follow: '跟读 37.8%', stored: [['开场白', SCRIPT]], title: '开场白', length: 20 },
      { name: 'an unreadable history', storage: { tp_settings: { script: SCRIPT }, nuvra_perf_hist: '{oops' },
        stored: [['开场白', SCRIPT]], title: '开场白' },
    ];
    for (const c of cases) {
      const page = await stageOnClock(env, storageWith(c.storage), c.query);
      if (c.load || c.paste) {
        await page.evaluate(({ text, load }) => {
          document.getElementById('editor').value = text;
          if (load) document.getElementById('btnLoad').click();
        }, { text: c.load || c.paste, load: !!c.load });
      }
      await perform(page, [45_000]);
      if (c.follow) await page.evaluate((f) => { const s = document.getElementById('followStatus'); s.textContent = f; s.hidden = false; }, c.follow);
      assert.equal(await leave(page), true, c.name);
      const h = await hist(page);
      assert.equal(h.length, c.length || 1, c.name);
      if (c.title) assert.equal(h[0].title, c.title, c.name);
      if (c.length) {
        assert.deepEqual(h.slice(1).map((e) => e.title), old.slice(0, 19).map((e) => e.title), 'the oldest dropped');
        assert.equal(h[0].follow, 37);
        assert.equal(await page.$eval('#recapFollow', (e) => e.textContent), '37%');
      }
      const lib = (await scripts(page)).map((s) => [s.title, s.text]);
      assert.deepEqual(lib, c.stored, c.name);
      assert.deepEqual(page.errors, [], c.name);
      await page.close();
    }
  });
});

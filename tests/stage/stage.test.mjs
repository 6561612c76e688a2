// The stage page in Chromium: rendering with sections and contents, measuring after a resize
// and a layout change, the reading line and current section, the parameter controls and what
// the settings record keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stageEnv, openStage, storageWith } from './support.mjs';

const SCRIPT = '导语一句\n【开场】欢迎来到直播间 abc123 😀👍🏽\n今天三款好物。\n\n【】过渡\n【产品】保温杯316不锈钢。\n【福利】扣1抽奖';

async function load(page, text) {
  await page.fill('#editor', text);
  await page.click('#btnLoad');
}

const model = (page) => page.evaluate(() => {
  const st = tpState, R = TP_RENDER;
  return {
    spans: st.spans.length, tops: st.tops.slice(), sections: st.sections, maxScroll: st.maxScroll, scrollY: st.scrollY,
    idx: R.charIndexAtGuide(), cur: R.currentSectionIndex(), guideY: R.guideY(), avgCharW: st.avgCharW,
    blocks: [...document.querySelectorAll('#script > div')].map((d) => d.className),
    toc: [...document.querySelectorAll('#tocList button')].map((b) => b.textContent),
    tocHidden: document.getElementById('tocCard').hidden,
  };
});

test('stage page', async (t) => {
  const env = await stageEnv(t);
  const page = await openStage(env, { prepare: storageWith() });
  await page.click('#bbDrawer');

  await t.test('rendering: one span per token, coloured blocks, contents of titled sections', async () => {
    await load(page, SCRIPT);
    const m = await model(page);
    const tokens = await page.evaluate((s) => TP_RENDER.tokenize(s), SCRIPT);
    assert.equal(m.spans, tokens.length);
    assert.deepEqual(m.blocks, ['blk', 'blk toc-sec pal-0', 'blk toc-sec pal-1', 'blk toc-sec pal-2', 'blk toc-sec pal-3']);
    assert.deepEqual(m.sections.map((s) => s.title), ['开场', '产品', '福利']);
    assert.deepEqual(m.toc, ['开场', '产品', '福利']);
    assert.equal(m.tocHidden, false);
    // Token k is the k-th span of the script, in document order.
    const spans = await page.evaluate(() => {
      const all = document.getElementById('script').getElementsByTagName('span');
      return tpState.spans.map((s, k) => [s === all[k], s.textContent]);
    });
    spans.forEach(([inPlace, txt], k) => { assert.ok(inPlace, 'span ' + k + ' in document order'); assert.equal(txt, tokens[k]); });
    assert.ok(tokens.includes('😀') && tokens.includes('👍🏽') && tokens.includes('abc123'));
    assert.ok(m.tops.every((v, i) => i === 0 || v >= m.tops[i - 1]), 'centres never go up');
    assert.ok(m.avgCharW > 30 && m.avgCharW < 60, 'a 44 px character: ' + m.avgCharW);

    // A contents button puts the section's first token on the reading line.
    await page.click('#tocList button:nth-child(2)');
    const j = await model(page);
    assert.equal(j.scrollY, Math.max(0, m.tops[m.sections[1].start] - m.guideY));
    assert.match(await page.$eval('#script', (e) => e.style.transform), new RegExp(`translate3d\\(0px?, ${-j.scrollY}px`));
  });

  await t.test('reading line: last token of the last line above it, and its section', async () => {
    const got = await page.evaluate(() => {
      const st = tpState, R = TP_RENDER, out = [];
      const g = R.guideY();
      for (const s of st.sections) {
        st.scrollY = st.tops[s.start] - g + 1;             // the section's first line just passed
        const idx = R.charIndexAtGuide();
        const next = st.tops.findIndex((v) => v > st.tops[s.start]);
        out.push({ idx, lastOfLine: next < 0 ? st.tops.length - 1 : next - 1, cur: R.currentSectionIndex() });
      }
      st.scrollY = 0;
      const top = { idx: R.charIndexAtGuide() - Math.max(0, st.tops.filter((v) => v < g).length - 1), cur: R.currentSectionIndex(),
        title: R.sectionTitle(1), none: R.sectionTitle(9) };
      st.scrollY = 1e9;
      const end = { idx: R.charIndexAtGuide(), cur: R.currentSectionIndex() };
      st.scrollY = 0;
      return { out, top, end, n: st.tops.length };
    });
    got.out.forEach((o, k) => { assert.equal(o.idx, o.lastOfLine); assert.equal(o.cur, k); });
    assert.deepEqual(got.top, { idx: 0, cur: 0, title: '产品', none: '' });
    assert.deepEqual(got.end, { idx: got.n - 1, cur: 2 });
  });

  await t.test('an empty script renders nothing and answers 0 and -1', async () => {
    await load(page, '');
    const m = await model(page);
    assert.deepEqual([m.spans, m.tops.length, m.maxScroll, m.idx, m.cur, m.tocHidden], [0, 0, 0, 0, -1, true]);
    await page.evaluate(() => TP_RENDER.jumpTo(0));
    assert.equal((await model(page)).scrollY, 0);
  });

  await t.test('a resize and a layout change re-measure; the offset in pixels stays', async () => {
    await load(page, '【一】' + '这是一段很长的直播稿，'.repeat(60) + '\n【二】结尾');
    const before = await model(page);
    await page.evaluate(() => { tpState.scrollY = 300; });
    await page.setViewportSize({ width: 800, height: 700 });
    await page.waitForFunction((old) => tpState.tops[tpState.tops.length - 1] !== old, before.tops.at(-1));
    const resized = await model(page);
    assert.equal(resized.spans, before.spans);
    assert.ok(resized.tops.at(-1) > before.tops.at(-1), 'narrower window, more lines');
    assert.equal(resized.maxScroll, Math.max(0, resized.tops.at(-1) - resized.guideY));

    await page.fill('#sizeCtl', '80');
    const bigger = await model(page);
    assert.ok(bigger.tops.at(-1) > resized.tops.at(-1) && bigger.avgCharW > resized.avgCharW);
    assert.equal(bigger.scrollY, 300);
    await page.fill('#lhCtl', '2.5');
    assert.equal(await page.textContent('#lhVal'), '2.50');
    assert.ok((await model(page)).tops.at(-1) > bigger.tops.at(-1));
    const font = await page.$eval('#script', (e) => [getComputedStyle(e).fontSize, getComputedStyle(e).lineHeight]);
    assert.deepEqual(font, ['80px', '200px']);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await t.test('speed slider, grade buttons and steps always agree', async () => {
    const grade = () => page.evaluate(() => ({
      speed: tpState.speed, grade: tpState.speedGrade, slider: document.getElementById('speedCtl').value,
      shown: document.getElementById('speedVal').textContent,
      on: [...document.querySelectorAll('#gradeRow .on')].map((b) => b.textContent),
      rec: JSON.parse(localStorage.getItem('tp_settings')),
    }));
    const steps = [
      [() => page.fill('#speedCtl', '95'), 95, 3, '快'],
      [() => page.fill('#speedCtl', '200'), 200, 3, '快'],
      [() => page.click('#gradeRow [data-grade="1"]'), 40, 1, '慢'],
      [() => page.fill('#speedCtl', '10'), 10, 0, '极慢'],
      [() => page.evaluate(() => TP_PARAMS.setSpeed(100)), 100, 3, '快'],
      [() => page.evaluate(() => TP_STEP_GRADE(1)), 130, 4, '极快'],
      [() => page.evaluate(() => TP_STEP_GRADE(1)), 25, 0, '极慢'],
      [() => page.evaluate(() => TP_STEP_GRADE(-1)), 130, 4, '极快'],
      [() => page.evaluate(() => { tpState.speed = 77; TP_STEP_GRADE(0); }), 130, 4, '极快'],
    ];
    for (const [act, speed, g, name] of steps) {
      await act();
      const s = await grade();
      assert.deepEqual([s.speed, s.grade, s.on, Number(s.slider), s.shown], [speed, g, [name], speed, String(speed)]);
      assert.deepEqual([s.rec.speed, s.rec.speedGrade], [speed, g], 'the record follows');
    }
  });

  await t.test('layout sliders, themes and switches act at once and are remembered', async () => {
    await page.fill('#opacityCtl', '30');
    await page.fill('#wordSpaceCtl', '6');
    await page.fill('#paddingCtl', '12');
    await page.fill('#cursorWCtl', '55');
    await page.click('#themeRow [data-theme="green"]');
    for (const id of ['#dMirror', '#bbFocus', '#dFlipY', '#dLoop', '#cdRow [data-cd="5"]']) await page.click(id);
    const look = () => page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('script'));
      const stage = document.getElementById('stage');
      return {
        opacity: s.opacity, spacing: s.letterSpacing, padTop: s.paddingTop, color: s.color,
        bg: getComputedStyle(stage).backgroundColor, cls: [...stage.classList].sort().join(' '),
        cursorW: document.documentElement.style.getPropertyValue('--stage-cursorW'),
        on: [...document.querySelectorAll('#drawer .on, #bottombar .on, #grpAux .on')].map((b) => b.id || b.textContent).sort(),
        st: [tpState.opacity, tpState.theme, tpState.mirror, tpState.focus, tpState.flipY, tpState.loop, tpState.countdown],
        transform: document.getElementById('script').style.transform,
      };
    });
    const want = (l) => {
      assert.equal(l.opacity, '0.3');
      assert.equal(l.spacing, '6px');
      assert.equal(l.padTop, '96px'); // 12vh of an 800 px window
      assert.equal(l.color, 'rgb(234, 255, 240)');
      assert.equal(l.bg, 'rgb(11, 61, 26)');
      assert.equal(l.cls, 'flipy focusdim mirror');
      assert.equal(l.cursorW, '55%');
      assert.deepEqual(l.st, [30, 'green', true, true, true, true, 5]);
      assert.match(l.transform, /scaleX\(-1\)/);
      for (const id of ['dMirror', 'btnMirror', 'bbMirror', 'btnFocus', 'bbFocus', 'dFlipY', 'dLoop', '5s', '绿底黑字'])
        assert.ok(l.on.includes(id), id + ' marked');
    };
    want(await look());
    const rec = await page.evaluate(() => JSON.parse(localStorage.getItem('tp_settings')));
    assert.equal(rec.opacity, 30);
    await page.reload();
    await page.waitForSelector('html[data-stage-ready]', { state: 'attached' });
    want(await look());
    await page.click('#bbDrawer');
    // and back off, through the same controls
    for (const id of ['#dMirror', '#bbFocus', '#dFlipY', '#dLoop']) await page.click(id);
    const off = await look();
    assert.equal(off.cls, '');
    assert.deepEqual(off.st.slice(2, 6), [false, false, false, false]);
  });

  await t.test('a record of wrong types starts on defaults; unknown fields survive saves', async () => {
    const stored = { speed: 'fast', size: '60', lh: null, opacity: true, theme: 7, mirror: 'true', countdown: '3',
      pairCode: 'room-2', engineId: 'web-speech', autoUpdate: false, future: { a: [1, 2] } };
    await openStage(env, { page, prepare: storageWith({ tp_settings: stored }) });
    const st = await page.evaluate(() => [tpState.speed, tpState.size, tpState.lh, tpState.opacity, tpState.theme,
      tpState.mirror, tpState.countdown, document.getElementById('sizeCtl').value]);
    assert.deepEqual(st, [60, 44, 1.9, 100, 'dark', false, 0, '44']);
    await page.click('#bbDrawer');
    // another page adds a field meanwhile; this page's next save keeps it too
    await page.evaluate(() => {
      const r = JSON.parse(localStorage.getItem('tp_settings'));
      r.otherPage = 'x';
      localStorage.setItem('tp_settings', JSON.stringify(r));
    });
    await page.fill('#sizeCtl', '50');
    const rec = await page.evaluate(() => JSON.parse(localStorage.getItem('tp_settings')));
    assert.deepEqual([rec.pairCode, rec.engineId, rec.autoUpdate, rec.future, rec.otherPage, rec.size, rec.speed],
      ['room-2', 'web-speech', false, { a: [1, 2] }, 'x', 50, 60]);
    assert.equal(typeof rec.script, 'string');
  });

  await t.test('an enormous paste renders, and the editor text comes back after a reload', async () => {
    const big = ('【段落】' + '直播稿内容，包含 English words 与数字 12345。\n'.repeat(40)).repeat(25);
    await page.evaluate((s) => { document.getElementById('editor').value = s; }, big);
    await page.click('#btnLoad');
    const m = await model(page);
    assert.ok(m.spans > 20000, 'spans ' + m.spans);
    assert.equal(m.toc.length, 25);
    await page.reload();
    await page.waitForSelector('html[data-stage-ready]', { state: 'attached' });
    assert.equal(await page.$eval('#editor', (e) => e.value), big);
  });

  await t.test('the drawer and the settings dialog open and close', async () => {
    const vis = () => page.evaluate(() => ({
      drawer: document.getElementById('drawer').classList.contains('open'),
      dlg: !document.getElementById('settingsDlg').hidden,
    }));
    assert.deepEqual(await vis(), { drawer: false, dlg: false });
    await page.click('#bbDrawer');
    assert.deepEqual(await vis(), { drawer: true, dlg: false });
    await page.click('#drawerSettings');
    assert.deepEqual(await vis(), { drawer: true, dlg: true });
    await page.click('#settingsClose');
    await page.click('#bbDrawer');
    assert.deepEqual(await vis(), { drawer: false, dlg: false });
  });

  await t.test('the page frame: title, manifest, layers, bars', async () => {
    const got = await page.evaluate(async () => {
      const z = (sel) => Number(getComputedStyle(document.querySelector(sel)).zIndex);
      const labels = (sel) => [...document.querySelectorAll(sel)].map((b) => b.textContent.trim());
      const man = await (await fetch(document.querySelector('link[rel=manifest]').href)).json();
      return {
        title: document.title, theme: document.querySelector('meta[name=theme-color]').content, man,
        layers: ['#topbar', '#drawer', '#bottombar', '#settingsDlg', '#rcDlg', '#recapDlg', '#toast'].map(z),
        bars: ['.bb-play', '.bb-aux', '.bb-prog', '.bb-sys'].map((g) => labels('#bottombar ' + g + ' > :not([hidden])')),
        hidden: [...document.querySelectorAll('#topbar .tb-group')].map((g) => [g.dataset.group, g.hidden, labels('#' + g.id + ' button')]),
        top: labels('#modeCap button').concat(labels('#btnBack')),
      };
    });
    assert.equal(got.title, 'Nuvra提词');
    assert.equal(got.theme, '#0a0e16');
    assert.deepEqual([got.man.name, got.man.short_name, got.man.description, got.man.start_url, got.man.display,
      got.man.background_color, got.man.theme_color, got.man.orientation, got.man.icons.map((i) => i.src + (i.purpose ? ' ' + i.purpose : ''))],
    ['Nuvra提词', '提词器', '离线优先的中文直播提词器', './', 'standalone', '#000000', '#0b0e14', 'any',
      ['icons/icon-192.png', 'icons/icon-512.png', 'icons/icon-512-maskable.png maskable']]);
    const [top, drawer, bottom, dlg, rc, report, notice] = got.layers;
    assert.ok(top < drawer && drawer === bottom && bottom < dlg && dlg === rc && rc < report && report < notice, got.layers.join());
    assert.deepEqual(got.bars, [['开始', '暂停', '重来'], ['跟读', '遥控', '镜像', '录屏', '聚焦', '截图'], ['进度', '', '0%'], ['设置', '全屏', '退出']]);
    assert.deepEqual(got.hidden, [['演出', true, ['▶ 开始']], ['辅助', true, ['跟读', '镜像', '聚焦', '截图', '录屏', '手机遥控']],
      ['系统', true, ['设置', '全屏', '置顶']]]);
    assert.deepEqual(got.top, ['匀速提词', 'AI 电子提词', '返回工作台']);
  });
  assert.deepEqual(page.errors, []);
});

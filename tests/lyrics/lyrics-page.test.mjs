// The lyrics page in Chromium: file and paste import, the three modes, the library pane, and
// what survives a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPages, waitText } from './pages.mjs';

let P;
before(async () => { P = await startPages(); });
after(async () => { await P.close(); });

const open = (storage) => P.open('/lyrics.html', { storage });
const txt = (page, sel) => page.$eval(sel, (e) => e.textContent);
const file = (name, content) => ({ name, mimeType: 'text/plain', buffer: Buffer.isBuffer(content) ? content : Buffer.from(content) });
const libNames = (page) => page.$$eval('#libList .lib-name', (e) => e.map((x) => x.textContent));

const SONG = '[ti:晴天]\n[00:00.20]故事的小黄花\n[00:00.90]从出生那年就飘着\n[00:01.60]童年的荡秋千\n[00:09.00]随记忆一直晃到现在';

test('import a file, play each mode, keep the library and the manual line across a reload', async () => {
  const page = await open();
  assert.equal(await txt(page, '#emptyHint'), '话术循环模式：导入 TXT 话术就能开始匀速滚动');
  assert.equal(await txt(page, '#libList'), '词库还是空的导入一份歌词就会出现在这里');
  await page.keyboard.press('2');
  await waitText(page, '#toast', '已切到「歌词滚动」');
  assert.equal(await txt(page, '#modeHint'), 'LRC 按时间轴自动跟随；TXT 则匀速滚动 —— 适合唱歌、念稿');

  await page.setInputFiles('#file', file('晴天.lrc', SONG));
  await waitText(page, '#importMsg', '已导入《晴天》：4 句 · LRC');
  assert.equal(await txt(page, '#btnPlay'), '⏸ 暂停', 'a file import starts playing');
  await waitText(page, '#posText', '3 / 4 句');           // in time: line 3 starts at 1.6 s
  assert.equal(await txt(page, '#pvCur'), '童年的荡秋千');
  assert.equal(await txt(page, '#pvNext'), '随记忆一直晃到现在');
  assert.equal(await page.$$eval('#lines .ln.cur', (e) => e.map((x) => x.textContent).join()), '童年的荡秋千');
  assert.deepEqual(await libNames(page), ['晴天']);
  assert.equal(await txt(page, '#libList .lib-meta').then((s) => s.replace(/\d+\/\d+ \d\d:\d\d$/, 'T')), 'LRC · 5 句 · T');

  // talk has no state: it copies the LRC at line 0, loops and scrolls smoothly
  await page.keyboard.press('1');
  await waitText(page, '#toast', '已切到「话术循环」');
  assert.equal(await txt(page, '#posText'), '1 / 4 句');
  assert.equal(await txt(page, '#btnPlay'), '▶ 开始播放');
  const st = await page.evaluate(() => { const p = lyStage.players.talk; return [p.loop, p.smooth, p.track.type, lyStage.players.lyric.playing]; });
  assert.deepEqual(st, [true, true, 'lrc', false], 'the lyric player paused on leaving');

  // manual: nothing moves by itself; Space plays, then steps
  await page.keyboard.press('3');
  await waitText(page, '#toast', '已切到「手动」');
  assert.equal(await txt(page, '#btnLoop'), '循环：关');
  await page.keyboard.press('Space');
  assert.equal(await txt(page, '#btnPlay'), '⏸ 暂停');
  await page.keyboard.press('Space');
  await page.keyboard.press('PageDown');
  await waitText(page, '#posText', '3 / 4 句');
  await page.keyboard.press('PageUp');
  await waitText(page, '#posText', '2 / 4 句');
  for (const [key, sel, want] of [['ArrowUp', '#spVal', '220 字/分'], ['ArrowDown', '#spVal', '200 字/分'],
    ['=', '#fsVal', '30px'], ['+', '#fsVal', '32px'], ['_', '#fsVal', '30px'], ['Escape', '#btnPlay', '▶ 开始播放']]) {
    await page.keyboard.press(key);
    assert.equal(await txt(page, sel), want, key);
  }
  assert.equal(await page.$eval('#lines', (e) => e.style.fontSize), '30px');

  await page.reload();
  await page.waitForSelector('.tab.active');
  assert.equal(await txt(page, '.tab.active'), '手动');
  assert.equal(await txt(page, '#posText'), '2 / 4 句', 'the saved line');
  assert.equal(await txt(page, '#pvCur'), '从出生那年就飘着');
  assert.deepEqual([await txt(page, '#btnPlay'), await txt(page, '#fsVal')], ['▶ 开始播放', '30px'], 'restored paused');
  await page.waitForTimeout(300);   // nothing should start by itself
  assert.equal(await txt(page, '#posText'), '2 / 4 句');
  assert.deepEqual(await libNames(page), ['晴天']);
  assert.deepEqual(page.errors, []);
});

test('saved states: untouched modes survive leaving the page; the saved line is found again', async () => {
  const state = (content, lineIdx, lineText) => JSON.stringify({ trackId: '', name: '存档', type: 'txt', content, lineIdx, lineText, pos: 0, speed: 200, fontSize: 28, playing: false });
  const page = await open({
    tp_lyrics_state_talk: state('口播一\n口播二', 1, '口播二'),
    // before its first line: the empty text must not pick the interlude
    tp_lyrics_state_lyric: state('[00:01.00]开头\n[00:02.00]\n[00:03.00]结尾', -1, ''),
    // a repeated line: the saved index still holds it, so the second copy is the one
    tp_lyrics_state_manual: state('副歌\n桥段\n副歌\n尾声', 2, '副歌'),
  });
  await waitText(page, '#posText', '2 / 2 句');
  await page.reload();
  await waitText(page, '#posText', '2 / 2 句');
  const kept = await page.evaluate(() => ['lyric', 'manual'].map((m) => JSON.parse(localStorage.getItem('tp_lyrics_state_' + m)).content));
  assert.deepEqual(kept, ['[00:01.00]开头\n[00:02.00]\n[00:03.00]结尾', '副歌\n桥段\n副歌\n尾声'], 'modes not shown keep their states');
  for (const [key, mode, pos, idx] of [['2', 'lyric', '1 / 3 句', -1], ['3', 'manual', '3 / 4 句', 2]]) {
    await page.keyboard.press(key);
    await waitText(page, '#posText', pos);
    assert.equal(await page.evaluate((m) => lyStage.players[m].idx, mode), idx, mode);
  }
  assert.deepEqual(page.errors, []);
});

test('same name and type replaces; search; favourite, rename and delete; paste', async () => {
  const page = await open();
  await page.setInputFiles('#file', file('歌.txt', '第一句\n第二句'));
  await waitText(page, '#importMsg', '已导入《歌》：2 句 · TXT');
  await page.setInputFiles('#file', file('歌.txt', '新的一句\n又一句\n第三句'));
  await waitText(page, '#importMsg', '已导入《歌》：3 句 · TXT');
  assert.deepEqual(await libNames(page), ['歌'], 'replaced, not added');
  await page.setInputFiles('#file', file('歌.lrc', '[00:01]同名不同类'));
  await waitText(page, '#importMsg', '已导入《歌》：1 句 · LRC');
  assert.equal((await libNames(page)).length, 2);

  await page.click('#paste');
  await page.click('#btnPaste');
  assert.equal(await txt(page, '#importMsg'), '请先粘贴歌词内容');
  assert.match(await page.$eval('#importMsg', (e) => e.className), /err/);
  await page.fill('#paste', '只在正文里的暗号 zebra\n第二行');
  await page.click('#btnPaste');
  await page.waitForFunction(() => /^已导入《粘贴内容 \d+\/\d+ \d\d:\d\d》：2 句 · TXT$/.test(document.getElementById('importMsg').textContent));
  assert.equal(await page.$eval('#paste', (e) => e.value), '');
  assert.equal(await txt(page, '#btnPlay'), '▶ 开始播放', 'a paste does not start playing');

  for (const [q, n, empty] of [['ZEBRA', 1, ''], ['歌', 2, ''], ['无此词', 0, '没有匹配「无此词」的歌词']]) {
    await page.fill('#libSearch', q);
    assert.equal((await libNames(page)).length, n, q);
    if (empty) assert.equal(await txt(page, '#libList'), empty);
  }
  await page.fill('#libSearch', '');

  const lrcItem = page.locator('#libList .lib-item').filter({ hasText: 'LRC' });
  await lrcItem.locator('button[title="收藏置顶"]').click();
  assert.match(await page.$eval('#libList .lib-item', (e) => e.textContent), /^歌LRC/, 'favourite first');

  page.onDialog = (d) => { assert.equal(d.message(), '重命名歌词'); d.accept('  改名了  '); };
  await lrcItem.locator('button[title="重命名"]').click();
  assert.equal((await libNames(page))[0], '改名了');

  // the shown track (the paste) is deleted: the stage empties
  const shown = page.locator('#libList .lib-item.current');
  const shownName = await shown.locator('.lib-name').textContent();
  page.onDialog = (d) => { assert.equal(d.message(), '确定删除《' + shownName + '》？此操作不可撤销。'); d.accept(); };
  await shown.locator('button[title="删除"]').click();
  await waitText(page, '#toast', '已删除');
  assert.equal(await txt(page, '#trackName'), '未载入歌词');
  assert.equal(await txt(page, '#emptyHint'), '话术循环模式：导入 TXT 话术就能开始匀速滚动');
  assert.equal(await page.$$eval('#lines .ln', (e) => e.length), 0);
  await page.keyboard.press('Space');
  await waitText(page, '#toast', '先导入一份歌词吧');

  // a click on an entry loads it again and plays
  await page.locator('#libList .lib-item').filter({ hasText: 'TXT' }).click();
  await waitText(page, '#trackName', '歌');
  assert.equal(await txt(page, '#btnPlay'), '⏸ 暂停');
  assert.equal((await libNames(page)).length, 2, 'no copy added');
  assert.deepEqual(page.errors, []);
});

test('bad input: KRC bytes, malformed tags, binary text, a damaged library', async () => {
  const page = await open({ tp_lyrics_lib: '{not json', tp_lyrics_state_talk: '[[' });
  assert.equal(await txt(page, '#libCount'), '0');
  const krc = Buffer.concat([Buffer.from('krc1'), Buffer.from([0x00, 0xff, 0x9c, 0x11, 0x80])]);
  const cases = [
    [file('a.krc', krc), '解析失败：KRC 为加密流，逐字解析阶段二支持；当前无可用时间轴', 'err'],
    [file('b.lrc', '[0-1]坏标签\n[00:61.1234]还是坏\n[00:01'), '解析失败：未找到有效时间标签（[mm:ss.xx]）', 'err'],
    [file('c.krc', '[00:01.00]能用的行'), '已导入（降级）：已识别 KRC 逐字歌词（加密流）。逐字解析属阶段二能力，当前降级按 LRC 处理：能提取到时间轴就按句滚动，提取不到则仅提示不崩溃。', 'warn'],
    [file('d.txt', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00])), '已导入《d》：3 句 · TXT', 'ok'],
    [file('e.txt', ''), '解析失败：内容为空', 'err'],
  ];
  for (const [f, msg, kind] of cases) {
    await page.setInputFiles('#file', f);
    await waitText(page, '#importMsg', msg);
    assert.match(await page.$eval('#importMsg', (e) => e.className), new RegExp(kind), f.name);
  }
  assert.equal(await txt(page, '#notice'), '', 'the binary text carries no notice');
  assert.equal(await page.evaluate(() => localStorage.getItem('tp_lyrics_lib_backup')), '{not json', 'the damaged library is kept aside');
  assert.deepEqual(await libNames(page), ['d', 'c']);

  // storage that refuses writes: the track still loads, with the warning
  await page.evaluate(() => { Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); }; });
  await page.fill('#paste', '存不下的一句');
  await page.click('#btnPaste');
  await waitText(page, '#importMsg', '已载入，但存词库失败：本地存储写入失败（可能是空间已满），请删除部分词库后重试');
  assert.equal(await txt(page, '#pvCur'), '存不下的一句');
  assert.deepEqual(page.errors, []);
});

test('without the engine the page says so', async () => {
  const context = await P.browser.newContext();
  await context.route('**/lrc.js', (r) => r.fulfill({ status: 404, body: '' }));
  const page = await context.newPage();
  await page.goto(P.url + '/lyrics.html');
  assert.equal(await page.evaluate(() => document.body.textContent), 'lrc.js 加载失败，请确认 web/lrc.js 与本页在同一目录。');
  await context.close();
});

// The float page in Chromium: pushed lines over tp_solvane with their lifetime, marks and
// dismissals, drag and lock, font size, speech output without a Chinese voice, lyric mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPages, drawnPixels, waitText } from './pages.mjs';

let P;
before(async () => { P = await startPages(); });
after(async () => { await P.close(); });

const FLOAT = '/solvane-float.html';
const VIEW = { width: 760, height: 220 };
const open = (storage) => P.open(FLOAT, { storage, viewport: VIEW });
const post = (page, msg) => page.evaluate((m) => new BroadcastChannel('tp_solvane').postMessage(m), msg);
const push = (page, text, extra = {}) => post(page, { type: 'script', text, source: 'danmaku', ...extra });
const cls = (page, sel) => page.$eval(sel, (e) => e.className);
const txt = (page, sel) => page.$eval(sel, (e) => e.textContent);
const waitIdle = (page) => page.waitForFunction(() => document.getElementById('float').classList.contains('idle'));

test('a pushed line shows, counts down and goes idle leaving nothing drawn', async () => {
  const page = await open();
  assert.equal(await drawnPixels(page), 0, 'idle at start');
  await push(page, '宝宝们今天拍一发二', { model: 'deepseek', ttl_seconds: 2, source: 'voice' });
  await waitText(page, '#flText', '宝宝们今天拍一发二');
  assert.deepEqual([await txt(page, '#flSrc'), await txt(page, '#flModel'), await txt(page, '#flTtl')],
    ['连麦', 'deepseek', '自动消失 2s']);
  assert.ok(await drawnPixels(page) > 1000, 'the card is drawn');
  await waitText(page, '#flTtl', '自动消失 1s');
  await waitIdle(page);
  assert.equal(await txt(page, '#flSrc'), '等待');
  await page.waitForFunction(() => getComputedStyle(document.getElementById('float')).opacity === '0');
  assert.equal(await drawnPixels(page), 0, 'idle again');

  const cases = [[{ ttl_seconds: 0 }, '弹幕', '自动消失 30s'], [{ source: 'manual', ttl_seconds: 'x' }, '手动', '自动消失 30s'],
    [{ ttl_seconds: 5 }, '弹幕', '自动消失 5s']];
  for (const [extra, src, ttl] of cases) {
    await push(page, '第二句 ' + ttl, extra);
    await waitText(page, '#flText', '第二句 ' + ttl);
    assert.deepEqual([await txt(page, '#flSrc'), await txt(page, '#flTtl')], [src, ttl]);
  }
  await push(page, '   ');
  await post(page, { type: 'bogus', text: 'x' });
  await page.waitForTimeout(100);   // nothing to wait for: these must change nothing
  assert.equal(await txt(page, '#flText'), '第二句 自动消失 5s');
  assert.deepEqual(page.errors, []);
});

test('keys and the mouse mark and dismiss; a small press is a click, a drag moves', async () => {
  const page = await open();
  const box = () => page.$eval('#float', (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top)]; });
  const marks = [
    ['key 3', () => page.keyboard.press('3'), 'used'],
    ['key 0', () => page.keyboard.press('0'), 'dismissed'],
    ['right click', () => page.click('#float', { button: 'right' }), 'dismissed'],
    ['click on the text', () => page.click('#flText'), 'used'],
  ];
  for (const [label, act, mark] of marks) {
    await push(page, label, { ttl_seconds: 20 });
    await waitText(page, '#flText', label);
    await act();
    assert.match(await cls(page, '#flText'), new RegExp(mark), label);
    assert.equal(await page.$eval('#flBar', (e) => e.style.width), '0px', label + ': bar back to 0');
    await waitIdle(page);
  }

  await push(page, '拖动', { ttl_seconds: 20 });
  await waitText(page, '#flText', '拖动');
  const start = await box();
  await page.mouse.move(300, 60); await page.mouse.down(); await page.mouse.move(303, 61); await page.mouse.up();
  assert.deepEqual(await box(), start, '3 px does not move the card');
  assert.match(await cls(page, '#flText'), /used/, 'and counts as a click');
  await waitIdle(page);

  await push(page, '再拖', { ttl_seconds: 20 });
  await waitText(page, '#flText', '再拖');
  await page.mouse.move(300, 60); await page.mouse.down(); await page.mouse.move(340, 90, { steps: 4 }); await page.mouse.up();
  assert.deepEqual(await box(), [start[0] + 40, start[1] + 30]);
  assert.doesNotMatch(await cls(page, '#flText'), /used/, 'a drag is not a click');
  await page.mouse.move(340, 90); await page.mouse.down(); await page.mouse.move(-500, -500, { steps: 3 }); await page.mouse.up();
  assert.deepEqual(await box(), [0, 0], 'never past the left or top edge');

  await page.keyboard.press('Control+Shift+T');
  assert.equal(await txt(page, '#flConn'), '位置已锁定');
  await page.mouse.move(100, 40); await page.mouse.down(); await page.mouse.move(200, 100, { steps: 4 }); await page.mouse.up();
  assert.deepEqual(await box(), [0, 0], 'locked: no drag');
  await waitText(page, '#flConn', '已连接');

  await page.keyboard.press('Control+Backquote');
  assert.match(await cls(page, '#float'), /hidden/);
  await page.keyboard.press('h');
  await page.waitForSelector('#manualInput', { state: 'visible' });
  await page.keyboard.type('手动上屏');
  await page.keyboard.press('3');           // typing: not a mark
  await page.keyboard.press('Control+L');   // nor the lyric mode
  await page.keyboard.press('Enter');
  await waitText(page, '#flText', '手动上屏3');
  assert.equal(await page.$eval('#lyrBar', (e) => e.hidden), true, 'lyric mode stays off while typing');
  assert.equal(await txt(page, '#flSrc'), '手动');
  assert.deepEqual(page.errors, []);
});

test('font size: stored value clamped, commands and Ctrl+wheel', async () => {
  const fs = (page) => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--fs').trim());
  for (const [stored, want] of [['60', '48px'], ['abc', '32px'], ['10', '24px'], ['30', '30px'], [null, '32px']]) {
    const page = await open(stored === null ? {} : { tp_float_fs: stored });
    assert.equal(await fs(page), want, 'stored ' + stored);
    await page.context().close();
  }
  const page = await open({ tp_float_fs: '46' });
  await post(page, { type: 'cmd', cmd: 'fs', arg: 100 });
  await page.waitForFunction(() => localStorage.getItem('tp_float_fs') === '48');
  await push(page, '字号');
  await waitText(page, '#flText', '字号');
  await page.mouse.move(300, 80);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, 100);
  await page.keyboard.up('Control');
  await page.waitForFunction(() => localStorage.getItem('tp_float_fs') === '46');
  assert.equal(await fs(page), '46px');
  await post(page, { type: 'cmd', cmd: 'theme' });
  await page.waitForFunction(() => document.getElementById('float').classList.contains('light'));
});

test('speech output without a Chinese voice switches itself off with the flash', async () => {
  const page = await open({ tp_float_tts: '1' });
  await push(page, '念出来');
  await waitText(page, '#flHint', '系统没有中文语音包，播报未触发');
  assert.equal(await page.evaluate(() => localStorage.getItem('tp_float_tts')), '0');
  const cmds = [
    [{ cmd: 'tts', arg: true }, '语音播报已开', '1'],
    [{ cmd: 'tts-test' }, '系统没有中文语音包，去「设置-时间和语言-语音」添加', '1'],
    [{ cmd: 'tts', arg: false }, '语音播报已关', '0'],
  ];
  for (const [c, flash, stored] of cmds) {
    await post(page, { type: 'cmd', ...c });
    await waitText(page, '#flHint', flash);
    assert.equal(await page.evaluate(() => localStorage.getItem('tp_float_tts')), stored);
  }
  await waitText(page, '#flHint', '数字键 1-9 选用 · 右键忽略 · Ctrl+` 隐藏');
});

const LYRIC = '[00:00.30]第一句\n[00:01.00]第二句\n[00:01.60]第三句';
const lib = (items) => JSON.stringify(items.map((x, i) => ({ id: 'ly_t_' + i, type: 'lrc', note: '', fav: false,
  createdAt: 1, updatedAt: 1 + i, lastUsedAt: 0, ...x })));

test('lyric mode plays a track in time, yields to a pushed line and back, and stops when deleted', async () => {
  const page = await open({ tp_lyrics_lib: lib([{ name: '晴<天>', content: LYRIC }, { name: '坏的', content: '没有标签', type: 'krc' }]) });
  await page.keyboard.press('Control+L');
  await page.waitForSelector('#lyrBar', { state: 'visible' });
  assert.deepEqual(await page.$$eval('#lyrSel option', (o) => o.map((x) => x.textContent)), ['— 选择歌词（2）—', '坏的', '晴天']);
  await page.click('#lyrPlay');
  assert.equal(await txt(page, '#lyrPlay'), '先选歌');

  await page.selectOption('#lyrSel', 'ly_t_1');
  await waitText(page, '#flText', '这首解析失败：KRC 为加密流，逐字解析阶段二支持；当前无可用时间轴');

  await page.selectOption('#lyrSel', 'ly_t_0');
  await waitText(page, '#flText', '第一句');
  assert.deepEqual([await txt(page, '#flNext'), await txt(page, '#flSrc'), await txt(page, '#flModel'), await txt(page, '#flTtl')],
    ['第二句', '歌词', '晴<天>', '已暂停']);
  assert.match(await cls(page, '#float'), /lyr/);
  await page.focus('body');
  await page.keyboard.press('Space');
  await waitText(page, '#flText', '第二句');
  assert.equal(await txt(page, '#lyrPlay'), '⏸');
  await page.keyboard.press('Space');           // pause so the test controls the line
  await page.keyboard.press(']');
  await waitText(page, '#flText', '第三句');
  assert.equal(await txt(page, '#flNext'), '');

  await push(page, '插一句', { ttl_seconds: 20 });
  await waitText(page, '#flText', '插一句');
  assert.doesNotMatch(await cls(page, '#float'), /lyr/);
  await page.keyboard.press('[');               // the lyric moves on below the pushed line
  assert.equal(await txt(page, '#flText'), '插一句');
  await page.keyboard.press('1');
  await waitText(page, '#flText', '第二句');
  assert.match(await cls(page, '#float'), /lyr/);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tp_float_lyr'))), { on: true, trackId: 'ly_t_0' });

  // a reload restores lyric mode and its track
  await page.reload();
  await waitText(page, '#flText', '第一句');
  assert.equal(await page.$eval('#lyrSel', (s) => s.value), 'ly_t_0');

  // the lyrics page (another tab, same storage) deletes the track: the lyric display stops
  const other = await page.context().newPage();
  await other.goto(P.url + '/lyrics.html');
  await other.evaluate(() => LRC.Library.remove('ly_t_0'));
  await waitIdle(page);
  assert.equal(await page.$$eval('#lyrSel option', (o) => o.length), 2, 'the list is refilled');
  await page.keyboard.press('Control+L');
  await page.waitForSelector('#lyrBar', { state: 'hidden' });
  assert.equal(await drawnPixels(page), 0);
  assert.deepEqual(page.errors, []);
});

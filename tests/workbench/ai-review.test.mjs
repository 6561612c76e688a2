// The review panel under the AI result in the real workbench (Chromium, real service): rows,
// replace one and all at the exact spans, refusals, ignore, whole rewrite and the underlines.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { workbenchEnv, openConsole, register, sessionKeys, waitShown, waitToast, shown } from './support.mjs';

let env;
before(async () => { env = await workbenchEnv(); });
after(async () => { await env.close(); });

// Logged in (a guest is greeted by the login dialog), on the AI view with the result `text`.
let accounts = 0;
async function withResult(text) {
  const email = `review${++accounts}@example.com`;
  const page = await openConsole(env, { url: '#/ai', local: sessionKeys(email, await register(env.svc, email)) });
  await page.evaluate((t) => { document.getElementById('aiOut').value = t; }, text);
  return page;
}
const result = (page) => page.evaluate(() => document.getElementById('aiOut').value);
const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#aiBn .ai-bn-row')].map((li) => li.querySelector('.ai-bn-w b').textContent + '→' + li.querySelector('.ai-bn-rec').textContent.replace(/^推荐词/, '')));
const rowButton = (page, i, sel) => page.locator('#aiBn .ai-bn-row').nth(i).locator(sel);
const done = (page) => page.evaluate(() => [...document.querySelectorAll('#aiBn .ai-bn-row')].map((li) =>
  (li.querySelector('.ai-bn-done') ? '已替换' : '') + li.querySelectorAll('[data-rv]').length));
const status = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('bnSt') || '{}'));

describe('rows', () => {
  test('全网最低价 keeps 最低价 (with 全网 in its span); markup in the result stays text in the panel and the underlines', async () => {
    const page = await withResult('<img src=x onerror="window.__xss=1">全网最低价');
    assert.equal(await page.evaluate(() => aiBnScan(false)), 1);
    await waitShown(page, '#aiBn');
    assert.deepEqual(await rows(page), ['全网最低价→超值价（违反广告法极限用语或平台禁用词，可能导致限流、下架）']);
    assert.match(await page.textContent('#aiBn .ai-bn-count'), /^共发现 1 处违禁词$/);
    assert.equal(await page.textContent('#aiBn [data-rv="all"]'), '✓ 全部替换（1）');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#aiMarks img').length), 0);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#aiMarks mark')].map((m) => m.textContent)), ['全网最低价']);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.deepEqual(page.errors, []);
  });

  test('an empty result and a clean one: the toasts, the panel hidden', async () => {
    const page = await withResult('');
    assert.equal(await page.evaluate(() => aiBnScan(false)), 0);
    await waitToast(page, '先生成点内容再检测');
    await page.evaluate(() => { document.getElementById('aiOut').value = '今天天气不错'; });
    await page.click('#aiBnBtn');
    await waitToast(page, '✓ 未检出违禁词，可以播');
    assert.equal(await shown(page, '#aiBn'), false);
  });

  test('a quiet check adds the form\'s platform to the selection, never removing one', async () => {
    const page = await withResult('去淘宝搜索一下，老铁们');
    await page.evaluate(() => bnPlats(['kuaishou']));
    await page.click('#v-ai [data-ai-chips="plat"] [data-v="抖音"]');
    assert.equal(await page.evaluate(() => aiBnScan(true)), 3);
    assert.deepEqual(await page.evaluate(() => bnPlats()), ['kuaishou', 'douyin']);
    assert.deepEqual((await rows(page)).map((r) => r.split('→')[0]), ['淘宝', '搜索', '老铁们']);
  });
});

describe('replacing', () => {
  test('the same word three times: replacing the second changes only that occurrence', async () => {
    const page = await withResult('最好的锅，最好的铲，最好的人');
    await page.evaluate(() => aiBnScan(false));
    assert.equal((await rows(page)).length, 3);
    assert.equal(await rowButton(page, 1, '[data-rv="one"]').getAttribute('title'), '替换成「很好」');
    await rowButton(page, 1, '[data-rv="one"]').click();
    await waitToast(page, '已把「最好」替换为「很好」');
    assert.equal(await result(page), '最好的锅，很好的铲，最好的人');
    assert.equal(await page.textContent('#aiCount'), '14 字');
    assert.equal((await status(page))['最好'], 1);
    // the replaced one is drawn as done, without buttons; the two left are open and counted
    assert.deepEqual(await done(page), ['2', '已替换0', '2']);
    assert.equal(await page.textContent('#aiBn [data-rv="all"]'), '✓ 全部替换（2）');
    await rowButton(page, 2, '[data-rv="one"]').click();
    await page.waitForFunction(() => document.getElementById('aiOut').value === '最好的锅，很好的铲，很好的人');
    await rowButton(page, 0, '[data-rv="one"]').click();
    await page.waitForFunction(() => document.getElementById('aiOut').value === '很好的锅，很好的铲，很好的人');
    assert.deepEqual(await done(page), ['已替换0', '已替换0', '已替换0']);
    assert.equal(await page.isDisabled('#aiBn [data-rv="all"]'), true);
  });

  test('最漂亮 gives the row 最漂 → 漂, and replacing it yields 漂亮', async () => {
    const page = await withResult('这款最漂亮');
    await page.evaluate(() => aiBnScan(false));
    assert.deepEqual(await rows(page), ['最漂→漂（含「最」字最高级表述，广告法禁用）']);
    assert.equal(await page.textContent('#aiBn .ai-bn-g'), '最高级可疑');
    await rowButton(page, 0, '[data-rv="one"]').click();
    await waitToast(page, '已把「最漂」替换为「漂」');
    assert.equal(await result(page), '这款漂亮');
  });

  test('an edit between the scan and the click changes nothing', async () => {
    const page = await withResult('最好的锅');
    await page.evaluate(() => aiBnScan(false));
    await page.evaluate(() => { document.getElementById('aiOut').value = '最棒的锅'; });
    await rowButton(page, 0, '[data-rv="one"]').click();
    await waitToast(page, '稿子已改动，请重新检测');
    assert.equal(await result(page), '最棒的锅');
    assert.equal(await shown(page, '#aiBn'), false);
  });

  test('replace all from the last position: earlier positions stay valid; a word without a recommendation stays', async () => {
    const page = await withResult('最好的锅，最低价，去主页看第一名');
    await page.evaluate(() => bnPlats(['kuaishou']));
    await page.evaluate(() => aiBnScan(false));
    assert.deepEqual((await rows(page)).map((r) => r.split('→')[0]), ['最好', '最低价', '主页', '第一']);
    assert.equal(await rowButton(page, 2, '[data-rv="retry"]').getAttribute('title'), 'AI 还没给出推荐词，点重试');
    assert.match(await page.textContent('#aiBn .ai-bn-row:nth-child(3) .ai-bn-rec'), /暂无推荐词/);
    await page.click('#aiBn [data-rv="all"]');
    await waitToast(page, '已替换全部 3 处');
    assert.equal(await result(page), '很好的锅，超值价，去主页看头一名');
    assert.deepEqual((await rows(page)).map((r) => r.split('（')[0]), ['最好→很好', '最低价→超值价', '主页→暂无推荐词', '第一→头一']);
    assert.deepEqual(await done(page), ['已替换0', '已替换0', '2', '已替换0']);
    assert.equal(await page.textContent('#aiBn [data-rv="all"]'), '✓ 全部替换（0）');
    assert.equal(await page.isDisabled('#aiBn [data-rv="all"]'), true);
    assert.equal(await page.locator('#aiMarks mark.done').count(), 3);
    const st = await status(page);
    assert.deepEqual([st['最好'], st['最低价'], st['第一']], [1, 1, 1]);
  });

  test('ignore: in this script, shown with its undo; "所有稿件" for every text; gone after a reload', async () => {
    const page = await withResult('最好的锅，第一名');
    await page.fill('#aiProduct', '锅具专场');
    const side = () => page.$$eval('#aiBn .ai-bn-row .ai-bn-side', (ss) => ss.map((x) => x.textContent));
    const own = () => page.evaluate(() => JSON.parse(localStorage.getItem('bnStScript') || '{}'));
    await page.evaluate(() => aiBnScan(false));
    await rowButton(page, 0, '[data-rv="ignore"]').click();
    await waitToast(page, '已忽略「最好」');
    assert.deepEqual(await own(page), { 锅具专场: { 最好: 2 } }, 'the script this result becomes');
    assert.equal((await status(page))['最好'], undefined, 'not every text');
    assert.deepEqual(await side(), ['已忽略（本稿）撤销所有稿件', '✓✕']);
    assert.match(await page.textContent('#aiBn .ai-bn-count'), /^共发现 1 处违禁词$/);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#aiMarks mark')].map((m) => m.textContent)), ['第一']);
    assert.equal(await page.evaluate(() => bnGate('最好的锅', '锅具专场').count), 0, 'the gate skips it for that script');
    assert.equal(await page.evaluate(() => bnGate('最好的锅', '别的稿').count), 1);

    await rowButton(page, 0, '[data-rv="undo"]').click();
    await waitToast(page, '已撤销忽略「最好」');
    assert.deepEqual(await own(page), {});
    assert.deepEqual(await side(), ['✓✕', '✓✕']);

    await rowButton(page, 0, '[data-rv="ignore"]').click();
    await rowButton(page, 0, '[data-rv="ignall"]').click();
    await waitToast(page, '已在所有稿件里忽略「最好」');
    assert.equal((await status(page))['最好'], 2);
    assert.deepEqual(await side(), ['已忽略（所有稿件）撤销', '✓✕']);
    await rowButton(page, 0, '[data-rv="undo"]').click();
    assert.equal((await status(page))['最好'], undefined, 'one undo takes back the last step');
    assert.deepEqual(await side(), ['已忽略（本稿）撤销所有稿件', '✓✕']);

    await page.reload();
    await page.fill('#aiProduct', '锅具专场');
    await page.evaluate(() => { document.getElementById('aiOut').value = '最好的锅'; });
    assert.equal(await page.evaluate(() => aiBnScan(false)), 0, 'after a reload the ignored word stays out');
    await page.fill('#aiProduct', '别的稿');
    assert.equal(await page.evaluate(() => aiBnScan(false)), 1, 'but only in its script');
  });

  test('whole rewrite: the script moves into the rewrite form, the result and panel are emptied', async () => {
    const page = await withResult('最好的锅');
    await page.evaluate(() => aiBnScan(false));
    await page.click('#aiBn [data-rv="rewrite"]');
    await waitToast(page, '已把稿贴进改写框，换个风格重新生成');
    assert.equal(await page.inputValue('#aiSrc'), '最好的锅');
    assert.equal(await shown(page, '#aiSrcRow'), true);
    assert.equal(await shown(page, '#aiProductRow'), false);
    assert.equal(await result(page), '');
    assert.equal(await page.textContent('#aiCount'), '0 字');
    assert.equal(await shown(page, '#aiBn'), false);
  });
});

describe('the service\'s lists', () => {
  test('a recommendation that is itself a listed word is refused and never spliced', async (t) => {
    const own = await workbenchEnv(t);
    fs.writeFileSync(path.join(own.dataDir, 'banned.json'), JSON.stringify({ general: ['最好', '很好'], platforms: {} }));
    const email = 'listed@example.com';
    const page = await openConsole(own, { url: '#/ai', local: sessionKeys(email, await register(own.svc, email)) });
    await page.waitForFunction(() => bnGroups().some((g) => g.ws.includes('很好')));
    await page.evaluate(() => { document.getElementById('aiOut').value = '最好的锅'; aiBnScan(false); });
    assert.deepEqual(await rows(page), ['最好→很好（违反广告法极限用语或平台禁用词，可能导致限流、下架）']);
    await rowButton(page, 0, '[data-rv="one"]').click();
    await waitToast(page, '「很好」本身也在风险词表里，点「重试」换一个');
    assert.equal(await result(page), '最好的锅');
    await page.click('#aiBn [data-rv="all"]');
    await waitToast(page, '推荐词自身违规，请点「重试」换一个');
    assert.equal(await result(page), '最好的锅');
  });
});

describe('underlines', () => {
  test('typing redraws them after the pause; they sit exactly over the text area', async () => {
    const page = await withResult('最好');
    await page.evaluate(() => aiBnScan(false));
    await page.focus('#aiOut');
    await page.keyboard.press('End');
    await page.keyboard.type('，第一');
    await page.waitForFunction(() => document.querySelectorAll('#aiMarks mark').length === 2);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#aiMarks mark')].map((m) => m.textContent)), ['最好', '第一']);
    const box = await page.evaluate(() => {
      const a = document.getElementById('aiOut').getBoundingClientRect(), b = document.getElementById('aiMarks').getBoundingClientRect();
      const ca = getComputedStyle(document.getElementById('aiOut')), cb = getComputedStyle(document.getElementById('aiMarks'));
      return [[a.x, a.y, a.width], [ca.fontSize, ca.lineHeight, ca.padding, ca.fontFamily]];
    });
    const marks = await page.evaluate(() => {
      const b = document.getElementById('aiMarks').getBoundingClientRect(), cb = getComputedStyle(document.getElementById('aiMarks'));
      return [[b.x, b.y, b.width], [cb.fontSize, cb.lineHeight, cb.padding, cb.fontFamily]];
    });
    assert.deepEqual(marks, box);
    // emptying the text clears the panel and the marks at once
    await page.fill('#aiOut', '');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#aiMarks mark').length), 0);
    assert.equal(await shown(page, '#aiBn'), false);
  });
});

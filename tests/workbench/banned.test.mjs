// Banned-word screening in real Chromium against the real service: the view (tabs, the union
// of two platforms, the count, masking, sending on to the editor), the gate where scripts are
// used, and the service's lists replacing the built-in ones while logged in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { workbenchEnv, openConsole, register, sessionKeys, waitShown, waitToast, openLoggedOut } from './support.mjs';
import { waitFor, waitInPage } from '../support/wait.mjs';

const tabs = (page) => page.$$eval('#bnTabs button', (bs) => bs.map((b) => b.textContent + (b.classList.contains('on') ? '*' : '')));
const result = (page) => page.$eval('#bnResult', (e) => e.innerText);
const groups = (page) => page.$$eval('#bnResult .bn-group', (gs) => gs.map((g) => g.textContent));
const hash = (page) => page.evaluate(() => location.hash);
const shown = (page, sel) => page.$eval(sel, (e) => !e.hidden && e.getBoundingClientRect().height > 0);

test('screening view: two platforms, the count by groups, masking, clearing', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/banned' });
  assert.deepEqual(await tabs(page), ['通用（不限平台）*', '抖音', '快手', '小红书', '视频号']);

  await page.click('#bnRun');
  assert.equal(await result(page), '先粘贴文案再检测');
  await page.click('#bnRun');
  await page.fill('#bnText', '家人们，<b>最好</b>的清仓价就在直播间，加微信领红包，最好最好！');
  await page.click('#bnTabs button:text("抖音")');
  await page.click('#bnTabs button:text("快手")');
  assert.deepEqual(await tabs(page), ['通用（不限平台）', '抖音*', '快手*', '小红书', '视频号']);
  assert.equal(await page.$eval('#bnHint', (e) => e.textContent), '已选 抖音 + 快手：按并集检测，任一平台禁用的词都会标出');
  // The gate's hits: 微信 inside 加微信 is that one hit, as the gate and the review see it.
  assert.match(await page.$eval('#bnResult .bn-head', (e) => e.textContent), /^按 抖音 \+ 快手 共检出 6 处风险词⚡ 一键替换为 \*$/);
  assert.deepEqual(await groups(page), [
    '极限词最好×3',
    '诱导互动加微信×1',
    '快手电商违禁快手专属清仓×1',
    '快手导流违禁快手专属家人们×1',
  ]);
  assert.equal(await page.$$eval('#bnResult .bn-group b', (bs) => bs.filter((b) => b.textContent === '最好').length), 1,
    'the text\'s markup stays text');
  assert.match(await result(page), /提示：品牌词\/比较性表述按平台规则自行斟酌$/);

  await page.click('#bnTabs button:text("抖音")');
  assert.equal(await shown(page, '#bnHint'), false, 'one platform: no union hint');
  await page.click('#bnTabs button:text("通用（不限平台）")');
  assert.deepEqual(await tabs(page), ['通用（不限平台）*', '抖音', '快手', '小红书', '视频号']);
  assert.match(await page.$eval('#bnResult .bn-head', (e) => e.textContent), /^按 通用词表 共检出 4 处风险词/);

  await page.fill('#bnText', '效果100%，100%满意');
  await page.click('#bnRun');
  await page.click('#bnMask');
  assert.equal(await page.$eval('#bnText', (e) => e.value), '效果****，****满意');
  await waitToast(page, '已替换 2 处风险词');
  assert.match(await result(page), /按 通用词表 共检出 0 处风险词\s*✓ 未检出风险词，可以发布（本地词表仅供参考）/);

  await page.click('#bnClear');
  assert.equal(await page.$eval('#bnText', (e) => e.value), '');
  assert.equal(await result(page), '');
  assert.deepEqual(page.errors, []);
});

test('editor: its button sends text and title here; "添加到台词" takes the text back', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/editor' });
  await page.click('#edBnBtn');
  await waitToast(page, '先写点内容再检测');
  assert.equal(await hash(page), '#/editor');

  await page.fill('#edTitle', '晚场');
  await page.fill('#edText', '全网最低价，点击领券');
  await page.click('#edBnBtn');
  await waitFor(async () => (await hash(page)) === '#/banned', { what: 'the screening view' });
  await waitFor(async () => (await result(page)).includes('共检出 1 处风险词'), { what: 'the count 60 ms later' });
  assert.equal(await page.$eval('#bnText', (e) => e.value), '全网最低价，点击领券');

  await page.fill('#bnText', '全网很实惠，来领券');
  await page.$eval('#edTitle', (e) => { e.value = ''; });  // no title in the editor: the one the text came from
  await page.click('#bnAdd');
  await waitFor(async () => (await hash(page)) === '#/editor', { what: 'the editor' });
  await waitToast(page, '已添加到台词编辑器');
  assert.equal(await page.$eval('#edHead', (e) => e.textContent), '编辑台词');
  assert.equal(await page.$eval('#edTitle', (e) => e.value), '晚场');
  assert.equal(await page.$eval('#edText', (e) => e.value), '全网很实惠，来领券');
  assert.equal(await page.$eval('#edCount', (e) => e.textContent), '9 字');
  const stored = await page.evaluate(() => [Repo.getLocal('晚场'), JSON.parse(localStorage.getItem('tp_handoff'))]);
  assert.deepEqual([stored[0].text, stored[0].source, stored[1].title], ['全网很实惠，来领券', 'hand', '晚场']);

  // Pasted straight into the view: no title to go back to.
  await page.$eval('#edTitle', (e) => { e.value = ''; });
  await page.evaluate(() => { location.hash = '#/banned'; });
  await page.click('#bnClear');
  await page.click('#bnAdd');
  await waitToast(page, '先粘贴文案');
  await page.fill('#bnText', '一段新文案');
  await page.click('#bnAdd');
  await waitFor(async () => (await page.$eval('#edTitle', (e) => e.value)) === '违禁词检测稿', { what: 'the default title' });
  assert.equal(await page.evaluate(() => Repo.getLocal('违禁词检测稿').source), 'file');
  assert.deepEqual(page.errors, []);
});

test('gate: a save only warns; a blocking check stops on high hits and opens the view', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/editor' });
  await page.fill('#edTitle', '带货稿');
  await page.fill('#edText', '今天下单最划算，最好的价格');
  await page.click('#edSave');
  // The save's own notice follows at once: it carries the warning, or the warning is never seen.
  await waitToast(page, '手写稿已入库 · 本机保存。⚠ 1 处高危（电商/导流类）：2 处风险词（下单、最好）');
  assert.equal(await page.evaluate(() => Repo.getLocal('带货稿').text), '今天下单最划算，最好的价格', 'stored all the same');

  const low = await page.evaluate(() => bnGateCheck('最好的一天', '开始提词', { block: true }));
  assert.equal(low.count, 1, 'category 0 alone lets the stage start');
  await waitToast(page, '1 处风险词（最好）');
  assert.equal(await hash(page), '#/editor');

  const high = await page.evaluate(() => bnGateCheck('加微信，扣1', '开始演出', { block: true }) === undefined);
  assert.equal(high, true);
  await waitToast(page, '⚠ 2 处高危（电商/导流类）：2 处风险词（加微信、扣1），请先修改再开始演出');
  await waitFor(async () => (await hash(page)) === '#/banned', { what: 'the screening view' });
  await waitFor(async () => (await result(page)).includes('共检出 2 处风险词'), { what: 'the count' });
  assert.equal(await page.$eval('#bnText', (e) => e.value), '加微信，扣1');
  assert.deepEqual(page.errors, []);
});

test('lists: the service\'s while logged in, the built-in ones after a logout', async (t) => {
  const env = await workbenchEnv(t);
  const email = 'bn@example.com';
  const login = await register(env.svc, email);
  const names = (page) => page.evaluate(() => { bnPlats(['douyin', 'kuaishou', 'xhs', 'sph']); return bnGroups(); });

  // Before any login the service has written its default file: the same lists as built in.
  const anon = await openLoggedOut(env, { url: '#/banned' });
  const builtIn = await names(anon);
  await anon.close();
  const page = await openConsole(env, { url: '#/banned', local: sessionKeys(email, login) });
  // The start-up's own loads (each login state broadcast) may overtake this one: it is then
  // 'kept', and the next call decides.
  await waitFor(async () => (await page.evaluate(() => bnLoad(TPAuth.token()))) === 'service', { what: 'the service lists' });
  assert.ok(fs.existsSync(path.join(env.dataDir, 'banned.json')));
  assert.deepEqual(await names(page), builtIn, 'the shipped file holds the built-in lists');

  fs.writeFileSync(path.join(env.dataDir, 'banned.json'), JSON.stringify({
    general: ['暗号'],
    platforms: { douyin: { label: '抖音', groups: [{ cat: 2, name: '站长的导流词', ws: ['私域'] }] }, weibo: { groups: [] } },
  }));
  // The service looks at its file at most once a second.
  await waitFor(async () => {
    const r = await fetch(env.svc.url + '/api/banned', { headers: { Authorization: 'Bearer ' + login.token } });
    return (await r.json()).banned.general[0] === '暗号';
  }, { what: 'the edited file served' });
  // A new login state (another account's login here) loads the lists again.
  const other = await register(env.svc, 'bn2@example.com');
  await page.evaluate((tok) => TPAuth.adopt({ token: tok, email: 'bn2@example.com', exp: Date.now() + 864e5 }), other.token);
  await waitInPage(page, () => bnGroups()[0].name === '通用敏感词', null, { what: 'the service lists' });
  assert.deepEqual((await names(page)).map((g) => [g.plat, g.cat, g.name, g.ws.join()]),
    [['', 0, '通用敏感词', '暗号'], ['douyin', 2, '站长的导流词', '私域']]);
  await page.evaluate(() => bnPlats(['douyin']));
  assert.equal(await page.evaluate(() => bnGateCheck('私域见', '开始提词', { block: true })), undefined,
    'the service\'s categories count in the gate');
  await waitFor(async () => (await groups(page)).length === 1, { what: 'the blocked text counted' });
  await page.fill('#bnText', '暗号是私域，最好');
  await page.click('#bnRun');
  assert.deepEqual(await groups(page), ['通用敏感词暗号×1', '站长的导流词抖音专属私域×1']);

  await page.evaluate(() => logout());
  await waitInPage(page, () => bnGroups()[0].name === '极限词', null, { what: 'the built-in lists again' });
  assert.deepEqual(await groups(page), ['极限词最好×1'], 'the shown count follows the lists');
  assert.deepEqual(await names(page), builtIn);
  assert.deepEqual(page.errors, []);
});

test('bad lists and huge texts: the caps hold and the page answers', async (t) => {
  const env = await workbenchEnv(t);
  const email = 'cap@example.com';
  const login = await register(env.svc, email);
  fs.writeFileSync(path.join(env.dataDir, 'banned.json'), JSON.stringify({
    general: ['。', ' ', '', '最好'],
    platforms: { douyin: 'not an object', kuaishou: { groups: [{ name: '空组', ws: [] }, { name: 7, ws: ['坏'] }] } },
  }));
  const page = await openConsole(env, { url: '#/banned', local: sessionKeys(email, login) });
  await waitInPage(page, () => bnGroups()[0].ws.includes('。'), null, { what: 'the odd lists' });
  const got = await page.evaluate(() => {
    bnPlats(['douyin', 'kuaishou']);
    const big = '最好。 '.repeat(350000);  // about 1 MB
    const gate = bnGateCheck(big, '使用这篇稿子', { block: false });
    document.getElementById('bnText').value = big;
    const total = runBanned();
    const one = '最'.repeat(1 << 20);
    const none = bnMatch(one).length;
    return { count: gate.count, total, none, groups: bnGroups().map((g) => g.name) };
  });
  assert.deepEqual(got.groups, ['通用敏感词', '空组'], 'the broken groups are left out');
  assert.equal(got.count, 6000, 'every word at most 2000 hits (。, the blank and 最好)');
  assert.equal(got.total, 6000);
  assert.equal(got.none, 0);
  assert.match(await result(page), /通用敏感词。×2000、 ×2000、最好×2000/);
  assert.deepEqual(page.errors, []);
});

test('one matcher: the view, the gate and the AI review agree on disguised words', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/banned' });
  // [text, platforms, the count all three give]
  const cases = [['ＴＯＰ１的好物', [], 1], ['top1 的好物', [], 1], ['最-好的，點贊', [], 1], ['这是萬能的', [], 1],
    ['加ｖ，私 信', ['xhs'], 2], ['平平无奇', ['douyin'], 0]];
  for (const [text, plats, want] of cases) {
    const got = await page.evaluate(([text, plats]) => {
      bnPlats(plats);
      document.getElementById('bnText').value = text;
      const view = runBanned();
      const gate = bnGate(text).count;
      document.getElementById('aiOut').value = text;
      const review = aiBnScan(true);
      return [view, gate, review];
    }, [text, plats]);
    assert.deepEqual(got, [want, want, want], text);
  }
  await page.evaluate(() => { bnPlats([]); document.getElementById('bnText').value = 'ＴＯＰ１，最 好'; runBanned(); });
  await page.click('#bnMask');
  assert.equal(await page.$eval('#bnText', (e) => e.value), '****，***', 'masking covers the disguised spans');
  assert.deepEqual(page.errors, []);
});

// The gate's hits as the screening view lists them: [word, what it does, context].
const gateRows = (page) => page.$$eval('#bnGate .bn-gate-row', (ls) => ls.map((l) =>
  [l.querySelector('b').textContent, l.querySelector('.bn-gate-k').textContent, l.querySelector('.bn-ctx').textContent]));
const gateHead = (page) => page.$eval('#bnGate .bn-gate-h', (e) => e.textContent);

test('a blocked start: the view lists the gate\'s hits of that script; ignoring there (with its undo) lets it start', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/editor' });
  const risky = '<img src=x onerror="window.__xss=1">家人们关注一下，今天下单送礼，最好的锅';
  await page.evaluate((x) => { Repo.saveLocal('带货稿', x, 'hand'); }, risky);
  await page.fill('#edTitle', '别的稿');
  await page.fill('#edText', '编辑器里的另一篇');

  await page.evaluate(() => dockPlay('带货稿'));
  await waitToast(page, '⚠ 1 处高危（电商/导流类）：3 处风险词（关注、下单、最好），请先修改再开始演出');
  await waitFor(async () => (await hash(page)) === '#/banned', { what: 'the screening view' });
  await page.waitForSelector('#bnGate');
  assert.equal(await gateHead(page), '「开始演出」被拦下：《带货稿》有 1 处会拦下开播，改掉或忽略后点「添加到台词」再开始');
  assert.deepEqual(await gateRows(page), [
    ['关注', '只提醒', '…s=1">家人们关注一下，今天下单送…'],
    ['下单', '会拦下开播', '…们关注一下，今天下单送礼，最好的锅'],
    ['最好', '只提醒', '…，今天下单送礼，最好的锅'],
  ], 'an everyday 关注 only warns; the text around each hit is shown as text');
  assert.equal(await page.evaluate(() => [document.querySelectorAll('#bnResult img').length, window.__xss]).then((v) => v.join()), '0,');

  // Ignored in this script only: it would start now; another script with the word still stops.
  await page.click('#bnGate .bn-gate-row:nth-child(2) button:text("本稿忽略")');
  await waitToast(page, '已忽略「下单」（仅《带货稿》）');
  assert.equal(await gateHead(page), '开播检查：《带货稿》不会被拦下（2 处只提醒）');
  assert.equal(await page.$eval('#bnGate .bn-gate-ign', (e) => e.textContent), '已忽略：下单（仅《带货稿》）撤销');
  assert.deepEqual(await page.evaluate((x) => [bnGate(x, '带货稿').highCount, bnGate(x, '别的稿').highCount, bnGate(x).highCount], risky), [0, 1, 1]);
  assert.equal(await page.evaluate(() => localStorage.getItem('bnSt')), null, 'no word is ignored everywhere');
  await page.click('#bnGate button:text("撤销")');
  await waitToast(page, '已撤销忽略「下单」');
  assert.match(await gateHead(page), /有 1 处会拦下开播/);
  await page.click('#bnGate .bn-gate-row:nth-child(2) button:text("本稿忽略")');

  // "添加到台词" takes the text back to its own script, not to the one the editor held.
  await page.click('#bnAdd');
  await waitFor(async () => (await hash(page)) === '#/editor', { what: 'the editor' });
  assert.deepEqual(await page.evaluate(() => [edTitle.value, edText.value]), ['带货稿', risky.trim()]);
  assert.equal(await page.evaluate(() => Repo.getLocal('别的稿')), null, 'nothing stored under the other title');
  const [tab] = await Promise.all([page.context().waitForEvent('page'), page.evaluate(() => dockPlay('带货稿'))]);
  await tab.waitForSelector('html[data-stage-ready]', { state: 'attached', timeout: 20000 });
  assert.equal(await tab.evaluate(() => window.__tpHandTitle), '带货稿', 'the start goes through');
  await tab.close();
  assert.notEqual(await page.evaluate(() => bnGateCheck('点赞关注，家人们走一波', '开始演出', { block: true })), undefined,
    'everyday interaction words alone never stop a start');
  assert.deepEqual(page.errors, []);
});

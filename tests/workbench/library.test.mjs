// The script library and the editor in real Chromium against the real service: logged out
// (local entries) and logged in (the cloud library), chips, search through the preview, the
// "更多" actions, the editor's counter, save and prefill, and imports of files made here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, register, sessionKeys, waitShown, waitToast, openLoggedOut } from './support.mjs';
import { makeDocx, docXml } from './docx-fixture.mjs';
import { waitFor } from '../support/wait.mjs';

async function api(env, token, p, { method = 'GET', body } = {}) {
  const r = await fetch(env.svc.url + p, {
    method, headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: await r.json() };
}

// Answers the page's prompts and confirms from a queue (null: cancel); records each message.
function dialogs(page) {
  const q = [];
  page.asked = [];
  page.on('dialog', (d) => {
    page.asked.push(d.message());
    const a = q.shift();
    if (a === null || a === undefined) d.dismiss(); else d.accept(a === true ? undefined : a);
  });
  return (...answers) => q.push(...answers);
}

const titles = (page) => page.$$eval('#sclList .scl-card', (cs) => cs.map((c) => c.getAttribute('data-title')));
const chips = (page) => page.$$eval('#sclChips .chip', (cs) => cs.map((c) => c.textContent + (c.classList.contains('on') ? '*' : '')));
const card = (page, title) => `#sclList .scl-card[data-title="${title}"]`;
const listText = (page) => page.$eval('#sclList', (e) => e.textContent);

test('library logged out: local entries, their editing, the empty text', async (t) => {
  const env = await workbenchEnv(t);
  const empty = await openLoggedOut(env, { url: '#/scripts' });
  await waitFor(async () => (await listText(empty)).includes('还没有稿件。写稿、AI 生成'), { what: 'the empty text' });
  assert.deepEqual(await empty.$$eval('#sclList button', (bs) => bs.map((b) => b.textContent)), ['✎ 去写第一篇', '登录后云端同步']);

  const local = [
    { title: '<img src=x onerror=alert(1)>', text: '第一段  开场\n\n第二段', updated: 2000, folder: '', source: 'hand' },
    { title: '旧稿', text: '旧的内容', updated: 1000, folder: '早场', source: 'ai' },
  ];
  const page = await openLoggedOut(env, { url: '#/scripts', local: { tp_scripts: local } });
  await waitFor(async () => (await titles(page)).length === 2, { what: 'two local cards' });
  assert.deepEqual(await titles(page), ['<img src=x onerror=alert(1)>', '旧稿']);
  assert.equal(await page.$$eval('#sclList img', (x) => x.length), 0, 'a title with markup is text');
  assert.equal(await page.$eval(card(page, '旧稿') + ' .scl-src', (e) => e.textContent), '✎ AI 生成');
  assert.match(await page.$eval(card(page, '<img src=x onerror=alert(1)>') + ' .scl-meta', (e) => e.textContent), /^8 字 · 更新于 1970-01-01$/);
  assert.equal(await page.$eval(card(page, '<img src=x onerror=alert(1)>') + ' .scl-preview', (e) => e.textContent), '第一段 开场 第二段');
  assert.deepEqual(await chips(page), ['全部*', '早场']);

  await page.click(card(page, '旧稿') + ' button:text("编辑")');
  await waitFor(() => page.evaluate(() => location.hash === '#/editor'), { what: 'the editor' });
  assert.equal(await page.$eval('#edText', (e) => e.value), '旧的内容');
  assert.equal(await page.$eval('#edCount', (e) => e.textContent), '4 字');
  assert.deepEqual(page.errors, []);
});

test('library logged in: chips, search, order, the 更多 actions', async (t) => {
  const env = await workbenchEnv(t);
  const login = await register(env.svc, 'lib@example.com');
  const tok = login.token;
  await api(env, tok, '/api/script', { method: 'PUT', body: { title: '甲', text: '欢迎来到直播间，今天讲珠宝。', source: 'hand' } });
  await api(env, tok, '/api/script', { method: 'PUT', body: { title: '乙', text: '第二篇讲服装', folder: '晚场' } });
  await api(env, tok, '/api/script', { method: 'PUT', body: { title: '丙', text: '第三篇讲美妆', folder: '晚场' } });
  await api(env, tok, '/api/script/patch', { method: 'POST', body: { title: '乙', pinned: true } });
  const page = await openConsole(env, { url: '#/scripts', local: { ...sessionKeys('lib@example.com', login), tp_handoff: { title: '丙', ts: 1 } } });
  const answer = dialogs(page);
  await waitFor(async () => (await titles(page)).length === 3, { what: 'three cloud cards' });
  assert.deepEqual(await titles(page), ['乙', '丙', '甲'], 'pinned first, then newest');
  assert.deepEqual(await chips(page), ['全部*', '📌 置顶 1', '晚场']);
  assert.match(await page.$eval(card(page, '乙') + ' .scl-title', (e) => e.textContent), /^置顶乙$/);
  assert.equal(await page.$eval(card(page, '甲') + ' .scl-src', (e) => e.textContent), '✍ 手写');

  await page.click('#sclChips .chip:text("晚场")');
  assert.deepEqual(await titles(page), ['乙', '丙']);
  await page.click('#sclChips .chip:text("全部")');
  await page.fill('#sclSearch', '  直播间 ');
  assert.deepEqual(await titles(page), ['甲'], 'found through the preview');
  await page.fill('#sclSearch', '没有这个词');
  assert.equal(await listText(page), '这个分组还没有台词');
  await page.fill('#sclSearch', '');

  const more = async (title, action) => {
    await page.click(card(page, title) + ' button:text("更多")');
    await page.click(card(page, title) + ` .scl-more button:text("${action}")`);
  };
  await more('甲', '置顶');
  await waitToast(page, '已置顶');
  await waitFor(async () => (await chips(page)).includes('📌 置顶 2'), { what: 'two pinned' });
  assert.equal((await api(env, tok, '/api/script?title=' + encodeURIComponent('甲'))).body.text, '欢迎来到直播间，今天讲珠宝。');

  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/api/script/patch')) sent.push(r.postData()); });
  answer('甲');
  await more('甲', '✎ 重命名');
  await waitToast(page, '标题没变');
  answer(' 乙 ');
  await more('甲', '✎ 重命名');
  // Onto a taken title: asked, and the default keeps both under a free title.
  await page.waitForSelector('.tp-ask');
  assert.equal(await page.$eval('.tp-ask-title', (e) => e.textContent), '覆盖还是另存为？');
  assert.equal(sent.length, 0, 'renaming to the same title, or before the answer, sends nothing');
  await page.keyboard.press('Escape');
  await waitToast(page, '已重命名为「乙（2）」');
  assert.equal((await api(env, tok, '/api/script?title=' + encodeURIComponent('乙'))).body.text, '第二篇讲服装', 'the other script is untouched');
  answer('甲二');
  await waitFor(async () => (await titles(page)).includes('乙（2）'), { what: 'the renamed card' });
  await more('乙（2）', '✎ 重命名');
  await waitToast(page, '已重命名为「甲二」');
  await waitFor(async () => (await titles(page)).includes('甲二'), { what: 'the renamed card' });

  answer('9');
  await more('甲二', '🏷 来源');
  await waitToast(page, '没有这个编号：9');
  assert.equal(page.asked.at(-1), '来源（输入编号）：\n  0 = 其他  ← 当前');
  answer(' 早场 ');
  await more('甲二', '📁 移动到文件夹');
  await waitToast(page, '已移动');
  await waitFor(async () => (await chips(page)).includes('早场'), { what: 'the new folder chip' });
  assert.equal(page.asked.at(-1), '把「甲二」移动到文件夹（输入名称，留空移回未分组）：');

  answer(null);
  await more('丙', '删除');
  assert.equal(page.asked.at(-1), '确定删除「丙」？删除后 30 天内可在「回收站」恢复。');
  answer(true);
  await more('丙', '删除');
  await waitToast(page, '已删除（可在「回收站」恢复）');
  assert.equal((await api(env, tok, '/api/script?title=' + encodeURIComponent('丙'))).status, 404);
  assert.equal(await page.evaluate(() => localStorage.getItem('tp_handoff')), null, 'the dock pointed at it: cleared');

  await page.evaluate(() => { location.hash = '#/scripts'; });
  await page.click(card(page, '乙') + ' button:text("编辑")');
  await waitFor(async () => (await page.$eval('#edText', (e) => e.value)) === '第二篇讲服装', { what: 'the cloud text' });
  assert.equal(await page.$eval('#edHead', (e) => e.textContent), '编辑台词');
  assert.deepEqual(page.errors, []);
});

test('editor: counter, untitled saves that never collide, the prefill mark', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/editor' });
  await page.fill('#edText', '  ');
  await page.click('#edSave');
  await waitToast(page, '先写点内容再保存');
  await page.fill('#edText', '一句 话\n两行');
  assert.equal(await page.$eval('#edCount', (e) => e.textContent), '5 字');
  await page.click('#edSave');
  await page.fill('#edTitle', '');
  await page.click('#edSave');
  const lib = await page.evaluate(() => JSON.parse(localStorage.getItem('tp_scripts')));
  assert.equal(lib.length, 2, 'two untitled saves in one second are two scripts');
  for (const r of lib) assert.match(r.title, /^未命名 \d{4}\/\d{1,2}\/\d{1,2} \d\d:\d\d:\d\d-[0-9a-z]{4}$/);
  await waitToast(page, '手写稿已入库 · 本机保存');

  // A marked prefill is used once; an unmarked one (an earlier visit's) is dropped at start.
  const pre = await openLoggedOut(env, { url: '#/home', session: { tp_prefill_title: 'AI 稿', tp_prefill_text: 'AI 写的稿子' } });
  await waitFor(() => pre.evaluate(() => sessionStorage.getItem('tp_prefill_text') === null), { what: 'the stale prefill dropped' });
  await pre.evaluate(() => {
    sessionStorage.setItem('tp_prefill_title', 'AI 稿');
    sessionStorage.setItem('tp_prefill_text', 'AI 写的稿子');
    markPrefillPending();
    location.hash = '#/editor';
  });
  await waitFor(async () => (await pre.$eval('#edText', (e) => e.value)) === 'AI 写的稿子', { what: 'the prefill' });
  assert.equal(await pre.$eval('#edTitle', (e) => e.value), 'AI 稿');
  assert.equal(await pre.evaluate(() => ['tp_prefill_title', 'tp_prefill_text', 'tp_prefill_pending'].map((k) => sessionStorage.getItem(k)).join()), ',,');
  assert.deepEqual(page.errors.concat(pre.errors), []);
});

test('import: Word stored and deflated, Markdown with a fence, RTF escapes; errors keep the text', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/editor' });
  const pick = async (name, buffer) => {
    page.toasts.length = 0;
    await page.setInputFiles('#impInput', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(buffer) });
  };
  const editor = () => page.$eval('#edText', (e) => e.value);
  const xml = docXml(['第一段<w:tab/>正文', '第二段']);
  const cases = [
    ['stored.docx', makeDocx({ 'word/document.xml': xml }, { method: 0 }), '第一段\t正文\n第二段', 'Word 导入成功，共 8 字，已存入稿件库。1 处风险词（第一）'],
    ['deflated.docx', makeDocx({ 'word/document.xml': xml }, { method: 8 }), '第一段\t正文\n第二段', 'Word 导入成功，共 8 字，已存入稿件库。1 处风险词（第一）'],
    ['fence.md', new TextEncoder().encode('```js\nlet a = 1;\n```\n'), 'let a = 1;', 'Markdown 导入成功，共 7 字，已存入稿件库'],
    ['hex.rtf', new TextEncoder().encode("{\\rtf1\\ansi \\'41BC}"), 'ABC', 'RTF 导入成功，共 3 字，已存入稿件库'],
    ['risky.txt', new TextEncoder().encode('扣1加微信'), '扣1加微信', '导入成功，已存入稿件库。⚠ 2 处高危（电商/导流类）：2 处风险词（扣1、加微信）'],
    ['plain.txt', new TextEncoder().encode('纯文本稿'), '纯文本稿', '导入成功，已存入稿件库'],
  ];
  for (const [name, bytes, want, toast] of cases) {
    await page.fill('#edTitle', '');
    await pick(name, bytes);
    await waitToast(page, toast);
    assert.equal(await editor(), want, name);
    assert.equal(await page.$eval('#edTitle', (e) => e.value), name.replace(/\.[^.]+$/, ''), name);
    assert.equal(await page.$eval('#impInput', (e) => e.value), '', 'the picker is cleared');
  }
  const lib = await page.evaluate(() => JSON.parse(localStorage.getItem('tp_scripts')).map((r) => [r.title, r.source]));
  assert.deepEqual(lib.map((r) => r[0]), ['stored', 'deflated', 'fence', 'hex', 'risky', 'plain']);
  assert.ok(lib.every((r) => r[1] === 'file'));

  const errors = [
    ['broken.docx', new TextEncoder().encode('PK but not really'), '导入失败：不是有效的 docx（ZIP）文件'],
    ['empty.txt', new Uint8Array(0), '导入失败：文件是空的'],
    ['photo.txt', new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0]), '导入失败：这不是文本文件（可能是图片或其他二进制文件）'],
    ['blank.md', new TextEncoder().encode('<!-- 只有注释 -->'), 'Markdown 内容为空'],
    // An empty file of a format says that format's own empty text.
    ['empty.md', new Uint8Array(0), 'Markdown 内容为空'],
    ['empty.rtf', new Uint8Array(0), 'RTF 内容为空'],
    ['empty.html', new Uint8Array(0), '网页内容为空'],
  ];
  for (const [name, bytes, toast] of errors) {
    await pick(name, bytes);
    await waitToast(page, toast);
    assert.equal(await editor(), '纯文本稿', name + ' leaves the editor as it was');
  }
  assert.deepEqual(page.errors, []);
});

test('import of a large .txt: each step says so in turn, and the script is stored whole before the editor shows it', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/editor' });
  const body = ('这一段正文，今天给大家讲讲这一款。\n').repeat(40000) + '最后一句加微信';
  // When the editor is filled, the library must already hold the whole text.
  await page.evaluate(() => {
    const box = document.getElementById('edText');
    const own = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value');
    Object.defineProperty(box, 'value', {
      get() { return own.get.call(this); },
      set(v) { if (v.length > 100000) window.__storedFirst = (Repo.getLocal('大稿') || {}).text === v.trim(); own.set.call(this, v); },
    });
  });
  page.toasts.length = 0;
  await page.setInputFiles('#impInput', { name: '大稿.txt', mimeType: 'text/plain', buffer: Buffer.from(body) });
  const done = '导入成功，已存入稿件库。⚠ 1 处高危（电商/导流类）：1 处风险词（加微信）';
  await waitToast(page, done);
  const steps = [...new Set(page.toasts)].filter((x) => x.startsWith('正在导入'));
  assert.deepEqual(steps, ['读取文件', '转换文字', '检查违禁词', '存入稿件库', '放进编辑器'].map((s) => '正在导入《大稿.txt》：' + s + '…'));
  assert.equal(await page.evaluate(() => window.__storedFirst), true);
  assert.equal((await page.evaluate(() => Repo.getLocal('大稿'))).text, body.trim());
  assert.equal(await page.$eval('#edTitle', (e) => e.value), '大稿');
  assert.deepEqual(page.errors, []);
});

// Nothing lost: the ways a streamer's script text used to vanish, each played through in real
// Chromium against the real service (two browser contexts are two devices), each ending with
// the text still there or one click from coming back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, register, sessionKeys, waitToast } from './support.mjs';
import { openStage } from '../support/stage.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { waitFor } from '../support/wait.mjs';
import http from 'node:http';
import path from 'node:path';

const today = () => { const d = new Date(); return `未命名 ${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`; };

async function api(env, token, p, { method = 'GET', body } = {}) {
  const r = await fetch(env.svc.url + p, {
    method, headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: await r.json() };
}
const cloudText = async (env, token, title) => (await api(env, token, '/api/script?title=' + encodeURIComponent(title))).body.text;
const cloudTitles = async (env, token) => (await api(env, token, '/api/script/list')).body.scripts.map((s) => s.title).sort();

// One device: its own browser context (storage of its own), the workbench open on it, its
// notices collected, every confirm() accepted and every prompt() answered from `page.answers`.
async function device(env, { local = {}, url = '#/scripts' } = {}) {
  const context = await env.browser.newContext({ locale: 'zh-CN', viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e && e.stack || e)));
  page.toasts = [];
  page.answers = [];
  page.on('dialog', (d) => {
    if (d.type() === 'prompt') d.accept(page.answers.shift() ?? '');
    else d.accept();
  });
  await page.exposeFunction('__toastSeen', (t) => page.toasts.push(t));
  await page.addInitScript(() => {
    new MutationObserver(() => {
      const el = document.getElementById('toast');
      if (el && el.classList.contains('show') && el.textContent) window.__toastSeen(el.textContent);
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'], childList: true, characterData: true });
  });
  return openConsole(env, { page, local, url });
}

// The repository's question: its title, then the button chosen (Escape: the default).
async function answerAsk(page, choice) {
  await page.waitForSelector('.tp-ask');
  const title = await page.$eval('.tp-ask-title', (e) => e.textContent);
  if (choice === 'Escape') await page.keyboard.press('Escape');
  else await page.click(`.tp-ask-btn:text("${choice}")`);
  await page.waitForSelector('.tp-ask', { state: 'detached' });
  return title;
}

const card = (title) => `#sclList .scl-card[data-title="${title}"]`;
const cardTitles = (page) => page.$$eval('#sclList .scl-card', (cs) => cs.map((c) => c.getAttribute('data-title')));
const local = (page, title) => page.evaluate((t) => Repo.getLocal(t), title);
const more = async (page, title, action) => {
  await page.click(card(title) + ' button:text("更多")');
  await page.click(card(title) + ` .scl-more button:text("${action}")`);
};
async function openInEditor(page, title) {
  await page.evaluate(() => { location.hash = '#/scripts'; });
  await page.waitForSelector(card(title));
  await page.click(card(title) + ' button:text("编辑")');
  await waitFor(() => page.evaluate((t) => location.hash === '#/editor' && document.getElementById('edTitle').value === t, title),
    { what: 'the editor on ' + title });
}

// The address the pages use, forwarded to the service's current port: the service can stop
// and start again elsewhere while the page's address stays (a freed port could be taken by
// another program meanwhile). The page's requests reach the service as its own origin's; down,
// every connection is closed at once, as with a service that is not there.
async function forwarder(port) {
  let target = port;
  const server = http.createServer((req, res) => {
    if (!target) { req.socket.destroy(); return; }
    const own = '127.0.0.1:' + target;
    const headers = { ...req.headers, host: own };
    if (headers.origin) headers.origin = 'http://' + own;
    if (headers.referer) headers.referer = headers.referer.replace(/^http:\/\/[^/]+/, 'http://' + own);
    const up = http.request({ host: '127.0.0.1', port: target, method: req.method, path: req.url, headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on('error', () => req.socket.destroy());
    req.pipe(up);
  });
  server.keepAliveTimeout = 100;
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: 'http://127.0.0.1:' + server.address().port,
    to: (p) => { target = p; if (!p) server.closeAllConnections(); },
    close: () => { server.closeAllConnections(); server.close(); },
  };
}

async function loggedIn(env, email) {
  const login = await register(env.svc, email);
  return { token: login.token, keys: sessionKeys(email, login) };
}

// A stage page on this device's storage (its own tab), opened with `query`; `init`, a script
// run before the page's own.
async function stageOn(env, page, query = '', init) {
  const p = await page.context().newPage();
  p.errors = [];
  p.on('pageerror', (e) => p.errors.push(String(e && e.stack || e)));
  p.on('dialog', (d) => d.accept());
  return openStage(env.browser, env.svc.url, { page: p, query, init });
}

test('1 + 2: the stage saves where the script lives: "载入" moves the title, its edits reach the cloud and the next show', async (t) => {
  const env = await workbenchEnv(t);
  const { token, keys } = await loggedIn(env, 'stage@example.com');
  await api(env, token, '/api/script', { method: 'PUT', body: { title: '甲稿', text: '甲稿的正文，开场欢迎大家。' } });
  await api(env, token, '/api/script', { method: 'PUT', body: { title: '乙稿', text: '乙稿的正文，介绍今天的产品。' } });
  const wb = await device(env, { local: keys });

  // 1. The stage, opened on 甲稿, loads 乙稿 from its cloud list; its save goes to 乙稿.
  await wb.waitForSelector(card('甲稿'));
  const popup = wb.waitForEvent('popup');
  await wb.click(card('甲稿') + ' button:text("演出")');
  const stage = await popup;
  stage.errors = [];
  stage.on('pageerror', (e) => stage.errors.push(String(e)));
  stage.on('dialog', (d) => d.accept());
  await stage.waitForSelector('html[data-stage-ready="1"]', { state: 'attached' });
  assert.equal(await stage.$eval('#editor', (e) => e.value), '甲稿的正文，开场欢迎大家。');
  await stage.evaluate(() => document.getElementById('btnSettings').click());
  await stage.waitForSelector('#acctList .acct-row');
  await stage.click('#acctList .acct-row:has-text("乙稿") button:text("载入")');
  await waitFor(() => stage.evaluate(() => document.getElementById('editor').value.startsWith('乙稿')), { what: '乙稿 loaded' });
  assert.equal(await stage.$eval('#acctTitle', (e) => e.value), '乙稿');
  await stage.evaluate(() => { document.getElementById('editor').value = '乙稿的正文，介绍今天的产品。再加一句。'; });
  await stage.click('#acctPush');
  await waitFor(async () => (await cloudText(env, token, '乙稿')) === '乙稿的正文，介绍今天的产品。再加一句。', { what: '乙稿 saved' });
  assert.equal(await cloudText(env, token, '甲稿'), '甲稿的正文，开场欢迎大家。', '甲稿 is untouched');

  // 2. A stage's end-of-show save of 甲稿 reaches the cloud; the library's next "演出" plays it.
  const s2 = await stageOn(env, wb, '?title=' + encodeURIComponent('甲稿'));
  assert.equal(await s2.$eval('#editor', (e) => e.value), '甲稿的正文，开场欢迎大家。');
  await s2.evaluate(() => {
    document.getElementById('editor').value = '甲稿的正文，开场欢迎大家。台上改的一句。';
    tpSavePerf();
  });
  await waitFor(async () => (await cloudText(env, token, '甲稿')) === '甲稿的正文，开场欢迎大家。台上改的一句。', { what: 'the stage edit in the cloud' });
  const again = wb.waitForEvent('popup');
  await wb.click(card('甲稿') + ' button:text("演出")');
  const s3 = await again;
  s3.errors = [];
  s3.on('pageerror', (e) => s3.errors.push(String(e)));
  await s3.waitForSelector('html[data-stage-ready="1"]', { state: 'attached' });
  assert.equal(await s3.$eval('#editor', (e) => e.value), '甲稿的正文，开场欢迎大家。台上改的一句。');
  assert.deepEqual(await cloudTitles(env, token), ['乙稿', '甲稿']);
  assert.deepEqual([...wb.errors, ...stage.errors, ...s2.errors, ...s3.errors], []);
});

test('3 + 4: producers never replace a script; an import that was not stored never says so', async (t) => {
  const env = await workbenchEnv(t);
  const { token, keys } = await loggedIn(env, 'import@example.com');
  await api(env, token, '/api/script', { method: 'PUT', body: { title: '直播稿', text: '原来的直播稿' } });
  const page = await device(env, { local: keys });
  await openInEditor(page, '直播稿');

  // 3. An import named like the open script: asked, and the default keeps both.
  await page.setInputFiles('#impInput', { name: '直播稿.txt', mimeType: 'text/plain', buffer: Buffer.from('导入的新稿') });
  assert.equal(await answerAsk(page, 'Escape'), '覆盖还是另存为？');
  await waitToast(page, '导入成功，已存入稿件库（标题《直播稿（2）》）');
  assert.equal(await page.$eval('#edTitle', (e) => e.value), '直播稿（2）');
  await waitFor(async () => (await cloudText(env, token, '直播稿（2）')) === '导入的新稿', { what: 'the copy in the cloud' });
  assert.equal(await cloudText(env, token, '直播稿'), '原来的直播稿');

  // "添加到台词" of another text while the editor holds 直播稿（2）: 覆盖 is one clear choice.
  await page.evaluate(() => bnCheckText('筛查后的另一篇稿'));
  await page.click('#bnAdd');
  assert.equal(await answerAsk(page, '另存为'), '覆盖还是另存为？');
  await waitFor(async () => (await cloudText(env, token, '直播稿（2）（2）')) === '筛查后的另一篇稿', { what: 'the second copy' });
  assert.equal(await cloudText(env, token, '直播稿（2）'), '导入的新稿');

  // 4. Over the cloud's limit: stored here, and the notice says the cloud has not got it.
  page.toasts.length = 0;
  await page.setInputFiles('#impInput', { name: '长稿.txt', mimeType: 'text/plain', buffer: Buffer.from('长'.repeat(200001)) });
  await waitFor(() => page.toasts.find((x) => x.startsWith('导入成功，已存入本机稿件库（云端没存上：台词太长了')), { what: 'the honest notice' });
  assert.ok(!page.toasts.includes('导入成功，已存入稿件库'));
  assert.equal((await local(page, '长稿')).text.length, 200001);
  await page.evaluate(() => { location.hash = '#/scripts'; });
  await page.waitForSelector(card('长稿') + ' .scl-unsynced');

  // Over the local storage: it says nothing was stored, and the text stays in the editor.
  page.toasts.length = 0;
  await page.evaluate(() => {
    let n = 8 * 1024 * 1024;
    for (let i = 0; n > 16; i++) {
      try { localStorage.setItem('fill' + i, 'x'.repeat(n)); } catch (e) { n = Math.floor(n / 2); }
    }
    location.hash = '#/editor';
  });
  await page.setInputFiles('#impInput', { name: '放不下.txt', mimeType: 'text/plain', buffer: Buffer.from('放'.repeat(300000)) });
  const fail = '文件导入稿未能入库：本机存储已满或不可用，这篇稿子没有保存，请先复制留存';
  await waitToast(page, fail);
  await page.waitForFunction(() => !document.getElementById('impBtn').disabled);
  assert.ok(!page.toasts.slice(page.toasts.indexOf(fail)).some((x) => x.includes('导入成功')), JSON.stringify(page.toasts));
  assert.equal((await page.$eval('#edText', (e) => e.value)).length, 300000, 'the text is still in the editor');
  await page.evaluate(() => { for (const k of Object.keys(localStorage)) if (k.startsWith('fill')) localStorage.removeItem(k); });
  assert.deepEqual(page.errors, []);
});

test('5 + 8: renames and new scripts onto a taken title ask; unsaved text survives a reload, a switch and the cap', async (t) => {
  const env = await workbenchEnv(t);
  const recs = [
    { title: today(), text: '今天的无题稿', updated: 3000, folder: '', source: 'hand' },
    { title: '旧稿', text: '旧稿的内容', updated: 2000, folder: '', source: 'hand' },
    { title: '晚场', text: '晚场的内容', updated: 1000, folder: '', source: 'hand' },
  ];
  const page = await device(env, { local: { tp_scripts: recs } });
  await page.keyboard.press('Escape'); // the login dialog of a logged-out start

  // 5. "未命名稿件1" normalises onto today's untitled script: asked, both kept.
  await page.waitForSelector(card('旧稿'));
  page.answers.push('未命名稿件1');
  await more(page, '旧稿', '✎ 重命名');
  assert.equal(await answerAsk(page, 'Escape'), '覆盖还是另存为？');
  await waitToast(page, `已重命名为「${today()}（2）」`);
  assert.equal((await local(page, today())).text, '今天的无题稿');
  assert.equal((await local(page, today() + '（2）')).text, '旧稿的内容');

  // A new script saved under an existing title: 覆盖 replaces it, and the old text is one
  // click away in 版本.
  await page.evaluate(() => goEditor());
  await page.fill('#edTitle', '晚场');
  await page.fill('#edText', '新写的晚场');
  await page.click('#edSave');
  assert.equal(await answerAsk(page, '覆盖'), '覆盖还是另存为？');
  await waitFor(async () => (await local(page, '晚场'))?.text === '新写的晚场', { what: 'the overwrite' });
  assert.equal(await local(page, '晚场（2）'), null, 'the copy made while asking is gone');
  await page.evaluate(() => { location.hash = '#/scripts'; });
  await more(page, '晚场', '🕘 版本');
  await page.click('#sclPanel .scl-rev:has-text("晚场的内容") button:text("恢复")');
  await waitFor(async () => (await local(page, '晚场'))?.text === '晚场的内容', { what: 'the old text back' });

  // 8. Unsaved text: kept as a draft on a switch and after a reload, offered back.
  await openInEditor(page, '晚场');
  await page.fill('#edText', '晚场的内容，没保存的一段');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('tp_drafts') || '{}')['晚场']);
  await openInEditor(page, today());
  await waitToast(page, '没保存的内容已留作草稿，回到那篇时可恢复');
  await openInEditor(page, '晚场');
  await page.click('#edDraft button:text("恢复草稿")');
  assert.equal(await page.$eval('#edText', (e) => e.value), '晚场的内容，没保存的一段');

  // Closing asks first (the page's unload warning), and a reload offers the draft again.
  const asked = new Promise((resolve) => page.once('dialog', (d) => resolve(d.type())));
  await page.evaluate(() => document.getElementById('edText').focus());
  await page.keyboard.type('！');
  await page.close({ runBeforeUnload: true });
  assert.equal(await asked, 'beforeunload');
  const back = await page.context().newPage();
  back.errors = [];
  back.on('pageerror', (e) => back.errors.push(String(e)));
  await back.goto(env.svc.url + '/console.html#/editor');
  await back.waitForSelector('#mLogin.show');
  await back.keyboard.press('Escape'); // the login dialog of a logged-out start
  await back.waitForSelector('#edDraft:not([hidden])');
  await back.click('#edDraft button:text("恢复草稿")');
  assert.equal(await back.$eval('#edText', (e) => e.value), '晚场的内容，没保存的一段！');
  assert.equal(await back.$eval('#edTitle', (e) => e.value), '晚场');

  // The 201st local save names the script that left.
  const names = await back.evaluate(() => {
    const all = JSON.parse(localStorage.getItem('tp_scripts'));
    for (let i = all.length; i < 200; i++) all.push({ title: '填充' + i, text: 'x', updated: 5000 + i, folder: '', source: '' });
    localStorage.setItem('tp_scripts', JSON.stringify(all));
    const r = Repo.ingest('第二百零一篇', '新的', 'hand', { silent: true });
    return r.done.then((res) => Repo.droppedNotice(res.dropped));
  });
  assert.match(names, /^本机稿件库已满 200 篇：《旧稿》|^本机稿件库已满 200 篇：《.+》已移出本机/);
  assert.deepEqual(back.errors, []);
});

test('6: two devices: a stale save asks "云端已有更新的版本"; 另存为 keeps both, 覆盖 keeps the other in 版本', async (t) => {
  const env = await workbenchEnv(t);
  const { token, keys } = await loggedIn(env, 'two@example.com');
  await api(env, token, '/api/script', { method: 'PUT', body: { title: '共用稿', text: '第一版' } });
  const a = await device(env, { local: keys });
  const b = await device(env, { local: keys });
  await openInEditor(a, '共用稿');
  await openInEditor(b, '共用稿');

  await a.fill('#edText', '甲设备改的');
  await a.click('#edSave');
  await waitFor(async () => (await cloudText(env, token, '共用稿')) === '甲设备改的', { what: 'A saved' });

  await b.fill('#edText', '乙设备改的');
  await b.click('#edSave');
  assert.equal(await answerAsk(b, '另存为'), '云端已有更新的版本');
  await waitFor(async () => (await cloudTitles(env, token)).length === 2, { what: 'two scripts' });
  const copy = (await cloudTitles(env, token)).find((x) => x !== '共用稿');
  assert.match(copy, /^共用稿（另存 /);
  assert.equal(await cloudText(env, token, copy), '乙设备改的');
  assert.equal(await cloudText(env, token, '共用稿'), '甲设备改的');
  await waitFor(async () => (await b.$eval('#edTitle', (e) => e.value)) === copy, { what: 'B follows its copy' });

  // B opens 共用稿 again (now at A's version); A saves once more; B's 覆盖 wins and A's text
  // waits in 版本.
  await openInEditor(b, '共用稿');
  assert.equal(await b.$eval('#edText', (e) => e.value), '甲设备改的');
  await a.fill('#edText', '甲设备又改了');
  await a.click('#edSave');
  await waitFor(async () => (await cloudText(env, token, '共用稿')) === '甲设备又改了', { what: 'A saved again' });
  await b.fill('#edText', '乙设备坚持的');
  await b.click('#edSave');
  assert.equal(await answerAsk(b, '覆盖'), '云端已有更新的版本');
  await waitFor(async () => (await cloudText(env, token, '共用稿')) === '乙设备坚持的', { what: 'B overwrote' });
  await b.evaluate(() => { location.hash = '#/scripts'; });
  await more(b, '共用稿', '🕘 版本');
  await b.click('#sclPanel .scl-rev:has-text("甲设备又改了") button:text("恢复")');
  await waitFor(async () => (await cloudText(env, token, '共用稿')) === '甲设备又改了', { what: 'A\'s text restored' });
  assert.deepEqual([...a.errors, ...b.errors], []);
});

test('7: untitled stage saves get titles of their own; the welcome text is never stored', async (t) => {
  const env = await workbenchEnv(t);
  const { token, keys } = await loggedIn(env, 'untitled@example.com');
  const wb = await device(env, { local: keys });
  const stage = await stageOn(env, wb);
  assert.equal(await stage.evaluate(() => window.__tpIsWelcome), true);
  await stage.evaluate(() => tpSavePerf());
  await stage.evaluate(() => document.getElementById('btnSettings').click());
  await stage.click('#acctPush');
  assert.equal(await stage.evaluate(() => localStorage.getItem('tp_scripts')), null, 'the welcome text stays out of the library');

  for (const text of ['第一篇没起名的稿', '第二篇没起名的稿']) {
    await stage.fill('#acctTitle', '');
    await stage.evaluate((x) => { document.getElementById('editor').value = x; }, text);
    await stage.click('#acctPush');
    await waitFor(async () => {
      const list = (await api(env, token, '/api/script/list')).body.scripts;
      return list.some((s) => s.preview === text);
    }, { what: text + ' in the cloud' });
  }
  const list = (await api(env, token, '/api/script/list')).body.scripts;
  assert.equal(list.length, 2);
  for (const s of list) assert.match(s.title, /^未命名 \d{4}\/\d{1,2}\/\d{1,2} \d\d:\d\d:\d\d-[0-9a-z]{4}$/);
  assert.deepEqual(stage.errors, []);
});

test('9: the service stopped and started again: local saves listed as 未同步, played, synced; logout takes the copies away', async (t) => {
  const env = await workbenchEnv(t);
  const { token, keys } = await loggedIn(env, 'offline@example.com');
  await api(env, token, '/api/script', { method: 'PUT', body: { title: '云上的稿', text: '云端本来就有' } });
  await api(env, token, '/api/script', { method: 'PUT', body: { title: '要删的稿', text: '会被删掉' } });
  const fwd = await forwarder(env.svc.port);
  t.after(() => fwd.close());
  const page = await device({ ...env, svc: { ...env.svc, url: fwd.url } }, { local: keys });
  await openInEditor(page, '要删的稿');
  await openInEditor(page, '云上的稿');
  const { dataDir } = env.svc;
  fwd.to(0);
  await env.svc.stop();

  // Offline: the save stays here and says so; the library lists and plays what this browser has.
  await page.evaluate(() => goEditor());
  await page.fill('#edTitle', '断网写的稿');
  await page.fill('#edText', '断网的时候写的');
  page.toasts.length = 0;
  await page.click('#edSave');
  await waitToast(page, '手写稿已入库 · 本机保存');
  await page.evaluate(() => { location.hash = '#/scripts'; });
  await page.waitForSelector(card('断网写的稿') + ' .scl-unsynced');
  assert.match(await page.$eval('#sclNote', (e) => e.textContent), /^云服务连接失败/);
  assert.ok((await cardTitles(page)).includes('云上的稿'));
  await page.evaluate(() => { window.open = () => ({}); });
  await page.click(card('云上的稿') + ' button:text("演出")');
  await waitFor(() => page.evaluate(() => JSON.parse(sessionStorage.getItem('tp_handoff_consume') || '{}').text === '云端本来就有'),
    { what: 'the local copy handed to the stage' });

  // Back online (the same address for the page): the queue uploads it; the badge goes.
  const svc2 = await startService({ dataDir, webDir: path.join(repoRoot, 'web') });
  t.after(() => svc2.stop());
  env.svc = svc2;
  fwd.to(svc2.port);
  await page.evaluate(() => loadScripts());
  await waitFor(async () => (await cloudText(env, token, '断网写的稿')) === '断网的时候写的', { what: 'the queued save', timeout: 20000 })
    .catch(async (e) => { throw new Error(e.message + JSON.stringify(await local(page, '断网写的稿')) + JSON.stringify(page.toasts.slice(-3))); });
  await page.evaluate(() => loadScripts());
  await waitFor(async () => !(await page.$(card('断网写的稿') + ' .scl-unsynced')), { what: 'the badge gone' });

  // A deleted cloud script leaves this browser too, and the logout takes the account's copies.
  await more(page, '要删的稿', '删除');
  await waitToast(page, '已删除（可在「回收站」恢复）');
  assert.equal(await local(page, '要删的稿'), null);
  await page.click('#sclBin');
  await page.waitForSelector('#sclPanel .scl-rev:has-text("要删的稿")');
  await page.evaluate(() => { Repo.saveLocal('本机独有', '只在这台电脑上', 'hand'); logout(); });
  await waitToast(page, '1 篇还没同步的稿件留在了本机稿件库');
  const left = await page.evaluate(() => Repo.listLocal().map((r) => r.title));
  assert.deepEqual(left, ['本机独有']);
  assert.deepEqual(page.errors, []);
});

test('the recycle bin brings a deleted script back with its pin; another account sees nothing of it', async (t) => {
  const env = await workbenchEnv(t);
  const { token, keys } = await loggedIn(env, 'bin@example.com');
  const other = await loggedIn(env, 'other@example.com');
  await api(env, token, '/api/script', { method: 'PUT', body: { title: '置顶的稿', text: '很重要' } });
  await api(env, token, '/api/script/patch', { method: 'POST', body: { title: '置顶的稿', pinned: true } });
  const page = await device(env, { local: keys });
  await page.waitForSelector(card('置顶的稿'));
  await more(page, '置顶的稿', '删除');
  await waitToast(page, '已删除（可在「回收站」恢复）');
  const theirs = await device(env, { local: other.keys });
  await theirs.click('#sclBin');
  await theirs.waitForSelector('#sclPanel :text("回收站是空的")');

  await page.click('#sclBin');
  await page.click('#sclPanel .scl-rev:has-text("置顶的稿") button:text("恢复")');
  await waitToast(page, '已恢复《置顶的稿》');
  await page.waitForSelector(card('置顶的稿') + ' .scl-pin');
  assert.equal(await cloudText(env, token, '置顶的稿'), '很重要');
  assert.deepEqual([...page.errors, ...theirs.errors], []);
});

test('the stage\'s cloud list deletes as the library does: the local copy goes, text only it held lands in the bin', async (t) => {
  const env = await workbenchEnv(t);
  const email = 'stagedel@example.com';
  const { token, keys } = await loggedIn(env, email);
  for (const [title, text] of [['删稿', '删稿第一版'], ['清稿', '清稿正文'], ['大稿', '大稿第一版']]) {
    await api(env, token, '/api/script', { method: 'PUT', body: { title, text } });
  }
  const wb = await device(env, { local: keys });
  const stage = await stageOn(env, wb);
  // This browser's copies: 清稿 as the cloud has it, 删稿 and 大稿 with edits the cloud has not
  // got (大稿's too long for the cloud ever to take).
  const big = '大'.repeat(210000);
  await stage.evaluate(([acct, big]) => {
    Repo.saveLocal('清稿', '清稿正文', '', undefined, { base: 1, acct });
    Repo.saveLocal('删稿', '删稿第一版', '', undefined, { base: 1, acct });
    Repo.saveLocal('删稿', '删稿第一版，台上加的一句');
    Repo.saveLocal('大稿', '大稿第一版', '', undefined, { base: 1, acct });
    Repo.saveLocal('大稿', big);
  }, [email, big]);
  await stage.evaluate(() => document.getElementById('btnSettings').click());
  const del = async (title) => {
    await stage.waitForSelector(`#acctList .acct-row:has-text("${title}")`);
    await stage.click(`#acctList .acct-row:has-text("${title}") button:text("删除")`);
    await waitFor(async () => !(await cloudTitles(env, token)).includes(title), { what: title + ' deleted' });
  };
  await del('删稿');
  await del('清稿');
  await del('大稿');
  await waitFor(() => stage.evaluate(() => Repo.getLocal('删稿') === null && Repo.getLocal('清稿') === null), { what: 'the local copies gone' });
  const kept = await stage.evaluate(() => Repo.getLocal('大稿'));
  assert.equal(kept.text.length, 210000, 'text the cloud cannot hold stays on this browser');
  assert.equal(kept.acct, undefined, 'as a script of this browser, not a copy of the deleted one');

  // The bin holds 删稿 as this browser last had it; its older text is among its versions.
  const bin = (await api(env, token, '/api/script/revisions?deleted=1')).body.revisions;
  const gone = bin.find((r) => r.title === '删稿');
  assert.equal((await api(env, token, '/api/script/revisions?id=' + gone.id)).body.revision.text, '删稿第一版，台上加的一句');
  const versions = (await api(env, token, '/api/script/revisions?title=' + encodeURIComponent('删稿'))).body.revisions;
  const texts = await Promise.all(versions.map(async (r) => (await api(env, token, '/api/script/revisions?id=' + r.id)).body.revision.text));
  assert.ok(texts.includes('删稿第一版'), JSON.stringify(texts));
  assert.deepEqual([...wb.errors, ...stage.errors], []);
});

test('a stale stage never wins: the workbench changed the script after the stage opened it; the stage\'s save keeps both', async (t) => {
  const env = await workbenchEnv(t);
  const { token, keys } = await loggedIn(env, 'stale@example.com');
  await api(env, token, '/api/script', { method: 'PUT', body: { title: '丙稿', text: '丙稿原文。' } });
  const wb = await device(env, { local: keys });
  await wb.waitForSelector(card('丙稿'));
  const popup = wb.waitForEvent('popup');
  await wb.click(card('丙稿') + ' button:text("演出")');
  const stage = await popup;
  stage.errors = [];
  stage.on('pageerror', (e) => stage.errors.push(String(e)));
  await stage.waitForSelector('html[data-stage-ready="1"]', { state: 'attached' });
  assert.equal(await stage.$eval('#editor', (e) => e.value), '丙稿原文。');

  // Meanwhile the workbench edits and saves 丙稿 (local copy and cloud).
  await openInEditor(wb, '丙稿');
  await wb.fill('#edText', '丙稿原文。工作台改的。');
  await wb.click('#edSave');
  await waitFor(async () => (await cloudText(env, token, '丙稿')) === '丙稿原文。工作台改的。', { what: 'the workbench save' });

  // The stage's end-of-show save of its older copy asks, and by default keeps both.
  await stage.evaluate(() => { document.getElementById('editor').value = '丙稿原文。台上改的。'; tpSavePerf(); });
  assert.equal(await answerAsk(stage, 'Escape'), '覆盖还是另存为？');
  await waitFor(async () => (await cloudText(env, token, '丙稿（2）')) === '丙稿原文。台上改的。', { what: 'the stage text beside it' });
  assert.equal(await cloudText(env, token, '丙稿'), '丙稿原文。工作台改的。', 'the newer text stays');
  assert.equal((await local(wb, '丙稿')).text, '丙稿原文。工作台改的。');

  // A hand-over copy beats a local record older than the hand-over (its store failed); a record
  // written after the hand-over is newer and stays.
  const handed = async (recAt) => {
    const p = await stageOn(env, wb, '?title=' + encodeURIComponent('丁稿'), { content: `(() => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      const now = Date.now();
      localStorage.setItem('tp_scripts', JSON.stringify([{ title: '丁稿', text: '丁稿的旧文', updated: now + ${recAt}, folder: '', source: '' }]));
      sessionStorage.setItem('tp_handoff_consume', JSON.stringify({ title: '丁稿', text: '丁稿交给台上的新文', ts: now }));
    })();` });
    const text = await p.$eval('#editor', (e) => e.value);
    await p.close();
    return text;
  };
  assert.equal(await handed(-60000), '丁稿交给台上的新文');
  assert.equal(await handed(60000), '丁稿的旧文');
  assert.deepEqual([...wb.errors, ...stage.errors], []);
});

test('the recycle bin says how full the cloud space is and lets go of scripts for good', async (t) => {
  const env = await workbenchEnv(t);
  const { token, keys } = await loggedIn(env, 'purge@example.com');
  for (const title of ['甲稿', '乙稿']) {
    await api(env, token, '/api/script', { method: 'PUT', body: { title, text: title + '的正文' } });
    await api(env, token, '/api/script/delete', { method: 'POST', body: { title } });
  }
  const page = await device(env, { local: keys });
  await page.click('#sclBin');
  await page.waitForSelector('#sclPanel :text("云端空间：已用 0.0 MB / 200.0 MB（台词、旧版本和回收站一起算）")');
  await page.click('#sclPanel .scl-rev:has-text("甲稿") button:text("彻底删除")');
  await waitToast(page, '已彻底删除，云端空间已腾出');
  await page.waitForSelector('#sclPanel .scl-rev:has-text("乙稿")');
  assert.equal(await page.$('#sclPanel .scl-rev:has-text("甲稿")'), null);
  await page.click('#sclPanel button:text("清空回收站")');
  await page.waitForSelector('#sclPanel :text("回收站是空的")');
  assert.deepEqual((await api(env, token, '/api/script/revisions?deleted=1')).body.revisions, []);
  assert.deepEqual(page.errors, []);
});

test('a start the workbench signals reaches a stage already open: it takes the script, its own edits stored first', async (t) => {
  const env = await workbenchEnv(t);
  const wb = await device(env, { url: '#/editor' });
  await wb.evaluate(() => { Repo.saveLocal('戊稿', '戊稿的正文', 'hand'); Repo.saveLocal('己稿', '己稿的正文', 'hand'); });
  const stage = await stageOn(env, wb, '?title=' + encodeURIComponent('戊稿'));
  const shown = () => stage.evaluate(() => [document.getElementById('editor').value, location.search]);
  // A start from before this stage opened is not this stage's to take.
  await wb.evaluate(() => localStorage.setItem('tp_handoff', JSON.stringify({ title: '己稿', ts: 1, go: 1 })));
  await stage.evaluate(() => { document.getElementById('editor').value = '戊稿的正文，台上改的'; });
  await wb.evaluate(() => localStorage.setItem('tp_handoff', JSON.stringify({ title: '己稿', ts: Date.now(), go: Date.now() })));
  await waitFor(async () => (await shown())[0] === '己稿的正文', { what: 'the started script on the stage' });
  assert.equal((await shown())[1], '?title=' + encodeURIComponent('己稿'));
  assert.equal((await local(wb, '戊稿')).text, '戊稿的正文，台上改的', 'the stage\'s edits were stored first');
  await stage.reload();
  await stage.waitForSelector('html[data-stage-ready="1"]', { state: 'attached' });
  assert.equal((await shown())[0], '己稿的正文', 'a reload keeps it');
  assert.deepEqual([...wb.errors, ...stage.errors], []);
});

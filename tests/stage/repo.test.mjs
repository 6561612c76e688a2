// The script repository in Chromium: titles, the cap, source and folder on resave, a storage
// that refuses writes, the cloud call, and the stage's start-up load of a handed-over script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stageEnv, openStage, storageWith } from './support.mjs';

const today = () => { const d = new Date(); return `未命名 ${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`; };

test('repository rules', async (t) => {
  const env = await stageEnv(t);
  const page = await openStage(env, { prepare: storageWith() });

  await t.test('titles are normalised; a second unnamed save of one day is kept beside the first', async () => {
    const got = await page.evaluate(() => {
      localStorage.removeItem('tp_scripts');
      const titles = [' 开场白 ', '', null, '未命名稿件3', '未命名X', '  '].map((x) => Repo.normalizeTitle(x));
      const a = Repo.ingest('', '第一行标题' + '很长'.repeat(9) + '😀😀后面\n正文', 'ai', { silent: true });
      const b = Repo.ingest('未命名稿件1', '甲', 'hand', { silent: true });
      const c = Repo.ingest('未命名稿件2', '乙', 'hand', { silent: true });
      const blank = Repo.ingest('空', '   \n ', 'hand');
      return { titles, a, b, c, blank, list: Repo.listLocal().map((r) => [r.title, r.text]) };
    });
    assert.deepEqual(got.titles, ['开场白', today(), today(), today(), '未命名X', today()]);
    assert.equal(got.a.title, '第一行标题' + '很长'.repeat(9) + '😀', 'cut at 24 characters, a surrogate pair kept whole');
    assert.deepEqual(got.blank, { ok: false, err: 'empty', title: '空' });
    assert.equal(got.b.title, today());
    assert.deepEqual([got.c.title, got.c.from], [today() + '（2）', today()]);
    assert.deepEqual(got.list.map((r) => r[0]).sort(), [got.a.title, today(), today() + '（2）'].sort());
    assert.equal(got.list.find((r) => r[0] === today())[1], '甲', 'the first one is not replaced');
    // The producer's question: the default (Escape) keeps both.
    await page.waitForSelector('.tp-ask');
    assert.equal(await page.$eval('.tp-ask-title', (e) => e.textContent), '覆盖还是另存为？');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.tp-ask', { state: 'detached' });
  });

  await t.test('resaving keeps the first source and folder; folders, moves and deletes', async () => {
    const got = await page.evaluate(async () => {
      localStorage.removeItem('tp_scripts');
      Repo.saveLocal('稿A', ' 一 ', 'ai', '带货');
      const r = await Repo.save('稿A', '二', 'file', { own: '稿A' });
      Repo.saveLocal('稿B', 'b', '', undefined);
      Repo.saveLocal('稿B', 'b2', 'voice');
      const a = Repo.getLocal('稿A'), b = Repo.getLocal('稿B');
      const folders = Repo.folders();
      const moved = Repo.moveToFolder('稿B', '带货'), missing = Repo.moveToFolder('无此稿', 'x');
      const after = Repo.folders();
      Repo.delLocal('稿A');
      return { r, a, b, folders, moved, missing, after, left: Repo.listLocal().map((x) => x.title), raw: Repo.getLocal(' 稿B') };
    });
    assert.deepEqual(got.r, { ok: true, title: '稿A', synced: false });
    assert.deepEqual([got.a.text, got.a.source, got.a.folder], ['二', 'ai', '带货']);
    assert.deepEqual([got.b.text, got.b.source, got.b.folder], ['b2', 'voice', '']);
    assert.deepEqual(got.folders, { 带货: { name: '带货', count: 1 }, '': { name: '', count: 1 } });
    assert.deepEqual([got.moved, got.missing], [true, false]);
    assert.deepEqual(got.after, { 带货: { name: '带货', count: 2 } });
    assert.deepEqual(got.left, ['稿B']);
    assert.equal(got.raw, null, 'getLocal does not normalise its argument');
  });

  await t.test('the 201st record pushes out the oldest; a damaged library reads as empty', async () => {
    const got = await page.evaluate(() => {
      const recs = [];
      for (let i = 0; i < 200; i++) recs.push({ title: 't' + i, text: 'x', updated: 1000 + (i === 7 ? -500 : i), folder: '', source: '' });
      localStorage.setItem('tp_scripts', JSON.stringify(recs));
      Repo.saveLocal('新稿', '正文', 'hand');
      const titles = Repo.listLocal().map((r) => r.title);
      localStorage.setItem('tp_scripts', '{oops');
      const broken = Repo.listLocal().length;
      const saved = Repo.saveLocal('修复', '内容');
      return { n: titles.length, first: titles[0], has7: titles.includes('t7'), has0: titles.includes('t0'), broken, saved,
        after: JSON.parse(localStorage.getItem('tp_scripts')).length };
    });
    assert.deepEqual(got, { n: 200, first: '新稿', has7: false, has0: true, broken: 0, saved: { ok: true, title: '修复' }, after: 1 });
  });

  await t.test('a storage that refuses writes: nothing claims success and the service is not called', async () => {
    const requests = [];
    const onReq = (r) => { if (r.url().includes('/api/') && String(r.postData()).includes('新稿')) requests.push(r); };
    page.on('request', onReq);
    const got = await page.evaluate(async () => {
      localStorage.clear();
      Repo.saveLocal('旧稿', '旧内容');
      // Fill the origin's real quota so that the next write throws QuotaExceededError.
      let n = 8 * 1024 * 1024;
      for (let i = 0; n > 0; i++) {
        try { localStorage.setItem('fill' + i, 'x'.repeat(n)); } catch (e) { n = Math.floor(n / 2); }
      }
      TPAuth.adopt({ token: 'tok', email: 'q@example.com' });
      const local = Repo.saveLocal('新稿', '新内容', 'hand');
      const saved = await Repo.save('新稿', '新内容', 'hand');
      const ing = Repo.ingest('新稿', '新内容', 'ai', { silent: true });
      const notice = document.getElementById('toast').textContent;
      TPAuth.adopt({});
      const kept = Repo.getLocal('旧稿');
      for (const k of Object.keys(localStorage)) if (k.startsWith('fill')) localStorage.removeItem(k);
      return { local, saved, ing, notice, kept: kept && kept.text };
    });
    page.off('request', onReq);
    assert.deepEqual(got.local, { ok: false, err: 'quota', title: '新稿' });
    assert.deepEqual(got.saved, { ok: false, err: 'quota', title: '新稿' });
    assert.deepEqual(got.ing, { ok: false, err: 'quota', title: '新稿' });
    assert.match(got.notice, /^AI 生成稿未能入库：.*没有保存/);
    assert.equal(got.kept, '旧内容');
    assert.equal(requests.length, 0);
  });

  await t.test('with a login the save goes to the service; its refusal keeps the local copy', async () => {
    const reqP = page.waitForRequest((r) => r.url().endsWith('/api/script'));
    const got = await page.evaluate(async () => {
      localStorage.removeItem('tp_scripts');
      TPAuth.adopt({ token: 'tok-1', email: 'c@example.com' });
      const res = await Repo.save('  云稿 ', ' 内容 ', 'tpl');
      TPAuth.adopt({});
      const notices = [res, { ok: true, synced: true }, { ok: true, synced: false }].map((r) => Repo.toastIngest(r, 'tpl'));
      return { res, notices, local: Repo.getLocal('云稿').text,
        meta: ['ai', 'ocr', '', 'zzz', 'tele', '__proto__'].map((s) => Repo.sourceMeta(s)) };
    });
    const req = await reqP;
    assert.equal(req.method(), 'PUT');
    assert.equal(req.headers()['authorization'], 'Bearer tok-1');
    assert.equal(req.headers()['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(req.postData()), { title: '云稿', text: '内容', source: 'tpl', base: 0 });
    // The static server knows no /api: the service refusal path.
    assert.deepEqual(got.res, { ok: true, title: '云稿', synced: false, cloudErr: 'HTTP 404', status: 404 });
    assert.deepEqual(got.notices, ['模板稿已入库 · 本机保存（云端暂未同步）', '模板稿已入库 · 已同步云端', '模板稿已入库 · 本机保存']);
    assert.equal(got.local, '内容');
    assert.deepEqual(got.meta.map((m) => m.label + m.icon), ['AI 生成✎', '图片识别🖼', '手写✍', '手写✍', '提词产出◈', '手写✍']);
  });
  assert.deepEqual(page.errors, []);
});

const WELCOME_START = '欢迎来到今天的直播间。';
const state = (page) => page.evaluate(() => ({
  text: document.getElementById('editor').value, hand: window.__tpHandTitle, done: window.__tpHandoffDone,
  welcome: window.__tpIsWelcome, consume: sessionStorage.getItem('tp_handoff_consume'),
  dock: localStorage.getItem('tp_handoff'), scripts: localStorage.getItem('tp_scripts'),
}));

test('stage start-up load', async (t) => {
  const env = await stageEnv(t);
  const lib = [{ title: '开场', text: '本地开场稿', updated: 1, folder: '', source: 'hand' },
    { title: '带 & 符号?', text: '特殊标题稿', updated: 2, folder: '', source: '' },
    { title: '指针稿', text: '指针指向的稿', updated: 3, folder: '', source: '' }];
  const dock = { title: '指针稿', ts: 5 };
  const cases = [
    { name: 'URL title found locally wins over the copy', query: '?title=' + encodeURIComponent('开场'),
      local: { tp_scripts: lib, tp_handoff: dock }, session: { tp_handoff_consume: { title: 'x', text: '副本' } },
      want: { text: '本地开场稿', hand: '开场', done: true, welcome: false } },
    { name: 'encoded title with reserved characters', query: '?title=' + encodeURIComponent('带 & 符号?'),
      local: { tp_scripts: lib }, want: { text: '特殊标题稿', hand: '带 & 符号?', done: true } },
    { name: 'consume copy when the library lacks it', query: '',
      local: { tp_scripts: lib }, session: { tp_handoff_consume: { title: ' 新稿 ', text: '副本正文' } },
      want: { text: '副本正文', hand: '新稿', done: true } },
    { name: 'dock pointer names a local script', query: '',
      local: { tp_scripts: lib, tp_handoff: dock }, want: { text: '指针指向的稿', hand: '指针稿', done: true } },
    { name: 'unknown URL title shows the last script but does not name it', query: '?title=' + encodeURIComponent('云端才有'),
      local: { tp_scripts: lib, tp_settings: { script: '上次的稿' } }, want: { text: '上次的稿', hand: '', done: false, welcome: false } },
    { name: 'a dock pointer at another script lends it no text', query: '?title=' + encodeURIComponent('云端才有'),
      local: { tp_scripts: lib, tp_handoff: dock, tp_settings: { script: '上次的稿' } },
      want: { text: '上次的稿', hand: '', done: false, welcome: false } },
    { name: 'malformed URI escape gives no title', query: '?title=%E0%A4%A',
      local: { tp_scripts: lib, tp_settings: { script: '上次的稿' } }, want: { text: '上次的稿', hand: '', done: false } },
    { name: 'nothing at all shows the welcome text', query: '',
      local: {}, want: { hand: '', done: false, welcome: true } },
    { name: 'a remembered welcome text is still the welcome text', query: '',
      local: { tp_settings: { script: 'WELCOME' } }, want: { hand: '', done: false, welcome: true } },
    { name: 'damaged library and settings', query: '?title=' + encodeURIComponent('开场'),
      local: { tp_scripts: '[{"title":', tp_settings: '{{{' }, session: { tp_handoff_consume: '{bad' },
      want: { hand: '', done: false, welcome: true } },
  ];
  const page = await openStage(env);
  const welcome = await page.evaluate(() => Repo.WELCOME_PLACEHOLDER);
  for (const c of cases) {
    await t.test(c.name, async () => {
      if (c.local.tp_settings && c.local.tp_settings.script === 'WELCOME') c.local.tp_settings = { script: welcome };
      await openStage(env, { page, query: c.query, prepare: storageWith(c.local, c.session || {}) });
      const s = await state(page);
      const want = { ...c.want };
      if (want.welcome) assert.ok(s.text.startsWith(WELCOME_START));
      else assert.equal(s.text, want.text);
      delete want.text;
      for (const k of Object.keys(want)) assert.equal(s[k], want[k], k);
      assert.equal(s.consume, null, 'the consume copy is removed');
      if (c.local.tp_handoff) assert.deepEqual(JSON.parse(s.dock), c.local.tp_handoff, 'the dock pointer stays');
      const stored = c.local.tp_scripts;
      assert.equal(s.scripts, stored === undefined ? null : typeof stored === 'string' ? stored : JSON.stringify(stored),
        'start-up never writes the library');
    });
  }

  await t.test('two stage windows for one title, then reloads, keep the script', async () => {
    const query = '?title=' + encodeURIComponent('新稿');
    await openStage(env, { page, query, prepare: storageWith({}, { tp_handoff_consume: { title: '新稿', text: '只在副本里' } }) });
    // The workbench has stored it meanwhile (it always does before opening the stage).
    await page.evaluate(() => Repo.saveLocal('新稿', '只在副本里', 'tele'));
    const second = await page.context().newPage();
    await openStage(env, { page: second, query });
    await page.reload();
    await page.waitForSelector('html[data-stage-ready]', { state: 'attached' });
    for (const p of [page, second]) {
      const s = await state(p);
      assert.deepEqual([s.text, s.hand, s.done], ['只在副本里', '新稿', true]);
    }
  });
  assert.deepEqual(page.errors, []);
});

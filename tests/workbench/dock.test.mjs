// The home view, the launch dock, the show history and opening the stage, in real Chromium
// against the real service: the step strip, the demo scripts, the dock following the editor,
// "开始演出" and "▶ 开始提词" with and without a script and against the banned-word gate, the
// cloud start, the recap dialog's refusals and cap, and a blocked pop-up embedding the stage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, register, sessionKeys, waitShown, waitToast, openLoggedOut } from './support.mjs';
import { waitFor } from '../support/wait.mjs';

const dockTitle = (page) => page.$eval('#dockTitle', (e) => e.textContent);
const local = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), key);
const steps = (page) => page.$$eval('#homeSteps .home-step', (ls) => ls.map((l) => [l.getAttribute('data-state'), l.textContent]));

// The stage page a press opened (a new tab), once it shows its script.
async function stageOpened(page, press) {
  const [tab] = await Promise.all([page.context().waitForEvent('page'), press()]);
  await tab.waitForSelector('html[data-stage-ready]', { state: 'attached', timeout: 20000 });
  const seen = await tab.evaluate(() => ({ text: document.getElementById('editor').value, title: window.__tpHandTitle, search: location.search }));
  await tab.close();
  return seen;
}

const RISKY = '全网最低价，扣1领福利';

test('home logged out: the step strip, the demos into the editor and the dock, the editor start', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env);
  assert.deepEqual(await steps(page), [
    ['current', '1写稿还没稿子开始写'], ['wait', '2审稿开播前过一遍，避免限流待上一步'],
    ['wait', '3排练念一遍找出会卡的地方待稿件'], ['wait', '4开播选一篇进入演出台待稿件'],
  ]);
  assert.equal(await page.$eval('#homeRecent .home-none', (e) => e.textContent), '登录后自动同步你的台词');
  const demos = await page.$$eval('#homeRecent .home-demo', (cs) => cs.map((c) => [c.querySelector('b').textContent, c.querySelector('span').textContent]));
  assert.deepEqual(demos, [
    ['首播开场 · 欢迎留人', '新号冷启动，欢迎词+留人+今日预告'], ['燕窝滋补带货', '滋补品专场：信任铺垫+成分讲解+促单'],
    ['电商教学干货', '给新手主播：开场结构+留人钩子+话术拆解'], ['暖场顺口溜', '开播热场：节奏顺口、自带互动'],
  ]);
  await waitFor(async () => (await dockTitle(page)) === '未选择台词', { what: 'the empty dock drawn' });

  // Every demo is a sectioned script that passes the gate and reaches the stage.
  for (const [title] of demos) {
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.click(`#homeRecent .home-demo:has-text("${title}")`);
    await waitToast(page, '演示台本已载入，可直接「开始提词」');
    await waitFor(async () => (await page.$eval('#edTitle', (e) => e.value)) === title, { what: 'the demo in the editor' });
    const text = await page.$eval('#edText', (e) => e.value);
    assert.match(text, /^【[^】]+】\n/, 'opens with a section line');
    assert.ok((text.match(/^【[^】]+】$/gm) || []).length >= 3, 'several sections');
    assert.equal(await dockTitle(page), title);
    assert.equal((await local(page, 'tp_handoff')).title, title);
    assert.equal((await local(page, 'tp_scripts')).find((r) => r.title === title).text, text.trim());
    const seen = await stageOpened(page, () => page.click('#edStart'));
    assert.equal(seen.text, text.trim());
    assert.equal(seen.title, title);
  }

  await page.evaluate(() => { location.hash = '#/home'; });
  await waitFor(async () => (await steps(page))[0][1] === '✓写稿已有 4 篇稿件去写稿', { what: 'the strip for four scripts' });
  assert.deepEqual((await steps(page)).map((s) => s[0]), ['done', 'current', 'current', 'current']);
  assert.deepEqual(await page.$$eval('#homeSteps button', (bs) => bs.map((b) => b.textContent)), ['去写稿', '一键检测', '去排练', '选稿件开播']);
  // "去排练" starts the stage from the editor (here still holding the last demo).
  const seen = await stageOpened(page, () => page.click('#homeSteps button:text("去排练")'));
  assert.equal(seen.title, '暖场顺口溜');
  assert.deepEqual(page.errors, []);
});

test('the dock: follows a rename, "开始演出" with and without a script, titles as text, the gate', async (t) => {
  const env = await workbenchEnv(t);
  const odd = '<b>"甲"</b> & \'乙\'\n第二行.. ?#';
  const page = await openLoggedOut(env, {
    url: '#/scripts',
    local: { tp_scripts: [{ title: odd, text: '【开场】怪标题的稿子', updated: 1, folder: '', source: 'hand' }], tp_handoff: { title: '早就删了', ts: 1 } },
    session: { tp_prefill_title: '旧预填', tp_prefill_text: '旧预填的文字' },
  });
  // Start-up: the stale prefill goes; a pointer at a missing script shows nothing chosen.
  await waitFor(() => page.evaluate(() => sessionStorage.getItem('tp_prefill_text') === null), { what: 'the stale prefill dropped' });
  assert.equal(await dockTitle(page), '未选择台词');
  assert.equal(await page.$eval('#dockGo', (b) => b.classList.contains('dim')), true, 'drawn disabled');
  await page.click('#dockGo');
  await waitToast(page, '先在台词库选一条台词（或先在直播页发条弹幕）');
  await waitFor(() => page.evaluate(() => location.hash === '#/scripts'), { what: 'to the library' });

  // A title with markup, quotes, dots and a newline is text in the dock and survives the address.
  await page.evaluate((t) => dockPick(t), odd);
  assert.equal(await dockTitle(page), odd);
  assert.equal(await page.$$eval('#dock b', (x) => x.length), 0);
  let seen = await stageOpened(page, () => page.click('#dockGo'));
  assert.equal(seen.title, odd);
  assert.equal(seen.text, '【开场】怪标题的稿子');
  assert.doesNotMatch(seen.search, /\.\./, 'no ".." in the address: the shell refuses those');

  // Following the editor: the dock's script in the editor, renamed there, is re-picked.
  await page.evaluate(() => { location.hash = '#/home'; });
  await page.click('#homeRecent .home-demo:has-text("暖场顺口溜")');
  await waitFor(async () => (await page.$eval('#edTitle', (e) => e.value)) === '暖场顺口溜', { what: 'the demo' });
  // The editor focuses its text a moment after a prefill; typing starts after that.
  await waitFor(() => page.evaluate(() => document.activeElement === document.getElementById('edText')), { what: 'the text focused' });
  await page.fill('#edTitle', '');
  await page.type('#edTitle', '周五暖场');
  await waitFor(async () => (await dockTitle(page)) === '周五暖场', { what: 'the dock following the title' });
  assert.equal((await local(page, 'tp_handoff')).title, '周五暖场');
  const demoText = await page.$eval('#edText', (e) => e.value);
  seen = await stageOpened(page, () => page.click('#dockGo'));
  assert.deepEqual([seen.title, seen.text], ['周五暖场', demoText.trim()]);
  assert.equal((await local(page, 'tp_scripts')).find((r) => r.title === '周五暖场').text, demoText.trim(), 'stored before the show');
  // A different text in the editor: the dock stays where it is.
  await page.fill('#edText', '另一篇');
  await page.fill('#edTitle', '另一个标题');
  assert.equal(await dockTitle(page), '周五暖场');

  // The gate stops the editor start and the dock's start: nothing stored, nothing opened.
  const before = await page.evaluate(() => [localStorage.getItem('tp_scripts'), localStorage.getItem('tp_handoff')]);
  await page.fill('#edTitle', '风险稿');
  await page.fill('#edText', RISKY);
  await page.click('#edStart');
  await waitToast(page, await page.evaluate((x) => bnGate(x).msg, RISKY) + '，请先修改再开始提词');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tp_scripts'), localStorage.getItem('tp_handoff')]), before);
  await page.evaluate((x) => { Repo.saveLocal('旧风险稿', x, 'hand'); dockPick('旧风险稿'); sessionStorage.removeItem('tp_handoff_consume'); }, RISKY);
  await page.evaluate(() => { location.hash = '#/scripts'; });
  await page.click('#dockGo');
  await waitToast(page, await page.evaluate((x) => bnGate(x).msg, RISKY) + '，请先修改再开始演出');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tp_handoff_consume')), null);
  // The next press that passes is the first page opened since.
  await page.evaluate(() => dockPick('周五暖场'));
  seen = await stageOpened(page, () => page.click('#dockGo'));
  assert.equal(seen.title, '周五暖场');
  assert.equal(page.context().pages().length, 1);

  // Blank editor and dock: nothing to start.
  await page.evaluate(() => { dockPick(''); location.hash = '#/editor'; });
  await page.fill('#edTitle', '');
  await page.fill('#edText', '  ');
  await page.click('#edStart');
  await waitToast(page, '先写或选一篇稿件再开始');
  // A blank editor takes the dock's script; an untitled text is named by its first line.
  await page.evaluate(() => dockPick('周五暖场'));
  seen = await stageOpened(page, () => page.click('#edStart'));
  assert.deepEqual([seen.title, seen.text], ['周五暖场', demoText.trim()]);
  await page.evaluate(() => { document.getElementById('edText').value = '  一二三四五六七八九十一二三四五六七八九十一二三四五六\n正文'; });
  await page.fill('#edTitle', '');
  seen = await stageOpened(page, () => page.click('#edStart'));
  assert.equal(seen.title, '一二三四五六七八九十一二三四五六七八九十一二三四');
  assert.equal(await page.$eval('#edTitle', (e) => e.value), seen.title);
  assert.deepEqual(page.errors, []);
});

test('the show history and the recap dialog: rows, view mode, refusals, the cap of 20', async (t) => {
  const env = await workbenchEnv(t);
  const hist = [
    { title: '<i>晚场</i>', time: '10月7日 20:05', dur: 12, follow: 87, ban: 2, words: 900, speed: 240 },
    { title: '', time: '10月6日 09:30', dur: 1, follow: null },
  ];
  const page = await openLoggedOut(env, { url: '#/scripts', local: { nuvra_perf_hist: hist } });
  const rows = () => page.$$eval('#dockHist .hist-row', (rs) => rs.map((r) => [r.querySelector('.hist-t').textContent, r.querySelector('.hist-line').textContent]));
  await waitFor(async () => (await rows()).length === 2, { what: 'two history rows' });
  assert.deepEqual(await rows(), [
    ['《<i>晚场</i>》 · 10月7日 20:05', '时长 12 分钟 · 跟读命中率 87% · 拦截 2 次'],
    ['《未命名稿件》 · 10月6日 09:30', '时长 1 分钟 · 未跟读 · 无违禁词拦截'],
  ]);
  assert.equal(await page.$$eval('#dockHist i', (x) => x.length), 0);

  await page.click('#dockHist .hist-row >> nth=0 >> button:text("查看报告")');
  await waitShown(page, '#recapDlg');
  const report = () => page.evaluate(() => ['recapDur', 'recapWords', 'recapFollow', 'recapBan', 'recapSpeed']
    .map((id) => document.getElementById(id).textContent).concat(['recapFollowBar', 'recapBanBar', 'recapSpeedBar'].map((id) => document.getElementById(id).style.width)));
  assert.deepEqual(await report(), ['12 分钟', '900 字', '87%', '2 次', '240 字/分钟', '87%', '100%', '80%']);
  assert.equal(await page.$eval('#recapSave', (b) => b.hidden), true, 'no save in view mode');
  await page.keyboard.press('Escape');
  await waitShown(page, '#recapDlg', false);

  // "再次演出" needs a login.
  await page.click('#dockHist .hist-row >> nth=0 >> button:text("再次演出")');
  await waitToast(page, '登录后可再次演出历史稿件');
  await waitShown(page, '#mLogin');
  await page.keyboard.press('Escape');
  await waitShown(page, '#mLogin', false);

  // A new report: saved once, refused the second time; one without a duration refused.
  await page.evaluate(() => dockRecap({ title: '新场', time: '10月8日 21:00', dur: 3, follow: 50, speed: 600 }, 'save'));
  assert.equal(await page.$eval('#recapSave', (b) => b.hidden), false);
  assert.equal((await report())[7], '100%', 'the speed bar is capped');
  await page.click('#recapSave');
  await waitToast(page, '已存到演出历史');
  await page.click('#recapSave');
  await waitToast(page, '这份报告已保存过了');
  assert.deepEqual((await local(page, 'nuvra_perf_hist')).map((h) => h.title), ['新场', '<i>晚场</i>', '']);
  assert.equal((await rows())[0][0], '《新场》 · 10月8日 21:00');
  await page.click('#recapDlg button:text("稍后再说")');
  await waitShown(page, '#recapDlg', false);
  await page.evaluate(() => dockRecap({ title: '空', dur: 0 }, 'save'));
  await page.click('#recapSave');
  await waitToast(page, '这份报告没有可保存的数据');
  await page.evaluate(() => popClose('recapDlg'));
  assert.equal(await page.$eval('#recapDlg', (d) => d.getAttribute('data-mode')), 'save');

  // A show the stage records in its own tab appears in the list at once.
  await page.evaluate(() => { Repo.saveLocal('台上稿', '【开场】在台上念的稿子', 'hand'); dockPick('台上稿'); });
  const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('#dockGo')]);
  await tab.waitForSelector('html[data-stage-ready]', { state: 'attached', timeout: 20000 });
  await tab.evaluate(() => tpSavePerf());
  await waitFor(async () => (await rows())[0][0].startsWith('《台上稿》 · '), { what: 'the stage\'s record listed' });
  assert.equal((await rows())[0][1], '时长 1 分钟 · 未跟读 · 无违禁词拦截');
  await tab.close();

  // The cap: with 20 records, a new one drops the oldest.
  const twenty = Array.from({ length: 20 }, (_, i) => ({ title: 's' + i, time: '1月1日 00:' + String(i).padStart(2, '0'), dur: 1, follow: null }));
  await page.evaluate((h) => localStorage.setItem('nuvra_perf_hist', JSON.stringify(h)), twenty);
  await page.evaluate(() => dockRecap({ title: 'new', time: '1月2日 00:00', dur: 2, follow: null }, 'save'));
  await page.click('#recapSave');
  await waitToast(page, '已存到演出历史');
  const after = await local(page, 'nuvra_perf_hist');
  assert.equal(after.length, 20);
  assert.deepEqual([after[0].title, after[19].title], ['new', 's18']);
  assert.deepEqual(page.errors, []);
});

test('logged in: recent cloud scripts, the cloud start, its failures and the gate', async (t) => {
  const env = await workbenchEnv(t);
  const login = await register(env.svc, 'dock@example.com');
  const put = (title, text) => fetch(env.svc.url + '/api/script', {
    method: 'PUT', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + login.token },
    body: JSON.stringify({ title, text, source: 'hand' }),
  });
  const empty = await openConsole(env, { local: sessionKeys('dock@example.com', login) });
  await waitFor(async () => (await empty.$eval('#homeRecent', (e) => e.textContent)).includes('点击创建你的第一条台词'), { what: 'no scripts yet' });
  assert.equal(await empty.$eval('#homeRecent button', (b) => b.textContent), '＋ 新建台词');
  assert.equal((await steps(empty))[0][0], 'current');

  for (let i = 1; i <= 5; i++) await put('云稿' + i, '【第' + i + '段】云端的稿子' + i);
  await put('风险云稿', RISKY);
  const page = await openConsole(env, { local: sessionKeys('dock@example.com', login) });
  await waitFor(async () => (await page.$$('#homeRecent .home-row')).length === 4, { what: 'four recent rows' });
  await waitFor(async () => (await steps(page))[0][1] === '✓写稿已有 6 篇稿件去写稿', { what: 'the strip for six scripts' });
  assert.match(await page.$eval('#homeRecent', (e) => e.textContent), /共 6 条/);
  assert.equal(await page.$eval('#homeRecent .home-all', (a) => a.textContent), '查看全部 →');

  const title = await page.$eval('#homeRecent .home-row[data-title^="云稿"]', (r) => r.getAttribute('data-title'));
  const seen = await stageOpened(page, () => page.click(`#homeRecent .home-row[data-title="${title}"] button:text("▶ 提词")`));
  assert.equal(seen.title, title);
  assert.equal(await dockTitle(page), title);
  assert.equal(seen.text, (await (await fetch(env.svc.url + '/api/script?title=' + encodeURIComponent(title), { headers: { Authorization: 'Bearer ' + login.token } })).json()).text);

  // The gate stops a cloud start and clears the dock; so does a script that cannot be fetched.
  await page.evaluate(() => dockPlay('风险云稿'));
  await waitToast(page, await page.evaluate((x) => bnGate(x).msg, RISKY) + '，请先修改再开始演出');
  await waitFor(async () => (await local(page, 'tp_handoff')) === null, { what: 'the dock cleared by the gate' });
  await page.evaluate(() => dockPlay('不存在的稿'));
  await waitToast(page, '拉取失败');
  assert.equal(await local(page, 'tp_handoff'), null);
  assert.equal(await dockTitle(page), '未选择台词');
  assert.equal(page.context().pages().length, 1, 'nothing opened');

  // The library's "演出" is the same start.
  await page.evaluate(() => { location.hash = '#/scripts'; });
  const lib = await stageOpened(page, () => page.click('#sclList .scl-card[data-title="云稿2"] button:text("演出")'));
  assert.equal(lib.text, '【第2段】云端的稿子2');
  assert.deepEqual(page.errors, []);
});

test('a blocked pop-up embeds the stage, which the bar closes again', async (t) => {
  // Without Playwright's own switch, Chromium blocks a pop-up opened without a user gesture.
  const env = await workbenchEnv(t);
  await env.browser.close();
  const { launchBrowser } = await import('../support/browser.mjs');
  env.browser = await launchBrowser({ ignoreDefaultArgs: ['--disable-popup-blocking'] });
  t.after(() => env.browser.close());
  const page = await openLoggedOut(env, { local: { tp_scripts: [{ title: '嵌入', text: '【嵌入】同源的舞台', updated: 1, folder: '', source: '' }] } });
  // Playwright's own calls count as a user gesture; this one must not, and the activation the
  // earlier calls gave must have run out.
  const cdp = await page.context().newCDPSession(page);
  const active = async () => (await cdp.send('Runtime.evaluate', { expression: 'navigator.userActivation.isActive', returnByValue: true })).result.value;
  await waitFor(async () => !(await active()), { timeout: 15000, what: 'no user activation left' });
  const opened = await cdp.send('Runtime.evaluate', { expression: "lvOpenTp('/teleprompter.html?title=' + encodeURIComponent('嵌入'))", userGesture: false, awaitPromise: true, returnByValue: true });
  assert.equal(opened.result.value, 'embed');
  const frame = await (await page.waitForSelector('#lvEmbed iframe')).contentFrame();
  await frame.waitForSelector('html[data-stage-ready]', { state: 'attached', timeout: 20000 });
  assert.equal(await frame.$eval('#editor', (e) => e.value), '【嵌入】同源的舞台');
  assert.equal(await page.$eval('#lvEmbed iframe', (f) => f.getAttribute('allow')), 'autoplay; microphone');
  assert.equal(await page.$eval('#lvEmbed .lv-embed-bar', (b) => b.textContent), '提词工作台✕ 返回工作台');
  assert.equal(await page.evaluate(() => lvOpenTp('https://example.com/x')), '', 'another site is not opened');
  await page.click('#lvEmbed button:text("✕ 返回工作台")');
  assert.equal(await page.$('#lvEmbed'), null);
  // Called twice, the embedding opens and closes.
  assert.equal(await page.evaluate(() => lvEmbedTp()), true);
  assert.equal(await page.evaluate(() => lvEmbedTp()), false);
  assert.equal(await page.$('#lvEmbed'), null);
  assert.deepEqual(page.errors, []);
});

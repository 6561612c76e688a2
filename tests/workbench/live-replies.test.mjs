// Live replies in real Chromium: the workbench against the real service, a stand-in model
// (normal, gated, slow, failing, empty) and the real stage in a second page of the same browser.
// A reply reaches the stage only when finished; everything else waits in the pending queue,
// which the stage sees and picks from.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, waitToast } from './support.mjs';
import { startFakeAI } from '../support/fake-ai.mjs';
import { openStage } from '../support/stage.mjs';
import { waitInPage, waitFor } from '../support/wait.mjs';

let env, fake;
before(async () => {
  env = await workbenchEnv();
  fake = await startFakeAI({ cors: true });
});
after(async () => {
  await env?.close();
  await fake?.close();
});

// Each test its own pair code, so that stages and workbenches of other tests never hear it.
let codeN = 0;
async function openLive(model, { stage = true } = {}) {
  const code = 'lv' + (++codeN) + Date.now().toString(36);
  const settings = { pairCode: code };
  const wb = await openConsole(env, { url: '?lanport=1#/live', local: { tp_settings: settings, tp_ai_cfg_v1: { baseUrl: fake.url + '/v1', model } } });
  await wb.waitForSelector('#mLogin.show', { timeout: 10000 }).catch(() => {});
  await wb.keyboard.press('Escape');
  const st = stage ? await openTp(wb, settings) : null;
  return { wb, st, settings };
}
const openTp = (wb, settings) => openStage(env.browser, env.svc.url, { context: wb.context(), settings });
const stageQ = (st) => st.evaluate(() => window.TP_REPLY.getQ().map((x) => ({ id: x.id, dm: x.dm, text: x.text, hits: x.hits, hi: x.hi })));
const pend = (wb) => wb.evaluate(() => window.lvPendingQ.map((p) => ({ dm: p.dm, status: p.status, text: p.text })));
const entry = (wb, dm) => wb.evaluate((d) => { const e = window.lvEntries.find((x) => x.dm === d); return e && { id: e.id, reply: e.reply, hits: e.hits, done: e.done }; }, dm);
const push = (wb, user, text) => wb.evaluate(([u, t]) => window.lvPushDm(u, t).id, [user, text]);
// The user picks another model in the settings.
const setModel = (wb, model) => wb.evaluate((m) => window.AIConfig.save({ ...window.AIConfig.get(), model: m }), model);

test('single mode: three comments inside 3 s give one reply on the stage and two queued', async () => {
  fake.say(null);
  const { wb, st, settings } = await openLive('gated');
  const first = await push(wb, '小红', '多少钱');
  await waitInPage(wb, () => document.getElementById('lvAiReply').textContent === 'AI 思考中...');
  await push(wb, '小蓝', '有货吗');
  await waitToast(wb, '弹幕已排入待回队列（3 秒节流），点「补一条」逐条生成');
  await waitFor(() => fake.waiting() > 0, { what: 'the first answer held at the gate' });
  fake.release();
  await waitInPage(st, () => window.TP_REPLY.getQ().length === 1, null, { what: 'the first reply on the stage' });
  await push(wb, '小绿', '包邮吗');  // within 3 s of the finished one
  assert.deepEqual(await stageQ(st), [{ id: first, dm: '多少钱', text: '你好！', hits: [], hi: true }]);
  assert.equal(await wb.$eval('#lvAiReply', (e) => e.textContent), '你好！');
  assert.equal(await wb.$eval('#lvPushedTag', (e) => e.textContent), '已推 1 条');
  await waitToast(wb, '已投递到提词台（本场第 1 条）');
  assert.deepEqual(await pend(wb), [{ dm: '有货吗', status: 'queued', text: '' }, { dm: '包邮吗', status: 'queued', text: '' }]);
  assert.equal(await wb.$eval('#lvPendN', (e) => e.textContent), '候补待回：2 条');
  // The stage's pending panel shows both, waiting for a reply.
  await waitInPage(st, () => document.getElementById('replyPickPill') && !document.getElementById('replyPickPill').hidden
    && /2/.test(document.getElementById('replyPickPill').textContent), null, { what: 'the pending pill' });
  const replied = await wb.$eval('#lvDmList .lv-cv[data-id="' + first + '"] .lv-cv-reply', (e) => [e.hidden, e.textContent]);
  assert.deepEqual(replied, [false, '↳ 你好！']);

  // "补一条" takes the first waiting one; the stage gets it as a second item.
  await setModel(wb, 'plain');
  await wb.click('#lvFillBtn');
  await waitInPage(st, () => window.TP_REPLY.getQ().length === 2, null, { what: 'the filled reply' });
  assert.equal((await stageQ(st))[1].dm, '有货吗');
  assert.deepEqual(await pend(wb), [{ dm: '包邮吗', status: 'queued', text: '' }]);

  // A phone opened now hears the pending queue again and picks the one left.
  const phone = await wb.context().newPage();
  phone.errors = [];
  phone.on('pageerror', (e) => phone.errors.push(String(e)));
  await phone.goto(env.svc.url + '/rc/remote.html?code=' + encodeURIComponent(settings.pairCode) + '&tab=' + encodeURIComponent('话术'));
  const row = phone.locator('#pendList .row.pend', { hasText: '包邮吗' });
  await row.locator('button:has-text("选它")').click();
  await waitInPage(st, () => window.TP_REPLY.getQ().length === 3, null, { what: 'the phone\'s pick on the stage' });
  assert.equal((await stageQ(st))[2].dm, '包邮吗');
  assert.deepEqual(await pend(wb), []);
  assert.deepEqual([...wb.errors, ...st.errors, ...phone.errors], []);
  await wb.context().close();
});

test('delivery off keeps the finished reply in the pending queue as ready; "换一条" updates the stage item in place', async () => {
  fake.say(null);
  const { wb, st } = await openLive('plain');
  await wb.fill('#kbText', '价格：原价 299，直播间 59\n赠品：送拖把头');
  const id = await push(wb, '阿强', '这个多大');
  await waitInPage(st, () => window.TP_REPLY.getQ().length === 1);
  assert.deepEqual(await wb.$$eval('#lvChips span', (s) => s.map((x) => x.textContent)), ['价格·59', '赠品·送拖把头', '观众关注点']);

  fake.say('全网最低价，喜欢就拍！');
  await wb.click('#lvNextBtn');
  await waitToast(wb, '已换一条并刷新提词台（本场第 1 条）');
  await waitInPage(st, () => window.TP_REPLY.getQ()[0].text === '喜欢就拍！', null, { what: 'the item updated in place' });
  assert.deepEqual(await stageQ(st), [{ id, dm: '这个多大', text: '喜欢就拍！', hits: ['全网最低'], hi: true }]);
  assert.equal(await wb.$eval('#lvPushedTag', (e) => e.textContent), '已推 1 条', 'not counted twice');
  assert.equal(await wb.$eval('#lvAiHits', (e) => e.hidden ? '' : e.textContent), '已规避违禁词：全网最低');

  await wb.click('#lvPushOn');
  await waitToast(wb, '关闭投递：话术只进待回候补');
  assert.equal(await wb.$eval('#lvPushedTag', (e) => e.hidden), true);
  fake.say('第三个回答');
  await wb.evaluate(() => new Promise((r) => setTimeout(r, 3100)));  // past the 3 s window (timing is the rule here)
  await push(wb, '阿珍', '怎么买');
  await waitToast(wb, '话术已生成，进入待回候补（未投递）');
  assert.deepEqual(await pend(wb), [{ dm: '怎么买', status: 'ready', text: '第三个回答' }]);
  await waitInPage(st, () => document.getElementById('replyPickPill') && !document.getElementById('replyPickPill').hidden, null, { what: 'ready on the stage\'s pending panel' });
  assert.equal((await stageQ(st)).length, 1, 'nothing appended');
  assert.deepEqual([...wb.errors, ...st.errors], []);
  await wb.context().close();
});

test('a slow, failing or empty model leaves the comment pending with timeout and the stage untouched', async () => {
  fake.say(null);
  const { wb, st } = await openLive('slow');
  const t0 = Date.now();
  await push(wb, '老王', '靠谱吗');
  await waitInPage(wb, () => window.lvPendingQ.length === 1 && window.lvPendingQ[0].status === 'timeout', null, { timeout: 25000, what: 'the 15 s limit' });
  assert.ok(Date.now() - t0 >= 14500, 'not before the limit');
  assert.equal(await wb.$eval('#lvAiReply', (e) => e.textContent), '生成超时，可重试');
  await waitToast(wb, 'AI 生成超时，已留在待回队列，可点「补一条」重试');
  await wb.click('#lvUseBtn');
  await waitToast(wb, '还没有可复制的话术');
  fake.release();  // the late answer: dropped
  await wb.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  assert.equal((await entry(wb, '靠谱吗')).done, false);
  assert.deepEqual(await stageQ(st), []);

  for (const [model, say] of [['e500', null], ['plain', '']]) {
    fake.say(say);
    await setModel(wb, model);
    const asked = fake.requests.length;
    await wb.click('#lvFillBtn');
    // The request reached the model while the workstation said it was thinking; then it failed.
    await waitFor(() => fake.requests.length > asked, { what: model + ' asked' });
    await waitInPage(wb, () => document.getElementById('lvAiReply').textContent === '生成超时，可重试', null, { what: model });
    assert.equal((await pend(wb))[0].status, 'timeout');
  }
  await wb.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  assert.deepEqual(await stageQ(st), [], 'nothing half-made on the stage');
  assert.deepEqual([...wb.errors, ...st.errors], []);
  await wb.context().close();
});

test('a stage opened after ten deliveries receives all ten; a pick from the stage generates a pending comment', async () => {
  fake.say(null);
  const { wb, settings } = await openLive('plain', { stage: false });
  await wb.click('#lvModeFlow');
  await waitToast(wb, '弹幕流模式：hover 点「选」，AI 为选中条生成');
  const ids = [];
  for (let i = 0; i < 10; i++) ids.push(await push(wb, '观众' + i, '第 ' + i + ' 个问题'));
  for (const id of ids) {
    await wb.evaluate((x) => window.lvPickEntry(x), id);
    await waitInPage(wb, (x) => window.lvPushedList.some((r) => r.id === x), id);
  }
  const st = await openTp(wb, settings);
  await waitInPage(st, () => window.TP_REPLY.getQ().length === 10, null, { what: 'the replay on connected' });
  assert.deepEqual((await stageQ(st)).map((x) => x.id), ids);
  await waitInPage(wb, () => /提词台/.test(document.getElementById('lvChanState').textContent) && document.getElementById('lvChanState').textContent !== '提词台：待连');

  // Busy with one, a flow pick queues another; the stage's "选它回复" has it generated.
  fake.say(null);
  await setModel(wb, 'gated');
  const a = await push(wb, '甲', '甲的问题');
  const b = await push(wb, '乙', '乙的问题');
  await wb.evaluate((x) => window.lvPickEntry(x), a);
  await wb.evaluate((x) => window.lvPickEntry(x), b);
  await waitToast(wb, 'AI 生成中，这条已排队');
  // The page is busy from its own request on; the answer must be at the gate before it opens.
  await waitFor(() => fake.waiting() > 0, { what: 'the busy answer held at the gate' });
  fake.release();
  await waitInPage(st, () => window.TP_REPLY.getQ().length === 11);
  await setModel(wb, 'plain');
  await waitInPage(st, () => { const p = document.getElementById('replyPickPill'); return p && !p.hidden; }, null, { what: 'the pending pill' });
  await st.click('#replyPickPill');
  await st.click('#rpPickModal button:has-text("选它回复")');
  await waitInPage(st, () => window.TP_REPLY.getQ().length === 12, null, { what: 'the picked reply' });
  assert.deepEqual((await stageQ(st))[11].id, b);
  assert.deepEqual(await pend(wb), []);
  assert.deepEqual([...wb.errors, ...st.errors], []);
  await wb.context().close();
});

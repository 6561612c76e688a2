// The live view's comment intake in real Chromium against the real service: comments from the
// collector daemon's WebSocket, from the local stream (pushed through collect/push) and typed by
// hand all reach lvPushDm, as text; the row and log bounds; the feature switches; the phone
// ways. Replies: live-replies.test.mjs; knowledge base and collectors: live-kb.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, waitToast } from './support.mjs';
import { startFakeAI } from '../support/fake-ai.mjs';
import { waitInPage } from '../support/wait.mjs';

let env, fake;
before(async () => {
  env = await workbenchEnv();
  fake = await startFakeAI({ cors: true });
});
after(async () => {
  await env?.close();
  await fake?.close();
});

const localKey = async () => (await (await fetch(env.svc.url + '/api/live/local-key')).json()).key;
let pushN = 0;
// A comment as the Node collector pushes it; the hub drops a text it saw in the last minute.
async function push(user, text) {
  const r = await fetch(env.svc.url + '/api/live/collect/push', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TP-Local-Key': await localKey() },
    body: JSON.stringify({ user, text, plat: 'douyin', ts: Math.floor(Date.now() / 1000) + pushN++ }),
  });
  assert.equal(r.status, 200, await r.text());
}

// The live view; `lanport` points the LAN link at the test's daemon (or at nothing).
async function openLive({ lanport = 1, model, local = {}, page } = {}) {
  const l = { ...local };
  if (model) l.tp_ai_cfg_v1 = { baseUrl: fake.url + '/v1', model };
  const p = await openConsole(env, { url: `?lanport=${lanport}#/live`, local: l, page });
  // A guest is greeted by the login dialog; the live view works without a login.
  if (!l.tp_account_token) {
    await p.waitForSelector('#mLogin.show', { timeout: 10000 }).catch(() => {});
    await p.keyboard.press('Escape');
  }
  return p;
}

const entries = (page) => page.evaluate(() => window.lvEntries.map((e) => ({ u: e.u, dm: e.dm, hi: e.hi, reply: e.reply, hits: e.hits, id: e.id })));
const rows = (page) => page.$$eval('#lvDmList .lv-cv', (rs) => rs.map((r) => r.querySelector('.lv-text').textContent));

test('comments from the daemon, the local stream and the keyboard all reach lvPushDm, as text', async () => {
  const lan = await openLive({ lanport: env.svc.collectorPort });
  await waitInPage(lan, () => document.getElementById('lvConn').textContent === '● 弹幕已连接 · 局域网', null, { what: 'LAN link up' });
  assert.equal(await lan.$eval('#lvTopSrc', (e) => e.textContent), '弹幕源 · 局域网采集端');
  const token = await lan.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('solvane.ctl.tk.')));
  assert.equal(token.length, 1, 'the daemon\'s token is kept for its URL');

  const stream = await openLive({ lanport: 1 });
  await waitInPage(stream, () => document.getElementById('lvConn').textContent === '● 弹幕已连接', null, { what: 'local stream open' });

  await push('<img src=x onerror=window.__x=1>', '<b>多少钱</b>一件');
  for (const page of [lan, stream]) {
    await waitInPage(page, () => window.lvEntries.length === 1, null, { what: 'the pushed comment' });
    assert.deepEqual((await entries(page)).map(({ u, dm, hi }) => ({ u, dm, hi })),
      [{ u: '<img src=x onerror=window.__x=1>', dm: '<b>多少钱</b>一件', hi: true }]);
    await waitInPage(page, () => document.querySelectorAll('#lvDmList .lv-cv').length === 1);
    assert.equal(await page.$$eval('#lvDmList b, #lvDmList img', (x) => x.length), 0, 'nothing of it became markup');
    assert.equal(await page.$eval('#lvDmList .lv-star', (s) => s.title), '高价值弹幕 · 问价格');
    assert.equal(await page.$eval('#lvDmCount', (e) => e.textContent), '1 条');
    assert.equal(await page.evaluate(() => window.__x), undefined);
    assert.equal(await page.$('#lvDmList .lv-empty'), null, 'the placeholder went');
  }

  // By hand: the nickname may be empty; an empty text is refused.
  await stream.fill('#lvDmInput', '   ');
  await stream.press('#lvDmInput', 'Enter');
  await waitToast(stream, '输入弹幕内容');
  await stream.fill('#lvDmInput', '今天天气不错');
  await stream.press('#lvDmInput', 'Enter');
  await waitInPage(stream, () => window.lvEntries.length === 2);
  assert.equal(await stream.$eval('#lvDmInput', (e) => e.value), '', 'the input is cleared');
  const typed = (await entries(stream))[1];
  assert.deepEqual([typed.u, typed.dm, typed.hi], ['观众', '今天天气不错', false]);
  await waitInPage(stream, () => document.querySelectorAll('#lvDmList .lv-cv').length === 2);
  assert.equal(await stream.$eval('#lvDmList .lv-cv:last-child .lv-av', (e) => e.textContent), '观');
  assert.deepEqual(await stream.evaluate(() => window._lvDmLog.map((d) => [d.user, d.text])),
    [['<img src=x onerror=window.__x=1>', '<b>多少钱</b>一件'], ['观众', '今天天气不错']]);
  assert.deepEqual([...lan.errors, ...stream.errors], []);
  await lan.context().close();
  await stream.context().close();
});

test('a flood keeps 200 rows and 500 logged comments, and the counters say 500', async () => {
  const page = await openLive();
  await page.evaluate(() => { for (let i = 0; i < 501; i++) window.lvPushDm('u' + i, '第 ' + i + ' 条'); });
  await waitInPage(page, () => document.getElementById('lvDmCount').textContent === '500 条');
  assert.equal(await page.$$eval('#lvDmList .lv-cv', (r) => r.length), 200);
  assert.deepEqual((await rows(page)).slice(0, 1), ['第 301 条'], 'the oldest rows went');
  assert.deepEqual(await page.evaluate(() => [window._lvDmLog.length, window._lvDmLog[0].text]), [500, '第 1 条']);
  assert.equal(await page.$eval('#lvRunCount', (e) => e.textContent), '500');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the switches hide the comment panels, the reply workstation and the knowledge base', async (t) => {
  const own = await workbenchEnv(t, { settings: { features: { liveDanmaku: false, liveAiReply: false, liveKb: false } } });
  const page = await openConsole(own, { url: '?lanport=1#/live' });
  await page.waitForFunction(() => document.getElementById('lvWork').classList.contains('flag-off'));
  const seen = await page.evaluate(() => ['#lvSetup', '.lv-link', '.lv-conv', '#lvWork', '[data-aux="kb"]', '[data-apane="kb"]', '[data-apane="bn"]']
    .map((s) => [s, getComputedStyle(document.querySelector('#v-live ' + s)).display !== 'none']));
  assert.deepEqual(seen, [['#lvSetup', false], ['.lv-link', false], ['.lv-conv', false], ['#lvWork', false],
    ['[data-aux="kb"]', false], ['[data-apane="kb"]', false], ['[data-apane="bn"]', true]]);
  assert.equal(await page.$eval('#v-live .lv-atab.on', (b) => b.textContent), '合规检测', 'the first tab still shown takes over');
});

test('the candidates\' page for a phone carries the pair code', async () => {
  const page = await openLive({ local: { tp_settings: { pairCode: 'abc123' } } });
  await page.click('#lvSendPhoneBtn');
  await page.waitForSelector('#lvSendPhoneModal img');
  const url = await page.$eval('#lvSendPhoneModal .lv-url', (e) => e.textContent);
  assert.match(url, /rc\/remote\.html\?code=abc123/);
  assert.match(url, /tab=%E8%AF%9D%E6%9C%AF$/);
  await page.click('#lvSendPhoneModal', { position: { x: 5, y: 5 } });
  assert.equal(await page.$('#lvSendPhoneModal'), null, 'a click on the backdrop closes it');
  await page.click('#lvSendPhoneBtn');
  await page.waitForSelector('#lvSendPhoneModal img');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#lvSendPhoneModal'), null, 'so does Escape');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the LAN link: a refused token is dropped and the page pairs again; a daemon that never says hello leaves it on the local stream', async () => {
  const url = `ws://127.0.0.1:${env.svc.collectorPort}/solvane`;
  const page = await openLive({ lanport: env.svc.collectorPort, local: { ['solvane.ctl.tk.' + url]: 'not-a-token' } });
  await waitInPage(page, () => document.getElementById('lvConn').textContent === '● 弹幕已连接 · 局域网', null, { what: 'paired again' });
  const tk = await page.evaluate((k) => localStorage.getItem(k), 'solvane.ctl.tk.' + url);
  assert.ok(tk && tk !== 'not-a-token', 'the new token replaced the refused one');
  await page.context().close();

  // A socket that opens and stays silent: after 4.5 s the local stream takes over.
  const { WebSocketServer } = await import('ws');
  const mute = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => mute.on('listening', r));
  const silent = await openLive({ lanport: mute.address().port });
  const t0 = Date.now();
  await waitInPage(silent, () => document.getElementById('lvConn').textContent === '● 弹幕已连接', null, { what: 'the local stream' });
  assert.ok(Date.now() - t0 >= 3000, 'after the LAN attempt ran out');
  await push('观众', '静默之后的一条 ' + Date.now());
  await waitInPage(silent, () => window.lvEntries.length === 1);
  await silent.context().close();
  await new Promise((r) => mute.close(r));
});

test('Ctrl+↓ fills the next pending comment, Ctrl+↑ shows the earlier reply; not while typing', async () => {
  fake.say(null);
  const page = await openLive({ model: 'plain' });
  await page.click('#lvModeFlow');
  const a = await page.evaluate(() => window.lvPushDm('甲', '第一问').id);
  await page.evaluate((x) => window.lvPickEntry(x), a);
  await waitInPage(page, () => window.lvPushedList.length === 1);
  await page.click('#lvModeSingle');
  await page.evaluate(() => { window.lvPushDm('乙', '第二问'); });  // within 3 s: queued
  await waitInPage(page, () => window.lvPendingQ.length === 1);
  await page.focus('#lvDmInput');
  await page.keyboard.press('Control+ArrowDown');
  assert.equal(await page.evaluate(() => window.lvPendingQ.length), 1, 'typing: the keys are the input\'s');
  await page.click('#lvAiReply');
  await page.keyboard.press('Control+ArrowDown');
  await waitInPage(page, () => window.lvPushedList.length === 2 && window.lvPendingQ.length === 0, null, { what: 'filled' });
  await page.keyboard.press('Control+ArrowUp');
  await waitToast(page, '已切到上一条回复');
  assert.equal(await page.$eval('#lvAiReply', (e) => e.textContent), '你好！');
  await page.keyboard.press('Control+ArrowUp');
  await waitToast(page, '没有更早的回复了');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

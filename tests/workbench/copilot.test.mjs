// The co-pilot view in real Chromium against the real service, with the real float page in a
// second window (the browser's pop-up) and stand-in models (tests/support/fake-ai.mjs): a line
// generated and pushed, "换一条", the meta row, the context window, the model chips, personas,
// font size, theme and speech reaching the float.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { workbenchEnv, openConsole, openLoggedOut, register, sessionKeys, waitToast } from './support.mjs';
import { startFakeAI } from '../support/fake-ai.mjs';
import { waitInPage } from '../support/wait.mjs';

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const chips = (page, sel) => page.$$eval(sel + ' > *', (es) => es.map((e) => e.textContent));

async function openView(env, email) {
  const login = await register(env.svc, email);
  const page = await openConsole(env, { url: '#/solvane', local: sessionKeys(email, login) });
  await waitInPage(page, () => document.querySelectorAll('#auPersonaList .au-persona').length > 0);
  return page;
}

test('generate, push to the float, and the float bar\'s size, theme and speech reach it', async (t) => {
  const fake = await startFakeAI();
  t.after(() => fake.close());
  fake.answer('steady', '有的<b>黑色</b>，尺码齐全');
  const env = await workbenchEnv(t, { settings: { copilotModels: [
    { name: 'e500', url: fake.url, wire: 'native' }, { name: 'steady', url: fake.url, wire: 'native' }] } });
  const page = await openView(env, 'float@example.com');
  assert.equal(await page.$eval('#auPushBtn', (b) => b.disabled), true);

  // A Chinese voice for the float: without one it turns speech off by itself at the next line,
  // which races the switch below.
  await page.context().addInitScript(() => {
    const voice = { lang: 'zh-CN', name: 'stand-in', voiceURI: 'stand-in', default: true, localService: true };
    window.__spoken = [];
    window.SpeechSynthesisUtterance = class { constructor(t) { this.text = t; } };
    const synth = { getVoices: () => [voice], speak: (u) => window.__spoken.push(u.text), cancel() {}, addEventListener() {} };
    Object.defineProperty(window, 'speechSynthesis', { value: synth, configurable: true });
  });
  const [float] = await Promise.all([page.context().waitForEvent('page'), page.click('#auOpen')]);
  await float.waitForLoadState();
  assert.match(float.url(), /solvane-float\.html$/);
  assert.equal(await text(page, '#auFloatState'), '已打开');
  assert.equal(await page.$eval('#auFloatState', (e) => e.dataset.state), 'on');

  await page.fill('#auDm', '有黑色的吗');
  await page.press('#auDm', 'Enter');
  await waitInPage(page, () => document.getElementById('auGenBtn').textContent === '生成话术' && !!document.getElementById('auScript').dataset.line);
  // The model's markup stays text, on the page and on the float.
  assert.equal(await text(page, '#auScript'), '有的<b>黑色</b>，尺码齐全');
  assert.equal(await page.$$eval('#auScript b, #auMeta b', (x) => x.length), 0);
  const meta = await chips(page, '#auMeta');
  assert.equal(meta[0], '模型 steady');
  assert.match(meta[1], /^\d+ms · 降级 2 次$/);
  assert.equal(meta[2], '上下文 1 条');
  assert.equal(await page.$eval('#auMeta .au-chip', (c) => c.classList.contains('bad')), true, 'a fallback in error style');
  assert.equal(await page.$eval('#auPushBtn', (b) => b.disabled), false);
  await waitInPage(float, () => document.getElementById('flText').textContent === '有的<b>黑色</b>，尺码齐全');
  assert.equal(await float.$$eval('#flText b', (x) => x.length), 0);
  assert.equal(await text(float, '#flModel'), 'steady');

  // "推到浮窗" sends the line again (a fresh lifetime) with its model.
  await float.evaluate(() => document.getElementById('float').classList.add('idle'));
  await page.click('#auPushBtn');
  await waitToast(page, '已推到浮窗');
  await waitInPage(float, () => !document.getElementById('float').classList.contains('idle'));

  // "换一条" twice keeps one suffix.
  await page.fill('#auDm', '有黑色的吗（旧的）');
  await page.click('#auAgainBtn');
  await waitInPage(page, () => document.getElementById('auGenBtn').textContent === '生成话术');
  await page.click('#auAgainBtn');
  await waitInPage(page, () => document.getElementById('auGenBtn').textContent === '生成话术');
  assert.match(await page.inputValue('#auDm'), /^有黑色的吗（(换个说法|简短点|更口语|再自然些)）$/);

  // Font size, theme and speech output reach the float.
  await page.$eval('#auFs', (s) => { s.value = '40'; s.dispatchEvent(new Event('input')); });
  assert.equal(await text(page, '#auFsVal'), '40');
  await waitInPage(float, () => getComputedStyle(document.documentElement).getPropertyValue('--fs').trim() === '40px');
  assert.equal(await float.evaluate(() => localStorage.getItem('tp_float_fs')), '40');
  await page.click('#auTheme');
  await waitInPage(float, () => document.getElementById('float').classList.contains('light'));
  assert.equal(await text(page, '#auTtsBtn'), '语音播报：关');
  await page.click('#auTtsBtn');
  await waitToast(page, '语音播报已开，浮窗会念一句测试');
  assert.equal(await text(page, '#auTtsBtn'), '语音播报：开');
  // The float's speech test speaks.
  await waitInPage(float, () => window.__spoken.length > 0);
  await page.click('#auTtsBtn');
  await waitToast(page, '语音播报已关');
  assert.equal(await float.evaluate(() => localStorage.getItem('tp_float_tts')), '0');

  // A failed generation clears the line and disables the push.
  fake.answer('steady', null);
  await env.svc.stop().catch(() => {});
  await page.fill('#auDm', '在吗');
  await page.click('#auGenBtn');
  await waitInPage(page, () => document.getElementById('auGenBtn').textContent === '生成话术' && /连不上本地服务/.test(document.getElementById('auScript').textContent));
  assert.equal(await page.$eval('#auPushBtn', (b) => b.disabled), true);
  assert.match((await chips(page, '#auMeta'))[0], /^连不上本地服务：/);
  // Closing the float returns the state.
  await float.close();
  await waitInPage(page, () => document.getElementById('auFloatState').textContent === '未打开');
  assert.deepEqual(page.errors, []);
});

test('the context window: 20 items, 120 s, 60 characters, newest first', async (t) => {
  const env = await workbenchEnv(t);
  const page = await openLoggedOut(env, { url: '#/solvane' });
  assert.equal(await text(page, '#auCtxList'), '还没有弹幕进来');
  await page.evaluate(() => {
    auCtxPush('长'.repeat(100), 'voice');
    for (let i = 1; i <= 20; i++) auCtxPush('第' + i + '条', i === 20 ? 'gift' : 'danmaku');
    auCtxPush('', 'danmaku');
  });
  assert.equal(await text(page, '#auCtxStat'), '20 / 20 条');
  const rows = await page.$$eval('#auCtxList .au-ctx-item', (rs) => rs.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(rows[0].slice(0, 2), ['礼物', '第20条']);
  assert.deepEqual(rows.at(-1).slice(0, 2), ['弹幕', '第1条'], 'the 21st pushed out the oldest');
  assert.match(rows[0][2], /^\d+s$/);
  await page.evaluate(() => { auCtxClear(); auCtxPush('问'.repeat(100), 'voice'); });
  assert.deepEqual((await page.$$eval('#auCtxList .au-ctx-item span', (s) => s.map((x) => x.textContent))).slice(0, 2), ['连麦', '问'.repeat(60)]);
  // 121 s later the next push drops it.
  await page.evaluate(() => { const real = Date.now; Date.now = () => real() + 121000; auCtxPush('新的', 'danmaku'); });
  assert.equal(await text(page, '#auCtxStat'), '1 / 20 条');
  await page.click('#auCtxClearBtn');
  assert.equal(await text(page, '#auCtxStat'), '0 / 20 条');
});

test('model chips: the default first, 12 of 15 and the total; none; unreachable', async (t) => {
  const tags = Array.from({ length: 15 }, (_, i) => ({ name: 'm' + String(i + 1).padStart(2, '0'), size: (i + 1) * 1e9 }));
  const fake = await startFakeAI({ tags });
  t.after(() => fake.close());
  const env = await workbenchEnv(t, { settings: { localModelBase: fake.url } });
  const page = await openLoggedOut(env, { url: '#/solvane' });
  await waitInPage(page, () => document.querySelectorAll('#auModels .au-model').length > 0);
  const shown = await chips(page, '#auModels');
  assert.equal(shown.length, 13);
  assert.deepEqual(shown.slice(0, 3), ['m15', 'm01', 'm02']);
  assert.equal(shown[12], '…共 15 个');
  assert.equal(await page.$eval('#auModels .au-model', (c) => c.title), '当前默认模型');

  fs.writeFileSync(path.join(env.dataDir, 'settings.json'), JSON.stringify({ slider: false, localModelBase: 'http://127.0.0.1:1' }));
  await waitInPage(page, async () => { await auLoadModels(); return document.getElementById('auModels').textContent === '没读到本机模型。请确认 AI 服务已启动。'; });
  await env.svc.stop();
  await page.evaluate(() => auLoadModels());
  assert.equal(await text(page, '#auModels'), '读取失败，请确认本地服务已启动');
});

test('personas: a guest sees the built-in ones; an account creates, picks and deletes its own', async (t) => {
  const env = await workbenchEnv(t);
  const guest = await openLoggedOut(env, { url: '#/solvane' });
  await waitInPage(guest, () => document.querySelectorAll('#auPersonaList .au-persona').length > 0);
  const first = await guest.$eval('#auPersonaList .au-persona b', (b) => b.textContent);
  assert.equal(await text(guest, '#auCurPersona'), first, 'the first one is chosen');
  assert.equal(await guest.$$eval('#auPersonaList .au-tag', (ts) => ts.every((x) => x.textContent === '内置')), true);
  const answers = ['我的人设', '', '', '', ''];
  guest.on('dialog', (d) => d.accept(answers.shift()));
  await guest.click('#auPersonaNewBtn');
  await waitInPage(guest, () => /登录后才能新建人设/.test(document.getElementById('toast').textContent));

  const page = await openView(env, 'persona@example.com');
  const replies = ['服装主播·亲切姐', '<img src=x onerror=alert(1)>', '亲切', '女装', ''];
  page.on('dialog', (d) => (d.type() === 'confirm' ? d.accept() : d.accept(replies.shift())));
  await page.click('#auPersonaNewBtn');
  await waitToast(page, '已创建并选中');
  assert.equal(await text(page, '#auCurPersona'), '服装主播·亲切姐');
  const mine = page.locator('#auPersonaList .au-persona.on');
  assert.equal(await mine.locator('.au-tag').textContent(), '自定义');
  assert.equal(await mine.locator('.au-p-desc').textContent(), '<img src=x onerror=alert(1)>');
  await mine.locator('.au-p-del').click();
  await waitToast(page, '已删除');
  assert.equal(await text(page, '#auCurPersona'), first, 'the choice passes to the first one');
  await page.locator('#auPersonaList .au-persona').nth(1).click();
  await waitInPage(page, () => /^已切换人设：/.test(document.getElementById('toast').textContent));
  assert.deepEqual(page.errors, []);
});

test('the whole view hides when the administrator turns the co-pilot off', async (t) => {
  const env = await workbenchEnv(t, { settings: { features: { solvaneCopilot: false } } });
  const page = await openLoggedOut(env, { url: '#/solvane' });
  await waitInPage(page, () => document.getElementById('v-solvane').classList.contains('flag-off'));
  assert.equal(await page.$eval('#v-solvane', (v) => getComputedStyle(v).display), 'none');
  assert.equal(await page.$eval('#side a[data-view="solvane"]', (a) => getComputedStyle(a).display), 'none');
});

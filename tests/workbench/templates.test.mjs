// The template library and the script breakdown in the real workbench (Chromium, the real
// service with its templates.json and its link extraction), with a stand-in for the user's
// model: chips and cards, loading into the editor and the repository, the administrator's list
// replacing the built-in one, the built-in scripts themselves, and the breakdown's two ways.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { workbenchEnv, openConsole, openLoggedOut, register, sessionKeys, waitShown, waitToast } from './support.mjs';
import { startFakeAI, MARKUP } from '../support/fake-ai.mjs';
import { waitFor, waitInPage } from '../support/wait.mjs';

let env, fake;
before(async () => {
  env = await workbenchEnv(null, { args: ['--unsafe-link-extract-to-loopback-for-tests'] });
  fake = await startFakeAI({ cors: true });
});
after(async () => { await env.close(); await fake.close(); });

const cards = (page) => page.$$eval('#tplGrid .tpl-card', (cs) => cs.map((c) => [c.querySelector('.tpl-t').textContent, c.querySelector('.tpl-d').textContent]));
const repo = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tp_scripts') || '[]'));

describe('templates', () => {
  test('chips filter the cards; loading one fills the editor, stores it as the user\'s own and points the dock at it', async () => {
    const page = await openLoggedOut(env, { url: '#/templates' });
    await page.waitForSelector('#tplGrid .tpl-card');
    assert.deepEqual(await page.$$eval('#tplChips button', (b) => b.map((x) => x.textContent)),
      ['全部', '带货直播', '开场留人', '本地生活', '医美健康', '房产置业', '微课教育', '顺口溜']);
    const all = await cards(page);
    assert.equal(all.length, 8);
    assert.deepEqual(all[0], ['秋季上新 · 通用带货稿', '3分钟口播 · 产品介绍+促单 · 476字']);
    await page.click('#tplChips [data-cat="daihuo"]');
    assert.deepEqual((await cards(page)).map((c) => c[0]), ['秋季上新 · 通用带货稿', '护肤品带货 · 精华液']);
    await page.click('#tplChips [data-cat="kaichang"]');
    assert.equal(await page.textContent('#tplChips .on'), '开场留人');
    assert.deepEqual((await cards(page)).map((c) => c[0]), ['新号首播开场留人']);

    let dialog = '';
    page.once('dialog', (d) => { dialog = d.message(); d.dismiss(); });
    await page.click('#tplGrid [data-tpl="preview"]');
    await waitFor(() => dialog);
    assert.match(dialog, /^新号首播开场留人\n\n【欢迎】\n/);

    await page.click('#tplGrid [data-tpl="load"]');
    await waitToast(page, '已载入「新号首播开场留人」并存入稿件库，可直接改');
    assert.equal(await page.evaluate(() => location.hash), '#/editor');
    assert.equal(await page.inputValue('#edTitle'), '新号首播开场留人');
    const text = await page.inputValue('#edText');
    assert.match(text, /^【欢迎】\n/);
    const rec = (await repo(page)).find((r) => r.title === '新号首播开场留人');
    assert.equal(rec.text, text);
    assert.equal(rec.source, 'tpl');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('tp_handoff'))).title, '新号首播开场留人');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tp_prefill_pending')), null, 'the editor took the prefill');

    await page.evaluate(() => { location.hash = '#/templates'; });
    await page.click('#tplBlank');
    assert.equal(await page.evaluate(() => location.hash), '#/editor');
    assert.deepEqual([await page.inputValue('#edTitle'), await page.inputValue('#edText')], ['', '']);
    assert.deepEqual(page.errors, []);
  });

  test('the built-in scripts: section format, about as long as they say, no built-in banned word on any platform', async () => {
    const page = await openLoggedOut(env, { url: '#/templates' });
    await page.waitForSelector('#tplGrid .tpl-card');
    const seen = [];
    for (let i = 0; i < 8; i++) {
      page.once('dialog', (d) => { seen.push(d.message()); d.dismiss(); });
      await page.click(`#tplGrid .tpl-card:nth-child(${i + 1}) [data-tpl="preview"]`);
      await waitFor(() => seen.length === i + 1);
    }
    const hits = await page.evaluate((texts) => {
      bnPlats(['douyin', 'kuaishou', 'xhs', 'sph']);
      return texts.map((t) => bnMatch(t).map((h) => h.w));
    }, seen);
    const words = (await cards(page)).map((c) => Number(/ · (\d+)字$/.exec(c[1])[1]));
    seen.forEach((m, i) => {
      const body = m.slice(m.indexOf('\n\n') + 2);
      assert.match(body, /^【[^】\n]{2,8}】\n/, 'opens with a section line');
      assert.ok((body.match(/^【[^】\n]+】$/gm) || []).length >= 1);
      const n = body.replace(/\s/g, '').length;
      assert.ok(Math.abs(n - words[i]) / words[i] < 0.15, `${m.split('\n')[0]}: ${n} characters for ${words[i]}`);
      assert.deepEqual(hits[i], [], m.split('\n')[0]);
    });
  });

  test('the administrator\'s list replaces the built-in one (text stays text); an empty one keeps it', async () => {
    const file = path.join(env.dataDir, 'templates.json');
    fs.writeFileSync(file, JSON.stringify({ templates: [
      { cat: 'benchi', icon: '🍜', title: '<img src=x onerror="window.__xss=1">面馆探店', desc: '1分钟', text: '【开场】\n今天来吃面' },
      { cat: 'yimei', title: '科普', text: '【正文】\n多喝水' },
    ] }));
    try {
      const page = await openLoggedOut(env, { url: '#/templates' });
      await waitInPage(page, () => document.querySelectorAll('#tplGrid .tpl-card').length === 2);
      assert.deepEqual(await cards(page), [['<img src=x onerror="window.__xss=1">面馆探店', '1分钟 · 10字'], ['科普', '8字']]);
      await page.click('#tplChips [data-cat="yimei"]');
      await page.click('#tplGrid [data-tpl="load"]');
      await waitToast(page, '已载入「科普」并存入稿件库，可直接改');
      assert.equal(await page.inputValue('#edText'), '【正文】\n多喝水');
      assert.equal(await page.evaluate(() => window.__xss), undefined);

      fs.writeFileSync(file, JSON.stringify({ templates: [] }));
      await waitInPage(page, async () => (await fetch('/api/templates').then((r) => r.json())).templates.length === 0);
      // The reply arrives after start-up; the built-in cards stay.
      const again = await openLoggedOut(env, { url: '#/templates' });
      await waitInPage(again, () => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/api/templates') && e.responseEnd > 0));
      await again.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert.equal((await cards(again)).length, 8);
    } finally {
      fs.rmSync(file, { force: true });
    }
  });
});

describe('breakdown', () => {
  let site;
  before(async () => {
    site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<html><head><title>拖把视频</title></head><body><article><p>家人们看过来，这款拖把不用手洗。</p><p>三秒吸干一地水。</p></article></body></html>');
    });
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
  });
  after(() => new Promise((r) => site.close(r)));

  async function page(model = 'writer') {
    const email = `bd${Math.random().toString(36).slice(2, 8)}@example.com`;
    const local = sessionKeys(email, await register(env.svc, email));
    if (model) local.tp_ai_cfg_v1 = { baseUrl: fake.url + '/v1', model };
    return openConsole(env, { url: '#/breakdown', local });
  }
  const chats = () => fake.requests.filter((r) => r.path.endsWith('/chat/completions')).length;

  test('a page served here: its copy fenced under the breakdown instructions, the answer shown as text, into the editor', async () => {
    const p = await page();
    await p.click('#bdGo');
    await waitToast(p, '请先粘贴视频链接');
    fake.say('1）开头钩子：' + MARKUP + '\n2）话术结构\n3）可复用爆点');
    try {
      await p.fill('#bdUrl', `http://127.0.0.1:${site.address().port}/v/1`);
      await p.click('#bdGo');
      await p.waitForSelector('#bdOut .bd-text');
      assert.equal(await p.textContent('#bdOut .bd-text'), '1）开头钩子：' + MARKUP + '\n2）话术结构\n3）可复用爆点');
      assert.equal(await p.evaluate(() => window.__xss), undefined);
      const last = fake.requests.filter((r) => r.path.endsWith('/chat/completions')).pop().body.messages;
      assert.match(last[0].content, /开头钩子（前3秒）/);
      assert.match(last[1].content, /<<<\n家人们看过来，这款拖把不用手洗。\n三秒吸干一地水。\n>>>/);
      assert.doesNotMatch(last[1].content, /你是直播脚本拆解专家/);
      await p.click('#bdToEd');
      await waitToast(p, '已写入左侧编辑器');
      assert.equal(await p.inputValue('#edText'), '1）开头钩子：' + MARKUP + '\n2）话术结构\n3）可复用爆点');
      await p.click('#bdClear');
      assert.deepEqual([await p.inputValue('#bdUrl'), await p.textContent('#bdOut')], ['', '']);
      await p.click('#bdGo');
      await waitToast(p, '请先粘贴视频链接');
      // An empty answer is said so.
      fake.say('');
      await p.fill('#bdUrl', `http://127.0.0.1:${site.address().port}/v/2`);
      await p.click('#bdGo');
      await waitInPage(p, () => /^分析失败/.test(document.getElementById('bdOut').textContent));
      assert.match(await p.textContent('#bdOut .mat-bad'), /^分析失败：/);
    } finally {
      fake.say(null);
    }
    assert.deepEqual(p.errors, []);
  });

  test('a link the service cannot read shows its reason and asks no model; without a model the guide opens', async () => {
    const p = await page();
    const before = chats();
    await p.fill('#bdUrl', 'http://10.0.0.1/video/1');
    await p.click('#bdGo');
    await waitInPage(p, () => /^抓不到/.test(document.getElementById('bdOut').textContent));
    assert.equal(await p.textContent('#bdOut'),
      '抓不到这条链接的正文：不能抓取这个地址：它指向本机或内网。可以换个能直接打开的链接，或把文案粘到左侧自己改。');
    assert.equal(chats(), before);

    const none = await page(null);
    await none.fill('#bdUrl', `http://127.0.0.1:${site.address().port}/v/3`);
    await none.click('#bdGo');
    await waitShown(none, '#mAiNeed');
    assert.match(await none.textContent('#bdOut'), /^正文拿到 \d+ 字，正在分析结构…$/);
    assert.equal(chats(), before);
  });
});

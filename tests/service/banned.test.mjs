// The administrator's banned-word lists through the real veltra-service: logged-in users only,
// a default file written on first use, changes seen without a restart, bad entries dropped and
// a broken or oversized file never taking the lists in use away.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { waitFor } from '../support/wait.mjs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

async function call(svc, p, { method = 'GET', body, token } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = 'Bearer ' + token;
  const r = await fetch(svc.url + p, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => ({})) };
}

describe('banned-word lists', () => {
  let svc, file, token;
  const banned = async () => (await call(svc, '/api/banned', { token })).body.banned;
  // Writes the file with a time stamp that differs from the last one, so the change is seen
  // even within the file system's time resolution.
  let bump = 0;
  function write(content) {
    fs.writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content));
    const t = new Date(Date.now() + ++bump * 2000);
    fs.utimesSync(file, t, t);
  }

  before(async () => {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-banned-'));
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
    svc = await startService({ dataDir });
    file = path.join(svc.dataDir, 'banned.json');
    const r = await call(svc, '/api/register', { method: 'POST', body: { email: 'bn@example.com', password: 'abcd1234', agree: true } });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    token = r.body.token;
  });
  after(async () => {
    await svc?.stop();
    if (svc) fs.rmSync(svc.dataDir, { recursive: true, force: true });
  });

  test('only a logged-in user gets the lists', async () => {
    for (const t of [undefined, 'not-a-session']) {
      const r = await call(svc, '/api/banned', { token: t });
      assert.equal(r.status, 401);
      assert.equal(r.body.ok, false);
      assert.equal(r.body.banned, undefined);
    }
  });

  test('a fresh service writes and serves the built-in lists as the file to edit', async () => {
    const r = await call(svc, '/api/banned', { token });
    assert.equal(r.status, 200);
    const b = r.body.banned;
    assert.deepEqual(b.groups.map((g) => [g.cat, g.name]), [[0, '极限词'], [0, '绝对化'], [1, '虚假承诺'], [2, '诱导互动']]);
    assert.deepEqual(b.general, b.groups.flatMap((g) => g.ws), 'a reader of the plain shape sees every general word');
    assert.deepEqual(Object.keys(b.platforms).sort(), ['douyin', 'kuaishou', 'sph', 'xhs']);
    assert.deepEqual(b.platforms.kuaishou.groups[2].ws.slice(-2), ['双击', '666']);
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), b, 'the file holds what is served');
    // The pages' built-in copy is the same lists (the prompts are written from the service's).
    globalThis.localStorage ??= { getItem: () => null, setItem() {}, removeItem() {} };
    require('../../web/page-kit.js');
    const pages = require('../../web/banned-words.js');
    const short = (gs) => gs.map((g) => [g.cat, g.name, g.ws]);
    pages.bnPlats([]);
    assert.deepEqual(short(pages.bnGroups()), short(b.groups));
    for (const key of ['douyin', 'kuaishou', 'xhs', 'sph']) {  // the pages' keys are the service's
      pages.bnPlats([key]);
      assert.deepEqual(short(pages.bnGroups().slice(b.groups.length)), short(b.platforms[key].groups), key);
    }
    // The everyday words that only warn are the pages' own set too.
    const every = [...b.groups, ...Object.values(b.platforms).flatMap((p) => p.groups)].flatMap((g) => g.ws);
    assert.deepEqual(b.warn.slice().sort(), [...new Set(every)].filter((w) => pages.TPBanned.warnOnly(w)).sort());
    assert.ok(b.warn.includes('点赞') && !b.warn.includes('加微信'));
  });

  test('an edited file is served without a restart; bad entries are dropped and logged', async () => {
    write({
      general: ['敏感', '', 7, 'x'.repeat(65)],
      platforms: {
        douyin: { label: '抖音', groups: [{ name: '自定', ws: ['秒杀'] }, { cat: 2, name: '导流', ws: ['站外'] },
          { cat: 4294967297, name: '错类', ws: ['某'] }, { ws: ['无名'] }] },
        xhs: 'wrong', weibo: { label: '微博', groups: [{ name: 'w', ws: ['w'] }] },
      },
      warn: ['点赞', 3],
      notes: 'the administrator\'s own notes are not served',
    });
    const b = await waitFor(async () => { const v = await banned(); return v.general.includes('敏感') && v; }, { what: 'the edited lists' });
    assert.deepEqual(b, {
      general: ['敏感'],
      warn: ['点赞'],
      platforms: { douyin: { label: '抖音', groups: [{ cat: 0, name: '自定', ws: ['秒杀'] },
        { cat: 2, name: '导流', ws: ['站外'] }, { cat: 0, name: '错类', ws: ['某'] }] } },
    });
    const out = svc.output();
    assert.match(out, /违禁词表 general 有 3 个词/);
    assert.match(out, /违禁词表 douyin 第 3 组 的 cat 应为 0、1 或 2/);
    assert.match(out, /违禁词表 douyin 第 4 组 应有名称/);
    assert.match(out, /违禁词表平台 xhs 应为带 groups 列表的对象/);
    assert.match(out, /违禁词表 warn 有 1 个词/);
  });

  test('general groups: their words are in general once each, the groups beside it', async () => {
    write({ general: ['散词', '最好'], groups: [{ cat: 0, name: '极限词', ws: ['最好', '第一'] }, { cat: 2, name: '导流', ws: ['第一', '私域'] }],
      platforms: {} });
    const b = await waitFor(async () => { const v = await banned(); return v.general[0] === '散词' && v; }, { what: 'the grouped lists' });
    assert.deepEqual(b.general, ['散词', '最好', '第一', '私域']);
    assert.deepEqual(b.groups.map((g) => [g.cat, g.name]), [[0, '极限词'], [2, '导流']]);
  });

  test('a broken, misshapen or oversized file keeps the lists in use', async () => {
    write({ general: ['保留词'], platforms: {} });
    await waitFor(async () => (await banned()).general[0] === '保留词', { what: 'the good lists' });
    const bad = ['{"general": [', JSON.stringify({ general: '不是列表', platforms: {} }), JSON.stringify([1, 2]),
      JSON.stringify({ general: ['大'.repeat(10)], platforms: {}, pad: 'x'.repeat(600 * 1024) })];
    for (const content of bad) {
      const before = svc.output().length;
      write(content);
      // The file is looked at when the lists are asked for.
      const served = await waitFor(async () => {
        const b = await banned();
        return /继续使用原来的词表/.test(svc.output().slice(before)) && b;
      }, { what: 'the refusal logged' });
      assert.deepEqual(served, { general: ['保留词'], platforms: {} });
    }
  });

  test('a removed file is written again with the built-in lists', async () => {
    fs.rmSync(file);
    const b = await waitFor(async () => { const v = await banned(); return v.groups && v; }, { what: 'the default lists' });
    assert.equal(b.groups[0].name, '极限词');
    assert.ok(fs.existsSync(file));
  });
});

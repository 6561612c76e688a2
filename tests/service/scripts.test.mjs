// The script library through the real veltra-service and its store: the paths and their errors,
// two accounts that never see each other's scripts, patch never touching the text, revisions
// kept and restored by the administrator's sub-command, rename collisions, limits and origins.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startService, serviceBin } from '../support/service.mjs';

const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();

function call(svc, p, { method = 'GET', body, token, raw } = {}) {
  return new Promise((resolve, reject) => {
    const h = { 'Content-Type': 'application/json' };
    if (token) h.Authorization = 'Bearer ' + token;
    const data = raw !== undefined ? raw : body === undefined ? '' : JSON.stringify(body);
    const req = http.request(svc.url + p, { method, headers: h, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        let json = {};
        try { json = JSON.parse(text); } catch { /* not JSON: empty */ }
        resolve({ status: res.statusCode, body: json, bytes: Buffer.byteLength(text) });
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}

// The library's calls for one logged-in account.
function client(svc, token) {
  return {
    token,
    list: () => call(svc, '/api/script/list', { token }),
    get: (title) => call(svc, '/api/script?title=' + encodeURIComponent(title), { token }),
    put: (body) => call(svc, '/api/script', { method: 'PUT', body, token }),
    del: (title) => call(svc, '/api/script/delete', { method: 'POST', body: { title }, token }),
    patch: (body) => call(svc, '/api/script/patch', { method: 'POST', body, token }),
    move: (titles, folder) => call(svc, '/api/script/move', { method: 'POST', body: { titles, folder }, token }),
    revisions: (q) => call(svc, '/api/script/revisions?' + q, { token }),
    restore: (id) => call(svc, '/api/script/restore', { method: 'POST', body: { id }, token }),
  };
}

async function account(svc, email) {
  const r = await call(svc, '/api/register', { method: 'POST', body: { email, password: 'abcd1234', agree: true } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return client(svc, r.body.token);
}

function admin(svc, ...args) {
  return spawnSync(serviceBin, ['script', ...args, '--data-dir', svc.dataDir], { encoding: 'utf8' });
}

describe('script library', () => {
  let svc, a, b;
  before(async () => {
    const dataDir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'veltra-scripts-'));
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
    fs.writeFileSync(path.join(dataDir, 'origins.json'), JSON.stringify({ 1: '同行参考', 2: '自己写', x: 'bad' }));
    svc = await startService({ dataDir });
    a = await account(svc, 'a@example.com');
    b = await account(svc, 'b@example.com');
  });
  after(async () => {
    await svc?.stop();
    if (svc) fs.rmSync(svc.dataDir, { recursive: true, force: true });
  });

  test('every path needs a login', async () => {
    const anon = client(svc, undefined);
    const bad = client(svc, 'x'.repeat(40));
    for (const c of [anon, bad]) {
      for (const r of [await c.list(), await c.get('x'), await c.put({ title: 't', text: 'x' }), await c.del('x'),
        await c.patch({ title: 'x', pinned: true }), await c.move(['x'], ''), await c.revisions('deleted=1'),
        await c.restore(1)]) {
        assert.equal(r.status, 401);
        assert.equal(r.body.err, '登录已过期，请重新登录');
      }
    }
  });

  test('save, list with previews and no texts, get, delete', async () => {
    const text = '  第一句话，欢迎来到直播间。\n\n第二句   讲产品<b>卖点</b>。' + '长'.repeat(100) + '  ';
    const put = await a.put({ title: '  <i>晚场</i>  ', text, source: 'hand' });
    assert.equal(put.status, 200, JSON.stringify(put.body));
    assert.equal(put.body.title, '<i>晚场</i>');
    const list = await a.list();
    assert.equal(list.status, 200);
    assert.deepEqual(list.body.origins, { 0: '其他', 1: '同行参考', 2: '自己写' });
    const [e] = list.body.scripts;
    assert.equal(e.title, '<i>晚场</i>');
    assert.equal(e.text, undefined);
    assert.equal(e.preview, ('第一句话，欢迎来到直播间。 第二句 讲产品<b>卖点</b>。' + '长'.repeat(100)).slice(0, 60));
    assert.equal(e.size, [...text.trim()].length);
    assert.equal(e.source, 'hand');
    assert.equal(e.origin, 0);
    assert.equal(e.origin_name, '其他');
    assert.equal(e.pinned, false);
    assert.ok(Math.abs(e.updated - Date.now() / 1000) < 60, 'updated is in seconds');
    const got = await a.get('<i>晚场</i>');
    assert.equal(got.body.text, text.trim());

    const untitled = await a.put({ title: '未命名稿件', text: 'x' });
    assert.match(untitled.body.title, /^未命名 \d{4}\/\d{1,2}\/\d{1,2}$/);

    assert.equal((await a.del('<i>晚场</i>')).status, 200);
    const gone = await a.get('<i>晚场</i>');
    assert.equal(gone.status, 404);
    assert.match(gone.body.err, /没有这条台词/);
    assert.equal((await a.del('<i>晚场</i>')).status, 404);
    await a.del(untitled.body.title);
  });

  test('bad input: a clear error and nothing stored', async () => {
    const cases = [
      [{ title: 't', text: '   \n ' }, 400, /内容为空/],
      [{ title: 't\nx', text: 'x' }, 400, /控制字符/],
      [{ title: '长'.repeat(101), text: 'x' }, 400, /标题太长/],
      [{ title: 't', text: 'x', folder: '夹'.repeat(41) }, 400, /文件夹名太长/],
      [{ title: 't' }, 400, /缺少字段 text/],
      [{ title: 't', text: 5 }, 400, /字段 text 应为文本/],
    ];
    for (const [body, status, err] of cases) {
      const r = await a.put(body);
      assert.equal(r.status, status, JSON.stringify(body));
      assert.match(r.body.err, err);
    }
    assert.deepEqual((await a.list()).body.scripts, []);
  });

  test('a 200 000-character script fits; a longer text or body is refused whole', async () => {
    const big = '字'.repeat(200000);
    const ok = await a.put({ title: '长稿', text: big });
    assert.equal(ok.status, 200, JSON.stringify(ok.body));
    assert.equal((await a.get('长稿')).body.text.length, 200000);
    // Escaped the way some clients send it, six bytes a character, it still fits.
    const escaped = JSON.stringify({ title: '长稿', text: big }).replace(/[^\x00-\x7f]/g, (c) =>
      '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
    assert.equal((await call(svc, '/api/script', { method: 'PUT', raw: escaped, token: a.token })).status, 200);
    const over = await a.put({ title: '长稿', text: big + '尾' });
    assert.equal(over.status, 413);
    assert.match(over.body.err, /最多 200000 字/);
    const huge = await a.put({ title: '长稿', text: 'x'.repeat(1400 * 1024) });
    assert.equal(huge.status, 413);
    assert.match(huge.body.err, /请求体太大/);
    assert.equal((await a.get('长稿')).body.text, big, 'the stored text is unchanged');
    await a.del('长稿');
  });

  test('two accounts never see or touch each other\'s scripts', async () => {
    await a.put({ title: '同名', text: 'A 的稿' });
    await b.put({ title: '同名', text: 'B 的稿' });
    await a.put({ title: '只有 A', text: 'A 独有' });
    assert.equal((await b.get('同名')).body.text, 'B 的稿');
    assert.equal((await b.get('只有 A')).status, 404);
    assert.equal((await b.del('只有 A')).status, 404);
    assert.equal((await b.patch({ title: '只有 A', pinned: true })).status, 404);
    assert.equal((await b.move(['只有 A'], '偷')).status, 404);
    assert.deepEqual((await b.list()).body.scripts.map((s) => s.title), ['同名']);
    const mine = await a.get('只有 A');
    assert.equal(mine.body.folder, '');
    assert.equal(mine.body.pinned, false);
    assert.equal((await a.get('同名')).body.text, 'A 的稿');
    for (const t of ['同名', '只有 A']) await a.del(t);
    await b.del('同名');
  });

  test('patch changes one field, never the text; rename onto a taken title is refused', async () => {
    await a.put({ title: '甲', text: '甲的正文' });
    await a.put({ title: '乙', text: '乙的正文' });
    assert.equal((await a.patch({ title: '甲', pinned: true, text: '改掉' })).status, 200);
    assert.equal((await a.patch({ title: '甲', origin: 2 })).status, 200);
    let got = (await a.get('甲')).body;
    assert.equal(got.text, '甲的正文');
    assert.equal(got.pinned, true);
    assert.equal(got.origin_name, '自己写');

    const refusals = [
      [{ title: '甲', origin: 9 }, 400, /没有这个来源编号：9/],
      [{ title: '甲' }, 400, /一次只能修改一项/],
      [{ title: '甲', pinned: false, origin: 1 }, 400, /一次只能修改一项/],
      [{ title: '甲', newTitle: ' 乙 ' }, 409, /已经有一篇叫「乙」的台词/],
      [{ title: '甲', newTitle: 'a\tb' }, 400, /控制字符/],
      [{ title: '丙', pinned: true }, 404, /没有这条台词/],
    ];
    for (const [body, status, err] of refusals) {
      const r = await a.patch(body);
      assert.equal(r.status, status, JSON.stringify(body));
      assert.match(r.body.err, err);
    }
    assert.equal((await a.get('乙')).body.text, '乙的正文', 'the collision overwrote nothing');

    const renamed = await a.patch({ title: '甲', newTitle: ' 甲二 ' });
    assert.equal(renamed.body.title, '甲二');
    got = (await a.get('甲二')).body;
    assert.equal(got.text, '甲的正文');
    assert.equal(got.pinned, true);
    assert.equal((await a.get('甲')).status, 404);

    // Pinned first, then newest first; a move files without changing the order's date.
    await a.put({ title: '丁', text: '最新' });
    assert.deepEqual((await a.list()).body.scripts.map((s) => s.title), ['甲二', '丁', '乙']);
    const moved = await a.move(['乙', '甲二', '没有'], ' 早场 ');
    assert.equal(moved.body.moved, 2);
    const list = (await a.list()).body.scripts;
    assert.deepEqual(list.map((s) => [s.title, s.folder]), [['甲二', '早场'], ['丁', ''], ['乙', '早场']]);
    assert.equal((await a.move(['乙'], '')).status, 200);
    assert.equal((await a.get('乙')).body.folder, '');
    const tooMany = await a.move(Array.from({ length: 501 }, (_, i) => 't' + i), 'x');
    assert.equal(tooMany.status, 400);
    for (const t of ['甲二', '乙', '丁']) await a.del(t);
  });

  test('overwrites and deletions are kept; the administrator lists and restores them', async () => {
    for (let i = 1; i <= 13; i++) await a.put({ title: '版本', text: '第 ' + i + ' 版' });
    await a.put({ title: '版本', text: '第 13 版' }); // the same text again keeps nothing new
    await a.put({ title: '删掉的', text: '不该丢的稿' });
    await a.del('删掉的');

    const listed = admin(svc, 'revisions', '--account', 'A@example.com', '--title', '版本');
    assert.equal(listed.status, 0, listed.stderr);
    const ids = [...listed.stdout.matchAll(/#(\d+) {2}「版本」 {2}被覆盖/g)].map((m) => Number(m[1]));
    assert.equal(ids.length, 10, 'the last ten overwritten texts of a title');
    assert.match(listed.stdout, /第 12 版/);
    assert.doesNotMatch(listed.stdout, /第 2 版/);

    const all = admin(svc, 'revisions', '--account', 'a@example.com');
    const del = /#(\d+) {2}「删掉的」 {2}已删除/.exec(all.stdout);
    assert.ok(del, all.stdout);
    const restored = admin(svc, 'restore', del[1]);
    assert.equal(restored.status, 0, restored.stderr);
    assert.match(restored.stdout, /已恢复「删掉的」/);
    assert.equal((await a.get('删掉的')).body.text, '不该丢的稿');

    // Restoring an old text over the current one keeps the current one as a revision.
    assert.equal(admin(svc, 'restore', String(ids[ids.length - 1])).status, 0);
    assert.equal((await a.get('版本')).body.text, '第 3 版');
    assert.match(admin(svc, 'revisions', '--account', 'a@example.com', '--title', '版本').stdout, /第 13 版/);

    // The other account's history is not listed under this one.
    assert.match(admin(svc, 'revisions', '--account', 'b@example.com', '--title', '版本').stdout, /没有保留的版本/);
    const errors = [
      [['restore', '999999'], 1, /没有编号为 999999 的版本/],
      [['restore', 'abc'], 2, /版本编号应为正整数/],
      [['revisions'], 2, /用法/],
      [['revisions', '--account', 'nobody@example.com'], 1, /没有这个账号/],
    ];
    for (const [args, status, err] of errors) {
      const r = admin(svc, ...args);
      assert.equal(r.status, status, args.join(' '));
      assert.match(r.stderr, err);
    }
    for (const t of ['版本', '删掉的']) await a.del(t);
  });

  test('a save made from an older version is refused with the newer text; the same text passes', async () => {
    const first = await a.put({ title: '两台设备', text: '第一版', base: 0 });
    assert.equal(first.status, 200, JSON.stringify(first.body));
    const v1 = first.body.version;
    assert.equal((await a.get('两台设备')).body.version, v1);
    const second = await a.put({ title: '两台设备', text: '甲设备改的', base: v1 });
    assert.equal(second.status, 200);
    assert.equal(second.body.version, v1 + 1);
    // The other device still holds version 1 (and a new script of that title believes base 0).
    for (const base of [v1, 0]) {
      const stale = await a.put({ title: '两台设备', text: '乙设备改的', base });
      assert.equal(stale.status, 409, JSON.stringify(stale.body));
      assert.deepEqual([stale.body.err, stale.body.conflict, stale.body.text, stale.body.version],
        ['云端已有更新的版本', true, '甲设备改的', v1 + 1]);
    }
    assert.equal((await a.get('两台设备')).body.text, '甲设备改的', 'nothing was written');
    assert.equal((await a.put({ title: '两台设备', text: '甲设备改的', base: v1 })).status, 200, 'a retry of the same text');
    assert.equal((await a.put({ title: '两台设备', text: '覆盖', base: v1 + 1 })).status, 200);
    assert.equal((await a.put({ title: '两台设备', text: '旧页面不带版本' })).status, 200, 'no base: stored as before');
    assert.equal((await a.put({ title: '两台设备', text: 'x', base: 'v1' })).status, 400);
    await a.del('两台设备');
  });

  test('versions and the recycle bin: the owner lists and restores them, pin included; others cannot', async () => {
    await a.put({ title: '置顶稿', text: '原来的' });
    await a.patch({ title: '置顶稿', pinned: true });
    await a.put({ title: '置顶稿', text: '改过的' });
    const kept = await a.revisions('title=' + encodeURIComponent('置顶稿'));
    assert.equal(kept.status, 200);
    assert.deepEqual(kept.body.revisions.map((r) => [r.reason, r.preview]), [['edit', '原来的']]);
    assert.equal(kept.body.revisions[0].text, undefined, 'the list carries previews');
    const one = await a.revisions('id=' + kept.body.revisions[0].id);
    assert.equal(one.body.revision.text, '原来的');

    await a.del('置顶稿');
    const bin = await a.revisions('deleted=1');
    const gone = bin.body.revisions.find((r) => r.title === '置顶稿');
    assert.equal(gone.reason, 'delete');
    assert.equal(gone.preview, '改过的');

    // The other account: not in its bin, not readable, not restorable.
    assert.equal((await b.revisions('deleted=1')).body.revisions.some((r) => r.title === '置顶稿'), false);
    assert.equal((await b.revisions('id=' + gone.id)).status, 404);
    const theirs = await b.restore(gone.id);
    assert.equal(theirs.status, 404);
    assert.equal((await b.get('置顶稿')).status, 404);

    const back = await a.restore(gone.id);
    assert.equal(back.status, 200, JSON.stringify(back.body));
    assert.equal(back.body.pinned, true);
    const now = await a.get('置顶稿');
    assert.deepEqual([now.body.text, now.body.pinned], ['改过的', true]);
    assert.equal((await a.revisions('deleted=1')).body.revisions.some((r) => r.id === gone.id), false, 'out of the bin');

    // An edit's restore brings the older text back and keeps the current one.
    const old = (await a.revisions('title=' + encodeURIComponent('置顶稿'))).body.revisions.find((r) => r.preview === '原来的');
    assert.equal((await a.restore(old.id)).status, 200);
    assert.equal((await a.get('置顶稿')).body.text, '原来的');
    assert.ok((await a.revisions('title=' + encodeURIComponent('置顶稿'))).body.revisions.some((r) => r.preview === '改过的'));
    assert.equal((await a.revisions('')).status, 400);
    await a.del('置顶稿');
  });

  test('deleted scripts expire after 30 days', async () => {
    await a.put({ title: '旧稿', text: '很久以前' });
    await a.del('旧稿');
    const db = path.join(svc.dataDir, 'service.db');
    sqlite(db, "UPDATE script_revisions SET kept = kept - 31 * 86400 WHERE title = '旧稿'");
    assert.match(admin(svc, 'revisions', '--account', 'a@example.com', '--title', '旧稿').stdout, /没有保留的版本/);
    assert.equal(sqlite(db, "SELECT COUNT(*) FROM script_revisions WHERE title = '旧稿'"), '0');
  });

  test('origin names follow the administrator\'s file', async () => {
    fs.writeFileSync(path.join(svc.dataDir, 'origins.json'), JSON.stringify({ 3: '新来源' }) + '\n'.repeat(5));
    assert.deepEqual((await a.list()).body.origins, { 0: '其他', 3: '新来源' });
  });
});

// The live view's service paths through the real veltra-service: the knowledge base (one text
// per account, bounded, no one else's, kept across a restart) and the cleaning of a model's
// reply against the administrator's banned-word lists (the gate's disguises, whole clauses
// dropped rather than holes left, the platform's own groups).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { call, post, register } from '../support/accounts.mjs';

let svc, dataDir;
before(async () => {
  dataDir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'veltra-kb-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
  svc = await startService({ dataDir });
});
after(async () => {
  await svc?.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
});

test('the knowledge base is one bounded text per account, the account\'s alone', async () => {
  const a = await register(svc, 'kb-a@example.com');
  const b = await register(svc, 'kb-b@example.com');
  assert.equal((await call(svc, '/api/kb')).status, 401, 'a guest has none');
  assert.deepEqual((await call(svc, '/api/kb', { token: a.token })).body, { ok: true, text: '' });

  const text = '产品：XX 拖把\n价格：原价 299，直播间 59\n<script>alert(1)</script>';
  assert.equal((await post(svc, '/api/kb', { text }, { token: a.token })).status, 200);
  assert.equal((await call(svc, '/api/kb', { token: a.token })).body.text, text);
  assert.equal((await call(svc, '/api/kb', { token: b.token })).body.text, '', 'another account sees nothing of it');
  assert.equal((await post(svc, '/api/kb', { text: '第二版' }, { token: a.token })).status, 200);
  assert.equal((await call(svc, '/api/kb', { token: a.token })).body.text, '第二版', 'one text: a save replaces it');

  const long = await post(svc, '/api/kb', { text: '字'.repeat(20001) }, { token: a.token });
  assert.equal(long.status, 400);
  assert.equal(long.body.err, '知识库太长（最多 20000 字），没有保存');
  assert.equal((await post(svc, '/api/kb', { text: '字'.repeat(20000) }, { token: a.token })).status, 200, 'the limit itself fits');
  for (const body of [{}, { text: 5 }, { text: ['x'] }])
    assert.equal((await post(svc, '/api/kb', body, { token: a.token })).status, 400, JSON.stringify(body));
  assert.equal((await post(svc, '/api/kb', { text: 'x' })).status, 401);

  await svc.stop();
  svc = await startService({ dataDir });
  assert.equal((await call(svc, '/api/kb', { token: a.token })).body.text, '字'.repeat(20000), 'kept in the store');
});

test('a model reply is cleaned of the platform\'s banned words, clause by clause', async () => {
  const clean = async (text, platform) => {
    const r = await post(svc, '/api/live/ai-clean', platform === undefined ? { text } : { text, platform });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    return r.body;
  };
  const cases = [
    // [reply, platform, cleaned text, hits]
    ['宝宝们这款拖把很好用，链接在下方。', 'douyin', '宝宝们这款拖把很好用，链接在下方。', []],
    ['这个价格全网最低价，喜欢的直接拍。', 'douyin', '喜欢的直接拍。', ['全网最低']],
    ['拖把很耐用，最 好的选择，放心拍！', 'douyin', '拖把很耐用，放心拍！', ['最好']],
    ['用料扎实，萬能好用，赶紧拍。', 'douyin', '用料扎实，赶紧拍。', ['万能']],
    ['ＮＯ．１的品质，值得入手。', 'douyin', '值得入手。', ['No.1']],
    ['今天秒杀，数量有限。', 'douyin', '数量有限。', ['秒杀']],
    ['今天秒杀，数量有限。', 'xhs', '今天秒杀，数量有限。', []],
    ['老铁价给你们，数量有限。', 'kuaishou', '数量有限。', ['老铁价']],
    ['第一名的拖把，最好的拖把', 'douyin', '名的拖把，的拖把', ['第一', '最好']],  // every clause hit: only the words go
    ['最好', 'douyin', '', ['最好']],
  ];
  for (const [text, platform, want, hits] of cases) {
    const r = await clean(text, platform);
    assert.deepEqual([r.text, r.hits], [want, hits], text + ' / ' + platform);
  }
  assert.deepEqual(await clean('普通的一句话'), { ok: true, text: '普通的一句话', hits: [] }, 'no platform: the default one');

  const long = await post(svc, '/api/live/ai-clean', { text: '好'.repeat(2001) });
  assert.equal(long.status, 400);
  assert.match(long.body.err, /最多 2000 字/);
  assert.equal((await post(svc, '/api/live/ai-clean', { platform: 'douyin' })).status, 400, 'no text');
});

test('the administrator\'s lists are the ones a reply is cleaned against', async () => {
  fs.writeFileSync(path.join(dataDir, 'banned.json'), JSON.stringify({
    general: ['拖把王'], platforms: { douyin: { label: '抖音', groups: [{ name: '自定', ws: ['神器'] }] } },
  }));
  // The file is looked at again at most once a second.
  const until = Date.now() + 8000;
  let r;
  do {
    r = (await post(svc, '/api/live/ai-clean', { text: '这个拖把王真是神器，喜欢就拍。', platform: 'douyin' })).body;
    if (r.hits.length) break;
    await new Promise((res) => setTimeout(res, 200));
  } while (Date.now() < until);
  assert.deepEqual(r, { ok: true, text: '喜欢就拍。', hits: ['拖把王', '神器'] });
  assert.deepEqual((await post(svc, '/api/live/ai-clean', { text: '全网最低价', platform: 'douyin' })).body.hits, [], 'the built-in lists are out');
});

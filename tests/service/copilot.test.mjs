// The co-pilot paths through the real veltra-service and its store, with stand-in models of
// tests/support/fake-ai.mjs (picked by name: "slow" never answers, "e500" fails, "big" never
// ends, any other says what the test set): personas per account and for guests, the chain's
// fallbacks and its canned line, banned words screened on both sides, the context trimmed
// again, the request bounds.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { startFakeAI } from '../support/fake-ai.mjs';
import { call, post, sqlite, dbOf, until } from '../support/accounts.mjs';

async function serviceWith(settings = {}, env = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-copilot-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false, ...settings }));
  const svc = await startService({ dataDir, env });
  const stop = svc.stop;
  svc.stop = async () => { await stop(); fs.rmSync(dataDir, { recursive: true, force: true }); };
  return svc;
}

async function account(svc, email) {
  const r = await post(svc, '/api/register', { email, password: 'abcd1234', agree: true });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.token;
}

// Points the chain at `models` and waits until the service has read the settings again.
async function chain(svc, models, extra = {}) {
  fs.writeFileSync(path.join(svc.dataDir, 'settings.json'), JSON.stringify({ slider: false, copilotModels: models, ...extra }));
  const names = models.map((m) => m.name).join(',');
  await until(async () => (await call(svc, '/api/solvane/models')).body.models?.join(',') === names, 'the new chain');
}

const reply = (svc, body, token) => post(svc, '/api/solvane/reply', { persona_id: '', recent_context: [], platform: 'douyin',
  constraints: { max_length: 30, style: 'oral_casual', ttl_seconds: 30 }, ...body }, { token });

describe('personas', () => {
  let svc;
  before(async () => { svc = await serviceWith(); });
  after(async () => { await svc.stop(); });

  test('a guest sees the built-in ones and may not create; each account keeps and deletes only its own', async () => {
    const guest = await call(svc, '/api/solvane/persona', { token: 'guest' });
    assert.equal(guest.status, 200);
    assert.ok(guest.body.personas.length >= 3);
    assert.ok(guest.body.personas.every((p) => p.builtin === true && p.id && p.name));
    const refused = await post(svc, '/api/solvane/persona', { name: '我的人设' }, { token: 'guest' });
    assert.equal(refused.status, 403);
    assert.match(refused.body.err, /登录/);

    const a = await account(svc, 'pa@example.com');
    const b = await account(svc, 'pb@example.com');
    const made = await post(svc, '/api/solvane/persona',
      { name: '服装主播·小林', desc: '爽快', tone: '亲切', product: '女装', rules: ['回复不超过30字'] }, { token: a });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    const mine = made.body.personas.find((p) => p.id === made.body.id);
    assert.deepEqual({ ...mine }, { id: made.body.id, name: '服装主播·小林', desc: '爽快', tone: '亲切', product: '女装',
      rules: ['回复不超过30字'], builtin: false });
    const builtin = guest.body.personas.length;
    assert.equal((await call(svc, '/api/solvane/persona', { token: a })).body.personas.length, builtin + 1);
    assert.equal((await call(svc, '/api/solvane/persona', { token: b })).body.personas.length, builtin);
    // B cannot delete A's persona, nobody deletes a built-in one, a guest deletes nothing.
    const foreign = await post(svc, '/api/solvane/persona', { op: 'delete', id: made.body.id }, { token: b });
    assert.equal(foreign.status, 400);
    assert.match(foreign.body.err, /没有这个人设/);
    const inBuilt = await post(svc, '/api/solvane/persona', { op: 'delete', id: guest.body.personas[0].id }, { token: a });
    assert.equal(inBuilt.body.err, '内置人设不能删除');
    assert.equal((await post(svc, '/api/solvane/persona', { op: 'delete', id: made.body.id }, { token: 'guest' })).status, 403);
    const gone = await post(svc, '/api/solvane/persona', { op: 'delete', id: made.body.id }, { token: a });
    assert.equal(gone.status, 200);
    assert.equal(gone.body.personas.length, builtin);
  });

  test('fields are bounded with Chinese reasons, and so is the count', async () => {
    const t = await account(svc, 'pc@example.com');
    const cases = [
      [{ name: '' }, '人设名称不能为空'],
      [{ name: '名'.repeat(25) }, /人设名称太长了/],
      [{ name: 'x', desc: '描'.repeat(201) }, /人设描述太长了/],
      [{ name: 'x', tone: 5 }, '语气应为文本'],
      [{ name: 'x', rules: 'one' }, '规矩应为文本列表'],
      [{ name: 'x', rules: ['a', 'b', 'c', 'd', 'e', 'f'] }, /规矩最多 5 条/],
      [{ name: 'x', rules: ['规'.repeat(101)] }, /每条规矩太长了/],
    ];
    for (const [body, err] of cases) {
      const r = await post(svc, '/api/solvane/persona', body, { token: t });
      assert.equal(r.status, 400, JSON.stringify(body));
      if (err instanceof RegExp) assert.match(r.body.err, err); else assert.equal(r.body.err, err);
    }
    for (let i = 0; i < 30; i++) assert.equal((await post(svc, '/api/solvane/persona', { name: 'p' + i }, { token: t })).status, 200);
    const over = await post(svc, '/api/solvane/persona', { name: 'one more' }, { token: t });
    assert.equal(over.status, 403);
    assert.match(over.body.err, /最多 30 个/);
    // They are the account's data: deleting the account removes them.
    assert.equal(sqlite(dbOf(svc), "SELECT COUNT(*) FROM copilot_personas"), '30');
    sqlite(dbOf(svc), "PRAGMA foreign_keys=ON; DELETE FROM accounts WHERE acct = 'pc@example.com'");
    assert.equal(sqlite(dbOf(svc), "SELECT COUNT(*) FROM copilot_personas"), '0');
  });
});

describe('the model chain', () => {
  let svc, fake, token;
  before(async () => {
    fake = await startFakeAI({ tags: [{ name: 'heavy', size: 9e9 }, { name: 'light', size: 1e9 }, { name: 'mid', size: 5e9 }] });
    svc = await serviceWith({ localModelBase: fake.url });
    token = await account(svc, 'chain@example.com');
  });
  after(async () => { fake.release(); await svc.stop(); await fake.close(); });

  test('the local model server\'s models, lightest first, the heaviest the default', async () => {
    fake.say('黑色有的，尺码齐全');
    const m = await call(svc, '/api/solvane/models', { token });
    assert.deepEqual(m.body.models, ['light', 'mid', 'heavy']);
    assert.equal(m.body.default, 'heavy');
    const r = await reply(svc, { current_input: '有黑色的吗' }, token);
    assert.equal(r.status, 200, JSON.stringify(r.body));
    assert.equal(r.body.reply_text, '黑色有的，尺码齐全');
    assert.equal(r.body.model, 'light');
    assert.equal(r.body.tries, 1);
    assert.equal(r.body.fallback, false);
    assert.equal(r.body.ttl_seconds, 30);
    assert.ok(r.body.latency_ms >= 0);
    const sent = fake.requests.at(-1);
    assert.equal(sent.path, '/api/chat');
    assert.equal(sent.body.stream, false);
    // The comment is fenced in the user message; nothing else of the page goes.
    assert.match(sent.body.messages[1].content, /<<<\n有黑色的吗\n>>>/);
  });

  test('timeout, failure, answer: three tries and a fallback; all failing: the canned line', async () => {
    fake.say('有的，现在就能拍');
    await chain(svc, [{ name: 'slow', url: fake.url, wire: 'native', timeout_ms: 400 },
      { name: 'e500', url: fake.url + '/v1', wire: 'openai' }, { name: 'good', url: fake.url, wire: 'openai' }]);
    const r = await reply(svc, { current_input: '还有货吗' }, token);
    assert.equal(r.body.ok, true);
    assert.deepEqual([r.body.model, r.body.tries, r.body.fallback, r.body.reply_text], ['good', 3, true, '有的，现在就能拍']);
    assert.ok(r.body.latency_ms >= 400, String(r.body.latency_ms));

    await chain(svc, [{ name: 'slow', url: fake.url, wire: 'native', timeout_ms: 300 },
      { name: 'e500', url: fake.url, wire: 'native' }, { name: 'big', url: fake.url, wire: 'native', timeout_ms: 5000 }]);
    const cases = [['这个多少钱', /价格/], ['怎么退货', /售后/], ['主播今天好看', /收到你的问题/]];
    for (const [input, line] of cases) {
      const c = await reply(svc, { current_input: input }, token);
      assert.equal(c.status, 200);
      assert.equal(c.body.model, '');
      assert.equal(c.body.fallback, true);
      assert.equal(c.body.tries, 3);
      assert.match(c.body.reply_text, line, input);
    }
  });

  test('every model hanging ends within the budget with the canned line', async () => {
    await chain(svc, [{ name: 'slow', url: fake.url, wire: 'native', timeout_ms: 60000 }]);
    const t0 = Date.now();
    const r = await reply(svc, { current_input: '多少钱' }, token);
    assert.equal(r.body.model, '');
    assert.ok(Date.now() - t0 < 11000, 'bounded by the chain budget');
  });

  test('banned words: screened from what the model sees, cleaned out of a line, none cleanable: E3003', async () => {
    await chain(svc, [{ name: 'dirty', url: fake.url, wire: 'native' }, { name: 'clean', url: fake.url, wire: 'native' }]);
    // The clause holding the word goes; what is left is the line.
    fake.answer('dirty', '这款是全网最好的，口碑一直不错');
    const r = await reply(svc, { current_input: '这个能减肥吗' }, token);
    assert.deepEqual([r.body.model, r.body.reply_text, r.body.fallback, r.body.tries], ['dirty', '口碑一直不错', false, 1]);
    assert.deepEqual(r.body.blocked_words.sort(), ['减肥', '最好'].sort());
    assert.equal(r.body.error_code, undefined);
    assert.doesNotMatch(JSON.stringify(fake.requests.at(-1).body.messages[1]), /减肥/);

    // Nothing readable left: the next model; none: blocked, with E3003 (a disguised word too).
    fake.answer('dirty', '最好！');
    fake.answer('clean', '口碑不错');
    const next = await reply(svc, { current_input: '好用吗' }, token);
    assert.deepEqual([next.body.model, next.body.reply_text, next.body.fallback, next.body.tries], ['clean', '口碑不错', true, 2]);
    fake.answer('clean', '绝对 最 好');
    const b = await reply(svc, { current_input: '好用吗' }, token);
    assert.equal(b.body.error_code, 'E3003');
    assert.equal(b.body.model, 'clean');
    assert.deepEqual(b.body.blocked_words.sort(), ['最好', '绝对'].sort());
    assert.doesNotMatch(b.body.reply_text, /最\s*好|绝对/);
    fake.answer('dirty', null);
    fake.answer('clean', null);
  });

  test('the context is trimmed again: 8 newest within 120 s, 60 characters each', async () => {
    await chain(svc, [{ name: 'plain', url: fake.url, wire: 'native' }]);
    fake.say('好的');
    const now = 1_700_000_000_000;
    const items = [
      ...[0, 1, 2].map((i) => ({ text: '旧' + i, source: 'danmaku', ts: now - 200000 + i })),
      ...Array.from({ length: 9 }, (_, i) => ({ text: (i === 8 ? '长'.repeat(100) : '新' + i), source: 'voice', ts: now - 9000 + i * 1000, nick: '小明', room: '123456' })),
      { nope: true },
    ];
    const r = await reply(svc, { current_input: '在吗', recent_context: items }, token);
    assert.equal(r.body.context_kept, 8);
    assert.equal(r.body.context_dropped, 5);
    const user = fake.requests.at(-1).body.messages[1].content;
    assert.ok(user.includes('长'.repeat(60) + '\n') && !user.includes('长'.repeat(61)));
    assert.ok(!user.includes('新0') && user.includes('新1') && !user.includes('旧'));
    assert.ok(!/小明|123456/.test(JSON.stringify(fake.requests.at(-1).body)));
    assert.doesNotMatch(svc.output(), /在吗|新1/, 'no input text in the log');
  });

  test('a persona reaches the model; bad input is refused in Chinese', async () => {
    const made = await post(svc, '/api/solvane/persona', { name: '茶叶主播', desc: '讲产地', rules: ['只说云南'] }, { token });
    await reply(svc, { current_input: '哪里产的', persona_id: made.body.id }, token);
    assert.match(fake.requests.at(-1).body.messages[1].content, /名称：茶叶主播\n风格：讲产地\n规矩：只说云南/);
    const bad = [
      [{ current_input: '' }, 400, '先填一条弹幕'],
      [{ current_input: '问'.repeat(201) }, 400, /弹幕太长了/],
      [{ current_input: '在吗', recent_context: 'x' }, 400, '字段 recent_context 应为数组'],
      [{ current_input: '在吗', constraints: 3 }, 400, '字段 constraints 应为对象'],
      [{ current_input: 5 }, 400, '字段 current_input 应为文本'],
    ];
    for (const [body, status, err] of bad) {
      const r = await reply(svc, body, token);
      assert.equal(r.status, status, JSON.stringify(body));
      if (err instanceof RegExp) assert.match(r.body.err, err); else assert.equal(r.body.err, err);
    }
    const huge = await post(svc, '/api/solvane/reply', { current_input: '在吗', pad: 'x'.repeat(40000) }, { token });
    assert.equal(huge.status, 413);
    // Another machine (a proxied request counts as one) does not run this computer's models.
    for (const [p, body] of [['/api/solvane/reply', { current_input: '在吗' }], ['/api/solvane/models', undefined]]) {
      const far = await call(svc, p, { method: body ? 'POST' : 'GET', body, headers: { 'X-Forwarded-For': '192.168.1.20' } });
      assert.equal(far.status, 403, p);
      assert.match(far.body.err, /只能在这台电脑上使用/);
    }
  });

  test('two lines at once per caller; a third waits its turn', async () => {
    await chain(svc, [{ name: 'slow', url: fake.url, wire: 'native', timeout_ms: 1500 }]);
    const asked = () => fake.requests.filter((q) => q.body?.model === 'slow').length;
    const before = asked();
    const running = [reply(svc, { current_input: '一' }, token), reply(svc, { current_input: '二' }, token)];
    await until(() => asked() >= before + 2, 'two tries running');
    const third = await reply(svc, { current_input: '三' }, token);
    const all = [...(await Promise.all(running)), third];
    assert.equal(all.filter((r) => r.status === 429).length, 1, JSON.stringify(all.map((r) => r.status)));
    assert.match(all.find((r) => r.status === 429).body.err, /上一条还在生成/);
  });
});

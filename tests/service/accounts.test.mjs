// Accounts through the real veltra-service and its real store: registration and password login,
// lockout, SMS login through a gateway stand-in and through the console, the slider check,
// sessions (renewal, logout, revocation), one account never reading another's data, limits,
// and nothing secret in the store or the log.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { sqlite, dbOf, EXPIRED, call, post, slider, register, login, until, codeFromLog } from '../support/accounts.mjs';

describe('passwords and sessions', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(async () => { await svc?.stop(); });

  test('register, check the session, read the account and the nickname; markup stays text', async () => {
    const r = await register(svc, ' Alice@Example.com ', 'abcd1234');
    assert.equal(typeof r.token, 'string');
    assert.ok(r.token.length >= 40);
    assert.ok(Math.abs(r.expires_at - (Date.now() / 1000 + 7 * 86400)) < 120, 'seven days');
    assert.equal(r.created, true);
    const check = await call(svc, '/api/session/check', { token: r.token });
    assert.equal(check.status, 200);
    assert.equal(check.body.user.acct, 'alice@example.com');
    assert.equal(check.body.token, undefined, 'far from its end: no renewal');
    const me = await call(svc, '/api/user/me', { token: r.token });
    assert.deepEqual(Object.keys(me.body.user).sort(), ['acct', 'created', 'nickname', 'sms']);
    assert.equal(me.body.user.sms, false);
    const nick = '<b>小明</b>&amp;';
    assert.equal((await post(svc, '/api/profile', { nickname: '  ' + nick + ' ' }, { token: r.token })).status, 200);
    assert.equal((await call(svc, '/api/profile', { token: r.token })).body.nickname, nick);
    assert.equal((await post(svc, '/api/profile', { nickname: '一'.repeat(25) }, { token: r.token })).body.err, '昵称最多 24 个字');
    // The same name again is refused; so are weak passwords and a missing agreement.
    const again = await post(svc, '/api/register', { email: 'alice@example.com', password: 'abcd1234', agree: true, slide_sid: await slider(svc) });
    assert.equal(again.status, 409);
    assert.equal(again.body.err, '该邮箱已注册，请直接登录');
    for (const [body, err] of [
      [{ email: 'b@example.com', password: 'abc123', agree: true }, '密码至少 8 位，且需包含字母和数字'],
      [{ email: 'b@example.com', password: 'abcdefgh', agree: true }, '密码需同时包含字母和数字'],
      [{ email: 'b@example.com', password: 'abcd1234' }, '请先阅读并勾选同意《用户协议》和《隐私政策》'],
      [{ email: 'not-an-address', password: 'abcd1234', agree: true }, '邮箱格式不正确'],
    ]) {
      const bad = await post(svc, '/api/register', { ...body, slide_sid: await slider(svc) });
      assert.equal(bad.status, 400);
      assert.equal(bad.body.err, err);
    }
  });

  test('a wrong password and an unknown account get one text; repeated failures slow that address down, never lock', async () => {
    await register(svc, 'bob@example.com', 'bobpass123', '127.0.0.2');
    const unknown = await login(svc, 'nobody@example.com', 'bobpass123', '127.0.0.2');
    const wrong = await login(svc, 'bob@example.com', 'wrongpass1', '127.0.0.2');
    assert.equal(unknown.body.err, '账号或密码错误');
    assert.deepEqual([wrong.status, wrong.body.err], [unknown.status, unknown.body.err]);
    for (let i = 0; i < 4; i++) {
      assert.equal((await login(svc, 'bob@example.com', 'wrongpass1', '127.0.0.2')).body.err, '账号或密码错误');
      assert.equal((await login(svc, 'nobody@example.com', 'wrongpass1', '127.0.0.2')).body.err, '账号或密码错误');
    }
    // Past five the next try from that address waits; a name without an account reads the same.
    const slowed = await login(svc, 'bob@example.com', 'bobpass123', '127.0.0.2');
    const slowedUnknown = await login(svc, 'nobody@example.com', 'bobpass123', '127.0.0.2');
    assert.equal(slowed.status, 429);
    assert.match(slowed.body.err, /^账号或密码错误次数过多，请 \d+ 秒后再试，或使用验证码登录$/);
    assert.ok(Number(slowed.headers['retry-after']) >= 1);
    assert.deepEqual([slowedUnknown.status, slowedUnknown.body.err.replace(/\d+/, 'N')], [429, slowed.body.err.replace(/\d+/, 'N')]);
    // The owner elsewhere is not locked out.
    const elsewhere = await login(svc, 'bob@example.com', 'bobpass123', '127.0.0.3');
    assert.equal(elsewhere.status, 200, JSON.stringify(elsewhere.body));
    // Once the wait is over (moved into the past here) the right password works and that address starts afresh.
    sqlite(dbOf(svc), "UPDATE password_attempts SET next_at = 1 WHERE name = 'bob@example.com'");
    const ok = await login(svc, 'bob@example.com', 'bobpass123', '127.0.0.2');
    assert.equal(ok.status, 200, JSON.stringify(ok.body));
    assert.ok(ok.body.token);
    assert.equal(sqlite(dbOf(svc), "SELECT count(*) FROM password_attempts WHERE name = 'bob@example.com' AND ip = '127.0.0.2'"), '0');
    const log = sqlite(dbOf(svc), "SELECT result || ':' || method || ':' || detail FROM login_log l JOIN accounts a ON a.id = l.account_id WHERE a.acct = 'bob@example.com' ORDER BY l.id").split('\n');
    assert.deepEqual(log, ['ok:注册:', ...Array(5).fill('fail:密码登录:密码错误'), 'ok:密码登录:', 'ok:密码登录:']);
  });

  test('session/check renews a session near its end; the old token keeps working only briefly', async () => {
    const r = await register(svc, 'carol@example.com');
    const db = dbOf(svc);
    const soon = Math.floor(Date.now() / 1000) + 3600;
    sqlite(db, `UPDATE sessions SET expires = ${soon} WHERE account_id = (SELECT id FROM accounts WHERE acct = 'carol@example.com')`);
    const check = await call(svc, '/api/session/check', { token: r.token });
    assert.equal(check.status, 200);
    assert.ok(check.body.token && check.body.token !== r.token, 'a new token');
    assert.ok(check.body.expires_at > soon + 6 * 86400, 'seven more days');
    const renewed = await call(svc, '/api/session/check', { token: check.body.token });
    assert.equal(renewed.status, 200);
    assert.equal(renewed.body.token, undefined);
    // Another tab may still send the old token for a moment; past the grace it is void.
    assert.equal((await call(svc, '/api/user/me', { token: r.token })).status, 200);
    sqlite(db, 'UPDATE sessions SET prev_until = 1 WHERE prev_hash IS NOT NULL');
    const old = await call(svc, '/api/user/me', { token: r.token });
    assert.equal(old.status, 401);
    assert.equal(old.body.err, EXPIRED);
  });

  test('logout revokes the session: every later call with its token is 401', async () => {
    const r = await register(svc, 'dave@example.com');
    const other = await login(svc, 'dave@example.com', 'abcd1234');
    assert.equal((await post(svc, '/api/logout', undefined, { token: r.token })).status, 200);
    for (const p of ['/api/session/check', '/api/user/me', '/api/profile']) {
      const res = await call(svc, p, { token: r.token });
      assert.equal(res.status, 401, p);
      assert.deepEqual(res.body, { ok: false, err: EXPIRED });
    }
    assert.equal((await post(svc, '/api/logout', undefined, { token: r.token })).status, 401);
    // The account's other device stays logged in.
    assert.equal((await call(svc, '/api/session/check', { token: other.body.token })).status, 200);
  });

  test("one account's token never reads or changes another's data", async () => {
    const a = await register(svc, 'erin@example.com');
    const b = await register(svc, 'frank@example.com');
    await post(svc, '/api/profile', { nickname: '弗兰克' }, { token: b.token });
    await post(svc, '/api/profile', { nickname: '艾琳' }, { token: a.token });
    assert.equal((await call(svc, '/api/user/me', { token: a.token })).body.user.acct, 'erin@example.com');
    assert.equal((await call(svc, '/api/profile', { token: a.token })).body.nickname, '艾琳');
    assert.equal((await call(svc, '/api/profile', { token: b.token })).body.nickname, '弗兰克');
    // A user's own logout only ends their own session, even with another user's id in the body.
    await post(svc, '/api/logout', { id: 1, account: 'frank@example.com' }, { token: a.token });
    assert.equal((await call(svc, '/api/session/check', { token: b.token })).status, 200);
  });

  test('tokens, codes and slider ids are stored only as digests; the log holds no secret', async () => {
    const r = await register(svc, 'grace@example.com', 'secretpw99');
    const db = dbOf(svc);
    const hashes = sqlite(db, 'SELECT token_hash FROM sessions').split('\n');
    assert.ok(hashes.every((h) => /^[0-9a-f]{64}$/.test(h)));
    assert.ok(!fs.readFileSync(db).includes(r.token));
    assert.match(sqlite(db, "SELECT pw_hash FROM accounts WHERE acct = 'grace@example.com'"), /^\$argon2id\$v=19\$m=19456,t=2,p=1\$/);
    const out = svc.output();
    assert.ok(!out.includes(r.token) && !out.includes('secretpw99'));
  });

  test('sessions without a token, with a malformed one or with markup in it are 401', async () => {
    for (const headers of [{}, { Authorization: 'Bearer' }, { Authorization: 'Basic abc' }, { Authorization: 'Bearer <script>' }]) {
      const res = await call(svc, '/api/session/check', { headers });
      assert.equal(res.status, 401, JSON.stringify(headers));
      assert.equal(res.body.err, EXPIRED);
    }
  });
});

describe('slider check', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(async () => { await svc?.stop(); });

  test('a drag faster than a person (by the page or by the service\'s clock) or with too few moves fails; each challenge is dragged once', async () => {
    const drag = () => new Promise((r) => setTimeout(r, 400));  // a person's drag takes time on the service's clock too
    for (const [body, err, wait] of [
      [{ secs: 0.05, steps: 30 }, '拖动太快了，请按住滑块慢慢拖到最右', true],
      [{ secs: 1.5, steps: 2 }, '拖动轨迹异常，请重新拖动', true],
      [{ secs: 'x', steps: 20 }, '字段 secs 应为数字', true],
      // A script that claims a slow drag right after the start.
      [{ secs: 1.2, steps: 20 }, '拖动太快了，请按住滑块慢慢拖到最右', false],
    ]) {
      const s = (await post(svc, '/api/slide/start')).body.sid;
      if (wait) await drag();
      const v = await post(svc, '/api/slide/verify', { sid: s, ...body });
      assert.equal(v.status, 400, JSON.stringify(body));
      assert.equal(v.body.err, err);
      if (typeof body.secs === 'number') {
        // Failed once, the challenge is void: the next drag needs a new one.
        await drag();
        assert.equal((await post(svc, '/api/slide/verify', { sid: s, secs: 0.9, steps: 12 })).body.err, '验证已失效，请关闭后重试');
      }
    }
    const s = (await post(svc, '/api/slide/start')).body.sid;
    await drag();
    assert.equal((await post(svc, '/api/slide/verify', { sid: s, secs: 0.9, steps: 12 })).status, 200);
    // Verified once: a second verify of it is refused.
    assert.equal((await post(svc, '/api/slide/verify', { sid: s, secs: 0.9, steps: 12 })).status, 400);
    assert.equal((await post(svc, '/api/slide/verify', { sid: 'made-up', secs: 1, steps: 20 })).body.err, '验证已失效，请关闭后重试');
  });

  test('a guarded action spends a verified sid once, from the address that verified it', async () => {
    const sid = await slider(svc);
    const body = { email: 'h@example.com', password: 'abcd1234', agree: true, slide_sid: sid };
    const stolen = await post(svc, '/api/register', body, { from: '127.0.0.9' });
    assert.equal(stolen.status, 403);
    assert.deepEqual(stolen.body, { ok: false, need_captcha: true, err: '请先完成安全验证' });
    assert.equal((await post(svc, '/api/register', body)).status, 200);
    const reuse = await post(svc, '/api/login', { email: 'h@example.com', password: 'abcd1234', slide_sid: sid });
    assert.equal(reuse.status, 403);
    assert.equal(reuse.body.need_captcha, true);
    // An unverified challenge does not open the gate either.
    const raw = (await post(svc, '/api/slide/start')).body.sid;
    assert.equal((await post(svc, '/api/login', { email: 'h@example.com', password: 'abcd1234', slide_sid: raw })).status, 403);
    // Without any sid every guarded path asks for the check.
    for (const p of ['/api/login', '/api/register', '/api/sms/send', '/api/password/send', '/api/password/reset']) {
      const r = await post(svc, p, { email: 'h@example.com', password: 'abcd1234', agree: true, phone: '13800138000', code: '123456' });
      assert.equal(r.body.need_captcha, true, p);
    }
  });
});

describe('SMS codes', () => {
  let svc, gw, received, dataDir, gatewayStatus = 200;
  before(async () => {
    received = [];
    gw = http.createServer((req, res) => {
      let raw = '';
      req.on('data', (d) => (raw += d));
      req.on('end', () => {
        received.push({ auth: req.headers.authorization, type: req.headers['content-type'], body: JSON.parse(raw) });
        res.writeHead(gatewayStatus).end('{}');
      });
    });
    await new Promise((r) => gw.listen(0, '127.0.0.1', r));
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-sms-'));
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({
      smsGateway: `http://127.0.0.1:${gw.address().port}/send`, smsGatewayKey: 'gw-key-1',
    }));
    svc = await startService({ dataDir });
  });
  after(async () => {
    await svc?.stop();
    gw.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  });
  // The gateway is called after the answer: its n-th message, once it came.
  const nth = (n) => until(() => received[n], `gateway message ${n + 1}`);

  test('login code through the gateway: a new phone gets an account, a known one logs in, a code works once', async () => {
    const phone = '13912345678';
    const sent = await post(svc, '/api/sms/send', { phone, slide_sid: await slider(svc) });
    assert.equal(sent.status, 200, JSON.stringify(sent.body));
    const got = await nth(0);
    assert.equal(received.length, 1);
    assert.equal(got.auth, 'Bearer gw-key-1');
    assert.match(got.type, /application\/json/);
    assert.equal(got.body.phone, phone);
    assert.equal(got.body.purpose, 'login');
    assert.match(got.body.code, /^\d{6}$/);
    assert.ok(!svc.output().includes(got.body.code), 'with a gateway the code stays out of the log');
    const wrong = await post(svc, '/api/sms/login', { phone, code: got.body.code === '000000' ? '111111' : '000000' });
    assert.equal(wrong.body.err, '验证码错误');
    const first = await post(svc, '/api/sms/login', { phone, code: got.body.code, invite: 'ab12' });
    assert.equal(first.status, 200, JSON.stringify(first.body));
    assert.equal(first.body.created, true);
    const me = await call(svc, '/api/user/me', { token: first.body.token });
    assert.deepEqual({ acct: me.body.user.acct, sms: me.body.user.sms, phone: me.body.user.phone }, { acct: phone, sms: true, phone: undefined });
    assert.equal(sqlite(dbOf(svc), `SELECT invite FROM accounts WHERE acct = '${phone}'`), 'AB12');
    const reuse = await post(svc, '/api/sms/login', { phone, code: got.body.code });
    assert.equal(reuse.status, 400);
    assert.equal(reuse.body.err, '验证码错误或已过期，请重新获取');
    // A minute later (moved back here) a second code logs the same account in.
    sqlite(dbOf(svc), 'UPDATE sms_codes SET created = created - 61');
    await post(svc, '/api/sms/send', { phone, slide_sid: await slider(svc) });
    const second = await post(svc, '/api/sms/login', { phone, code: (await nth(1)).body.code });
    assert.equal(second.body.created, false);
    assert.equal((await call(svc, '/api/user/me', { token: second.body.token })).body.user.acct, phone);
  });

  test('resend waits 60 s per phone; five wrong codes void the code; a failing gateway is logged and its code dropped', async () => {
    const phone = '13700001111';
    const before = received.length;
    assert.equal((await post(svc, '/api/sms/send', { phone, slide_sid: await slider(svc) })).status, 200);
    const code = (await nth(before)).body.code;
    const sid = await slider(svc);
    const soon = await post(svc, '/api/sms/send', { phone, slide_sid: sid });
    assert.equal(soon.status, 429);
    assert.match(soon.body.err, /^验证码已发送，请 \d+ 秒后再重新获取$/);
    const bad = code === '999999' ? '888888' : '999999';
    for (let i = 0; i < 4; i++) assert.equal((await post(svc, '/api/sms/login', { phone, code: bad })).body.err, '验证码错误');
    assert.equal((await post(svc, '/api/sms/login', { phone, code: bad })).body.err, '验证码错误次数过多，请重新获取');
    assert.equal((await post(svc, '/api/sms/login', { phone, code })).body.err, '验证码错误次数过多，请重新获取');
    // The refused resend did not spend the slider check: it still opens the gate once.
    sqlite(dbOf(svc), 'UPDATE sms_codes SET created = created - 61');
    gatewayStatus = 500;
    const failedAt = received.length;
    try {
      // The answer does not wait for the gateway (its timing would tell which phones are known).
      const failed = await post(svc, '/api/sms/send', { phone, slide_sid: sid });
      assert.equal(failed.status, 200);
      await until(() => /短信发送失败（手机 137\*\*\*\*1111）：短信网关返回状态 500/.test(svc.output()), 'the failure in the log');
    } finally {
      gatewayStatus = 200;
    }
    // The failed code is void, and does not hold the phone back a minute.
    const failedCode = (await nth(failedAt)).body.code;
    await until(() => sqlite(dbOf(svc), `SELECT count(*) FROM sms_codes WHERE phone = '${phone}' AND used = 0`) === '0', 'the failed code dropped');
    assert.equal((await post(svc, '/api/sms/login', { phone, code: failedCode })).status, 400);
    assert.equal((await post(svc, '/api/sms/send', { phone, slide_sid: await slider(svc) })).status, 200);
    await nth(failedAt + 1);  // delivered before the next test counts
  });

  test('bad phones and codes are refused before anything is sent', async () => {
    const before = received.length;
    for (const phone of ['12345678901', '1381234567', '138123456789', '+8613812345678', '']) {
      const r = await post(svc, '/api/sms/send', { phone, slide_sid: 'x' });
      assert.equal(r.body.err, '请输入正确的手机号', phone);
    }
    for (const code of ['123', '1234567', 'abcd']) {
      const r = await post(svc, '/api/sms/login', { phone: '13800138000', code });
      assert.equal(r.body.err, '请输入验证码', code);
    }
    assert.equal(received.length, before);
  });
});

describe('SMS codes on the console, the slider switched off and on, password reset', () => {
  let svc, dataDir;
  const settings = (s) => fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify(s));
  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-sms-log-'));
    settings({ slider: false });
    svc = await startService({ dataDir });
  });
  after(async () => {
    await svc?.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  });

  test('without a gateway the code is written to the console with the masked phone; need_captcha once the check is on', async () => {
    assert.deepEqual((await post(svc, '/api/slide/start')).body, { ok: true, slide_off: true });
    const phone = '13655557777';
    assert.equal((await post(svc, '/api/sms/send', { phone, slide_sid: '' })).status, 200);
    const code = await codeFromLog(svc, '136****7777');
    assert.ok(!svc.output().includes(phone), 'the full phone stays out of the log');
    // The check is switched on after the code went out unchecked: the login asks for it first.
    settings({ slider: true });
    await until(async () => (await post(svc, '/api/slide/start')).body.sid, 'the slider switched on');
    const asked = await post(svc, '/api/sms/login', { phone, code });
    assert.equal(asked.status, 403);
    assert.equal(asked.body.need_captcha, true);
    const ok = await post(svc, '/api/sms/login', { phone, code, slide_sid: await slider(svc) });
    assert.equal(ok.status, 200, JSON.stringify(ok.body));
    assert.equal(ok.body.created, true);
  });

  test('a reset code goes only to a phone bound to an e-mail account; the reset logs out every other device', async () => {
    const r = await register(svc, 'ivy@example.com', 'oldpass123');
    const db = dbOf(svc);
    sqlite(db, "UPDATE accounts SET phone = '13511112222' WHERE acct = 'ivy@example.com'");
    const unbound = await post(svc, '/api/password/send', { phone: '13599990000', slide_sid: await slider(svc) });
    assert.equal(unbound.status, 200, 'the same answer, so phones with accounts are not told apart');
    await until(() => svc.output().includes('重置密码验证码未发送：手机 135****0000 未绑定邮箱账号'), 'the withheld code in the log');
    assert.doesNotMatch(svc.output(), /短信验证码 \d{6}（手机 135\*\*\*\*0000/);
    assert.equal((await post(svc, '/api/password/send', { phone: '13511112222', slide_sid: await slider(svc) })).status, 200);
    const code = await codeFromLog(svc, '135****2222');
    assert.match(svc.output(), /用途：重置密码/);
    const weak = await post(svc, '/api/password/reset', { phone: '13511112222', code, password: 'short1', slide_sid: await slider(svc) });
    assert.equal(weak.body.err, '密码至少 8 位，且需包含字母和数字');
    const done = await post(svc, '/api/password/reset', { phone: '13511112222', code, password: 'newpass456', slide_sid: await slider(svc) });
    assert.equal(done.status, 200, JSON.stringify(done.body));
    assert.ok(done.body.token);
    assert.equal((await call(svc, '/api/session/check', { token: r.token })).status, 401);
    assert.equal((await login(svc, 'ivy@example.com', 'oldpass123')).body.err, '账号或密码错误');
    assert.equal((await login(svc, 'ivy@example.com', 'newpass456')).status, 200);
  });
});

describe('limits', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(async () => { await svc?.stop(); });

  test('login attempts per address are limited; other addresses go on', async () => {
    let last;
    for (let i = 0; i < 31; i++) last = await post(svc, '/api/sms/login', { phone: '13800138000', code: '123456' }, { from: '127.0.0.5' });
    assert.equal(last.status, 429);
    assert.equal(last.body.err, '操作太频繁，请 20 秒后再试');
    assert.ok(Number(last.headers['retry-after']) > 0);
    assert.equal((await post(svc, '/api/sms/login', { phone: '13800138000', code: '123456' }, { from: '127.0.0.6' })).status, 400);
  });

  test('SMS codes per address and hour are limited', async () => {
    for (let i = 0; i < 10; i++) {
      const r = await post(svc, '/api/sms/send', { phone: '1380000' + String(1000 + i), slide_sid: await slider(svc, '127.0.0.7') }, { from: '127.0.0.7' });
      assert.equal(r.status, 200, JSON.stringify(r.body));
    }
    const over = await post(svc, '/api/sms/send', { phone: '13800009999', slide_sid: await slider(svc, '127.0.0.7') }, { from: '127.0.0.7' });
    assert.equal(over.status, 429);
    assert.equal(over.body.err, '本机获取验证码过于频繁，请一小时后再试');
  });

  test('a preflight may carry Authorization from the shell\'s asset origin only', async () => {
    const ask = (origin) => call(svc, '/api/session/check', { method: 'OPTIONS', headers: {
      Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' } });
    const shell = await ask('veltra://app');
    assert.equal(shell.headers['access-control-allow-headers'], 'Content-Type, Authorization, X-TP-Local-Key');
    assert.equal(shell.headers['access-control-allow-origin'], 'veltra://app');
    const other = await ask(`http://localhost:${svc.port}`);
    assert.equal(other.headers['access-control-allow-headers'], 'Content-Type');
  });

  test('account bodies are small JSON objects', async () => {
    const big = await post(svc, '/api/login', { email: 'x@example.com', password: 'p'.repeat(5000) });
    assert.equal(big.status, 413);
    const notObject = await call(svc, '/api/login', { method: 'POST', body: [1, 2] });
    assert.equal(notObject.status, 400);
    const wrongType = await post(svc, '/api/login', { email: 5, password: 'abcd1234' });
    assert.equal(wrongType.status, 400);
    assert.equal(wrongType.body.err, '字段 email 应为文本');
  });
});

// The signed-in account's own security paths through the real veltra-service and its store:
// devices and remote logout, the login history, password change, phone binding through an SMS
// gateway stand-in, and deleting an e-mail and an SMS account with the store read afterwards.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { sqlite, dbOf, EXPIRED, call, post, slider, register, login, until } from '../support/accounts.mjs';

const CHROME_WIN = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

let svc, gw, received;
// The newest code the gateway got for `phone` and `purpose`.
const codeFor = (phone, purpose) => until(() => {
  const hit = [...received].reverse().find((m) => m.phone === phone && m.purpose === purpose);
  return hit && hit.code;
}, `the ${purpose} code for ${phone}`);
const wrongCode = (code) => (code === '000000' ? '111111' : '000000');
// Every gateway message is for a new phone or a minute later: the resend wait is moved back.
const forgetResendWait = () => sqlite(dbOf(svc), 'UPDATE sms_codes SET created = created - 61');

async function smsAccount(phone) {
  assert.equal((await post(svc, '/api/sms/send', { phone, slide_sid: await slider(svc) })).status, 200);
  const r = await post(svc, '/api/sms/login', { phone, code: await codeFor(phone, 'login') });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}

// Each group gets its own service (the per-address login limit is the service's) and gateway.
function withService() {
  before(async () => {
    received = [];
    gw = http.createServer((req, res) => {
      let raw = '';
      req.on('data', (d) => (raw += d));
      req.on('end', () => { received.push(JSON.parse(raw)); res.writeHead(200).end('{}'); });
    });
    await new Promise((r) => gw.listen(0, '127.0.0.1', r));
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-sec-'));
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ smsGateway: `http://127.0.0.1:${gw.address().port}/send` }));
    svc = await startService({ dataDir });
  });
  after(async () => {
    await svc?.stop();
    gw?.close();
    if (svc) fs.rmSync(svc.dataDir, { recursive: true, force: true });
  });
}

describe('devices and the login history', () => {
  withService();

  test('each live session is a device; one is ended by its id, the others at once; another account\'s id does nothing', async () => {
    const here = await register(svc, 'dev@example.com', 'devpass123');
    const phone = await login(svc, 'dev@example.com', 'devpass123', '127.0.0.2');
    const third = await post(svc, '/api/login', { email: 'dev@example.com', password: 'devpass123', slide_sid: await slider(svc, '127.0.0.3') },
      { from: '127.0.0.3', headers: { 'User-Agent': CHROME_WIN } });
    const list = (await call(svc, '/api/user/sessions', { token: here.token })).body.list;
    assert.equal(list.length, 3);
    assert.deepEqual(Object.keys(list[0]).sort(), ['current', 'device', 'id', 'ip', 'loginAt']);
    assert.deepEqual(list.filter((s) => s.current).map((s) => s.ip), ['127.0.0.1']);
    const win = list.find((s) => s.ip === '127.0.0.3');
    assert.equal(win.device, 'Chrome · Windows');
    assert.ok(Math.abs(win.loginAt - Date.now() / 1000) < 120);
    const phoneId = list.find((s) => s.ip === '127.0.0.2').id;

    const stranger = await register(svc, 'stranger@example.com');
    const foreign = await post(svc, '/api/user/session/revoke', { sig: phoneId }, { token: stranger.token });
    assert.equal(foreign.status, 404);
    assert.equal(foreign.body.err, '该设备已退出，或不是当前账号的设备');
    assert.equal((await call(svc, '/api/session/check', { token: phone.body.token })).status, 200, 'untouched');

    assert.equal((await post(svc, '/api/user/session/revoke', { sig: phoneId }, { token: here.token })).body.revoked, 1);
    // Revoked means refused at once, on every path.
    for (const p of ['/api/session/check', '/api/user/me', '/api/script/list', '/api/user/sessions']) {
      const r = await call(svc, p, { token: phone.body.token });
      assert.deepEqual([r.status, r.body.err], [401, EXPIRED], p);
    }
    assert.equal((await post(svc, '/api/user/session/revoke', {}, { token: here.token })).status, 400);
    assert.equal((await post(svc, '/api/user/session/revoke', { sig: String(phoneId) }, { token: here.token })).status, 400);
    const rest = await post(svc, '/api/user/session/revoke', { all_other: true }, { token: here.token });
    assert.equal(rest.body.revoked, 1);
    assert.equal((await call(svc, '/api/session/check', { token: third.body.token })).status, 401);
    assert.deepEqual((await call(svc, '/api/user/sessions', { token: here.token })).body.list.map((s) => s.current), [true]);
  });

  test('the history lists the newest 30 attempts with failures and their detail; the store keeps no more', async () => {
    const r = await register(svc, 'hist@example.com', 'histpass1');
    assert.equal((await login(svc, 'hist@example.com', 'wrongpass1', '127.0.0.4')).status, 400);
    let list = (await call(svc, '/api/user/login_log', { token: r.token })).body.list;
    assert.deepEqual(list.map((e) => [e.result, e.method, e.detail, e.ip]),
      [['fail', '密码登录', '密码错误', '127.0.0.4'], ['ok', '注册', '', '127.0.0.1']]);
    assert.deepEqual(Object.keys(list[0]).sort(), ['detail', 'device', 'ip', 'method', 'result', 'time']);
    const db = dbOf(svc);
    const id = sqlite(db, "SELECT id FROM accounts WHERE acct = 'hist@example.com'");
    sqlite(db, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
      INSERT INTO login_log (account_id, result, method, device, ip, time, detail) SELECT ${id}, 'ok', '密码登录', 'old', '10.0.0.' || i, 1000 + i, '' FROM n`);
    assert.equal((await login(svc, 'hist@example.com', 'histpass1', '127.0.0.4')).status, 200);
    list = (await call(svc, '/api/user/login_log', { token: r.token })).body.list;
    assert.equal(list.length, 30);
    assert.equal(list[0].ip, '127.0.0.4');
    assert.equal(list[1].ip, '10.0.0.40');
    assert.equal(sqlite(db, `SELECT count(*) FROM login_log WHERE account_id = ${id}`), '30');
  });

  test('every path needs a login', async () => {
    for (const [method, p] of [['GET', '/api/user/sessions'], ['GET', '/api/user/login_log'], ['POST', '/api/user/session/revoke'],
      ['POST', '/api/password/change'], ['POST', '/api/phone/send'], ['POST', '/api/phone/bind'], ['POST', '/api/phone/unbind'],
      ['POST', '/api/account/delete/send'], ['POST', '/api/account/delete']]) {
      const r = await call(svc, p, { method, body: method === 'POST' ? {} : undefined });
      assert.deepEqual([r.status, r.body.err], [401, EXPIRED], p);
    }
  });
});

describe('password change', () => {
  withService();

  test('the old password is checked, the policy applied; every other session ends and this device gets a new token', async () => {
    const r = await register(svc, 'pw@example.com', 'oldpass123');
    const other = (await login(svc, 'pw@example.com', 'oldpass123', '127.0.0.5')).body;
    const change = async (body, withSlider = true) => post(svc, '/api/password/change',
      { ...body, slide_sid: withSlider ? await slider(svc) : '' }, { token: r.token });
    for (const [body, err] of [
      [{ old: '', next: 'newpass456' }, '请输入当前密码'],
      [{ old: 'oldpass123', next: 'short1' }, '新密码至少 8 位，且需包含字母和数字'],
      [{ old: 'oldpass123', next: 'lettersonly' }, '新密码至少 8 位，且需包含字母和数字'],
      [{ old: 'wrongpass1', next: 'newpass456' }, '当前密码错误'],
    ]) assert.equal((await change(body)).body.err, err, JSON.stringify(body));
    const unchecked = await change({ old: 'oldpass123', next: 'newpass456' }, false);
    assert.deepEqual([unchecked.status, unchecked.body.need_captcha], [403, true]);
    const log = (await call(svc, '/api/user/login_log', { token: r.token })).body.list;
    assert.deepEqual([log[0].result, log[0].method, log[0].detail], ['fail', '修改密码', '密码错误']);

    const done = await change({ old: 'oldpass123', next: 'newpass456' });
    assert.equal(done.status, 200, JSON.stringify(done.body));
    assert.notEqual(done.body.token, r.token);
    assert.ok(done.body.expires_at > Date.now() / 1000);
    assert.equal((await call(svc, '/api/session/check', { token: done.body.token })).status, 200);
    assert.equal((await call(svc, '/api/session/check', { token: r.token })).status, 401);
    assert.equal((await call(svc, '/api/session/check', { token: other.token })).status, 401);
    assert.equal((await login(svc, 'pw@example.com', 'oldpass123')).body.err, '账号或密码错误');
    assert.equal((await login(svc, 'pw@example.com', 'newpass456')).status, 200);
  });

  test('an SMS account has no password to change', async () => {
    const s = await smsAccount('13700000001');
    const r = await post(svc, '/api/password/change', { old: 'whatever1', next: 'newpass456', slide_sid: await slider(svc) }, { token: s.token });
    assert.equal(r.body.err, '验证码登录的账号没有设置密码');
  });
});

describe('phone binding', () => {
  withService();

  test('bind, change and unbind through the gateway; a phone of another account is refused', async () => {
    const r = await register(svc, 'bind@example.com');
    const me = async () => (await call(svc, '/api/user/me', { token: r.token })).body.user;
    const send = async (phone, token = r.token) => {
      forgetResendWait();
      const n = received.length;
      const sent = await post(svc, '/api/phone/send', { phone, slide_sid: await slider(svc) }, { token });
      if (sent.status === 200) await until(() => received.length > n, 'the code at the gateway');
      return sent;
    };
    const bind = async (phone, code, token = r.token) => post(svc, '/api/phone/bind', { phone, code, password: 'abcd1234', slide_sid: await slider(svc) }, { token });

    assert.equal((await send('12345')).body.err, '请输入正确的手机号');
    assert.equal((await send('13800000001')).status, 200);
    const code = await codeFor('13800000001', 'bind');
    assert.equal((await bind('13800000001', wrongCode(code))).body.err, '验证码错误');
    assert.equal((await post(svc, '/api/phone/bind', { phone: '13800000001', code, password: 'abcd1234', slide_sid: '' }, { token: r.token })).status, 403);
    assert.equal((await bind('13800000001', code)).status, 200);
    assert.equal((await me()).phone, '13800000001');
    assert.equal((await send('13800000001')).body.err, '该手机号已绑定当前账号');
    assert.equal((await bind('13800000001', code)).body.err, '验证码错误或已过期，请重新获取', 'the code is spent');

    // Bound: the reset code now reaches this phone.
    forgetResendWait();
    assert.equal((await post(svc, '/api/password/send', { phone: '13800000001', slide_sid: await slider(svc) })).status, 200);
    assert.ok(await codeFor('13800000001', 'reset'));

    // Another account's phone: the code goes out as to any phone (asking tells nothing); only
    // whoever holds the phone learns at binding that it is taken.
    const other = await register(svc, 'bind2@example.com');
    assert.equal((await send('13800000001', other.token)).status, 200);
    const taken = await post(svc, '/api/phone/bind', { phone: '13800000001', code: await codeFor('13800000001', 'bind'), password: 'abcd1234', slide_sid: await slider(svc) }, { token: other.token });
    assert.deepEqual([taken.status, taken.body.err], [409, '该手机号已绑定其他账号']);
    await smsAccount('13800000009');
    assert.equal((await send('13800000009')).status, 200);
    assert.equal((await bind('13800000009', await codeFor('13800000009', 'bind'))).body.err, '该手机号已绑定其他账号', "an SMS account's own number");

    // Change: a new number replaces the old one, which is free again.
    assert.equal((await send('13800000002')).status, 200);
    assert.equal((await bind('13800000002', await codeFor('13800000002', 'bind'))).status, 200);
    assert.equal((await me()).phone, '13800000002');
    assert.equal((await send('13800000001', other.token)).status, 200);

    assert.equal((await post(svc, '/api/phone/unbind', { password: 'abcd1234', slide_sid: await slider(svc) }, { token: r.token })).status, 200);
    assert.equal((await me()).phone, undefined);
    assert.equal((await post(svc, '/api/phone/unbind', { password: 'abcd1234', slide_sid: await slider(svc) }, { token: r.token })).body.err, '当前账号未绑定手机号');
  });

  test('an SMS account has nothing to bind', async () => {
    const s = await smsAccount('13700000002');
    const r = await post(svc, '/api/phone/send', { phone: '13700000003', slide_sid: await slider(svc) }, { token: s.token });
    assert.equal(r.body.err, '手机号登录的账号无需绑定手机');
  });
});

describe('account deletion', () => {
  withService();

  // Rows of account `id` in every table that names an account, and the account row itself.
  function leftOf(id) {
    const db = dbOf(svc);
    const tables = sqlite(db, "SELECT m.name FROM sqlite_schema m JOIN pragma_table_info(m.name) c WHERE m.type = 'table' AND c.name = 'account_id'").split('\n');
    assert.ok(tables.includes('scripts') && tables.includes('sessions') && tables.includes('login_log'), tables.join());
    const rows = Object.fromEntries(tables.map((t) => [t, Number(sqlite(db, `SELECT count(*) FROM "${t}" WHERE account_id = ${id}`))]));
    rows.accounts = Number(sqlite(db, `SELECT count(*) FROM accounts WHERE id = ${id}`));
    return Object.fromEntries(Object.entries(rows).filter(([, n]) => n > 0));
  }
  const rawStore = () => ['service.db', 'service.db-wal'].map((f) => {
    try { return fs.readFileSync(path.join(svc.dataDir, f)).toString('latin1'); } catch { return ''; }
  }).join('');
  const latin1 = (s) => Buffer.from(s, 'utf8').toString('latin1');

  test('an e-mail account: password and slider checked, then nothing of it stays in the store', async () => {
    const email = 'gone-account@example.com';
    const r = await register(svc, email, 'gonepass1');
    const id = Number(sqlite(dbOf(svc), `SELECT id FROM accounts WHERE acct = '${email}'`));
    // A table a later version adds is emptied too, as the AI records are.
    sqlite(dbOf(svc), 'CREATE TABLE IF NOT EXISTS later_records (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, text TEXT)');
    sqlite(dbOf(svc), `INSERT INTO later_records (account_id, text) VALUES (${id}, 'later-secret-record')`);
    const secret = '这是一篇只属于将被注销账号的稿件 unique-script-marker';
    for (const text of [secret, secret + ' 第二版']) {
      assert.equal((await call(svc, '/api/script', { method: 'PUT', token: r.token, body: { title: '告别稿', text } })).status, 200);
    }
    const rec = await post(svc, '/api/ai-records/add', { title: 'AI 稿', text: 'ai-record-marker 生成的稿件', meta: { mode: 'write' } }, { token: r.token });
    assert.equal(rec.status, 200, JSON.stringify(rec.body));
    assert.equal((await post(svc, '/api/kb', { text: '产品：kb-marker 拖把' }, { token: r.token })).status, 200);
    assert.equal((await post(svc, '/api/feedback', { text: '账号的反馈 feedback-marker', type: '其他', contact: 'wx-contact-marker' }, { token: r.token })).status, 200);
    await post(svc, '/api/phone/send', { phone: '13600000001', slide_sid: await slider(svc) }, { token: r.token });
    assert.equal((await post(svc, '/api/phone/bind', { phone: '13600000001', code: await codeFor('13600000001', 'bind'), password: 'gonepass1', slide_sid: await slider(svc) }, { token: r.token })).status, 200);
    const other = (await login(svc, email, 'gonepass1', '127.0.0.6')).body;
    assert.deepEqual(Object.keys(leftOf(id)).sort(), ['accounts', 'ai_records', 'feedback', 'knowledge_base', 'later_records', 'login_log', 'script_revisions', 'script_usage', 'scripts', 'sessions']);

    const del = async (body) => post(svc, '/api/account/delete', { ...body, slide_sid: await slider(svc) }, { token: r.token });
    assert.equal((await del({ password: '' })).body.err, '请先输入登录密码');
    assert.equal((await del({ password: 'wrongpass1' })).body.err, '登录密码错误');
    assert.equal((await post(svc, '/api/account/delete', { password: 'gonepass1' }, { token: r.token })).status, 403, 'no slider');
    assert.equal((await post(svc, '/api/account/delete/send', { slide_sid: '' }, { token: r.token })).body.err, '请输入登录密码以确认身份');
    assert.ok(leftOf(id).accounts, 'nothing deleted yet');

    assert.equal((await del({ password: 'gonepass1' })).status, 200);
    assert.deepEqual(leftOf(id), {});
    for (const t of [r.token, other.token]) assert.equal((await call(svc, '/api/session/check', { token: t })).status, 401);
    assert.equal(sqlite(dbOf(svc), "SELECT count(*) FROM feedback WHERE text LIKE '%feedback-marker' AND account_id IS NULL"), '1');
    // Nor who sent it, nor the slider checks of the addresses it used.
    assert.equal(sqlite(dbOf(svc), "SELECT contact || '|' || address || '|' || sender FROM feedback WHERE text LIKE '%feedback-marker'"), '||');
    assert.equal(sqlite(dbOf(svc), "SELECT count(*) FROM slide_challenges WHERE ip IN ('127.0.0.1', '127.0.0.6')"), '0');
    assert.equal(sqlite(dbOf(svc), "SELECT count(*) FROM sms_codes WHERE phone = '13600000001'"), '0');
    const raw = rawStore();
    for (const s of [email, 'unique-script-marker', latin1('只属于将被注销账号'), 'later-secret-record', 'ai-record-marker', 'kb-marker', 'wx-contact-marker'])
      assert.ok(!raw.includes(s), 'the store file still holds ' + s);
    assert.equal((await login(svc, email, 'gonepass1')).body.err, '账号或密码错误');
    // The name is free again.
    await register(svc, email, 'newpass789');
  });

  test('an SMS account confirms with a code sent to its own phone', async () => {
    const phone = '13600000002';
    const s = await smsAccount(phone);
    const id = Number(sqlite(dbOf(svc), `SELECT id FROM accounts WHERE acct = '${phone}'`));
    assert.equal((await call(svc, '/api/script', { method: 'PUT', token: s.token, body: { title: '短信账号的稿', text: 'sms-script-marker' } })).status, 200);
    const del = async (body) => post(svc, '/api/account/delete', { ...body, slide_sid: await slider(svc) }, { token: s.token });
    assert.equal((await del({ password: 'anything1' })).body.err, '请输入验证码');
    forgetResendWait();
    const sent = await post(svc, '/api/account/delete/send', { phone: '13999999999', slide_sid: await slider(svc) }, { token: s.token });
    assert.equal(sent.status, 200, JSON.stringify(sent.body));
    const code = await codeFor(phone, 'delete');
    assert.ok(!received.some((m) => m.phone === '13999999999'), 'the code goes to the account\'s own phone only');
    assert.equal((await del({ code: wrongCode(code) })).body.err, '验证码错误');
    assert.ok(leftOf(id).accounts);
    assert.equal((await del({ code })).status, 200);
    assert.deepEqual(leftOf(id), {});
    assert.equal(sqlite(dbOf(svc), `SELECT count(*) FROM sms_codes WHERE phone = '${phone}'`), '0');
    for (const m of ['sms-script-marker', phone]) assert.ok(!rawStore().includes(m), 'the store file still holds ' + m);
    assert.equal((await call(svc, '/api/user/me', { token: s.token })).status, 401);
  });
});

describe('a stolen session', () => {
  withService();

  test('binding or unbinding a phone asks for the password again; the other devices hear of it at their next check', async () => {
    const owner = await register(svc, 'stolen@example.com', 'ownerpass1');
    const thief = (await login(svc, 'stolen@example.com', 'ownerpass1', '127.0.0.7')).body;  // the same account on another device
    forgetResendWait();
    assert.equal((await post(svc, '/api/phone/send', { phone: '13500000005', slide_sid: await slider(svc, '127.0.0.7') }, { token: thief.token, from: '127.0.0.7' })).status, 200);
    const code = await codeFor('13500000005', 'bind');
    const bind = async (password) => post(svc, '/api/phone/bind', { phone: '13500000005', code, password, slide_sid: await slider(svc, '127.0.0.7') }, { token: thief.token, from: '127.0.0.7' });
    for (const [password, err] of [[undefined, '请输入登录密码以确认身份'], ['guess-pass-1', '登录密码错误']]) {
      const r = await bind(password);
      assert.deepEqual([r.status, r.body.err], [400, err]);
    }
    const me = async (token) => (await call(svc, '/api/user/me', { token })).body.user;
    assert.equal((await me(owner.token)).phone, undefined, 'no phone was bound');
    assert.equal((await bind('ownerpass1')).status, 200);

    // The other device is told once; the device that changed it is not.
    const check = async (token) => (await call(svc, '/api/session/check', { token })).body;
    assert.equal((await check(owner.token)).notice, '账号绑定的手机号已在另一台设备上改为 135****0005；如果不是你本人操作，请立即修改密码');
    assert.equal((await check(owner.token)).notice, undefined);
    assert.equal((await check(thief.token)).notice, undefined);

    const unbind = async (password, token) => post(svc, '/api/phone/unbind', { password, slide_sid: await slider(svc) }, { token });
    assert.equal((await unbind(undefined, owner.token)).body.err, '请输入登录密码以确认身份');
    assert.equal((await unbind('ownerpass1', owner.token)).status, 200);
    assert.equal((await check(thief.token)).notice, '账号已在另一台设备上解绑手机号；如果不是你本人操作，请立即修改密码');
  });

  test('after a password change the other devices are told why they were logged out, once', async () => {
    const a = await register(svc, 'told@example.com', 'toldpass1');
    const b = (await login(svc, 'told@example.com', 'toldpass1', '127.0.0.8')).body;
    const changed = await post(svc, '/api/password/change', { old: 'toldpass1', next: 'toldpass2', slide_sid: await slider(svc) }, { token: a.token });
    assert.equal(changed.status, 200, JSON.stringify(changed.body));
    const first = await call(svc, '/api/session/check', { token: b.token });
    assert.deepEqual([first.status, first.body.err], [401, '账号密码已在另一台设备上修改，这台设备已退出登录；如果不是你本人操作，请用绑定的手机重置密码']);
    const again = await call(svc, '/api/user/me', { token: b.token });
    assert.deepEqual([again.status, again.body.err], [401, '登录已过期，请重新登录']);
    assert.equal((await call(svc, '/api/session/check', { token: changed.body.token })).status, 200);
  });
});

// The profile view in real Chromium against the real service and store: the account card,
// usage, devices and remote logout across two browser contexts, the login history, the
// nickname, password change, phone binding through an SMS gateway stand-in, and deleting an
// e-mail and an SMS account (the store read with sqlite3, the browser storage key by key).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { workbenchEnv, openConsole, register, sessionKeys, waitShown, waitToast, shown } from './support.mjs';
import { sqlite, dbOf, EXPIRED } from '../support/accounts.mjs';
import { waitFor } from '../support/wait.mjs';

const text = (page, sel) => page.evaluate((s) => document.querySelector(s).textContent, sel);
const texts = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), sel);
const CHROME_WIN = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

async function api(svc, p, { body, token, headers = {} } = {}) {
  const h = { 'Content-Type': 'application/json', ...headers };
  if (token) h.Authorization = 'Bearer ' + token;
  const r = await fetch(svc.url + p, { method: body === undefined ? 'GET' : 'POST', headers: h, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => ({})) };
}

// An SMS gateway stand-in: every message it got, newest last.
async function smsGateway(t) {
  const got = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => (raw += d));
    req.on('end', () => { got.push(JSON.parse(raw)); res.writeHead(200).end('{}'); });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const code = (phone, purpose) => waitFor(() => {
    const m = [...got].reverse().find((x) => x.phone === phone && x.purpose === purpose);
    return m && m.code;
  }, { timeout: 10000, what: `${purpose} code for ${phone}` });
  return { url: `http://127.0.0.1:${server.address().port}/send`, got, code };
}

const putScript = (svc, token, title, text) => fetch(svc.url + '/api/script', {
  method: 'PUT', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token }, body: JSON.stringify({ title, text }) });

async function smsLogin(svc, gw, phone) {
  assert.equal((await api(svc, '/api/sms/send', { body: { phone, slide_sid: '' } })).status, 200);
  const r = await api(svc, '/api/sms/login', { body: { phone, code: await gw.code(phone, 'login') } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}

async function profile(env, acct, login, opts = {}) {
  const page = await openConsole(env, { ...opts, url: '#/profile', local: { ...sessionKeys(acct, login), ...(opts.local || {}) } });
  await page.waitForFunction(() => document.querySelectorAll('#pfLog .pf-item').length > 0);
  return page;
}

// Counts the login dialog's openings (hidden → shown) and the toasts from now on.
const countDialogs = (page) => page.evaluate(() => {
  window.__dialogs = 0;
  window.__toasts = [];
  const toast = window.toast;
  window.toast = (m) => { window.__toasts.push(m); return toast(m); };
  let was = document.getElementById('mLogin').classList.contains('show');
  new MutationObserver(() => {
    const now = document.getElementById('mLogin').classList.contains('show');
    if (now && !was) window.__dialogs++;
    was = now;
  }).observe(document.getElementById('mLogin'), { attributes: true, attributeFilter: ['class'] });
});

describe('the profile view', () => {
  test('logged out it opens the login dialog', async (t) => {
    const env = await workbenchEnv(t);
    const page = await openConsole(env, { url: '#/profile' });
    await waitShown(page, '#mLogin');
    assert.equal(await text(page, '#pfShows'), '—');
    assert.equal(await text(page, '#pfScripts'), '—');
  });

  test('account card, usage, devices, the history with a failed attempt, settings rows; the nickname shows as text', async (t) => {
    const env = await workbenchEnv(t);
    const login = await register(env.svc, 'card@example.com', 'cardpass1');
    await api(env.svc, '/api/login', { body: { email: 'card@example.com', password: 'wrongpass1', slide_sid: '' } });
    await api(env.svc, '/api/login', { body: { email: 'card@example.com', password: 'cardpass1', slide_sid: '' }, headers: { 'User-Agent': CHROME_WIN } });
    for (const title of ['一', '二']) await putScript(env.svc, login.token, title, '台词' + title);
    const month = new Date().getMonth() + 1;
    const other = (month % 12) + 1;
    const hist = [{ title: 'a', time: `${month}月3日 20:00`, dur: 5 }, { title: 'b', time: `${month}月9日 21:00`, dur: 5 }, { title: 'c', time: `${other}月1日 20:00`, dur: 5 }];
    const page = await profile(env, 'card@example.com', login, { local: { nuvra_perf_hist: hist } });

    assert.equal(await text(page, '#pfName'), 'card@example.com');
    assert.equal(await text(page, '#pfAv'), 'C');
    assert.equal(await text(page, '#pfAcct'), '邮箱 car***@example.com');
    assert.equal(await text(page, '#pfCreated'), new Date().toLocaleDateString('zh-CN'));
    assert.equal(await text(page, '#pfShows'), '2');
    await page.waitForFunction(() => document.getElementById('pfScripts').textContent === '2');

    const devices = await texts(page, '#pfDevices .pf-item');
    assert.equal(devices.length, 2);
    assert.match(devices.find((d) => d.includes('当前设备')), /^本.*当前设备登录于 \d{4}\/\d\d\/\d\d \d\d:\d\d · IP 127\.0\.0\.1$/);
    assert.match(devices.find((d) => !d.includes('当前设备')), /^器Chrome · Windows登录于 .* · IP 127\.0\.0\.1退出$/);
    assert.equal(await text(page, '#pfRevokeAll'), '退出其他设备（1）');
    const log = await texts(page, '#pfLog .pf-item');
    assert.equal(log.length, 3);
    assert.match(log[1], /^败密码登录 · 程序\d{4}\/.* · IP 127\.0\.0\.1 · 密码错误失败$/);
    assert.match(log[2], /^成注册 · 程序.*成功$/);

    assert.equal(await text(page, '#pfAiState'), '未配置');
    await page.evaluate(() => AIConfig.save({ model: 'qwen2.5:7b' }));
    await page.click('#pfAiCfg');
    await waitShown(page, '#aiCfgPop');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('pfAiState').textContent.startsWith('已配置 · '));
    await page.click('#pfAsr');
    await waitToast(page, '已在本地运行，无需切换');
    assert.equal(await text(page, '#pfPwState'), '已设置');
    assert.equal(await shown(page, '#pfPwBtn'), true);
    assert.equal(await text(page, '#pfPhoneState'), '未绑定');
    assert.equal(await text(page, '#pfPhoneBtn'), '绑定');

    // A nickname of 24 characters with markup and emoji, padded with blanks.
    const nick = '<img src=x>😀😀昵称&amp;一二三四';
    assert.equal(Array.from(nick).length, 24);
    await page.click('#pfEdit');
    await page.fill('#pfNick', '  ' + nick + '  ');
    await page.click('#pfSave');
    await waitToast(page, '已保存');
    assert.equal(await text(page, '#pfName'), nick);
    assert.equal(await text(page, '#acctName'), nick);
    assert.equal(await page.evaluate(() => localStorage.getItem('tp_account_nick')), nick);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img[src=x]').length), 0);
    await page.fill('#pfNick', nick + '多');
    await page.click('#pfSave');
    await waitToast(page, '昵称最多 24 个字');

    // The next login on another page takes the nickname over from the service.
    const fresh = await openConsole(env, { url: '#/home' });
    await fresh.evaluate(([t]) => acctOnAuth({ account: 'card@example.com', token: t, expires_at: null }), [login.token]);
    await fresh.waitForFunction((n) => ACCT.nickname === n, nick);
    assert.deepEqual([...page.errors, ...fresh.errors], []);
  });

  test('two contexts on one account: one logs the other out, which meets a 401 and the dialog once', async (t) => {
    const env = await workbenchEnv(t);
    const mine = await register(env.svc, 'two@example.com', 'twopass12');
    const theirs = (await api(env.svc, '/api/login', { body: { email: 'two@example.com', password: 'twopass12', slide_sid: '' } })).body;
    const a = await profile(env, 'two@example.com', mine);
    const b = await profile(env, 'two@example.com', theirs);
    await countDialogs(b);
    await a.click('#pfDevices .pf-item button');
    await waitToast(a, '已退出该设备');
    await a.waitForFunction(() => document.querySelectorAll('#pfDevices .pf-item').length === 1);
    assert.equal(await shown(a, '#pfRevokeAll'), false);

    await b.evaluate(() => { location.hash = '#/home'; location.hash = '#/profile'; });
    await waitToast(b, EXPIRED);
    await waitShown(b, '#mLogin');
    assert.equal(await b.evaluate(() => TPAuth.state()), 'anon');
    // The module's own dialog comes 1200 ms after the expiry: it must not open a second one.
    await b.evaluate(() => new Promise((r) => setTimeout(r, 1500)));
    assert.equal(await b.evaluate(() => window.__dialogs), 1);
    assert.deepEqual(await b.evaluate(() => window.__toasts), [EXPIRED]);
    assert.deepEqual([...a.errors, ...b.errors], []);
  });
});

describe('password change', () => {
  test('checks in the popup; success keeps this page logged in with a new token while the other context is out', async (t) => {
    const env = await workbenchEnv(t);
    const mine = await register(env.svc, 'change@example.com', 'oldpass123');
    const theirs = (await api(env.svc, '/api/login', { body: { email: 'change@example.com', password: 'oldpass123', slide_sid: '' } })).body;
    const page = await profile(env, 'change@example.com', mine);
    const other = await profile(env, 'change@example.com', theirs);
    await page.click('#pfPwBtn');
    await waitShown(page, '#pfPwPop');
    await page.keyboard.press('Escape');
    await waitShown(page, '#pfPwPop', false);
    await page.click('#pfPwBtn');
    await waitShown(page, '#pfPwPop');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'pfPwOld');
    const attempt = async (old, next, again, want) => {
      await page.fill('#pfPwOld', old);
      await page.fill('#pfPwNew', next);
      await page.fill('#pfPwNew2', again);
      await page.click('#pfPwGo');
      await page.waitForFunction((w) => document.getElementById('pfPwMsg').textContent === w, want);
    };
    await attempt('', 'newpass456', 'newpass456', '请输入当前密码');
    await attempt('oldpass123', 'short1', 'short1', '新密码至少 8 位，且需包含字母和数字');
    await attempt('oldpass123', 'onlyletters', 'onlyletters', '新密码至少 8 位，且需包含字母和数字');
    await attempt('oldpass123', 'newpass456', 'newpass789', '两次输入的新密码不一致');
    await attempt('wrongpass1', 'newpass456', 'newpass456', '当前密码错误');
    await page.fill('#pfPwOld', 'oldpass123');
    await page.click('#pfPwGo');
    await waitToast(page, '密码已修改，其他设备已退出登录');
    assert.equal(await shown(page, '#pfPwPop'), false);
    const token = await page.evaluate(() => localStorage.getItem('tp_account_token'));
    assert.notEqual(token, mine.token);
    assert.equal(await page.evaluate(() => TPAuth.state()), 'authed');
    const exp = Number(await page.evaluate(() => localStorage.getItem('tp_account_exp')));
    assert.ok(exp > Date.now() + 6 * 86400e3);
    assert.equal((await api(env.svc, '/api/session/check', { token })).status, 200);
    // This page goes on working; the other context is out at its next request.
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#pfDevices .pf-item').length === 1);
    assert.equal(await shown(page, '#mLogin'), false);
    await other.evaluate(() => { location.hash = '#/home'; location.hash = '#/profile'; });
    // The session's end is said once, in the service's own words (why it ended).
    await waitToast(other, '账号密码已在另一台设备上修改，这台设备已退出登录；如果不是你本人操作，请用绑定的手机重置密码');
    await waitShown(other, '#mLogin');
    assert.equal((await api(env.svc, '/api/login', { body: { email: 'change@example.com', password: 'newpass456', slide_sid: '' } })).status, 200);
  });

  test('cancelling the slider clears the progress text and sends nothing', async (t) => {
    const env = await workbenchEnv(t, { settings: { slider: true } });
    // With the check on, registration needs a passed slider too.
    const sid = (await api(env.svc, '/api/slide/start', { body: {} })).body.sid;
    await new Promise((r) => setTimeout(r, 350));  // the drag's time, which the service measures itself
    await api(env.svc, '/api/slide/verify', { body: { sid, secs: 1, steps: 20 } });
    const mine = (await api(env.svc, '/api/register', { body: { email: 'cancel@example.com', password: 'oldpass123', agree: true, slide_sid: sid } })).body;
    const page = await profile(env, 'cancel@example.com', mine);
    const sent = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/password/change')) sent.push(r); });
    await page.click('#pfPwBtn');
    await page.fill('#pfPwOld', 'oldpass123');
    await page.fill('#pfPwNew', 'newpass456');
    await page.fill('#pfPwNew2', 'newpass456');
    await page.click('#pfPwGo');
    await page.waitForSelector('#mSlide.show');
    await page.click('#tpaSlideX');
    await page.waitForSelector('#mSlide:not(.show)', { state: 'attached' });
    assert.equal(await text(page, '#pfPwMsg'), '');
    assert.equal(await page.evaluate(() => document.getElementById('pfPwGo').disabled), false);
    assert.deepEqual(sent, []);
  });
});

describe('phone binding', () => {
  test('bind, change and unbind through the gateway', async (t) => {
    const gw = await smsGateway(t);
    const env = await workbenchEnv(t, { settings: { smsGateway: gw.url } });
    const PASSWORD = 'phonepass1';
    const login = await register(env.svc, 'phone@example.com', PASSWORD);
    const page = await profile(env, 'phone@example.com', login);
    const bindTo = async (phone, title) => {
      await page.click('#pfPhoneBtn');
      await waitShown(page, '#pfPhonePop');
      assert.equal(await text(page, '#pfPhTitle'), title);
      await page.fill('#pfPhNum', '1234');
      await page.click('#pfPhSend');
      assert.equal(await text(page, '#pfPhMsg'), '请输入正确的手机号');
      await page.fill('#pfPhNum', phone);
      await page.click('#pfPhGo');
      assert.equal(await text(page, '#pfPhMsg'), '请输入验证码');
      await page.click('#pfPhSend');
      await page.waitForFunction(() => document.getElementById('pfPhMsg').textContent === '验证码已发送，5 分钟内有效');
      assert.match(await text(page, '#pfPhSend'), /^\d+ 秒后重发$/);
      await page.fill('#pfPhCode', await gw.code(phone, 'bind'));
      await page.click('#pfPhGo');
      assert.equal(await text(page, '#pfPhMsg'), '请先输入登录密码');
      await page.fill('#pfPhPw', 'wrongpass9');
      await page.click('#pfPhGo');
      await page.waitForFunction(() => document.getElementById('pfPhMsg').textContent === '登录密码错误');
      await page.fill('#pfPhPw', PASSWORD);
      await page.click('#pfPhGo');
      await waitShown(page, '#pfPhonePop', false);
      await waitToast(page, '手机号已绑定，可用于自助找回密码');
    };
    await bindTo('13800001111', '绑定手机号');
    await page.waitForFunction(() => document.getElementById('pfPhoneState').textContent === '138****1111');
    assert.equal(await text(page, '#pfPhoneBtn'), '换绑');
    await bindTo('13800002222', '换绑手机号');
    await page.waitForFunction(() => document.getElementById('pfPhoneState').textContent === '138****2222');
    assert.equal(sqlite(dbOf(env.svc), "SELECT phone FROM accounts WHERE acct = 'phone@example.com'"), '13800002222');

    // A phone that is another account's: the code goes out as to any phone, and binding with it
    // is refused with the service's text.
    await smsLogin(env.svc, gw, '13800003333');
    sqlite(dbOf(env.svc), 'UPDATE sms_codes SET created = created - 61');  // the resend wait
    const sent = gw.got.length;
    await page.click('#pfPhoneBtn');
    await page.fill('#pfPhNum', '13800003333');
    await page.click('#pfPhSend');
    await page.waitForFunction(() => document.getElementById('pfPhMsg').textContent === '验证码已发送，5 分钟内有效');
    await waitFor(() => gw.got.length > sent, { what: 'the bind code at the gateway' });
    await page.fill('#pfPhCode', await gw.code('13800003333', 'bind'));
    await page.fill('#pfPhPw', PASSWORD);
    await page.click('#pfPhGo');
    await page.waitForFunction(() => document.getElementById('pfPhMsg').textContent === '该手机号已绑定其他账号');
    assert.equal(await page.evaluate(() => document.getElementById('pfPhGo').disabled), false);

    let asked = null;
    await page.fill('#pfPhPw', '');
    await page.click('#pfPhUnbind');
    assert.equal(await text(page, '#pfPhMsg'), '请先输入登录密码');
    await page.fill('#pfPhPw', PASSWORD);
    page.once('dialog', (d) => { asked = d.message(); d.accept(); });
    await page.click('#pfPhUnbind');
    await waitToast(page, '已解绑手机号');
    assert.equal(asked, '解绑后将无法用该手机号自助找回密码，确定解绑？');
    await page.waitForFunction(() => document.getElementById('pfPhoneState').textContent === '未绑定');
    assert.equal(sqlite(dbOf(env.svc), "SELECT phone IS NULL FROM accounts WHERE acct = 'phone@example.com'"), '1');
    assert.deepEqual(page.errors, []);
  });
});

describe('account deletion', () => {
  const LEFT = { tp_ai_cfg_v1: { model: 'keep-me' }, 'nuvra.skin': { m: 'dark', c: 'blue' }, tp_settings: { fontSize: 40 } };
  const GONE = { tp_scripts: [{ title: 'x', text: 'y', updated: 1 }], tp_invite: 'AB12', tp_handoff: { title: 'x', ts: 1 },
    tp_extract_text: '提取', tp_extract_title: '标题', bnStScript: { x: { 最好: 2 } } };
  const GONE_SESSION = { tp_handoff_consume: { title: 'x', text: 'y' }, tp_prefill_text: 't', tp_prefill_title: 'p' };
  const ACCOUNT_KEYS = ['tp_account_token', 'tp_account_email', 'tp_account_nick', 'tp_account_exp'];
  // The upgrade log that the about view seeds at load belongs to this computer: it stays.
  const DEVICE = ['tp_first_run_v1', 'tp_update_log_v1'];

  // Rows of the account left in any table that names an account, and its own row.
  function rowsLeft(svc, id) {
    const db = dbOf(svc);
    const tables = sqlite(db, "SELECT m.name FROM sqlite_schema m JOIN pragma_table_info(m.name) c WHERE m.type = 'table' AND c.name = 'account_id' AND m.name <> 'feedback'").split('\n');
    return tables.concat('accounts').map((tbl) => Number(sqlite(db, `SELECT count(*) FROM "${tbl}" WHERE ${tbl === 'accounts' ? 'id' : 'account_id'} = ${id}`)))
      .reduce((a, b) => a + b, 0);
  }
  const storage = (page) => page.evaluate(() => [Object.keys(localStorage).sort(), Object.keys(sessionStorage).sort()]);
  async function expectDeleted(page, svc, id) {
    await waitToast(page, '账号已注销，相关数据已删除');
    await page.waitForFunction(() => location.hash === '#/about');
    assert.equal(await page.evaluate(() => TPAuth.state()), 'anon');
    assert.equal(await shown(page, '#pfDelPop'), false);
    assert.equal(await shown(page, '#mLogin'), false, 'a deletion is a logout without a dialog');
    const [local, session] = await storage(page);
    assert.deepEqual(local, [...Object.keys(LEFT), ...DEVICE].sort());
    assert.deepEqual(session, []);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tp_ai_cfg_v1'))), LEFT.tp_ai_cfg_v1);
    assert.equal(rowsLeft(svc, id), 0);
  }

  test('an e-mail account: the password is checked, then the store and exactly the listed keys are empty of it', async (t) => {
    const env = await workbenchEnv(t);
    const login = await register(env.svc, 'bye@example.com', 'byepass12');
    await putScript(env.svc, login.token, '稿', '内容');
    const id = Number(sqlite(dbOf(env.svc), "SELECT id FROM accounts WHERE acct = 'bye@example.com'"));
    const page = await profile(env, 'bye@example.com', login, { local: { ...LEFT, ...GONE }, session: GONE_SESSION });
    const [before] = await storage(page);
    assert.deepEqual(before, [...ACCOUNT_KEYS, ...Object.keys(LEFT), ...Object.keys(GONE), ...DEVICE].sort());
    await page.click('#pfDelBtn');
    await waitShown(page, '#pfDelPop');
    assert.equal(await shown(page, '#pfDelCodeRow'), false);
    assert.deepEqual(await texts(page, '#pfDelPop .pf-warn p'), ['此操作不可恢复。请确认以下后果：',
      '您的全部稿件、素材、AI 生成历史将被永久删除，删除后无法找回；', '账号下所有登录设备将同时退出，邀请返现余额一并清零；', '请先备份需要的稿件内容。']);
    await page.click('#pfDelGo');
    assert.equal(await text(page, '#pfDelMsg'), '请先输入登录密码');
    await page.fill('#pfDelPw', 'wrongpass1');
    await page.press('#pfDelPw', 'Enter');
    await page.waitForFunction(() => document.getElementById('pfDelMsg').textContent === '登录密码错误');
    assert.equal(await text(page, '#pfDelGo'), '确认永久注销账号');
    assert.ok(rowsLeft(env.svc, id) > 0);
    await page.fill('#pfDelPw', 'byepass12');
    await page.click('#pfDelGo');
    await expectDeleted(page, env.svc, id);
    assert.equal((await api(env.svc, '/api/session/check', { token: login.token })).status, 401);
    assert.deepEqual(page.errors, []);
  });

  test('an SMS account: no password or phone buttons; it confirms with a code sent to its phone', async (t) => {
    const gw = await smsGateway(t);
    const env = await workbenchEnv(t, { settings: { smsGateway: gw.url } });
    const phone = '13900004444';
    const login = await smsLogin(env.svc, gw, phone);
    const id = Number(sqlite(dbOf(env.svc), `SELECT id FROM accounts WHERE acct = '${phone}'`));
    sqlite(dbOf(env.svc), 'UPDATE sms_codes SET created = created - 61');
    const page = await profile(env, phone, login, { local: { ...LEFT, ...GONE }, session: GONE_SESSION });
    await page.waitForFunction(() => document.getElementById('pfPwState').textContent === '未设置（验证码登录）');
    assert.equal(await shown(page, '#pfPwBtn'), false);
    assert.equal(await text(page, '#pfPhoneState'), '手机号登录账号');
    assert.equal(await shown(page, '#pfPhoneBtn'), false);
    assert.equal(await text(page, '#pfAcct'), '手机号 139****4444');

    await page.click('#pfDelBtn');
    await waitShown(page, '#pfDelCodeRow');
    assert.equal(await shown(page, '#pfDelPw'), false);
    assert.equal(await page.getAttribute('#pfDelCode', 'placeholder'), '请输入短信验证码以确认身份');
    await page.click('#pfDelGo');
    assert.equal(await text(page, '#pfDelMsg'), '请输入验证码');
    await page.click('#pfDelSend');
    const code = await gw.code(phone, 'delete');
    await page.fill('#pfDelCode', code === '000000' ? '111111' : '000000');
    await page.click('#pfDelGo');
    await page.waitForFunction(() => document.getElementById('pfDelMsg').textContent === '验证码错误');
    await page.fill('#pfDelCode', code);
    await page.press('#pfDelCode', 'Enter');
    await expectDeleted(page, env.svc, id);
    assert.equal(sqlite(dbOf(env.svc), `SELECT count(*) FROM sms_codes WHERE phone = '${phone}'`), '0');
    assert.deepEqual(page.errors, []);
  });
});

describe('pairing key', () => {
  test('"更换配对密钥" renews the key after a confirmation; a cancel changes nothing', async (t) => {
    const env = await workbenchEnv(t);
    const login = await register(env.svc, 'key@example.com');
    const page = await profile(env, 'key@example.com', login);
    const keyFile = () => fs.readFileSync(path.join(env.svc.dataDir, 'pairing.key'), 'utf8').trim();
    const before = keyFile();
    assert.equal(await text(page, '#pfRemote'), '去绑定');
    page.once('dialog', (d) => d.dismiss());
    await page.click('#pfRenewKey');
    assert.equal(keyFile(), before);
    let asked = null;
    page.once('dialog', (d) => { asked = d.message(); d.accept(); });
    await page.click('#pfRenewKey');
    await waitToast(page, '已更换配对密钥：已配对的手机都已断开，请用手机重新扫描电脑上「手机遥控」里的二维码。');
    assert.equal(asked, '更换后，已配对的手机都会断开，需要用手机重新扫描电脑上「手机遥控」里的二维码。确定更换？');
    assert.notEqual(keyFile(), before);
    assert.deepEqual(page.errors, []);
  });
});

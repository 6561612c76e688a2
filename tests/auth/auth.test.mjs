// The login state (TPAuth) and the login dialog (TPAuthUI) in real Chromium against the real
// veltra-service: the dialog's views and texts, the slider dragged with the mouse, SMS and
// password logins, two tabs moving together, 401s, a service that is down, and the stage
// carrying both modules.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, newPage } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { sqlite, codeFromLog } from '../support/accounts.mjs';
import { drag, trackMax } from '../support/slider.mjs';

// A host page as small as the workbench's wiring: the dialog's success goes to TPAuth.adopt.
// The toast records what it was asked to show.
const HOST = `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>host</title>
<script>window.toasts = []; function toast(m) { window.toasts.push(String(m)); }
window.authResults = [];
window.TP_AUTH_CONFIG = { onAuth: function (r) {
  window.authResults.push(r);
  TPAuth.adopt({ token: r.token, email: r.account, exp: r.expires_at ? r.expires_at * 1000 : Date.now() + 604800000 });
} };</script>
<script src="page-kit.js"></script><script src="service.js"></script><script src="auth-state.js"></script><script src="auth-ui.js"></script>
</head><body><p id="content">host</p></body></html>`;

function webDirWithHost() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-auth-web-'));
  for (const f of ['page-kit.js', 'service.js', 'auth-state.js', 'auth-ui.js'])
    fs.copyFileSync(path.join(repoRoot, 'web', f), path.join(dir, f));
  fs.writeFileSync(path.join(dir, 'host.html'), HOST);
  return dir;
}

async function api(svc, p, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = 'Bearer ' + token;
  const r = await fetch(svc.url + p, { method: body === undefined ? 'GET' : 'POST', headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: await r.json() };
}

async function apiSlider(svc) {
  const sid = (await api(svc, '/api/slide/start', {})).body.sid;
  await new Promise((r) => setTimeout(r, 350));  // the drag's time, which the service measures itself
  await api(svc, '/api/slide/verify', { sid, secs: 1, steps: 20 });
  return sid;
}

async function registerDirect(svc, email, password = 'abcd1234') {
  const r = await api(svc, '/api/register', { email, password, agree: true, slide_sid: await apiSlider(svc) });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}

const errText = (page) => page.textContent('#tpaErr');
async function waitErr(page, text) {
  await page.waitForFunction((t) => document.getElementById('tpaErr').textContent === t, text, { timeout: 10000 })
    .catch(async () => assert.fail(`error line "${await errText(page)}", wanted "${text}"`));
}

describe('login dialog', () => {
  let svc, web, browser;
  before(async () => {
    web = webDirWithHost();
    svc = await startService({ webDir: web });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await svc?.stop();
    fs.rmSync(web, { recursive: true, force: true });
  });

  async function host(query = '') {
    const page = await newPage(browser);
    await page.goto(svc.url + '/host.html' + query);
    await page.waitForFunction(() => document.getElementById('mLogin'));
    return page;
  }

  test('views, tabs, texts and the field rules in their order', async () => {
    const page = await host();
    await page.evaluate(() => TPAuth.openUI());
    assert.ok(await page.isVisible('#mLogin'));
    assert.ok(await page.isVisible('#tpaSmsPhone'));
    const brand = await page.textContent('.tpa-brand');
    for (const t of ['Nuvra提词', 'AI 写稿 · 直播副驾 · 违禁词检测', '一站式口播工具，登录后云端同步。', '· 稿件云端保存，多端不丢',
      '· 手机验证码登录，未注册自动建号', '· 数据加密存储，可随时注销删除']) assert.ok(brand.includes(t), t);
    assert.equal(await page.textContent('#tpaSmsGo'), '登 录 / 注 册');
    assert.match(await page.textContent('[data-view="sms"] .tpa-agree'), /^我已阅读并同意《用户协议》和《隐私政策》（首次验证将创建账号）$/);
    assert.equal(await page.getAttribute('.tpa-agree a[href="terms.html"]', 'target'), '_blank');

    // SMS: phone, then code, then the agreement.
    await page.click('#tpaSmsGo');
    await waitErr(page, '请输入正确的手机号');
    await page.fill('#tpaSmsPhone', '13812345678');
    await page.click('#tpaSmsGo');
    await waitErr(page, '请输入验证码');
    await page.fill('#tpaSmsCode', '1234');
    await page.click('#tpaSmsGo');
    await waitErr(page, '请先阅读并勾选同意《用户协议》和《隐私政策》');
    // Letters typed into the phone field are dropped: digits only.
    await page.fill('#tpaSmsPhone', '');
    await page.type('#tpaSmsPhone', '13a8b');
    assert.equal(await page.inputValue('#tpaSmsPhone'), '138');

    // Registration: policy, match, agreement; switching views clears the error line.
    await page.click('[data-tab="pwd"]');
    assert.equal(await errText(page), '');
    assert.ok(await page.isVisible('#tpaPwdEmail'));
    await page.click('#tpaPwdGo');
    await waitErr(page, '请填写邮箱');
    await page.fill('#tpaPwdEmail', 'a@example.com');
    await page.click('#tpaPwdGo');
    await waitErr(page, '请填写密码');
    await page.click('[data-go=\"reg\"]:visible');
    assert.ok(await page.evaluate(() => document.querySelector('[data-tab="pwd"]').classList.contains('on')), 'the password tab is lit for reg');
    await page.fill('#tpaRegEmail', 'a@example.com');
    const rules = [['abc12', '密码至少 8 位，且需包含字母和数字'], ['abcdefghij', '密码需同时包含字母和数字'], ['abcd1234', '两次输入的密码不一致']];
    for (const [pw, msg] of rules) {
      await page.fill('#tpaRegPass', pw);
      await page.click('#tpaRegGo');
      await waitErr(page, msg);
    }
    await page.fill('#tpaRegPass2', 'abcd1234');
    await page.click('#tpaRegGo');
    await waitErr(page, '请先阅读并勾选同意《用户协议》和《隐私政策》');
    await page.click('[data-go=\"pwd\"]:visible');
    await page.click('[data-go=\"sms\"]:visible');
    assert.equal(await errText(page), '', 'reg → sms clears the error');

    // The strength meter and its hint.
    await page.click('[data-tab="pwd"]');
    await page.click('[data-go=\"reg\"]:visible');
    const meter = [
      ['', 0, '8 位以上，需同时包含字母和数字；混合符号与更多位数更安全'],
      ['abc', 1, '强度：弱（至少 8 位且含字母和数字）'],
      ['abcdef123456', 2, '强度：中'],
      ['abcdef12345!', 3, '强度：强'],
    ];
    for (const [pw, level, hint] of meter) {
      await page.fill('#tpaRegPass', pw);
      assert.equal(await page.textContent('#tpaRegHint'), hint, pw);
      assert.equal(await page.getAttribute('#tpaRegMeter', 'class'), 'tpa-meter' + (level ? ' l' + level : ''), pw);
    }

    // Forget: its texts, and the way back.
    await page.click('[data-go=\"pwd\"]:visible');
    await page.click('[data-go=\"forget\"]:visible');
    assert.equal(await page.textContent('#tpaFgGo'), '重置密码并登录');
    const notes = await page.$$eval('[data-view="forget"] .tpa-note', (ps) => ps.map((p) => p.textContent));
    assert.deepEqual(notes, ['验证通过后将重置密码并自动登录', '未绑定手机号的邮箱账号，请联系客服重置']);
    await page.click('[data-go=\"sms\"]:visible');

    // The view is remembered between openings; the backdrop and × close, a click in the card does not.
    await page.click('[data-tab="pwd"]');
    await page.click('.tpa-card', { position: { x: 400, y: 20 } });
    assert.ok(await page.isVisible('#mLogin'));
    await page.mouse.click(5, 5);
    assert.ok(!(await page.isVisible('#mLogin')));
    await page.evaluate(() => TPAuthUI.open());
    assert.ok(await page.isVisible('#tpaPwdEmail'));
    await page.click('.tpa-x[title="关闭"]');
    assert.ok(!(await page.isVisible('#mLogin')));
    assert.deepEqual(page.errors, []);
  });

  test('the slider: 11 px short snaps back without a request, 10 px short passes and the code is sent', async () => {
    const page = await host();
    const verifies = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/slide/verify')) verifies.push(r.postDataJSON()); });
    await page.evaluate(() => TPAuth.openUI('sms'));
    await page.fill('#tpaSmsPhone', '13812340000');
    await page.click('#tpaSmsSend');
    await page.waitForSelector('#mSlide.show');
    assert.equal(await page.textContent('#mSlide h3'), '安全验证');
    assert.equal(await page.textContent('#tpaSlideTip'), '按住滑块拖到最右');
    const max = await trackMax(page);
    assert.ok(max > 200, 'track width ' + max);
    await drag(page, max - 11);
    // Snapped back: the handle is at the start again once its 0.18 s ease-out has run.
    await page.waitForFunction(() => document.getElementById('tpaSlideKnob').getBoundingClientRect().left ===
      document.getElementById('tpaSlideTrack').getBoundingClientRect().left && document.getElementById('tpaSlideKnob').style.left === '0px');
    assert.equal(verifies.length, 0);
    assert.ok(await page.isVisible('#mSlide'));
    await drag(page, max - 10);
    await page.waitForSelector('#mSlide:not(.show)', { state: 'attached' });
    assert.equal(verifies.length, 1);
    assert.ok(verifies[0].secs >= 0.3 && verifies[0].steps >= 10, JSON.stringify(verifies[0]));
    await waitErr(page, '验证码已发送，5 分钟内有效');
    assert.match(await page.textContent('#tpaSmsSend'), /^(60|59) 秒后重发$/);
    assert.ok(await page.isDisabled('#tpaSmsSend'));
    assert.match(svc.output(), /短信验证码 \d{6}（手机 138\*\*\*\*0000/);
  });

  test('the slider follows a finger: a touch drag to the end passes', async () => {
    const page = await newPage(browser, { hasTouch: true, viewport: { width: 420, height: 800 } });
    await page.goto(svc.url + '/host.html');
    await page.evaluate(() => TPAuth.openUI('sms'));
    assert.ok(!(await page.isVisible('.tpa-brand')), 'narrow screens hide the brand panel');
    await page.fill('#tpaSmsPhone', '13812345555');
    await page.click('#tpaSmsSend');
    await page.waitForSelector('#mSlide.show');
    const box = await page.locator('#tpaSlideKnob').boundingBox();
    const max = await trackMax(page);
    const cdp = await page.context().newCDPSession(page);
    const at = (dx) => [{ x: box.x + box.width / 2 + dx, y: box.y + box.height / 2 }];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(0) });
    for (let i = 1; i <= 16; i++) {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at((max * i) / 16) });
      await page.waitForTimeout(30);  // the drag's duration is what the check judges
    }
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await waitErr(page, '验证码已发送，5 分钟内有效');
    assert.deepEqual(page.errors, []);
  });

  test('a drag too fast is refused with the service text; closing the check sends nothing and leaves the button enabled', async () => {
    const page = await host();
    await page.evaluate(() => TPAuth.openUI('sms'));
    await page.fill('#tpaSmsPhone', '13812341111');
    await page.click('#tpaSmsSend');
    await page.waitForSelector('#mSlide.show');
    const box = await page.locator('#tpaSlideKnob').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 10 + (await trackMax(page)), box.y + 10, { steps: 2 });
    await page.mouse.up();
    await page.waitForFunction(() => document.getElementById('tpaSlideTip').classList.contains('bad'));
    assert.equal(await page.textContent('#tpaSlideTip'), '拖动太快了，请按住滑块慢慢拖到最右');
    await page.click('#tpaSlideX');
    assert.ok(!(await page.isVisible('#mSlide')));
    assert.ok(!(await page.isDisabled('#tpaSmsSend')));
    assert.equal(await page.textContent('#tpaSmsSend'), '获取验证码');
    assert.equal(await errText(page), '');
    assert.ok(!svc.output().includes('138****1111'));
  });

  test('after a drag too fast a person\'s drag passes: the page takes a fresh check for it', async () => {
    const page = await host();
    await page.evaluate(() => TPAuth.openUI('sms'));
    await page.fill('#tpaSmsPhone', '13812349999');
    await page.click('#tpaSmsSend');
    await page.waitForSelector('#mSlide.show');
    const fresh = page.waitForResponse((r) => r.url().endsWith('/api/slide/start') && r.request().method() === 'POST');
    const box = await page.locator('#tpaSlideKnob').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 10 + (await trackMax(page)), box.y + 10, { steps: 2 });
    await page.mouse.up();
    await page.waitForFunction(() => document.getElementById('tpaSlideTip').classList.contains('bad'));
    await fresh;  // the service voided the failed check
    // The handle is back at the start before it is taken again.
    await page.waitForFunction(() => { const k = document.getElementById('tpaSlideKnob').getBoundingClientRect(), t = document.getElementById('tpaSlideTrack').getBoundingClientRect(); return k.left - t.left < 4; });
    await drag(page, await trackMax(page));
    await page.waitForFunction(() => !document.getElementById('mSlide').classList.contains('show'));
    await codeFromLog(svc, '138****9999');
  });

  test('SMS login with the code from the console: onAuth, the login state and storage, markup stays text', async () => {
    const page = await host();
    await page.evaluate(() => { localStorage.setItem('tp_invite', 'ZX12'); TPAuth.openUI('sms'); });
    assert.equal(await page.inputValue('#tpaSmsInvite'), 'ZX12');
    await page.fill('#tpaSmsPhone', '13812342222');
    await page.click('#tpaSmsSend');
    await page.waitForSelector('#mSlide.show');
    await drag(page, await trackMax(page));
    await waitErr(page, '验证码已发送，5 分钟内有效');
    const code = /短信验证码 (\d{6})（手机 138\*\*\*\*2222/.exec(svc.output())[1];
    await page.fill('#tpaSmsCode', code);
    await page.check('#tpaSmsAgree');
    await page.click('#tpaSmsGo');
    await page.waitForFunction(() => window.authResults.length === 1);
    const [r] = await page.evaluate(() => window.authResults);
    assert.equal(r.account, '13812342222');
    assert.equal(r.isNew, true);
    assert.ok(r.expires_at > Date.now() / 1000);
    assert.ok(!(await page.isVisible('#mLogin')), 'the dialog closed');
    const st = await page.evaluate(() => ({ state: TPAuth.state(), user: TPAuth.user(), keys: ['tp_account_token', 'tp_account_email', 'tp_account_nick', 'tp_account_exp'].map((k) => localStorage.getItem(k)) }));
    assert.equal(st.state, 'authed');
    assert.equal(st.user.token, r.token);
    assert.deepEqual(st.keys, [r.token, '13812342222', '', String(r.expires_at * 1000)]);
    // While logged in the dialog never opens.
    await page.evaluate(() => TPAuth.openUI('sms'));
    assert.ok(!(await page.isVisible('#mLogin')));

    // Markup typed into a field is sent and shown as text, never as markup.
    await page.evaluate(() => TPAuth.logout());
    await page.evaluate(() => TPAuth.openUI('pwd'));
    await page.fill('#tpaPwdEmail', '<img src=x id=injected onerror="window.hacked=1">');
    await page.fill('#tpaPwdPass', 'whatever1');
    await page.click('#tpaPwdGo');
    await page.waitForSelector('#mSlide.show');
    await drag(page, await trackMax(page));
    await waitErr(page, '账号或密码错误');
    assert.equal(await page.$('#injected'), null);
    assert.equal(await page.evaluate(() => window.hacked), undefined);
    assert.deepEqual(page.errors, []);
  });

  test('register and password login through the dialog', async () => {
    const page = await host();
    await page.evaluate(() => TPAuth.openUI('reg'));
    await page.fill('#tpaRegEmail', 'dlg@example.com');
    await page.fill('#tpaRegPass', 'abcd1234');
    await page.fill('#tpaRegPass2', 'abcd1234');
    await page.check('#tpaRegAgree');
    await page.click('#tpaRegGo');
    await page.waitForSelector('#mSlide.show');
    await drag(page, await trackMax(page));
    await page.waitForFunction(() => window.authResults.length === 1);
    assert.deepEqual(await page.evaluate(() => [window.authResults[0].account, window.authResults[0].isNew, TPAuth.state()]), ['dlg@example.com', true, 'authed']);
    await page.evaluate(() => TPAuth.logout());
    await page.evaluate(() => TPAuth.openUI('pwd'));
    await page.fill('#tpaPwdEmail', 'dlg@example.com');
    await page.fill('#tpaPwdPass', 'abcd1234');
    await page.click('#tpaPwdGo');
    await page.waitForSelector('#mSlide.show');
    await drag(page, await trackMax(page));
    await page.waitForFunction(() => window.authResults.length === 2);
    assert.equal(await page.evaluate(() => window.authResults[1].isNew), false);
  });

  test('two tabs move together on login and logout', async () => {
    const context = await browser.newContext({ locale: 'zh-CN' });
    const a = await context.newPage(), b = await context.newPage();
    for (const p of [a, b]) await p.goto(svc.url + '/host.html');
    await b.evaluate(() => { window.seen = []; TPAuth.onChange((n) => window.seen.push(n.state)); });
    const s = await registerDirect(svc, 'tabs@example.com');
    await a.evaluate((t) => TPAuth.adopt({ token: t, email: 'tabs@example.com', exp: Date.now() + 3600e3 }), s.token);
    await b.waitForFunction(() => TPAuth.state() === 'authed');
    assert.deepEqual(await b.evaluate(() => [TPAuth.user().email, window.seen]), ['tabs@example.com', ['authed']]);
    await a.evaluate(() => TPAuth.logout());
    await b.waitForFunction(() => TPAuth.state() === 'anon');
    assert.equal(await b.evaluate(() => TPAuth.token()), null);
    // The logout reached the service: the token is void.
    assert.equal((await api(svc, '/api/session/check', undefined, s.token)).status, 401);
    await context.close();
  });

  test('a session lost while logged in: two 401s give one toast and one dialog, 1200 ms later', async () => {
    const s = await registerDirect(svc, 'lost@example.com');
    const page = await newPage(browser);
    await page.goto(svc.url + '/host.html');
    await page.evaluate((t) => TPAuth.adopt({ token: t, email: 'lost@example.com', exp: Date.now() + 3600e3 }), s.token);
    await page.evaluate(() => {
      window.opens = 0;
      new MutationObserver(() => { if (document.getElementById('mLogin').classList.contains('show')) window.opens++; })
        .observe(document.getElementById('mLogin'), { attributes: true, attributeFilter: ['class'] });
      window.lost = 0;
      addEventListener('tp:auth-lost', () => window.lost++);
    });
    await api(svc, '/api/logout', {}, s.token);  // revoked elsewhere
    const t0 = await page.evaluate(() => Date.now());
    const states = await page.evaluate(async () => [await TPAuth.verify(), TPAuth.expire('登录已过期，请重新登录')]);
    assert.deepEqual(states, ['anon', 'anon']);
    await page.waitForFunction(() => window.opens > 0);
    const t1 = await page.evaluate(() => Date.now());
    assert.ok(t1 - t0 >= 1150, 'the dialog waits for the page to draw: ' + (t1 - t0));
    assert.deepEqual(await page.evaluate(() => [window.toasts, window.opens, window.lost, TPAuth.state()]),
      [['登录已过期，请重新登录'], 1, 2, 'anon']);
    assert.ok(await page.isVisible('#tpaSmsPhone'), 'on the sms view');
    assert.equal(await page.evaluate(() => localStorage.getItem('tp_account_token')), null);
  });

  test('start-up: a revoked token ends anon without toast or dialog; a back parameter opens nothing', async () => {
    const s = await registerDirect(svc, 'start@example.com');
    await api(svc, '/api/logout', {}, s.token);
    const page = await newPage(browser);
    await page.goto(svc.url + '/host.html');
    await page.evaluate((t) => { localStorage.setItem('tp_account_email', 'start@example.com'); localStorage.setItem('tp_account_token', t); }, s.token);
    await page.goto(svc.url + '/host.html?back=%2Fx');
    await page.waitForFunction(() => TPAuth.state() === 'anon');
    assert.deepEqual(await page.evaluate(() => [window.toasts, document.getElementById('mLogin').classList.contains('show'), localStorage.length]), [[], false, 0]);
    // A valid token at start-up: checking, then authed with the name and expiry from the service.
    const ok = await registerDirect(svc, 'start2@example.com');
    await page.evaluate((t) => localStorage.setItem('tp_account_token', t), ok.token);
    await page.goto(svc.url + '/host.html?back=%2Fx');
    await page.waitForFunction(() => TPAuth.state() === 'authed');
    assert.deepEqual(await page.evaluate(() => [TPAuth.user().email, TPAuth.user().exp > Date.now(), location.search]), ['start2@example.com', true, '?back=%2Fx']);
    assert.ok(!(await page.evaluate(() => document.getElementById('mLogin').classList.contains('show'))));
  });

  test('a notice the account left for this session is shown once at the next check', async () => {
    const s = await registerDirect(svc, 'noticed@example.com');
    const page = await newPage(browser);
    await page.goto(svc.url + '/host.html');
    await page.evaluate((t) => TPAuth.adopt({ token: t, email: 'noticed@example.com', exp: Date.now() + 3600e3 }), s.token);
    // What another device's phone change leaves (the service side is tested with the paths).
    const said = '账号绑定的手机号已在另一台设备上改为 135****0005；如果不是你本人操作，请立即修改密码';
    sqlite(path.join(svc.dataDir, 'service.db'), `INSERT INTO session_notices (account_id, session_id, text, created)
      SELECT account_id, id, '${said}', strftime('%s') FROM sessions ORDER BY id DESC LIMIT 1`);
    assert.equal(await page.evaluate(() => TPAuth.verify()), 'authed');
    assert.equal(await page.evaluate(() => TPAuth.verify()), 'authed');
    assert.deepEqual(await page.evaluate(() => window.toasts), [said]);
  });

  test('require runs the action after the login it asked for', async () => {
    const page = await host();
    await page.evaluate(() => { window.ran = 0; window.now = TPAuth.require(() => window.ran++); });
    assert.deepEqual(await page.evaluate(() => [window.now, window.ran]), [false, 0]);
    assert.ok(await page.isVisible('#mLogin'));
    const s = await registerDirect(svc, 'req@example.com');
    await page.evaluate((t) => TPAuth.adopt({ token: t, email: 'req@example.com' }), s.token);
    await page.evaluate((t) => TPAuth.adopt({ token: t, email: 'req@example.com' }), s.token);  // unchanged: no second run
    assert.equal(await page.evaluate(() => window.ran), 1);
    assert.equal(await page.evaluate(() => TPAuth.require(() => window.ran++)), true);
    assert.equal(await page.evaluate(() => window.ran), 2);
  });
});

describe('login state with the service down', () => {
  test('a check that cannot reach the service keeps the session; logout still ends it at once', async () => {
    const web = webDirWithHost();
    const svc = await startService({ webDir: web });
    const browser = await launchBrowser();
    try {
      const page = await newPage(browser);
      await page.goto(svc.url + '/host.html');
      const s = await registerDirect(svc, 'down@example.com');
      await page.evaluate((t) => TPAuth.adopt({ token: t, email: 'down@example.com', exp: Date.now() + 3600e3 }), s.token);
      await svc.stop();
      assert.equal(await page.evaluate(() => TPAuth.verify()), 'authed');
      assert.equal(await page.evaluate(() => localStorage.getItem('tp_account_email')), 'down@example.com');
      assert.equal(await page.evaluate(() => TPAuth.logout()), 'anon');
      assert.equal(await page.evaluate(() => localStorage.getItem('tp_account_token')), null);
      assert.deepEqual(await page.evaluate(() => window.toasts), []);
    } finally {
      await browser.close();
      fs.rmSync(web, { recursive: true, force: true });
    }
  });

  test('with the check switched off every action goes on without a slider window', async () => {
    const web = webDirWithHost();
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-auth-off-'));
    fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ slider: false }));
    const svc = await startService({ webDir: web, dataDir: data });
    const browser = await launchBrowser();
    try {
      const page = await newPage(browser);
      const sent = [];
      page.on('request', (r) => { if (r.method() === 'POST' && /\/api\/(sms\/send|register)$/.test(r.url())) sent.push(r.postDataJSON()); });
      await page.goto(svc.url + '/host.html');
      await page.evaluate(() => TPAuth.openUI('sms'));
      await page.fill('#tpaSmsPhone', '13812343333');
      await page.click('#tpaSmsSend');
      await waitErr(page, '验证码已发送，5 分钟内有效');
      await page.evaluate(() => TPAuthUI.open('reg'));
      await page.fill('#tpaRegEmail', 'off@example.com');
      await page.fill('#tpaRegPass', 'abcd1234');
      await page.fill('#tpaRegPass2', 'abcd1234');
      await page.check('#tpaRegAgree');
      await page.click('#tpaRegGo');
      await page.waitForFunction(() => TPAuth.state() === 'authed');
      assert.deepEqual(sent.map((b) => b.slide_sid), ['', '']);
      assert.ok(!(await page.isVisible('#mSlide')));

      // The check is switched on after the code went out unchecked: the SMS login meets
      // need_captcha, passes the slider once and repeats the request with its sid.
      fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ slider: true }));
      const deadline = Date.now() + 8000;
      while (!(await api(svc, '/api/slide/start', {})).body.sid) {
        assert.ok(Date.now() < deadline, 'the service took the new setting');
        await new Promise((r) => setTimeout(r, 50));
      }
      const logins = [];
      page.on('request', (r) => { if (r.url().endsWith('/api/sms/login')) logins.push(r.postDataJSON()); });
      await page.evaluate(() => TPAuth.logout());
      await page.evaluate(() => TPAuth.openUI('sms'));
      const code = /短信验证码 (\d{6})（手机 138\*\*\*\*3333/.exec(svc.output())[1];
      await page.fill('#tpaSmsPhone', '13812343333');
      await page.fill('#tpaSmsCode', code);
      await page.check('#tpaSmsAgree');
      await page.click('#tpaSmsGo');
      await page.waitForSelector('#mSlide.show');
      await drag(page, await trackMax(page));
      await page.waitForFunction(() => TPAuth.state() === 'authed');
      assert.equal(logins.length, 2);
      assert.equal(logins[0].slide_sid, undefined);
      assert.match(logins[1].slide_sid, /^[\w-]{40,}$/);
    } finally {
      await browser.close();
      await svc.stop();
      fs.rmSync(web, { recursive: true, force: true });
      fs.rmSync(data, { recursive: true, force: true });
    }
  });
});

describe('the stage', () => {
  test('loads both modules: the dialog opens in its light scheme over the dark stage', async () => {
    const svc = await startService();
    const browser = await launchBrowser();
    try {
      const page = await newPage(browser, { viewport: { width: 1280, height: 800 } });
      await page.goto(svc.url + '/teleprompter.html');
      await page.waitForSelector('html[data-stage-ready]', { state: 'attached' });
      assert.deepEqual(await page.evaluate(() => [TPAuth.state(), !!document.getElementById('mSlide')]), ['anon', true]);
      await page.evaluate(() => TPAuth.openUI('pwd'));
      assert.ok(await page.isVisible('#tpaPwdEmail'));
      const colors = await page.evaluate(() => [getComputedStyle(document.querySelector('.tpa-card')).backgroundColor,
        getComputedStyle(document.getElementById('tpaPwdEmail')).backgroundColor, getComputedStyle(document.getElementById('tpaPwdEmail')).color]);
      assert.deepEqual(colors, ['rgb(255, 255, 255)', 'rgb(255, 255, 255)', 'rgb(26, 26, 24)']);
      assert.deepEqual(page.errors, []);
    } finally {
      await browser.close();
      await svc.stop();
    }
  });
});

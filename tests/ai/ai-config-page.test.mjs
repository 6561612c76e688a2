// AIConfig in real Chromium, served by the real veltra-service with the real login state: the
// relay route (endpoint rules, the key only in the body, provider errors, a stream kept open or
// cut) against a stand-in provider, and the local route whose direct request the browser
// refuses (no CORS) falling back to the local service.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, newPage } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { startFakeAI, PIECES } from '../support/fake-ai.mjs';
import { waitFor } from '../support/wait.mjs';

const KEY = 'sk-page-1234567890abcd';
const HOST = `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>ai host</title>
<script>window.toasts = []; function toast(m) { window.toasts.push(String(m)); }</script>
<script src="page-kit.js"></script><script src="service.js"></script><script src="auth-state.js"></script>
<script src="ai-config.js"></script></head><body><p>host</p></body></html>`;

function webDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-ai-web-'));
  for (const f of ['page-kit.js', 'service.js', 'auth-state.js', 'ai-config.js']) fs.copyFileSync(path.join(repoRoot, 'web', f), path.join(dir, f));
  fs.writeFileSync(path.join(dir, 'host.html'), HOST);
  return dir;
}

describe('AIConfig routes in Chromium', () => {
  let svc, ai, browser, page, dir, data, token;
  before(async () => {
    ai = await startFakeAI();
    dir = webDir();
    data = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-ai-data-'));
    fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ slider: false }));
    svc = await startService({ dataDir: data, webDir: dir, args: ['--unsafe-ai-relay-to-loopback-for-tests'] });
    const r = await fetch(svc.url + '/api/register', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'page@example.com', password: 'abcd1234', agree: true }) });
    token = (await r.json()).token;
    browser = await launchBrowser();
    page = await newPage(browser);
    await page.goto(svc.url + '/host.html');
    await page.evaluate((t) => TPAuth.adopt({ token: t, email: 'page@example.com', exp: Date.now() + 3600e3 }), token);
    await waitFor(() => page.evaluate(() => TPAuth.isAuthed()), { what: 'logged in' });
  });
  after(async () => {
    await browser.close();
    await svc.stop();
    await ai.close();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(data, { recursive: true, force: true });
  });

  // The stand-in provider under an address the page does not take for this machine (127.0.0.1
  // spelt as one number), so that the page uses the relay, which the test switch lets reach it.
  const far = () => ai.url.replace('127.0.0.1', '2130706433');

  // Saves `cfg` and chats once; resolves {text} or {err: {message, status, hint}} (with cut and partial for a cut answer).
  const chat = (cfg) => page.evaluate((c) => {
    AIConfig.clear();
    AIConfig.save(c);
    return AIConfig.chat([{ role: 'user', content: '你好' }]).then((text) => ({ text }),
      (e) => ({ err: Object.assign({ message: e.message, status: e.status, hint: e.hint }, e.cut ? { cut: true, partial: e.partial } : {}) }));
  }, cfg);

  test('relay: a bare host gets /v1/chat/completions; the key travels only in the body, never in a header or the address', async () => {
    const sent = [];
    page.on('request', (r) => { if (r.url().includes('/api/ai-byok')) sent.push({ url: r.url(), headers: r.headers(), body: r.postData() }); });
    const r = await chat({ baseUrl: far(), apiKey: KEY, model: 'm' });
    assert.deepEqual(r, { text: PIECES.join('') });
    assert.equal(ai.requests.at(-1).path, '/v1/chat/completions');
    assert.equal(ai.requests.at(-1).headers.authorization, 'Bearer ' + KEY);
    const out = sent.at(-1);
    assert.equal(out.url, svc.url + '/api/ai-byok');
    assert.equal(out.headers.authorization, 'Bearer ' + token);
    assert.ok(!JSON.stringify(out.headers).includes(KEY) && !out.url.includes(KEY));
    assert.deepEqual(JSON.parse(out.body), { url: far() + '/v1', key: KEY, model: 'm', messages: [{ role: 'user', content: '你好' }], temperature: 0.85 });
    // an address ending in /v and a number keeps it
    await chat({ baseUrl: far() + '/v4/', apiKey: KEY, model: 'm' });
    assert.equal(ai.requests.at(-1).path, '/v4/chat/completions');
  });

  test('relay: [DONE] with the connection left open resolves at once, and the upstream ends', async () => {
    const closed = ai.stats.closed;
    assert.deepEqual(await chat({ baseUrl: far() + '/v1', model: 'open' }), { text: PIECES.join('') });
    await waitFor(() => ai.stats.closed > closed, { what: 'the open upstream closed once the page stopped reading' });
  });

  test('relay: a provider error comes back with the service\'s Chinese text and hint; the session stays', async () => {
    const r = await chat({ baseUrl: far() + '/v1', apiKey: 'sk-wrong', model: 'e401' });
    assert.equal(r.err.status, 502);
    assert.equal(r.err.message, 'AI 服务商拒绝了你的 API Key（401）：<b>bad</b> key');
    assert.match(r.err.hint, /API Key/);
    assert.equal(await page.evaluate(() => TPAuth.isAuthed()), true);
    const cut = await chat({ baseUrl: far() + '/v1', model: 'cut' });
    assert.deepEqual(cut.err, { message: 'AI 服务商的回答中途断开', status: undefined, hint: '网络或模型服务中断了回答，请重试',
      cut: true, partial: '你好' }, 'a cut stream is no whole answer, and keeps what arrived');
    const empty = await chat({ baseUrl: '   ', model: 'm', prefer: 'auto' });
    assert.ok(empty.text === undefined, 'no address: the local route, which has no server here');
  });

  test('relay: a private target is refused with the service\'s text', async () => {
    const local = await startService({ dataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-ai-strict-')), webDir: dir });
    try {
      const p2 = await newPage(browser);
      await p2.goto(local.url + '/host.html');
      const r = await p2.evaluate(() => {
        AIConfig.save({ baseUrl: 'http://10.0.0.1/v1', model: 'm' });
        return AIConfig.chat([{ role: 'user', content: 'x' }]).then(() => null, (e) => ({ message: e.message, status: e.status }));
      });
      assert.deepEqual(r, { message: '登录已过期，请重新登录', status: 401 }, 'no login: the relay asks for one first');
      await p2.close();
    } finally {
      await local.stop();
      fs.rmSync(local.dataDir, { recursive: true, force: true });
    }
  });

  test('local route: the browser refuses the direct request (no CORS), the local service relays it', async () => {
    const posts = () => ai.requests.filter((q) => q.method === 'POST').length;
    const before = posts();
    const r = await chat({ baseUrl: ai.url + '/v1', model: 'm' });
    assert.deepEqual(r, { text: PIECES.join('') });
    assert.equal(posts(), before + 1, 'only the relayed request got through');
    assert.equal(ai.requests.at(-1).headers.origin, undefined, 'it came from the service, not the page');
    const names = await page.evaluate((u) => AIConfig.localModels(u), ai.url + '/api/chat');
    assert.deepEqual(names, ['qwen2.5:7b', 'llama3.1']);
    const report = await page.evaluate(() => AIConfig.test());
    assert.equal(report.ok, true);
    assert.equal(report.label, '本地模型（m）');
    assert.equal(report.reply, PIECES.join(''));
  });

  test('local route: a server that allows the page is called straight, and a 404 is not retried', async () => {
    const open = await startFakeAI({ cors: true });
    try {
      assert.deepEqual(await chat({ baseUrl: open.url + '/v1', model: 'm' }), { text: PIECES.join('') });
      assert.equal(open.requests.filter((q) => q.method === 'POST').length, 1);
      const r = await chat({ baseUrl: open.url + '/v1', model: 'e404' });
      assert.deepEqual(r.err, { message: '本地模型不可用（404）', status: 404, hint: '确认本地服务（LM Studio / vLLM 等）已启动并在该地址提供 OpenAI 兼容接口，且已加载模型' });
      assert.equal(open.requests.filter((q) => q.method === 'POST').length, 2, 'not asked again through the local service');
    } finally {
      await open.close();
    }
    assert.deepEqual(page.errors, []);
  });
});

// The model relay through the real veltra-service: ai-byok streams a stand-in provider's answer
// piece by piece with the user's key, relays error statuses in Chinese, keeps its clocks and its
// size cap, stops the upstream request when the page goes away, and refuses every target on this
// machine or a private network; ai-local and ai-local-models reach loopback model servers for
// loopback callers only.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../support/service.mjs';
import { startFakeAI, PIECES } from '../support/fake-ai.mjs';
import { waitFor } from '../support/wait.mjs';

const UNSAFE = '--unsafe-ai-relay-to-loopback-for-tests';
const KEY = 'sk-test-1234567890abcdef';

// A service whose accounts need no slider check (the account paths have their own tests).
async function serviceWith({ args = [], env = {} } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-ai-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
  const svc = await startService({ dataDir, args, env });
  const stop = svc.stop;
  svc.stop = async () => { await stop(); fs.rmSync(dataDir, { recursive: true, force: true }); };
  return svc;
}

async function account(svc, email) {
  const r = await fetch(svc.url + '/api/register', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: 'abcd1234', agree: true }),
  });
  const body = await r.json();
  assert.equal(r.status, 200, JSON.stringify(body));
  return body.token;
}

// POSTs and reports each piece of the answer as it arrives: resolves {status, headers, text,
// pieces, complete} at the end; `complete` is false when the answer was cut. onPiece(text, req)
// may destroy the request.
function stream(svc, p, body, { token, from = '127.0.0.1', onPiece, host } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = 'Bearer ' + token;
    const base = host ? `http://${host}:${svc.port}` : svc.url;
    const req = http.request(base + p, { method: 'POST', headers, localAddress: from, agent: false }, (res) => {
      const pieces = [];
      res.setEncoding('utf8');
      const done = (complete) => resolve({ status: res.statusCode, headers: res.headers, pieces, text: pieces.join(''), complete });
      res.on('data', (d) => { pieces.push(d); if (onPiece) onPiece(d, req); });
      res.on('end', () => done(res.complete));
      res.on('aborted', () => done(false));
      res.on('error', () => done(false));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

const chatBody = (url, model, extra = {}) => ({ url, key: KEY, model, messages: [{ role: 'user', content: '你好' }], temperature: 0.3, ...extra });
// The event records of a relayed stream; a line the cut left half written is skipped.
const records = (text) => text.split('\n').filter((l) => l.startsWith('data: {')).flatMap((l) => {
  try { return [JSON.parse(l.slice(6))]; } catch { return []; }
});
const contents = (text) => records(text).filter((j) => j.choices).map((j) => j.choices[0].delta.content).join('');
const cutNote = (text) => records(text).at(-1).error?.message;

describe('ai-byok against a loopback stand-in (test switch on)', () => {
  let svc, ai, token;
  before(async () => {
    ai = await startFakeAI();
    svc = await serviceWith({ args: [UNSAFE] });
    token = await account(svc, 'ai@example.com');
  });
  after(async () => { await svc.stop(); await ai.close(); });

  test('the first piece reaches the page before the provider finishes; key, model and stream reach the provider', async () => {
    let sawFirst;
    const first = new Promise((r) => (sawFirst = r));
    const answer = stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'gated'), { token, onPiece: (d) => sawFirst(d) });
    const got = await first;
    assert.match(got, /你/, 'the first piece came while the provider still held the rest');
    ai.release();
    const r = await answer;
    assert.equal(r.status, 200);
    assert.equal(r.complete, true);
    assert.match(r.headers['content-type'], /text\/event-stream/);
    assert.equal(contents(r.text), PIECES.join(''));
    assert.match(r.text, /data: \[DONE\]/);
    const up = ai.requests.at(-1);
    assert.equal(up.path, '/v1/chat/completions');
    assert.equal(up.headers.authorization, 'Bearer ' + KEY);
    assert.deepEqual(up.body, { model: 'gated', messages: [{ role: 'user', content: '你好' }], temperature: 0.3, stream: true });
    assert.equal(svc.output().includes(KEY), false, 'the key is never logged');
  });

  test('an address already ending in /chat/completions is used as is; no key sends no Authorization', async () => {
    const r = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1/chat/completions/', 'm', { key: '' }), { token });
    assert.equal(r.status, 200);
    assert.equal(ai.requests.at(-1).path, '/v1/chat/completions');
    assert.equal(ai.requests.at(-1).headers.authorization, undefined);
  });

  test('login required; bad bodies are refused in Chinese', async () => {
    const anon = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'm'));
    assert.equal(anon.status, 401);
    for (const [body, err] of [
      [chatBody(ai.url + '/v1', ''), '还没填模型名'],
      [chatBody(ai.url + '/v1', 'm', { messages: [] }), 'messages 不能为空'],
      [chatBody(ai.url + '/v1', 'm', { messages: [{ role: 'tool', content: 'x' }] }), '未知的 role：tool'],
      [chatBody(ai.url + '/v1', 'm', { key: 'sk-1\r\nX-Evil: 1' }), 'API Key 里有空格或不可见字符，请重新粘贴'],
    ]) {
      const r = await stream(svc, '/api/ai-byok', body, { token });
      assert.equal(r.status, 400, r.text);
      assert.equal(JSON.parse(r.text).err, err);
    }
  });

  test('provider error statuses come back as Chinese errors with the status; a wrong key is not a logout', async () => {
    for (const [model, status, sent, err] of [
      ['e401', 502, 401, /^AI 服务商拒绝了你的 API Key（401）：<b>bad<\/b> key$/],
      ['e404', 404, 404, /^AI 接口地址或模型名不对（404）/],
      ['e429', 429, 429, /^AI 服务商限流或额度已用完（429）/],
      ['e500', 500, 500, /^AI 服务商暂时出错（500）/],
    ]) {
      const r = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', model), { token });
      assert.equal(r.status, status, model);
      const body = JSON.parse(r.text);
      assert.equal(body.ok, false);
      assert.equal(body.status, sent);
      assert.match(body.err, err);
      if (model !== 'e500') assert.ok(body.hint, model + ' has a hint');
    }
  });

  test('the key never comes back: not from a provider repeating it in its 401 or in its stream, nor anything like a key', async () => {
    const refused = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'echo401'), { token });
    assert.equal(refused.status, 502);
    const err = JSON.parse(refused.text).err;
    assert.equal(err, 'AI 服务商拒绝了你的 API Key（401）：Incorrect API key provided: ****. Find your key at the console.');
    // Another key-like string the provider repeats (not the one sent) goes too.
    const other = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'echo401', { key: 'gsk_abcdefghijklmnopqrstuv0123' }), { token });
    assert.doesNotMatch(JSON.parse(other.text).err, /gsk_|abcdefghij/);
    // An error record repeating the key, written in two halves, is still found.
    const echoed = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'echokey'), { token });
    assert.equal(echoed.status, 200);
    assert.equal(echoed.text.includes(KEY.slice(4)), false, echoed.text);
    assert.equal(contents(echoed.text), '你好');
    assert.equal(records(echoed.text).at(-1).error.message, 'quota of **** used up');
  });

  test('a provider\'s Retry-After is passed on in the 429 text and header', async () => {
    const r = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'e429'), { token });
    assert.equal(r.status, 429);
    assert.equal(r.headers['retry-after'], '7');
    assert.match(JSON.parse(r.text).err, /^AI 服务商限流或额度已用完（429），7 秒后可再试/);
  });

  test('a provider that does not answer the connection is reported, not hung', async () => {
    const gone = await startFakeAI();
    const url = gone.url + '/v1';
    await gone.close();
    const r = await stream(svc, '/api/ai-byok', chatBody(url, 'm'), { token });
    assert.equal(r.status, 502);
    assert.equal(JSON.parse(r.text).err, '连不上AI 服务商（127.0.0.1）：连接被拒绝，服务没有在运行或端口不对');
  });

  test('a stream cut midway relays what arrived, then one error record that says so', async () => {
    const r = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'cut'), { token });
    assert.equal(r.status, 200);
    assert.equal(r.complete, true);
    assert.equal(contents(r.text), '你好');
    assert.equal(cutNote(r.text), 'AI 服务商的回答中途断开');
  });

  test('a page that goes away ends the upstream request', async () => {
    const before = ai.stats.closed;
    const r = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'big'), { token, onPiece: (d, req) => req.destroy() });
    assert.equal(r.complete, false);
    await waitFor(() => ai.stats.closed > before, { what: 'the provider saw its client go' });
  });

  test('per-account rate limit: the sixty-first answer in a minute is refused in Chinese, another account is not', async () => {
    const busy = await account(svc, 'busy@example.com');
    const results = [];
    for (let i = 0; i < 61; i++) results.push((await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'm'), { token: busy })));
    assert.deepEqual(results.slice(0, 60).map((r) => r.status), Array(60).fill(200));
    assert.equal(results[60].status, 429);
    assert.match(JSON.parse(results[60].text).err, /^AI 请求太频繁，请 \d+ 秒后再试$/);
    assert.equal((await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'm'), { token })).status, 200);
  });
});

describe('ai-byok clocks and size cap', () => {
  let svc, ai, token;
  before(async () => {
    ai = await startFakeAI();
    svc = await serviceWith({ args: [UNSAFE], env: { VELTRA_AI_FIRST_BYTE_MS: '700', VELTRA_AI_IDLE_MS: '700', VELTRA_AI_MAX_BYTES: '50000' } });
    token = await account(svc, 'clock@example.com');
  });
  after(async () => { ai.release(); await svc.stop(); await ai.close(); });

  test('no first byte in time: 504 in Chinese', async () => {
    const r = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'slow'), { token });
    assert.equal(r.status, 504);
    assert.equal(JSON.parse(r.text).err, 'AI 服务商响应超时');
  });

  test('a provider silent midway: the relayed stream ends with an error record after the idle limit', async () => {
    const r = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'gated'), { token });
    assert.equal(r.status, 200);
    assert.equal(contents(r.text), '你');
    assert.equal(cutNote(r.text), 'AI 服务商长时间没有继续回答，已中止');
    ai.release();
  });

  test('an answer past the size cap is cut near the cap', async () => {
    const r = await stream(svc, '/api/ai-byok', chatBody(ai.url + '/v1', 'big'), { token });
    assert.equal(cutNote(r.text), 'AI 服务商的回答太长，已中止');
    assert.ok(Buffer.byteLength(r.text) <= 50000 + 200, 'no more than the cap was relayed');
  });
});

describe('ai-byok refuses this machine and private networks (test switch off)', () => {
  let svc, ai, token;
  before(async () => {
    ai = await startFakeAI();
    svc = await serviceWith();
    token = await account(svc, 'ssrf@example.com');
  });
  after(async () => { await svc.stop(); await ai.close(); });

  test('loopback, private, link-local, mapped and odd spellings, names resolving to loopback, other schemes', async () => {
    const p = ai.port;
    const refused = [
      `http://127.0.0.1:${p}/v1`, `http://localhost:${p}/v1`, `http://[::1]:${p}/v1`, `http://[::ffff:127.0.0.1]:${p}/v1`,
      `http://2130706433:${p}/v1`, `http://0.0.0.0:${p}/v1`, 'http://10.0.0.1/v1', 'http://192.168.1.1/v1', 'http://172.16.0.5/v1',
      'http://169.254.169.254/latest', 'http://100.64.0.1/v1', 'http://[fd00::1]/v1', 'http://[fe80::1]/v1', 'http://224.0.0.1/v1',
    ];
    for (const url of refused) {
      const r = await stream(svc, '/api/ai-byok', chatBody(url, 'm'), { token });
      assert.equal(r.status, 403, url + ' ' + r.text);
      assert.match(JSON.parse(r.text).err, /^不能连接这个地址：.+ 是本机或内网地址/, url);
    }
    for (const [url, err] of [
      ['file:///etc/passwd', '服务地址只能是 http:// 或 https:// 开头'],
      ['gopher://example.com/', '服务地址只能是 http:// 或 https:// 开头'],
      ['http://user:pw@example.com/v1', '服务地址里不能带用户名或密码'],
      ['', '服务地址格式不对：需要 http:// 或 https:// 开头的完整地址'],
    ]) {
      const r = await stream(svc, '/api/ai-byok', chatBody(url, 'm'), { token });
      assert.equal(r.status, 400, url);
      assert.equal(JSON.parse(r.text).err, err, url);
    }
    assert.equal(ai.requests.length, 0, 'nothing reached the loopback provider');
  });
});

describe('ai-local and ai-local-models', () => {
  let svc, ai;
  before(async () => { ai = await startFakeAI(); svc = await serviceWith(); });
  after(async () => { await svc.stop(); await ai.close(); });

  test('native chat streams NDJSON and ends at done though the server keeps the connection open', async () => {
    const r = await stream(svc, '/api/ai-local', { url: ai.url, model: 'open', native: true, messages: [{ role: 'user', content: '嗨' }], temperature: 0 }, { onPiece: (d, req) => { if (d.includes('"done":true')) req.destroy(); } });
    const lines = r.text.trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(lines.map((l) => l.message.content).join(''), PIECES.join(''));
    assert.equal(lines.at(-1).done, true);
    const up = ai.requests.at(-1);
    assert.equal(up.path, '/api/chat');
    assert.deepEqual(up.body, { model: 'open', messages: [{ role: 'user', content: '嗨' }], stream: true, think: false, options: { temperature: 0 } });
  });

  test('OpenAI-compatible local chat, and both model lists', async () => {
    const r = await stream(svc, '/api/ai-local', { url: ai.url.replace('127.0.0.1', 'localhost') + '/v1', model: 'm', native: false, messages: [{ role: 'user', content: '嗨' }] });
    assert.equal(r.status, 200);
    assert.equal(contents(r.text), PIECES.join(''));
    assert.equal(ai.requests.at(-1).path, '/v1/chat/completions');
    const tags = JSON.parse((await stream(svc, '/api/ai-local-models', { url: ai.url, native: true })).text);
    assert.deepEqual(tags, { ok: true, models: ['qwen2.5:7b', 'llama3.1'] });
    const models = JSON.parse((await stream(svc, '/api/ai-local-models', { url: ai.url + '/v1/chat/completions', native: false })).text);
    assert.deepEqual(models, { ok: true, models: ['fake-a', 'fake-b'] });
  });

  test('a local error status and a server that is not running come back with the local texts', async () => {
    const bad = await stream(svc, '/api/ai-local', { url: ai.url + '/v1', model: 'e404', messages: [{ role: 'user', content: 'x' }] });
    assert.equal(bad.status, 404);
    assert.equal(JSON.parse(bad.text).err, '本地模型不可用（404）');
    assert.match(JSON.parse(bad.text).hint, /LM Studio/);
    const off = await startFakeAI();
    const url = off.url;
    await off.close();
    const down = await stream(svc, '/api/ai-local-models', { url, native: true });
    assert.equal(down.status, 502);
    assert.match(JSON.parse(down.text).err, /^连不上本地模型/);
    assert.match(JSON.parse(down.text).hint, /ollama serve/);
  });

  test('a target off this machine is refused', async () => {
    for (const url of ['http://10.0.0.1:11434', 'http://example.com:11434', 'file:///etc/passwd']) {
      const r = await stream(svc, '/api/ai-local', { url, native: true, messages: [{ role: 'user', content: 'x' }] });
      assert.ok(r.status === 403 || r.status === 400, url + ' ' + r.status);
    }
  });

  test('a caller on another machine is refused', async (t) => {
    const addr = Object.values(os.networkInterfaces()).flat()
      .find((i) => i.family === 'IPv4' && !i.internal && !i.address.startsWith('169.254.'))?.address;
    if (!addr) return t.skip('no non-loopback IPv4 interface');
    const lan = await serviceWith({ args: ['--host', '0.0.0.0'] });
    try {
      const r = await stream(lan, '/api/ai-local', { url: ai.url, native: true, messages: [{ role: 'user', content: 'x' }] }, { host: addr, from: addr });
      assert.equal(r.status, 403);
      assert.equal(JSON.parse(r.text).err, '这个接口只允许本机访问');
    } finally {
      await lan.stop();
    }
  });
});

// AIConfig in Node: the stored record and masking, address classes, routes and presets, stream
// reading, and the local route against a stand-in local model server, with the real service as
// the fall-back helper.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { startFakeAI, PIECES } from '../support/fake-ai.mjs';
import { startService } from '../support/service.mjs';

const require = createRequire(import.meta.url);
require('../../web/page-kit.js');
require('../../web/service.js');
const MODULE = require.resolve('../../web/ai-config.js');

class MemoryStorage {
  constructor(init = {}) { this.m = new Map(Object.entries(init)); }
  getItem(k) { return this.m.has(k) ? this.m.get(k) : null; }
  setItem(k, v) { this.m.set(k, String(v)); }
  removeItem(k) { this.m.delete(k); }
}

// A fresh module over fresh storage (the module caches the record after its first read).
function load(stored) {
  globalThis.localStorage = new MemoryStorage(stored === undefined ? {} : { tp_ai_cfg_v1: typeof stored === 'string' ? stored : JSON.stringify(stored) });
  delete require.cache[MODULE];
  return require(MODULE);
}

const DEFAULTS = { baseUrl: '', apiKey: '', model: '', prefer: 'auto', ollamaUrl: 'http://127.0.0.1:11434' };

describe('the configuration record', () => {
  test('reading takes the stored fields that are set; unreadable JSON gives the defaults', () => {
    assert.deepEqual(load().get(), DEFAULTS);
    assert.deepEqual(load('{broken').get(), DEFAULTS);
    assert.deepEqual(load({ model: 'm', ollamaUrl: null, apiKey: 'k', extra: 1 }).get(), { ...DEFAULTS, model: 'm', apiKey: 'k' });
  });

  test('save merges defined fields and stores the whole object; an empty key field keeps the stored key; clear restores defaults', () => {
    const A = load({ apiKey: 'sk-old', model: 'm' });
    const merged = A.save({ baseUrl: 'https://api.deepseek.com/v1', apiKey: undefined });
    assert.deepEqual(merged, { ...DEFAULTS, baseUrl: 'https://api.deepseek.com/v1', apiKey: 'sk-old', model: 'm' });
    assert.deepEqual(JSON.parse(localStorage.getItem('tp_ai_cfg_v1')), merged);
    assert.deepEqual(A.clear(), DEFAULTS);
    assert.equal(localStorage.getItem('tp_ai_cfg_v1'), null);
    assert.deepEqual(A.get(), DEFAULTS);
  });

  test('masking never shows a whole key', () => {
    const A = load();
    for (const [key, shown] of [['', ''], ['abc', '****'], ['abcdefgh', 'ab****gh'], ['abcdefghij', 'ab****ij'],
      ['sk-1234567890abcdef', 'sk-12****def']]) assert.equal(A.mask(key), shown, key);
  });
});

describe('routes, configured and presets', () => {
  test('mode and configured (a model name alone is configured and uses the local route)', () => {
    for (const [cfg, mode, configured] of [
      [{}, 'ollama', false],
      [{ model: 'qwen2.5:7b' }, 'ollama', true],
      [{ model: 'm', ollamaUrl: '' }, 'ollama', false],
      [{ baseUrl: 'http://localhost:1234/v1', model: 'm' }, 'ollama', true],
      [{ baseUrl: '/ollama', model: 'm' }, 'ollama', true],
      [{ baseUrl: 'http://[::1]:8000/v1', model: 'm' }, 'ollama', true],
      [{ baseUrl: 'http://box.localhost', model: 'm' }, 'ollama', true],
      [{ baseUrl: 'https://api.deepseek.com/v1', model: 'deepseek-chat' }, 'byok', true],
      [{ baseUrl: 'https://api.deepseek.com/v1' }, 'ollama', false],
      [{ baseUrl: 'https://api.deepseek.com/v1', model: 'm', prefer: 'ollama' }, 'ollama', true],
      [{ prefer: 'ollama', ollamaUrl: ' ', model: 'm' }, 'ollama', false],
    ]) {
      const A = load(cfg);
      assert.equal(A.mode(), mode, JSON.stringify(cfg));
      assert.equal(A.configured(), configured, JSON.stringify(cfg));
    }
  });

  test('sixteen presets in their groups; lookup by address', () => {
    const A = load();
    assert.deepEqual(A.PROVIDERS.map((p) => p.id), ['deepseek', 'alibaba', 'kimi', 'zhipu', 'doubao', 'wenxin', 'hunyuan',
      'siliconflow', 'openai', 'groq', 'openrouter', 'mistral', 'ollama', 'lmstudio', 'localvllm', 'corvel']);
    assert.deepEqual([...new Set(A.PROVIDERS.map((p) => p.group))], ['国内', '海外', '本地']);
    for (const p of A.PROVIDERS) {
      if (p.local) assert.match(p.url, /^http:\/\/127\.0\.0\.1:\d+/, p.id);
      else assert.ok(p.url.startsWith('https://') && p.url.endsWith(p.path) && p.keyUrl.startsWith('https://'), p.id);
    }
    for (const [url, id] of [
      ['https://api.deepseek.com/v1/', 'deepseek'], [' HTTPS://API.DEEPSEEK.COM/v1 ', 'deepseek'],
      ['http://127.0.0.1:11434/api/chat', 'ollama'], ['http://127.0.0.1:1234', 'lmstudio'],
      ['https://api.deepseek.com/v2', null], ['http://localhost:11434', null], ['', null],
    ]) assert.equal(A.providerByUrl(url)?.id ?? null, id, url);
  });
});

// A server that answers with a body given by the test, to feed the stream reader exactly.
async function bodyServer(write) {
  const server = http.createServer((req, res) => { req.resume(); req.on('end', () => write(res, req)); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => { server.closeAllConnections(); return new Promise((r) => server.close(r)); } };
}

describe('the local route and stream reading', () => {
  let ai, svc;
  before(async () => {
    ai = await startFakeAI();
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-aicfg-'));
    svc = await startService({ dataDir });
    svc.dir = dataDir;
    globalThis.TP_ACCOUNT_API = svc.url;  // the local service this "page" talks to
  });
  after(async () => {
    delete globalThis.TP_ACCOUNT_API;
    await svc.stop();
    fs.rmSync(svc.dir, { recursive: true, force: true });
    await ai.close();
  });
  const hi = [{ role: 'user', content: '嗨' }];

  test('an OpenAI-compatible local address posts to /chat/completions with the model, the stream and the temperature', async () => {
    const A = load({ baseUrl: ai.url.replace('127.0.0.1', 'localhost') + '/v1', model: 'm' });
    assert.equal(await A.chat(hi), PIECES.join(''));
    const up = ai.requests.at(-1);
    assert.equal(up.path, '/v1/chat/completions');
    assert.deepEqual(up.body, { model: 'm', messages: hi, stream: true, temperature: 0.85 });
  });

  test('[DONE] or done with the connection left open resolves at once (event stream and NDJSON)', async () => {
    const sse = load({ baseUrl: ai.url + '/v1', model: 'open' });
    assert.equal(await sse.chat(hi), PIECES.join(''));
    // the stand-in's port is not 11434: its path names it a native server
    const native = load({ prefer: 'ollama', ollamaUrl: ai.url + '/api/chat', model: 'open' });
    assert.equal(await native.chat(hi, { temperature: 0.2 }), PIECES.join(''));
    assert.deepEqual(ai.requests.at(-1).body, { model: 'open', messages: hi, stream: true, think: false, options: { temperature: 0.2 } });
  });

  test('the reader: comments, event names, split lines, the other answer shapes, an error record, a last line without a line feed', async () => {
    const chunks = [
      ': keep-alive\nevent: message\ndata: {"choices":[{"delta":{"content":"一"}}]}\n\ndata: {"choi',
      'ces":[{"message":{"content":"二"}}]}\n{"choices":[{"text":"三"}]}\n{"response":"四"}\nnot json\ndata: {broken\n',
      '{"message":{"content":"五"}}',
    ];
    const s = await bodyServer((res) => { res.writeHead(200); chunks.forEach((c) => res.write(c)); res.end(); });
    const A = load({ baseUrl: s.url + '/v1', model: 'x' });
    assert.equal(await A.chat(hi), '一二三四五');
    await s.close();
    const e = await bodyServer((res) => { res.writeHead(200); res.write('data: {"choices":[{"delta":{"content":"半"}}]}\n\ndata: {"error":{"message":"boom"}}\n\n'); });
    await assert.rejects(load({ baseUrl: e.url + '/v1', model: 'x' }).chat(hi), { message: 'boom', cut: true, partial: '半' },
      'an error record after some text is a cut answer, with what came');
    await e.close();
    const only = await bodyServer((res) => { res.writeHead(200); res.write('data: {"error":{"message":"额度已用完"}}\n\n'); });
    await assert.rejects(load({ baseUrl: only.url + '/v1', model: 'x' }).chat(hi), { message: '额度已用完' });
    await only.close();
  });

  test('a stream cut midway is an error that keeps what arrived; a cut before any text is an error', async () => {
    await assert.rejects(load({ baseUrl: ai.url + '/v1', model: 'cut' }).chat(hi), { message: 'AI 回答中途断开', cut: true, partial: '你好' });
    const s = await bodyServer((res) => { res.writeHead(200, { 'Content-Length': '100' }); res.write('data: {"x":1}\n'); setTimeout(() => res.destroy(), 20); });
    await assert.rejects(load({ baseUrl: s.url + '/v1', model: 'x' }).chat(hi), { message: 'AI 回答中途断开，没有收到内容' });
    await s.close();
  });

  test('a body that is no answer is an error; one JSON answer over several lines is read; the key is masked in every text', async () => {
    await assert.rejects(load({ baseUrl: ai.url + '/v1', model: 'html' }).chat(hi), {
      message: '读不懂 AI 接口的回答：收到的不是模型的回答（可能是网页或别的接口）', hint: /服务地址/ });
    assert.equal(await load({ baseUrl: ai.url + '/v1', model: 'whole' }).chat(hi), '好');
    const key = 'sk-abcdefghijklmnop';
    const s = await bodyServer((res) => { res.writeHead(200); res.end(`data: {"error":{"message":"bad key ${key}"}}\n\n`); });
    await assert.rejects(load({ baseUrl: s.url + '/v1', model: 'x', apiKey: key }).chat(hi), { message: 'bad key sk-ab****nop' });
    await s.close();
  });

  test('0.0.0.0 counts as local, but nothing connects to it: said so, nothing sent', async () => {
    const before = ai.requests.length;
    await assert.rejects(load({ baseUrl: 'http://0.0.0.0:' + ai.port + '/v1', model: 'm' }).chat(hi), {
      message: '0.0.0.0 是服务监听用的地址，不能用来连接本地模型', hint: /127\.0\.0\.1/ });
    assert.equal(ai.requests.length, before);
  });

  test('a local server answering 404 is reported with its status and hint, and not retried through the local service', async () => {
    const before = ai.requests.length;
    await assert.rejects(load({ baseUrl: ai.url + '/v1', model: 'e404' }).chat(hi), (e) => {
      assert.equal(e.message, '本地模型不可用（404）');
      assert.equal(e.status, 404);
      assert.match(e.hint, /LM Studio/);
      return true;
    });
    assert.equal(ai.requests.length, before + 1, 'one request only');
    await assert.rejects(load({ baseUrl: ai.url + '/api/chat', model: 'e500' }).chat(hi), { message: '本地模型不可用（500）', hint: /ollama serve/ });
  });

  test('a network failure falls back to the local service; with both gone the texts say so', async () => {
    // the page's direct request fails at the network level: a server that resets every connection
    const rude = http.createServer((req) => req.socket.destroy());
    await new Promise((r) => rude.listen(0, '127.0.0.1', r));
    const rudeUrl = `http://127.0.0.1:${rude.address().port}`;
    // the local service cannot reach it either: its error comes back at once, not the next address
    await assert.rejects(load({ baseUrl: rudeUrl + '/v1', model: 'm' }).chat(hi), { message: /^连不上本地模型（127\.0\.0\.1:\d+）：服务器没有回应就断开了$/ });
    rude.close();
    // a server the page cannot reach but the service can: simulated by a page whose fetch fails once
    const realFetch = globalThis.fetch;
    let refused = 0;
    globalThis.fetch = (url, init) => (String(url).startsWith(ai.url) ? (refused++, Promise.reject(new TypeError('refused'))) : realFetch(url, init));
    try {
      assert.equal(await load({ baseUrl: ai.url + '/v1', model: 'm' }).chat(hi), PIECES.join(''));
      assert.equal(refused, 1);
      assert.deepEqual(await load({ baseUrl: ai.url + '/v1', model: 'm' }).localModels(), ['fake-a', 'fake-b']);
      globalThis.TP_ACCOUNT_API = 'http://127.0.0.1:1';  // no local service there
      await assert.rejects(load({ baseUrl: ai.url + '/v1', model: 'm' }).chat(hi), (e) => {
        assert.equal(e.message, '连不上本地模型，也没连上本机服务助手（127.0.0.1:1）');
        assert.equal(e.hint, '① 确认本地模型软件（Ollama / Corvel）已启动并加载模型；② 确认提词器本地服务在运行（桌面版随程序自启）');
        return true;
      });
      assert.deepEqual(await load({ baseUrl: ai.url + '/v1', model: 'm' }).localModels(), []);
    } finally {
      globalThis.fetch = realFetch;
      globalThis.TP_ACCOUNT_API = svc.url;
    }
  });

  test('installed models from both kinds of server; none when there is no server', async () => {
    const A = load();
    assert.deepEqual(await A.localModels(ai.url + '/api/chat'), ['qwen2.5:7b', 'llama3.1']);
    assert.deepEqual(await A.localModels(ai.url + '/v1/chat/completions'), ['fake-a', 'fake-b']);
    assert.deepEqual(await A.localModels(''), []);
  });

  test('the connection test reports time, label and a short reply, or the message and hint', async () => {
    const ok = await load({ baseUrl: ai.url + '/v1', model: 'm' }).test();
    assert.deepEqual({ ...ok, ms: 0 }, { ok: true, ms: 0, label: '本地模型（m）', reply: PIECES.join('') });
    assert.equal(ai.requests.at(-1).body.temperature, 0);
    assert.deepEqual(ai.requests.at(-1).body.messages, [{ role: 'user', content: '回复"好"一个字即可' }]);
    const bad = await load({ baseUrl: ai.url + '/v1', model: 'e404' }).test();
    assert.equal(bad.ok, false);
    assert.equal(bad.msg, '本地模型不可用（404）');
    assert.match(bad.hint, /LM Studio/);
    assert.equal(typeof bad.ms, 'number');
    // Success only for an answer read in the model's format with some text.
    for (const [model, msg] of [['html', /^读不懂 AI 接口的回答/], ['errmid', /^overloaded$/], ['cut', /^AI 回答中途断开$/]]) {
      const r = await load({ baseUrl: ai.url + '/v1', model }).test();
      assert.equal(r.ok, false, model);
      assert.match(r.msg, msg, model);
    }
    ai.say('');
    try {
      assert.deepEqual((await load({ baseUrl: ai.url + '/v1', model: 'm' }).test()).msg, '连上了，但没有读到模型的回答');
    } finally { ai.say(null); }
    assert.equal((await load({ baseUrl: ai.url + '/v1', model: 'whole' }).test()).reply, '好');
  });
});

/* ai-config.js: the user's own AI model: its configuration on this device, the provider
   presets, the two routes to a model (the service's relay for cloud providers, the page's
   own request or the local service for a model server on this machine), and reading an
   answer stream to the whole text. No DOM at load.
   Requires: TPKit, apiBase. Optional: TPAuth (the session token; without a login none is sent).
   Publishes: AIConfig.
   Sections: presets, configuration, addresses, errors, stream reading, routes, models, test. */
(function (root) {
  'use strict';

  var KEY = 'tp_ai_cfg_v1';
  var DEFAULT_OLLAMA = 'http://127.0.0.1:11434';
  var DEFAULT_TEMPERATURE = 0.85;
  var LOCAL_SERVICE_PORT = 8788;

  // ---- presets
  // Cloud presets: `host` is the provider's address (a setting of each preset), `path` its
  // OpenAI-compatible base path; `keyUrl` the provider's key page, `keyForm` what its keys begin
  // with. Local presets carry their loopback address and need no key.

  function cloud(id, label, group, host, path, models, keyUrl, keyForm, desc) {
    return { id: id, label: label, group: group, local: false, host: host, path: path, url: host + path,
      models: models, keyUrl: keyUrl, keyForm: keyForm, desc: desc };
  }
  function local(id, label, url, models, desc) {
    return { id: id, label: label, group: '本地', local: true, host: '', path: '', url: url,
      models: models, keyUrl: '', keyForm: '', desc: desc };
  }

  var PROVIDERS = [
    cloud('deepseek', 'DeepSeek 深度求索', '国内', 'https://api.deepseek.com', '/v1',
      ['deepseek-chat', 'deepseek-reasoner'], 'https://platform.deepseek.com/api_keys', 'sk-', '性价比高 · 国产热门'),
    cloud('alibaba', '阿里 通义千问', '国内', 'https://dashscope.aliyuncs.com', '/compatible-mode/v1',
      ['qwen-plus', 'qwen-max', 'qwen-turbo', 'qwen-long', 'qwen2.5-72b-instruct'],
      'https://bailian.console.aliyun.com/?apiKey=1', 'sk-', '通义千问 · 阿里云'),
    cloud('kimi', 'Kimi 月之暗面', '国内', 'https://api.moonshot.cn', '/v1',
      ['moonshot-v1-8k', 'moonshot-v1-32k', 'moonshot-v1-128k'], 'https://platform.moonshot.cn/console/api-keys', 'sk-',
      '月之暗面 · 长文本强'),
    cloud('zhipu', '智谱 GLM', '国内', 'https://open.bigmodel.cn', '/api/paas/v4',
      ['glm-4-plus', 'glm-4-flash', 'glm-4-air', 'glm-4-long'], 'https://open.bigmodel.cn/usercenter/apikeys', '',
      '智谱清言 · GLM 系列'),
    cloud('doubao', '豆包 火山方舟', '国内', 'https://ark.cn-beijing.volces.com', '/api/v3',
      ['doubao-seed-1.6-250615', 'doubao-pro-32k', 'doubao-lite-32k'],
      'https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey', '', '字节跳动 · 火山方舟'),
    cloud('wenxin', '百度 文心一言', '国内', 'https://qianfan.baidubce.com', '/v2',
      ['ernie-4.5-8k-preview', 'ernie-4.0-8k-latest', 'ernie-speed-8k', 'ernie-lite-8k'],
      'https://console.bce.baidu.com/iam/#/iam/apikey/list', 'bce-v3/', '百度 · 千帆平台'),
    cloud('hunyuan', '腾讯 混元', '国内', 'https://api.hunyuan.cloud.tencent.com', '/v1',
      ['hunyuan-turbo', 'hunyuan-pro', 'hunyuan-lite', 'hunyuan-standard'],
      'https://console.cloud.tencent.com/hunyuan/api-key', 'sk-', '腾讯云 · 混元大模型'),
    cloud('siliconflow', '硅基流动 SiliconFlow', '国内', 'https://api.siliconflow.cn', '/v1',
      ['Qwen/Qwen2.5-72B-Instruct', 'deepseek-ai/DeepSeek-V3', 'Pro/deepseek-ai/DeepSeek-R1'],
      'https://cloud.siliconflow.cn/account/ak', 'sk-', '模型聚合 · 一个 Key 用多家'),
    cloud('openai', 'OpenAI', '海外', 'https://api.openai.com', '/v1',
      ['gpt-4o', 'gpt-4o-mini', 'gpt-4.1', 'gpt-3.5-turbo'], 'https://platform.openai.com/api-keys', 'sk-',
      'GPT 系列 · 海外'),
    cloud('groq', 'Groq', '海外', 'https://api.groq.com', '/openai/v1',
      ['llama-3.3-70b-versatile', 'llama-3.1-8b-instant', 'mixtral-8x7b-32768'], 'https://console.groq.com/keys', 'gsk_',
      '开源模型 · 极速推理'),
    cloud('openrouter', 'OpenRouter', '海外', 'https://openrouter.ai', '/api/v1',
      ['openai/gpt-4o', 'anthropic/claude-3.5-sonnet', 'google/gemini-pro-1.5'], 'https://openrouter.ai/keys', 'sk-or-',
      '聚合几百个模型'),
    cloud('mistral', 'Mistral AI', '海外', 'https://api.mistral.ai', '/v1',
      ['mistral-large-latest', 'mistral-small-latest', 'open-mistral-7b'], 'https://console.mistral.ai/api-keys', '',
      '欧洲 · Mistral 系列'),
    local('ollama', 'Ollama 本机', 'http://127.0.0.1:11434', ['qwen2.5:14b', 'qwen2.5:7b', 'llama3.1', 'deepseek-r1:14b'],
      '本机运行 · 免费 · 隐私'),
    local('lmstudio', 'LM Studio 本机', 'http://127.0.0.1:1234/v1', ['your-model-identifier'], '图形界面 · 本机管理'),
    local('localvllm', 'vLLM / 其他本机', 'http://127.0.0.1:8000/v1', ['default'], '自建推理服务 · 进阶'),
    local('corvel', 'Corvel 本机', 'http://127.0.0.1:8088/v1', ['qwen3.8-flash-next-iq2_xs'], '本机大模型引擎')
  ];

  // ---- configuration (local storage, cached after the first read)

  var DEFAULTS = { baseUrl: '', apiKey: '', model: '', prefer: 'auto', ollamaUrl: DEFAULT_OLLAMA };
  var FIELDS = Object.keys(DEFAULTS);
  var cache = null;

  function copy(c) {
    var out = {};
    FIELDS.forEach(function (f) { out[f] = c[f]; });
    return out;
  }

  function read() {
    var stored = root.TPKit.store.getJSON(KEY, null);
    var c = copy(DEFAULTS);
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
      FIELDS.forEach(function (f) {
        if (typeof stored[f] === 'string') c[f] = stored[f];
      });
    }
    if (c.prefer !== 'ollama') c.prefer = 'auto';
    return c;
  }

  // get(): the configuration (a copy; change it through save).
  function get() {
    if (!cache) cache = read();
    return copy(cache);
  }

  // save(patch): merges the patch's defined fields and stores the whole object; returns it.
  function save(patch) {
    var c = get();
    patch = patch || {};
    FIELDS.forEach(function (f) {
      if (patch[f] !== undefined && patch[f] !== null) c[f] = String(patch[f]);
    });
    if (c.prefer !== 'ollama') c.prefer = 'auto';
    cache = c;
    root.TPKit.store.setJSON(KEY, c);
    return copy(c);
  }

  // clear(): removes the stored configuration; returns the defaults.
  function clear() {
    root.TPKit.store.del(KEY);
    cache = copy(DEFAULTS);
    return copy(cache);
  }

  // mask(key): never the whole key. Very short keys show no character at all.
  function mask(key) {
    var k = String(key || '');
    if (!k) return '';
    if (k.length <= 4) return '****';
    if (k.length <= 10) return k.slice(0, 2) + '****' + k.slice(-2);
    return k.slice(0, 5) + '****' + k.slice(-3);
  }

  // ---- addresses

  function trimSlashes(s) { return String(s || '').trim().replace(/\/+$/, ''); }
  function norm(s) { return trimSlashes(String(s || '').toLowerCase()); }

  function isLocal(url) {
    var u = String(url || '').trim().toLowerCase();
    if (/^(https?:\/\/)?(localhost|0\.0\.0\.0|127\.)/.test(u)) return true;
    if (u.indexOf('[::1]') !== -1) return true;
    return /\.localhost$/.test(u.replace(/\/+$/, ''));
  }
  function isDirect(url) {
    var u = String(url || '').trim();
    return u.charAt(0) === '/' || isLocal(u);
  }
  function isNative(url) {
    var u = String(url || '').toLowerCase();
    return u.indexOf('11434') !== -1 || /\/api\/chat\/*$/.test(u) || u.indexOf('ollama') !== -1;
  }

  function blank(s) { return !String(s || '').trim(); }

  // mode(): 'ollama' (the page or the local service reaches a model server) or 'byok' (the
  // service's relay). Not a "configured" check.
  function mode() {
    var c = get();
    if (c.prefer === 'ollama') return 'ollama';
    if (!blank(c.baseUrl) && !blank(c.model)) return isDirect(c.baseUrl) ? 'ollama' : 'byok';
    return 'ollama';
  }

  function configured() {
    var c = get();
    if (c.prefer === 'ollama') return !blank(c.ollamaUrl) && !blank(c.model);
    return !blank(c.model) && (!blank(c.baseUrl) || !blank(c.ollamaUrl));
  }

  function hostPort(u) { return u.replace(/^[a-z][a-z0-9+.-]*:\/\//, '').split('/')[0]; }

  // providerByUrl(url): the first preset whose address matches (host and port for local
  // presets, the whole address for cloud ones), or null.
  function providerByUrl(url) {
    var n = norm(url);
    if (!n) return null;
    for (var i = 0; i < PROVIDERS.length; i++) {
      var p = PROVIDERS[i], pn = norm(p.url);
      if (p.local ? hostPort(n) === hostPort(pn) : n === pn) return p;
    }
    return null;
  }

  // The local route's server address: a direct baseUrl, else the configured local server.
  function localBase(c) {
    var b = isDirect(c.baseUrl) && !blank(c.baseUrl) ? c.baseUrl : (c.ollamaUrl || DEFAULT_OLLAMA);
    return trimSlashes(b);
  }

  /* The local service's two addresses: its port is that of the service this page talks to when
     that is on this machine (a service moved off 8788 keeps working), else 8788. */
  function localService() {
    var base = root.apiBase() || String((root.location && root.location.origin) || '');
    var m = /^http:\/\/(127\.0\.0\.1|localhost):(\d+)$/.exec(base);
    var port = m ? m[2] : String(LOCAL_SERVICE_PORT);
    return ['http://127.0.0.1:' + port, 'http://localhost:' + port];
  }

  // ---- errors

  function fail(message, status, hint) {
    var e = new Error(message);
    if (status) e.status = status;
    if (hint) e.hint = hint;
    return e;
  }

  var LOCAL_HINT_NATIVE = '确认 Ollama 已启动（ollama serve）并已 pull 模型（ollama pull qwen2.5:14b）';
  var LOCAL_HINT_OPENAI = '确认本地服务（LM Studio / vLLM 等）已启动并在该地址提供 OpenAI 兼容接口，且已加载模型';
  var LOCAL_DOWN_HINT = '① 确认本地模型软件（Ollama / Corvel）已启动并加载模型；② 确认提词器本地服务在运行（桌面版随程序自启）';
  var CUT_TEXT = 'AI 回答中途断开，没有收到内容';
  var CUT_TEXT_SOME = 'AI 回答中途断开';
  var NO_REPLY = '连上了，但没有读到模型的回答';
  // Counted as local (a server listening on all addresses says so), but nothing connects to it.
  var ANY_ADDR = '0.0.0.0 是服务监听用的地址，不能用来连接本地模型';
  var ANY_ADDR_HINT = '把服务地址里的 0.0.0.0 换成 127.0.0.1（本机），端口不变';
  var NOT_ANSWER = '读不懂 AI 接口的回答：收到的不是模型的回答（可能是网页或别的接口）';
  var NOT_ANSWER_HINT = '检查「高级设置」里的服务地址：要填服务商的 OpenAI 兼容接口地址（通常以 /v1 结尾）或本地模型的地址';
  var CUT_HINT = '网络或模型服务中断了回答，请重试';

  function aborted(signal) { return !!(signal && signal.aborted); }

  function token() {
    var auth = root.TPAuth;  // optional: pages without a login send no token
    return auth && auth.token() || '';
  }

  function readJSON(res) {
    return res.text().then(function (raw) {
      try {
        var j = JSON.parse(raw);
        return j && typeof j === 'object' ? j : {};
      } catch (e) { return {}; }
    }, function () { return {}; });
  }

  // ---- stream reading

  function piece(j) {
    var c = j.choices && j.choices[0];
    var tries = [c && c.delta && c.delta.content, c && c.message && c.message.content, c && c.text,
      j.message && j.message.content, j.response];
    for (var i = 0; i < tries.length; i++) if (typeof tries[i] === 'string') return tries[i];
    return '';
  }

  /* readStream(res, signal): the whole answer text of an event stream (OpenAI) or NDJSON (a
     local server), or of one JSON answer that is not a stream. Ends at [DONE], `done` or an
     `error` record, even when the connection stays open, or at the body's end. An answer cut
     or broken off by an error record rejects: after some text with `cut` set and the text in
     `partial`, so that nobody takes it for a whole answer. A body that is no answer at all (a
     web page) rejects too. An abort rejects with the abort's error. */
  function readStream(res, signal) {
    if (!res.body || typeof res.body.getReader !== 'function') {
      return res.text().then(function (t) { return result(collect(t + '\n')); });
    }
    var reader = res.body.getReader();
    var decoder = new TextDecoder('utf-8');
    var state = newState('');
    function step() {
      return reader.read().then(function (r) {
        if (r.done) {
          var tail = decoder.decode();
          keep(state, tail);
          state.buf += tail;
          lines(state, true);
          return result(state);
        }
        var chunk = decoder.decode(r.value, { stream: true });
        keep(state, chunk);
        state.buf += chunk;
        lines(state, false);
        if (state.ended) {
          reader.cancel().catch(function () { /* already closed */ });
          return result(state);
        }
        return step();
      }, function (e) {
        if (aborted(signal)) throw e;
        if (state.text) throw cutError(CUT_TEXT_SOME, state.text);
        throw fail(CUT_TEXT, 0, CUT_HINT);
      });
    }
    return step();
  }

  var KEEP_BYTES = 1 << 20;  // of a body that is not a stream, read whole at its end
  function newState(buf) { return { buf: buf, text: '', ended: false, seen: 0, all: '' }; }
  function keep(state, chunk) {
    if (!state.seen && state.all.length < KEEP_BYTES) state.all += chunk;
  }

  function cutError(message, text) {
    var e = fail(message || CUT_TEXT_SOME, 0, CUT_HINT);
    e.cut = true;
    e.partial = text;
    return e;
  }

  // The text; an error record, a cut or a body that is no answer reject (see readStream).
  function result(state) {
    if (state.error !== undefined) {
      if (state.text) throw cutError(String(state.error || CUT_TEXT_SOME), state.text);
      throw fail(String(state.error || CUT_TEXT), 0, CUT_HINT);
    }
    if (!state.seen) {
      // One JSON answer over several lines (a server that ignores `stream`), else not an answer.
      var whole = state.all.trim(), j = null;
      if (whole.charAt(0) === '{') {
        try { j = JSON.parse(whole); } catch (e) { j = null; }
      }
      if (j && typeof j === 'object' && known(j)) {
        if (j.error) throw fail(String(typeof j.error === 'string' ? j.error : j.error.message || CUT_TEXT), 0, CUT_HINT);
        return piece(j);
      }
      if (whole) throw fail(NOT_ANSWER, 0, NOT_ANSWER_HINT);
    }
    return state.text;
  }

  function lines(state, last) {
    var parts = state.buf.split('\n');
    state.buf = last ? '' : parts.pop();
    for (var i = 0; i < parts.length && !state.ended; i++) line(state, parts[i]);
  }

  function collect(text) {
    var state = newState(text);
    keep(state, text);
    lines(state, true);
    return state;
  }

  // Whether a record has the shape of an answer, a piece of one, its end or an error.
  function known(j) {
    return !!(Array.isArray(j.choices) || (j.message && typeof j.message === 'object') || typeof j.response === 'string' ||
      j.error || typeof j.done === 'boolean');
  }

  function line(state, raw) {
    var l = raw.trim();
    if (!l) return;
    if (/^data:\s*\[DONE\]$/.test(l)) { state.ended = true; state.seen++; return; }
    var rest = l.replace(/^data:/, '').trim();
    if (!rest) return;
    if (rest === '[DONE]') { state.ended = true; state.seen++; return; }
    if (rest.charAt(0) !== '{') return;
    var j;
    try { j = JSON.parse(rest); } catch (e) { return; }
    if (!j || typeof j !== 'object') return;
    if (known(j)) state.seen++;
    state.text += piece(j);
    if (j.error) {
      state.error = typeof j.error === 'string' ? j.error : j.error.message || '';
      state.ended = true;
    }
    if (j.done === true) state.ended = true;
  }

  // ---- routes

  function post(url, body, opts, auth) {
    var headers = { 'Content-Type': 'application/json' };
    var t = auth ? token() : '';
    if (t) headers.Authorization = 'Bearer ' + t;
    return root.fetch(url, { method: 'POST', headers: headers, body: JSON.stringify(body), signal: opts.signal, cache: 'no-store' });
  }

  function temperatureOf(opts) {
    return typeof opts.temperature === 'number' && isFinite(opts.temperature) ? opts.temperature : DEFAULT_TEMPERATURE;
  }

  function relayEndpoint(baseUrl) {
    var b = trimSlashes(baseUrl);
    if (!b) return '';
    if (/\/(chat\/completions|api\/chat)$/i.test(b)) return b;
    if (/\/v\d+$/i.test(b)) return b + '/chat/completions';
    return b + '/v1/chat/completions';
  }

  // The relay route: the service posts to the provider with the user's key and relays its stream.
  function chatRelay(c, messages, opts) {
    var endpoint = relayEndpoint(c.baseUrl);
    if (!endpoint) return Promise.reject(fail('还没填服务地址'));
    var body = { url: endpoint.replace(/\/chat\/completions$/i, ''), key: c.apiKey || '', model: c.model.trim(),
      messages: messages, temperature: temperatureOf(opts) };
    return post(root.apiBase() + '/api/ai-byok', body, opts, true).then(function (res) {
      if (res.ok) return readStream(res, opts.signal);
      return readJSON(res).then(function (j) {
        var msg = typeof j.err === 'string' && j.err ? j.err : 'AI 接口返回 ' + res.status;
        if (res.status === 401 && root.TPAuth) root.TPAuth.expire(msg);
        throw fail(msg, res.status, typeof j.hint === 'string' ? j.hint : '');
      });
    }, function (e) {
      if (aborted(opts.signal)) throw e;
      throw fail('连不上提词器服务，AI 请求没有发出', 0, '确认网络正常；桌面版请确认本地服务在运行');
    });
  }

  function localChatUrl(base, native) {
    if (native) return /\/api\/chat$/i.test(base) ? base : base + '/api/chat';
    if (/\/chat\/completions$/i.test(base)) return base;
    if (/\/v1$/i.test(base)) return base + '/chat/completions';
    return base + '/v1/chat/completions';
  }

  // The local route: straight from the page; a network failure asks the local service instead.
  function chatLocal(c, messages, opts) {
    var base = localBase(c);
    if (/^(https?:\/\/)?0\.0\.0\.0([:/]|$)/i.test(base)) return Promise.reject(fail(ANY_ADDR, 0, ANY_ADDR_HINT));
    var native = isNative(base);
    var temperature = temperatureOf(opts);
    var model = c.model.trim();
    var body = native
      ? { model: model || 'qwen2.5:14b', messages: messages, stream: true, think: false, options: { temperature: temperature } }
      : { model: model, messages: messages, stream: true, temperature: temperature };
    var hint = native ? LOCAL_HINT_NATIVE : LOCAL_HINT_OPENAI;
    return post(localChatUrl(base, native), body, opts, false).then(function (res) {
      if (!res.ok) throw fail('本地模型不可用（' + res.status + '）', res.status, hint);
      return readStream(res, opts.signal);
    }, function (e) {
      if (aborted(opts.signal)) throw e;
      return viaLocalService(localService(), { url: base, model: model, messages: messages, temperature: temperature,
        native: native }, opts);
    });
  }

  function viaLocalService(bases, body, opts) {
    if (!bases.length) {
      var where = localService()[0].replace('http://', '');
      return Promise.reject(fail('连不上本地模型，也没连上本机服务助手（' + where + '）', 0, LOCAL_DOWN_HINT));
    }
    return post(bases[0] + '/api/ai-local', body, opts, true).then(function (res) {
      if (res.ok) return readStream(res, opts.signal);
      return readJSON(res).then(function (j) {
        throw fail(typeof j.err === 'string' && j.err ? j.err : '本地模型不可用（' + res.status + '）', res.status,
          typeof j.hint === 'string' ? j.hint : '');
      });
    }, function (e) {
      if (aborted(opts.signal)) throw e;
      return viaLocalService(bases.slice(1), body, opts);
    });
  }

  /* chat(messages, opts): a promise of the model's whole answer. opts: signal, temperature
     (0.85). Failures are Error objects with a message and, where known, `status` and `hint`. */
  function chat(messages, opts) {
    opts = opts || {};
    var c = get();
    var hide = hider(c.apiKey);
    return (mode() === 'byok' ? chatRelay(c, messages, opts) : chatLocal(c, messages, opts)).then(hide, function (e) {
      if (e && typeof e.message === 'string') {
        e.message = hide(e.message);
        if (e.hint) e.hint = hide(e.hint);
        if (e.partial) e.partial = hide(e.partial);
      }
      throw e;
    });
  }

  // A function that shows `key` masked wherever a text holds it (the service removes it from
  // what a provider sends back; this covers every other way).
  function hider(key) {
    var k = String(key || '');
    return function (text) {
      var t = String(text);
      return k.length >= 4 ? t.split(k).join(mask(k)) : t;
    };
  }

  // ---- models

  function names(list, a, b) {
    if (!Array.isArray(list)) return [];
    var out = [];
    list.forEach(function (m) {
      var n = m && (typeof m[a] === 'string' ? m[a] : b && typeof m[b] === 'string' ? m[b] : '');
      if (n) out.push(n);
    });
    return out;
  }

  /* localModels(url): a promise of the model names installed on the local server at `url`
     (default: the local route's server). Never rejects: an empty list when none can be read. */
  function localModels(url) {
    var base = url !== undefined ? trimSlashes(url) : localBase(get());
    if (!base) return Promise.resolve([]);
    var native = isNative(base);
    var listUrl = native ? base.replace(/\/api\/chat$/i, '') + '/api/tags'
      : trimSlashes(base.replace(/\/chat\/completions$/i, '')) + '/models';
    var bases = localService();
    function viaService(i) {
      if (i >= bases.length) return [];
      return post(bases[i] + '/api/ai-local-models', { url: base, native: native }, {}, true).then(function (res) {
        return readJSON(res).then(function (j) {
          return res.ok && Array.isArray(j.models) ? j.models.filter(function (n) { return typeof n === 'string'; }) : [];
        });
      }, function () { return viaService(i + 1); });
    }
    return Promise.resolve().then(function () {
      return root.fetch(listUrl, { cache: 'no-store' });
    }).then(function (res) {
      if (!res.ok) return [];
      return readJSON(res).then(function (j) {
        return native ? names(j.models, 'name') : names(j.data, 'id', 'name');
      });
    }, function () {
      return viaService(0);
    }).catch(function () { return []; });
  }

  // ---- test

  /* test(): one short chat at temperature 0. Resolves {ok, ms, label, reply} or
     {ok: false, ms, label, msg, hint}; never rejects. */
  function test() {
    var start = Date.now();
    var c = get();
    var label = mode() === 'ollama' ? '本地模型（' + (c.model.trim() || '默认') + '）' : (c.model.trim() || '未填模型名');
    return chat([{ role: 'user', content: '回复"好"一个字即可' }], { temperature: 0 }).then(function (text) {
      var reply = String(text || '').trim();
      // Connected is not working: only an answer read in the model's format with some text is.
      if (!reply) return { ok: false, ms: Date.now() - start, label: label, msg: NO_REPLY, hint: NOT_ANSWER_HINT };
      return { ok: true, ms: Date.now() - start, label: label, reply: reply.slice(0, 40) };
    }, function (e) {
      return { ok: false, ms: Date.now() - start, label: label, msg: (e && e.message) || String(e), hint: (e && e.hint) || '' };
    });
  }

  var api = {
    KEY: KEY,
    PROVIDERS: PROVIDERS,
    get: get,
    save: save,
    clear: clear,
    mask: mask,
    mode: mode,
    configured: configured,
    chat: chat,
    test: test,
    localModels: localModels,
    providerByUrl: providerByUrl
  };
  root.AIConfig = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);

/* asr-local.js — the page's one offline streaming speech recogniser: the sherpa-onnx WebAssembly
 * engine with a streaming transducer, all inside the page (no audio leaves the machine).
 * Requires: nothing at load. The first ensureInit reads asr-models/manifest.json (no manifest:
 * no model installed), then fetches asr-runtime/ (engine scripts) and asr-models/ (model files,
 * checked against the manifest's sizes and SHA-256, cached in IndexedDB `tp-asr-cache`).
 * Publishes: window.TP_ASR; keeps window.TP_DIAG (last phase) and window.__TP_ERR (page errors).
 * Sections: pure helpers · diagnostics · cache · loading · recognising · TP_ASR.
 */
(function (root) {
  'use strict';

  // ---- pure helpers (also exported to Node for tests) ----------------------------------------

  var VERSION_QUERY = 'v=20260930fix';
  var RUNTIME_DIR = 'asr-runtime/';
  var MODEL_DIR = 'asr-models/';
  // Small files first so the progress moves at once; the encoder (about 180 MB) last.
  // fs: the name in the engine's file system (full-precision files sit in the int8 slots).
  var MODEL_FILES = [
    { name: 'tokens.txt', fs: 'tokens.txt' },
    { name: 'decoder.onnx', fs: 'decoder.onnx' },
    { name: 'joiner.onnx', fs: 'joiner.int8.onnx' },
    { name: 'encoder.onnx', fs: 'encoder.int8.onnx' },
  ];
  var SCRIPT_FILES = ['sherpa-onnx-asr.js', 'sherpa-onnx-wasm-main-asr.js'];
  // Written by `veltra-service install-asr-model` beside the model files: each file's size and
  // SHA-256. Its absence means no model is installed.
  var MANIFEST = MODEL_DIR + 'manifest.json';
  var NO_MODEL = '还没有安装离线语音模型：在这台电脑上运行「veltra-service install-asr-model 模型压缩包或文件夹」，装好后刷新本页';
  var BAD_MANIFEST = '离线语音模型的清单已损坏：请重新运行 veltra-service install-asr-model 安装模型';
  var CACHE_READ_MS = 3000, CACHE_WRITE_MS = 20000, POLL_MS = 300;
  var ERR_KEEP = 100; // a page runs for hours: keep the latest errors only

  function withVersion(url) {
    return url + (url.indexOf('?') >= 0 ? '&' : '?') + VERSION_QUERY;
  }

  // Progress after model file i (1..4) is done.
  function fileDonePct(i) {
    return Math.min(94, 5 + 90 * i / MODEL_FILES.length);
  }

  // Progress and message while a file streams in; length 0/NaN means unknown.
  function streamPct(p0, bytes, length, name, url) {
    if (length > 0) return { pct: Math.min(99, p0 + (bytes / length) * (100 - p0) / 4), msg: 'fetch ' + url };
    var mb = bytes / 1048576;
    return { pct: p0 + Math.min(20, mb), msg: name + ' ' + Math.floor(mb) + 'MB' };
  }

  // Downsampling by picking: output sample k is input sample floor(k * rate / 16000).
  function downsample(input, rate) {
    if (rate === 16000) return input;
    var n = Math.floor(input.length * 16000 / rate);
    var out = new Float32Array(n);
    for (var k = 0; k < n; k++) out[k] = input[Math.floor(k * rate / 16000)];
    return out;
  }

  function recognizerConfig() {
    return {
      featConfig: { sampleRate: 16000, featureDim: 80 },
      modelConfig: {
        transducer: { encoder: './encoder.int8.onnx', decoder: './decoder.onnx', joiner: './joiner.int8.onnx' },
        paraformer: { encoder: '', decoder: '' },
        zipformer2Ctc: { model: '' },
        nemoCtc: { model: '' },
        toneCtc: { model: '' },
        tokens: './tokens.txt',
        numThreads: 1,
        provider: 'cpu',
        debug: 0,
        modelType: '',
        modelingUnit: 'cjkchar',
        bpeVocab: '',
      },
      decodingMethod: 'greedy_search',
      maxActivePaths: 4,
      enableEndpoint: 1,
      rule1MinTrailingSilence: 2.4,
      rule2MinTrailingSilence: 1.2,
      rule3MinUtteranceLength: 20,
      hotwordsFile: '',
      hotwordsScore: 1.5,
      ctcFstDecoderConfig: { graph: '', maxActive: 3000 },
      ruleFsts: '',
      ruleFars: '',
    };
  }

  // The manifest's entries for the four model files, or null when it is not a manifest.
  function manifestFiles(m) {
    if (!m || !Array.isArray(m.files)) return null;
    var out = {};
    for (var i = 0; i < MODEL_FILES.length; i++) {
      var name = MODEL_FILES[i].name, e = null;
      for (var k = 0; k < m.files.length; k++) if (m.files[k] && m.files[k].name === name) e = m.files[k];
      if (!e || !(e.size > 0) || typeof e.sha256 !== 'string' || !/^[0-9a-f]{64}$/.test(e.sha256)) return null;
      out[name] = { size: e.size, sha256: e.sha256 };
    }
    return out;
  }

  // A cached record is usable only for the model the manifest names now: same size and hash.
  function cacheFits(rec, want) {
    return !!(rec && want && rec.bytes instanceof Uint8Array && rec.bytes.length === want.size && rec.size === want.size && rec.sha256 === want.sha256);
  }

  function errText(e) {
    if (e == null) return String(e);
    if (typeof e === 'string') return e;
    return e.message || String(e);
  }

  var pure = {
    VERSION_QUERY: VERSION_QUERY, MODEL_FILES: MODEL_FILES, SCRIPT_FILES: SCRIPT_FILES,
    withVersion: withVersion, fileDonePct: fileDonePct, streamPct: streamPct,
    downsample: downsample, recognizerConfig: recognizerConfig, manifestFiles: manifestFiles, cacheFits: cacheFits,
  };
  if (typeof module === 'object' && module.exports && typeof root.document === 'undefined') {
    module.exports = pure;
    return;
  }

  // ---- diagnostics ---------------------------------------------------------------------------

  var errs = root.__TP_ERR = Array.isArray(root.__TP_ERR) ? root.__TP_ERR : [];
  function keepErr(line) {
    errs.push(line);
    if (errs.length > ERR_KEEP) errs.splice(0, errs.length - ERR_KEEP);
  }
  root.addEventListener('error', function (ev) {
    keepErr('err: ' + (ev && (ev.message || (ev.error && ev.error.message)) || 'unknown'));
  });
  root.addEventListener('unhandledrejection', function (ev) {
    keepErr('rej: ' + errText(ev && ev.reason));
  });

  // ---- loader state --------------------------------------------------------------------------

  var phase = 'idle', pct = 0, lastMsg = '', lastCode = '';
  var recognizer = null, statusCb = null, session = null;

  // code: 'no-model' on the error of a page whose server has no model installed.
  function setPhase(type, p, msg, code) {
    phase = type;
    pct = p;
    lastMsg = msg || '';
    lastCode = code || '';
    root.TP_DIAG = { phase: phase, pct: pct, msg: lastMsg, code: lastCode };
    if (typeof statusCb === 'function') {
      var n = { type: type, pct: p, msg: lastMsg };
      if (lastCode) n.code = lastCode;
      try { statusCb(n); } catch (e) { keepErr('err: ' + errText(e)); }
    }
  }

  // A failure anywhere in loading: the loader stays errored until the page reloads.
  function fail(msg, code) {
    if (phase !== 'error') setPhase('error', 0, msg, code);
  }

  // ---- cache (IndexedDB; every failure or hang only costs a download) ------------------------

  var dbPromise = null;
  // Set once a read or write hung past its give-up: the rest of this page's loading skips the
  // cache instead of waiting again for every file.
  var cacheHung = false;
  function openDb() {
    if (cacheHung) return Promise.resolve(null);
    if (!dbPromise) {
      dbPromise = new Promise(function (resolve) {
        try {
          var req = root.indexedDB.open('tp-asr-cache', 1);
          req.onupgradeneeded = function () {
            if (!req.result.objectStoreNames.contains('files')) req.result.createObjectStore('files');
          };
          req.onsuccess = function () { resolve(req.result); };
          req.onerror = function () { resolve(null); };
          req.onblocked = function () { resolve(null); };
        } catch (e) { resolve(null); }
      });
    }
    return dbPromise;
  }

  // Resolves with fallback after ms, whatever the promise does (and marks the cache hung).
  function within(promise, ms, fallback) {
    return new Promise(function (resolve) {
      var t = setTimeout(function () { cacheHung = true; resolve(fallback); }, ms);
      promise.then(function (v) { clearTimeout(t); resolve(v); }, function () { clearTimeout(t); resolve(fallback); });
    });
  }

  function cacheGet(key) {
    return within(openDb().then(function (db) {
      if (!db) return null;
      return new Promise(function (resolve) {
        var req;
        try { req = db.transaction('files', 'readonly').objectStore('files').get(key); } catch (e) { resolve(null); return; }
        req.onsuccess = function () {
          var v = req.result;
          // Records carry the size and hash they were stored under; bare bytes (an older cache)
          // carry neither and are fetched again.
          resolve(v && typeof v === 'object' && v.bytes instanceof Uint8Array ? v : null);
        };
        req.onerror = function () { resolve(null); };
      });
    }), CACHE_READ_MS, null);
  }

  function cacheDrop(key) {
    return within(openDb().then(function (db) {
      if (!db) return false;
      return new Promise(function (resolve) {
        try {
          var tx = db.transaction('files', 'readwrite');
          tx.oncomplete = function () { resolve(true); };
          tx.onerror = tx.onabort = function () { resolve(false); };
          tx.objectStore('files').delete(key);
        } catch (e) { resolve(false); }
      });
    }), CACHE_WRITE_MS, false);
  }

  function cachePut(key, value) {
    return within(openDb().then(function (db) {
      if (!db) return false;
      return new Promise(function (resolve) {
        var tx;
        try { tx = db.transaction('files', 'readwrite'); } catch (e) { resolve(false); return; }
        tx.oncomplete = function () { resolve(true); };
        tx.onerror = function (ev) { if (ev && ev.preventDefault) ev.preventDefault(); resolve(false); };
        tx.onabort = function () { resolve(false); };
        try { tx.objectStore('files').put(value, key); } catch (e) { resolve(false); }
      });
    }), CACHE_WRITE_MS, false);
  }

  // ---- loading -------------------------------------------------------------------------------

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      var s = root.document.createElement('script');
      s.src = src;
      s.async = false;
      s.onload = function () { resolve(); };
      s.onerror = function () { reject(new Error('加载失败: ' + src)); };
      (root.document.head || root.document.documentElement).appendChild(s);
    });
  }

  // SHA-256 of the bytes as lower-case hex, or null where the page has no Web Crypto (not a
  // secure context): then the size alone is checked.
  async function sha256(bytes) {
    var subtle = root.crypto && root.crypto.subtle;
    if (!subtle) return null;
    var d = new Uint8Array(await subtle.digest('SHA-256', bytes));
    var hex = '';
    for (var i = 0; i < d.length; i++) hex += (d[i] < 16 ? '0' : '') + d[i].toString(16);
    return hex;
  }

  // Fetches one model file (cache first); resolves with its bytes. want: its manifest entry. A
  // cached copy of another model, or one whose bytes no longer hash right, is dropped.
  async function fetchModel(file, p0, want) {
    var url = MODEL_DIR + file.name;
    var rec = await cacheGet(url);
    if (rec) {
      var h = cacheFits(rec, want) ? await sha256(rec.bytes) : '';
      if (h === null || h === want.sha256) return rec.bytes;
      await cacheDrop(url);
    }
    setPhase('loading', p0, 'fetch ' + url);
    var resp;
    // A network failure rejects with the browser's own words: say which file in our words first.
    try { resp = await root.fetch(url); } catch (e) { throw new Error('模型下载失败 ' + url + ': ' + errText(e)); }
    if (!resp.ok) throw new Error('模型下载失败 ' + resp.status + ' ' + url);
    var length = parseInt(resp.headers.get('Content-Length') || '', 10);
    var encoded = !!resp.headers.get('Content-Encoding');
    var bytes;
    if (resp.body && resp.body.getReader) {
      var reader = resp.body.getReader(), chunks = [], got = 0, shown = -1;
      for (;;) {
        var r;
        try { r = await reader.read(); } catch (e) { throw new Error('模型下载中断 ' + url + ': ' + errText(e)); }
        if (r.done) break;
        chunks.push(r.value);
        got += r.value.length;
        var st = streamPct(p0, got, encoded ? 0 : length, file.name, url);
        if (Math.floor(st.pct) !== shown) { shown = Math.floor(st.pct); setPhase('loading', st.pct, st.msg); }
      }
      bytes = new Uint8Array(got);
      var o = 0;
      for (var i = 0; i < chunks.length; i++) { bytes.set(chunks[i], o); o += chunks[i].length; }
    } else {
      bytes = new Uint8Array(await resp.arrayBuffer());
    }
    // A body shorter than announced is a broken download: never build on it, never cache it.
    if (length > 0 && !encoded && bytes.length !== length) throw new Error('模型下载不完整 ' + url);
    if (!bytes.length) throw new Error('模型文件为空 ' + url);
    var hash = bytes.length === want.size ? await sha256(bytes) : '';
    if (hash !== null && hash !== want.sha256) throw new Error('模型文件校验失败 ' + url + '：与安装清单不符，请重新安装模型');
    await cachePut(url, { bytes: bytes, size: want.size, sha256: want.sha256 });
    return bytes;
  }

  function writeFs(M, name, bytes) {
    try {
      M.FS_createDataFile('/', name, bytes, true, true, true);
      return;
    } catch (e) {
      if (e && (e.errno === 20 || e.code === 'EEXIST')) return;
    }
    try {
      M.FS.writeFile('/' + name, bytes);
    } catch (e2) {
      throw new Error('FS 写入失败: ' + errText(e2));
    }
  }

  async function afterRuntime(M) {
    try {
      setPhase('models', 5, '加载模型');
      var files = await manifestReady;
      for (var i = 0; i < MODEL_FILES.length; i++) {
        var bytes = await fetchModel(MODEL_FILES[i], pct, files[MODEL_FILES[i].name]);
        writeFs(M, MODEL_FILES[i].fs, bytes);
        setPhase('models', fileDonePct(i + 1), MODEL_FILES[i].name);
      }
    } catch (e) {
      fail(errText(e));
      return;
    }
    try {
      var rec = root.createOnlineRecognizer(M, recognizerConfig());
      // The engine hands back a null handle instead of throwing when a model does not fit.
      if (!rec || !rec.handle) throw new Error('模型不匹配');
      recognizer = rec;
    } catch (e) {
      // A C++ exception inside the engine arrives as a bare number (a pointer): say what it means.
      fail('识别器初始化失败: ' + (typeof e === 'number' ? '模型文件无法加载' : errText(e)));
      return;
    }
    setPhase('ready', 100, '离线引擎就绪');
  }

  var manifestReady = null;

  // The installed model's manifest: its entries, or a rejection with what the user should do.
  async function readManifest() {
    var resp;
    try { resp = await root.fetch(MANIFEST, { cache: 'no-store' }); } catch (e) { throw new Error('模型下载失败 ' + MANIFEST + ': ' + errText(e)); }
    if (resp.status === 404) { var e404 = new Error(NO_MODEL); e404.code = 'no-model'; throw e404; }
    if (!resp.ok) throw new Error('模型下载失败 ' + resp.status + ' ' + MANIFEST);
    var files = null;
    try { files = manifestFiles(await resp.json()); } catch (e) { files = null; }
    if (!files) throw new Error(BAD_MANIFEST);
    return files;
  }

  function load() {
    setPhase('runtime', 2, '加载引擎');
    // The manifest first: without a model nothing else is worth loading, and the user learns
    // at once what to do.
    manifestReady = readManifest();
    return manifestReady.then(loadRuntime, function (e) {
      fail(e.message, e.code);
      throw e;
    });
  }

  function loadRuntime() {
    var M = root.Module && typeof root.Module === 'object' ? root.Module : (root.Module = {});
    M.locateFile = function (path) { return RUNTIME_DIR + path; };
    var prevInit = M.onRuntimeInitialized;
    M.onRuntimeInitialized = function () {
      if (typeof prevInit === 'function') { try { prevInit(); } catch (e) { keepErr('err: ' + errText(e)); } }
      afterRuntime(M);
    };
    // A missing or broken .wasm aborts the runtime, which would otherwise never initialise.
    var prevAbort = M.onAbort;
    M.onAbort = function (what) {
      if (typeof prevAbort === 'function') { try { prevAbort(what); } catch (e) { /* theirs */ } }
      fail('离线引擎启动失败: ' + errText(what));
    };
    return SCRIPT_FILES.reduce(function (p, f) {
      return p.then(function () { return loadScript(withVersion(RUNTIME_DIR + f)); });
    }, Promise.resolve()).catch(function (e) {
      fail(e.message);
      throw e;
    });
  }

  function ensureInit(cb) {
    statusCb = typeof cb === 'function' ? cb : null;
    if (phase === 'idle') return load();
    if (phase === 'ready' || phase === 'error') return Promise.resolve();
    return new Promise(function (resolve) {
      var t = setInterval(function () {
        if (phase === 'ready' || phase === 'error') { clearInterval(t); resolve(); }
      }, POLL_MS);
    });
  }

  // ---- recognising ---------------------------------------------------------------------------

  // Starts recognising the microphone stream; onText(text, isFinal) runs on the audio callback.
  function start(micStream, onText) {
    if (phase !== 'ready' || !recognizer) throw new Error('离线引擎未就绪');
    stop();
    var Ctx = root.AudioContext || root.webkitAudioContext;
    var ctx;
    // Some engines refuse a context rate; the picking downsampler covers whatever rate we get.
    try { ctx = new Ctx({ sampleRate: 16000 }); } catch (e) { ctx = new Ctx(); }
    var stream = recognizer.createStream();
    var src, proc, gain;
    try {
      src = ctx.createMediaStreamSource(micStream);
      proc = ctx.createScriptProcessor(4096, 1, 1);
      gain = ctx.createGain();
      gain.gain.value = 0;
      src.connect(proc);
      proc.connect(gain);
      gain.connect(ctx.destination);
    } catch (e) {
      try { ctx.close(); } catch (_) { /* closing a dead context */ }
      stream.free();
      throw e;
    }
    var s = { ctx: ctx, src: src, proc: proc, gain: gain, stream: stream, last: '' };
    session = s;
    var report = function (text, isFinal) {
      try { onText(text, isFinal); } catch (e) { keepErr('err: ' + errText(e)); }
    };
    proc.onaudioprocess = function (ev) {
      if (session !== s) return;
      var rate = ev.inputBuffer.sampleRate || ctx.sampleRate;
      stream.acceptWaveform(16000, downsample(ev.inputBuffer.getChannelData(0), rate));
      while (recognizer.isReady(stream)) recognizer.decode(stream);
      var text = recognizer.getResult(stream).text || '';
      if (text && text !== s.last) { s.last = text; report(text, false); }
      if (recognizer.isEndpoint(stream)) {
        if (s.last) { var t = s.last; s.last = ''; report(t, true); }
        recognizer.reset(stream);
      }
    };
    if (ctx.state === 'suspended' && ctx.resume) ctx.resume().catch(function () { /* resumed by a later gesture */ });
  }

  function stop() {
    var s = session;
    if (!s) return;
    session = null;
    s.proc.onaudioprocess = null;
    try { s.proc.disconnect(); } catch (e) { /* already disconnected */ }
    try { s.src.disconnect(); } catch (e) { /* already disconnected */ }
    try { s.gain.disconnect(); } catch (e) { /* already disconnected */ }
    try { s.ctx.close(); } catch (e) { /* already closed */ }
    try { s.stream.free(); } catch (e) { /* freed with the recogniser */ }
  }

  root.TP_ASR = {
    isReady: function () { return phase === 'ready'; },
    phase: function () { return phase; },
    getRecognizer: function () { return recognizer; },
    ensureInit: ensureInit,
    start: start,
    stop: stop,
  };
})(typeof window !== 'undefined' ? window : globalThis);

/* console/ex-speech.js: the extraction view (extract): its two tabs, and the speech tab, which
   turns audio and video files and live recording into text through the page's one offline
   recogniser (TP_ASR; the engine scripts are never loaded by any other path). The result goes
   into the editor and the repository (source voice). The picture tab is ex-ocr.js; it hears
   of its tab through the event "ex:tab" on #v-extract.
   Requires: TPKit, TPService, TPAuth, Repo, conShell, toast, dockPick, updateCount.
   Optional: TP_ASR, Module (the speech engine's).
   Publishes: nothing.
   Sections: helpers · tabs and gates · engine · feeding · files · recording · result · wiring */
(function (root) {
  'use strict';

  var doc = root.document;
  var K = root.TPKit;
  function $(id) { return doc.getElementById(id); }

  var RATE = 16000;
  var CHUNK = 9600;                 // 0.6 s at 16 kHz
  var MAX_FILE_BYTES = 500 * 1048576;
  var MAX_SECONDS = 30 * 60;        // a decoded track lives in memory whole: longer ones are refused
  var SLICE_MS = 12;                // feeding between two pauses: the page keeps drawing at its rate
  var NO_FILE_TITLE = '提取文案';

  var _exa = {
    tab: 'av', sub: 'file', ready: false, loading: false, failed: false, rec: null, stream: null,
    finals: [], partial: '', busy: false, recording: null, title: '', moduleSet: false
  };

  // ---- helpers

  function logged() { return !!root.TPAuth.token(); }
  function off(name, flags) { return (flags || root.__TP_FLAGS || {})[name] === false; }
  function shown() { return doc.body.getAttribute('data-view') === 'extract'; }
  function asr() { return root.TP_ASR && typeof root.TP_ASR.ensureInit === 'function' ? root.TP_ASR : null; }

  function status(text, state) { K.light('exAsrStatus', state || 'off', text); }

  function error(text) {
    var box = $('exAvErr');
    box.hidden = !text;
    box.textContent = text || '';
  }

  // A pause that lets the page draw and take input, without the clamp of nested timers.
  var _yield = null;
  function pause() {
    if (!_yield && typeof root.MessageChannel === 'function') {
      var ch = new root.MessageChannel(), waiting = [];
      ch.port1.onmessage = function () { var w = waiting.shift(); if (w) w(); };
      _yield = function () { return new Promise(function (r) { waiting.push(r); ch.port2.postMessage(0); }); };
    }
    return _yield ? _yield() : new Promise(function (r) { setTimeout(r, 0); });
  }

  // Linear interpolation to 16 kHz: output length round(n × 16000 / rate).
  function resample(input, rate) {
    if (rate === RATE) return input;
    var n = Math.round(input.length * RATE / rate);
    var out = new Float32Array(n), step = rate / RATE, last = input.length - 1;
    for (var k = 0; k < n; k++) {
      var p = k * step, i = Math.floor(p), f = p - i;
      var a = input[i > last ? last : i], b = input[i + 1 > last ? last : i + 1];
      out[k] = a + (b - a) * f;
    }
    return out;
  }

  // Every channel averaged into one.
  function mono(buf) {
    var n = buf.length, ch = buf.numberOfChannels;
    if (ch === 1) return buf.getChannelData(0);
    var out = new Float32Array(n);
    for (var c = 0; c < ch; c++) {
      var d = buf.getChannelData(c);
      for (var i = 0; i < n; i++) out[i] += d[i];
    }
    for (var j = 0; j < n; j++) out[j] /= ch;
    return out;
  }

  // ---- tabs and gates

  function tab(which) {
    _exa.tab = which === 'ocr' ? 'ocr' : 'av';
    doc.querySelectorAll('#v-extract [data-ex-tab]').forEach(function (b) {
      b.classList.toggle('on', b.getAttribute('data-ex-tab') === _exa.tab);
    });
    $('exAv').hidden = _exa.tab !== 'av';
    $('exOcr').hidden = _exa.tab !== 'ocr';
    if (_exa.tab !== 'av') stopRecording();
    if (_exa.tab === 'av') enterAv();
    $('v-extract').dispatchEvent(new root.CustomEvent('ex:tab', { detail: _exa.tab }));
  }

  function enterAv() {
    var gated = off('extract');
    $('exAvGate').hidden = !gated;
    $('exAvWork').hidden = gated;
    if (gated) { stopRecording(); return; }
    if (!logged()) {
      if (!_exa.ready && !_exa.loading) status('登录后即可使用音视频转文案（纯本地识别，音频不上传）', 'off');
      return;
    }
    // Several hundred megabytes: not before the switches say the tab is open.
    root.TPService.features().then(function (flags) {
      if (shown() && _exa.tab === 'av' && logged() && !off('extract', flags)) loadEngine();
    });
  }

  function sub(which) {
    _exa.sub = which === 'rec' ? 'rec' : 'file';
    doc.querySelectorAll('#v-extract [data-ex-sub]').forEach(function (b) {
      b.classList.toggle('on', b.getAttribute('data-ex-sub') === _exa.sub);
    });
    $('exFilePane').hidden = _exa.sub !== 'file';
    $('exRecPane').hidden = _exa.sub !== 'rec';
    if (_exa.sub === 'file') stopRecording();
  }

  // ---- engine

  // The engine's module object, once per page: its files under asr-runtime/, its output on the
  // console, its own status into the status line. The loader takes it over.
  function prepareModule() {
    if (_exa.moduleSet) return;
    _exa.moduleSet = true;
    var M = root.Module && typeof root.Module === 'object' ? root.Module : (root.Module = {});
    M.locateFile = function (p) { return 'asr-runtime/' + p; };
    M.print = function (t) { if (root.console) root.console.log(t); };
    M.printErr = function (t) { if (root.console) root.console.warn(t); };
    M.setStatus = function (t) { if (t && !_exa.ready && !_exa.failed) status(String(t), 'wait'); };
    M.monitorRunDependencies = function (left) {
      if (left > 0 && !_exa.ready && !_exa.failed) status('正在加载引擎包…（还有 ' + left + ' 项，首次约 268MB，之后走浏览器缓存）', 'wait');
    };
  }

  function ready() {
    var rec = asr().getRecognizer();
    if (!rec) { engineFailed('识别器未就绪，请刷新页面重试'); return; }
    _exa.rec = rec;
    _exa.ready = true;
    _exa.loading = false;
    var say = function () { if (_exa.ready) status('引擎就绪（中英离线识别）', 'on'); };
    say();
    // The engine's own status hook may still write after the loader says ready.
    setTimeout(say, 600);
    $('exRec').disabled = false;
  }

  function engineFailed(msg, code) {
    _exa.loading = false;
    _exa.failed = true;
    if (code === 'no-model') {
      // Nothing failed: no model is installed here, and the loader says how to install one.
      status('离线语音模型未安装', 'off');
      error(msg);
      return;
    }
    status('引擎加载失败', 'bad');
    error(msg === '识别器未就绪，请刷新页面重试' ? msg : '离线引擎加载失败：' + (msg || '请刷新页面重试'));
  }

  function loadEngine() {
    if (_exa.ready || _exa.loading || _exa.failed) return;
    var A = asr();
    if (!A) {
      status('离线引擎加载器未就绪（asr-local.js 未加载成功），请刷新页面重试', 'bad');
      error('离线引擎脚本缺失，请刷新页面。若持续出现，可能是 asr-local.js 被拦截或缓存异常。');
      return;
    }
    _exa.loading = true;
    if (A.phase() === 'idle') prepareModule();
    status('正在加载离线识别引擎（首次约 268MB，之后走浏览器缓存）…', 'wait');
    var settle = function () {
      if (!_exa.loading) return;
      if (A.phase() === 'ready') ready();
      else if (A.phase() === 'error') engineFailed((root.TP_DIAG || {}).msg, (root.TP_DIAG || {}).code);
    };
    // Another part of the page may take the loader's notices over: its phase decides at the end.
    Promise.resolve(A.ensureInit(function (n) {
      if (!n || !_exa.loading) return;
      if (n.type === 'error') engineFailed(n.msg, n.code);
      else if (n.type === 'ready') ready();
      else if (n.msg) status(n.msg, 'wait');
    })).then(settle, settle);
  }

  // ---- feeding

  function feed(samples) {
    var rec = _exa.rec;
    if (!_exa.stream) _exa.stream = rec.createStream();
    var s = _exa.stream;
    s.acceptWaveform(RATE, samples);
    while (rec.isReady(s)) rec.decode(s);
    var text = rec.getResult(s).text || '';
    if (rec.isEndpoint(s)) {
      if (text.trim()) _exa.finals.push(text.trim());
      _exa.partial = '';
      s.free();
      _exa.stream = rec.createStream();
    } else {
      _exa.partial = text;
    }
  }

  // The stream's last words: a second of silence, the input closed, what is left decoded and
  // kept as a final sentence.
  function flush() {
    if (!_exa.stream) return;
    feed(new Float32Array(RATE));
    var rec = _exa.rec, s = _exa.stream;
    if (typeof s.inputFinished === 'function') s.inputFinished();
    while (rec.isReady(s)) rec.decode(s);
    var text = (rec.getResult(s).text || '').trim();
    if (text) _exa.finals.push(text);
    _exa.partial = '';
    s.free();
    _exa.stream = null;
  }

  function clearResult() {
    _exa.finals = [];
    _exa.partial = '';
    if (_exa.stream) { try { _exa.stream.free(); } catch (e) { /* freed with the recogniser */ } }
    _exa.stream = null;
  }

  function chars(s) { return String(s || '').replace(/\s/g, '').length; }
  function count() { $('exAvCount').textContent = chars($('exAvOut').value) + ' 字'; }

  function draw() {
    var text = _exa.finals.join('\n') + (_exa.partial ? '\n' + _exa.partial : '');
    $('exAvOut').value = text.trim();
    count();
  }

  function bar(frac) {
    var b = $('exBar');
    b.hidden = false;
    b.firstElementChild.style.width = Math.round(Math.max(0, Math.min(1, frac)) * 100) + '%';
    b.setAttribute('data-pct', String(Math.round(frac * 100)));
  }

  // ---- files

  function mb(n) { return (n / 1048576).toFixed(1); }

  // The file's length from its own header (an audio element reads only that); 0 when unknown.
  function duration(file) {
    return new Promise(function (resolve) {
      var url = URL.createObjectURL(file), a = doc.createElement('audio'), done = false;
      var end = function (v) { if (done) return; done = true; URL.revokeObjectURL(url); a.removeAttribute('src'); resolve(v); };
      a.preload = 'metadata';
      a.onloadedmetadata = function () { end(isFinite(a.duration) ? a.duration : 0); };
      a.onerror = function () { end(0); };
      setTimeout(function () { end(0); }, 5000);
      a.src = url;
    });
  }

  function decode(bytes) {
    var Ctx = root.AudioContext || root.webkitAudioContext;
    var ctx = new Ctx();
    // The promise form only: with callbacks the returned promise would reject unheard.
    return ctx.decodeAudioData(bytes).then(function (b) { ctx.close(); return b; }, function (e) {
      ctx.close();
      throw new Error(e && e.name === 'EncodingError' ? '解不出这个文件的音轨' : e && e.message ? e.message : '解码失败');
    });
  }

  async function transcribe(file) {
    if (!file) return;
    error('');
    if (!logged()) { error('请先登录后再使用音视频转文案'); return; }
    if (!_exa.ready) { error('引擎还没加载完，等状态变绿再试'); return; }
    if (_exa.busy) { error('正在转写上一个文件…'); return; }
    var title = String(file.name || '').replace(/\.[^.]*$/, '').trim() || NO_FILE_TITLE;
    _exa.busy = true;
    try {
      var meta = $('exMeta');
      meta.textContent = '解码中：' + file.name + '（' + mb(file.size) + ' MB）';
      bar(0);
      if (file.size > MAX_FILE_BYTES) throw new Error('文件超过 ' + mb(MAX_FILE_BYTES) + ' MB，请先剪成小段');
      // The length from the file's header first: a long one is never decoded into memory.
      var both = await Promise.all([duration(file), file.arrayBuffer()]);
      var secs = both[0];
      if (secs > MAX_SECONDS) {
        throw new Error('时长约 ' + Math.round(secs / 60) + ' 分钟，一次最多转 ' + (MAX_SECONDS / 60) + ' 分钟，请先剪成小段');
      }
      var buf = await decode(both[1]);
      both = null;
      if (buf.duration > MAX_SECONDS) throw new Error('时长超过 ' + (MAX_SECONDS / 60) + ' 分钟，请先剪成小段');
      var samples = resample(mono(buf), buf.sampleRate);
      meta.textContent = '';
      meta.appendChild(doc.createTextNode('已解码：'));
      meta.appendChild(K.el('b', '', file.name));
      var total = Math.round(buf.duration);
      meta.appendChild(doc.createTextNode(' · 时长 ' + Math.floor(total / 60) + '分' + (total % 60) + '秒 · 采样率 ' + buf.sampleRate + '→16000Hz'));
      buf = null;
      // The title goes with the result it names: a file that fails leaves both as they were.
      _exa.title = title;
      clearResult();
      draw();
      // 0.6 s at a time; the result and the bar are drawn and the page given a pause whenever a
      // slice of time has gone, so a fast engine is not held up by a pause per chunk.
      var since = performance.now();
      for (var at = 0; at < samples.length; at += CHUNK) {
        feed(samples.subarray(at, Math.min(samples.length, at + CHUNK)));
        if (performance.now() - since < SLICE_MS) continue;
        draw();
        bar(Math.min(samples.length, at + CHUNK) / samples.length);
        await pause();
        since = performance.now();
      }
      flush();
      draw();
      bar(1);
    } catch (e) {
      error('转写失败：' + (e && e.message ? e.message : String(e)) + '（该格式浏览器可能解不了音轨，换 mp3/wav/mp4 试试）');
    } finally {
      _exa.busy = false;
    }
  }

  // ---- recording

  function recButton(on) {
    var b = $('exRec');
    b.textContent = '';
    if (on) b.appendChild(K.el('i', 'ex-rec-dot'));
    b.appendChild(doc.createTextNode(on ? '停止录音' : '开始录音'));
    b.classList.toggle('on', !!on);
  }

  async function startRecording() {
    error('');
    if (off('asr')) { error('实时录音识别已关闭'); return; }
    if (!_exa.ready) { error('引擎还没加载完，等状态变绿再试'); return; }
    var r = { ctx: null, src: null, proc: null, mic: null, stopped: false };
    _exa.recording = r;
    try {
      r.mic = await root.navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true }, video: false });
      if (r.stopped) { release(r); return; }  // stopped while the browser asked
      var Ctx = root.AudioContext || root.webkitAudioContext;
      try { r.ctx = new Ctx({ sampleRate: RATE }); } catch (e) { r.ctx = new Ctx(); }
      r.src = r.ctx.createMediaStreamSource(r.mic);
      r.proc = r.ctx.createScriptProcessor(4096, 1, 1);
      r.proc.onaudioprocess = function (ev) {
        if (_exa.recording !== r) return;
        feed(resample(ev.inputBuffer.getChannelData(0), ev.inputBuffer.sampleRate || r.ctx.sampleRate));
        draw();
      };
      r.src.connect(r.proc);
      r.proc.connect(r.ctx.destination);
      if (r.ctx.state === 'suspended' && r.ctx.resume) r.ctx.resume().catch(function () { /* a later gesture resumes it */ });
      recButton(true);
    } catch (e) {
      release(r);
      if (_exa.recording === r) _exa.recording = null;
      error('麦克风不可用：' + (e && e.message ? e.message : String(e)) + '（检查浏览器权限，且需 https 或 localhost）');
    }
  }

  function release(r) {
    r.stopped = true;
    if (r.proc) { r.proc.onaudioprocess = null; try { r.proc.disconnect(); } catch (e) { /* already */ } }
    if (r.src) { try { r.src.disconnect(); } catch (e) { /* already */ } }
    if (r.ctx) { try { r.ctx.close(); } catch (e) { /* already */ } }
    if (r.mic) r.mic.getTracks().forEach(function (t) { t.stop(); });
  }

  // Stops a recording: its last words flushed into a final sentence, the microphone released.
  function stopRecording() {
    var r = _exa.recording;
    if (!r) return;
    _exa.recording = null;
    release(r);
    if (_exa.ready && _exa.stream) flush();
    recButton(false);
    draw();
  }

  // ---- result

  function copy() {
    var text = $('exAvOut').value;
    if (!text.trim()) { root.toast('还没有可复制的内容'); return; }
    K.copy(text, $('exAvOut')).then(function (how) { root.toast(how === 'fail' ? '复制失败，请手动选择' : '已复制'); });
  }

  function toEditor() {
    var text = $('exAvOut').value;
    if (!text.trim()) { root.toast('还没有识别内容'); return; }
    var title = _exa.title || '语音转写稿';
    var saved = root.Repo.ingest(title, text, 'voice', { silent: true });
    if (saved.ok) title = saved.title;
    $('edHead').textContent = '编辑台词';
    $('edTitle').value = title;
    $('edTitle').dataset.t = title;
    $('edText').value = text;
    root.dockPick(title);
    root.updateCount();
    root.location.hash = '#/editor';
    root.toast('已填入编辑器并存入稿件库');
  }

  // ---- wiring

  function bind() {
    doc.querySelectorAll('#v-extract [data-ex-tab]').forEach(function (b) {
      b.addEventListener('click', function () { tab(b.getAttribute('data-ex-tab')); });
    });
    doc.querySelectorAll('#v-extract [data-ex-sub]').forEach(function (b) {
      b.addEventListener('click', function () { sub(b.getAttribute('data-ex-sub')); });
    });
    var drop = $('exDrop');
    $('exFile').addEventListener('change', function () {
      var f = this.files && this.files[0];
      this.value = '';
      transcribe(f);
    });
    drop.addEventListener('dragover', function (e) { e.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', function () { drop.classList.remove('over'); });
    drop.addEventListener('drop', function (e) {
      e.preventDefault();
      drop.classList.remove('over');
      transcribe(e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0]);
    });
    $('exRec').addEventListener('click', function () { if (_exa.recording) stopRecording(); else startRecording(); });
    $('exRecClear').addEventListener('click', function () { clearResult(); draw(); });
    $('exAvOut').addEventListener('input', count);
    $('exAvCopy').addEventListener('click', copy);
    $('exAvSave').addEventListener('click', toEditor);
  }

  var shell = root.conShell;
  shell.view('extract', {
    enter: function () { tab('av'); sub(_exa.sub); },
    leave: function () { stopRecording(); }
  });
  shell.on('listen', bind);
  // The switches (and a login) may arrive while the view is shown: its gates are checked again.
  shell.on('flags', function () { if (shown()) tab(_exa.tab); });
  shell.on('account', function () { if (shown()) tab(_exa.tab); });
})(typeof window !== 'undefined' ? window : globalThis);

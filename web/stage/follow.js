/* stage/follow.js: follow-reading's pure layers: text normalisation, the aligner that finds
   recognised speech in the script, the follower that turns a match into the display token to
   bring to the reading line, and the speech providers with their registry.
   Requires: TP_RENDER (stage/render.js; its tokenize for display tokens), toast; the providers
   use TP_ASR (asr-local.js) and the browser's Web Speech API when they start. Publishes: TP_FOLLOW.
   Sections: norm, aligner, follower, registry, providers. */
(function (root) {
  'use strict';

  // ---- norm: lower case, no white space, no punctuation that speech never carries

  var STRIP = /[\s，。、；：？！“”‘’（）《》【】…—,.!?;:'"()[\]{}<>-]/g;

  function norm(text) {
    return (text === null || text === undefined ? '' : String(text)).toLowerCase().replace(STRIP, '');
  }

  // ---- aligner

  // The scan looks back this far before the matched end: providers repeat the start of the
  // current utterance in every partial result.
  var LOOK_BACK = 8;

  function ScriptAligner(script) {
    this.script = norm(script);
    this.matchedLen = 0;
  }

  // Finds the longest prefix of the recognised text in the script from 8 characters behind the
  // matched end onwards (the earliest start wins a tie). Moves matchedLen to the match's end and
  // returns { start, end } in the normalised script (empty at matchedLen when nothing matched).
  ScriptAligner.prototype.feed = function (text) {
    var t = norm(text);
    var S = this.script, n = S.length, m = t.length;
    if (!m) return { start: this.matchedLen, end: this.matchedLen };
    var bestS = 0, bestL = 0, first = t.charCodeAt(0);
    for (var s = Math.max(0, this.matchedLen - LOOK_BACK); s <= n; s++) {
      var l = 0;
      if (s < n && S.charCodeAt(s) === first) {
        l = 1;
        while (l < m && s + l < n && S.charCodeAt(s + l) === t.charCodeAt(l)) l++;
        if (l > bestL) { bestL = l; bestS = s; }
      }
      if (s + l >= n) break;
    }
    if (bestL > 0) {
      this.matchedLen = bestS + bestL;
      return { start: bestS, end: this.matchedLen };
    }
    return { start: this.matchedLen, end: this.matchedLen };
  };

  ScriptAligner.prototype.progress = function () {
    return this.script.length ? this.matchedLen / this.script.length : 0;
  };

  // ---- follower

  function tokenizer() {
    if (root.TP_RENDER && root.TP_RENDER.tokenize) return root.TP_RENDER.tokenize;
    if (typeof require === 'function') return require('./render.js').tokenize;
    throw new Error('follow.js needs stage/render.js');
  }

  // For every position 0..N of the normalised script, the display token holding that character;
  // position N (the end) maps to the last token.
  function positionMap(tokens) {
    var counts = tokens.map(function (t) { return norm(t).length; });
    var total = counts.reduce(function (a, b) { return a + b; }, 0);
    var map = new Int32Array(total + 1);
    var p = 0;
    for (var i = 0; i < tokens.length; i++) for (var k = 0; k < counts[i]; k++) map[p++] = i;
    map[total] = Math.max(0, tokens.length - 1);
    return map;
  }

  function TeleprompterFollower(text, onProgress) {
    this.text = text === null || text === undefined ? '' : String(text);
    this.onProgress = onProgress;
    this.minConfidence = 0.4;
    this.targetIdx = 0;
    this.aligner = new ScriptAligner(this.text);
    this.map = positionMap(tokenizer()(this.text));
  }

  // Takes one segment: ignores unsure partials, otherwise moves targetIdx to the token after the
  // matched speech and reports { progress, targetIdx, text, confidence }.
  TeleprompterFollower.prototype.consume = function (seg) {
    if (!seg) return;
    var conf = typeof seg.confidence === 'number' ? seg.confidence : 1;
    if (!seg.isFinal && conf < this.minConfidence) return;
    var r = this.aligner.feed(seg.text || '');
    this.targetIdx = this.map[Math.min(r.end, this.map.length - 1)];
    if (typeof this.onProgress === 'function') {
      this.onProgress({ progress: this.aligner.progress(), targetIdx: this.targetIdx, text: seg.text || '', confidence: conf });
    }
  };

  // A fresh aligner over the same script (home, loop wrap).
  TeleprompterFollower.prototype.reset = function () {
    this.aligner = new ScriptAligner(this.text);
    this.targetIdx = 0;
  };

  // ---- registry

  function SpeechRegistry() {
    this.providers = [];
    this.order = [];
  }
  SpeechRegistry.prototype.register = function (p) {
    this.providers.push(p);
    this.order.push(p.id);
    return p;
  };
  SpeechRegistry.prototype.setOrder = function (ids) {
    var self = this;
    this.order = (ids || []).filter(function (id) { return !!self.get(id); });
  };
  SpeechRegistry.prototype.get = function (id) {
    for (var i = 0; i < this.providers.length; i++) if (this.providers[i].id === id) return this.providers[i];
    return null;
  };
  // Resolves with the first provider in order that says it is available, or null.
  SpeechRegistry.prototype.resolve = async function () {
    for (var i = 0; i < this.order.length; i++) {
      var p = this.get(this.order[i]);
      if (p && await available(p)) return p;
    }
    return null;
  };

  // A provider's availability as a promise of a boolean; a throwing check counts as unavailable.
  async function available(p) {
    try { return (await p.isAvailable()) === true; } catch (e) { return false; }
  }

  // ---- providers

  function segment(text, confidence, isFinal, provider) {
    return { text: text || '', t0: 0, t1: 0, confidence: confidence, isFinal: !!isFinal, provider: provider };
  }

  function notify(msg) {
    root.toast(msg, 'err');
  }

  // The offline engine: audio never leaves the machine.
  function localWasmProvider() {
    var p = {
      id: 'local-wasm', name: '离线中文 ASR', kind: 'local', privacy: 'green',
      capabilities: { streaming: true, offline: true },
      onError: null, onUnexpectedEnd: null,
      isAvailable: function () { return !!(root.TP_ASR && root.TP_ASR.isReady()); },
      start: function (stream, onSegment) {
        root.TP_ASR.start(stream, function (text, isFinal) { onSegment(segment(text, 1, isFinal, 'local-wasm')); });
        // A microphone that goes away (unplugged, revoked) ends its tracks; nothing else says so.
        running = true;
        watched = stream && stream.getAudioTracks ? stream.getAudioTracks() : [];
        watched.forEach(function (t) { t.addEventListener('ended', onTrackEnded); });
      },
      stop: function () {
        running = false;
        watched.forEach(function (t) { t.removeEventListener('ended', onTrackEnded); });
        watched = [];
        if (root.TP_ASR) root.TP_ASR.stop();
      },
    };
    var running = false, watched = [];
    function onTrackEnded() {
      if (!running) return;
      running = false;
      if (typeof p.onUnexpectedEnd === 'function') p.onUnexpectedEnd();
    }
    return p;
  }

  var WEB_SPEECH_ERRORS = {
    'not-allowed': '麦克风被拒绝：点地址栏左侧的锁图标允许麦克风',
    'service-not-allowed': '浏览器语音服务不可用：建议换 Edge（Chrome 走谷歌服务，国内连不上）',
    'network': '语音服务连不上（国内 Chrome 基本必挂）：换 Edge，或改用离线引擎',
    'no-speech': '没听到声音，离麦克风近一点再说一次',
    'audio-capture': '没找到麦克风设备',
    'aborted': '识别被中断',
  };

  function webSpeechMessage(code) {
    return WEB_SPEECH_ERRORS[code] || ('语音识别出错：' + (code || 'unknown'));
  }

  function recognitionClass() {
    return root.SpeechRecognition || root.webkitSpeechRecognition || null;
  }

  // The browser's recogniser: audio goes to the browser's speech service.
  function webSpeechProvider() {
    var rec = null, running = false;
    var p = {
      id: 'web-speech', name: '内置语音识别', kind: 'builtin', privacy: 'yellow',
      capabilities: { streaming: true, offline: false },
      onError: null, onUnexpectedEnd: null,
      isAvailable: function () { return !!recognitionClass(); },
      start: function (stream, onSegment) {
        var R = recognitionClass();
        if (!R) throw new Error('Web Speech API 不可用');
        var r = rec = new R();
        r.lang = 'zh-CN';
        r.continuous = true;
        r.interimResults = true;
        r.onresult = function (ev) {
          for (var i = ev.resultIndex; i < ev.results.length; i++) {
            var res = ev.results[i], alt = res[0];
            if (!alt) continue;
            onSegment(segment(alt.transcript, typeof alt.confidence === 'number' ? alt.confidence : 1, res.isFinal, 'web-speech'));
          }
        };
        r.onerror = function (ev) {
          running = false;
          var code = ev && ev.error, msg = webSpeechMessage(code);
          notify(msg);
          if (typeof p.onError === 'function') p.onError(code, msg);
        };
        r.onend = function () {
          if (rec !== r || !running) return;
          running = false;
          if (typeof p.onUnexpectedEnd === 'function') p.onUnexpectedEnd();
        };
        running = true;
        try { r.start(); } catch (e) {
          running = false;
          notify('语音识别启动失败：' + (e && e.message || e));
          throw e;
        }
      },
      stop: function () {
        running = false;
        var r = rec;
        rec = null;
        if (r) { try { r.stop(); } catch (e) { /* already stopped */ } }
      },
    };
    return p;
  }

  function defaultRegistry() {
    var reg = new SpeechRegistry();
    reg.register(localWasmProvider());
    reg.register(webSpeechProvider());
    return reg;
  }

  var api = {
    norm: norm, ScriptAligner: ScriptAligner, TeleprompterFollower: TeleprompterFollower,
    SpeechRegistry: SpeechRegistry, available: available, defaultRegistry: defaultRegistry,
    localWasmProvider: localWasmProvider, webSpeechProvider: webSpeechProvider, webSpeechMessage: webSpeechMessage,
  };
  root.TP_FOLLOW = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);

/* stage/follow.js: follow-reading's pure layers: text normalisation, the aligner that finds
   recognised speech in the script, the follower that turns a match into the display token to
   bring to the reading line, and the speech providers with their registry.
   Requires: TP_RENDER (stage/render.js; its tokenize for display tokens), toast, pinyinPro
   (vendor/pinyin-pro.js, npm pinyin-pro; the readings the aligner compares); the providers use
   TP_ASR (asr-local.js) and the browser's Web Speech API when they start. Publishes: TP_FOLLOW.
   Sections: norm, aligner, follower, registry, providers. */
(function (root) {
  'use strict';

  // ---- norm: lower case, no white space, no punctuation that speech never carries

  var STRIP = /[\s，。、；：？！“”‘’（）《》【】…—,.!?;:'"()[\]{}<>-]/g;

  function norm(text) {
    return (text === null || text === undefined ? '' : String(text)).toLowerCase().replace(STRIP, '');
  }

  // ---- aligner
  //
  // Providers report the whole utterance so far in every partial. The aligner remembers where
  // the utterance began in the script and aligns each partial as a whole from there, by an
  // edit distance in a window around that place: recognition errors (compared by character and
  // by pinyin), fillers and ad-libs (insertions) and skipped words (deletions) cost, but do not
  // derail it. What the window cannot explain is looked up in an index of the whole script, and
  // the match moves there only on strong evidence. The work per partial is bounded by the window
  // and the index, not by the script's length.

  // A wrong character costs more than an extra one, so that noise never lines up as a match.
  var COST = { same: 0, homophone: 0.15, fuzzy: 0.4, miss: 1.4, ins: 1, filler: 0.3, del: 1 };
  // Starting an utterance further ahead (skipped words) or behind (a repeated word) than where
  // the last one ended costs per character: a short partial cannot pull the match far.
  var SKIP_AHEAD = 1, SKIP_BACK = 1;
  var BACK = 8, AHEAD = 16;      // the window around the utterance's anchor
  var MAX_SPAN = 64, KEEP = 32;  // a long utterance re-anchors to keep the window small
  var FILLERS = '嗯啊呃哦唉诶欸哎呀嘛哈噢喔';
  // A jump needs this many well-matched characters: ahead, and back (a re-read is rarer, and
  // a speaker repeating a few words must not pull the text back).
  var JUMP_AHEAD = 4, JUMP_BACK = 6, JUMP_LONG = 8, JUMP_TAIL = 20;
  var GRAM = 3, GRAM_COMMON = 48; // index keys: pinyin trigrams; one that common is no evidence

  // The page loads the vendored copy; Node's tests take the npm package.
  function pinyinLib() {
    if (root.pinyinPro) return root.pinyinPro.pinyin;
    if (typeof require === 'function') return require('pinyin-pro').pinyin;
    throw new Error('follow.js needs vendor/pinyin-pro.js');
  }

  var HAN = /[\u3400-\u9fff\uf900-\ufaff]+/g;

  // Toneless pinyin for every UTF-16 unit of t (other characters stand for themselves); the
  // library reads runs of Chinese in context, so polyphones get the reading of their word.
  function pinyinOf(t) {
    var out = t.split('');
    var py = pinyinLib();
    t.replace(HAN, function (run, at) {
      var r = py(run, { toneType: 'none', type: 'array' });
      if (r.length === run.length) for (var i = 0; i < r.length; i++) out[at + i] = r[i];
      return run;
    });
    return out;
  }

  // Readings that speakers and recognisers confuse: zh/z, ch/c, sh/s, n/l, -ng/-n.
  function fuzzy(p) {
    return p.replace(/^([zcs])h/, '$1').replace(/^l/, 'n').replace(/ng$/, 'n');
  }

  function subCost(tc, tp, sc, sp, sf) {
    if (tc === sc) return COST.same;
    if (tp.length > 1 && tp === sp) return COST.homophone;
    if (tp.length > 1 && fuzzy(tp) === sf) return COST.fuzzy;
    return COST.miss;
  }

  function insCost(c) { return FILLERS.indexOf(c) >= 0 ? COST.filler : COST.ins; }
  function isHit(cost) { return cost <= COST.fuzzy; }

  // Aligns all of t[t0..t1) against the script between columns lo and hi (positions between
  // characters). start(j) is the cost of beginning at column j. Returns the best end column
  // (earliest on a tie), its cost, the number of well-matched characters, the column of the
  // first hit, which characters of t[t0..t1) are hits, and for each of them the column before it.
  function align(self, t, tp, t0, t1, lo, hi, start) {
    var S = self.script, P = self.py, PF = self.pyf;
    var m = t1 - t0, w = hi - lo + 1;
    var D = new Float32Array((m + 1) * w), B = new Uint8Array((m + 1) * w); // 1 diag, 2 up (ins), 3 left (del)
    var j, i;
    for (j = 0; j < w; j++) {
      D[j] = start(lo + j);
      if (j > 0 && D[j - 1] + COST.del < D[j]) { D[j] = D[j - 1] + COST.del; B[j] = 3; }
    }
    for (i = 1; i <= m; i++) {
      var ti = t0 + i - 1, c = t[ti], p = tp[ti], ic = insCost(c), row = i * w, prev = row - w;
      D[row] = D[prev] + ic; B[row] = 2;
      for (j = 1; j < w; j++) {
        var sj = lo + j - 1;
        var best = D[prev + j - 1] + subCost(c, p, S[sj], P[sj], PF[sj]), dir = 1;
        var up = D[prev + j] + ic;
        if (up < best) { best = up; dir = 2; }
        var left = D[row + j - 1] + COST.del;
        if (left < best) { best = left; dir = 3; }
        D[row + j] = best; B[row + j] = dir;
      }
    }
    var last = m * w, e = 0;
    for (j = 1; j < w; j++) if (D[last + j] < D[last + e] - 1e-6) e = j;
    var res = { end: lo + e, cost: D[last + e], hits: 0, first: lo + e, hit: new Uint8Array(m), cols: new Int32Array(m + 1) };
    i = m; j = e;
    res.cols[m] = lo + e;
    while (i > 0) {
      var d = B[i * w + j];
      if (d === 1) {
        var sc = subCost(t[t0 + i - 1], tp[t0 + i - 1], S[lo + j - 1], P[lo + j - 1], PF[lo + j - 1]);
        if (isHit(sc)) {
          res.hits++;
          res.first = lo + j - 1;
          res.hit[i - 1] = 1;
        }
        i--; j--;
        res.cols[i] = lo + j;
      } else if (d === 2) {
        i--;
        res.cols[i] = lo + j;
      } else if (d === 3) {
        j--;
      } else break; // row 0: the alignment began at this column
    }
    return res;
  }

  function ScriptAligner(script) {
    this.script = norm(script);
    this.matchedLen = 0;
    this.py = pinyinOf(this.script);
    this.pyf = this.py.map(fuzzy);
    this.index = buildIndex(this.py);
    this.anchor = 0;     // script column where the current utterance (from tStart) is aligned
    this.tStart = 0;     // index in the utterance's text from which it is aligned at anchor
    this.fresh = true;   // the next text begins a new utterance
    this.last = '';
    this.lastPy = null;
  }

  function gramKey(py, i) { return py[i] + ' ' + py[i + 1] + ' ' + py[i + 2]; }

  function buildIndex(py) {
    var index = new Map();
    for (var i = 0; i + GRAM <= py.length; i++) {
      var k = gramKey(py, i), list = index.get(k);
      if (!list) index.set(k, list = []);
      if (list.length <= GRAM_COMMON) list.push(i);
    }
    return index;
  }

  // Finds where t[from..to) sits elsewhere in the script: candidate places from the index,
  // each aligned exactly; returns the chosen one ({ start, end, hits, cost }) or null. Copies
  // that match as well resolve to the one nearest ahead of the matched end.
  ScriptAligner.prototype.lookUp = function (t, tp, from, to) {
    var L = to - from, n = this.script.length;
    if (L < GRAM) return null;
    var votes = new Map();
    for (var k = from; k + GRAM <= to; k++) {
      var list = this.index.get(gramKey(tp, k));
      if (!list || list.length > GRAM_COMMON) continue;
      for (var q = 0; q < list.length; q++) {
        var diag = (list[q] - (k - from)) >> 2; // a few insertions or deletions keep one bucket
        votes.set(diag, (votes.get(diag) || 0) + 1);
      }
    }
    var diags = [];
    votes.forEach(function (v, d) { diags.push([v, d]); });
    diags.sort(function (a, b) { return b[0] - a[0]; });
    diags = diags.slice(0, 12);
    var zero = function () { return 0; };
    var found = [];
    for (var c = 0; c < diags.length; c++) {
      var lo = Math.max(0, diags[c][1] * 4 - 4), hi = Math.min(n, diags[c][1] * 4 + L + 8);
      var r = align(this, t, tp, from, to, lo, hi, zero);
      if (r.hits) found.push(r);
    }
    if (!found.length) return null;
    found.sort(function (a, b) { return a.cost - b.cost; });
    var best = found[0];
    if (best.hits < JUMP_AHEAD || best.cost > L * (best.hits >= JUMP_LONG ? 0.35 : 0.2) + 1e-6) return null;
    var here = this.matchedLen, same = [];
    for (var f = 0; f < found.length; f++) {
      var dup = same.some(function (s) { return Math.abs(s.end - found[f].end) < L; });
      if (found[f].cost <= best.cost + 0.5 && !dup) same.push(found[f]);
    }
    // Short evidence must be unique; longer evidence that recurs takes the nearest copy ahead.
    if (same.length > 1 && best.hits < JUMP_LONG) return null;
    same.sort(function (a, b) { return dist(a.end, here) - dist(b.end, here); });
    var pick = same[0];
    if (pick.end < here - BACK && pick.hits < JUMP_BACK) return null;
    return pick;
  };

  function dist(pos, here) { return pos >= here ? pos - here : 2 * (here - pos); }

  // Aligns one recognised text (the whole utterance so far); isFinal ends the utterance, so
  // the next text starts from the matched end. Moves matchedLen to the aligned end and returns
  // { start, end } in the normalised script (empty at matchedLen when nothing matched).
  ScriptAligner.prototype.feed = function (text, isFinal) {
    var t = norm(text), n = this.script.length;
    var none = { start: this.matchedLen, end: this.matchedLen };
    if (!t.length || !n) { if (isFinal) this.fresh = true; return none; }
    // A provider that starts over without a final (a dropped result) gives a shorter text
    // that begins differently: a new utterance too.
    if (!this.fresh && (t.length < this.tStart || (t.length < this.last.length && t[0] !== this.last[0]))) this.fresh = true;
    if (this.fresh) { this.anchor = this.matchedLen; this.tStart = 0; this.fresh = false; this.lastPy = null; }
    // A growing partial keeps the readings of what it repeats: only the new end is read.
    var prev = this.last, tp;
    if (this.lastPy && t.length >= prev.length && t.slice(0, prev.length) === prev) tp = this.lastPy.concat(pinyinOf(t.slice(prev.length)));
    else tp = pinyinOf(t);
    this.last = t;
    this.lastPy = tp;
    if (isFinal) this.fresh = true;
    var m = t.length;
    var a = this.anchor, span = m - this.tStart;
    var lo = Math.max(0, a - BACK), hi = Math.min(n, a + span + AHEAD);
    var r = align(this, t, tp, this.tStart, m, lo, hi, function (j) { return j >= a ? SKIP_AHEAD * (j - a) : SKIP_BACK * (a - j); });
    // Two or more misses among the last characters: the speaker may have skipped ahead or
    // gone back. Look the end of the text up in the whole script; move there only when it
    // matches clearly better than here.
    var K = Math.min(JUMP_LONG, span), tailHits = 0;
    for (var h = span - K; h < span; h++) tailHits += r.hit[h];
    if (span >= JUMP_AHEAD && tailHits < K - 1) {
      var tries = [K, Math.min(JUMP_TAIL, span)];
      for (var q = 0; q < tries.length; q++) {
        if (q && tries[q] === tries[q - 1]) break;
        var from = m - tries[q], j = this.lookUp(t, tp, from, m), here = 0;
        for (h = from - this.tStart; h < span; h++) here += r.hit[h];
        if (!j || j.hits < here + 3) continue;
        // Later partials of this utterance align from the place found.
        this.anchor = j.cols[0];
        this.tStart = from;
        this.matchedLen = j.end;
        return { start: j.first, end: j.end };
      }
    }
    // Keep the window small in a long utterance (an ad-lib too): re-anchor well behind the end.
    if (span > MAX_SPAN) {
      var k = m - KEEP;
      this.anchor = r.cols[k - this.tStart];
      this.tStart = k;
    }
    if (!r.hits) return none;
    this.matchedLen = r.end;
    return { start: r.first, end: r.end };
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
    var r = this.aligner.feed(seg.text || '', !!seg.isFinal);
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

  // The offline engine is optional (a page may run without asr-local.js): null when absent.
  function asr() { return root.TP_ASR || null; }

  // The offline engine: audio never leaves the machine.
  function localWasmProvider() {
    var p = {
      id: 'local-wasm', name: '离线中文 ASR', kind: 'local', privacy: 'green',
      capabilities: { streaming: true, offline: true },
      onError: null, onUnexpectedEnd: null,
      isAvailable: function () { return !!(asr() && asr().isReady()); },
      start: function (stream, onSegment) {
        asr().start(stream, function (text, isFinal) { onSegment(segment(text, 1, isFinal, 'local-wasm')); });
        // A microphone that goes away (unplugged, revoked) ends its tracks; nothing else says so.
        running = true;
        watched = stream && stream.getAudioTracks ? stream.getAudioTracks() : [];
        watched.forEach(function (t) { t.addEventListener('ended', onTrackEnded); });
      },
      stop: function () {
        running = false;
        watched.forEach(function (t) { t.removeEventListener('ended', onTrackEnded); });
        watched = [];
        if (asr()) asr().stop();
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

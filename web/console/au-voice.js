/* console/au-voice.js: the co-pilot's voice input on the offline speech engine (TP_ASR): warm-up,
   the microphone, recognised text into the comment input. Audio and text stay on this computer;
   recognised text reaches the model only once the streamer takes it over ("当作弹幕用").
   Requires: toast, auGen. Optional: TP_ASR, TP_DIAG (the engine's last report).
   Publishes: auWarmAsr, auVoiceSync, auVoiceProgress, auMicToggle, auMicStart, auMicStop, auVoiceToDm. */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }

  var SETTLE_MS = 200;
  var _auMic = { stream: null, loading: false, live: false, finalText: '' };

  function asr() { return root.TP_ASR || null; }
  // With no model installed the loader's own words say what to run.
  function noModel() {
    var d = root.TP_DIAG;
    return d && d.code === 'no-model' && d.msg ? String(d.msg) : '';
  }
  function errText(e) { return (e && e.message) || (typeof e === 'string' && e) || '未知错误'; }

  function state(text) { $('auVoiceState').textContent = text; }
  function warn(on) { $('auAsrWarn').hidden = !on; }
  function label(text) { $('auMicLabel').textContent = text; }

  function auVoiceProgress(p) {
    var bar = $('auAsrBar');
    if (!p || typeof p.pct !== 'number' || !isFinite(p.pct)) { bar.hidden = true; return; }
    bar.hidden = false;
    $('auAsrBarIn').style.width = Math.max(0, Math.min(100, p.pct)) + '%';
    if (p.msg) state(String(p.msg));
  }

  function auVoiceSync() {
    var A = asr();
    $('auMicBtn').classList.toggle('live', _auMic.live);
    if (!A) { state('离线引擎脚本未加载'); return; }
    if (_auMic.loading) { label('加载中…'); return; }
    var ph = A.phase();
    if (ph === 'ready') {
      label(_auMic.live ? '正在听…（点此停止）' : '语音输入');
      if (!_auMic.live) state('引擎就绪，离线识别');
      warn(false);
    } else if (ph === 'error') {
      label('引擎加载失败');
      state(noModel() || '模型加载失败，检查 asr-models/ 目录是否完整');
      warn(false);
    } else {
      label('语音输入');
      state('引擎未加载（首次需下载约 460MB）');
      warn(true);
    }
  }

  // Loads the engine; resolves true when it is ready.
  function load() {
    var A = asr();
    _auMic.loading = true;
    auVoiceSync();
    var finish = function () {
      _auMic.loading = false;
      $('auAsrBar').hidden = true;
      return A.phase() === 'ready';
    };
    // The loader's promise may settle before the engine has started: wait for its end phase.
    var settled = function () {
      return new Promise(function (resolve) {
        (function look() {
          var ph = A.phase();
          if (ph === 'ready' || ph === 'error') resolve();
          else setTimeout(look, SETTLE_MS);
        })();
      });
    };
    return Promise.resolve().then(function () { return A.ensureInit(auVoiceProgress); })
      .then(settled, function () { /* the phase says it */ }).then(finish);
  }

  function lastError() {
    var d = root.TP_DIAG;
    return noModel() || (d && d.msg ? String(d.msg) : '未知错误');
  }

  function auWarmAsr() {
    var A = asr();
    if (!A) { root.toast('离线引擎脚本未加载'); return Promise.resolve(); }
    if (A.isReady()) { state('引擎已就绪，无需预热'); warn(false); return Promise.resolve(); }
    if (_auMic.loading) return Promise.resolve();
    var t0 = Date.now();
    warn(false);
    state('正在预热：下载并缓存识别引擎，约 460MB…');
    auVoiceProgress({ pct: 1 });
    return load().then(function (ok) {
      auVoiceSync();
      if (!ok) {
        state('预热失败：' + lastError());
        warn(true);
        root.toast('引擎预热失败');
        return;
      }
      state('引擎已就绪（本次用时 ' + Math.round((Date.now() - t0) / 1000) + 's），现在可以开播用了');
      warn(false);
      root.toast('语音引擎预热完成');
      $('auWarmBtn').textContent = '已预热';
    });
  }

  function auMicToggle() {
    if (_auMic.loading) return Promise.resolve();
    if (_auMic.live) { auMicStop(); return Promise.resolve(); }
    var A = asr();
    if (!A) { root.toast('离线引擎脚本未加载'); return Promise.resolve(); }
    if (A.isReady()) return auMicStart();
    state('正在准备离线识别引擎（首次需下载约 460MB）…');
    auVoiceProgress({ pct: 2 });
    return load().then(function (ok) {
      auVoiceSync();
      if (!ok) {
        state('引擎加载失败：' + lastError());
        warn(true);
        root.toast('离线识别引擎加载失败，可点「预热引擎」重试');
        return;
      }
      return auMicStart();
    });
  }

  function auMicStart() {
    var md = root.navigator.mediaDevices;
    if (!md || typeof md.getUserMedia !== 'function') {
      root.toast('当前环境不支持麦克风采集，请用桌面版或 localhost 打开');
      state('浏览器不支持 getUserMedia');
      return Promise.resolve();
    }
    var audio = { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: false };
    return md.getUserMedia({ audio: audio }).then(function (stream) {
      _auMic.stream = stream;
      _auMic.live = true;
      _auMic.finalText = '';
      $('auVoiceText').value = '';
      $('auVoiceUse').disabled = true;
      auVoiceSync();
      asr().start(stream, function (text, isFinal) {
        $('auVoiceText').value = text;
        if (isFinal && String(text).trim()) {
          _auMic.finalText = String(text).trim();
          $('auVoiceUse').disabled = false;
          state('识别到一句话，可以直接生成话术');
        }
      });
      root.toast('开始识别，说话即可');
    }).catch(function (e) {
      var refused = e && (e.name === 'NotAllowedError' || e.name === 'SecurityError' || e.name === 'PermissionDeniedError');
      var msg = refused ? '麦克风权限被拒绝，请在浏览器地址栏右侧允许麦克风' : '麦克风打不开：' + errText(e);
      if (_auMic.stream) stopTracks();
      _auMic.live = false;
      // Synchronised first, so that the message stays.
      auVoiceSync();
      state(msg);
      root.toast(msg);
    });
  }

  function stopTracks() {
    var s = _auMic.stream;
    _auMic.stream = null;
    if (s && typeof s.getTracks === 'function') s.getTracks().forEach(function (t) { try { t.stop(); } catch (e) { /* gone */ } });
  }

  // `quiet`: only release what is held (leaving the view), without a word when nothing was.
  function auMicStop(quiet) {
    if (quiet && !_auMic.live && !_auMic.stream) return;
    var A = asr();
    if (A) { try { A.stop(); } catch (e) { /* a recogniser already stopped */ } }
    stopTracks();
    _auMic.live = false;
    auVoiceSync();
    state('已停止');
  }

  function auVoiceToDm() {
    var text = $('auVoiceText').value.trim();
    if (!text) { root.toast('还没有识别到文字'); return Promise.resolve(); }
    $('auDm').value = text;
    if (_auMic.live) auMicStop();
    return root.auGen();
  }

  root.auWarmAsr = auWarmAsr;
  root.auVoiceSync = auVoiceSync;
  root.auVoiceProgress = auVoiceProgress;
  root.auMicToggle = auMicToggle;
  root.auMicStart = auMicStart;
  root.auMicStop = auMicStop;
  root.auVoiceToDm = auVoiceToDm;
})(typeof window !== 'undefined' ? window : globalThis);

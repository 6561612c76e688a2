/* stage/follow-stage.js: voice following on the stage: start and stop, the follow step of the
   frame loop (easing, manual takeover and hand-back, the guard after silence), the engine list
   and chip, the offline engine's warm-up at start-up and the reminder after a reload.
   Requires: TPKit, tpState, TP_HOOKS, TP_RENDER, TP_PARAMS, TP_FOLLOW (stage/follow.js), toast.
   Calls later: TP_SET_GUARD, TP_PLAY (stage/play.js), TP_PUSH_STATE, TP_REPLY; the
   speech engine TP_ASR (and its last report TP_DIAG) is optional.
   Publishes: TP_START_FOLLOW, TP_STOP_FOLLOW, TP_TOGGLE_FOLLOW, TP_FOLLOW_STEP (dt s, now ms),
   TP_RESET_FOLLOWER, TP_YIELD_FOLLOW, TP_RESUME_FOLLOW, TP_FOLLOW_TEXT (text), TP_REFRESH_ENGINES,
   updateStEngine, tpUpdateStEngine.
   Sections: helpers, start and stop, progress, frame step and takeover, engines, start-up. */
(function (root) {
  'use strict';

  var F = root.TP_FOLLOW, R = root.TP_RENDER, P = root.TP_PARAMS, st = root.tpState;
  var FLAG_KEY = 'tp_follow_on';
  var LOCAL_SERVICE = 'http://localhost:8788';
  var YIELD_MS = 4000, SILENCE_MS = 4000, GUARD_PX = 40, HANDBACK_PX = 30;

  st.engine = null; st.micStream = null; st.follower = null; st.lastSegAt = 0;
  st.heardOnce = false; st.manualTakeover = false; st.followYieldUntil = 0; st.followStarting = false;

  var registry = F.defaultRegistry();
  // A start waiting for the microphone or the engines; tpState.followStarting tells the other
  // stage scripts, whose Escape, pause and steady start then call TP_STOP_FOLLOW to cancel it.
  var starting = false;
  var lastAutoRead = null; // the reply last marked read at 98 %

  // ---- helpers

  function $(id) { return document.getElementById(id); }
  function now() { return root.performance && root.performance.now ? root.performance.now() : Date.now(); }
  function say(msg, kind) { root.toast(msg, kind); }
  function errMsg(e) { return e && (e.message || e.name) || String(e); }

  // Playback owns the guard (it pushes each change) and the start label.
  function setGuard(on) { root.TP_SET_GUARD(on); }
  function updateLabel() { root.TP_PLAY.updatePlayBtn(); }

  function pushState() { root.TP_PUSH_STATE(); }

  function setStatus(text, shown) {
    var s = $('followStatus');
    if (!s) return;
    if (text !== undefined) s.textContent = text;
    if (shown !== undefined) s.hidden = !shown;
  }

  function pctText() {
    var p = st.follower ? st.follower.aligner.progress() : 0;
    return '跟读 ' + Math.round(p * 100) + '%';
  }

  function setFlag(on) {
    if (on) root.TPKit.session.set(FLAG_KEY, '1'); else root.TPKit.session.del(FLAG_KEY);
  }

  // The offline engine is optional (a page may run without asr-local.js): null when absent.
  // Its last report (TP_DIAG) carries the code of a missing model.
  function asr() { return root.TP_ASR || null; }
  function asrDiag() { return (asr() && root.TP_DIAG) || {}; }

  // Why the offline engine cannot be used now, in words for the user ('' when it may still be).
  // With no model installed the loader's own message says what to do.
  function offlineProblem() {
    var A = asr(), d = asrDiag();
    if (!A || A.phase() !== 'error') return '';
    return d.code === 'no-model' ? d.msg : '离线引擎加载失败：' + (d.msg || '');
  }

  function sayLoadFailed(n) {
    say(n.code === 'no-model' ? n.msg : '离线引擎加载失败：' + n.msg, 'err');
  }

  function stopTracks(stream) {
    if (!stream || !stream.getTracks) return;
    stream.getTracks().forEach(function (t) { try { t.stop(); } catch (e) { /* already ended */ } });
  }

  // The reply queue owns the current reply; it offers it through followCurrent() → { id, text }.
  function currentReply() { return root.TP_REPLY.followCurrent(); }

  function replyViewOn() { return root.TP_REPLY.view(); }

  // A follower over a reply is marked: its token indices are the reply's, not the script's, so
  // the frame step and the highlight leave the script alone while it runs.
  function makeFollower(text, reply) {
    var f = new F.TeleprompterFollower(text, onFollowProgress);
    f.reply = !!reply;
    return f;
  }

  // The current reply while the reply view shows one, else the editor's text.
  function newFollower() {
    var r = currentReply();
    if (r && r.text) return makeFollower(String(r.text), true);
    var ed = $('editor');
    return makeFollower(ed ? ed.value : '', false);
  }

  // The script's follower, kept while a reply is followed, so that leaving the reply view goes
  // on in the script where the speaker was.
  var scriptFollower = null;

  // ---- start and stop

  // A failed start or a provider that gave up: stopped, not playing (stopFollow redraws the label).
  function endIn(msg) {
    if (msg) say(msg, 'err');
    st.playing = false;
    stopFollow();
  }

  // Each stop moves the generation on, so a start still waiting for the microphone or the
  // engine list when the user stops (Escape, pause, F again) gives up instead of starting.
  var generation = 0;

  // Microphone first (the browser grants it only inside the user's action), then the engine.
  async function startFollow() {
    if (starting || st.follow) return;
    var md = root.navigator && root.navigator.mediaDevices;
    if (!root.isSecureContext || !md || typeof md.getUserMedia !== 'function') {
      say('这个环境拿不到麦克风：请用 ' + LOCAL_SERVICE + ' 打开（双击本地文件浏览器不给麦克风权限）', 'err');
      return;
    }
    starting = st.followStarting = true;
    var gen = generation;
    try {
      var stream;
      try {
        // Echo cancellation, noise suppression and gain control reshape speech for people, not
        // for recognisers (a steady voice is flattened within a second).
        stream = await md.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false }, video: false });
      } catch (e) {
        say('麦克风授权失败：' + errMsg(e), 'err');
        setGuard(false);
        return;
      }
      if (gen !== generation) { stopTracks(stream); return; }
      var engine = await registry.resolve();
      if (gen !== generation) { stopTracks(stream); return; }
      if (!engine) {
        var ph = asr() ? asr().phase() : 'idle';
        say(offlineProblem() || (ph !== 'idle' ? '离线引擎还在加载中，稍等片刻再点「跟读」' : '没有可用的识别引擎（浏览器需 Edge/Chrome）'), 'err');
        stopTracks(stream);
        return;
      }
      var sel = $('engineSel');
      var wanted = (P.settings().engineId) || (sel && sel.value) || '';
      var w = registry.get(wanted);
      if (w && w !== engine) {
        var usable = await F.available(w);
        if (gen !== generation) { stopTracks(stream); return; }
        if (usable) engine = w;
        else if (wanted === 'local-wasm') say(offlineProblem() ? offlineProblem() + '；先用内置识别' : '离线引擎还在加载中，先用内置识别；就绪后会自动提示');
      }
      if (engine.id === 'web-speech' && asr() && asr().phase() === 'idle') {
        asr().ensureInit(function (n) {
          updateStEngine();
          if (n.type === 'ready') say('离线语音引擎已就绪，重新点「跟读」即切为离线模式（不上传任何音频）');
          else if (n.type === 'error') sayLoadFailed(n);
        }).catch(function () { /* reported through the status callback */ });
      }
      setTimeout(updateStEngine, 0);

      st.follower = newFollower();
      scriptFollower = null;
      st.follow = true;
      st.playing = true;
      setFlag(true);
      st.lastSegAt = now();
      st.heardOnce = false;
      st.manualTakeover = false;
      st.followYieldUntil = 0;
      setGuard(false);
      st.engine = engine;
      st.micStream = stream;

      engine.onError = function () { endIn(''); };
      engine.onUnexpectedEnd = engine.id === 'web-speech'
        ? function () { endIn('识别中断了（浏览器常因静默几秒自动停），点「跟读」重新开始'); }
        : function () { endIn('麦克风断开了：检查麦克风后点「跟读」重新开始'); };
      try {
        engine.start(stream, function (seg) {
          st.lastSegAt = now();
          st.heardOnce = true;
          if (st.follower) st.follower.consume(seg);
        });
      } catch (e) {
        endIn('识别启动失败：' + errMsg(e));
        return;
      }
      P.markButtons(['btnFollow', 'bbFollow'], true);
      setStatus(pctText(), true);
      updateLabel();
      pushState();
    } finally {
      starting = st.followStarting = false;
    }
  }

  // Stops listening and releases the microphone; playing stays as it is (steady play goes on).
  function stopFollow() {
    generation++;
    scriptFollower = null;
    var e = st.engine;
    if (e) { try { e.stop(); } catch (x) { /* already stopped */ } e.onError = e.onUnexpectedEnd = null; }
    stopTracks(st.micStream);
    st.follow = false;
    st.engine = null;
    st.micStream = null;
    st.manualTakeover = false;
    st.followYieldUntil = 0;
    st.heardOnce = false;
    setFlag(false);
    setGuard(false);
    P.markButtons(['btnFollow', 'bbFollow'], false);
    setStatus(undefined, false);
    var t = $('transcript');
    if (t) t.textContent = '';
    updateLabel();
    pushState();
  }

  function toggleFollow() {
    if (st.follow || starting) stopFollow();
    else return startFollow();
  }

  // ---- progress

  function onFollowProgress(rec) {
    var t = $('transcript');
    if (t) t.textContent = rec.text;
    setStatus('跟读 ' + Math.round(rec.progress * 100) + '%');
    if (rec.progress > 0) setGuard(false);
    var r = currentReply();
    if (r && r.id != null && rec.progress >= 0.98 && r.id !== lastAutoRead) {
      lastAutoRead = r.id;
      root.TP_REPLY.followDone(r.id);
    }
  }

  // ---- frame step and takeover

  // Step 3 of the frame loop, while playing and following: eases scrollY towards the spoken
  // token, hands the text back after a takeover, raises the guard after silence and drift.
  function followStep(dt, t) {
    var f = st.follower;
    if (!st.playing || !st.follow || !f || f.reply) return; // the reply view scrolls itself
    if (t === undefined) t = now();
    var idx = f.targetIdx;
    if (!(idx < st.tops.length)) return;
    // Token 0 sits below the reading line at the top of the script: the top is as far as it goes.
    var target = Math.max(0, st.tops[idx] - R.guideY());
    var drift = Math.abs(target - st.scrollY);
    if (st.manualTakeover) {
      if (drift < HANDBACK_PX && t >= st.followYieldUntil) {
        st.manualTakeover = false;
        setStatus(pctText());
      }
    } else {
      st.scrollY += (target - st.scrollY) * Math.min(1, 3 * dt);
    }
    if (st.playing && st.heardOnce && !st.manualTakeover && t - st.lastSegAt > SILENCE_MS && drift > GUARD_PX) setGuard(true);
  }

  function yieldFollow() {
    if (!st.follow || st.manualTakeover) return;
    st.manualTakeover = true;
    st.followYieldUntil = now() + YIELD_MS;
    setGuard(false);
    setStatus('手动 · 4秒后交还');
  }

  // The remote's resumeFollow: end a takeover now.
  function resumeFollow() {
    if (!st.follow) return;
    st.manualTakeover = false;
    st.followYieldUntil = 0;
    setStatus(pctText());
  }

  // home and the loop's wrap: the text stays at the top until speech is matched again.
  function resetFollower() {
    var f = st.follower && !st.follower.reply ? st.follower : scriptFollower; // the script's, not a reply's
    if (f) f.reset();
  }

  // The reply queue's current text changed (read, back, put first, the view switched): with the
  // view on, follow that reply, or nothing when every reply is read; with the view off, the
  // script again.
  function followNewText(text) {
    if (!st.follow) return;
    var f = st.follower;
    if (f && !f.reply) scriptFollower = f;
    if (replyViewOn()) {
      st.follower = text ? makeFollower(String(text), true) : null;
      return;
    }
    st.follower = scriptFollower || newFollower();
    scriptFollower = null;
    setStatus(pctText());
  }

  // ---- engines

  var PRIVACY_COLOUR = { green: '#4ade80', yellow: '#facc15', red: '#f87171' };

  function refreshEngines() {
    var sel = $('engineSel'), chips = $('engineChips');
    var id = P.settings().engineId;
    if (sel) {
      sel.textContent = '';
      registry.providers.forEach(function (p) {
        var o = document.createElement('option');
        o.value = p.id;
        o.textContent = p.name + '（' + p.privacy + '）';
        sel.appendChild(o);
      });
      if (id && registry.get(id)) sel.value = id;
    }
    if (chips) {
      chips.textContent = '';
      registry.providers.forEach(function (p) {
        var c = document.createElement('span');
        c.className = 'chip';
        c.textContent = p.name;
        c.style.color = PRIVACY_COLOUR[p.privacy] || '';
        chips.appendChild(c);
      });
    }
  }

  function onEngineChange() {
    var sel = $('engineSel');
    if (!sel) return;
    P.settings().engineId = sel.value;
    P.save();
    var opt = sel.options[sel.selectedIndex];
    say('已切换到「' + (opt ? opt.textContent : sel.value) + '」，下次点「跟读」生效');
    updateStEngine();
  }

  function chipState() {
    var A = asr();
    if (!A) return { label: '离线引擎待确认' };
    var ph = A.phase();
    if (ph === 'ready') return { label: '离线引擎就绪', colour: '#4ade80' };
    if (ph === 'error' && asrDiag().code === 'no-model') return { label: '离线模型未安装', colour: '#f87171', bad: true };
    if (ph === 'error') return { label: '离线引擎加载失败', colour: '#f87171', bad: true };
    if (ph === 'idle') return { label: '离线引擎未加载', colour: '#f87171', bad: true };
    return { label: '离线引擎加载中…', colour: '#facc15', pulse: true };
  }

  // The chip in the top strip: a dot and the offline engine's state, then the chosen engine.
  function updateStEngine() {
    var el = $('stEngine');
    if (!el) return;
    var s = chipState();
    el.textContent = '';
    var dot = document.createElement('span');
    dot.className = 'st-dot';
    dot.textContent = '●';
    if (s.colour) dot.style.color = s.colour;
    if (s.pulse) dot.style.animation = 'pulse 1s ease-in-out infinite';
    el.appendChild(dot);
    var label = s.label;
    var sel = $('engineSel');
    var opt = sel && sel.selectedIndex >= 0 ? sel.options[sel.selectedIndex] : null;
    if (opt && opt.textContent && opt.textContent !== s.label) label += ' · ' + opt.textContent;
    el.appendChild(document.createTextNode(' ' + label));
    el.style.color = s.bad ? '#f87171' : '';
    el.hidden = false;
  }

  // ---- start-up

  function warmUp() {
    var A = asr();
    if (A && A.phase() === 'idle') {
      A.ensureInit(function (n) {
        updateStEngine();
        if (n.type === 'ready') say('离线语音引擎已就绪，点「跟读」即可使用（不上传任何音频）');
        else if (n.type === 'error') sayLoadFailed(n);
      }).catch(function () { /* reported through the status callback */ });
    }
    var was = root.TPKit.session.get(FLAG_KEY, '') === '1';
    if (was) setTimeout(function () { say('本场上次开着语音跟读，点「跟读」或按 F 重新连麦克风'); }, 800);
  }

  root.TP_HOOKS.on('bind', function () {
    var b = $('btnFollow');
    if (b) b.addEventListener('click', function () { toggleFollow(); });
    var sel = $('engineSel');
    if (sel) sel.addEventListener('change', onEngineChange);
  });
  root.TP_HOOKS.on('engines', function () { refreshEngines(); updateStEngine(); });
  // A newly loaded script is followed from its start.
  root.TP_HOOKS.on('loaded', function () {
    if (!st.follow) return;
    scriptFollower = null;
    st.follower = newFollower();
    setStatus(pctText());
  });
  root.TP_HOOKS.on('asr', warmUp);

  root.TP_START_FOLLOW = startFollow;
  root.TP_STOP_FOLLOW = stopFollow;
  root.TP_TOGGLE_FOLLOW = toggleFollow;
  root.TP_FOLLOW_STEP = followStep;
  root.TP_RESET_FOLLOWER = resetFollower;
  root.TP_YIELD_FOLLOW = yieldFollow;
  root.TP_RESUME_FOLLOW = resumeFollow;
  root.TP_FOLLOW_TEXT = followNewText;
  root.TP_REFRESH_ENGINES = refreshEngines;
  root.updateStEngine = updateStEngine;
  root.tpUpdateStEngine = updateStEngine;
})(window);

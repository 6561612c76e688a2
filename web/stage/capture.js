/* stage/capture.js: a still picture or a video of the screen through the browser's own screen
   capture. One granted stream is kept for later shots and recordings until the user ends the
   sharing; ending it during a recording still saves that recording.
   Requires: TP_HOOKS, toast. Publishes: TP_CAPTURE (ensureCapture, doShot, toggleRec, state).
   Sections: stream, shot, recording, saving, binding. */
(function (root) {
  'use strict';

  var SHOT_DELAY_MS = 350, URL_KEEP_MS = 10000;
  var stream = null, recorder = null, chunks = [];

  function $(id) { return document.getElementById(id); }
  function say(msg) { root.toast(msg); }
  function reason(e) { return e && (e.message || e.name) || String(e); }

  // ---- stream

  // Hands the held stream to cb, asking the user for one when none is held.
  function ensureCapture(cb) {
    if (stream) { cb(stream); return; }
    var md = root.navigator && root.navigator.mediaDevices;
    if (!md || typeof md.getDisplayMedia !== 'function') {
      say('当前浏览器不支持屏幕捕获（请用 Chrome / Edge）');
      return;
    }
    var p;
    try { p = md.getDisplayMedia({ video: { frameRate: 30 }, audio: false }); } catch (e) { p = Promise.reject(e); }
    Promise.resolve(p).then(function (s) {
      stream = s;
      var track = s.getVideoTracks()[0];
      if (track) track.addEventListener('ended', function () { dropStream(s); });
      cb(s);
    }, function (e) {
      say('已取消或捕获失败：' + reason(e));
    });
  }

  // The user stopped sharing: later shots ask again; a running recording stops and saves.
  function dropStream(s) {
    if (stream !== s) return;
    stream = null;
    if (recorder && recorder.state !== 'inactive') {
      try { recorder.stop(); } catch (e) { /* already stopped */ }
    }
  }

  // ---- shot

  function doShot() {
    ensureCapture(function (s) {
      var v = document.createElement('video');
      v.muted = true;
      v.playsInline = true;
      v.srcObject = s;
      var done = false;
      v.addEventListener('playing', function () {
        if (done) return;
        done = true;
        root.setTimeout(function () {
          var c = document.createElement('canvas');
          c.width = v.videoWidth || 1280;
          c.height = v.videoHeight || 720;
          c.getContext('2d').drawImage(v, 0, 0, c.width, c.height);
          v.pause();
          v.srcObject = null;
          c.toBlob(function (blob) {
            if (!blob) return;
            download(blob, 'nuvra-shot-' + Date.now() + '.png');
            say('截图已保存');
          }, 'image/png');
        }, SHOT_DELAY_MS);
      });
      var p = v.play();
      if (p && typeof p.catch === 'function') p.catch(function () { /* nothing to grab */ });
    });
  }

  // ---- recording

  function markRec(on) {
    ['btnRec', 'bbRec'].forEach(function (id) {
      var b = $(id);
      if (b) { b.classList.toggle('rec-on', on); b.setAttribute('aria-pressed', on ? 'true' : 'false'); }
    });
  }

  function toggleRec() {
    if (recorder && recorder.state !== 'inactive') {
      recorder.stop(); // saving happens in the stop handler
      return;
    }
    ensureCapture(function (s) {
      var r;
      try { r = new root.MediaRecorder(s); } catch (e) {
        say('已取消或捕获失败：' + reason(e));
        return;
      }
      chunks = [];
      r.ondataavailable = function (ev) { if (ev.data && ev.data.size > 0) chunks.push(ev.data); };
      r.onstop = function () {
        var blob = new Blob(chunks, { type: 'video/webm' });
        chunks = [];
        if (recorder === r) recorder = null;
        download(blob, 'nuvra-rec-' + Date.now() + '.webm');
        markRec(false);
        say('录屏已保存');
      };
      recorder = r;
      r.start();
      markRec(true);
      say('正在录屏… 再点一次「录屏」停止并保存');
    });
  }

  // ---- saving

  function download(blob, name) {
    var url = URL.createObjectURL(blob);
    var a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.parentNode.removeChild(a);
    root.setTimeout(function () { URL.revokeObjectURL(url); }, URL_KEEP_MS);
  }

  // ---- binding

  root.TP_HOOKS.on('bind', function () {
    var shot = $('btnShot'), rec = $('btnRec');
    if (shot) shot.addEventListener('click', doShot);
    if (rec) rec.addEventListener('click', toggleRec);
  });

  root.TP_CAPTURE = {
    ensureCapture: ensureCapture, doShot: doShot, toggleRec: toggleRec,
    state: function () {
      return { stream: !!stream, recording: !!(recorder && recorder.state !== 'inactive') };
    }
  };
})(window);

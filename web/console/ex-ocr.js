/* console/ex-ocr.js: the extraction view's picture tab: Tesseract.js (chi_sim+eng) loaded when
   the tab is first opened, from the page's own copy under vendor/tesseract/ (not embedded: the
   service and the shell serve it from a folder), else from the administrator's mirrors, each
   only with the integrity hash of the pinned file. Pictures come by picking, dropping or
   pasting; the text goes into the editor through its prefill and into the repository (source
   image). The tab frame is ex-speech.js, which announces the tab with "ex:tab".
   Requires: TPKit, TPService, TPAuth, Repo, conSite, conShell, toast, dockPick, markPrefillPending, updateCount.
   Optional: Tesseract (the OCR library, once loaded).
   Publishes: nothing.
   Sections: helpers · engine · picture · recognising · result · wiring */
(function (root) {
  'use strict';

  var doc = root.document;
  var K = root.TPKit;
  function $(id) { return doc.getElementById(id); }

  var LOCAL = 'vendor/tesseract/tesseract.min.js';
  var LOCAL_LANG = 'vendor/tesseract/lang/';
  var LOAD_MS = 8000;
  var MAX_IMAGE_BYTES = 20 * 1048576;

  // src: the engine's folder and language data once its script is in; loaded: a worker is up.
  var _exo = { loaded: false, loading: false, src: null, busy: false, file: null, preview: '', worker: null, job: null, drop: false };

  // ---- helpers

  function logged() { return !!root.TPAuth.token(); }
  function off(flags) { return (flags || root.__TP_FLAGS || {}).ocr === false; }
  function shown() { return doc.body.getAttribute('data-view') === 'extract'; }

  function status(text) { $('exOcrStatus').textContent = text; }
  function error(text) {
    var box = $('exOcrErr');
    box.hidden = !text;
    box.textContent = text || '';
  }
  function bar(pct) {
    var b = $('exOcrBar');
    b.hidden = false;
    b.firstElementChild.style.width = Math.max(0, Math.min(100, pct)) + '%';
  }
  function chars(s) { return String(s || '').replace(/\s/g, '').length; }
  function count() { $('exOcrCount').textContent = chars($('exOcrOut').value) + ' 字'; }

  // ---- engine

  function mirrors() {
    var list = (root.conSite.cfg() || {}).ocr_mirrors;
    return (Array.isArray(list) ? list : []).filter(function (m) {
      return m && /^https?:\/\/\S+$/i.test(m.script || '') && /^https?:\/\/\S+$/i.test(m.lang || '') &&
        /^sha(256|384|512)-[A-Za-z0-9+/]+=*$/.test(m.integrity || '');
    }).slice(0, 2);
  }

  // One script element; resolves true when it loaded and the library's global exists.
  function tryScript(src, integrity) {
    return new Promise(function (resolve) {
      var s = doc.createElement('script'), done = false;
      var end = function (ok) {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (!ok) s.remove();
        resolve(ok && !!root.Tesseract && typeof root.Tesseract.createWorker === 'function');
      };
      var timer = setTimeout(function () { end(false); }, LOAD_MS);
      if (integrity) { s.integrity = integrity; s.crossOrigin = 'anonymous'; }
      s.onload = function () { end(true); };
      s.onerror = function () { end(false); };
      s.src = src;
      doc.head.appendChild(s);
    });
  }

  // The script (once per page), then a worker with the languages: the tab is ready when both are.
  async function loadEngine() {
    if (_exo.loaded || _exo.loading) return;
    _exo.loading = true;
    try {
      if (!_exo.src) _exo.src = await loadScript();
      if (!_exo.src) {
        status('');
        error('识别引擎加载失败：网络不通或被拦截。请切换网络（如手机热点）后刷新重试。');
        return;
      }
      _exo.worker = await root.Tesseract.createWorker('chi_sim+eng', 1, {
        workerPath: _exo.src.base + 'worker.min.js', corePath: _exo.src.base, langPath: _exo.src.lang,
        logger: function (m) {
          if (!_exo.job || !m || m.status !== 'recognizing text') return;
          var pct = Math.round((m.progress || 0) * 100);
          bar(pct);
          status('识别中… ' + pct + '%');
        }
      });
      _exo.loaded = true;
      status('引擎就绪 · 选张图片开始（中英混合识别）');
      if (_exo.file) status('图片已就绪 · 点「开始识别」');
    } catch (e) {
      error('引擎初始化出错：' + (e && e.message ? e.message : String(e)));
    } finally {
      _exo.loading = false;
    }
  }

  // The page's own copy, then the mirrors; the worker resolves paths from a blob origin, so every
  // address is made absolute. Resolves {base, lang}, or null when none loaded.
  async function loadScript() {
    var here = root.location.href;
    var sources = [{ script: new URL(LOCAL, here).href, lang: new URL(LOCAL_LANG, here).href, integrity: '' }].concat(mirrors());
    for (var i = 0; i < sources.length; i++) {
      status('正在加载识别引擎…（镜像 ' + (i + 1) + '/' + sources.length + '，首次约需几秒）');
      if (await tryScript(sources[i].script, sources[i].integrity)) {
        return { base: new URL('.', sources[i].script).href, lang: sources[i].lang.replace(/\/?$/, '/') };
      }
    }
    return null;
  }

  function enter() {
    _exo.drop = false;
    var gated = off();
    $('exOcrGate').hidden = !gated;
    $('exOcrWork').hidden = gated;
    if (gated) return;
    if (!logged()) { if (!_exo.loaded) status('登录后即可使用图片转文字'); return; }
    root.TPService.features().then(function (flags) {
      if (shown() && !$('exOcr').hidden && logged() && !off(flags)) loadEngine();
    });
  }

  // ---- picture

  function choose(file) {
    if (!file) return;
    error('');
    if (!/^image\//.test(file.type || '')) { error('请选图片文件（png/jpg/webp）'); return; }
    if (file.size > MAX_IMAGE_BYTES) { error('图片太大（超过 20 MB）：截一张小一点的图再试'); return; }
    _exo.file = file;
    if (_exo.preview) URL.revokeObjectURL(_exo.preview);
    _exo.preview = URL.createObjectURL(file);
    // Made on first use: the page holds no image element of its own until there is a picture.
    var img = $('exImgPrev');
    if (!img) {
      img = K.el('img', 'ex-prev');
      img.id = 'exImgPrev';
      img.alt = '';
      $('exImgBox').appendChild(img);
    }
    img.src = _exo.preview;
    $('exImgBox').hidden = false;
    status('图片已就绪 · 点「开始识别」');
    $('exOcrGo').disabled = false;
  }

  // ---- recognising

  function clean(text) {
    return String(text || '').replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
  }

  async function recognise() {
    if (!_exo.file || _exo.busy) return;
    if (!logged()) { root.TPAuth.openUI(); root.toast('登录后可使用图片转文字'); return; }
    if (off()) { root.toast('功能暂未开放'); return; }
    if (!_exo.loaded) { error('引擎还没加载完，稍等两秒再试'); return; }
    error('');
    _exo.busy = true;
    var btn = $('exOcrGo');
    btn.textContent = '识别中…';
    btn.disabled = true;
    bar(0);
    try {
      _exo.job = {};
      var r = await _exo.worker.recognize(_exo.file);
      var text = clean(r && r.data && r.data.text);
      if (text) {
        $('exOcrPh').hidden = true;
        $('exOcrOut').hidden = false;
        $('exOcrOut').value = text;
        count();
        bar(100);
        status('识别完成 ✓');
      } else {
        error('没认出文字：图太糊/太小/艺术字都会影响，换张清晰截图试试');
      }
    } catch (e) {
      status('识别失败');
      error('识别失败：' + (e && e.message ? e.message : String(e)));
    } finally {
      _exo.job = null;
      _exo.busy = false;
      btn.textContent = '开始识别';
      btn.disabled = !_exo.file;
      if (_exo.drop) release();
    }
  }

  // ---- result

  function copy() {
    var text = $('exOcrOut').value;
    if (!text.trim()) { root.toast('没有可复制的内容'); return; }
    K.copy(text, $('exOcrOut')).then(function (how) {
      root.toast(how === 'ok' ? '已复制到剪贴板' : how === 'fallback' ? '已复制' : '复制失败，请手动选择');
    });
  }

  function toEditor() {
    var text = $('exOcrOut').value;
    if (!text.trim()) { root.toast('请先识别出文字'); return; }
    var d = new Date();
    var title = $('edTitle').value.trim() || 'OCR 识别稿 ' + (d.getMonth() + 1) + '/' + d.getDate();
    $('edTitle').value = title;
    var saved = root.Repo.ingest(title, text, 'image', { silent: true });
    if (saved.ok) title = saved.title;
    K.session.set('tp_prefill_title', title);
    K.session.set('tp_prefill_text', text);
    root.markPrefillPending();
    root.dockPick(title);
    root.location.hash = '#/editor';
    root.updateCount();
    root.toast('已填入编辑器');
  }

  // ---- wiring

  function bind() {
    var drop = $('exImgDrop');
    $('exImg').addEventListener('change', function () {
      var f = this.files && this.files[0];
      this.value = '';
      choose(f);
    });
    drop.addEventListener('dragover', function (e) { e.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', function () { drop.classList.remove('over'); });
    drop.addEventListener('drop', function (e) {
      e.preventDefault();
      drop.classList.remove('over');
      choose(e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0]);
    });
    // A screenshot pasted while this view is shown (it opens this tab); text pastes are left
    // to the fields.
    doc.addEventListener('paste', function (e) {
      if (!shown() || off()) return;
      var items = e.clipboardData && e.clipboardData.items ? e.clipboardData.items : [];
      for (var i = 0; i < items.length; i++) {
        if (items[i].kind === 'file' && /^image/.test(items[i].type || '')) {
          e.preventDefault();
          var f = items[i].getAsFile();
          if ($('exOcr').hidden) $('v-extract').querySelector('[data-ex-tab="ocr"]').click();
          choose(f);
          return;
        }
      }
    });
    $('exOcrGo').addEventListener('click', recognise);
    $('exOcrOut').addEventListener('input', count);
    $('exOcrCopy').addEventListener('click', copy);
    $('exOcrSave').addEventListener('click', toEditor);
    $('v-extract').addEventListener('ex:tab', function (e) { if (e.detail === 'ocr') enter(); });
  }

  var shell = root.conShell;
  shell.on('listen', bind);
  // The worker holds the engine's memory: it goes with the view (after a recognition still
  // running) and comes back when the tab is opened again.
  function release() {
    _exo.drop = false;
    var w = _exo.worker;
    _exo.worker = null;
    _exo.loaded = false;
    if (w) w.terminate().catch(function () { /* gone already */ });
  }
  shell.view('extract', {
    leave: function () {
      if (_exo.busy) _exo.drop = true;
      else release();
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);

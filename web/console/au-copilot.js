/* console/au-copilot.js: the co-pilot view (solvane): set-up once per page, the context engine
   (20 items / 120 s), generating one line through the service's model chain and pushing it to
   the float, the meta row and the model chain's chips. Model answers are only ever text.
   Requires: api, toast, TPKit, conShell, auSendFloat, auLoadPersonas, auPickPersona, auPersonaDel,
   auPersonaNew. Calls later: auVoiceSync, auVoiceToDm, auMicToggle, auWarmAsr, auMicStop
   (console/au-voice.js). Optional: _lvPlatform (the live view's platform label).
   Publishes: renderSolvane, auCtxPush, auCtxClear, auRenderCtx, auGen, auGenAgain, auShowMeta,
   auLoadModels.
   Sections: context · generation · meta row · models · set-up. */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }
  var el = function (tag, cls, text) { return root.TPKit.el(tag, cls, text); };

  var CTX_MAX = 20, CTX_MS = 120000, CTX_CHARS = 60, CTX_SENT = 8, CHIPS = 12;
  var SUFFIXES = ['（换个说法）', '（简短点）', '（更口语）', '（再自然些）'];
  var PLATFORMS = { '抖音': 'douyin', '快手': 'kuaishou', '小红书': 'xhs' };

  var _auCtx = [];
  var _auScript = '';
  var _auScriptMeta = null;
  var _auInited = false;
  var _auGenBusy = false;

  function chars(s) { return Array.from(String(s)); }

  // ---- context

  function auCtxPush(text, source) {
    var t = String(text === null || text === undefined ? '' : text);
    if (!t.trim()) return;
    var now = Date.now();
    _auCtx.push({ text: chars(t).slice(0, CTX_CHARS).join(''), source: source || 'danmaku', ts: now });
    _auCtx = _auCtx.filter(function (c) { return now - c.ts <= CTX_MS; });
    if (_auCtx.length > CTX_MAX) _auCtx = _auCtx.slice(_auCtx.length - CTX_MAX);
    auRenderCtx();
  }

  function auCtxClear() {
    _auCtx = [];
    auRenderCtx();
  }

  function auRenderCtx() {
    var list = $('auCtxList');
    if (!list) return;
    $('auCtxStat').textContent = _auCtx.length + ' / 20 条';
    list.textContent = '';
    if (!_auCtx.length) { list.appendChild(el('p', 'au-empty', '还没有弹幕进来')); return; }
    var now = Date.now();
    _auCtx.slice().reverse().forEach(function (c) {
      var row = el('div', 'au-ctx-item');
      row.appendChild(el('span', 'au-src au-src-' + c.source, c.source === 'voice' ? '连麦' : c.source === 'gift' ? '礼物' : '弹幕'));
      row.appendChild(el('span', 'au-ctx-text', c.text));
      row.appendChild(el('span', 'au-ctx-age', Math.floor((now - c.ts) / 1000) + 's'));
      list.appendChild(row);
    });
  }

  // ---- generation

  function platform() {
    var label = typeof root._lvPlatform === 'string' ? root._lvPlatform : '';
    return PLATFORMS[label] || 'douyin';
  }

  // The line box: the line (or a status), its style, and the data the float bar reads.
  function showLine(text, line, cls) {
    var box = $('auScript');
    box.textContent = text;
    box.className = 'au-script' + (cls ? ' ' + cls : '');
    box.setAttribute('data-line', line || '');
    box.setAttribute('data-model', (line && _auScriptMeta && _auScriptMeta.model) || '');
  }

  function done() {
    _auGenBusy = false;
    var b = $('auGenBtn');
    b.disabled = false;
    b.textContent = '生成话术';
    $('auPushBtn').disabled = !_auScript;
  }

  function failed(msg) {
    _auScript = '';
    _auScriptMeta = null;
    showLine(msg, '', 'bad');
    auShowMeta(msg);
    root.toast(msg);
  }

  function auGen() {
    if (_auGenBusy) return Promise.resolve();
    var input = $('auDm').value.trim();
    if (!input) { root.toast('先填一条弹幕'); return Promise.resolve(); }
    _auGenBusy = true;
    var b = $('auGenBtn');
    b.disabled = true;
    b.textContent = 'AI 中...';
    auCtxPush(input, 'danmaku');
    showLine('AI 思考中…', '', 'wait');
    var body = {
      current_input: input,
      persona_id: $('auCurPersona').getAttribute('data-id') || '',
      recent_context: _auCtx.slice(-CTX_SENT),
      platform: platform(),
      constraints: { max_length: 30, style: 'oral_casual', ttl_seconds: 30 },
    };
    return root.api('/solvane/reply', { auth: true, body: body }).then(function (r) {
      if (r.status === 0) {
        _auScript = '';
        _auScriptMeta = null;
        showLine('连不上本地服务：' + r.err, '', 'bad');
        auShowMeta('连不上本地服务：' + r.err);
        root.toast('生成失败：' + r.err);
        return;
      }
      if (!r.ok || typeof r.body.reply_text !== 'string' || !r.body.reply_text) {
        failed((r.body && r.body.err) || '生成失败');
        return;
      }
      var rep = r.body;
      _auScript = rep.reply_text;
      _auScriptMeta = rep;
      var blocked = rep.error_code === 'E3003';
      showLine(_auScript, _auScript, blocked ? 'blocked' : '');
      auShowMeta();
      root.auSendFloat({ text: _auScript, source: 'danmaku', model: rep.model || '',
        ttl_seconds: Number(rep.ttl_seconds) || 30, error_code: rep.error_code || '' });
    }).then(done, function (e) { done(); throw e; });
  }

  function auGenAgain() {
    var input = $('auDm');
    var t = input.value.replace(/（[^（）]*）/g, '').trim();
    if (t) input.value = t + SUFFIXES[Math.floor(Math.random() * SUFFIXES.length)];
    return auGen();
  }

  // ---- meta row

  function chip(text, bad, title) {
    var c = el('span', 'au-chip' + (bad ? ' bad' : ''), text);
    if (title) c.title = title;
    return c;
  }

  function auShowMeta(error) {
    var row = $('auMeta');
    row.textContent = '';
    if (error) { row.hidden = false; row.appendChild(chip(error, true)); return; }
    var m = _auScriptMeta;
    if (!m) { row.hidden = true; return; }
    row.hidden = false;
    row.appendChild(chip('模型 ' + (m.model || '兜底'), !!m.fallback));
    var tries = Number(m.tries) || 0;
    row.appendChild(chip((Number(m.latency_ms) || 0) + 'ms' + (tries > 1 ? ' · 降级 ' + tries + ' 次' : '')));
    var dropped = Number(m.context_dropped) || 0;
    row.appendChild(chip('上下文 ' + (Number(m.context_kept) || 0) + ' 条' + (dropped > 0 ? '（丢弃 ' + dropped + '）' : '')));
    var words = Array.isArray(m.blocked_words) ? m.blocked_words.filter(function (w) { return typeof w === 'string' && w; }) : [];
    if (words.length) row.appendChild(chip('已拦下：' + words.join('、'), true));
  }

  // ---- models

  function auLoadModels() {
    var box = $('auModels');
    return root.api('/solvane/models', { auth: true }).then(function (r) {
      box.textContent = '';
      if (!r.ok || !Array.isArray(r.body.models)) {
        box.appendChild(el('p', 'au-empty au-bad', '读取失败，请确认本地服务已启动'));
        return;
      }
      var names = r.body.models.filter(function (n) { return typeof n === 'string' && n; });
      if (!names.length) { box.appendChild(el('p', 'au-empty', '没读到本机模型。请确认 AI 服务已启动。')); return; }
      var def = typeof r.body['default'] === 'string' ? r.body['default'] : '';
      var order = names.indexOf(def) >= 0 ? [def].concat(names.filter(function (n) { return n !== def; })) : names;
      order.slice(0, CHIPS).forEach(function (n) {
        var c = el('span', 'au-model' + (n === def ? ' def' : ''), n);
        if (n === def) c.title = '当前默认模型';
        box.appendChild(c);
      });
      if (order.length > CHIPS) box.appendChild(el('span', 'au-model more', '…共 ' + order.length + ' 个'));
    });
  }

  // ---- set-up

  function renderSolvane() {
    if (_auInited) return;
    _auInited = true;
    root.auLoadPersonas();
    auLoadModels();
    $('auPersonaList').addEventListener('click', function (e) {
      var del = e.target.closest('[data-del]');
      if (del) { root.auPersonaDel(del.getAttribute('data-del')); return; }
      var item = e.target.closest('[data-id]');
      if (item) root.auPickPersona(item.getAttribute('data-id'));
    });
    $('auPersonaNewBtn').addEventListener('click', function () { root.auPersonaNew(); });
    $('auDm').addEventListener('keydown', function (e) { if (e.key === 'Enter' && !e.isComposing) auGen(); });
    $('auGenBtn').addEventListener('click', function () { auGen(); });
    $('auAgainBtn').addEventListener('click', function () { auGenAgain(); });
    $('auCtxClearBtn').addEventListener('click', auCtxClear);
    $('auMicBtn').addEventListener('click', function () { root.auMicToggle(); });
    $('auWarmBtn').addEventListener('click', function () { root.auWarmAsr(); });
    $('auVoiceUse').addEventListener('click', function () { root.auVoiceToDm(); });
    $('auVoiceText').addEventListener('keydown', function (e) { if (e.key === 'Enter' && !e.isComposing) root.auVoiceToDm(); });
    auRenderCtx();
    auShowMeta();
  }

  root.conShell.view('solvane', {
    enter: function () { renderSolvane(); root.auVoiceSync(); },
    // The microphone is released with the view.
    leave: function () { root.auMicStop(true); },
  });

  root.renderSolvane = renderSolvane;
  root.auCtxPush = auCtxPush;
  root.auCtxClear = auCtxClear;
  root.auRenderCtx = auRenderCtx;
  root.auGen = auGen;
  root.auGenAgain = auGenAgain;
  root.auShowMeta = auShowMeta;
  root.auLoadModels = auLoadModels;
})(typeof window !== 'undefined' ? window : globalThis);

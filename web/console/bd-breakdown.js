/* console/bd-breakdown.js: the script breakdown (view "breakdown"): a video link's spoken text
   fetched by the service (link/extract), its structure analysed by the user's own model (the
   prompt's breakdown mode, the copy fenced as material), the analysis shown as text and
   written into the editor on request.
   Requires: api, conShell, toast, aiNeedCfg, aiText.
   Publishes: nothing. */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }
  var MAX_COPY = 2500;

  var _bd = { last: '', seq: 0 };

  // out(parts): the result area from text parts ([text, cls]); nothing goes in as markup.
  function out(parts) {
    var box = $('bdOut');
    box.textContent = '';
    parts.forEach(function (p) {
      if (p === '\n') { box.appendChild(doc.createElement('br')); return; }
      var s = doc.createElement('span');
      if (p[1]) s.className = p[1];
      s.textContent = p[0];
      box.appendChild(s);
    });
    return box;
  }

  function red(text) { out([[text, 'mat-bad']]); }

  function run() {
    var url = $('bdUrl').value.trim();
    if (!url) { root.toast('请先粘贴视频链接'); return; }
    var seq = ++_bd.seq;
    _bd.last = '';
    out([['正在抓取这条链接的正文…', 'muted']]);
    root.api('/link/extract', { method: 'POST', body: { url: url }, auth: true, timeout: 30000 }).then(function (r) {
      if (seq !== _bd.seq) return;
      var b = r.body || {};
      var copy = r.ok && b.ok && typeof b.text === 'string' ? b.text.trim() : '';
      if (!copy) {
        var why = typeof b.err === 'string' && b.err ? b.err : r.status === 401 || r.status === 0 ? r.err : '';
        out([['抓不到这条链接的正文：' + (why || '页面需要登录或由 JS 渲染，服务端抓不到') + '。', 'mat-bad'], '\n',
          ['可以换个能直接打开的链接，或把文案粘到左侧自己改。', 'mat-bad']]);
        return;
      }
      out([['正文拿到 ' + copy.length + ' 字，正在分析结构…', 'muted']]);
      if (!root.aiNeedCfg()) return;
      var p = root.aiText({ mode: 'breakdown', text: copy.slice(0, MAX_COPY) });
      if (!p) return;
      return p.then(function (text) {
        if (seq !== _bd.seq) return;
        var said = String(text || '').trim();
        if (!said) { red('分析失败：模型没返回内容，稍后再试。'); return; }
        _bd.last = said;
        showAnalysis(said);
      }, function (e) {
        if (seq !== _bd.seq) return;
        red('分析失败：' + (e && e.message ? e.message : '未知错误') + '。确认本地服务和大模型在跑。');
      });
    });
  }

  function showAnalysis(text) {
    var box = out([]);
    var body = doc.createElement('div');
    body.className = 'bd-text';
    body.textContent = text;  // line breaks kept by the style (pre-wrap)
    box.appendChild(body);
    var bar = doc.createElement('div');
    bar.className = 'bd-bar';
    [['把分析写进左侧编辑器', 'btn pri sm', toEditor, 'bdToEd'], ['清空', 'btn sm', clear, 'bdClear']].forEach(function (b) {
      var btn = doc.createElement('button');
      btn.type = 'button';
      btn.className = b[1];
      btn.id = b[3];
      btn.textContent = b[0];
      btn.addEventListener('click', b[2]);
      bar.appendChild(btn);
    });
    box.appendChild(bar);
  }

  function toEditor() {
    if (!_bd.last) { root.toast('先跑一次拆解'); return; }
    $('edText').value = _bd.last;
    root.toast('已写入左侧编辑器');
  }

  function clear() {
    _bd.seq++;
    _bd.last = '';
    $('bdUrl').value = '';
    out([]);
  }

  root.conShell.on('listen', function () {
    $('bdGo').addEventListener('click', run);
    $('bdUrl').addEventListener('keydown', function (e) { if (e.key === 'Enter') run(); });
  });
})(typeof window !== 'undefined' ? window : globalThis);

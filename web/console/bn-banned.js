/* console/bn-banned.js: the screening view (banned): the platform tabs (several at once, the
   union of their lists), the count per group of the raw text, masking with "*", sending the
   text on to the editor; the editor's "🛡 违禁词检测" button; the lists reloaded after every
   change of the login state.
   Requires: TPKit, Repo, bnGroups, bnPlats, bnLoad, conShell, markPrefillPending, toast.
   Publishes: runBanned, bnCheckText, edBnCheck.
   Sections: platforms and tabs · count and result · masking · to the editor · start-up */
(function (root) {
  'use strict';

  var doc = root.document;
  var CAP = 2000;  // occurrences counted per word: a pathological text must not freeze the page
  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;

  var NAMES = { dy: '抖音', ks: '快手', xhs: '小红书', sph: '视频号' };
  var TABS = [['', '通用（不限平台）'], ['dy', '抖音'], ['ks', '快手'], ['xhs', '小红书'], ['sph', '视频号']];

  var _bnLast = null;   // the last count: {total, groups: [{name, cat, plat, found: [{w, n}]}]}
  var _bnFrom = '';     // the title of the script the text came from ('' for none)

  // ---- platforms and tabs

  function drawTabs() {
    var sel = root.bnPlats();
    var box = $('bnTabs');
    box.textContent = '';
    TABS.forEach(function (t) {
      var on = t[0] ? sel.indexOf(t[0]) >= 0 : !sel.length;
      var b = el('button', on ? 'on' : '', t[1]);
      b.type = 'button';
      b.setAttribute('data-plat', t[0]);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
      box.appendChild(b);
    });
    var hint = $('bnHint');
    hint.hidden = sel.length < 2;
    hint.textContent = sel.length < 2 ? '' : '已选 ' + sel.map(function (k) { return NAMES[k]; }).join(' + ') +
      '：按并集检测，任一平台禁用的词都会标出';
  }

  /* tab(key): the general tab ('') clears the selection, a platform tab toggles that
     platform; then the tabs and the count are drawn again. */
  function tab(key) {
    var sel = root.bnPlats();
    if (!key) sel = [];
    else if (sel.indexOf(key) >= 0) sel.splice(sel.indexOf(key), 1);
    else sel.push(key);
    root.bnPlats(sel);
    drawTabs();
    runBanned();
  }

  // ---- count and result

  // Non-overlapping, case-sensitive occurrences of `w` in `text`, at most CAP.
  function occurrences(text, w) {
    var n = 0;
    for (var p = text.indexOf(w); p >= 0 && n < CAP; p = text.indexOf(w, p + w.length)) n++;
    return n;
  }

  function count(text) {
    var res = { total: 0, groups: [] };
    root.bnGroups().forEach(function (g) {
      var found = [];
      g.ws.forEach(function (w) {
        if (typeof w !== 'string' || !w) return;
        var n = occurrences(text, w);
        if (n) found.push({ w: w, n: n });
      });
      if (!found.length) return;
      res.groups.push({ name: g.name, cat: g.cat, plat: g.plat, found: found });
      found.forEach(function (f) { res.total += f.n; });
    });
    return res;
  }

  /* runBanned(): counts every word of the groups in force in the view's text and draws the
     result; returns the total (null for a blank text, which forgets the last result). */
  function runBanned() {
    var text = $('bnText').value;
    var box = $('bnResult');
    box.textContent = '';
    if (!text.trim()) {
      _bnLast = null;
      box.appendChild(el('p', 'muted', '先粘贴文案再检测'));
      return null;
    }
    _bnLast = count(text);
    drawResult(box, _bnLast);
    return _bnLast.total;
  }

  function drawResult(box, res) {
    var sel = root.bnPlats();
    var head = el('div', 'bn-head', '按 ' + (sel.length ? sel.map(function (k) { return NAMES[k]; }).join(' + ') : '通用词表') +
      ' 共检出 ' + res.total + ' 处风险词');
    if (res.total) {
      var btn = el('button', 'btn sm', '⚡ 一键替换为 *');
      btn.type = 'button';
      btn.id = 'bnMask';
      btn.addEventListener('click', mask);
      head.appendChild(btn);
    }
    box.appendChild(head);
    if (!res.total) {
      box.appendChild(el('p', 'bn-ok', '✓ 未检出风险词，可以发布（本地词表仅供参考）'));
      return;
    }
    res.groups.forEach(function (g) {
      var row = el('div', 'bn-group');
      row.setAttribute('data-group', g.name);
      row.appendChild(el('span', 'bn-gname bn-cat' + g.cat, g.name));
      if (g.plat) row.appendChild(el('span', 'tag', NAMES[g.plat] + '专属'));
      g.found.forEach(function (f, i) {
        if (i) row.appendChild(doc.createTextNode('、'));
        row.appendChild(el('b', '', f.w));
        row.appendChild(doc.createTextNode('×' + f.n));
      });
      box.appendChild(row);
    });
    box.appendChild(el('p', 'muted bn-tip', '提示：品牌词/比较性表述按平台规则自行斟酌'));
  }

  // ---- masking

  /* mask(): every word of the last result, in its order, replaced in the current text by as
     many "*" as it has characters; then counted again. */
  function mask() {
    if (!_bnLast) { root.toast('先检测一次'); return 0; }
    var text = $('bnText').value;
    var n = 0;
    _bnLast.groups.forEach(function (g) {
      g.found.forEach(function (f) {
        var parts = text.split(f.w);
        n += parts.length - 1;
        text = parts.join(new Array(Math.max(1, Array.from(f.w).length) + 1).join('*'));
      });
    });
    $('bnText').value = text;
    root.toast('已替换 ' + n + ' 处风险词');
    runBanned();
    return n;
  }

  // ---- to the editor

  /* bnCheckText(text, fromTitle): puts the text into the view and counts it; the title is
     where "添加到台词" goes back to. */
  function bnCheckText(text, fromTitle) {
    var t = text === null || text === undefined ? '' : String(text);
    if (!t.trim()) { root.toast('先写点内容再检测'); return; }
    $('bnText').value = t;
    _bnFrom = typeof fromTitle === 'string' ? fromTitle.trim() : '';
    drawTabs();
    root.location.hash = '#/banned';
    setTimeout(runBanned, 60);
  }

  /* edBnCheck(): the editor's button: its text and title to the view. */
  function edBnCheck() { bnCheckText($('edText').value, $('edTitle').value); }

  /* toEditor(): "添加到台词": the text into the editor (through the editor's prefill) and
     the repository, under the editor's title, else the title it came from. */
  function toEditor() {
    var text = $('bnText').value;
    if (!text.trim()) { root.toast('先粘贴文案'); return; }
    var title = $('edTitle').value.trim() || _bnFrom || '违禁词检测稿';
    var K = root.TPKit;
    // The script the text came from is replaced; any other script of the title is kept and
    // the repository asks 覆盖还是另存为.
    var r = root.Repo.ingest(title, text, _bnFrom ? 'hand' : 'file', { silent: true, bnCheck: false, own: _bnFrom });
    K.session.set('tp_prefill_title', r.ok ? r.title : title);
    K.session.set('tp_prefill_text', text);
    root.markPrefillPending();
    $('edHead').textContent = '编辑台词';
    if (r.ok) {
      r.done.then(function (res) {
        var box = $('edTitle');
        if (res.title && res.title !== r.title && box.value.trim() === r.title) { box.value = res.title; box.dataset.t = res.title; }
      });
    }
    _bnFrom = '';
    root.location.hash = '#/editor';
    root.toast('已添加到台词编辑器');
  }

  /* clear(): "清空": the text and the result. */
  function clear() {
    $('bnText').value = '';
    $('bnResult').textContent = '';
    _bnLast = null;
  }

  // ---- start-up

  var shell = root.conShell;
  shell.view('banned', { enter: drawTabs });
  shell.on('defaults', drawTabs);
  // After every change of the login state: the service's lists, or the built-in ones.
  shell.on('account', function (acct) {
    root.bnLoad(acct && acct.token).then(function (got) {
      if (got !== 'kept' && _bnLast) runBanned();
    });
  });
  shell.on('listen', function () {
    $('bnTabs').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-plat]');
      if (b) tab(b.getAttribute('data-plat'));
    });
    $('bnRun').addEventListener('click', runBanned);
    $('bnAdd').addEventListener('click', toEditor);
    $('bnClear').addEventListener('click', clear);
    $('edBnBtn').addEventListener('click', edBnCheck);
  });

  root.runBanned = runBanned;
  root.bnCheckText = bnCheckText;
  root.edBnCheck = edBnCheck;
})(typeof window !== 'undefined' ? window : globalThis);

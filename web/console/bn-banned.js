/* console/bn-banned.js: the screening view (banned): the platform tabs (several at once, the
   union of their lists), the count per group of the raw text, the gate's own hits (what stops
   a start, with ignoring per script and its undo), masking with "*", sending the text on to
   the editor; the editor's "🛡 违禁词检测" button; the lists reloaded after every change of
   the login state.
   Requires: TPKit, TPBanned, Repo, bnGate, bnGroups, bnPlats, bnLoad, conShell, markPrefillPending, toast.
   Publishes: runBanned, bnCheckText, edBnCheck.
   Sections: platforms and tabs · count and result · the gate's hits · masking · to the editor · start-up */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;

  var K = root.TPKit;
  var TABS = [['', '通用（不限平台）']].concat(K.PLATFORMS);

  var _bnLast = null;   // the last count: {total, groups: [{name, cat, plat, found: [{w, n}]}]}
  var _bnFrom = '';     // the title of the script the text came from ('' for none)
  var _bnStop = '';     // the action a blocked start was, when the gate sent the text here
  var _bnUndo = [];     // ignores made here, undone by their token: [{word, title, was}]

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
    hint.textContent = sel.length < 2 ? '' : '已选 ' + sel.map(K.platName).join(' + ') +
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

  // The count of the groups in force: the one matcher's, so that the gate, this view and the
  // review agree on every text (full-width forms, case, characters slipped in).
  function count(text) { return root.TPBanned.count(text, root.bnGroups()); }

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
    drawGate(box, text);
    return _bnLast.total;
  }

  function drawResult(box, res) {
    var sel = root.bnPlats();
    var head = el('div', 'bn-head', '按 ' + (sel.length ? sel.map(K.platName).join(' + ') : '通用词表') +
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
      if (g.plat) row.appendChild(el('span', 'tag', K.platName(g.plat) + '专属'));
      g.found.forEach(function (f, i) {
        if (i) row.appendChild(doc.createTextNode('、'));
        row.appendChild(el('b', '', f.w));
        row.appendChild(doc.createTextNode('×' + f.n));
      });
      box.appendChild(row);
    });
    box.appendChild(el('p', 'muted bn-tip', '提示：品牌词/比较性表述按平台规则自行斟酌'));
  }

  // ---- the gate's hits
  // What the stage start's gate finds in this text (the same matcher, with the words ignored in
  // every text or in this script left out), so a blocked start is fixed here.

  var GATE_ROWS = 50, CTX = 8;

  function gateButton(label, attr, value) {
    var b = el('button', 'btn sm', label);
    b.type = 'button';
    b.setAttribute(attr, value);
    return b;
  }

  function drawGate(box, text) {
    var g = root.bnGate(text, _bnFrom);
    if (!g.count && !_bnUndo.length && !_bnStop) return;
    var wrap = el('div', 'bn-gate');
    wrap.id = 'bnGate';
    var who = _bnFrom ? '《' + _bnFrom + '》' : '这段文案';
    var head;
    if (g.highCount) {
      head = (_bnStop ? '「' + _bnStop + '」被拦下：' : '开播检查：') + who + '有 ' + g.highCount + ' 处会拦下开播' +
        '，改掉或忽略后点「添加到台词」再开始';
    } else if (g.count) {
      head = '开播检查：' + who + '不会被拦下（' + g.count + ' 处只提醒）';
    } else {
      head = '开播检查：' + who + '没有会拦下开播的词了' + (_bnStop ? '，点「添加到台词」回到编辑器再开始' : '');
    }
    wrap.appendChild(el('div', 'bn-gate-h' + (g.highCount ? ' stop' : ''), head));
    if (g.count) {
      var list = el('ol', 'bn-gate-list');
      g.hits.slice(0, GATE_ROWS).forEach(function (h) {
        var li = el('li', 'bn-gate-row' + (h.block ? ' block' : ''));
        li.appendChild(el('b', '', text.substr(h.start, h.len)));
        li.appendChild(el('span', 'tag', h.name));
        li.appendChild(el('span', 'bn-gate-k', h.block ? '会拦下开播' : '只提醒'));
        var pre = Math.max(0, h.start - CTX), post = Math.min(text.length, h.start + h.len + CTX);
        var ctx = el('span', 'bn-ctx muted', (pre ? '…' : '') + text.slice(pre, h.start));
        ctx.appendChild(el('mark', '', text.substr(h.start, h.len)));
        ctx.appendChild(doc.createTextNode(text.slice(h.start + h.len, post) + (post < text.length ? '…' : '')));
        li.appendChild(ctx);
        li.appendChild(gateButton(_bnFrom ? '本稿忽略' : '忽略（所有稿件）', 'data-ign', h.w));
        list.appendChild(li);
      });
      wrap.appendChild(list);
      if (g.count > GATE_ROWS) wrap.appendChild(el('p', 'muted', '…还有 ' + (g.count - GATE_ROWS) + ' 处'));
    }
    if (_bnUndo.length) {
      var undo = el('p', 'bn-gate-ign muted', '已忽略：');
      _bnUndo.forEach(function (tok, i) {
        undo.appendChild(el('b', '', tok.word));
        undo.appendChild(el('span', '', tok.title ? '（仅《' + tok.title + '》）' : '（所有稿件）'));
        undo.appendChild(gateButton('撤销', 'data-undo', String(i)));
      });
      wrap.appendChild(undo);
    }
    box.insertBefore(wrap, box.firstChild);
  }

  /* ignoreWord(w): the word ignored in the script the text came from (in every text when it
     came from none); the view counts again and offers the undo. */
  function ignoreWord(w) {
    var tok = root.TPBanned.ignore(w, _bnFrom);
    if (!tok) return;
    _bnUndo = _bnUndo.filter(function (t) { return t.word !== tok.word || t.title !== tok.title; }).concat(tok);
    runBanned();
    root.toast('已忽略「' + w + '」' + (tok.title ? '（仅《' + tok.title + '》）' : '（所有稿件）'));
  }

  function undoIgnore(i) {
    var tok = _bnUndo[i];
    if (!tok) return;
    root.TPBanned.unignore(tok);
    _bnUndo.splice(i, 1);
    runBanned();
    root.toast('已撤销忽略「' + tok.word + '」');
  }

  // ---- masking

  /* mask(): every hit of the current text replaced by as many "*" as it covers characters
     (a disguised word with what was slipped into it); then counted again. */
  function mask() {
    if (!_bnLast) { root.toast('先检测一次'); return 0; }
    var text = $('bnText').value;
    var hits = count(text).hits;
    for (var i = hits.length - 1; i >= 0; i--) {
      var h = hits[i];
      text = text.slice(0, h.start) + new Array(Math.max(1, Array.from(text.substr(h.start, h.len)).length) + 1).join('*') +
        text.slice(h.start + h.len);
    }
    $('bnText').value = text;
    root.toast('已替换 ' + hits.length + ' 处风险词');
    runBanned();
    return hits.length;
  }

  // ---- to the editor

  /* bnCheckText(text, fromTitle, stop): puts the text into the view and counts it; the title is
     where "添加到台词" goes back to. stop: {action} when a blocked start sent it. */
  function bnCheckText(text, fromTitle, stop) {
    var t = text === null || text === undefined ? '' : String(text);
    if (!t.trim()) { root.toast('先写点内容再检测'); return; }
    $('bnText').value = t;
    _bnFrom = typeof fromTitle === 'string' ? fromTitle.trim() : '';
    _bnStop = stop && stop.action ? String(stop.action) : '';
    _bnUndo = [];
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
    // A text a blocked start sent here goes back to its own script.
    var title = (_bnStop && _bnFrom) || $('edTitle').value.trim() || _bnFrom || '违禁词检测稿';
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
    _bnStop = '';
    _bnUndo = [];
    root.location.hash = '#/editor';
    root.toast('已添加到台词编辑器');
  }

  /* clear(): "清空": the text and the result. */
  function clear() {
    $('bnText').value = '';
    $('bnResult').textContent = '';
    _bnLast = null;
    _bnStop = '';
    _bnUndo = [];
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
    $('bnResult').addEventListener('click', function (ev) {
      var b = ev.target.closest('button[data-ign], button[data-undo]');
      if (!b) return;
      if (b.hasAttribute('data-ign')) ignoreWord(b.getAttribute('data-ign'));
      else undoIgnore(Number(b.getAttribute('data-undo')));
    });
    $('edBnBtn').addEventListener('click', edBnCheck);
  });

  root.runBanned = runBanned;
  root.bnCheckText = bnCheckText;
  root.edBnCheck = edBnCheck;
})(typeof window !== 'undefined' ? window : globalThis);

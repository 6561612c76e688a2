/* console/scl-library.js: the script library (view "scripts") and the editor (view "editor"):
   the cloud library when logged in, the local repository otherwise; chips, search, cards and
   their "更多" actions (one field at a time through script/patch and script/move); the editor's
   counter, save, one-shot prefill from other views and the file import.
   Requires: TPKit, Repo, TPAuth, api, route, conShell, sclImport, toast, fmtDate, dockPick, dockPlay.
   Publishes: loadScripts, openScript, delScript, goEditor, markPrefillPending, applyEditorPrefill,
   clearStalePrefill, saveCloud, updateCount, impFile.
   Sections: entries · library view · cards and actions · editor · prefill · import · start-up */
(function (root) {
  'use strict';

  var doc = root.document;
  var K = root.TPKit;
  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;
  function nonBlank(s) { return String(s || '').replace(/\s/g, '').length; }

  var P_TITLE = 'tp_prefill_title', P_TEXT = 'tp_prefill_text', P_MARK = 'tp_prefill_pending';
  var NET = '网络异常';

  // ---- entries

  var _sclEntries = [];
  var _sclOrigins = { 0: '其他' };
  var _sclFilter = { chip: 'all', q: '' }; // chip: 'all', 'pinned' or 'f:' + folder
  var _sclLoadSeq = 0;
  var _sclMoreOpen = null; // the title whose 更多 menu is open, kept across redraws

  function logged() { return !!root.TPAuth.token(); }

  function localEntries() {
    return root.Repo.listLocal().map(function (r) {
      var text = String(r.text || '');
      return { title: r.title, text: text, folder: r.folder || '', updated: r.updated || 0,
        source: r.source || '', preview: text.replace(/\s+/g, ' ').slice(0, 60), words: nonBlank(text),
        origin: 0, pinned: false, local: true };
    });
  }

  function charCount(e) {
    if (typeof e.words === 'number') return e.words;
    if (typeof e.size === 'number') return e.size;
    if (typeof e.text === 'string') return nonBlank(e.text);
    return 0;
  }

  function performed(title) {
    var hist = K.store.getJSON('nuvra_perf_hist', []);
    return Array.isArray(hist) && hist.some(function (h) { return h && h.title === title; });
  }

  // ---- library view

  function setListText(text, buttons) {
    var box = $('sclList');
    box.textContent = '';
    var p = el('p', 'muted scl-empty', text);
    box.appendChild(p);
    (buttons || []).forEach(function (b) {
      var btn = el('button', 'btn sm', b[0]);
      btn.type = 'button';
      btn.addEventListener('click', b[1]);
      box.appendChild(btn);
    });
  }

  /* loadScripts(): reloads the library from the cloud (logged in) or the local repository. */
  function loadScripts() {
    var seq = ++_sclLoadSeq;
    if (!logged()) {
      _sclEntries = localEntries();
      if (!_sclEntries.length) {
        drawChips();
        setListText('还没有稿件。写稿、AI 生成、录音转稿、图片识别、导入文件都会自动存到这里。', [
          ['✎ 去写第一篇', function () { root.location.hash = '#/ai'; }],
          ['登录后云端同步', function () { root.TPAuth.openUI('sms'); }],
        ]);
        return Promise.resolve();
      }
      drawChips();
      drawList();
      return Promise.resolve();
    }
    if (!_sclEntries.length || _sclEntries[0].local) $('sclList').textContent = '正在加载…';
    return root.api('/script/list', { auth: true }).then(function (r) {
      if (seq !== _sclLoadSeq) return; // a newer load is on its way
      if (r.status === 401) {
        _sclEntries = [];
        drawChips();
        setListText('登录已过期，请退出后重新登录');
        return;
      }
      if (r.status === 0) { setListText('云服务连接失败，请检查网络'); return; }
      if (!r.ok || r.body.ok === false) { setListText('失败：' + (r.body.err || 'HTTP ' + r.status)); return; }
      if (r.body.origins && typeof r.body.origins === 'object') _sclOrigins = r.body.origins;
      _sclEntries = Array.isArray(r.body.scripts) ? r.body.scripts : [];
      drawChips();
      if (!_sclEntries.length) { setListText('还没有台词，点击右上角「＋ 新建台词」创建第一条'); return; }
      drawList();
    });
  }

  function drawChips() {
    var box = $('sclChips');
    box.textContent = '';
    var chips = [['all', '全部']];
    var pinned = _sclEntries.filter(function (e) { return e.pinned; }).length;
    if (pinned) chips.push(['pinned', '📌 置顶 ' + pinned]);
    var seen = {};
    _sclEntries.forEach(function (e) {
      var f = String(e.folder || '');
      if (f && !seen[f]) { seen[f] = 1; chips.push(['f:' + f, f]); }
    });
    if (!chips.some(function (c) { return c[0] === _sclFilter.chip; })) _sclFilter.chip = 'all';
    chips.forEach(function (c) {
      var b = el('button', 'chip' + (c[0] === _sclFilter.chip ? ' on' : ''), c[1]);
      b.type = 'button';
      b.addEventListener('click', function () { _sclFilter.chip = c[0]; drawChips(); drawList(); });
      box.appendChild(b);
    });
  }

  function shown() {
    var q = _sclFilter.q.trim().toLowerCase();
    var chip = _sclFilter.chip;
    return _sclEntries.filter(function (e) {
      if (chip === 'pinned' && !e.pinned) return false;
      if (chip.indexOf('f:') === 0 && e.folder !== chip.slice(2)) return false;
      if (!q) return true;
      return [e.title, e.folder, e.preview].some(function (s) { return String(s || '').toLowerCase().indexOf(q) >= 0; });
    }).sort(function (a, b) {
      if (!!a.pinned !== !!b.pinned) return a.pinned ? -1 : 1;
      return (Number(b.updated) || 0) - (Number(a.updated) || 0);
    });
  }

  function drawList() {
    var box = $('sclList');
    var list = shown();
    box.textContent = '';
    if (!list.length) { setListText('这个分组还没有台词'); return; }
    list.forEach(function (e) { box.appendChild(card(e)); });
  }

  // ---- cards and actions

  function originName(e) {
    return e.origin_name || _sclOrigins[e.origin] || _sclOrigins[String(e.origin)] || '其他';
  }

  function button(text, cls, fn) {
    var b = el('button', 'btn sm' + (cls ? ' ' + cls : ''), text);
    b.type = 'button';
    b.addEventListener('click', fn);
    return b;
  }

  function card(e) {
    var c = el('div', 'card scl-card');
    c.setAttribute('data-title', e.title);
    var head = el('div', 'scl-head');
    var name = el('b', 'scl-title');
    if (e.pinned) name.appendChild(el('span', 'scl-pin', '置顶'));
    name.appendChild(doc.createTextNode(e.title));
    head.appendChild(name);
    head.appendChild(el('span', 'badge scl-state', performed(e.title) ? '已演出' : '草稿'));
    var known = Object.prototype.hasOwnProperty.call(root.Repo.SOURCES, e.source);
    var src = known ? root.Repo.sourceMeta(e.source) : null;
    head.appendChild(el('span', 'tag scl-src', src ? src.icon + ' ' + src.label : '本机'));
    if (Number(e.origin)) head.appendChild(el('span', 'tag scl-origin', originName(e)));
    c.appendChild(head);
    var meta = charCount(e) + ' 字 · 更新于 ' + root.fmtDate(e.updated) + (e.folder ? ' · ' + e.folder : '');
    c.appendChild(el('div', 'muted scl-meta', meta));
    c.appendChild(el('p', 'scl-preview', e.preview || ''));
    var row = el('div', 'scl-btns');
    row.appendChild(button('演出', 'pri', function () { perform(e); }));
    row.appendChild(button('编辑', '', function () { edit(e); }));
    var more = el('div', 'scl-more');
    more.hidden = _sclMoreOpen !== e.title;
    row.appendChild(button('更多', '', function () {
      more.hidden = !more.hidden;
      _sclMoreOpen = more.hidden ? null : e.title;
    }));
    c.appendChild(row);
    more.appendChild(button(e.pinned ? '取消置顶' : '置顶', '', function () {
      patch({ title: e.title, pinned: !e.pinned }, e.pinned ? '已取消置顶' : '已置顶');
    }));
    more.appendChild(button('🏷 来源', '', function () { pickOrigin(e); }));
    more.appendChild(button('📁 移动到文件夹', '', function () { moveTo(e); }));
    more.appendChild(button('✎ 重命名', '', function () { rename(e); }));
    more.appendChild(button('删除', 'danger', function () { delScript(e.title); }));
    // Choosing an action closes the menu, whatever the action then does.
    more.addEventListener('click', function (ev) {
      if (!ev.target.closest('button')) return;
      more.hidden = true;
      _sclMoreOpen = null;
    });
    c.appendChild(more);
    return c;
  }

  // Local entries (logged out) act on the local copy; cloud entries need the login.
  function needCloud(e) {
    if (!e.local && logged()) return false;
    root.toast('登录后才能管理云端台词');
    root.TPAuth.openUI('sms');
    return true;
  }

  function answer(r, done, failWord) {
    if (r.status === 0) { root.toast(NET); return; }
    if (!r.ok || r.body.ok === false) { root.toast((failWord || '失败：') + (r.body.err || r.status)); return; }
    root.toast(done);
    loadScripts();
  }

  function patch(body, done) {
    var e = _sclEntries.filter(function (x) { return x.title === body.title; })[0];
    if (e && needCloud(e)) return Promise.resolve();
    return root.api('/script/patch', { method: 'POST', body: body, auth: true }).then(function (r) { answer(r, done); });
  }

  function pickOrigin(e) {
    var codes = Object.keys(_sclOrigins).map(Number).filter(function (n) { return isFinite(n); }).sort(function (a, b) { return a - b; });
    var lines = ['来源（输入编号）：'].concat(codes.map(function (c) {
      return '  ' + c + ' = ' + _sclOrigins[c] + (c === Number(e.origin || 0) ? '  ← 当前' : '');
    }));
    var got = root.prompt(lines.join('\n'), '');
    if (got === null || !got.trim()) return;
    var code = Number(got.trim());
    if (!/^\d+$/.test(got.trim()) || codes.indexOf(code) < 0) { root.toast('没有这个编号：' + got.trim()); return; }
    patch({ title: e.title, origin: code }, '来源已改为「' + _sclOrigins[code] + '」');
  }

  function rename(e) {
    var got = root.prompt('重命名台词：', e.title);
    if (got === null) return;
    var t = got.trim();
    if (!t) { root.toast('标题不能为空'); return; }
    if (t === e.title) { root.toast('标题没变'); return; }
    if (e.local && !logged()) {
      if (root.Repo.getLocal(t)) { root.toast('失败：已经有一篇叫「' + t + '」的台词了，请换一个标题'); return; }
      var rec = root.Repo.getLocal(e.title);
      var saved = root.Repo.saveLocal(t, rec.text, rec.source, rec.folder);
      if (!saved.ok) { root.toast('失败：本机存储已满'); return; }
      root.Repo.delLocal(e.title);
      root.toast('已重命名为「' + saved.title + '」');
      loadScripts();
      return;
    }
    patch({ title: e.title, newTitle: t }, '已重命名为「' + t + '」');
  }

  function moveTo(e) {
    var got = root.prompt('把「' + e.title + '」移动到文件夹（输入名称，留空移回未分组）：', e.folder || '');
    if (got === null) return;
    var folder = got.trim();
    if (e.local && !logged()) {
      root.Repo.moveToFolder(e.title, folder);
      root.toast('已移动');
      loadScripts();
      return;
    }
    if (needCloud(e)) return;
    root.api('/script/move', { method: 'POST', body: { titles: [e.title], folder: folder }, auth: true })
      .then(function (r) { answer(r, '已移动', '移动失败：'); });
  }

  function clearDockIf(title) {
    var d = K.store.getJSON('tp_handoff', null);
    if (d && d.title === title) root.dockPick('');
  }

  /* delScript(title): deletes after confirmation (the cloud copy when logged in, else the local
     one); a dock pointing at it is cleared. */
  function delScript(title) {
    if (!root.confirm('确定删除「' + title + '」？此操作不可恢复。')) return Promise.resolve();
    if (!logged()) {
      root.Repo.delLocal(title);
      clearDockIf(title);
      root.toast('已删除');
      loadScripts();
      return Promise.resolve();
    }
    return root.api('/script/delete', { method: 'POST', body: { title: title }, auth: true }).then(function (r) {
      if (r.ok && r.body.ok !== false) clearDockIf(title);
      answer(r, '已删除', '删除失败：');
      if (r.ok) root.route();
    });
  }

  function fill(head, title, text) {
    $('edHead').textContent = head;
    $('edTitle').value = title;
    $('edTitle').dataset.t = title;
    $('edText').value = text;
    root.dockPick(title);
    root.location.hash = '#/editor';
    updateCount();
  }

  /* openScript(title): loads a cloud script into the editor. */
  function openScript(title) {
    return root.api('/script?title=' + encodeURIComponent(title), { auth: true }).then(function (r) {
      if (r.status === 0) { root.toast(NET); return; }
      if (r.ok && typeof r.body.text === 'string') { fill('编辑台词', title, r.body.text); return; }
      root.toast('拉取失败：' + (r.body.err || r.status));
    });
  }

  function edit(e) {
    if (e.local && !logged()) {
      var rec = root.Repo.getLocal(e.title);
      fill('编辑台词', e.title, rec ? rec.text : '');
      return;
    }
    openScript(e.title);
  }

  // "演出": the stage opens with the script (the launch dock's start: gate, pointer, opening).
  function perform(e) { root.dockPlay(e.title); }

  // ---- editor

  /* goEditor(): an empty editor for a new script. */
  function goEditor() {
    $('edHead').textContent = '新建台词';
    $('edTitle').value = '';
    delete $('edTitle').dataset.t;
    $('edText').value = '';
    root.location.hash = '#/editor';
    updateCount();
    setTimeout(function () { $('edText').focus(); }, 80);
  }

  function updateCount() {
    var c = $('edCount');
    if (c) c.textContent = nonBlank($('edText').value) + ' 字';
  }

  function two(n) { return n < 10 ? '0' + n : String(n); }

  // Two untitled saves, even within one second, never share a title.
  function untitled() {
    var d = new Date();
    var rand = '';
    while (rand.length < 4) rand += Math.floor(Math.random() * 36).toString(36);
    return '未命名 ' + d.toLocaleDateString('zh-CN') + ' ' + two(d.getHours()) + ':' + two(d.getMinutes()) + ':' +
      two(d.getSeconds()) + '-' + rand;
  }

  /* saveCloud(): the editor's save; stores locally at once and uploads when logged in. */
  function saveCloud() {
    var text = $('edText').value;
    if (!text.trim()) { root.toast('先写点内容再保存'); return null; }
    var title = $('edTitle').value.trim() || untitled();
    var r = root.Repo.ingest(title, text, 'hand', {});
    if (r.ok) {
      $('edTitle').dataset.t = r.title;
      if (!$('edTitle').value.trim()) $('edTitle').value = r.title;
    }
    return r;
  }

  // ---- prefill

  function markPrefillPending() { K.session.set(P_MARK, '1'); }

  function dropPrefill() { [P_TITLE, P_TEXT, P_MARK].forEach(function (k) { K.session.del(k); }); }

  /* applyEditorPrefill(): uses a prefill written in this session (marked) with a text. */
  function applyEditorPrefill() {
    if (K.session.get(P_MARK, '') !== '1') return false;
    var text = K.session.get(P_TEXT, '');
    if (!text) return false;
    var title = K.session.get(P_TITLE, '');
    $('edTitle').value = title;
    $('edText').value = text;
    root.dockPick(title.trim());
    dropPrefill();
    updateCount();
    setTimeout(function () { $('edText').focus(); }, 80);
    return true;
  }

  /* clearStalePrefill(): an unmarked prefill left from an earlier visit goes, so that it can
     never overwrite the script the user chose. */
  function clearStalePrefill() {
    if (K.session.get(P_MARK, '') !== '1') dropPrefill();
  }

  // ---- import

  var IMPORT_FILTERS = { auto: '.txt,.docx,.md,.rtf,.html,.htm', txt: '.txt', docx: '.docx', md: '.md,.markdown',
    rtf: '.rtf', html: '.html,.htm' };
  var EMPTY = { md: 'Markdown 内容为空', rtf: 'RTF 内容为空', html: '网页内容为空' };
  var DONE = { md: 'Markdown 导入成功，共 ', rtf: 'RTF 导入成功，共 ', html: '网页导入成功，共 ', docx: 'Word 导入成功，共 ' };

  /* impFile(input): imports the picked file into the editor. Errors toast "导入失败：…" and
     leave the editor's text as it was; the picker is cleared either way. */
  function impFile(input) {
    var file = input && input.files && input.files[0];
    if (!file) return Promise.resolve();
    var busy = $('impBtn');
    busy.disabled = true;
    var work = file.size > root.sclImport.MAX_FILE
      ? Promise.reject(new Error('文件太大（最多 50 MB）'))
      : file.arrayBuffer().then(function (buf) { return root.sclImport.convert(file.name, new Uint8Array(buf)); });
    return work.then(function (out) {
      if (!out.text) { root.toast(EMPTY[out.kind] || '文件里没有文字'); return; }
      $('edText').value = out.text;
      if (!$('edTitle').value.trim()) {
        var base = file.name.replace(/\.[^.]*$/, '').trim();
        $('edTitle').value = base || (out.kind === 'html' ? '网页稿' : '');
      }
      var title = $('edTitle').value.trim() || out.text.split('\n')[0].trim().slice(0, 24);
      var saved = root.Repo.ingest(title, out.text, 'file', { silent: true });
      if (saved.ok) $('edTitle').dataset.t = saved.title;
      root.dockPick(saved.ok ? saved.title : title);
      updateCount();
      var done = DONE[out.kind] ? DONE[out.kind] + nonBlank(out.text) + ' 字，已存入稿件库' : '导入成功，已存入稿件库';
      root.toast(saved.ok && saved.warn ? done + '。' + saved.warn : done);
    }, function (e) {
      root.toast('导入失败：' + (e && e.message && /[\u4e00-\u9fff]/.test(e.message) ? e.message : '文件读取失败'));
    }).then(function () {
      busy.disabled = false;
      input.value = '';
    });
  }

  function bindImport() {
    var menu = $('impMenu');
    $('impBtn').addEventListener('click', function (ev) { ev.stopPropagation(); menu.hidden = !menu.hidden; });
    menu.querySelectorAll('[data-imp]').forEach(function (b) {
      b.addEventListener('click', function () {
        var input = $('impInput');
        input.accept = IMPORT_FILTERS[b.getAttribute('data-imp')] || IMPORT_FILTERS.auto;
        menu.hidden = true;
        input.click();
      });
    });
    doc.addEventListener('click', function (ev) { if (!menu.hidden && !menu.contains(ev.target)) menu.hidden = true; });
    $('impInput').addEventListener('change', function () { impFile(this); });
  }

  // ---- start-up

  var shell = root.conShell;
  shell.view('scripts', { enter: function () { loadScripts(); } });
  shell.view('editor', { enter: function () { applyEditorPrefill(); updateCount(); } });
  shell.on('routed', function () { updateCount(); });
  shell.on('account', function () { if (doc.body.getAttribute('data-view') === 'scripts') loadScripts(); });
  shell.on('listen', function () {
    $('sclNew').addEventListener('click', goEditor);
    $('sclSearch').addEventListener('input', function () { _sclFilter.q = this.value; drawList(); });
    $('edText').addEventListener('input', updateCount);
    $('edSave').addEventListener('click', function () { saveCloud(); });
    bindImport();
  });

  root.loadScripts = loadScripts;
  root.openScript = openScript;
  root.delScript = delScript;
  root.goEditor = goEditor;
  root.markPrefillPending = markPrefillPending;
  root.applyEditorPrefill = applyEditorPrefill;
  root.clearStalePrefill = clearStalePrefill;
  root.saveCloud = saveCloud;
  root.updateCount = updateCount;
  root.impFile = impFile;
})(typeof window !== 'undefined' ? window : globalThis);

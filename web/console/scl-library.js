/* console/scl-library.js: the script library (view "scripts") and the editor (view "editor"):
   the cloud library when logged in, with the local scripts it has not got ("未同步"), the local
   repository otherwise or while the service cannot be reached; chips, search, cards and their
   "更多" actions (one field at a time through script/patch and script/move), a script's
   versions and the recycle bin; the editor's counter, save, drafts of unsaved text, one-shot
   prefill from other views and the file import. Script calls go through Repo.cloud.
   Requires: TPKit, Repo, TPAuth, route, conShell, sclImport, toast, fmtDate, dockPick, dockPlay.
   Optional: forceLogout (the account's expiry path).
   Publishes: loadScripts, openScript, delScript, goEditor, markPrefillPending, applyEditorPrefill,
   clearStalePrefill, saveCloud, updateCount, impFile.
   Sections: entries · library view · cards and actions · versions and recycle bin · editor ·
   drafts · prefill · import · start-up */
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
  function who() { return logged() ? (root.TPAuth.user().email || '') : ''; }
  var R = root.Repo;

  // This library's local records: logged out those of no account; logged in, this account's
  // and those made here before the login.
  function mine(r) { return !r.acct || (logged() && r.acct === who()); }

  function localEntry(r) {
    var text = String(r.text || '');
    return { title: r.title, text: text, folder: r.folder || '', updated: r.updated || 0,
      source: r.source || '', preview: text.replace(/\s+/g, ' ').slice(0, 60), words: nonBlank(text),
      origin: 0, pinned: false, local: true, unsynced: logged() && !!r.dirty };
  }

  function localEntries() { return R.listLocal().filter(mine).map(localEntry); }

  // The cloud's entries, marked where this browser holds newer text, then the local scripts
  // the cloud has not got at all.
  function merged(cloudList) {
    var byTitle = {};
    cloudList.forEach(function (e) { byTitle[e.title] = e; });
    var extra = [];
    R.listLocal().filter(function (r) { return mine(r) && r.dirty; }).forEach(function (r) {
      if (byTitle[r.title]) byTitle[r.title].unsynced = true;
      else extra.push(localEntry(r));
    });
    return extra.concat(cloudList);
  }

  function note(text) {
    var n = $('sclNote');
    n.textContent = text || '';
    n.hidden = !text;
  }

  function charCount(e) {
    if (typeof e.words === 'number') return e.words;
    if (typeof e.size === 'number') return e.size;
    if (typeof e.text === 'string') return nonBlank(e.text);
    return 0;
  }

  var _sclShown = null; // the titles of the show history, read once per drawing of the list

  function performed(title) {
    if (!_sclShown) {
      var hist = K.store.getJSON('nuvra_perf_hist', []);
      _sclShown = {};
      if (Array.isArray(hist)) hist.forEach(function (h) { if (h && typeof h.title === 'string') _sclShown[h.title] = 1; });
    }
    return Object.prototype.hasOwnProperty.call(_sclShown, title);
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
    note('');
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
    return R.cloud.list().then(function (r) {
      if (seq !== _sclLoadSeq) return; // a newer load is on its way
      if (r.status === 401) {
        _sclEntries = [];
        drawChips();
        setListText('登录已过期，请退出后重新登录');
        return;
      }
      if (r.status === 0) {
        // Offline first: what this browser holds can still be opened and played.
        _sclEntries = localEntries();
        drawChips();
        if (!_sclEntries.length) { setListText('云服务连接失败，请检查网络'); return; }
        note('云服务连接失败，请检查网络：下面是本机保存的稿件，联网后自动同步');
        drawList();
        return;
      }
      if (!r.ok) { setListText('失败：' + r.err); return; }
      if (r.body.origins && typeof r.body.origins === 'object') _sclOrigins = r.body.origins;
      _sclEntries = merged(Array.isArray(r.body.scripts) ? r.body.scripts : []);
      drawChips();
      if (!_sclEntries.length) { setListText('还没有台词，点击右上角「＋ 新建台词」创建第一条'); return; }
      var waiting = _sclEntries.filter(function (e) { return e.unsynced; }).length;
      if (waiting) {
        var retry = R.pending().length;
        note(waiting + ' 篇稿件还没同步到云端（标着「未同步」）' + (retry ? '，正在重试' : '，再保存一次会重试'));
        if (retry) R.syncPending();
      }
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

  // The first screenful at once, the rest in later tasks, so a library of thousands draws fast.
  var FIRST_CARDS = 60, MORE_CARDS = 400;
  var _sclDrawSeq = 0;

  function drawList() {
    var box = $('sclList');
    var list = shown();
    var seq = ++_sclDrawSeq;
    _sclShown = null;
    box.textContent = '';
    if (!list.length) { setListText('这个分组还没有台词'); return; }
    var put = function (from, to) {
      var frag = doc.createDocumentFragment();
      list.slice(from, to).forEach(function (e) { frag.appendChild(card(e)); });
      box.appendChild(frag);
    };
    put(0, FIRST_CARDS);
    var next = function (from) {
      if (from >= list.length || seq !== _sclDrawSeq) return;
      put(from, from + MORE_CARDS);
      setTimeout(function () { next(from + MORE_CARDS); }, 0);
    };
    if (list.length > FIRST_CARDS) setTimeout(function () { next(FIRST_CARDS); }, 0);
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
    if (e.unsynced) head.appendChild(el('span', 'badge scl-unsynced', '未同步'));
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
    more.appendChild(button('🕘 版本', '', function () { versions(e.title); }));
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

  // Local entries act on the local copy; pin and origin belong to the cloud copy.
  function needCloud(e) {
    if (!e.local && logged()) return false;
    if (logged()) { root.toast('这篇还没同步到云端，同步后才能置顶或设来源'); return true; }
    root.toast('登录后才能管理云端台词');
    root.TPAuth.openUI('sms');
    return true;
  }

  function answer(r, done, failWord) {
    if (r.status === 401 && root.forceLogout) root.forceLogout(r.body.err);
    if (r.status === 0) { root.toast(NET); return false; }
    if (!r.ok) { root.toast((failWord || '失败：') + (r.body.err || r.status)); return false; }
    root.toast(done);
    loadScripts();
    return true;
  }

  function patch(body, done) {
    var e = _sclEntries.filter(function (x) { return x.title === body.title; })[0];
    if (e && needCloud(e)) return Promise.resolve();
    return R.cloud.patch(body).then(function (r) { answer(r, done); });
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
    if (e.local) return renameLocal(e, R.normalizeTitle(t));
    var taken = _sclEntries.filter(function (x) { return x.title === R.normalizeTitle(t) && !x.local; })[0];
    if (!taken) { patch({ title: e.title, newTitle: t }, '已重命名为「' + t + '」'); return; }
    return askTaken(taken.title).then(function (key) {
      if (key === 'copy') {
        var free = freeAmong(taken.title);
        return patch({ title: e.title, newTitle: free }, '已重命名为「' + free + '」');
      }
      // 覆盖: this text goes over the other script (its text stays in its versions), then this
      // title leaves for the recycle bin.
      return Promise.all([R.cloud.get(e.title), R.cloud.get(taken.title)]).then(function (got) {
        if (!got[0].ok || !got[1].ok) { root.toast('失败：' + (got[0].err || got[1].err || NET)); return; }
        return R.cloud.put(taken.title, got[0].body.text, { base: got[1].body.version, source: got[0].body.source }).then(function (p) {
          if (!p.ok) { root.toast('失败：' + (p.err || NET)); return; }
          return R.cloud.del(e.title).then(function () {
            R.delLocal(e.title);
            root.toast('已重命名为「' + taken.title + '」（原来那篇在「版本」里）');
            loadScripts();
          });
        });
      });
    });
  }

  function askTaken(title) {
    return R.ask('覆盖还是另存为？', '已经有一篇《' + title + '》。覆盖：用这篇替换它（它的内容留在「版本」里）；另存为：两篇都留下，换一个标题。',
      [['over', '覆盖'], ['copy', '另存为']]);
  }

  // The first free title beside `t` among the listed and the local scripts.
  function freeAmong(t) {
    return R.freeTitle(t, _sclEntries.map(function (x) { return x.title; }));
  }

  function renameLocal(e, t) {
    var rec = R.getLocal(e.title);
    if (!rec) return;
    var go = function (target, over) {
      var saved = R.saveLocal(target, rec.text, rec.source, rec.folder);
      if (!saved.ok) { root.toast('失败：本机存储已满'); return; }
      R.delLocal(e.title);
      root.toast('已重命名为「' + saved.title + '」' + (over ? '（原来那篇在「版本」里）' : ''));
      if (logged()) R.syncPending();
      loadScripts();
    };
    if (!R.getLocal(t)) return go(t, false);
    return askTaken(t).then(function (key) { go(key === 'over' ? t : freeAmong(t), key === 'over'); });
  }

  function moveTo(e) {
    var got = root.prompt('把「' + e.title + '」移动到文件夹（输入名称，留空移回未分组）：', e.folder || '');
    if (got === null) return;
    var folder = got.trim();
    if (e.local) {
      root.Repo.moveToFolder(e.title, folder);
      root.toast('已移动');
      loadScripts();
      return;
    }
    R.cloud.move([e.title], folder).then(function (r) { answer(r, '已移动', '移动失败：'); });
  }

  function clearDockIf(title) {
    var d = K.store.getJSON('tp_handoff', null);
    if (d && d.title === title) root.dockPick('');
  }

  /* delScript(title): deletes after confirmation: a cloud script (logged in) goes to the
     recycle bin together with its local copy; a script only this browser holds is gone. A dock
     pointing at it is cleared. */
  function delScript(title) {
    var e = _sclEntries.filter(function (x) { return x.title === title; })[0];
    var cloudCopy = logged() && !(e && e.local);
    var ask = cloudCopy ? '确定删除「' + title + '」？删除后 30 天内可在「回收站」恢复。' : '确定删除「' + title + '」？此操作不可恢复。';
    if (!root.confirm(ask)) return Promise.resolve();
    if (!cloudCopy) {
      R.delLocal(title);
      clearDockIf(title);
      root.toast('已删除');
      loadScripts();
      return Promise.resolve();
    }
    // The local copy goes with it (left behind it would come back after a logout); newer text
    // only it holds is uploaded first, into the recycle bin.
    return R.remove(title).then(function (r) {
      if ((r.ok || r.status === 404) && !r.kept) clearDockIf(title);
      answer(r, r.kept ? '已删除云端稿件（可在「回收站」恢复）；云端存不下的新内容留在了本机' : '已删除（可在「回收站」恢复）', '删除失败：');
      if (r.ok) root.route();
    });
  }

  // ---- versions and recycle bin (a panel above the list)

  function panel(head) {
    var p = $('sclPanel');
    p.textContent = '';
    var h = el('div', 'scl-panel-h');
    h.appendChild(el('b', '', head));
    h.appendChild(button('关闭', '', function () { p.hidden = true; p.textContent = ''; }));
    p.appendChild(h);
    p.hidden = false;
    return p;
  }

  function revRow(box, when, size, preview, label, fn, drop) {
    var row = el('div', 'scl-rev');
    row.appendChild(el('span', 'muted', when + ' · ' + size + ' 字'));
    row.appendChild(el('span', 'scl-preview', preview));
    row.appendChild(button(label, 'pri', fn));
    if (drop) row.appendChild(button('彻底删除', '', drop));
    box.appendChild(row);
  }

  function mb(bytes) { return (Math.round(Number(bytes) / 104857.6) / 10).toFixed(1) + ' MB'; }

  // How full the account's cloud space is (kept versions and the bin count too), on a row that
  // takes the bin's own buttons.
  function usageLine(box, body) {
    var row = el('div', 'scl-panel-h');
    if (typeof body.usage === 'number' && typeof body.quota === 'number' && body.quota) {
      row.appendChild(el('span', 'muted', '云端空间：已用 ' + mb(body.usage) + ' / ' + mb(body.quota) + '（台词、旧版本和回收站一起算）'));
    }
    box.appendChild(row);
    return row;
  }

  /* purge(q, ask, then): removes cloud versions for good (q: {id} or {deleted: true}) after a
     confirmation; `then` redraws the panel. */
  function purge(q, ask, then) {
    if (!root.confirm(ask)) return Promise.resolve();
    return R.cloud.purge(q).then(function (r) {
      if (r.status === 401 && root.forceLogout) { root.forceLogout(r.body.err); return; }
      if (r.status === 0) { root.toast(NET); return; }
      if (!r.ok) { root.toast('删除失败：' + (r.body.err || r.status)); return; }
      root.toast('已彻底删除，云端空间已腾出');
      then();
    });
  }

  function stampOf(ms) {
    var d = new Date(ms);
    var two = function (n) { return n < 10 ? '0' + n : String(n); };
    return root.fmtDate(ms) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
  }

  /* versions(title): the texts this title had: the local copy's earlier texts and, logged in,
     the cloud's kept versions; each one click from coming back. */
  function versions(title) {
    var box = panel('《' + title + '》的版本');
    var rec = R.getLocal(title);
    var prev = rec && Array.isArray(rec.prev) ? rec.prev : [];
    prev.forEach(function (v) {
      revRow(box, '本机 ' + stampOf(v.updated || 0), nonBlank(v.text), String(v.text).replace(/\s+/g, ' ').slice(0, 60), '恢复', function () {
        var own = R.getLocal(title);
        R.save(title, v.text, own ? own.source : '', { own: title }).then(function (res) {
          root.toast('已恢复这个版本' + (res.synced ? ' · 已同步云端' : ''));
          loadScripts();
        });
        versions(title);
      });
    });
    if (!logged()) {
      if (!prev.length) box.appendChild(el('p', 'muted', '本机没有更早的版本；登录后云端会保留每次覆盖前的内容'));
      return Promise.resolve();
    }
    var wait = el('p', 'muted', '正在获取云端版本…');
    box.appendChild(wait);
    return R.cloud.revisions({ title: title }).then(function (r) {
      if (r.status === 0) { wait.textContent = '云服务连接失败，请检查网络'; return; }
      if (!r.ok) { wait.textContent = '失败：' + r.err; return; }
      var list = Array.isArray(r.body.revisions) ? r.body.revisions : [];
      wait.textContent = list.length ? '云端保留的版本（最新在前）' : (prev.length ? '云端没有更早的版本' : '还没有更早的版本');
      list.forEach(function (v) {
        revRow(box, (v.reason === 'delete' ? '删除于 ' : '覆盖于 ') + stampOf(v.kept * 1000), v.size, v.preview || '', '恢复', function () {
          restoreCloud(v.id, title);
        }, function () {
          purge({ id: v.id }, '彻底删除这个云端版本？删除后无法恢复。', function () { versions(title); });
        });
      });
    });
  }

  function restoreCloud(id, title) {
    return R.cloud.restore(id).then(function (r) {
      if (!answer(r, '已恢复《' + (r.body.title || title) + '》', '恢复失败：')) return;
      var t = r.body.title || title;
      // The local copy follows the cloud's restored text.
      R.cloud.get(t).then(function (g) {
        if (g.ok && typeof g.body.text === 'string' && g.body.text.trim()) {
          R.saveLocal(t, g.body.text, g.body.source || '', g.body.folder, { base: g.body.version, acct: who() });
        }
      });
      $('sclPanel').hidden = true;
    });
  }

  /* The recycle bin: scripts deleted from the cloud in the last 30 days. */
  function recycleBin() {
    var box = panel('回收站（删除的台词保留 30 天）');
    if (!logged()) {
      box.appendChild(el('p', 'muted', '登录后可查看云端回收站'));
      return Promise.resolve();
    }
    var wait = el('p', 'muted', '正在加载…');
    box.appendChild(wait);
    return R.cloud.revisions({ deleted: true }).then(function (r) {
      if (r.status === 0) { wait.textContent = '云服务连接失败，请检查网络'; return; }
      if (!r.ok) { wait.textContent = '失败：' + r.err; return; }
      var list = Array.isArray(r.body.revisions) ? r.body.revisions : [];
      wait.textContent = list.length ? '' : '回收站是空的';
      wait.hidden = !!list.length;
      var tools = usageLine(box, r.body);
      if (list.length) {
        tools.appendChild(button('清空回收站', '', function () {
          purge({ deleted: true }, '清空回收站？其中的 ' + list.length + ' 篇台词将被彻底删除，无法恢复。', recycleBin);
        }));
      }
      list.forEach(function (v) {
        revRow(box, '《' + v.title + '》 删除于 ' + stampOf(v.kept * 1000), v.size, v.preview || '', '恢复', function () {
          restoreCloud(v.id, v.title);
        }, function () {
          purge({ id: v.id }, '彻底删除《' + v.title + '》？删除后无法恢复。', recycleBin);
        });
      });
    });
  }

  function fill(head, title, text) {
    leaveEditor();
    $('edHead').textContent = head;
    $('edTitle').value = title;
    $('edTitle').dataset.t = title;
    $('edText').value = text;
    root.dockPick(title);
    root.location.hash = '#/editor';
    updateCount();
    offerDraft(title);
  }

  // A local copy with text the cloud has not got is the newer one: it opens as it is.
  function waitingLocal(title) {
    var rec = R.getLocal(title);
    return rec && mine(rec) && rec.dirty && rec.text ? rec : null;
  }

  /* openScript(title): loads a cloud script into the editor (the local copy when it holds
     newer text, or when the service cannot be reached); the local copy follows the cloud's. */
  function openScript(title) {
    var newer = waitingLocal(title);
    if (newer) { fill('编辑台词', title, newer.text); return Promise.resolve(); }
    return R.cloud.get(title).then(function (r) {
      if (r.status === 0) {
        var rec = R.getLocal(title);
        if (rec && rec.text) { fill('编辑台词', title, rec.text); root.toast('云服务连接失败，已打开本机保存的版本'); return; }
        root.toast(NET);
        return;
      }
      if (r.ok && typeof r.body.text === 'string') {
        if (r.body.text.trim()) R.saveLocal(title, r.body.text, r.body.source || '', r.body.folder, { base: r.body.version, acct: who() });
        fill('编辑台词', title, r.body.text);
        return;
      }
      if (r.status === 401 && root.forceLogout) root.forceLogout(r.body.err);
      root.toast('拉取失败：' + (r.body.err || r.status));
    });
  }

  function edit(e) {
    if (e.local) {
      var rec = R.getLocal(e.title);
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
    leaveEditor();
    $('edHead').textContent = '新建台词';
    $('edTitle').value = '';
    delete $('edTitle').dataset.t;
    $('edText').value = '';
    root.location.hash = '#/editor';
    updateCount();
    offerDraft('');
    setTimeout(function () { $('edText').focus(); }, 80);
  }

  function updateCount() {
    var c = $('edCount');
    if (c) c.textContent = nonBlank($('edText').value) + ' 字';
  }

  /* saveCloud(): the editor's save; stores locally at once and uploads when logged in. The
     script the editor opened is replaced; another script of the title is asked about. */
  function saveCloud() {
    var text = $('edText').value;
    if (!text.trim()) { root.toast('先写点内容再保存'); return null; }
    var box = $('edTitle');
    var title = box.value.trim() || R.untitled();
    var own = box.dataset.t || '';
    var r = R.ingest(title, text, 'hand', { own: own });
    if (r.ok) {
      dropDraft(own);
      box.dataset.t = r.title;
      if (!box.value.trim() || box.value.trim() !== r.title) box.value = r.title;
      r.done.then(function (res) {
        // Where the text ended up: the title asked about (覆盖), or a copy (另存为 on a conflict).
        if (box.dataset.t === r.title && res.title && res.title !== r.title) { box.dataset.t = res.title; box.value = res.title; }
        dropDraft(box.dataset.t);
      });
    }
    return r;
  }

  // ---- drafts: what was typed and not saved, per script, offered back after a reload or a switch

  var DRAFTS = 'tp_drafts', DRAFT_CAP = 20;
  var _edDraftTimer = 0;

  function drafts() {
    var d = K.store.getJSON(DRAFTS, null);
    return d && typeof d === 'object' && !Array.isArray(d) ? d : {};
  }

  function dropDraft(own) {
    var d = drafts();
    if (!Object.prototype.hasOwnProperty.call(d, own || '')) return;
    delete d[own || ''];
    K.store.setJSON(DRAFTS, d);
  }

  // Whether the editor holds text its script's stored copy has not got.
  function unsaved() {
    var text = $('edText').value.trim();
    if (!text) return false;
    var own = $('edTitle').dataset.t || '';
    var rec = own ? R.getLocal(own) : null;
    return !rec || String(rec.text || '').trim() !== text;
  }

  function keepDraft() {
    clearTimeout(_edDraftTimer);
    _edDraftTimer = 0;
    var own = $('edTitle').dataset.t || '';
    if (!unsaved()) { dropDraft(own); return; }
    var d = drafts();
    d[own] = { title: $('edTitle').value, text: $('edText').value, ts: Date.now() };
    var keys = Object.keys(d).sort(function (a, b) { return d[b].ts - d[a].ts; });
    keys.slice(DRAFT_CAP).forEach(function (k) { delete d[k]; });
    K.store.setJSON(DRAFTS, d);
  }

  // Before the editor takes another script: unsaved text stays as that script's draft.
  function leaveEditor() {
    if (unsaved()) { keepDraft(); root.toast('没保存的内容已留作草稿，回到那篇时可恢复'); }
    $('edDraft').hidden = true;
  }

  /* offerDraft(own): a draft of this script (own: its stored title, '' for a new one) that
     differs from what the editor shows gets a bar with "恢复草稿" and "丢弃". */
  function offerDraft(own) {
    var bar = $('edDraft');
    bar.hidden = true;
    var d = drafts()[own || ''];
    if (!d || typeof d.text !== 'string' || !d.text.trim() || d.text.trim() === $('edText').value.trim()) return false;
    bar.textContent = '';
    var t = new Date(d.ts);
    bar.appendChild(el('span', '', '有一份没保存的草稿（' + root.fmtDate(d.ts) + ' ' + (t.getHours() < 10 ? '0' : '') + t.getHours() + ':' +
      (t.getMinutes() < 10 ? '0' : '') + t.getMinutes() + '，' + nonBlank(d.text) + ' 字）'));
    bar.appendChild(button('恢复草稿', 'pri', function () {
      $('edText').value = d.text;
      if (typeof d.title === 'string' && d.title.trim()) $('edTitle').value = d.title;
      bar.hidden = true;
      updateCount();
    }));
    bar.appendChild(button('丢弃', '', function () { dropDraft(own); bar.hidden = true; }));
    bar.hidden = false;
    return true;
  }

  // After a reload the editor is empty: the newest draft is offered under its script.
  function offerNewestDraft() {
    if ($('edText').value.trim()) return;
    var d = drafts();
    var keys = Object.keys(d).sort(function (a, b) { return d[b].ts - d[a].ts; });
    if (!keys.length) return;
    var own = keys[0];
    var rec = own ? R.getLocal(own) : null;
    if (own) {
      $('edTitle').value = own;
      $('edTitle').dataset.t = own;
      $('edText').value = rec ? rec.text : '';
      $('edHead').textContent = '编辑台词';
    }
    if (!offerDraft(own) && own && !rec) { $('edTitle').value = ''; delete $('edTitle').dataset.t; }
    updateCount();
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
    leaveEditor();
    $('edTitle').value = title;
    // The producer stored the text under this title; the editor now edits that script.
    if (R.getLocal(R.normalizeTitle(title)) && R.getLocal(R.normalizeTitle(title)).text === text.trim()) $('edTitle').dataset.t = R.normalizeTitle(title);
    else delete $('edTitle').dataset.t;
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

  var BIG = 512 * 1024;  // bytes: past this an import says how far it got

  // The next step in a task of its own: a long import never holds the page for its whole run.
  function turn() { return new Promise(function (r) { setTimeout(r, 0); }); }

  /* impFile(input): imports the picked file into the editor. Errors toast "导入失败：…" and
     leave the editor's text as it was; the picker is cleared either way. Each step (reading,
     converting, the banned-word check, storing, the editor) runs in a task of its own, and a
     large file says which step it is at. The script is stored before the editor shows it. */
  function impFile(input) {
    var file = input && input.files && input.files[0];
    if (!file) return Promise.resolve();
    var busy = $('impBtn');
    busy.disabled = true;
    var big = file.size > BIG;
    var step = function (what) { if (big) root.toast('正在导入《' + file.name + '》：' + what + '…'); return turn(); };
    var out, title, saved, warn = '';
    var work = file.size > root.sclImport.MAX_FILE
      ? Promise.reject(new Error('文件太大（最多 50 MB）'))
      : step('读取文件').then(function () { return file.arrayBuffer(); }).then(function (buf) {
        return step('转换文字').then(function () { return root.sclImport.convert(file.name, new Uint8Array(buf)); });
      });
    return work.then(function (o) {
      out = o;
      if (!out.text) { root.toast(EMPTY[out.kind] || '文件里没有文字'); return; }
      // An import is a script of its own: its title is the file's, never the one being edited.
      var base = file.name.replace(/\.[^.]*$/, '').trim();
      title = base || (out.kind === 'html' ? '网页稿' : '') || out.text.split('\n')[0].trim().slice(0, 24);
      return step('检查违禁词').then(function () {
        var g = typeof root.bnGate === 'function' ? root.bnGate(out.text, title) : null;
        warn = g && g.count ? g.msg : '';
        return step('存入稿件库');
      }).then(function () {
        saved = R.ingest(title, out.text, 'file', { silent: true, bnCheck: false });
        // A store that failed has said so: no progress notice may cover that.
        return saved.ok ? step('放进编辑器') : turn();
      }).then(function () {
        leaveEditor();
        $('edText').value = out.text;
        $('edHead').textContent = '编辑台词';
        $('edTitle').value = saved.ok ? saved.title : title;
        if (saved.ok) $('edTitle').dataset.t = saved.title;
        else delete $('edTitle').dataset.t;
        updateCount();
        if (!saved.ok) return; // the repository said why; the text stays in the editor
        root.dockPick(saved.title);
        return saved.done.then(function (res) {
          if ($('edTitle').dataset.t === saved.title && res.title !== saved.title) {
            $('edTitle').value = res.title;
            $('edTitle').dataset.t = res.title;
            root.dockPick(res.title);
          }
          var where = !res.cloudErr ? '已存入稿件库' : '已存入本机稿件库（云端没存上：' + res.cloudErr + '）';
          var done = DONE[out.kind] ? DONE[out.kind] + nonBlank(out.text) + ' 字，' + where : '导入成功，' + where;
          if (res.title !== title) done += '（标题《' + res.title + '》）';
          if (res.dropped) done += '。' + R.droppedNotice(res.dropped);
          root.toast(warn ? done + '。' + warn : done);
        });
      });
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
  var _edFirst = true; // the first visit after a load offers the newest draft
  shell.view('editor', {
    enter: function () {
      if (!applyEditorPrefill() && _edFirst) offerNewestDraft();
      _edFirst = false;
      updateCount();
    }
  });
  shell.on('routed', function () { updateCount(); });
  shell.on('account', function () { if (doc.body.getAttribute('data-view') === 'scripts') loadScripts(); });
  shell.on('listen', function () {
    $('sclNew').addEventListener('click', goEditor);
    $('sclBin').addEventListener('click', function () { recycleBin(); });
    $('sclSearch').addEventListener('input', function () { _sclFilter.q = this.value; drawList(); });
    $('edText').addEventListener('input', function () {
      updateCount();
      clearTimeout(_edDraftTimer);
      _edDraftTimer = setTimeout(keepDraft, 300);
    });
    $('edTitle').addEventListener('input', function () {
      clearTimeout(_edDraftTimer);
      _edDraftTimer = setTimeout(keepDraft, 300);
    });
    // A reload or close with unsaved text asks first; the draft is kept either way.
    root.addEventListener('beforeunload', function (ev) {
      if (!unsaved()) return;
      keepDraft();
      ev.preventDefault();
      ev.returnValue = '';
    });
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

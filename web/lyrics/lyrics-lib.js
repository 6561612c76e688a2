/* The lyrics page's side column: import (file picker, drop, paste), the library list with
   search, favourite, rename and delete, and the page start.
   Requires: LRC, LRCPlayer (lrc.js), lyStage (lyrics.js), toast.
   Publishes nothing. */
(function (root) {
  'use strict';

  var S = root.lyStage;
  var ly$ = S.$, lyCur = S.cur, lyMsg = S.msg, lySave = S.save, lyRepaint = S.repaint;

  var _lySearch = '';

  function lyTime(ts) {
    var d = new Date(ts), p = function (x) { return (x < 10 ? '0' : '') + x; };
    return (d.getMonth() + 1) + '/' + d.getDate() + ' ' + p(d.getHours()) + ':' + p(d.getMinutes());
  }
  function lyExt(type) { return type === 'lrc' ? '.lrc' : type === 'krc' ? '.krc' : '.txt'; }
  function lyCountLines(s) {
    return String(s || '').split(/\r\n?|\n/).filter(function (l) { return /\S/.test(l); }).length;
  }

  // Imports content (text or the bytes of a .krc file) under a track name into the shown mode.
  // opts: {file: the file name for format detection, id: a library entry to update, play}.
  // Returns true when the track was loaded.
  function lyImportContent(content, name, opts) {
    opts = opts || {};
    var r = LRC.parseAuto(content, opts.file || name);
    if (!r.ok) {
      lyMsg('解析失败：' + r.error, 'err');
      toast('解析失败：' + r.error, 'err');
      return false;
    }
    var text = typeof content === 'string' ? content : LRC.util.decodeUtf8(content);
    var id = '', saved, entry = opts.id ? LRC.Library.get(opts.id) : null;
    if (!entry) {
      var all = LRC.Library.all();
      for (var i = 0; i < all.length; i++) if (all[i].name === name && all[i].type === r.type) { entry = all[i]; break; }
    }
    saved = entry ? LRC.Library.update(entry.id, { content: text, type: r.type })
      : LRC.Library.add({ name: name, type: r.type, content: text });
    var warned = false;
    if (saved.ok) id = saved.record.id;
    else { lyMsg('已载入，但存词库失败：' + saved.error, 'warn'); warned = true; }

    var p = lyCur();
    p.pause();
    p.load({ id: id, name: name, type: r.type, content: text, lines: r.lines, meta: r.meta,
      notice: r.notice, error: r.error, degraded: r.degraded });
    S.applyOpts(S.mode());
    p.goto(0);
    if (id && (r.notice || opts.touch)) LRC.Library.touch(id);
    if (!warned) {
      if (r.degraded) {
        lyMsg('已导入（降级）：' + r.notice, 'warn');
        toast('KRC 已降级导入，逐字解析阶段二支持', 'warn');
      } else {
        lyMsg('已导入《' + name + '》：' + r.lines.length + ' 句 · ' + r.type.toUpperCase(), 'ok');
        toast('已导入 ' + r.lines.length + ' 句');
      }
    }
    if (opts.play) p.play();
    lyRepaint();
    lySave();
    lyDrawLib();
    return true;
  }

  function lyImportFile(file) {
    LRC.readFile(file).then(function (f) {
      var name = f.name.replace(/\.[^.]*$/, '') || '未命名';
      lyImportContent(f.buffer || f.text, name, { file: f.name, play: true });
    }, function (err) {
      lyMsg('读取失败：' + (err && err.message ? err.message : String(err)), 'err');
      toast('读取失败', 'err');
    });
  }

  function lyImportPaste() {
    var ta = ly$('paste');
    if (!/\S/.test(ta.value)) { lyMsg('请先粘贴歌词内容', 'err'); return; }
    if (lyImportContent(ta.value, '粘贴内容 ' + lyTime(Date.now()))) ta.value = '';
  }

  // ---- library ----

  function lyButton(label, title, fn) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    if (title) b.title = title;
    b.addEventListener('click', function (e) { e.stopPropagation(); fn(); });
    return b;
  }

  function lyDrawLib() {
    var list = ly$('libList'), all = LRC.Library.all(), q = _lySearch.trim().toLowerCase();
    ly$('libCount').textContent = String(all.length);
    list.textContent = '';
    var shown = q ? all.filter(function (r) {
      return String(r.name || '').toLowerCase().indexOf(q) >= 0 || String(r.content || '').toLowerCase().indexOf(q) >= 0;
    }) : all;
    if (!shown.length) {
      var li = document.createElement('li');
      li.className = 'lib-empty';
      if (!all.length) {
        li.appendChild(document.createTextNode('词库还是空的'));
        li.appendChild(document.createElement('br'));
        li.appendChild(document.createTextNode('导入一份歌词就会出现在这里'));
      } else li.textContent = '没有匹配「' + _lySearch.trim() + '」的歌词';
      list.appendChild(li);
      return;
    }
    var curId = lyCur().track ? lyCur().track.id : '';
    shown.forEach(function (r) {
      var li = document.createElement('li');
      li.className = 'lib-item' + (r.id === curId ? ' current' : '');
      li.setAttribute('data-id', r.id);
      var main = document.createElement('div');
      main.className = 'lib-main';
      var nm = document.createElement('div');
      nm.className = 'lib-name';
      nm.textContent = r.name;
      var meta = document.createElement('div');
      meta.className = 'lib-meta';
      var ts = r.lastUsedAt || r.updatedAt;
      meta.textContent = String(r.type || 'txt').toUpperCase() + ' · ' + lyCountLines(r.content) + ' 句 · ' +
        (ts ? lyTime(ts) : '未使用');
      main.appendChild(nm);
      main.appendChild(meta);
      li.appendChild(main);
      li.appendChild(lyButton(r.fav ? '★' : '☆', r.fav ? '取消收藏' : '收藏置顶', function () {
        LRC.Library.toggleFav(r.id); lyDrawLib();
      }));
      li.appendChild(lyButton('✎', '重命名', function () { lyRename(r); }));
      li.appendChild(lyButton('🗑', '删除', function () { lyDelete(r); }));
      li.addEventListener('click', function () {
        lyImportContent(r.content, r.name, { file: r.name + lyExt(r.type), id: r.id, touch: true, play: true });
      });
      list.appendChild(li);
    });
  }

  function lyRename(r) {
    var v = window.prompt('重命名歌词', r.name);
    if (v === null || !v.trim()) return;
    var res = LRC.Library.rename(r.id, v.trim());
    if (!res.ok) { toast(res.error, 'err'); return; }
    S.order.forEach(function (m) {
      var p = S.players[m];
      if (p.track && p.track.id === r.id) { p.track.name = res.record.name; lySave(m); }
    });
    lyRepaint();
    lyDrawLib();
  }

  function lyDelete(r) {
    if (!window.confirm('确定删除《' + r.name + '》？此操作不可撤销。')) return;
    var res = LRC.Library.remove(r.id);
    if (!res.ok) { toast(res.error, 'err'); return; }
    // every mode showing the deleted track empties, so a reload does not bring it back
    S.order.forEach(function (m) {
      var p = S.players[m];
      if (p.track && p.track.id === r.id) { p.clear(); lySave(m); }
    });
    lyRepaint();
    lyDrawLib();
    toast('已删除');
  }

  function lyWireSide() {
    var drop = ly$('drop'), file = ly$('file');
    drop.addEventListener('click', function () { file.click(); });
    drop.addEventListener('keydown', function (e) { if (e.key === 'Enter') file.click(); });
    file.addEventListener('change', function () {
      if (file.files && file.files[0]) lyImportFile(file.files[0]);
      file.value = '';
    });
    drop.addEventListener('dragover', function (e) { e.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', function () { drop.classList.remove('over'); });
    drop.addEventListener('drop', function (e) {
      e.preventDefault();
      drop.classList.remove('over');
      var f = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
      if (f) lyImportFile(f);
    });
    // a file dropped anywhere else must not make the browser navigate away to it
    window.addEventListener('dragover', function (e) { e.preventDefault(); });
    window.addEventListener('drop', function (e) { e.preventDefault(); });
    ly$('btnPaste').addEventListener('click', lyImportPaste);
    ly$('libSearch').addEventListener('input', function () { _lySearch = this.value; lyDrawLib(); });
    // the float or another tab changed the library
    window.addEventListener('storage', function (e) { if (e.key === null || e.key === LRC.Library.KEY) lyDrawLib(); });
  }

  function lyStart() {
    if (typeof LRC !== 'object' || typeof LRCPlayer !== 'function') {
      // once parsing is done, so nothing of the markup is left after the message
      var fail = function () { document.body.textContent = 'lrc.js 加载失败，请确认 web/lrc.js 与本页在同一目录。'; };
      if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fail); else fail();
      return;
    }
    S.wire();
    lyWireSide();
    S.enter(LRC.Prefs.mode());
    S.measure();
    lyRepaint();
    lyDrawLib();
  }

  lyStart();
})(window);

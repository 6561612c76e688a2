/* script-repo.js: the one home of the user's scripts, shared by the workbench and the stage.
   Records {title, text, updated, folder, source} live in localStorage `tp_scripts` (at most 200);
   when the workbench holds a login (`ACCT.token`) a save also goes to the cloud library.
   Requires: TPKit (page-kit.js), TPService (service.js).
   Optional: toast, bnGateCheck, loadScripts, ACCT (the workbench's parts, used when present).
   Publishes: Repo.
   Sections: titles, local library, cloud save and ingest, notices, stage start-up load. */
(function (root) {
  'use strict';

  var LOCAL_KEY = 'tp_scripts';
  var HANDOFF_KEY = 'tp_handoff';
  var CONSUME_KEY = 'tp_handoff_consume';
  var CAP = 200;

  var SOURCES = {
    ai: { label: 'AI 生成', icon: '✎' },
    voice: { label: '语音转写', icon: '🎙' },
    image: { label: '图片识别', icon: '🖼' },
    ocr: { label: '图片识别', icon: '🖼' },
    tpl: { label: '模板', icon: '❏' },
    file: { label: '文件导入', icon: '📄' },
    hand: { label: '手写', icon: '✍' },
    tele: { label: '提词产出', icon: '◈' }
  };

  var WELCOME_PLACEHOLDER = '欢迎来到今天的直播间。我们是Nuvra提词，一款为直播而生的中文提词器。\n\n' +
    '它是离线优先的：不联网也能完整跑完一场直播。语音跟读会跟着你念的速度走，你快它快，你慢它慢。\n\n' +
    '现在，试着念出这段话，看看提词是不是跟上了你。';

  // ---- titles

  // Chinese short date, built by hand so every engine gives the same 2026/10/7.
  function shortDate(d) {
    return d.getFullYear() + '/' + (d.getMonth() + 1) + '/' + d.getDate();
  }

  function normalizeTitle(title) {
    var t = title === null || title === undefined ? '' : String(title).trim();
    if (!t || t.indexOf('未命名稿件') === 0) return '未命名 ' + shortDate(new Date());
    return t;
  }

  // First line of the text, cut to 24 characters without splitting a surrogate pair.
  function titleFromText(text) {
    var line = String(text).trim().split(/\r\n|\r|\n/)[0].trim();
    return Array.from(line).slice(0, 24).join('');
  }

  function sourceMeta(tag) {
    var m = Object.prototype.hasOwnProperty.call(SOURCES, tag) ? SOURCES[tag] : SOURCES.hand;
    return { label: m.label, icon: m.icon };
  }

  // ---- local library

  var Kit = root.TPKit;

  // The stored records; anything unreadable counts as an empty library.
  function readAll() {
    var v = Kit.store.getJSON(LOCAL_KEY, null);
    if (!Array.isArray(v)) return [];
    return v.filter(function (r) { return r && typeof r === 'object'; });
  }

  function stamp(r) {
    var n = Number(r.updated);
    return isFinite(n) ? n : 0;
  }

  // Newest first; Array.prototype.sort is stable, so equal times keep stored order.
  function newestFirst(list) {
    return list.slice().sort(function (a, b) { return stamp(b) - stamp(a); });
  }

  // Writes the whole library, applying the cap. Returns whether the write went through.
  function writeAll(list) {
    if (list.length > CAP) list = newestFirst(list).slice(0, CAP);
    return Kit.store.setJSON(LOCAL_KEY, list); // false: quota exceeded or storage refused
  }

  function listLocal() { return newestFirst(readAll()); }

  function getLocal(title) {
    var all = readAll();
    for (var i = all.length - 1; i >= 0; i--) if (all[i].title === title) return all[i];
    return null;
  }

  function saveLocal(title, text, source, folder) {
    var body = text === null || text === undefined ? '' : String(text).trim();
    if (!body) return { ok: false, err: 'empty' };
    var t = normalizeTitle(title);
    var src = typeof source === 'string' ? source : '';
    var hasFolder = folder !== undefined && folder !== null;
    var all = readAll();
    var now = Date.now();
    var found = false;
    all.forEach(function (r) {
      if (r.title !== t) return;
      found = true;
      r.text = body;
      r.updated = now;
      r.source = (typeof r.source === 'string' && r.source) ? r.source : src;
      if (hasFolder) r.folder = String(folder);
      else if (typeof r.folder !== 'string') r.folder = '';
    });
    if (!found) all.push({ title: t, text: body, updated: now, folder: hasFolder ? String(folder) : '', source: src });
    return writeAll(all) ? { ok: true, title: t } : { ok: false, err: 'quota', title: t };
  }

  function folders() {
    var map = {};
    readAll().forEach(function (r) {
      var name = typeof r.folder === 'string' ? r.folder : '';
      if (!Object.prototype.hasOwnProperty.call(map, name)) map[name] = { name: name, count: 0 };
      map[name].count++;
    });
    return map;
  }

  function moveToFolder(title, folder) {
    var all = readAll();
    var hit = false;
    all.forEach(function (r) {
      if (r.title === title) { r.folder = folder ? String(folder) : ''; hit = true; }
    });
    return hit ? writeAll(all) : false;
  }

  function delLocal(title) {
    return writeAll(readAll().filter(function (r) { return r.title !== title; }));
  }

  // ---- cloud save and ingest

  function token() {
    try {
      var a = root.ACCT;
      return a && typeof a.token === 'string' && a.token ? a.token : '';
    } catch (e) { return ''; }
  }

  // Sends an already stored record to the cloud library; resolves the save's result.
  function pushCloud(local, text, source) {
    var tok = token();
    if (!tok) return Promise.resolve({ ok: true, title: local.title, synced: false });
    var body = { title: local.title, text: String(text).trim(), source: typeof source === 'string' ? source : '' };
    return root.TPService.request('/api/script', { method: 'PUT', token: tok, body: body }).then(function (r) {
      if (r.ok && r.body.ok === true) return { ok: true, title: local.title, synced: true };
      if (!r.status) return { ok: true, title: local.title, synced: false };
      return { ok: true, title: local.title, synced: false, cloudErr: r.body.err ? String(r.body.err) : 'HTTP ' + r.status };
    });
  }

  // Local write first and synchronously, so a caller may open the stage in the same action.
  function save(title, text, source) {
    var local = saveLocal(title, text, source);
    if (!local.ok) return Promise.resolve(local);
    return pushCloud(local, text, source);
  }

  function ingest(title, text, source, options) {
    var opt = options || {};
    if (text === null || text === undefined || !String(text).trim()) return { ok: false, err: 'empty', title: title };
    var t = normalizeTitle(typeof title === 'string' && title.trim() ? title : titleFromText(text));
    var warn = '';
    if (opt.bnCheck !== false && typeof root.bnGateCheck === 'function') {
      try {
        var gate = root.bnGateCheck(String(text), '使用这篇稿子', { block: false });
        if (gate && typeof gate.then === 'function') gate.then(null, function () { /* notice only */ });
        else if (gate && gate.count && typeof gate.msg === 'string') warn = gate.msg;
      } catch (e) { /* notice only */ }
    }
    var local = saveLocal(t, text, source);
    if (!local.ok) {
      // Nothing was stored: say so even to a silent producer, or the script is lost unseen.
      toastIngest(local, source);
      return { ok: false, err: local.err, title: t };
    }
    pushCloud(local, text, source).then(function (res) {
      if (res.synced && typeof root.loadScripts === 'function') {
        try { root.loadScripts(); } catch (e) { /* list refresh is best effort */ }
      }
      if (!opt.silent) toastIngest(res, source, warn);
    });
    // `warn` for a silent producer whose own notice would replace the gate's.
    return { ok: true, title: t, synced: !!token(), warn: warn };
  }

  // ---- notices

  function ingestNotice(res, source) {
    var label = sourceMeta(source).label;
    if (!res) return '';
    if (res.ok === false) {
      if (res.err === 'quota') return label + '稿未能入库：本机存储已满或不可用，这篇稿子没有保存，请先复制留存';
      return '';
    }
    if (res.synced) return label + '稿已入库 · 已同步云端';
    if (res.cloudErr) return label + '稿已入库 · 本机保存（云端暂未同步）';
    return label + '稿已入库 · 本机保存';
  }

  // `warn`: the banned-word notice of the same save, which this notice would otherwise replace
  // before it is ever seen (a local save's notice follows in the same task).
  function toastIngest(res, source, warn) {
    var msg = ingestNotice(res, source);
    if (msg && warn) msg += '。' + warn;
    if (msg && typeof root.toast === 'function') {
      try { root.toast(msg); } catch (e) { /* a notice never breaks a save */ }
    }
    return msg;
  }

  // ---- stage start-up load (read-only: never writes the library)

  function readJSON(area, key) {
    var v = area.getJSON(key, null);
    return v && typeof v === 'object' ? v : null;
  }

  // The raw `title` query parameter, URI-decoded; a malformed escape gives ''.
  function queryTitle(search) {
    var m = /(?:^|[?&])title=([^&#]*)/.exec(String(search || ''));
    if (!m) return '';
    try { return decodeURIComponent(m[1].replace(/\+/g, ' ')); } catch (e) { return ''; }
  }

  function isBlank(s) { return typeof s !== 'string' || !s.trim(); }

  // Finds the script a starting stage shows. `search` is location.search, `lastScript` the
  // `script` field of the stage settings. Removes the consume copy; changes nothing else.
  // Returns {text, handTitle, handedOver, welcome, cloudTitle}: cloudTitle is a URL title
  // with no text anywhere here, for the cloud load to fetch.
  function stageLoad(search, lastScript) {
    var urlTitle = queryTitle(search);
    var title = urlTitle.trim() ? urlTitle : '';
    var text = '';
    if (title) {
      var rec = getLocal(title);
      if (rec && !isBlank(rec.text)) text = rec.text;
    }
    if (!text) {
      var copy = readJSON(Kit.session, CONSUME_KEY);
      if (copy && !isBlank(copy.text)) {
        text = copy.text;
        if (!title && typeof copy.title === 'string') title = copy.title.trim();
      }
    }
    if (!text) {
      var dock = readJSON(Kit.store, HANDOFF_KEY);
      if (dock && typeof dock.title === 'string' && dock.title.trim()) {
        if (!title) title = dock.title;
        // A pointer left at another script must not lend its text to the asked-for title:
        // the show would end by storing that text under the wrong title.
        var named = title === dock.title ? getLocal(dock.title) : null;
        if (named && !isBlank(named.text)) text = named.text;
      }
    }
    Kit.session.del(CONSUME_KEY);

    if (text) return { text: text, handTitle: title, handedOver: true, welcome: false, cloudTitle: '' };
    // A title without a text is only a request for the cloud copy; naming the last script
    // after it would store that script under the wrong title when the show ends.
    var cloudTitle = title && urlTitle.trim() ? title : '';
    var last = isBlank(lastScript) || lastScript.trim() === WELCOME_PLACEHOLDER ? '' : lastScript;
    if (last) return { text: last, handTitle: '', handedOver: false, welcome: false, cloudTitle: cloudTitle };
    return { text: WELCOME_PLACEHOLDER, handTitle: '', handedOver: false, welcome: true, cloudTitle: cloudTitle };
  }

  var Repo = {
    SOURCES: SOURCES,
    LOCAL_KEY: LOCAL_KEY,
    HANDOFF_KEY: HANDOFF_KEY,
    CONSUME_KEY: CONSUME_KEY,
    CAP: CAP,
    WELCOME_PLACEHOLDER: WELCOME_PLACEHOLDER,
    normalizeTitle: normalizeTitle,
    sourceMeta: sourceMeta,
    listLocal: listLocal,
    getLocal: getLocal,
    saveLocal: saveLocal,
    folders: folders,
    moveToFolder: moveToFolder,
    delLocal: delLocal,
    save: save,
    ingest: ingest,
    ingestNotice: ingestNotice,
    toastIngest: toastIngest,
    queryTitle: queryTitle,
    stageLoad: stageLoad
  };

  root.Repo = Repo;
  if (typeof module === 'object' && module.exports) module.exports = Repo;
})(typeof window !== 'undefined' ? window : globalThis);

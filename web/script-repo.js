/* script-repo.js: the one home of the user's scripts, shared by the workbench and the stage.
   Records {title, text, updated, folder, source} live in localStorage `tp_scripts` (at most 200),
   each also remembering the cloud version it was made from (`base`, with the account `acct`),
   whether it holds text the cloud has not got (`dirty`) and its last few texts (`prev`).
   When TPAuth holds a login a save also goes to the cloud library, checked against that version;
   a refused or missed upload stays queued and is retried. `Repo.cloud` is the one client of the
   service's script paths.
   Requires: TPKit (page-kit.js), TPService (service.js), TPAuth (auth-state.js).
   Optional: toast, bnGateCheck, loadScripts (the workbench's parts, used when present).
   Publishes: Repo.
   Sections: titles, local library, the cloud client, asking, cloud save and the queue, ingest,
   notices, accounts, stage start-up load. */
(function (root) {
  'use strict';

  var LOCAL_KEY = 'tp_scripts';
  var HANDOFF_KEY = 'tp_handoff';
  var CONSUME_KEY = 'tp_handoff_consume';
  var CAP = 200;
  var PREV_CAP = 3;          // earlier texts kept per local record
  var QUEUE_BATCH = 20;      // uploads per pass of the sync queue
  var RETRY_MS = [3000, 10000, 30000, 60000];
  var CONFLICT = '云端已有更新的版本';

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

  function two(n) { return n < 10 ? '0' + n : String(n); }

  // An untitled script's title: date, time and four random characters, so that two untitled
  // saves, even within one second and on two pages, never share a title.
  function untitled() {
    var d = new Date();
    var rand = '';
    while (rand.length < 4) rand += Math.floor(Math.random() * 36).toString(36);
    return '未命名 ' + d.toLocaleDateString('zh-CN') + ' ' + two(d.getHours()) + ':' + two(d.getMinutes()) + ':' +
      two(d.getSeconds()) + '-' + rand;
  }

  // First line of the text, cut to 24 characters without splitting a surrogate pair.
  function titleFromText(text) {
    var line = String(text).trim().split(/\r\n|\r|\n/)[0].trim();
    return Array.from(line).slice(0, 24).join('');
  }

  // `title`, or the first of title（2）, title（3）… that no local record (nor `taken`) uses.
  function freeTitle(title, taken) {
    var t = normalizeTitle(title);
    var used = function (x) { return !!getLocal(x) || (!!taken && taken.indexOf(x) >= 0); };
    if (!used(t)) return t;
    for (var n = 2; n < 1000; n++) if (!used(t + '（' + n + '）')) return t + '（' + n + '）';
    return t + '（' + Date.now() + '）';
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

  // The cloud holds exactly this text: leaving the local copy loses nothing.
  function inCloud(r) { return !!r.acct && !r.dirty && Number(r.base) > 0; }

  var _dropped = [];  // titles the cap pushed out by the last write
  // The version (`updated`) of each script as this page last read or wrote it: a record found
  // with a later stamp and another text was changed elsewhere since, and this page's copy is
  // stale. Only titles the page took in hand are known here.
  var _seen = Object.create(null);

  // Writes the whole library, applying the cap: copies the cloud holds leave first, then the
  // oldest. A full storage first gives up the kept earlier texts. Returns whether it went through.
  function writeAll(list) {
    _dropped = [];
    if (list.length > CAP) {
      var order = newestFirst(list);
      var over = list.length - CAP;
      var leave = order.filter(inCloud).slice(-over);
      if (leave.length < over) leave = leave.concat(order.filter(function (r) { return leave.indexOf(r) < 0; }).slice(-(over - leave.length)));
      _dropped = leave.map(function (r) { return { title: r.title, inCloud: inCloud(r) }; });
      list = list.filter(function (r) { return leave.indexOf(r) < 0; });
    }
    if (Kit.store.setJSON(LOCAL_KEY, list)) return true;
    var lean = list.map(function (r) { var c = Object.assign({}, r); delete c.prev; return c; });
    return Kit.store.setJSON(LOCAL_KEY, lean); // false: quota exceeded or storage refused
  }

  function listLocal() { return newestFirst(readAll()); }

  function getLocal(title) {
    var all = readAll();
    for (var i = all.length - 1; i >= 0; i--) if (all[i].title === title) return all[i];
    return null;
  }

  // `sync` (optional): {base, acct} when the text is the cloud's own (a load or an upload).
  function saveLocal(title, text, source, folder, sync) {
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
      if (typeof r.text === 'string' && r.text && r.text !== body) {
        r.prev = [{ text: r.text, updated: stamp(r) }].concat(Array.isArray(r.prev) ? r.prev : []).slice(0, PREV_CAP);
      }
      if (r.text !== body) delete r.cloudErr;
      r.dirty = sync ? false : (r.dirty || r.text !== body || !r.base);
      r.text = body;
      r.updated = now;
      r.source = (typeof r.source === 'string' && r.source) ? r.source : src;
      if (hasFolder) r.folder = String(folder);
      else if (typeof r.folder !== 'string') r.folder = '';
      if (sync) { r.base = sync.base; r.acct = sync.acct; }
    });
    if (!found) {
      var rec = { title: t, text: body, updated: now, folder: hasFolder ? String(folder) : '', source: src, dirty: !sync };
      if (sync) { rec.base = sync.base; rec.acct = sync.acct; }
      all.push(rec);
    }
    if (!writeAll(all)) return { ok: false, err: 'quota', title: t };
    _seen[t] = now;
    var out = { ok: true, title: t };
    var gone = _dropped.filter(function (d) { return d.title !== t; });
    if (gone.length) out.dropped = gone;
    return out;
  }

  // Changes fields of the records of `title` other than the text (the sync state, say).
  function markLocal(title, fields) {
    var all = readAll();
    var hit = false;
    all.forEach(function (r) { if (r.title === title) { Object.assign(r, fields); hit = true; } });
    return hit ? Kit.store.setJSON(LOCAL_KEY, all) : false;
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

  // ---- the cloud client (the one place the pages call the script paths)

  function me() {
    var u = root.TPAuth.user();
    return u && u.token ? { token: u.token, acct: u.email || '' } : null;
  }

  /* One call with the session: {ok, status, body, err}; status 0 is a network failure. */
  function call(path, method, body) {
    var who = me();
    return root.TPService.request('/api/script' + path, { method: method || 'GET', body: body, token: who ? who.token : undefined })
      .then(function (r) {
        var b = r.body && typeof r.body === 'object' ? r.body : {};
        var ok = r.ok && b.ok !== false;
        return { ok: ok, status: r.status, body: b, err: ok ? '' : (b.err ? String(b.err) : (r.status ? 'HTTP ' + r.status : '')) };
      });
  }

  var cloud = {
    list: function () { return call('/list'); },
    get: function (title) { return call('?title=' + encodeURIComponent(title)); },
    // opts: source, folder, base (the version the text was made from; 0 = a new script)
    put: function (title, text, opts) {
      var o = opts || {};
      var body = { title: title, text: String(text || ''), source: typeof o.source === 'string' ? o.source : '' };
      if (typeof o.folder === 'string') body.folder = o.folder;
      if (typeof o.base === 'number') body.base = o.base;
      return call('', 'PUT', body);
    },
    del: function (title) { return call('/delete', 'POST', { title: title }); },
    patch: function (body) { return call('/patch', 'POST', body); },
    move: function (titles, folder) { return call('/move', 'POST', { titles: titles, folder: folder }); },
    // q: {title} for one script's versions, {deleted: true} for the recycle bin, {id} for one
    revisions: function (q) {
      var p = q && q.id ? 'id=' + encodeURIComponent(q.id) : q && q.deleted ? 'deleted=1' : 'title=' + encodeURIComponent((q && q.title) || '');
      return call('/revisions?' + p);
    },
    restore: function (id) { return call('/restore', 'POST', { id: Number(id) }); },
    // q: {id} for one kept version or deleted script, {deleted: true} for the whole recycle bin
    purge: function (q) { return call('/revisions/delete', 'POST', q && q.id ? { id: Number(q.id) } : { deleted: true }); }
  };

  // ---- asking (a small dialog of the page, drawn here so both pages share it)

  var _asking = Promise.resolve();

  /* ask(title, detail, choices): shows one question with buttons [[key, label], …]; resolves
     the key chosen. Escape or a click beside it chooses the last one (the one that keeps
     everything). Questions wait for each other. Without a document, the last key at once. */
  function ask(title, detail, choices) {
    var doc = root.document;
    var fallback = choices[choices.length - 1][0];
    if (!doc || !doc.body) return Promise.resolve(fallback);
    var next = _asking.then(function () {
      return new Promise(function (resolve) {
        var layer = Kit.el('div', 'tp-ask');
        layer.setAttribute('role', 'dialog');
        layer.style.cssText = 'position:fixed;inset:0;z-index:2147483000;background:rgba(0,0,0,.45);display:flex;' +
          'align-items:center;justify-content:center;font:14px/1.6 system-ui,sans-serif';
        var box = Kit.el('div', 'tp-ask-box');
        box.style.cssText = 'background:var(--panel,#fff);color:var(--ink,#222);border-radius:10px;padding:18px 20px;max-width:420px;' +
          'box-shadow:0 10px 40px rgba(0,0,0,.3)';
        box.appendChild(Kit.el('b', 'tp-ask-title', title));
        if (detail) {
          var p = Kit.el('p', 'tp-ask-detail', detail);
          p.style.cssText = 'margin:8px 0 14px;color:var(--ink2,#555);white-space:pre-wrap';
          box.appendChild(p);
        }
        var row = Kit.el('div', 'tp-ask-btns');
        row.style.cssText = 'display:flex;gap:8px;justify-content:flex-end';
        var done = function (key) {
          doc.removeEventListener('keydown', onKey, true);
          layer.remove();
          resolve(key);
        };
        var onKey = function (e) { if (e.key === 'Escape') { e.stopPropagation(); done(fallback); } };
        choices.forEach(function (c, i) {
          var b = Kit.el('button', 'tp-ask-btn', c[1]);
          b.type = 'button';
          b.setAttribute('data-key', c[0]);
          b.style.cssText = 'padding:6px 16px;border-radius:6px;border:1px solid var(--line,#bbb);cursor:pointer;font:inherit;' +
            (i === choices.length - 1 ? 'background:var(--accent,#2563eb);color:var(--on-accent,#fff);border-color:var(--accent,#2563eb)'
              : 'background:var(--panel,#f4f4f5);color:var(--ink,#222)');
          b.addEventListener('click', function () { done(c[0]); });
          row.appendChild(b);
        });
        box.appendChild(row);
        layer.appendChild(box);
        layer.addEventListener('click', function (e) { if (e.target === layer) done(fallback); });
        doc.addEventListener('keydown', onKey, true);
        doc.body.appendChild(layer);
      });
    });
    _asking = next.then(null, function () { /* the next question still comes */ });
    return next;
  }

  function copyTitle(title) {
    var d = new Date();
    return freeTitle(title + '（另存 ' + (d.getMonth() + 1) + '/' + d.getDate() + ' ' + two(d.getHours()) + ':' + two(d.getMinutes()) + '）');
  }

  // ---- cloud save and the queue

  function say(msg) {
    if (msg && typeof root.toast === 'function') {
      try { root.toast(msg); } catch (e) { /* a notice never breaks a save */ }
    }
  }

  function refreshList() {
    if (typeof root.loadScripts === 'function') {
      try { root.loadScripts(); } catch (e) { /* list refresh is best effort */ }
    }
  }

  // The version to send: the record's, when it was made from this account's cloud copy.
  function baseOf(rec, who) { return rec && rec.acct === who.acct && Number(rec.base) > 0 ? Number(rec.base) : 0; }

  /* Uploads the local record of `title`. Resolves {ok: true, title, synced, cloudErr?,
     conflict?, offline?}; `title` is where the text ended up (另存为 gives a new one). A stale
     base asks "云端已有更新的版本": 覆盖 sends it again over the newer version, 另存为 (also
     the answer of Escape) keeps the cloud text under the title and this text as a copy. */
  function push(title) {
    var who = me();
    var rec = getLocal(title);
    if (!who || !rec) return Promise.resolve({ ok: true, title: title, synced: false });
    var text = rec.text;
    var sent = function (base) {
      return cloud.put(title, text, { source: rec.source || '', base: base });
    };
    var settle = function (r) {
      if (r.ok) {
        var now = getLocal(title);
        if (now && now.text === text) markLocal(title, { base: Number(r.body.version) || 1, acct: who.acct, dirty: false, cloudErr: undefined });
        else if (now) markLocal(title, { base: Number(r.body.version) || 1, acct: who.acct });
        return { ok: true, title: title, synced: true };
      }
      if (!r.status) return { ok: true, title: title, synced: false, offline: true };
      if (r.status === 409 && r.body.conflict) return conflict(title, text, r.body, who);
      markLocal(title, { cloudErr: r.err });
      return { ok: true, title: title, synced: false, cloudErr: r.err, status: r.status };
    };
    return sent(baseOf(rec, who)).then(settle);
  }

  function conflict(title, text, cur, who) {
    var when = cur.updated ? new Date(cur.updated * 1000) : null;
    var detail = '《' + title + '》在云端已被改过' + (when ? '（' + (when.getMonth() + 1) + '/' + when.getDate() + ' ' +
      two(when.getHours()) + ':' + two(when.getMinutes()) + '）' : '') + '。覆盖：用这里的内容替换云端（云端那版留在「版本」里）；' +
      '另存为：两份都留下，这里的内容存成新的一篇。';
    return ask(CONFLICT, detail, [['over', '覆盖'], ['copy', '另存为']]).then(function (key) {
      if (key === 'over') {
        return cloud.put(title, text, { base: Number(cur.version) || 0 }).then(function (r) {
          if (r.ok) {
            markLocal(title, { base: Number(r.body.version) || 1, acct: who.acct, dirty: false, cloudErr: undefined });
            return { ok: true, title: title, synced: true, conflict: 'over' };
          }
          if (r.status === 409) return conflict(title, text, r.body, who);
          return { ok: true, title: title, synced: false, cloudErr: r.err || CONFLICT };
        });
      }
      var copy = copyTitle(title);
      var rec = getLocal(title) || {};
      var made = saveLocal(copy, text, rec.source || '', rec.folder);
      if (!made.ok) return { ok: true, title: title, synced: false, cloudErr: CONFLICT };
      // The title keeps the cloud's newer text: both versions stay in sight.
      if (typeof cur.text === 'string' && cur.text.trim()) {
        saveLocal(title, cur.text, '', undefined, { base: Number(cur.version) || 1, acct: who.acct });
      }
      return push(copy).then(function (r) { r.conflict = 'copy'; r.from = title; return r; });
    });
  }

  /* remove(title): deletes the cloud script `title` and its local copy, losing nothing the user
     did not delete: a local copy holding text the cloud has not got is uploaded first, so the
     recycle bin keeps that text (the cloud's older one stays among its versions). When the
     cloud will not take it (too large, refused), the local copy stays, as a local script.
     Another account's local copy is left alone. Resolves the delete's {ok, status, err,
     kept}: kept, a local copy stayed. A network failure deletes nothing. */
  function remove(title) {
    var who = me();
    var rec = getLocal(title);
    var mine = !!rec && !!who && (!rec.acct || rec.acct === who.acct);
    var up = Promise.resolve({ ok: true, status: 200 });
    if (mine && rec.dirty && !isBlank(rec.text)) {
      var send = function (base) { return cloud.put(title, rec.text, { source: rec.source || '', base: base }); };
      up = send(baseOf(rec, who)).then(function (r) {
        return r.status === 409 && r.body.conflict ? send(Number(r.body.version) || 0) : r;
      });
    }
    return up.then(function (u) {
      if (!u.status) return u;
      return cloud.del(title).then(function (r) {
        if (!r.ok && r.status !== 404) return r;
        if (!rec || !mine) return r;
        if (u.ok) delLocal(title);
        else { markLocal(title, { acct: undefined, base: undefined, cloudErr: u.err || r.err || 'HTTP ' + u.status }); r.kept = true; }
        return r;
      });
    });
  }

  // ---- the sync queue: local texts the cloud has not got, retried until it answers

  var _queue = { busy: false, timer: 0, tries: 0, offlineSaid: false, said: {} };

  // Local records waiting for this account's cloud: dirty, not refused, made here or for it.
  function pending() {
    var who = me();
    if (!who) return [];
    return listLocal().filter(function (r) {
      return r.dirty && !r.cloudErr && (!r.acct || r.acct === who.acct);
    });
  }

  function schedule() {
    if (_queue.timer) return;
    var ms = RETRY_MS[Math.min(_queue.tries, RETRY_MS.length - 1)];
    _queue.timer = setTimeout(function () { _queue.timer = 0; syncPending(); }, ms);
  }

  /* syncPending(): uploads what waits, QUEUE_BATCH at a time, one after the other. A network
     failure stops the pass and retries later (3 s, 10 s, 30 s, then every minute); the first
     says so once. A refusal is shown once per script and not retried until its text changes. */
  function syncPending() {
    if (_queue.busy || !me()) return Promise.resolve(0);
    var todo = pending().slice(0, QUEUE_BATCH);
    if (!todo.length) { _queue.tries = 0; return Promise.resolve(0); }
    _queue.busy = true;
    var done = 0;
    var step = function (i) {
      if (i >= todo.length) return Promise.resolve(false);
      return push(todo[i].title).then(function (r) {
        if (r.offline) return true;
        if (r.synced) done++;
        else if (r.cloudErr && !_queue.said[todo[i].title]) {
          _queue.said[todo[i].title] = 1;
          say('《' + todo[i].title + '》没能同步到云端：' + r.cloudErr + '（已留在本机）');
        }
        return step(i + 1);
      });
    };
    return step(0).then(function (offline) {
      _queue.busy = false;
      if (offline) {
        if (!_queue.offlineSaid) {
          _queue.offlineSaid = true;
          say('云端暂时连不上：' + pending().length + ' 篇稿件已存本机，联网后自动同步');
        }
        _queue.tries++;
        schedule();
      } else {
        _queue.tries = 0;
        _queue.offlineSaid = false;
        if (pending().length) schedule();
      }
      if (done) refreshList();
      return done;
    });
  }

  // Local write first and synchronously, so a caller may open the stage in the same action.
  // opts.own: the title the text was opened under (its own script, replaced without asking).
  function save(title, text, source, opts) {
    var o = opts || {};
    var t = keepBoth(title, text, o.own);
    var local = saveLocal(t.title, text, source, o.folder);
    if (!local.ok) return Promise.resolve(local);
    return settleSave(local, t.from, o);
  }

  // The title a producer's text goes to: its own, or, when another text already lives there,
  // the first free title beside it (the old text stays; the caller may offer to replace it).
  // The script's own title is replaced without asking, unless another page changed its text
  // after this page took it in hand (then this text is the stale one and both are kept).
  function keepBoth(title, text, own) {
    var t = normalizeTitle(title);
    var rec = getLocal(t);
    var body = String(text || '').trim();
    if (!rec || rec.text === body) return { title: t, from: '' };
    if (typeof own === 'string' && normalizeTitle(own) === t && !changedElsewhere(rec)) return { title: t, from: '' };
    return { title: freeTitle(t), from: t };
  }

  function changedElsewhere(rec) {
    return Object.prototype.hasOwnProperty.call(_seen, rec.title) && stamp(rec) > _seen[rec.title];
  }

  // After the local write: the "覆盖还是另存为" question when the title was taken, then the
  // upload (queued when it cannot be made now). Resolves the save's result.
  function settleSave(local, from, o) {
    var first = from && !o.noAsk ? ask('覆盖还是另存为？', '已经有一篇《' + from + '》，内容不同。覆盖：替换它（旧内容留在「版本」里）；' +
      '另存为：两篇都留下，新内容存为《' + local.title + '》。', [['over', '覆盖'], ['copy', '另存为']])
      : Promise.resolve('copy');
    return first.then(function (key) {
      var title = local.title;
      if (key === 'over') {
        var rec = getLocal(local.title);
        var moved = rec ? saveLocal(from, rec.text, rec.source, undefined) : { ok: false };
        if (moved.ok) { delLocal(local.title); title = from; }
      }
      var tell = function (r) {
        if (local.dropped) r.dropped = local.dropped;
        if (from) { r.from = from; r.choice = key; }
        return r;
      };
      if (!me()) return tell({ ok: true, title: title, synced: false });
      return push(title).then(function (r) {
        if (r.offline) { r.queued = true; syncPending(); }
        return tell(r);
      });
    });
  }

  // ---- ingest

  function ingest(title, text, source, options) {
    var opt = options || {};
    if (text === null || text === undefined || !String(text).trim()) return { ok: false, err: 'empty', title: title };
    var t0 = normalizeTitle(typeof title === 'string' && title.trim() ? title : titleFromText(text));
    var warn = '';
    if (opt.bnCheck !== false && typeof root.bnGateCheck === 'function') {
      try {
        var gate = root.bnGateCheck(String(text), '使用这篇稿子', { block: false, title: t0 });
        if (gate && typeof gate.then === 'function') gate.then(null, function () { /* notice only */ });
        else if (gate && gate.count && typeof gate.msg === 'string') warn = gate.msg;
      } catch (e) { /* notice only */ }
    }
    var kb = keepBoth(t0, text, opt.own);
    var local = saveLocal(kb.title, text, source);
    if (!local.ok) {
      // Nothing was stored: say so even to a silent producer, or the script is lost unseen.
      toastIngest(local, source);
      return { ok: false, err: local.err, title: kb.title };
    }
    var done = settleSave(local, kb.from, opt).then(function (res) {
      if (res.synced) refreshList();
      if (!opt.silent) toastIngest(res, source, warn, opt.notice);
      else if (res.dropped) say(droppedNotice(res.dropped));
      return res;
    });
    // `warn` for a silent producer whose own notice would replace the gate's; `done` for a
    // caller that reports where the script went once that is known.
    return { ok: true, title: kb.title, from: kb.from, synced: !!me(), warn: warn, done: done };
  }

  // ---- notices

  function droppedNotice(dropped) {
    if (!dropped || !dropped.length) return '';
    var names = dropped.map(function (d) { return '《' + d.title + '》'; }).join('、');
    var cloudAll = dropped.every(function (d) { return d.inCloud; });
    return '本机稿件库已满 ' + CAP + ' 篇：' + names + (cloudAll ? '已移出本机（云端仍保留）' : '已移出本机，请先导出留存');
  }

  // `lead`: the producer's own words for what it did ("已插入到编辑器并入库"), said in place of
  // the source's, so that one notice tells both what happened and where the script went.
  function ingestNotice(res, source, lead) {
    var label = sourceMeta(source).label;
    if (!res) return '';
    if (res.ok === false) {
      if (res.err === 'quota') return label + '稿未能入库：本机存储已满或不可用，这篇稿子没有保存，请先复制留存';
      return '';
    }
    var head = typeof lead === 'string' && lead ? lead : label + '稿已入库';
    var msg;
    if (res.synced) msg = head + ' · 已同步云端';
    else if (res.cloudErr) msg = head + ' · 本机保存（云端暂未同步）';
    else msg = head + ' · 本机保存';
    if (res.from && res.title !== res.from) msg += '，已另存为《' + res.title + '》';
    if (res.dropped) msg += '。' + droppedNotice(res.dropped);
    return msg;
  }

  // `warn`: the banned-word notice of the same save, which this notice would otherwise replace
  // before it is ever seen (a local save's notice follows in the same task).
  function toastIngest(res, source, warn, lead) {
    var msg = ingestNotice(res, source, lead);
    if (msg && warn) msg += '。' + warn;
    say(msg);
    return msg;
  }

  // ---- accounts: a logout takes the account's copies off this browser

  var _who = '';

  /* forgetAccount(acct): removes the local copies of `acct`'s cloud scripts; those with text
     the cloud has not got stay, as scripts of this browser. Returns how many unsynced scripts
     (the account's, or made here while it was logged in) stay in the logged-out library. */
  function forgetAccount(acct) {
    if (!acct) return 0;
    var kept = 0;
    var all = readAll().filter(function (r) {
      if (r.acct && r.acct !== acct) return true;
      if (r.acct && !r.dirty) return false;
      if (r.dirty) kept++;
      delete r.acct;
      delete r.base;
      return true;
    });
    Kit.store.setJSON(LOCAL_KEY, all);
    return kept;
  }

  function onAuth(n) {
    var u = n && n.user ? n.user : {};
    var now = u.token ? (u.email || '') : '';
    if (_who && !u.token && n.reason === 'logout') {
      var kept = forgetAccount(_who);
      // After the page's own logout notice, which would hide this one.
      if (kept) setTimeout(function () { say(kept + ' 篇还没同步的稿件留在了本机稿件库'); }, 0);
    }
    if (u.token && now !== _who) { _queue.said = {}; setTimeout(syncPending, 0); }
    _who = u.token ? now : '';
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
    var copy = readJSON(Kit.session, CONSUME_KEY);
    var rec = title ? getLocal(title) : null;
    if (rec && !isBlank(rec.text)) {
      text = rec.text;
      // The copy handed over with this title wins over a record not written since the hand-over
      // (`ts`): the workbench's store of that text may have failed, or another tab may have put
      // an older text back in between. A record written after it is newer and stays.
      if (copy && copy.title === title && !isBlank(copy.text) && copy.text.trim() !== rec.text &&
          typeof copy.ts === 'number' && stamp(rec) <= copy.ts) text = copy.text;
      _seen[rec.title] = stamp(rec);
    }
    if (!text) {
      if (copy && !isBlank(copy.text)) {
        text = copy.text;
        if (!title && typeof copy.title === 'string') title = copy.title.trim();
        var named = getLocal(title);
        // No record held the text when the stage opened: a record there later is another's.
        _seen[title] = named ? stamp(named) : 0;
      }
    }
    if (!text) {
      var dock = readJSON(Kit.store, HANDOFF_KEY);
      if (dock && typeof dock.title === 'string' && dock.title.trim()) {
        if (!title) title = dock.title;
        // A pointer left at another script must not lend its text to the asked-for title:
        // the show would end by storing that text under the wrong title.
        var pointed = title === dock.title ? getLocal(dock.title) : null;
        if (pointed && !isBlank(pointed.text)) { text = pointed.text; _seen[pointed.title] = stamp(pointed); }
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

  // ---- start-up: follow the login; retry what waits when the network comes back

  if (root.TPAuth && typeof root.TPAuth.onChange === 'function') {
    var u0 = root.TPAuth.user();
    _who = u0 && u0.token ? (u0.email || '') : '';
    root.TPAuth.onChange(onAuth);
    if (_who) setTimeout(syncPending, 0);
  }
  if (typeof root.addEventListener === 'function') {
    root.addEventListener('online', function () { _queue.tries = 0; syncPending(); });
  }

  var Repo = {
    SOURCES: SOURCES,
    LOCAL_KEY: LOCAL_KEY,
    HANDOFF_KEY: HANDOFF_KEY,
    CONSUME_KEY: CONSUME_KEY,
    CAP: CAP,
    WELCOME_PLACEHOLDER: WELCOME_PLACEHOLDER,
    CONFLICT: CONFLICT,
    normalizeTitle: normalizeTitle,
    untitled: untitled,
    freeTitle: freeTitle,
    sourceMeta: sourceMeta,
    listLocal: listLocal,
    getLocal: getLocal,
    saveLocal: saveLocal,
    markLocal: markLocal,
    folders: folders,
    moveToFolder: moveToFolder,
    delLocal: delLocal,
    cloud: cloud,
    remove: remove,
    ask: ask,
    save: save,
    push: push,
    pending: pending,
    syncPending: syncPending,
    forgetAccount: forgetAccount,
    ingest: ingest,
    ingestNotice: ingestNotice,
    droppedNotice: droppedNotice,
    toastIngest: toastIngest,
    queryTitle: queryTitle,
    stageLoad: stageLoad
  };

  root.Repo = Repo;
  if (typeof module === 'object' && module.exports) module.exports = Repo;
})(typeof window !== 'undefined' ? window : globalThis);

/* stage/account.js: the stage's view of the login (TP_ACCOUNT, following TPAuth) and its cloud
   copies: the top bar's "保存到云端", the settings dialog's "账号与云同步" with the cloud list,
   loading and deleting, and the start-up load of a handed-over title only the cloud holds.
   The calls go through Repo.cloud; saves through Repo.save (local copy first, version-checked).
   Requires: TPKit, TPService, TPAuth, TPAuthUI, TP_HOOKS, TP_RENDER, TP_PARAMS, TP_REPLY, Repo, flagOn,
   toast. Calls later: tpUpdateStTitle, tpPickTitle, tpState, __tpHandTitle, __tpHandoffDone, __tpIsWelcome.
   Publishes: TP_ACCOUNT, refreshAccount, refreshAcctList, requireLogin, doAcctPush, doAcctLoad,
   doAcctDel, doAcctLogout.
   Also takes a script the workbench starts while this stage is open (the desktop's one work
   window is brought forward, not reloaded): the dock pointer's `go`.
   Sections: the account view, service calls, refresh, save, list, load and delete, a start
   from the workbench, start-up. */
(function (root) {
  'use strict';

  var NET = '云同步服务未连接（请检查网络或部署地址）';
  var OFF = '云端稿已关闭';
  var LOST_MS = 2000;

  function $(id) { return document.getElementById(id); }
  function blank(s) { return !s || !String(s).trim(); }

  // ---- the account view

  var view = { email: '', token: '', ready: false };
  var lostAt = -Infinity;

  function init() {
    var u = root.TPAuth.user();
    view.token = u.token || '';
    view.email = u.email || '';
    view.ready = true;
    return !!view.token;
  }

  function handleAuthLost(message) {
    view.token = '';
    view.email = '';
    root.TPAuth.expire(message || '登录已过期');
  }

  // ---- service calls

  /* One call through the scripts client: resolves {ok, status, body}; rejects on a network
     failure, for the caller's own text. A 401 while a token is held starts the expiry once per
     burst. */
  function call(p) {
    var held = view.token;
    return p.then(function (r) {
      if (r.status === 0) throw new Error('network');
      if (r.status === 401 && held) {
        var now = Date.now();
        if (now - lostAt >= LOST_MS) { lostAt = now; handleAuthLost(r.body && r.body.err); }
      }
      return r;
    });
  }

  function fallback(r, text) { return { ok: false, err: (r.body && r.body.err) || text }; }

  function syncGet(title) {
    return call(root.Repo.cloud.get(title || '')).then(function (r) {
      return r.ok ? { ok: true, text: typeof r.body.text === 'string' ? r.body.text : '', version: r.body.version, source: r.body.source }
        : fallback(r, '拉取失败');
    });
  }

  function syncPut(title, text) {
    if (arguments.length === 1) { text = title; title = ''; }
    return call(root.Repo.cloud.put(title || '', String(text || ''))).then(function (r) {
      return r.ok ? { ok: true, title: r.body.title || title } : fallback(r, '上传失败');
    });
  }

  function syncList() {
    return call(root.Repo.cloud.list()).then(function (r) {
      return r.ok ? { ok: true, scripts: Array.isArray(r.body.scripts) ? r.body.scripts : [] } : fallback(r, '获取列表失败');
    });
  }

  function syncDel(title) {
    return call(root.Repo.cloud.del(title)).then(function (r) {
      return r.ok ? { ok: true } : fallback(r, '删除失败');
    });
  }

  // ---- refresh

  var listening = false;
  var expired = false; // the session ran out: the expiry texts stay until the next login

  function setCloudButton(logged) {
    var b = $('btnCloud');
    if (!b) return;
    b.textContent = logged ? '保存到云端' : '登录后可保存';
    b.classList.toggle('on', logged);
  }

  function refreshAccount() {
    var logged = init();
    if (logged) expired = false;
    $('acctBadge').textContent = logged ? '已登录：' + view.email
      : expired ? '登录已过期，请重新登录' : '未登录（登录后可在多设备同步稿件）';
    $('acctOut').hidden = logged;
    $('acctIn').hidden = !logged;
    if (logged) refreshAcctList();
    else if (expired) $('acctList').textContent = '登录已过期，请重新登录后载入云端稿件';
    if (!listening) {
      listening = true;
      root.addEventListener('tp:auth-lost', function () { expired = true; refreshAccount(); });
      // Another tab logged in or out: TPAuth follows it and tells us; a storage clear as well.
      root.TPAuth.onChange(function () { refreshAccount(); });
      root.addEventListener('storage', function (e) {
        if (e.key === null || e.key === 'tp_account_token') refreshAccount();
      });
    }
    setCloudButton(logged);
    return logged;
  }

  function requireLogin(action) { return root.TPAuth.require(action); }

  function doAcctLogout() {
    root.TPAuth.logout('logout');
    view.token = '';
    view.email = '';
    root.toast('已退出登录');
    refreshAccount();
    root.TPAuthUI.close();
  }

  // ---- save

  var _loaded = ''; // the title of the script the editor holds (handed over or loaded here)

  function ownTitle() {
    if (_loaded) return _loaded;
    var hand = root.__tpHandTitle;
    return typeof hand === 'string' ? hand.trim() : '';
  }

  /* The dialog's "存到云端": the local copy first, then the cloud, checked against the version
     the script was loaded at; an untitled script gets a title of its own, the welcome text is
     never stored. */
  function doAcctPush() {
    if (!root.flagOn('cloudSync')) { root.toast(OFF); return Promise.resolve(); }
    var field = $('acctTitle');
    var text = $('editor').value;
    if (blank(text)) { root.toast('编辑框是空的，先写点内容再保存'); return Promise.resolve(); }
    if (text.trim() === root.Repo.WELCOME_PLACEHOLDER.trim()) { root.toast('这是欢迎词，先写点自己的内容再保存'); return Promise.resolve(); }
    var title = field.value.trim() || root.Repo.untitled();
    var mine = ownTitle();
    var own = mine && root.Repo.normalizeTitle(title) === root.Repo.normalizeTitle(mine) ? title : '';
    return root.Repo.save(title, text, 'tele', { own: own }).then(function (r) {
      if (!r.ok) { root.toast('保存失败：本机存储已满或不可用'); return; }
      field.value = r.title;
      _loaded = r.title;
      if (r.synced) { root.toast('已保存到云端：《' + r.title + '》'); refreshAcctList(); return; }
      if (r.offline || r.queued) { root.toast(NET + '：已存本机，联网后自动同步'); return; }
      root.toast('上传失败：' + (r.cloudErr || '上传失败') + '（已存本机）');
    }, function () { root.toast(NET); });
  }

  function pushFromTopBar() {
    var reply = root.TP_REPLY;
    if (reply.active()) {
      var title = reply.cloudTitle();
      requireLogin(function () {
        syncPut(title, reply.buildExport()).then(function (r) {
          root.toast(r.ok ? '话术流已存云端：《' + title + '》' : '上传失败：' + r.err);
        }, function () { root.toast('云同步服务未连接'); });
      });
      if (!view.token) root.toast('未登录：话术流导出已在回看面板生成');
      return;
    }
    var hand = root.__tpHandTitle;
    var field = $('acctTitle');
    if (typeof hand === 'string' && hand.trim() && !field.value.trim()) field.value = hand.trim();
    requireLogin(doAcctPush);
  }

  // ---- list

  function when(sec) { return root.TPKit.date(sec, 'YYYY-MM-DD hh:mm'); }

  function listGate() {
    if (!root.flagOn('cloudSync')) return '云端稿库已关闭（设置 → 功能开关里可打开）';
    if (!view.token) return '登录后即可载入云端稿件';
    return '';
  }

  function drawList(scripts) {
    var box = $('acctList');
    box.textContent = '';
    if (!scripts.length) { box.textContent = '（云端还没有稿件）'; return; }
    scripts.forEach(function (s) {
      var title = String(s.title || '');
      var row = document.createElement('div');
      row.className = 'acct-row';
      var name = document.createElement('span');
      name.className = 'acct-name';
      name.textContent = title + '（' + when(Number(s.updated) || 0) + ' · ' + (Number(s.size) || 0) + ' 字）';
      var load = document.createElement('button');
      load.type = 'button';
      load.className = 'small';
      load.textContent = '载入';
      load.addEventListener('click', function () { doAcctLoad(title); });
      var del = document.createElement('button');
      del.type = 'button';
      del.className = 'small';
      del.textContent = '删除';
      del.addEventListener('click', function () { doAcctDel(title); });
      row.appendChild(name);
      row.appendChild(load);
      row.appendChild(del);
      box.appendChild(row);
    });
  }

  function refreshAcctList() {
    var box = $('acctList');
    var gate = listGate();
    if (gate) { box.textContent = gate; return Promise.resolve(); }
    box.textContent = '正在获取云端列表…';
    return syncList().then(function (r) {
      if (r.ok) { drawList(r.scripts); return; }
      var msg = '云端稿库获取失败：' + (r.err || '未知错误');
      box.textContent = msg;
      root.toast(msg);
    }).catch(function (e) {
      box.textContent = '云端稿库请求异常：' + (e && e.message === 'network' ? NET : (e && e.message) || e);
    });
  }

  // ---- load and delete

  /* Brings the cloud copy of `title` into the editor. `startup`: the load of a handed-over
     title, which leaves a script the local library holds alone. */
  function cloudLoad(title, startup) {
    if (!root.flagOn('cloudSync')) { root.toast(OFF); return Promise.resolve(false); }
    if (startup) {
      var rec = root.Repo.getLocal(title);
      if (rec && !blank(rec.text)) return Promise.resolve(false);
    }
    if (!view.token) { root.toast('云端稿需要登录；当前使用的是本地稿件'); return Promise.resolve(false); }
    var editor = $('editor');
    var current = editor.value;
    var welcome = root.__tpIsWelcome || current.trim() === root.Repo.WELCOME_PLACEHOLDER;
    if (!blank(current) && !welcome && !root.__tpHandoffDone) {
      if (!root.confirm('载入《' + title + '》会替换当前编辑内容，确定？')) return Promise.resolve(false);
    }
    return syncGet(title).then(function (r) {
      if (!r.ok) { root.toast('拉取失败：' + r.err); return false; }
      // The local copy follows the cloud's, with its version.
      if (!blank(r.text)) {
        root.Repo.saveLocal(title, r.text, r.source || '', undefined, { base: Number(r.version) || 0, acct: view.email });
      }
      show(title, r.text);
      root.toast('已载入云端稿件：《' + title + '》');
      return true;
    }, function () { root.toast(NET); return false; });
  }

  // The script the stage now holds: its text in the editor and on the stage, its title in the
  // field and the title line.
  function show(title, text) {
    _loaded = title;
    $('acctTitle').value = title;
    $('editor').value = text;
    root.TP_RENDER.renderScript(text);
    root.TP_RENDER.draw();
    root.TP_PARAMS.save();
    root.tpUpdateStTitle(title);
  }

  // The list's "载入": the list is the cloud's, so it brings the cloud copy even when a local
  // copy of the title exists.
  function doAcctLoad(title) { return cloudLoad(title, false); }

  function doAcctDel(title) {
    if (!root.flagOn('cloudSync')) { root.toast(OFF); return Promise.resolve(); }
    if (!root.confirm('确定删除云端稿件《' + title + '》？删除后 30 天内可在工作台「台词库 → 回收站」恢复。')) return Promise.resolve();
    // As the workbench's library deletes: the local copy goes too, once newer text only it
    // holds is in the recycle bin.
    return call(root.Repo.remove(title)).then(function (r) {
      if (!r.ok && r.status !== 404) { root.toast('删除失败：' + (r.err || '删除失败')); return; }
      root.toast('已删除《' + title + '》' + (r.kept ? '（云端存不下的新内容留在了本机）' : ''));
      refreshAcctList();
    }, function () { root.toast(NET); });
  }

  // ---- a start from the workbench

  var _goSeen = Date.now(); // starts before this page are its own start-up's business

  /* The workbench started `title` (the dock pointer's `go` is newer than the last one taken):
     the stage's edits of the script it holds are stored first (as at the end of a show), then
     the started script comes in and the address names it, so a reload keeps it. While playing
     nothing changes under the streamer: it says so instead. */
  function takeStart(d) {
    if (!d || typeof d.title !== 'string' || !d.title.trim() || typeof d.go !== 'number' || d.go <= _goSeen) return;
    _goSeen = d.go;
    var title = d.title;
    if (root.tpState && root.tpState.playing) {
      root.toast('工作台要开始演出《' + title + '》：先暂停这一场，再到工作台点「开始演出」');
      return;
    }
    var own = { yes: false };
    var cur = root.tpPickTitle(own);
    var text = $('editor').value;
    var kept = cur && root.Repo.getLocal(cur);
    if (!blank(text) && text.trim() !== root.Repo.WELCOME_PLACEHOLDER.trim() && !(kept && kept.text === text.trim())) {
      root.Repo.save(cur, text, '', { own: own.yes ? cur : '' });
    }
    var search = '?title=' + encodeURIComponent(title).replace(/\./g, '%2E');
    var picked = root.Repo.stageLoad(search, '');
    if (!picked.handedOver || picked.handTitle !== title) return;
    root.history.replaceState(null, '', root.location.pathname + search);
    root.__tpHandTitle = title;
    show(title, picked.text);
    root.toast('已换成工作台开始的《' + title + '》');
  }

  function onAuth(res) {
    res = res || {};
    var exp = typeof res.expires_at === 'number' ? res.expires_at * 1000 : 0;
    root.TPAuth.adopt({ token: res.token, email: res.account, exp: exp });
    init();
    root.TPAuthUI.close();
    refreshAccount();
    root.toast((res.isNew ? '注册成功并已登录 ' : '登录成功 ') + (res.account || ''));
  }

  // ---- start-up

  var H = root.TP_HOOKS;
  H.on('account', function () {
    root.TPAuth.init();
    refreshAccount();
  });
  H.on('cloudLoad', function (ctx) { cloudLoad(ctx.title, true); });
  H.on('topbar', function () {
    // Escape closes the login dialog, also from inside its fields, before the stage's keys.
    document.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' || e.defaultPrevented || !$('mLogin') || !$('mLogin').classList.contains('show')) return;
      e.preventDefault();
      root.TPAuthUI.close();
    }, true);
    $('btnCloud').addEventListener('click', pushFromTopBar);
    root.addEventListener('storage', function (e) {
      if (e.key !== root.Repo.HANDOFF_KEY || !e.newValue) return;
      var d = null;
      try { d = JSON.parse(e.newValue); } catch (err) { d = null; }
      takeStart(d);
    });
    $('acctPush').addEventListener('click', function () { doAcctPush(); });
    $('acctLogout').addEventListener('click', doAcctLogout);
    $('acctLogin').addEventListener('click', function () {
      var back = root.location.pathname + root.location.search;
      root.location.href = view.token ? 'console.html' : 'console.html?back=' + encodeURIComponent(back);
    });
    // Opening the settings dialog checks the gate first, then fetches the list.
    $('btnSettings').addEventListener('click', function () {
      try {
        var gate = listGate();
        if (gate) $('acctList').textContent = gate;
        else refreshAcctList();
      } catch (e) {
        $('acctList').textContent = '云端稿库暂时不可用：' + (e && e.message);
      }
    });
  });

  root.TP_ACCOUNT = {
    init: init,
    isLoggedIn: function () { return !!view.token; },
    email: function () { return view.email; },
    token: function () { return view.token; },
    ready: function () { return view.ready; },
    logout: function () { root.TPAuth.logout('logout'); view.token = ''; view.email = ''; },
    syncGet: syncGet, syncPut: syncPut, syncList: syncList, syncDel: syncDel,
    handleAuthLost: handleAuthLost,
    onAuth: onAuth // the login dialog's success, through TP_AUTH_CONFIG in the page
  };
  root.refreshAccount = refreshAccount;
  root.refreshAcctList = refreshAcctList;
  root.requireLogin = requireLogin;
  root.doAcctPush = doAcctPush;
  root.doAcctLoad = doAcctLoad;
  root.doAcctDel = doAcctDel;
  root.doAcctLogout = doAcctLogout;
})(window);

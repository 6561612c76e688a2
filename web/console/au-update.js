/* console/au-update.js: the "软件更新" card of the about view and its upgrade log. One button
   checks the web resources first (offered, applied on a second click) and the program
   installer second (installed at once); in the desktop shell three background tasks run after
   load: the web folder's health confirmation, a silent program check and a silent web update.
   The update server is the setting tp_update_base (an https address); without one the card
   says that updates are not configured.
   Requires: TPKit, toast, esc.
   Optional: __VELTRA__ (the shell bridge), __TP_DESKTOP__ (set by boot in the desktop shell),
   __AU_TEST__ (tests: no reload after an update).
   Publishes: AU_UPDATE_MANIFEST, AU_WEB_MANIFEST, AU_LOG_KEY, AU_FIRST_KEY, _auPendingWeb,
   auVersionFromDom, auShellVersion, auSetState, auSetHint, auCheckUpdate, auOfferWebUpdate,
   auDoWebUpdate, auCheckProgramUpdate, auLogLoad, auLogSave, auLogSeed, auLogAdd, auLogMark,
   auLogReconcile, auStateHome, auLogInit, auLogRender.
   Sections: settings · shell and version · pill and hint · the button · the program channel ·
   upgrade log · rendering · background tasks and start-up */
(function (root) {
  'use strict';

  var doc = root.document, K = root.TPKit;
  function $(id) { return doc.getElementById(id); }

  // ---- settings

  // The update server: an https address without a trailing "/", or '' when none is set.
  function updateBase() {
    var v = String(K.store.get('tp_update_base', '') || '').trim().replace(/\/+$/, '');
    return /^https:\/\/[^\s/]+(\/[^\s]*)?$/i.test(v) ? v : '';
  }
  var base = updateBase();
  root.AU_UPDATE_MANIFEST = base ? base + '/dl/update.json' : '';
  root.AU_WEB_MANIFEST = base ? base + '/dl/web-manifest.json' : '';
  root.AU_LOG_KEY = 'tp_update_log_v1';
  root.AU_FIRST_KEY = 'tp_first_run_v1';
  root._auPendingWeb = null;

  var HOUR = 3600 * 1000;
  var NOT_CONFIGURED = '还没有配置更新服务器，暂时无法检查更新。';

  // ---- shell and version

  function bridge() {
    var b = root.__VELTRA__;
    return b && typeof b.invoke === 'function' ? b : null;
  }
  function invoke(name, args) {
    var b = bridge();
    if (!b) return Promise.reject('不在桌面程序里');
    return Promise.resolve().then(function () { return b.invoke(name, args || {}); });
  }
  function msg(e) { return typeof e === 'string' ? e : e && e.message ? e.message : String(e); }
  function str(v) { return typeof v === 'string' ? v : ''; }

  function auVersionFromDom() {
    var row = $('aboutVerRow');
    var m = row ? /版本 v([0-9.]+)/.exec(row.textContent || '') : null;
    return m ? m[1] : '';
  }

  function auShellVersion() {
    if (!bridge()) return Promise.resolve(auVersionFromDom());
    return invoke('app_version').then(function (v) { return str(v) || auVersionFromDom(); },
      function () { return auVersionFromDom(); });
  }

  // ---- pill and hint

  var PILLS = ['ok', 'warn', 'info', 'run', 'mut'];
  var HINTS = { ok: '#0C7C5B', warn: '#C0392B' };

  function auSetState(text, cls) {
    var p = $('auStatePill');
    if (!p) return;
    p.textContent = text || '';
    p.className = 'ab-pill ' + (PILLS.indexOf(cls) >= 0 ? cls : 'mut');
  }

  function auSetHint(text, cls) {
    var h = $('auUpdHint');
    if (!h) return;
    h.textContent = text || '';
    h.style.color = HINTS[cls] || '#8A97AD';
  }

  function btnText(btn, text) { if (btn) btn.textContent = text; }

  // n files / kb of a web check answer, for the texts.
  function amounts(c) {
    return { n: (c.changed || []).length, kb: Math.round((Number(c.download_bytes) || 0) / 1024) };
  }
  function sizeText(a) { return '（' + a.n + ' 个文件 / ' + a.kb + 'KB）'; }

  // ---- the button

  function auCheckUpdate() {
    var btn = $('auUpdBtn');
    if (!bridge()) {
      auSetState('网页版', 'mut');
      auSetHint('当前是网页版，无法自动更新；请到官网重新下载安装包。');
      return Promise.resolve();
    }
    if (!root.AU_WEB_MANIFEST) {
      auSetState('未配置', 'mut');
      auSetHint(NOT_CONFIGURED);
      return Promise.resolve();
    }
    if (root._auPendingWeb) {
      var offer = root._auPendingWeb;
      root._auPendingWeb = null;
      return auDoWebUpdate(btn, offer);
    }
    if (btn) btn.disabled = true;
    btnText(btn, '检查中…');
    auSetState('检查中…', 'run');
    auSetHint('正在检查最新版本…');
    return invoke('check_web_update', { url: root.AU_WEB_MANIFEST }).then(function (c) {
      if (c && c.has_update === true && Array.isArray(c.changed) && c.changed.length) return auOfferWebUpdate(btn, c);
      return auCheckProgramUpdate(btn, c);
    }, function (webErr) {
      return auCheckProgramUpdate(btn, null).catch(function () {
        auSetHint('检查更新失败：' + msg(webErr), 'warn');
        auSetState('稳定版', 'mut');
        btnText(btn, '检查更新');
      });
    }).then(function () {
      if (btn) {
        btn.disabled = false;
        if (btn.textContent === '检查中…') btn.textContent = '检查更新';
      }
    });
  }

  function auOfferWebUpdate(btn, c) {
    var a = amounts(c), v = str(c.remote_version);
    root._auPendingWeb = c;
    auSetState('发现新版本 v' + v, 'info');
    auSetHint('发现新版本 v' + v + sizeText(a) + '，点「立即更新」下载覆盖。');
    if (btn) btn.disabled = false;
    btnText(btn, '立即更新');
  }

  // The release notes next to the web resources; '' when there are none.
  function webNotes(c) {
    var b = str(c.base_url).replace(/\/+$/, '');
    return invoke('check_update', { url: b + '/version.json' })
      .then(function (d) { return d && typeof d.notes === 'string' ? d.notes : ''; }, function () { return ''; });
  }

  function webRecord(c, notes, fallback) {
    return { type: 'web', from: str(c.local_version), to: str(c.remote_version), time: Date.now(), applied: Date.now(),
      status: 'success', size: Number(c.download_bytes) || 0, notes: notes || fallback, channel: 'web',
      files: (c.changed || []).map(function (f) { return { p: str(f.path), s: Number(f.size) || 0 }; }) };
  }

  function reloadSoon() {
    if (root.__AU_TEST__) return;
    setTimeout(function () { root.location.reload(); }, 1500);
  }

  function applyArgs(c) { return { baseUrl: c.base_url, files: c.changed, version: c.remote_version }; }

  function auDoWebUpdate(btn, c) {
    var a = amounts(c), v = str(c.remote_version);
    if (btn) btn.disabled = true;
    btnText(btn, '更新中…');
    auSetState('更新中…', 'run');
    auSetHint('正在下载 v' + v + sizeText(a) + '…');
    return invoke('apply_web_update', applyArgs(c)).then(function () {
      return webNotes(c).then(function (notes) {
        auLogAdd(webRecord(c, notes, '界面资源热更新（' + a.n + ' 个文件）'));
        auSetHint('已更新到 v' + v + sizeText(a) + '，页面即将自动刷新生效。', 'ok');
        auSetState('已更新到 v' + v, 'ok');
        root.toast('界面已更新到 v' + v + '，页面即将自动刷新…');
        btnText(btn, '检查更新');
        reloadSoon();
      });
    }, function (e) {
      auSetHint('更新失败：' + msg(e) + '（已保持原样，可稍后重试）', 'warn');
      auSetState('更新失败', 'warn');
      btnText(btn, '立即更新');
      // The offer stays, so that the button tries the same files again.
      root._auPendingWeb = c;
    }).then(function () { if (btn) btn.disabled = false; });
  }

  // ---- the program channel

  // Rejects only when neither channel got an answer (the caller then shows the web failure).
  function auCheckProgramUpdate(btn, c) {
    var webVer = c ? str(c.remote_version) || str(c.local_version) : '';
    return auShellVersion().then(function (cur) {
      return invoke('check_update', { url: root.AU_UPDATE_MANIFEST }).then(function (d) {
        return { cur: cur, d: d && typeof d === 'object' ? d : {} };
      }, function (e) {
        if (!c) throw e;
        return { cur: cur, d: {} };
      });
    }).then(function (r) {
      var cur = r.cur, d = r.d, ver = str(d.version), url = str(d.url);
      if (ver && url && cur && ver !== cur) {
        btnText(btn, '更新中…');
        auSetState('发现新版本 v' + ver, 'info');
        auSetHint('正在下载 v' + ver + '，完成后会自动安装并重启…');
        auLogAdd({ type: 'app', from: cur, to: ver, time: Date.now(), status: 'installing', size: Number(d.size) || 0,
          notes: str(d.notes), url: url, md5: str(d.md5), channel: str(d.channel) || 'stable' });
        auSetState('更新中…', 'run');
        return invoke('install_update', { url: url, md5: str(d.md5) }).then(function (answer) {
          auSetHint(str(answer) || '已开始安装 v' + ver + '，程序将自动重启', 'ok');
          auSetState('正在安装…', 'run');
        }, function (e) {
          auLogMark(ver, 'failed', { error: msg(e) });
          auSetHint('更新失败：' + msg(e) + '（可到官网手动下载）', 'warn');
          auSetState('更新失败', 'warn');
          btnText(btn, '检查更新');
        });
      }
      var v = webVer || cur || '';
      if (!v) {
        auSetHint('暂时读不到版本号，无法比较（可到官网核对最新版）。', 'warn');
        auSetState('稳定版', 'mut');
      } else {
        auSetHint('已是最新版本（v' + v + '）', 'ok');
        auSetState('已是最新版本', 'ok');
      }
      btnText(btn, '检查更新');
    });
  }

  // ---- upgrade log

  function auLogLoad() {
    var v = K.store.getJSON(root.AU_LOG_KEY, []);
    return Array.isArray(v) ? v.filter(function (r) { return r && typeof r === 'object'; }) : [];
  }
  function auLogSave(log) { K.store.setJSON(root.AU_LOG_KEY, log); }

  function auLogSeed(version) {
    var first = Number(K.store.get(root.AU_FIRST_KEY, ''));
    if (!first || !isFinite(first)) {
      first = Date.now();
      K.store.set(root.AU_FIRST_KEY, String(first));
    }
    var log = [{ type: 'baseline', from: '', to: version || auVersionFromDom() || '未知', time: first, applied: first,
      status: 'installed', notes: '当前安装版本', size: 0, channel: 'stable', url: '', md5: '' }];
    auLogSave(log);
    return log;
  }

  function auLogAdd(rec) {
    var log = auLogLoad();
    for (var i = 0; i < log.length; i++) if (log[i].status === 'installing' && log[i].to === rec.to) return;
    log.push(rec);
    auLogSave(log);
    auLogRender();
  }

  function auLogMark(to, status, extra) {
    var log = auLogLoad();
    for (var i = log.length - 1; i >= 0; i--) {
      var r = log[i];
      if (r.to !== to || (r.status !== 'installing' && r.status !== 'failed')) continue;
      r.status = status;
      for (var k in extra || {}) if (Object.prototype.hasOwnProperty.call(extra, k)) r[k] = extra[k];
      if (status === 'success' && !r.applied) r.applied = Date.now();
      break;
    }
    auLogSave(log);
    auLogRender();
  }

  function auLogReconcile(cur) {
    var now = Date.now(), page = auVersionFromDom();
    var running = [cur, page].filter(function (v) { return !!v; });
    var log = auLogLoad(), changed = false;
    log.forEach(function (r) {
      if (r.status !== 'installing') return;
      if (running.indexOf(r.to) >= 0) {
        r.status = 'success';
        r.applied = now;
        changed = true;
      } else if (now - (Number(r.time) || 0) > HOUR) {
        r.status = 'failed';
        if (!r.error) r.error = '安装未完成（可能是网络中断或你取消了更新）';
        changed = true;
      }
    });
    if (!changed) return;
    auLogSave(log);
    auLogRender();
    auStateHome();
  }

  // Settles the pill once no install is pending any more.
  function auStateHome() {
    var pending = auLogLoad().some(function (r) { return r.status === 'installing'; });
    var p = $('auStatePill'), now = p ? p.textContent : '';
    if (pending || (now !== '更新中…' && now !== '正在安装…')) return;
    var v = auVersionFromDom();
    if (v) {
      auSetState('已是最新版本 v' + v, 'ok');
      auSetHint('当前就是最新版本 v' + v + '。');
    } else {
      auSetState('稳定版', 'mut');
      auSetHint('');
    }
    var btn = $('auUpdBtn');
    if (btn) {
      btn.disabled = false;
      if (btn.textContent !== '检查中…') btn.textContent = '检查更新';
    }
  }

  // ---- rendering

  function fmtSize(n) {
    n = Number(n) || 0;
    if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
    if (n >= 1024) return Math.round(n / 1024) + ' KB';
    if (n > 0) return n + ' B';
    return '—';
  }
  function pad(x) { return (x < 10 ? '0' : '') + x; }
  function fmtTime(t) {
    var d = new Date(Number(t) || 0);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + pad(d.getHours()) + ':' +
      pad(d.getMinutes());
  }
  function ago(t) {
    var s = Math.max(0, (Date.now() - (Number(t) || 0)) / 1000);
    if (s < 60) return '刚刚';
    if (s < 3600) return Math.floor(s / 60) + ' 分钟前';
    if (s < 86400) return Math.floor(s / 3600) + ' 小时前';
    if (s < 2592000) return Math.floor(s / 86400) + ' 天前';
    return Math.floor(s / 2592000) + ' 个月前';
  }

  var KINDS = {
    baseline: ['mut', '已安装'], success: ['ok', '更新成功'], failed: ['bad', '更新失败'], other: ['run', '更新中'],
  };

  function item(r) {
    var e = root.esc, base = r.type === 'baseline';
    var kind = base ? KINDS.baseline : KINDS[r.status] && r.status !== 'installed' ? KINDS[r.status] : KINDS.other;
    var h = '<li class="au-item au-' + kind[0] + '"><i class="au-dot"></i><div class="au-body"><div class="au-head">' +
      '<b>v' + e(r.to) + '</b> <span class="au-tag au-' + kind[0] + '">' + kind[1] + '</span>';
    if (base) h += ' <span class="au-from">当前版本</span>';
    else if (r.from) h += ' <span class="au-from">↑ 来自 v' + e(r.from) + '</span>';
    h += '</div><div class="au-meta">';
    if (base) {
      h += '初始安装';
    } else {
      h += '<b>' + (r.type === 'web' ? '界面资源' : '应用完整包') + '</b> · 下载 ' + e(fmtSize(r.size)) + ' · ' +
        (r.type === 'web' ? '热更新' : r.channel === 'stable' || !r.channel ? '稳定版' : e(r.channel));
    }
    h += '</div><div class="au-meta">时间 ' + e(fmtTime(r.time)) + '（' + e(ago(r.time)) + '）</div>';
    if (r.md5) h += '<div class="au-meta">校验 MD5 ' + e(String(r.md5).slice(0, 12)) + '…</div>';
    if (r.status === 'failed' && r.error) h += '<div class="au-err">失败原因：' + e(r.error) + '</div>';
    var fold = false, notes = str(r.notes);
    if (notes) {
      if (notes.length > 110) {
        fold = true;
        h += '<div class="au-notes"><span class="au-short">' + e(notes.slice(0, 90)) + '…</span><span class="au-long">' +
          e(notes) + '</span></div>';
      } else {
        h += '<div class="au-notes">' + e(notes) + '</div>';
      }
    }
    var files = Array.isArray(r.files) ? r.files : [];
    if (files.length) {
      h += '<div class="au-files">更新文件（' + files.length + '）<ul>';
      files.forEach(function (f, i) {
        if (i >= 4) fold = true;
        h += '<li' + (i >= 4 ? ' class="au-more"' : '') + '>· ' + e(f && f.p) + ' ' + e(fmtSize(f && f.s)) + '</li>';
      });
      h += '</ul></div>';
    }
    if (fold) h += '<button type="button" class="au-toggle">展开全部 ▾</button>';
    return h + '</div></li>';
  }

  function auLogRender() {
    var list = $('auLogList'), empty = $('auLogEmpty'), count = $('auLogCount');
    if (!list) return;
    var log = auLogLoad();
    var n = log.filter(function (r) { return r.type !== 'baseline'; }).length;
    if (count) count.textContent = n ? n + ' 次更新' : '';
    if (empty) empty.hidden = log.length > 0;
    list.innerHTML = log.slice().reverse().map(item).join('');
  }

  function onToggle(ev) {
    var b = ev.target && ev.target.closest ? ev.target.closest('.au-toggle') : null;
    if (!b) return;
    var li = b.closest('.au-item');
    var open = li.classList.toggle('open');
    b.textContent = open ? '收起 ▴' : '展开全部 ▾';
  }

  // ---- background tasks and start-up

  function auLogInit() {
    return auShellVersion().then(function (v) {
      if (!auLogLoad().length) auLogSeed(v || auVersionFromDom());
      else auLogReconcile(v);
      auLogRender();
      var p = $('auStatePill');
      if (!bridge()) auSetState('网页版', 'mut');
      else if (p && !p.textContent) auSetState('稳定版', 'mut');
      if (bridge() && !root.AU_WEB_MANIFEST) auSetHint(NOT_CONFIGURED);
    });
  }

  function silentProgramCheck() {
    if (!root.AU_UPDATE_MANIFEST) return;
    auShellVersion().then(function (cur) {
      return invoke('check_update', { url: root.AU_UPDATE_MANIFEST }).then(function (d) {
        var v = d && typeof d === 'object' ? str(d.version) : '';
        if (!v || !cur || v === cur) return;
        root.toast('发现新版本 v' + v + '，可在左侧「关于」页一键更新');
        auSetState('发现新版本 v' + v, 'info');
      });
    }).catch(function () { /* silent */ });
  }

  function silentWebUpdate() {
    if (!root.AU_WEB_MANIFEST) return;
    invoke('check_web_update', { url: root.AU_WEB_MANIFEST }).then(function (c) {
      if (!c || c.has_update !== true || !Array.isArray(c.changed) || !c.changed.length) return;
      var a = amounts(c), v = str(c.remote_version);
      return invoke('apply_web_update', applyArgs(c)).then(function () {
        if (root._auPendingWeb) root._auPendingWeb = null;  // applied already
        auSetState('已更新到 v' + v, 'ok');
        auSetHint('界面资源已自动更新到 v' + v + sizeText(a) + '，重启程序后生效。', 'ok');
        return webNotes(c).then(function (notes) {
          auLogAdd(webRecord(c, notes, '界面资源自动热更新（' + a.n + ' 个文件）'));
          root.toast('界面已自动更新到 v' + v + '，页面即将自动刷新…');
          reloadSoon();
        });
      });
    }).catch(function () { /* silent */ });
  }

  function start() {
    var btn = $('auUpdBtn');
    if (btn) btn.addEventListener('click', function () { auCheckUpdate(); });
    var list = $('auLogList');
    if (list) list.addEventListener('click', onToggle);
    auLogInit();
    if (!bridge()) return;
    setInterval(function () { auShellVersion().then(auLogReconcile); }, 30000);
    doc.addEventListener('visibilitychange', function () {
      if (doc.visibilityState === 'visible') auShellVersion().then(auLogReconcile);
    });
    if (root.__TP_DESKTOP__ !== true) return;
    // Late enough that a page which breaks while starting never confirms its folder.
    setTimeout(function () { invoke('web_health_ok').catch(function () { /* silent */ }); }, 4000);
    setTimeout(silentProgramCheck, 8000);
    setTimeout(silentWebUpdate, 12000);
  }

  root.auVersionFromDom = auVersionFromDom;
  root.auShellVersion = auShellVersion;
  root.auSetState = auSetState;
  root.auSetHint = auSetHint;
  root.auCheckUpdate = auCheckUpdate;
  root.auOfferWebUpdate = auOfferWebUpdate;
  root.auDoWebUpdate = auDoWebUpdate;
  root.auCheckProgramUpdate = auCheckProgramUpdate;
  root.auLogLoad = auLogLoad;
  root.auLogSave = auLogSave;
  root.auLogSeed = auLogSeed;
  root.auLogAdd = auLogAdd;
  root.auLogMark = auLogMark;
  root.auLogReconcile = auLogReconcile;
  root.auStateHome = auStateHome;
  root.auLogInit = auLogInit;
  root.auLogRender = auLogRender;

  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start);
  else start();
})(typeof window !== 'undefined' ? window : globalThis);

/* console/live-session.js: the live session's control in the live view: the local key, the
   viewer-account login (through the local service, else the local assistant and the sid flag),
   room resolution, the collector daemon's capture first, start / poll / stop, the run log, the
   always-visible status bar, the platform buttons, the steps and badges. `_lvStartTs` is the one
   sign of a live session. The local service's control paths and the daemon are on other bases
   than apiBase(), so they are reached with fetch here, each request with its own limit.
   Requires: apiBase, conShell, conSite, toast, lvAuthHeader, lvResolveBase, lvCtl,
   lvSubscribe, lvCloudStop.
   Calls later: lvRefreshStats, lvLoopPaint, lvRightTab.
   Optional: TP_PROD_BASE (the production service base).
   Publishes: _lvProfile, _lvLogged, _lvNodeOK, _lvLocalKey, _lvStartTs, _lvPanelInited,
   _lvCoreBase, _lvResolveErr, lvEnsureKey, lvLocalAuthHeader, lvCheckLogin, lvOpenLogin,
   lvLaunchHelper, lvPollHelperLogin, lvPollLogin, lvResolveRoom, lvFillFromShare, lvCoreBase,
   lvStartViaCore, lvStartCollect, lvPoll, lvStopCollect, lvShowLogs, lvInitPanel,
   lvSyncTopbar, lvPlatform, lvGoRecap, renderLive.
   Sections: state · requests · local key · login · local assistant · rooms · daemon ·
   start / poll / stop · run log · status bar · view */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }

  // ---- state
  var LOCAL_SRV = 'http://127.0.0.1:8788';
  var LOGIN_MS = 15000;       // a public page's call to this computer may hang without failing
  var POLL_MS = 3000;
  var LOGIN_TRIES = 41;       // about 2 minutes of checks after the QR window opened
  var HELPER_TRIES = 161;     // about 8 minutes of waiting for the assistant's report
  var HELPER_WAIT_MS = 3500;
  var SWITCH_MS = 1800;       // the old collector lets go of the browser profile
  var FREE_MS = 8000;         // at most this much more while it is still closing its browser

  root._lvProfile = 'douyin_viewer_default';
  root._lvLogged = null;
  root._lvNodeOK = true;
  root._lvLocalKey = null;
  root._lvStartTs = 0;
  root._lvPanelInited = false;
  root._lvCoreBase = undefined; // undefined: not probed yet; null: no daemon answered
  root._lvResolveErr = '';

  var S = {
    keyP: null, pollTimer: 0, pollGen: 0, topTimer: 0, loginTimer: 0, helperTimer: 0,
    starting: false, collecting: false, coreP: null
  };

  function query(name) {
    try { return new root.URLSearchParams(root.location.search).get(name); } catch (e) { return null; }
  }
  function localPage() { return ['127.0.0.1', 'localhost', '::1', '[::1]'].indexOf(root.location.hostname) >= 0; }
  function two(n) { return (n < 10 ? '0' : '') + n; }
  function cfg() { return root.conSite.cfg() || {}; }
  // The platform's live web host and web domain: settings of the site, these by default.
  function liveHost() { var h = cfg().lv_live_host; return typeof h === 'string' && h ? h : 'live.douyin.com'; }
  function webDomain() { var d = cfg().lv_web_domain; return typeof d === 'string' && d ? d : 'douyin.com'; }
  function reEsc(s) { return String(s).replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }
  function hostRoom() { return new RegExp('(?:' + reEsc(liveHost()) + '/|reflow/)(\\d{5,25})'); }

  // ---- requests

  // fetch with a time limit (0: none): resolves {ok, status, body}; rejects with the browser's
  // error (an abort has the name AbortError).
  function call(url, opts) {
    opts = opts || {};
    var ctl = typeof root.AbortController === 'function' ? new root.AbortController() : null;
    var ms = opts.timeout === undefined ? 12000 : opts.timeout;
    var timer = ctl && ms ? setTimeout(function () { ctl.abort(); }, ms) : 0;
    var init = { method: opts.method || 'GET', headers: opts.headers || root.lvAuthHeader(), cache: 'no-store' };
    if (opts.body !== undefined) init.body = JSON.stringify(opts.body);
    if (ctl) init.signal = ctl.signal;
    return root.fetch(url, init).then(function (r) {
      return r.text().then(function (raw) {
        var j = null;
        try { j = JSON.parse(raw); } catch (e) { j = null; }
        return { ok: r.ok, status: r.status, body: j && typeof j === 'object' && !Array.isArray(j) ? j : {} };
      });
    }).then(function (out) { clearTimeout(timer); return out; }, function (e) { clearTimeout(timer); throw e; });
  }

  function lvApi(name) { return root.lvCtl() + '/api/live/collector/' + name; }

  // A collector path with the local key. A 401 means the key is missing or stale (the service
  // made a new one): it is fetched once more and, when that gives another key, asked again.
  function ctl(name, opts) {
    opts = opts || {};
    return lvEnsureKey().then(function (had) {
      var o = { method: opts.method, body: opts.body, timeout: opts.timeout, headers: lvLocalAuthHeader() };
      return call(lvApi(name) + (opts.query || ''), o).then(function (r) {
        if (r.status !== 401) return r;
        root._lvLocalKey = null;
        return lvEnsureKey().then(function (k) {
          if (!k || k === had) return r;
          o.headers = lvLocalAuthHeader();
          return call(lvApi(name) + (opts.query || ''), o);
        });
      });
    });
  }

  function errOf(r, fallback) { return r && r.body && typeof r.body.err === 'string' && r.body.err ? r.body.err : fallback; }

  // ---- local key

  /* lvEnsureKey(): a promise of the local key, fetched once per page (again after
     lvColReconnect forgets it); '' when the local service gives none, and then the header
     stays out. */
  function lvEnsureKey() {
    if (root._lvLocalKey !== null) return Promise.resolve(root._lvLocalKey);
    if (!S.keyP) {
      S.keyP = call(root.lvCtl() + '/api/live/local-key', { timeout: 5000 }).then(function (r) {
        return r.ok && r.body.ok !== false && typeof r.body.key === 'string' ? r.body.key : '';
      }, function () { return ''; }).then(function (k) {
        S.keyP = null;
        root._lvLocalKey = k;
        return k;
      });
    }
    return S.keyP;
  }

  function lvLocalAuthHeader() {
    var h = root.lvAuthHeader();
    if (root._lvLocalKey) h['X-TP-Local-Key'] = root._lvLocalKey;
    return h;
  }

  // ---- login

  // The login tip and the setup badge: styles on, run, success, error (or none).
  function tip(text, style) {
    var el = $('lvLoginTip');
    el.textContent = text;
    el.setAttribute('data-style', style || '');
  }
  function badge(text, style) {
    var el = $('lvSetupState');
    el.textContent = text;
    el.setAttribute('data-style', style || '');
  }
  function step(n, done) { $('lvStep' + n).classList.toggle('done', !!done); }
  function helperBox(on) { $('lvHelperBox').hidden = !on; }

  function loginState(body) {
    var ps = Array.isArray(body.profiles) ? body.profiles : [];
    var has = function (s) { return ps.some(function (p) { return p && p.state === s; }); };
    return has('logged') ? 'logged' : has('unknown') ? 'unknown' : 'none';
  }

  function paintLogged() {
    badge('已登录', 'on');
    step(1, true);
    root._lvLogged = true;
  }

  /* lvCheckLogin(): a promise of the login flag, with the tip, badge and step painted. Stored
     credentials not yet checked with the platform never count as logged in. */
  function lvCheckLogin() {
    return root.lvResolveBase().then(function () {
      if (!root._lvLocalSrv && !localPage() && root.apiBase() !== '/teleprompter' && !root._lvCollectorOK) {
        tip('本机助手没在运行', 'error');
        badge('缺本机服务');
        step(1, false);
        root._lvLogged = false;
        helperBox(true);
        return false;
      }
      helperBox(false);
      return ctl('login-status', { query: '?profile=' + encodeURIComponent(root._lvProfile) }).then(function (r) {
        if (!r.ok) throw new Error('status ' + r.status);
        root._lvNodeOK = r.body.node === true;
        var st = loginState(r.body);
        if (st === 'logged') {
          tip('✓ 已登录（已向抖音校验），采集器可直接使用', 'success');
          paintLogged();
          return true;
        }
        step(1, false);
        root._lvLogged = false;
        if (st === 'unknown') {
          tip('本地有登录凭证（采集中自动校验），点「扫码登录」可强制重扫', 'success');
          badge('凭证待校验');
        } else if (!root._lvNodeOK) {
          tip('本机未检测到 Node 运行环境，采集功能不可用', 'error');
          badge('缺运行环境');
        } else {
          tip('还没登录，点左边按钮扫码');
          badge('未登录');
        }
        return false;
      });
    }).catch(function () {
      tip('状态查询失败（服务未就绪？）', 'error');
      return false;
    });
  }

  function stopLoginPolls() {
    clearTimeout(S.loginTimer); S.loginTimer = 0;
    clearTimeout(S.helperTimer); S.helperTimer = 0;
  }

  /* lvPollLogin(): checks the login every 3000 ms without repainting the tip on every miss;
     logged: the state is painted and "登录成功"; after the 41st miss "扫码超时，请重试". */
  function lvPollLogin() {
    stopLoginPolls();
    var tries = 0;
    function tick() {
      S.loginTimer = setTimeout(function () {
        tries++;
        ctl('login-status', { query: '?profile=' + encodeURIComponent(root._lvProfile) }).then(function (r) {
          return r.ok && loginState(r.body) === 'logged';
        }, function () { return false; }).then(function (logged) {
          if (!S.loginTimer) return;
          if (logged) {
            S.loginTimer = 0;
            lvCheckLogin();
            root.toast('登录成功');
          } else if (tries >= LOGIN_TRIES) {
            S.loginTimer = 0;
            tip('扫码超时，请重试', 'error');
          } else tick();
        });
      }, POLL_MS);
    }
    tick();
  }

  /* lvOpenLogin(): a fresh QR login of the viewer account (old login state cleared first),
     through the local service; a public page that cannot reach it hands over to the local
     assistant. */
  function lvOpenLogin() {
    return root.lvResolveBase().then(function () {
      if (root._lvLogged === true && !root.confirm('观众小号当前已登录。\n\n【确定】重新扫码（清除当前小号登录态，弹二维码换新号扫）\n【取消】保持现有登录，不弹窗')) {
        tip('已登录，无需扫码；想换号再点「扫码登录」', 'success');
        return;
      }
      tip('正在打开登录窗口…');
      return ctl('open-login', { method: 'POST', body: { profile: root._lvProfile, force: true }, timeout: LOGIN_MS }).then(function (r) {
        if (r.ok && r.body.ok !== false) {
          tip('浏览器窗口已打开，请扫码登录（完成后状态会自动更新）');
          lvPollLogin();
          return;
        }
        if (r.status === 401 || r.status === 403) {
          tip('正在改用本机助手弹窗…', 'error');
          helperBox(true);
          lvLaunchHelper(true);
          return;
        }
        var msg = errOf(r, '启动失败');
        tip(msg, 'error');
        root.toast(msg);
      }, function (e) {
        if (e && e.name === 'AbortError') { lvLaunchHelper(true); return; }
        var msg = e && e.message ? e.message : String(e);
        if (/Failed to fetch|NetworkError|ERR_CONNECTION/i.test(msg)) {
          helperBox(true);
          lvLaunchHelper(true);
          return;
        }
        tip('启动失败：' + msg, 'error');
      });
    });
  }

  // ---- local assistant

  /* lvLaunchHelper(force): opens nuvra://login for this page's sid; 3500 ms later a page that
     still has the focus means no assistant answered, else the service's sid flag is polled. */
  function lvLaunchHelper(force) {
    var rnd = '';
    for (var i = 0; i < 6; i++) rnd += Math.floor(Math.random() * 36).toString(36);
    var sid = 'h' + Date.now().toString(36) + rnd;
    var origin = String(root.location.origin || '');
    var api = /^http/.test(origin) ? origin : '';
    tip('正在唤起本机助手…（浏览器若问「是否打开Nuvra提词器」，点「打开」）');
    var url = 'nuvra://login?profile=' + encodeURIComponent(root._lvProfile) + '&sid=' + encodeURIComponent(sid) +
      '&api=' + encodeURIComponent(api) + (force ? '&force=1' : '');
    try { root.location.href = url; } catch (e) { /* no handler: the focus test below says so */ }
    stopLoginPolls();
    S.helperTimer = setTimeout(function () {
      S.helperTimer = 0;
      if (doc.hasFocus()) {
        tip('没唤起助手：请先下载安装并双击「采集服务.exe」让它常驻，再点扫码', 'error');
        helperBox(true);
        return;
      }
      tip('助手已唤起，请在弹出的窗口里扫码（扫完这里会自动变已登录）');
      lvPollHelperLogin(sid, api);
    }, HELPER_WAIT_MS);
    return sid;
  }

  /* lvPollHelperLogin(sid, api): every 3000 ms asks the service at `api` whether the assistant
     reported a login for `sid`; only that flag travels, the login stays on this computer. */
  function lvPollHelperLogin(sid, api) {
    if (!sid || !api) { lvPollLogin(); return; }
    stopLoginPolls();
    var tries = 0;
    function tick() {
      S.helperTimer = setTimeout(function () {
        tries++;
        call(api + '/api/solvane/helper-login?sid=' + encodeURIComponent(sid), { timeout: 10000 }).then(function (r) {
          return r.ok && r.body.logged === true;
        }, function () { return false; }).then(function (logged) {
          if (!S.helperTimer) return;
          if (logged) {
            S.helperTimer = 0;
            tip('✓ 助手已扫码登录，可以开始采集了', 'success');
            paintLogged();
            root.toast('登录成功');
          } else if (tries >= HELPER_TRIES) {
            S.helperTimer = 0;
            tip('等待扫码超时，请重新点「扫码登录」', 'error');
          } else tick();
        });
      }, POLL_MS);
    }
    tick();
  }

  // ---- rooms

  /* lvResolveRoom(text): a promise of the numeric room id in a room number, a live address or
     a share text; '' when none. Share links are resolved by the service (several bases); what
     went wrong is kept in _lvResolveErr. */
  function lvResolveRoom(text) {
    var t = String(text === undefined || text === null ? '' : text).trim();
    root._lvResolveErr = '';
    if (/^\d{6,25}$/.test(t)) return Promise.resolve(t);
    var m = hostRoom().exec(t);
    if (m) return Promise.resolve(m[1]);
    var urls = t.match(/https?:\/\/[^\s"'<>]+/gi) || [];
    var link = '';
    for (var i = 0; i < urls.length && !link; i++) if (urls[i].indexOf(webDomain()) >= 0) link = urls[i];
    var bare = function () {
      var b = /(?:^|\s)(\d{9,25})(?=\s|$)/m.exec(t);
      return b ? b[1] : '';
    };
    if (!link) return Promise.resolve(bare());
    var bases = [];
    [root.apiBase(), LOCAL_SRV, root.TP_PROD_BASE || LOCAL_SRV].forEach(function (b) {
      b = String(b).replace(/\/+$/, '');
      if (bases.indexOf(b) < 0) bases.push(b);
    });
    var notes = [];
    var k = 0;
    function next() {
      if (k >= bases.length) {
        root._lvResolveErr = notes.join('；').slice(0, 160);
        return bare();
      }
      var base = bases[k++];
      var label = (base || root.location.origin || '').replace(/^[a-z]+:\/\//i, '');
      return call(base + '/api/live/connect', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: { url: link.slice(0, 2000), platform: '抖音' }, timeout: 15000 }).then(function (r) {
        var id = r.body.room_id;
        if (r.body.ok && id !== undefined && id !== null && /^\d{5,25}$/.test(String(id))) return String(id);
        notes.push(label + ':' + (typeof r.body.error === 'string' && r.body.error ? r.body.error : 'ok=' + r.body.ok));
        return next();
      }, function (e) {
        notes.push(label + ':' + String(e && e.message ? e.message : e).slice(0, 40));
        return next();
      });
    }
    return next();
  }

  /* lvFillFromShare(): "从分享文本提取": the share text of the link field (else of the room
     field) resolved into the room field. */
  function lvFillFromShare() {
    var from = $('lvRoomUrl').value.trim() ? $('lvRoomUrl') : $('lvRoom');
    var text = from.value.trim();
    if (!text) { root.toast('把整段分享文字粘进来即可自动提取'); return Promise.resolve(''); }
    return lvResolveRoom(text).then(function (id) {
      if (id) {
        $('lvRoom').value = id;
        lvSyncTopbar();
        root.toast('已提取房间号：' + id);
      } else {
        root.toast('没识别出房间号——链接可能已失效或直播间未开播' + (root._lvResolveErr ? '（' + root._lvResolveErr + '）' : '') + '。请直接填直播间数字房间号');
      }
      return id;
    });
  }

  // ---- daemon

  function daemonPorts() {
    var ports = [];
    var own = Number(query('lanport'));
    if (own > 0 && own < 65536) ports.push(own);
    for (var p = 8791; p <= 8800; p++) if (ports.indexOf(p) < 0) ports.push(p);
    return ports;
  }

  /* lvCoreBase(): a promise of the collector daemon's base on this computer (the first of
     8791-8800 that answers, after a `lanport` the page was given), cached for the page's life;
     null when none answers. */
  function lvCoreBase() {
    if (root._lvCoreBase !== undefined) return Promise.resolve(root._lvCoreBase);
    if (!S.coreP) {
      var ports = daemonPorts();
      var i = 0;
      var next = function () {
        if (i >= ports.length) return null;
        var base = 'http://127.0.0.1:' + ports[i++];
        return call(base + '/api/features', { timeout: 1500 }).then(function (r) { return r.ok ? base : next(); }, next);
      };
      S.coreP = Promise.resolve().then(next).then(function (b) { root._lvCoreBase = b; S.coreP = null; return b; });
    }
    return S.coreP;
  }

  function lvStartViaCore(room) {
    return lvCoreBase().then(function (base) {
      if (!base) return false;
      return call(base + '/solvane/collect?room=' + encodeURIComponent(room), { method: 'POST', body: {}, timeout: 15000 })
        .then(function (r) { return r.ok && r.body.ok === true; });
    }).catch(function () { return false; });
  }

  // ---- start / poll / stop

  function startBtn(busy) {
    var b = $('lvStartBtn');
    b.disabled = !!busy;
    b.textContent = busy ? '启动中…' : '▶ 开始采集弹幕';
  }

  function runBtns(running) {
    $('lvStartBtn').hidden = !!running;
    $('lvCollectStopBtn').hidden = !running;
  }

  function beginSession() {
    if (!root._lvStartTs) root._lvStartTs = Date.now();
    lvSyncTopbar();
  }

  function endSession() {
    root._lvStartTs = 0;
    S.collecting = false;
    lvSyncTopbar();
    root.lvRefreshStats();
  }

  function wait(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  // After a switch: waits while the old collector still closes its browser (it holds the profile).
  function whileClosing(until) {
    return ctl('status', { timeout: 5000 }).then(function (r) {
      var busy = r.ok && Array.isArray(r.body.collectors) && r.body.collectors.length > 0;
      if (!busy || Date.now() > until) return;
      return wait(500).then(function () { return whileClosing(until); });
    }, function () { /* the start will tell */ });
  }

  /* lvStartCollect(): "▶ 开始采集弹幕": resolves the room, asks about the login, switches rooms
     (stop, 1800 ms), then the daemon's capture first, else the Node collector; the session
     starts on success. Resolves true when a collector started. */
  function lvStartCollect() {
    if (S.starting) return Promise.resolve(false);
    S.starting = true;
    var done = function (v) { S.starting = false; startBtn(false); return v; };
    return root.lvResolveBase().then(function () {
      var roomEl = $('lvRoom');
      var room = roomEl.value.trim();
      if (!room) {
        var m = hostRoom().exec($('lvRoomUrl').value || '');
        if (m) { room = m[1]; roomEl.value = room; }
      }
      if (room && !/^\d{6,25}$/.test(room)) {
        tip('正在解析分享链接里的房间号…');
        return lvResolveRoom(room).then(function (id) {
          if (!id) {
            root.toast('分享链接解析失败：可能已失效或未开播，请直接填直播间数字房间号');
            tip('分享链接解析失败，请直接填直播间数字房间号', 'error');
            return null;
          }
          roomEl.value = id;
          lvSyncTopbar();
          root.toast('已解析房间号：' + id);
          return id;
        });
      }
      return room;
    }).then(function (room) {
      if (room === null) return false;
      if (!room) { root.toast('请先填写直播间号（第 2 步）'); return false; }
      lvSyncTopbar();
      var login = root._lvLogged === false ? lvCheckLogin() : Promise.resolve(true);
      return login.then(function (ok) {
        if (!ok && root._lvLogged === false) {
          var go = root.confirm('还没有登录观众小号。\n\n【去登录】推荐：登录后弹幕最全，礼物/进场都能看到。\n【先试试】不登录也能抓部分弹幕，但可能漏很多。\n\n点「确定」去登录，点「取消」先试试。');
          if (go) { lvOpenLogin(); return false; }
        }
        return switchRooms(room);
      });
    }).then(done, function (e) {
      root.toast('启动失败：' + (e && e.message ? e.message : String(e)));
      return done(false);
    });
  }

  function switchRooms(room) {
    return ctl('status', { timeout: 8000 }).then(function (r) { return r.ok ? r.body : null; }, function () { return null; }).then(function (st) {
      if (st && st.running && String(st.room) === room) {
        root.toast('该直播间已在采集中（房间 ' + room + '）');
        step(2, true); step(3, true);
        S.collecting = true;
        beginSession();
        root.lvSubscribe();
        lvPoll();
        return 'same';
      }
      if (st && st.running) {
        root.toast('切换直播间：' + st.room + ' → ' + room + '…');
        tip('正在切换到新直播间…');
        return ctl('stop', { method: 'POST', body: {}, timeout: 8000 }).catch(function () {}).then(function () {
          cancelPoll();
          S.collecting = false;
          return wait(SWITCH_MS);
        }).then(function () { return whileClosing(Date.now() + FREE_MS); }).then(function () { return 'go'; });
      }
      return 'go';
    }).then(function (how) {
      if (how === 'same') return true;
      startBtn(true);
      return lvStartViaCore(room).then(function (viaCore) {
        if (viaCore) return { core: true };
        if (!root._lvNodeOK) {
          root.toast('本机没有 Node 运行环境，且采集内核无响应，无法启动采集');
          return null;
        }
        return ctl('start', { method: 'POST', body: { room: room, profile: root._lvProfile }, timeout: 15000 }).then(function (r) {
          if (r.ok && r.body.ok !== false) return { core: false };
          var msg = errOf(r, '启动失败');
          root.toast(msg);
          tip(msg.slice(0, 60), 'error');
          return null;
        });
      }).then(function (res) {
        if (!res) return false;
        root.toast(res.core ? '采集内核已启动，正在打开直播间…' : '采集器已启动，正在连接直播间…');
        step(2, true); step(3, true);
        S.collecting = true;
        root._lvStartTs = Date.now();
        lvSyncTopbar();
        doc.body.classList.add('lv-running');
        root.lvSubscribe();
        lvPoll();
        return true;
      });
    });
  }

  function cancelPoll() {
    clearTimeout(S.pollTimer);
    S.pollTimer = 0;
    S.pollGen++;
  }

  function paintRun(running, room) {
    var bar = $('lvRun');
    if (running) {
      bar.hidden = false;
      $('lvRunInfo').textContent = '房间 ' + (room === undefined || room === null || room === '' ? '-' : String(room)) + ' · 采集器运行中';
      badge('采集中', 'run');
    } else {
      bar.hidden = true;
    }
    runBtns(running);
  }

  function collectorGone(msg) {
    $('lvRun').hidden = true;
    badge('采集已停止');
    root.toast(msg);
    endSession();
  }

  /* lvPoll(): the collector's status every 3000 ms for the rest of the page's life; a new call
     replaces the pending one, and the next poll is due only once this one has its answer, so
     polls never stack. A collector that ended (or a service that no longer answers) ends the
     session it was running. */
  function lvPoll() {
    cancelPoll();
    var gen = S.pollGen;
    return ctl('status', { timeout: 8000 }).then(function (r) {
      if (gen !== S.pollGen) return;
      if (!r.ok) return;
      var running = r.body.running === true;
      if (running) {
        if (root._lvStartTs) S.collecting = true;
      } else if (root._lvStartTs && S.collecting) {
        collectorGone('采集器已停止。若是自动退出，点「查看运行日志」看原因');
      }
      paintRun(running, r.body.room);
    }, function () {
      if (gen !== S.pollGen) return;
      if (root._lvStartTs && S.collecting) {
        paintRun(false);
        collectorGone('连不上本机服务，采集已中断。服务恢复后请重新开始采集');
      }
    }).then(function () {
      if (gen !== S.pollGen) return;
      S.pollTimer = setTimeout(lvPoll, POLL_MS);
    });
  }

  /* lvStopCollect(): "■ 停止采集" and "结束本场": the cloud subscription (silently) and the
     collector stop, the session ends; the comment subscriptions stay. */
  function lvStopCollect() {
    var cloud = $('lvCloudStopBtn');
    if (cloud && !cloud.hidden) root.lvCloudStop(true);
    var stopped = ctl('stop', { method: 'POST', body: {}, timeout: 8000 }).catch(function () {});
    endSession();
    doc.body.classList.remove('lv-running');
    $('lvRun').hidden = true;
    runBtns(false);
    step(3, false);
    if (root._lvLogged) badge('已登录', 'on'); else badge('未登录');
    root.toast('已停止采集');
    return stopped;
  }

  // ---- run log

  function lvShowLogs() {
    var panel = $('lvLogPanel');
    panel.hidden = false;
    var out = $('lvLogText');
    return ctl('logs', { method: 'POST', body: { lines: 80 } }).then(function (r) {
      if (!r.ok) throw new Error(errOf(r, '请求失败（' + r.status + '）'));
      var lines = Array.isArray(r.body.lines) ? r.body.lines.map(String) : [];
      out.textContent = lines.length ? lines.join('\n') : '（还没有日志。请先登录并点「开始采集弹幕」）';
      out.scrollTop = out.scrollHeight;
    }).catch(function (e) {
      out.textContent = '读取日志失败：' + (e && e.message ? e.message : String(e));
    });
  }

  // ---- status bar

  function clockText(ms) {
    var s = Math.max(0, Math.floor(ms / 1000));
    return two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  }

  function tickClock() {
    var start = root._lvStartTs;
    if (!start) return;
    var ms = Date.now() - start;
    $('lvTopClock').textContent = clockText(ms);
    var s = Math.max(0, Math.floor(ms / 1000));
    $('lvRunTime').textContent = two(Math.floor(s / 60)) + ':' + two(s % 60);
  }

  function lvPaintLive(live) {
    var pill = $('lvLivePill');
    pill.textContent = live ? '直播中' : '未开播';
    pill.setAttribute('data-state', live ? 'on' : 'off');
    $('lvTopClock').hidden = !live;
  }

  /* lvSyncTopbar(): the room and platform chips, the live pill and its clock (one 1000 ms
     timer while live, "00:00:00" and stopped otherwise). */
  function lvSyncTopbar() {
    var room = $('lvRoom').value.replace(/\s+/g, '');
    $('lvTopRoom').textContent = room || '未设置房间号';
    var plat = root._lvPlatform;
    $('lvTopPlat').textContent = plat ? plat : '抖音直播';
    var live = !!root._lvStartTs;
    lvPaintLive(live);
    if (live) {
      if (!S.topTimer) S.topTimer = setInterval(tickClock, 1000);
      tickClock();
    } else {
      clearInterval(S.topTimer);
      S.topTimer = 0;
      $('lvTopClock').textContent = '00:00:00';
      $('lvRunTime').textContent = '00:00';
    }
  }

  var PLATFORMS = { '抖音直播': '抖音', '快手': '快手', '视频号': '视频号', '小红书': '小红书', '淘宝直播': '淘宝', 'B站': 'B站' };

  /* lvPlatform(btn, label): the chosen platform's label (status bar, AI platform key). */
  function lvPlatform(btn, label) {
    root._lvPlatform = label;
    Array.prototype.forEach.call(doc.querySelectorAll('#lvPlats button'), function (b) { b.classList.toggle('on', b === btn); });
    lvSyncTopbar();
  }

  function lvGoRecap() {
    var card = $('lvRecapCard');
    if (!card || card.classList.contains('flag-off')) { root.toast('复盘模块未找到'); return; }
    root.lvRightTab('recap');
    card.scrollIntoView({ behavior: 'smooth', block: 'center' });
  }

  // ---- view

  /* lvInitPanel(): once per page: bases, login, and a collector already running (a reload)
     makes the session live again, its clock counting from now. */
  function lvInitPanel() {
    if (root._lvPanelInited) return Promise.resolve();
    root._lvPanelInited = true;
    return root.lvResolveBase().then(function () {
      lvCheckLogin();
      return ctl('status', { timeout: 8000 }).then(function (r) {
        if (!r.ok || r.body.running !== true) return;
        var room = r.body.room;
        if (room && !$('lvRoom').value.trim()) $('lvRoom').value = String(room);
        S.collecting = true;
        root._lvStartTs = Date.now();
        step(2, true); step(3, true);
        doc.body.classList.add('lv-running');
        lvPoll();
        lvSyncTopbar();
      }, function () { /* no service: nothing runs */ });
    });
  }

  function renderLive() {
    lvInitPanel();
    lvSyncTopbar();
    root.lvLoopPaint();
  }

  // The installer's address is the administrator's (the Windows card of the downloads); until it
  // is configured the button stays off, as on the downloads view.
  function helperDownload() {
    var a = $('lvHelperDl');
    var list = Array.isArray(cfg().downloads) ? cfg().downloads : [];
    var win = list.filter(function (c) { return c && (c.id === 'win' || c.icon === 'win') && c.link; })[0];
    var href = win ? root.conSite.safeUrl(win.link) : '';
    if (href) {
      a.href = href;
      a.classList.remove('off');
      a.removeAttribute('aria-disabled');
      a.title = '';
    } else {
      a.removeAttribute('href');
      a.classList.add('off');
      a.setAttribute('aria-disabled', 'true');
      a.title = '暂未提供下载地址';
    }
  }

  function bind() {
    $('lvLoginBtn').addEventListener('click', lvOpenLogin);
    $('lvLoginRefresh').addEventListener('click', lvCheckLogin);
    $('lvHelperLaunch').addEventListener('click', function () { lvLaunchHelper(false); });
    $('lvHelperRefresh').addEventListener('click', lvCheckLogin);
    helperDownload();
    $('lvShareBtn').addEventListener('click', lvFillFromShare);
    $('lvStartBtn').addEventListener('click', lvStartCollect);
    $('lvCollectStopBtn').addEventListener('click', lvStopCollect);
    $('lvRunStopBtn').addEventListener('click', lvStopCollect);
    $('lvRunLogBtn').addEventListener('click', lvShowLogs);
    $('lvLogRefresh').addEventListener('click', lvShowLogs);
    $('lvLogClose').addEventListener('click', function () { $('lvLogPanel').hidden = true; });
    $('lvRoom').addEventListener('input', lvSyncTopbar);
    $('lvGoRecapBtn').addEventListener('click', lvGoRecap);
    $('lvSetupBtn').addEventListener('click', function () { doc.body.classList.remove('lv-running'); });
    $('lvEndBtn').addEventListener('click', lvStopCollect);
    Array.prototype.forEach.call(doc.querySelectorAll('#lvPlats button'), function (b) {
      b.addEventListener('click', function () { lvPlatform(b, PLATFORMS[b.textContent] || b.textContent); });
    });
    lvSyncTopbar();
  }

  root.conShell.on('defaults', bind);
  root.conShell.on('site', helperDownload);
  root.conShell.view('live', { enter: renderLive });
  // A switch of collector forgets the local key and checks the login again.
  doc.addEventListener('lv:reconnect', function () {
    root._lvLocalKey = null;
    S.keyP = null;
    if (root._lvPanelInited) lvCheckLogin();
  });

  root.lvEnsureKey = lvEnsureKey;
  root.lvLocalAuthHeader = lvLocalAuthHeader;
  root.lvCheckLogin = lvCheckLogin;
  root.lvOpenLogin = lvOpenLogin;
  root.lvLaunchHelper = lvLaunchHelper;
  root.lvPollHelperLogin = lvPollHelperLogin;
  root.lvPollLogin = lvPollLogin;
  root.lvResolveRoom = lvResolveRoom;
  root.lvFillFromShare = lvFillFromShare;
  root.lvCoreBase = lvCoreBase;
  root.lvStartViaCore = lvStartViaCore;
  root.lvStartCollect = lvStartCollect;
  root.lvPoll = lvPoll;
  root.lvStopCollect = lvStopCollect;
  root.lvShowLogs = lvShowLogs;
  root.lvInitPanel = lvInitPanel;
  root.lvSyncTopbar = lvSyncTopbar;
  root.lvPlatform = lvPlatform;
  root.lvGoRecap = lvGoRecap;
  root.renderLive = renderLive;
})(typeof window !== 'undefined' ? window : globalThis);

/* console/live-link.js: where the live view's comments come from. Resolves the data base (a
   remote collector or the local service) and the control base (always the local service),
   keeps the LAN link to the collector daemon's WebSocket with its reconnects, the local
   comment stream, the companion-window reader, the cloud collection, the list of collectors; every comment goes to lvPushDm.
   The collector daemon, remote collectors and the cloud service are outside parties on other
   bases than apiBase(), so they are reached with fetch here, each request with its own limit.
   Requires: apiBase, conShell, toast, TPKit, TPAuth, conSite, lvPushDm.
   Publishes: _lvBase, _lvCtlBase, _lvLocalSrv, _lvCollectorOK, _lvCollectorName, _lvListening,
   _lvPlatform, lvAuthHeader, lvNormWs, lvResolveBase, lvResolveLocalCtl, lvCtl, lvSubscribe,
   lvLanConnect, lvSubscribeSse, lvConnectCompanion, lvStopListen, lvCloudStart,
   lvCloudSubscribe, lvCloudStop, lvColAdd, lvColUse, lvColDel, lvColToggleList, lvColReconnect,
   lvSetConn, lvSetBtns, lvPickWay.
   Sections: state · requests · bases · LAN link · local stream · companion · cloud · collector
   list · onboarding */
(function (root) {
  'use strict';

  var doc = root.document;
  var Kit = root.TPKit;
  function $(id) { return doc.getElementById(id); }

  // ---- state
  var LIST_KEY = 'tp_collector_list';
  var PICK_KEY = 'tp_collector_pick';
  var TOKEN_KEY = 'solvane.ctl.tk.';
  var LOCAL_SRV = 'http://127.0.0.1:8788';
  var PROBE_MS = 2500;
  var LAN_MS = 4500;
  var RETRY_FIRST = 2000;
  var RETRY_MAX = 15000;

  var L = {
    ready: null, subscribing: null, linked: false, lanWs: null, retryDelay: RETRY_FIRST, retryTimer: 0, es: null, cloudES: null, cloudRoom: ''
  };
  root._lvBase = null;
  root._lvCtlBase = null;
  root._lvLocalSrv = false;
  root._lvCollectorOK = false;
  root._lvCollectorName = '';
  root._lvListening = false;
  root._lvPlatform = '抖音';

  function query(name) {
    try { return new root.URLSearchParams(root.location.search).get(name); } catch (e) { return null; }
  }

  function localPage() {
    return ['127.0.0.1', 'localhost', '::1', '[::1]'].indexOf(root.location.hostname) >= 0;
  }

  function underTp() { return root.apiBase() === '/teleprompter'; }

  // ---- requests

  function lvAuthHeader() {
    return { 'Content-Type': 'application/json', Authorization: 'Bearer ' + (root.TPAuth.token() || 'guest') };
  }

  // fetch with a time limit (0: none); resolves the Response or rejects.
  function get(url, opts) {
    opts = opts || {};
    var ctl = typeof root.AbortController === 'function' ? new root.AbortController() : null;
    var timer = ctl && opts.timeout ? setTimeout(function () { ctl.abort(); }, opts.timeout) : 0;
    var init = { method: opts.method || 'GET', headers: opts.headers || lvAuthHeader(), cache: 'no-store' };
    if (opts.body !== undefined) init.body = JSON.stringify(opts.body);
    if (ctl) init.signal = ctl.signal;
    return root.fetch(url, init).then(function (r) { clearTimeout(timer); return r; }, function (e) { clearTimeout(timer); throw e; });
  }

  function getJson(url, opts) {
    return get(url, opts).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (j) { return { ok: r.ok, status: r.status, body: j && typeof j === 'object' ? j : {} }; });
    });
  }

  // ---- bases

  function lvNormWs(u) {
    var s = String(u || '').trim();
    if (!s) return '';
    if (/^wss?:\/\//i.test(s)) return s;
    if (/^http:\/\//i.test(s)) return 'ws://' + s.slice(7);
    if (/^https:\/\//i.test(s)) return 'wss://' + s.slice(8);
    return 'ws://' + s;
  }

  function httpOf(ws) { return String(ws).replace(/^ws:\/\//i, 'http://').replace(/^wss:\/\//i, 'https://').replace(/\/+$/, ''); }

  function hostPort(u) {
    try { var x = new root.URL(u); return x.host; } catch (e) { return u; }
  }

  function readList() {
    var v = Kit.store.getJSON(LIST_KEY, []);
    if (!Array.isArray(v)) return [];
    return v.filter(function (c) {
      return c && typeof c.url === 'string' && /^wss?:\/\//i.test(c.url);
    }).map(function (c) { return { url: c.url, name: typeof c.name === 'string' ? c.name : '' }; });
  }

  function writeList(list) { Kit.store.setJSON(LIST_KEY, list); }

  function setLocal(base) {
    root._lvBase = base;
    root._lvCtlBase = base;
    root._lvLocalSrv = true;
    root._lvCollectorOK = false;
    root._lvCollectorName = '本机';
  }

  // A liveness probe. The session token goes only to this computer: a collector elsewhere on
  // the network needs none to say it is alive, and must never get one.
  function probe(base, timeout, remote) {
    var h = remote ? { 'Content-Type': 'application/json' } : lvAuthHeader();
    return get(base + '/api/features', { timeout: timeout, headers: h }).then(function (r) {
      if (!r.ok) throw new Error('status ' + r.status);
      return r.json().catch(function () { return {}; });
    });
  }

  function nameFrom(j) {
    j = j && typeof j === 'object' ? j : {};
    var c = j.collector && typeof j.collector === 'object' ? j.collector : {};
    var picks = [j.name, j.device, j.device_name, c.name, c.device];
    for (var i = 0; i < picks.length; i++) if (typeof picks[i] === 'string' && picks[i].trim()) return picks[i].trim();
    return '';
  }

  function lvResolveLocalCtl() {
    if (root._lvCtlBase) return Promise.resolve(root._lvCtlBase);
    if (underTp() || localPage()) { root._lvCtlBase = root.apiBase(); return Promise.resolve(root._lvCtlBase); }
    var port = query('lvport');
    var cands = (port ? ['http://127.0.0.1:' + port] : []).concat([LOCAL_SRV]);
    var i = 0;
    function next() {
      if (i >= cands.length) { root._lvCtlBase = root.apiBase(); return root._lvCtlBase; }
      var c = cands[i++];
      return probe(c, 0).then(function () { root._lvCtlBase = c; root._lvLocalSrv = true; return c; }, next);
    }
    return next();
  }

  function lvCtl() { return root._lvCtlBase !== null ? root._lvCtlBase : root.apiBase(); }

  function resolve() {
    if (underTp()) { setLocal(root.apiBase()); return Promise.resolve(root._lvBase); }
    var qc = lvNormWs(query('collector') || '');
    var list = readList();
    var pickUrl = Kit.store.get(PICK_KEY, '') || '';
    var pick = null;
    if (pickUrl) {
      var inList = list.find(function (c) { return c.url === pickUrl; });
      pick = { url: pickUrl, name: inList ? inList.name : '' };
    }
    var local = localPage();
    if (local && !qc && !pick) { setLocal(root.apiBase()); return Promise.resolve(root._lvBase); }
    var remote = [];
    if (qc) remote.push({ url: qc, name: '', query: true });
    if (pick && pick.url !== qc) remote.push(pick);
    if (!local) list.forEach(function (c) { if (c.url !== qc && (!pick || c.url !== pick.url)) remote.push(c); });
    var port = query('lvport');
    var locals = (port ? ['http://127.0.0.1:' + port] : []).concat([LOCAL_SRV]);

    var i = 0;
    function nextRemote() {
      if (i >= remote.length) return nextLocal(0);
      var c = remote[i++];
      var base = httpOf(c.url);
      return probe(base, PROBE_MS, true).then(function (j) {
        root._lvBase = base;
        root._lvCollectorOK = true;
        root._lvLocalSrv = false;
        root._lvCollectorName = c.name || nameFrom(j) || hostPort(base);
        rememberFound(c, base);
        return lvResolveLocalCtl().then(function () { return base; });
      }, nextRemote);
    }
    function nextLocal(k) {
      if (k >= locals.length) {
        root._lvCtlBase = root.apiBase();
        root._lvBase = root.apiBase();
        root._lvLocalSrv = local;
        root._lvCollectorName = local ? '本机' : '';
        return root._lvBase;
      }
      return probe(locals[k], 0).then(function () {
        setLocal(locals[k]);
        if (remote.length) root.toast('未发现远程采集端，已用本机');
        return root._lvBase;
      }, function () { return nextLocal(k + 1); });
    }
    return nextRemote();
  }

  // A query candidate that answered joins the list (once); a nameless saved one gets its name.
  function rememberFound(c, base) {
    var list = readList();
    var same = list.find(function (e) { return httpOf(e.url) === base; });
    if (c.query && !same) list.unshift({ url: c.url, name: root._lvCollectorName });
    else if (same && !same.name) same.name = root._lvCollectorName;
    else return;
    writeList(list);
  }

  // One resolution at a time, shared by every caller, kept until lvColReconnect.
  function lvResolveBase() {
    if (!L.ready) L.ready = resolve().then(function (b) { paintCollector(); return b; });
    return L.ready;
  }

  function paintCollector() {
    var el = $('lvCollectorName');
    if (!el) return;
    var name = root._lvCollectorName || (localPage() ? '本机' : '未连接');
    el.textContent = name + (root._lvCollectorOK ? ' · 远程' : '');
  }

  // ---- state texts

  var COLORS = { green: 'on', amber: 'wait', red: 'bad', grey: 'off' };

  function lvSetConn(text, color) {
    var el = $('lvConn');
    if (!el) return;
    el.textContent = text;
    el.setAttribute('data-state', COLORS[color] || 'off');
  }

  function lvSetBtns(on) {
    $('lvCompanionBtn').hidden = !!on;
    $('lvStopBtn').hidden = !on;
  }

  function src(text) { $('lvTopSrc').textContent = text; }

  function cloudState(text, color) {
    var el = $('lvCloudState');
    el.textContent = text;
    el.setAttribute('data-state', COLORS[color] || 'off');
  }

  function parse(data) {
    try { var j = JSON.parse(data); return j && typeof j === 'object' ? j : null; } catch (e) { return null; }
  }

  // ---- LAN link

  // The collector daemon of this computer: 8791, or the port `lanport` names (a daemon moved
  // off its port is paired there too).
  function daemonBase() { return 'http://127.0.0.1:' + (query('lanport') || '8791'); }

  function lanUrl() {
    if (root._lvCollectorOK && root._lvBase) {
      try {
        var u = new root.URL(root._lvBase);
        return 'ws://' + u.hostname + ':' + (u.port || '8791') + '/solvane';
      } catch (e) { /* falls through to this computer */ }
    }
    return 'ws://127.0.0.1:' + (query('lanport') || '8791') + '/solvane';
  }

  // Promise of true once the daemon said hello; false when the attempt fails or times out.
  function lvLanConnect() {
    var url = lanUrl();
    return new Promise(function (done) {
      var ws;
      try { ws = new root.WebSocket(url); } catch (e) { done(false); return; }
      var settled = false, paired = false, up = false;
      function settle(v) { if (!settled) { settled = true; clearTimeout(timer); done(v); } }
      var timer = setTimeout(function () { if (!settled) { try { ws.close(); } catch (e) { /* gone */ } settle(false); } }, LAN_MS);
      function pair() {
        if (paired) return;
        paired = true;
        getJson(daemonBase() + '/solvane/pair').then(function (r) {
          var code = r.body.pair_code;
          if (code !== undefined && code !== null && ws.readyState === 1) ws.send(JSON.stringify({ type: 'auth', pair_code: String(code) }));
        }, function () { /* no daemon on this computer */ });
      }
      ws.onopen = function () {
        var tk = Kit.store.get(TOKEN_KEY + url, '');
        if (tk) ws.send(JSON.stringify({ type: 'auth', token: tk }));
        else pair();
      };
      ws.onmessage = function (ev) {
        var m = typeof ev.data === 'string' ? parse(ev.data) : null;
        if (!m) return;
        if (m.type === 'auth_ok') {
          if (typeof m.token === 'string' && m.token) Kit.store.set(TOKEN_KEY + url, m.token);
        } else if (m.type === 'auth_err') {
          Kit.store.del(TOKEN_KEY + url);
          pair();
        } else if (m.type === 'hello') {
          if (up) return;
          up = true;
          L.lanWs = ws;
          L.retryDelay = RETRY_FIRST;
          root._lvListening = true;
          var c = m.collector && typeof m.collector === 'object' ? m.collector : {};
          if (typeof c.name === 'string' && c.name) root._lvCollectorName = c.name;
          paintCollector();
          lvSetConn('● 弹幕已连接 · 局域网', 'green');
          lvSetBtns(true);
          src('弹幕源 · 局域网采集端');
          settle(true);
        } else if (m.type === 'danmaku') {
          if (typeof m.text === 'string' && m.text.trim()) root.lvPushDm(typeof m.user === 'string' && m.user ? m.user : '观众', m.text);
        } else if (m.type === 'status') {
          if (m.collecting === true) src('弹幕源 · 局域网采集端');
        }
      };
      ws.onerror = function () { settle(false); };
      ws.onclose = function () {
        settle(false);
        if (L.lanWs !== ws) return;
        L.lanWs = null;
        lvSetConn('● 连接中断，重连中...', 'amber');
        reconnectLater();
      };
    });
  }

  function reconnectLater() {
    if (L.retryTimer) return;
    L.retryTimer = setTimeout(function () {
      L.retryTimer = 0;
      lvLanConnect().then(function (ok) {
        if (ok) return;
        L.retryDelay = Math.min(L.retryDelay * 1.5, RETRY_MAX);
        reconnectLater();
      });
    }, L.retryDelay);
  }

  // One attempt at a time: a second caller shares the running one.
  function lvSubscribe() {
    if (L.es || L.lanWs) return Promise.resolve();
    if (L.subscribing) return L.subscribing;
    L.subscribing = lvResolveBase().then(function () {
      if (L.es || L.lanWs) return;
      return lvLanConnect().then(function (ok) { if (!ok) return lvSubscribeSse(); });
    }).then(function () { L.subscribing = null; }, function () { L.subscribing = null; });
    return L.subscribing;
  }

  // ---- local stream

  function lvSubscribeSse() {
    if (L.es) return Promise.resolve();
    return lvResolveBase().then(function () {
      if (L.es || typeof root.EventSource !== 'function') return;
      var es = new root.EventSource(lvCtl() + '/api/live/companion/stream?token=' + encodeURIComponent(root.TPAuth.token() || 'guest'));
      L.es = es;
      es.onopen = function () {
        root._lvListening = true;
        lvSetConn('● 弹幕已连接', 'green');
        lvSetBtns(true);
      };
      es.onmessage = function (ev) {
        var m = parse(ev.data);
        if (m && m.type === 'dm' && typeof m.text === 'string' && m.text.trim()) {
          root.lvPushDm(typeof m.user === 'string' && m.user ? m.user : '观众', m.text);
        }
      };
      es.onerror = function () { if (root._lvListening && L.es === es) lvSetConn('● 连接中断，重连中...', 'amber'); };
    });
  }

  function closeSse() { if (L.es) { L.es.close(); L.es = null; } }

  // ---- companion

  // The auth headers with the local key, asked of the control base (it answers this computer
  // only; without a key the header is left out and the service says why).
  function keyHeaders() {
    return getJson(lvCtl() + '/api/live/local-key').catch(function () { return { body: {} }; }).then(function (r) {
      var h = lvAuthHeader();
      if (typeof r.body.key === 'string' && r.body.key) h['X-TP-Local-Key'] = r.body.key;
      return h;
    });
  }

  function lvConnectCompanion() {
    if (root._lvListening) return Promise.resolve();
    lvSetConn('● 启动中...', 'amber');
    return lvResolveBase().then(keyHeaders).then(function (h) {
      return getJson(lvCtl() + '/api/live/companion/start', { method: 'POST', headers: h, body: {} });
    }).then(function (r) {
      if (r.body.ok === false || !r.ok) {
        lvSetConn('● 启动失败', 'red');
        root.toast(typeof r.body.err === 'string' && r.body.err ? r.body.err : '启动失败');
        return;
      }
      closeSse();
      lvSubscribe();
      src('弹幕源 · 直播伴侣');
      root.toast('已开始监听弹幕，请确保直播伴侣/投屏窗口已打开');
    }, function () {
      lvSetConn('● 服务未就绪', 'red');
      root.toast('启动失败，请确认服务已启动');
    });
  }

  function lvStopListen() {
    closeSse();
    root._lvListening = false;
    lvSetConn('● 已停止', 'grey');
    lvSetBtns(false);
    src('弹幕源 · 自动采集');
    lvResolveBase().then(keyHeaders).then(function (h) {
      return get(lvCtl() + '/api/live/companion/stop', { method: 'POST', headers: h, body: {} });
    }).catch(function () { /* the service may be gone */ });
    root.toast('已停止弹幕监听');
  }

  // ---- cloud

  function cloudBase() {
    var b = root.conSite.cfg().lv_cloud_base || '';
    return /^https?:\/\//i.test(b) ? b.replace(/\/+$/, '') : '';
  }

  function cloudBtns(running) {
    $('lvCloudStartBtn').hidden = running;
    $('lvCloudStartBtn').disabled = false;
    $('lvCloudStopBtn').hidden = !running;
  }

  function lvCloudStart() {
    var input = $('lvCloudRoom');
    var text = input.value.trim();
    if (!text) { root.toast('请先输入直播间号，或粘贴抖音分享链接 / 整段分享文字'); input.focus(); return Promise.resolve(false); }
    var base = cloudBase();
    if (!base) {
      cloudState('● 云端采集未配置：请改用「自动采集」或「读直播伴侣窗口」', 'grey');
      root.toast('云端采集未配置');
      return Promise.resolve(false);
    }
    $('lvCloudStartBtn').disabled = true;
    cloudState('● 正在解析链接并连接直播间…', 'amber');
    return getJson(base + '/api/add?room=' + encodeURIComponent(text), { headers: {}, timeout: 15000 }).then(function (r) {
      if (!r.ok || r.body.ok === false) {
        var msg = typeof r.body.err === 'string' && r.body.err ? r.body.err : '未知错误';
        cloudState('● 添加失败：' + msg, 'red');
        $('lvCloudStartBtn').disabled = false;
        root.toast('云端添加失败：' + msg);
        return false;
      }
      L.cloudRoom = typeof r.body.room === 'string' && r.body.room ? r.body.room : text;
      doc.body.classList.add('lv-running');
      root._lvListening = true;
      src('弹幕源 · 云端采集');
      lvSetConn('● 云端采集中（连接直播间中）', 'amber');
      cloudState('● 云端采集中', 'green');
      cloudBtns(true);
      lvCloudSubscribe();
      root.toast('已在云端开始采集，弹幕将进入本页工作台');
      return true;
    }, function (e) {
      cloudState('● 连接云端失败', 'red');
      $('lvCloudStartBtn').disabled = false;
      root.toast('连接云端失败：' + (e && e.message ? e.message : '网络异常'));
      return false;
    });
  }

  function lvCloudSubscribe() {
    var base = cloudBase();
    if (L.cloudES || !base || typeof root.EventSource !== 'function') return;
    var es = new root.EventSource(base + '/api/stream');
    L.cloudES = es;
    es.onopen = function () { lvSetConn('● 云端已连接', 'green'); };
    es.onmessage = function (ev) {
      var m = parse(ev.data);
      if (!m) return;
      if (m.type === 'danmaku' && typeof m.content === 'string' && m.content.trim()) {
        root.lvPushDm(typeof m.nickname === 'string' && m.nickname ? m.nickname : '观众', m.content);
      } else if (m.type === 'status') {
        if (m.state === 'connected') lvSetConn('● 云端已连接 · 直播中', 'green');
        else if (m.state === 'not_live') lvSetConn('● 直播间未开播（云端仍在监听）', 'amber');
        else if (m.state === 'error') lvSetConn('● 云端连接异常：' + (typeof m.err === 'string' ? m.err : ''), 'red');
      }
    };
    es.onerror = function () { if (root._lvListening && L.cloudES === es) lvSetConn('● 云端连接中断，重连中…', 'amber'); };
  }

  function lvCloudStop(silent) {
    if (L.cloudES) { L.cloudES.close(); L.cloudES = null; }
    var base = cloudBase();
    if (L.cloudRoom && base) get(base + '/api/remove?room=' + encodeURIComponent(L.cloudRoom), { headers: {}, timeout: 5000 }).catch(function () { /* ignored */ });
    L.cloudRoom = '';
    root._lvListening = false;
    cloudBtns(false);
    cloudState('● 未连接', 'grey');
    lvSetConn('● 已停止', 'grey');
    src('弹幕源 · 自动采集');
    if (!silent) root.toast('已停止云端采集');
  }

  // ---- collector list

  var ADD_PROMPT = '添加局域网采集端\n\n输入对方电脑的 IP 和端口，如：\n192.168.1.20:8791\n\n（也可填完整 ws://192.168.1.20:8791）';

  function lvColAdd() {
    var raw = root.prompt(ADD_PROMPT, '');
    if (raw === null || raw === undefined) return;
    var url = lvNormWs(raw);
    if (!url) { root.toast('地址为空'); return; }
    var u;
    try { u = new root.URL(url); } catch (e) { u = null; }
    if (!u || !u.hostname) { root.toast('地址格式不对，应为 ip:端口，如 192.168.1.20:8791'); return; }
    if (!u.port) { u.port = '8791'; }
    url = u.protocol + '//' + u.host + (u.pathname && u.pathname !== '/' ? u.pathname : '');
    var list = readList();
    if (list.some(function (c) { return httpOf(c.url) === httpOf(url); })) {
      root.toast('这个采集端已在列表里');
      openList(true);
      return;
    }
    list.unshift({ url: url, name: '' });
    writeList(list);
    Kit.store.del(PICK_KEY);
    root.toast('已添加，正在探测 ' + u.hostname + ':' + u.port + ' …');
    openList(true);
    lvColReconnect();
  }

  function paintList() {
    var box = $('lvColList');
    box.textContent = '';
    var list = readList();
    if (!list.length) {
      var p = doc.createElement('div');
      p.className = 'muted';
      p.textContent = '还没有收藏的远程采集端。局域网另一台电脑跑着采集服务（collectord）时，点「添加采集端」填它的 ip:端口。';
      box.appendChild(p);
      return;
    }
    var pick = Kit.store.get(PICK_KEY, '');
    list.forEach(function (c, i) {
      var row = doc.createElement('div');
      row.className = 'lv-col-row';
      var cur = root._lvBase !== null && httpOf(c.url) === root._lvBase;
      var name = doc.createElement('b');
      name.textContent = c.name || httpOf(c.url).replace(/^https?:\/\//, '');
      var u = doc.createElement('span');
      u.className = 'muted';
      u.textContent = c.url;
      row.appendChild(name);
      row.appendChild(u);
      if (cur) { var t = doc.createElement('span'); t.className = 'lv-tag on'; t.textContent = '● 当前'; row.appendChild(t); }
      else if (pick === c.url) { var t2 = doc.createElement('span'); t2.className = 'lv-tag'; t2.textContent = '优先'; row.appendChild(t2); }
      if (!cur) row.appendChild(btn('切换', function () { lvColUse(i); }));
      row.appendChild(btn('删除', function () { lvColDel(i); }));
      box.appendChild(row);
    });
  }

  function btn(text, fn) {
    var b = doc.createElement('button');
    b.type = 'button';
    b.className = 'btn sm';
    b.textContent = text;
    b.addEventListener('click', fn);
    return b;
  }

  function openList(on) {
    var box = $('lvColList');
    box.hidden = !on;
    if (on) paintList();
  }

  function lvColToggleList() { openList($('lvColList').hidden); }

  function lvColUse(i) {
    var c = readList()[i];
    if (!c) return;
    Kit.store.set(PICK_KEY, c.url);
    root.toast('正在切换到 ' + (c.name || c.url) + ' …');
    lvColReconnect();
  }

  function lvColDel(i) {
    var list = readList();
    var c = list[i];
    if (!c) return;
    if (!root.confirm('删除采集端「' + (c.name || c.url) + '」？')) return;
    list.splice(i, 1);
    writeList(list);
    if (Kit.store.get(PICK_KEY, '') === c.url) Kit.store.del(PICK_KEY);
    paintList();
    root.toast('已删除');
  }

  // Forgets both bases and resolves again; the session control hears "lv:reconnect" (to forget
  // its local key and check the login again).
  function lvColReconnect() {
    var was = root._lvListening;
    closeSse();
    root._lvListening = false;
    root._lvBase = null;
    root._lvCtlBase = null;
    root._lvLocalSrv = false;
    root._lvCollectorOK = false;
    root._lvCollectorName = '';
    L.ready = null;
    doc.dispatchEvent(new root.CustomEvent('lv:reconnect'));
    return lvResolveBase().then(function () {
      paintCollector();
      if (!$('lvColList').hidden) paintList();
      if (was) return lvSubscribe();
    });
  }

  // ---- phone

  // ---- onboarding

  function lvPickWay(key, card) {
    Array.prototype.forEach.call(doc.querySelectorAll('#lvSetup .lv-way'), function (b) {
      b.classList.toggle('on', card ? b === card : b.getAttribute('data-way') === key);
    });
    Array.prototype.forEach.call(doc.querySelectorAll('#lvSetup .lv-way-pane'), function (p) {
      p.hidden = p.getAttribute('data-pane') !== key;
    });
  }

  function bind() {
    Array.prototype.forEach.call(doc.querySelectorAll('#lvSetup .lv-way'), function (b) {
      b.addEventListener('click', function () { lvPickWay(b.getAttribute('data-way'), b); });
    });
    $('lvCloudStartBtn').addEventListener('click', lvCloudStart);
    $('lvCloudStopBtn').addEventListener('click', function () { lvCloudStop(false); });
    $('lvCompanionBtn').addEventListener('click', lvConnectCompanion);
    $('lvStopBtn').addEventListener('click', lvStopListen);
    $('lvCloudBtn').addEventListener('click', function () {
      doc.body.classList.remove('lv-running');
      lvPickWay('cloud');
      $('lvCloudRoom').focus();
    });
    $('lvColAddBtn').addEventListener('click', lvColAdd);
    $('lvColListBtn').addEventListener('click', lvColToggleList);
  }

  root.conShell.on('defaults', bind);
  // The view links on its first visit; the links stay for the page's life (comments keep coming
  // while another view is shown).
  root.conShell.view('live', {
    enter: function () {
      if (L.linked) return;  // a stop by the user stands when the view is shown again
      L.linked = true;
      lvResolveBase().then(lvSubscribe);
    }
  });
  root.conShell.on('site', function () {
    if (!cloudBase()) cloudState('● 云端采集未配置', 'grey');
  });

  root.lvAuthHeader = lvAuthHeader;
  root.lvNormWs = lvNormWs;
  root.lvResolveBase = lvResolveBase;
  root.lvResolveLocalCtl = lvResolveLocalCtl;
  root.lvCtl = lvCtl;
  root.lvSubscribe = lvSubscribe;
  root.lvLanConnect = lvLanConnect;
  root.lvSubscribeSse = lvSubscribeSse;
  root.lvConnectCompanion = lvConnectCompanion;
  root.lvStopListen = lvStopListen;
  root.lvCloudStart = lvCloudStart;
  root.lvCloudSubscribe = lvCloudSubscribe;
  root.lvCloudStop = lvCloudStop;
  root.lvColAdd = lvColAdd;
  root.lvColUse = lvColUse;
  root.lvColDel = lvColDel;
  root.lvColToggleList = lvColToggleList;
  root.lvColReconnect = lvColReconnect;
  root.lvSetConn = lvSetConn;
  root.lvSetBtns = lvSetBtns;
  root.lvPickWay = lvPickWay;
})(typeof window !== 'undefined' ? window : globalThis);

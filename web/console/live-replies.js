/* console/live-replies.js: live replies: the user's model writes a short spoken reply for a
   comment, the service cleans it of banned words, and the finished reply goes to the stage's
   reply queue over the prompter channel. Nothing half-made reaches the stage: a failing, empty
   or slow (15 s) generation stays in the pending queue, which the stage and the phone see and
   pick from. One generation at a time.
   Requires: api, conShell, toast, TPKit, TPProtocol, TPChannel, AIConfig, aiNeedCfg, lvOpenTp,
   NuvraQR, lvEntries, _lvDmLog, lvRenderChips. Optional: _kb (set once a knowledge base
   loads), _lvPlatform (the session control's platform choice).
   Publishes: lvPendingQ, lvPushedList, lvChatWithTimeout, lvGenReply, lvApplyGenerated,
   lvMarkGenTimeout, lvMaybeAutoGen, lvPickById, lvPickEntry, lvNextReply, lvFillNext,
   lvUseReply, lvOnPushToggle, lvSetMode, lvShowSendPhone.
   Sections: state · channel · pending queue · workstation · generation · user actions · phone */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }
  var P = root.TPProtocol;

  // ---- state
  var AI_LIMIT_MS = 15000;
  var THROTTLE_MS = 3000;
  var PEND_MS = 350;
  // The pending queue travels whole in every `_pend`; a flood must not grow it past what the
  // relay takes (1 MiB) or the stage's panel can show. The oldest items waiting go first.
  var MAX_PENDING = 200;

  var lvPendingQ = [];
  var lvPushedList = [];
  var st = {
    curId: '', mode: 'single', pushOn: true, pushedN: 0, lastAiAt: 0, busy: false,
    lastQ: null, lastState: null, chan: null, pendTimer: 0, showing: false, lastPick: { id: '', at: 0 }, queuedSaid: 0
  };

  function entryById(id) {
    for (var i = root.lvEntries.length - 1; i >= 0; i--) if (root.lvEntries[i].id === id) return root.lvEntries[i];
    return null;
  }

  function pendById(id) {
    for (var i = 0; i < lvPendingQ.length; i++) if (lvPendingQ[i].id === id) return lvPendingQ[i];
    return null;
  }

  function pushedById(id) {
    for (var i = 0; i < lvPushedList.length; i++) if (lvPushedList[i].id === id) return lvPushedList[i];
    return null;
  }

  // platform of the reply: the label chosen on the page.
  function platform() {
    var label = typeof root._lvPlatform === 'string' ? root._lvPlatform : '抖音';
    if (label === '快手') return 'kuaishou';
    if (label === '小红书') return 'xhs';
    return 'douyin';
  }

  function kbText() {
    if (typeof root._kb === 'string') return root._kb;
    var box = $('kbText');
    return box ? box.value : '';
  }

  // ---- channel

  function send(msg) { if (st.chan) st.chan.send(msg); }

  function sendAppend(rec) { send(P.append(rec)); }

  function chanState(text, state) {
    var el = $('lvChanState');
    if (!el) return;
    el.textContent = text;
    el.setAttribute('data-state', state || 'none');
  }

  function paintChan() {
    var s = st.lastState;
    var unread;
    if (s && typeof s.replyUnread === 'number') unread = s.replyUnread;
    else if (st.lastQ) unread = st.lastQ.unread !== null ? st.lastQ.unread : st.lastQ.q.filter(function (it) { return !it.read; }).length;
    else unread = 0;
    var mode = s && typeof s.replyMode === 'string' ? s.replyMode : st.lastQ && st.lastQ.mode;
    chanState('提词台队列：未读 ' + unread + ' 条' + (mode === 'flow' ? ' · 话术流' : mode ? ' · 逐条' : ''), 'on');
  }

  function onMessage(m) {
    if (m.type === '_q') { st.lastQ = P.readQueue(m); paintChan(); return; }
    if (m.type === '_state') { st.lastState = P.readState(m); paintChan(); return; }
    if (m.type === '_export') {
      var box = $('lvSum');
      box.textContent = P.str(m.text);
      box.hidden = false;
      $('lvSumCopy').hidden = false;
      root.toast('已收到提词台导出话术，见「复盘」页签');
      return;
    }
    if (m.type === P.CONNECTED) {
      // Maybe a stage that opened late: it takes every delivered reply again (idempotently).
      lvPushedList.forEach(sendAppend);
      sendPendNow();
      chanState('提词台：已连接', 'on');
      return;
    }
    if (m.type === 'pick') {
      var id = P.id(m.id);
      if (!id) return;
      // One press arrives on both paths.
      var now = Date.now();
      if (st.lastPick.id === id && now - st.lastPick.at < PEND_MS) return;
      st.lastPick = { id: id, at: now };
      lvPickById(id);
    }
  }

  function joinChannel() {
    st.chan = root.TPChannel.open({ role: 'main', onMessage: onMessage });
  }

  // ---- pending queue

  function pendWire() {
    return lvPendingQ.map(function (p) {
      return { id: p.id, u: p.u, dm: p.dm, text: p.text, hi: p.hi, hits: p.hits.slice(), pushed: false, status: p.status };
    });
  }

  function sendPendNow() {
    clearTimeout(st.pendTimer);
    st.pendTimer = 0;
    send(P.pend(pendWire()));
  }

  // At most one `_pend` per 350 ms, sent at the window's end with the queue as it is then.
  function sendPend() {
    if (!st.pendTimer) st.pendTimer = setTimeout(sendPendNow, PEND_MS);
  }

  function paintPendN() {
    var el = $('lvPendN');
    if (el) el.textContent = lvPendingQ.length ? '候补待回：' + lvPendingQ.length + ' 条' : '';
  }

  // The entry's pending item, made when missing, with `status`.
  function pendOf(en, status) {
    var it = en.pending || pendById(en.id);
    if (!it) {
      it = { id: en.id, u: en.u, dm: en.dm, hi: en.hi, hits: [], text: '', pushed: false, status: status };
      lvPendingQ.push(it);
      trimPending();
    }
    it.status = status;
    en.pending = it;
    return it;
  }

  function trimPending() {
    while (lvPendingQ.length > MAX_PENDING) {
      var at = lvPendingQ.findIndex(function (p) { return p.status === 'queued'; });
      var gone = lvPendingQ.splice(at >= 0 ? at : 0, 1)[0];
      var en = entryById(gone.id);
      if (en && en.pending === gone) en.pending = null;
    }
  }

  function dropPending(en) {
    var it = en.pending || pendById(en.id);
    if (it) {
      var at = lvPendingQ.indexOf(it);
      if (at >= 0) lvPendingQ.splice(at, 1);
    }
    en.pending = null;
  }

  // ---- workstation

  function work(text, waiting) {
    var box = $('lvAiReply');
    box.textContent = text;
    box.classList.toggle('lv-wait', !!waiting);
    st.showing = !waiting;
    if (waiting) {
      $('lvAiHits').hidden = true;
      root.lvRenderChips('');
    }
  }

  function showEntry(en) {
    st.curId = en.id;
    work(en.reply || '', false);
    var hits = $('lvAiHits');
    hits.hidden = !(en.hits && en.hits.length);
    hits.textContent = en.hits && en.hits.length ? '已规避违禁词：' + en.hits.join('、') : '';
    root.lvRenderChips(kbText());
  }

  function paintPushed() {
    $('lvPushedTag').textContent = '已推 ' + st.pushedN + ' 条';
  }

  // ---- generation

  // lvChatWithTimeout(messages, ms): the model's whole answer, or a failure after `ms`
  // (15000 by default); a late answer is dropped and its request aborted.
  function lvChatWithTimeout(messages, ms) {
    var limit = ms || AI_LIMIT_MS;
    var ctl = typeof root.AbortController === 'function' ? new root.AbortController() : null;
    return new Promise(function (resolve, reject) {
      var settled = false;
      var timer = setTimeout(function () {
        if (settled) return;
        settled = true;
        if (ctl) ctl.abort();
        reject(new Error('AI 生成超时（15s）'));
      }, limit);
      var opts = {};
      if (ctl) opts.signal = ctl.signal;
      Promise.resolve().then(function () { return root.AIConfig.chat(messages, opts); }).then(function (text) {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        resolve(text);
      }, function (e) {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        reject(e);
      });
    });
  }

  function lvGenReply(en, opts) {
    opts = opts || {};
    if (st.busy) { if (!opts.silent) root.toast('AI 生成中…'); return Promise.resolve(false); }
    if (!root.aiNeedCfg()) return Promise.resolve(false);
    st.busy = true;
    st.curId = en.id;
    work('AI 思考中...', true);
    var context = root._lvDmLog.slice(-5).map(function (d) { return d.text; });
    var body = { mode: 'live_reply', danmaku: en.dm, context: context, persona: Array.from(kbText()).slice(0, 800).join(''), platform: platform() };
    return root.api('/ai-prompt', { method: 'POST', body: body, auth: true }).then(function (r) {
      if (!r.ok || r.body.ok !== true || !Array.isArray(r.body.messages)) {
        throw new Error(typeof r.body.err === 'string' && r.body.err ? r.body.err : '取提示词失败（HTTP ' + r.status + '）');
      }
      return lvChatWithTimeout(r.body.messages);
    }).then(function (raw) {
      var text = typeof raw === 'string' ? raw.trim() : '';
      if (!text) throw new Error('模型返回为空或超时');
      return root.api('/live/ai-clean', { method: 'POST', body: { text: text, platform: platform() }, auth: true }).then(function (c) {
        if (!c.ok || c.body.ok !== true) return { text: text, hits: [] };
        var hits = P.hits(c.body.hits);
        var clean = typeof c.body.text === 'string' ? c.body.text.trim() : '';
        // Nothing left once the banned words are out: no reply rather than the raw one.
        if (!clean && hits.length) throw new Error('回复全是违禁词');
        return { text: clean || text, hits: hits };
      });
    }).then(function (res) {
      en.reply = res.text;
      en.hits = res.hits;
      en.done = true;
      doc.dispatchEvent(new root.CustomEvent('lv:replied', { detail: en }));
      showEntry(en);
      lvApplyGenerated(en, res.text, res.hits, opts);
      st.lastAiAt = Date.now();
      return true;
    }).catch(function () {
      lvMarkGenTimeout(en);
      return false;
    }).then(function (ok) {
      st.busy = false;
      return ok;
    });
  }

  function lvApplyGenerated(en, text, hits, opts) {
    opts = opts || {};
    var rec = pushedById(en.id);
    if (st.pushOn) {
      var item = { id: en.id, u: en.u, dm: en.dm, text: text, hi: en.hi, hits: hits.slice() };
      sendAppend(item);
      if (rec) {
        rec.text = text;
        rec.hits = hits.slice();
        root.toast('已换一条并刷新提词台（本场第 ' + st.pushedN + ' 条）');
      } else {
        lvPushedList.push(item);
        st.pushedN += 1;
        root.toast('已投递到提词台（本场第 ' + st.pushedN + ' 条）');
      }
      dropPending(en);
      paintPushed();
    } else {
      var it = pendOf(en, 'ready');
      it.text = text;
      it.hits = hits.slice();
      if (opts.resync && rec) {
        rec.text = text;
        rec.hits = hits.slice();
        sendAppend(rec);
      }
      root.toast('话术已生成，进入待回候补（未投递）');
    }
    sendPend();
    paintPendN();
  }

  function lvMarkGenTimeout(en) {
    work('生成超时，可重试', true);
    pendOf(en, 'timeout');
    sendPend();
    paintPendN();
    root.toast('AI 生成超时，已留在待回队列，可点「补一条」重试');
  }

  // Single mode: the newest comment is answered at once unless a generation runs or one ended
  // less than 3 s ago; then it waits in the pending queue for "补一条" or a pick.
  function lvMaybeAutoGen(en) {
    // Without an own model nothing is written by itself: a flood must not open the model
    // guidance once per comment (a press on "补一条" or "选" still asks for it).
    if (st.mode !== 'single' || !root.AIConfig.configured()) return;
    if (st.busy || Date.now() - st.lastAiAt < THROTTLE_MS) {
      pendOf(en, 'queued');
      sendPend();
      paintPendN();
      // Said once per burst: a flood of comments is not a flood of notices.
      var now = Date.now();
      if (now - st.queuedSaid > THROTTLE_MS) root.toast('弹幕已排入待回队列（3 秒节流），点「补一条」逐条生成');
      st.queuedSaid = now;
      return;
    }
    lvGenReply(en);
  }

  // ---- user actions

  function lvPickById(id) {
    var en = entryById(id);
    if (!en) {
      var it = pendById(id);
      if (!it) { root.toast('找不到这条弹幕（可能已清空）'); return Promise.resolve(false); }
      en = { id: it.id, u: it.u, dm: it.dm, ts: Date.now(), hi: it.hi, kindName: '', reply: null, hits: [], done: false, pending: it };
      root.lvEntries.push(en);
    }
    return lvGenReply(en);
  }

  function lvPickEntry(id) {
    var en = entryById(id);
    if (!en) { root.toast('找不到这条弹幕（可能已清空）'); return; }
    st.curId = en.id;
    if (en.done) { showEntry(en); return; }
    if (st.busy) {
      if (!en.pending) { pendOf(en, 'queued'); sendPend(); paintPendN(); }
      root.toast('AI 生成中，这条已排队');
      return;
    }
    lvGenReply(en);
  }

  function lvNextReply() {
    var en = st.curId ? entryById(st.curId) : null;
    if (!en) { root.toast('先点选一条弹幕'); return; }
    if (st.busy) { root.toast('AI 生成中…'); return; }
    lvGenReply(en, { resync: true });
  }

  function lvFillNext() {
    if (st.busy) { root.toast('AI 生成中…'); return; }
    var it = lvPendingQ.find(function (p) { return p.status === 'queued' || p.status === 'timeout'; });
    if (!it) { root.toast('候补队列已空，没有待生成的弹幕'); return; }
    lvPickById(it.id);
  }

  function prevReply() {
    var list = root.lvEntries;
    var at = list.length;
    for (var i = 0; i < list.length; i++) if (list[i].id === st.curId) { at = i; break; }
    for (var j = at - 1; j >= 0; j--) {
      if (list[j].done) { showEntry(list[j]); root.toast('已切到上一条回复'); return; }
    }
    root.toast('没有更早的回复了');
  }

  function lvUseReply() {
    var en = st.curId ? entryById(st.curId) : null;
    if (!st.showing || !en || !en.reply) { root.toast('还没有可复制的话术'); return; }
    var clip = root.navigator && root.navigator.clipboard;
    if (!clip) { root.toast('当前浏览器不支持自动复制'); return; }
    clip.writeText(en.reply).then(function () { root.toast('话术已复制'); }, function () { root.toast('复制失败，请手动选择'); });
  }

  function lvOnPushToggle() {
    st.pushOn = !!$('lvPushOn').checked;
    $('lvPushedTag').hidden = !st.pushOn;
    root.toast(st.pushOn ? '开启投递：话术生成后自动发到提词台' : '关闭投递：话术只进待回候补');
  }

  function lvSetMode(mode) {
    st.mode = mode === 'flow' ? 'flow' : 'single';
    $('lvModeSingle').classList.toggle('on', st.mode === 'single');
    $('lvModeFlow').classList.toggle('on', st.mode === 'flow');
    $('lvDmList').classList.toggle('lv-flow', st.mode === 'flow');
    root.toast(st.mode === 'single' ? '逐条回复模式：最新弹幕自动成对生成' : '弹幕流模式：hover 点「选」，AI 为选中条生成');
  }

  function onKey(ev) {
    if (!(ev.ctrlKey || ev.metaKey) || (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp')) return;
    if (doc.body.getAttribute('data-view') !== 'live' || root.TPKit.typing(ev)) return;
    ev.preventDefault();
    if (ev.key === 'ArrowDown') lvFillNext();
    else prevReply();
  }

  // ---- phone

  function modal(id, title) {
    var old = $(id);
    if (old) old.remove();
    var bg = doc.createElement('div');
    bg.id = id;
    bg.className = 'pop-bg show lv-modal';
    var box = doc.createElement('div');
    box.className = 'modal';
    var h = doc.createElement('div');
    h.className = 'modal-h';
    h.textContent = title;
    box.appendChild(h);
    bg.appendChild(box);
    bg.addEventListener('click', function (ev) { if (ev.target === bg) bg.remove(); });
    doc.body.appendChild(bg);
    return { bg: bg, box: box };
  }

  function closeBtn(m) {
    var b = doc.createElement('button');
    b.type = 'button';
    b.className = 'btn sm';
    b.textContent = '关闭';
    b.addEventListener('click', function () { m.bg.remove(); });
    m.box.appendChild(b);
  }

  function lvShowSendPhone() {
    var code = st.chan ? st.chan.code : 'default';
    var loc = root.location;
    var dir = loc.pathname.slice(0, loc.pathname.lastIndexOf('/') + 1);
    var tab = 'tab=' + encodeURIComponent('话术');
    var url = loc.origin + dir + 'rc/remote.html?code=' + encodeURIComponent(code) + '&' + tab;
    var m = modal('lvSendPhoneModal', '📱 发到手机筛选');
    var p = doc.createElement('p');
    p.textContent = '手机连同一 WiFi，扫码打开「直播话术」页签，在手机上勾选要念的话术、一键推到提词台。';
    var qr = doc.createElement('div');
    qr.className = 'lv-qr';
    qr.textContent = '正在生成二维码…';
    var link = doc.createElement('div');
    link.className = 'lv-url';
    link.textContent = url;
    m.box.appendChild(p);
    m.box.appendChild(qr);
    m.box.appendChild(link);
    closeBtn(m);
    var asked = st.chan && st.chan.relay ? st.chan.net(code) : Promise.reject(new Error('no relay'));
    return asked.then(function (j) {
      var u = '';
      if (j && j.ok) {
        var lan = Array.isArray(j.lan) ? j.lan : [];
        var pick = lan.find(function (x) { return x && x.primary; }) || lan[0];
        if (pick && typeof pick.url === 'string') u = pick.url;
        else if (j.wan && j.wan.ok && typeof j.wan.url === 'string') u = j.wan.url;
      }
      if (u) url = u + (u.indexOf('?') >= 0 ? '&' : '?') + tab;
    }, function () { /* the page's own address stands */ }).then(function () {
      link.textContent = url;
      var src = root.NuvraQR(url, 8);
      qr.textContent = '';
      if (src) {
        var img = doc.createElement('img');
        img.src = src;
        img.alt = '二维码';
        qr.appendChild(img);
      } else {
        qr.textContent = /^(localhost|127\.0\.0\.1)$/.test(loc.hostname)
          ? '⚠ 本页是用 localhost 打开的，手机扫码连不进来：请改用本机局域网 IP（如 192.168.x.x）打开本页再试。'
          : '二维码生成失败，请确认浏览器支持 canvas，或直接打开上面的链接。';
      }
    });
  }

  root.conShell.popup('lvSendPhoneModal', 10, function (el) { el.remove(); });

  function bind() {
    $('lvNextBtn').addEventListener('click', lvNextReply);
    $('lvFillBtn').addEventListener('click', lvFillNext);
    $('lvUseBtn').addEventListener('click', lvUseReply);
    $('lvPushOn').addEventListener('change', lvOnPushToggle);
    $('lvModeSingle').addEventListener('click', function () { lvSetMode('single'); });
    $('lvModeFlow').addEventListener('click', function () { lvSetMode('flow'); });
    $('lvOpenTpBtn').addEventListener('click', function () { root.lvOpenTp('/teleprompter.html'); });
    $('lvSendPhoneBtn').addEventListener('click', lvShowSendPhone);
    doc.addEventListener('keydown', onKey);
    joinChannel();
  }

  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', bind);
  else bind();

  root.lvPendingQ = lvPendingQ;
  root.lvPushedList = lvPushedList;
  root.lvChatWithTimeout = lvChatWithTimeout;
  root.lvGenReply = lvGenReply;
  root.lvApplyGenerated = lvApplyGenerated;
  root.lvMarkGenTimeout = lvMarkGenTimeout;
  root.lvMaybeAutoGen = lvMaybeAutoGen;
  root.lvPickById = lvPickById;
  root.lvPickEntry = lvPickEntry;
  root.lvNextReply = lvNextReply;
  root.lvFillNext = lvFillNext;
  root.lvUseReply = lvUseReply;
  root.lvOnPushToggle = lvOnPushToggle;
  root.lvSetMode = lvSetMode;
  root.lvShowSendPhone = lvShowSendPhone;
})(typeof window !== 'undefined' ? window : globalThis);

/* rc/remote.js: the phone remote. Sends commands over the prompter channel and shows only what
   the stage reports back (`_state`), never what the phone assumes; a second tab picks and pushes
   live replies (`_pend`) and drives the stage's reply queue (`_q`).
   Requires: TPKit (../page-kit.js), TPService (../service.js), TPProtocol (../channel-protocol.js), TPChannel
   (../channel.js), toast. Publishes: RC (page state, for tests).
   Sections: helpers, notices and lights, sending, the stage's state, pending list, queue list,
   disabling, controls, start. */
(function (root) {
  'use strict';

  var POLL_MS = 2000, FLASH_MS = 160;
  // A stage reports its state at least once a second while its frames run; a workbench never does.
  var STAGE_FRESH_MS = 5000;
  var KEY_STORE = 'tp_rc_key';  // the pairing key of the QR address this phone was opened with
  var SWITCHES = ['mirror', 'flipY', 'focus', 'loop'];
  var Proto = root.TPProtocol;
  // The sliders take their ranges and defaults from the stage's own parameter table.
  var SLIDERS = ['speed', 'size', 'opacity'].map(Proto.param);

  var chan = null;
  var last = null;                  // last state snapshot from the stage
  var confirmed = { playing: false, mirror: false, flipY: false, focus: false, loop: false };
  var drag = { speed: false, size: false, opacity: false };
  var disabled = false;
  var pend = [];                    // last `_pend` list from the workbench
  var dropped = {};                 // ids swiped away or pushed from this phone (never sent)
  var queue = { q: [], mode: 'single', cur: null, from: 0, unread: -1 };
  var stageAt = 0;                  // when a stage last reported its state
  var startedAt = Date.now();

  // ---- helpers

  function $(id) { return document.getElementById(id); }
  function num(v, dflt) { return typeof v === 'number' && isFinite(v) ? v : dflt; }
  var str = Proto.str, idOf = Proto.id;
  function name(u) { return str(u) || '观众'; }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(text, cls, title, fn) {
    var b = el('button', cls, text);
    b.type = 'button';
    if (title) b.title = title;
    b.addEventListener('click', function (e) { e.stopPropagation(); fn(b); });
    return b;
  }

  // ---- notices and lights

  // The page's one notice is the toast utility, drawn in #notice.
  function notice(text, warn) { root.toast(text, warn ? 'warn' : 'ok'); }

  var light = root.TPKit.light;

  // #1: the phone's link to the relay. Never green: it says nothing about the computer.
  // While the remote is disabled it stays "断开", whatever the stream still carries.
  function relayLight(ok) {
    if (disabled) ok = false;
    light('lightRelay', ok ? 'ok' : 'off', ok ? ' 服务正常' : ' 服务断开');
  }

  var HINT_PC_OFF = '电脑端还没打开，现在按键不会有反应。<br>' +
    '请在电脑上双击桌面「提词器（手机遥控）」—— 它会自动打开提词器页面。<br>' +
    '注意：手机遥控只对<b>网页版</b>有效；桌面悬浮版（直播那个）不支持遥控。';

  // #2: a stage is on this channel, so presses will act. `on` true or false; null: not known yet
  // (the neutral light, no warning). `why`: a refusal's reason, shown in place of the hint.
  function pcLight(on, why) {
    if (disabled) on = false;
    if (on === null) light('lightPc', 'none', ' 电脑端…');
    else light('lightPc', on ? 'on' : 'off', on ? ' 电脑端已开' : ' 电脑端未开');
    if (disabled) return; // the disabled hint stays
    var h = $('hint');
    if (why) { h.textContent = why; h.hidden = false; }
    else if (on !== false) { h.hidden = true; h.textContent = ''; }
    else { h.innerHTML = HINT_PC_OFF; h.hidden = false; }
  }

  // The relay counts stages and workbenches alike as computer-side pages; only a stage sends
  // `_state`. So the light shows a stage when one is counted and has reported lately.
  function stageLight(main) {
    var now = Date.now();
    if (main > 0 && now - stageAt < STAGE_FRESH_MS) pcLight(true);
    else if (main > 0 && !stageAt && now - startedAt < STAGE_FRESH_MS) pcLight(null);
    else pcLight(false);
  }

  // Presence: resolves to the relay's count of computer-side pages (0 on failure).
  function poll() {
    if (disabled || !chan || !chan.relay) return Promise.resolve(0);
    return chan.status().then(function (c) {
      relayLight(true);
      stageLight(c.main);
      return c.main;
    }, function (e) {
      relayLight(false);
      // Refused (not paired, or the key was renewed): say so and how to fix it.
      pcLight(false, e && e.refused ? e.refused.err : '');
      return 0;
    });
  }

  // ---- sending

  /* send(msg, okText): okText replaces "已发送" (false: no success notice). Refuses while the remote is disabled; otherwise posts on both paths and
     judges the result by the relay's real count of computer-side pages, not by the phone's own
     belief that the message went out. A file page sends on the same-machine path only. */
  function send(msg, okText) {
    if (disabled) { notice('手机遥控已关闭', true); return Promise.resolve(false); }
    if (!chan) return Promise.resolve(false);
    return chan.send(msg).then(function (r) {
      if (r.relay === 'off') return true;
      if (r.relay === 'fail') {
        notice('发送失败：连不上中转服务', true);
        relayLight(false);
        return false;
      }
      if (r.relay === 'refused') {
        notice('发送失败：' + r.err, true);
        return false;
      }
      return poll().then(function (main) {
        if (main > 0) { if (okText !== false) notice(okText || '已发送'); }
        else notice('电脑端没收到 —— 请先打开电脑端页面', true);
        return main > 0;
      });
    });
  }

  function flash(b) {
    b.classList.add('flash');
    setTimeout(function () { b.classList.remove('flash'); }, FLASH_MS);
  }

  // ---- the stage's state (the only place that sets the switches' look)

  function mark(id, on) {
    var b = $(id);
    b.classList.toggle('on', !!on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  function showState(s) {
    if (!s || typeof s !== 'object' || Array.isArray(s)) return;
    last = s;
    stageAt = Date.now();
    pcLight(true);

    var cur = num(s.curSection, -1), total = num(s.totalSections, -1);
    $('figSec').textContent = cur >= 0 && total >= 0 ? (cur + 1) + ' / ' + Math.max(total, cur + 1) : '–';
    var cc = num(s.curChar, 0), tc = num(s.totalChars, 0);
    $('figChars').textContent = cc + ' / ' + tc;
    $('figSpeed').textContent = typeof s.speed === 'number' && isFinite(s.speed) ? String(s.speed) : '–';
    var pct = tc > 0 ? Math.min(100, Math.max(0, Math.round(cc / tc * 1000) / 10)) : 0;
    $('progFill').style.width = pct + '%';
    var titles = Array.isArray(s.sectionTitles) ? s.sectionTitles : [];
    $('secTitle').textContent = cur >= 0 ? str(titles[cur]) : '';

    confirmed.playing = s.playing === true;
    mark('btnPlay', confirmed.playing);
    $('btnPlay').textContent = confirmed.playing ? '⏸ 暂停' : '▶ 开始';
    SWITCHES.forEach(function (k) {
      confirmed[k] = s[k] === true;
      mark('btn' + k.charAt(0).toUpperCase() + k.slice(1), confirmed[k]);
    });

    SLIDERS.forEach(function (sl) {
      if (drag[sl.key]) return; // the finger's value wins while it is on the knob
      var v = num(s[sl.key], sl.def);
      $(sl.key + 'Ctl').value = String(v);
      $(sl.key + 'Val').textContent = String(v);
    });

    if (!disabled) $('guardBar').hidden = s.guard !== true;
  }

  // ---- pending list (from the workbench, through `_pend`)

  function kept() { return pend.filter(function (it) { return !dropped[idOf(it.id)]; }); }

  function renderPend() {
    var k = kept();
    var badge = $('talkBadge');
    badge.textContent = String(k.length);
    badge.hidden = k.length === 0;
    $('pendN').textContent = String(k.length);
    $('pushAllN').textContent = String(k.length);
    var list = $('pendList');
    list.textContent = '';
    if (!k.length) {
      list.appendChild(el('div', 'empty', pend.length ? '候补已全部滑掉 ✓' : '暂无候补话术'));
      return;
    }
    k.forEach(function (it) {
      var id = idOf(it.id);
      var text = str(it.text);
      var row = el('div', 'row pend');
      var body = el('div', 'row-body');
      body.appendChild(el('b', '', name(it.u)));
      if (text) body.appendChild(el('div', 'row-text', text));
      else body.appendChild(el('div', 'row-text wait', '【待生成】' + str(it.dm)));
      if (it.status === 'timeout') body.appendChild(el('div', 'row-timeout', '生成超时 · 点「选它」重试'));
      row.appendChild(body);
      var acts = el('div', 'row-acts');
      if (text) {
        acts.appendChild(button('✓', 'ok', '保留/单条上板', function () {
          send(appendMsg(it));
          dropped[id] = true;
          renderPend();
        }));
      } else {
        acts.appendChild(button('选它', 'pick', '选它回复：让工作台生成', function (b) {
          pick(id, b);
        }));
        row.addEventListener('click', function () { pick(id, null); });
      }
      acts.appendChild(button('✕', 'drop', '滑掉不念', function () {
        dropped[id] = true;
        renderPend();
        notice('已滑掉 1 条');
      }));
      row.appendChild(acts);
      list.appendChild(row);
    });
  }

  var appendMsg = Proto.append;

  function pick(id, b) {
    send(Proto.pick(id), '已让工作台生成这条');
    if (b) { b.textContent = '生成中'; b.disabled = true; }
  }

  function pushAll() {
    var k = kept();
    if (!k.length) { notice('没有保留项', true); return; }
    var n = 0;
    k.forEach(function (it) {
      if (!str(it.text)) return; // still waiting for its reply: stays in the list
      send(appendMsg(it), false);
      dropped[idOf(it.id)] = true;
      n++;
    });
    renderPend();
    notice('已上推 ' + n + ' 条');
  }

  // ---- queue list (the stage's reply queue, through `_q`)

  function renderQueue() {
    var q = queue.q;
    mark('btnSingle', queue.mode === 'single');
    mark('btnFlow', queue.mode === 'flow');
    var unread = q.filter(function (it) { return !it.read; });
    var pos = 0;
    for (var i = 0; i < unread.length; i++) if (idOf(unread[i].id) === queue.cur) { pos = i + 1; break; }
    // A long queue arrives as a window of it: the stage counts the unread items for us.
    var nUnread = queue.unread >= 0 ? queue.unread : unread.length;
    $('qPos').textContent = nUnread ? pos + ' / ' + nUnread + ' 未读' : q.length ? '已全部念完' : '空';
    var list = $('qList');
    list.textContent = '';
    if (!q.length) { list.appendChild(el('div', 'empty', '提词台队列为空')); return; }
    q.forEach(function (it, n) {
      var id = idOf(it.id);
      var row = el('div', 'row q' + (it.read ? ' read' : '') + (id && id === queue.cur ? ' cur' : ''));
      var body = el('div', 'row-body');
      body.appendChild(el('b', '', (queue.from + n + 1) + '. ' + name(it.u) + (it.hi === true ? ' ★' : '')));
      body.appendChild(el('div', 'row-text', str(it.text)));
      row.appendChild(body);
      if (!it.read) {
        var acts = el('div', 'row-acts');
        acts.appendChild(button('现在念', 'ok', '现在念（置顶）', function () { send(Proto.top(id)); }));
        acts.appendChild(button('念完', '', '', function () { send(Proto.markreadAt(id)); }));
        row.appendChild(acts);
      }
      list.appendChild(row);
    });
  }

  // ---- messages

  function onMessage(m, via) {
    if (via === 'relay') relayLight(true);
    switch (m.type) {
      case '_state': showState(m.s); break;
      // Someone arrived: a stage, a workbench or a phone. A stage shows itself by its `_state`.
      case 'connected': poll(); break;
      case '_pend':
        pend = Proto.readPend(m);
        renderPend();
        break;
      case '_q':
        var rq = Proto.readQueue(m);
        if (!rq.list) break; // keep the last good copy
        queue.q = rq.q;
        if (rq.mode) queue.mode = rq.mode;
        queue.cur = rq.cur;
        queue.from = rq.from;
        queue.unread = rq.unread === null ? -1 : rq.unread;
        renderQueue();
        break;
      default: break; // our own echoed commands among them
    }
  }

  // ---- disabling (the administrator switched the phone remote off)

  function disable() {
    disabled = true;
    document.querySelectorAll('button, input, textarea').forEach(function (c) {
      if (c.closest('.tabs')) return; // the tabs only switch views
      c.disabled = true;
      c.classList.add('off');
    });
    relayLight(false);
    light('lightPc', 'off', ' 电脑端未开');
    var h = $('hint');
    h.innerHTML = '<b style="color:#f0c04a">手机遥控已在后台关闭。</b><br>如需使用，请联系管理员开启遥控功能。';
    h.hidden = false;
    $('guardBar').hidden = true;
  }

  // ---- controls

  function on(id, fn) { $(id).addEventListener('click', function () { fn($(id)); }); }

  function pickTab(talk) {
    $('paneCtl').hidden = talk;
    $('paneTalk').hidden = !talk;
    mark('tabCtl', !talk);
    mark('tabTalk', talk);
    $('tabCtl').setAttribute('aria-selected', talk ? 'false' : 'true');
    $('tabTalk').setAttribute('aria-selected', talk ? 'true' : 'false');
  }

  function bind() {
    on('btnPlay', function () { send({ type: 'toggle' }); });
    on('btnUp', function () { send({ type: 'scrollBy', value: -120 }); });
    on('btnDown', function () { send({ type: 'scrollBy', value: 120 }); });
    on('btnRead', function (b) { flash(b); send({ type: 'markread' }); });
    on('btnHome', function () { send({ type: 'section', value: 0 }); });
    on('btnPrevSec', function () { send({ type: 'section', value: -1 }); });
    on('btnNextSec', function () { send({ type: 'section', value: 1 }); });
    on('btnSlower', function () { send({ type: 'grade', value: -1 }); });
    on('btnFaster', function () { send({ type: 'grade', value: 1 }); });
    on('btnFull', function (b) { flash(b); send({ type: 'fullscreen' }); });
    SWITCHES.forEach(function (k) {
      // The target value: the opposite of what the stage last confirmed, never a bare toggle.
      on('btn' + k.charAt(0).toUpperCase() + k.slice(1), function (b) {
        flash(b);
        send({ type: k, value: !confirmed[k] });
      });
    });
    on('btnResume', function () {
      if (!last || last.follow !== true) { notice('跟读没在开，无需交还', true); return; }
      send({ type: 'resumeFollow' }, '已交还跟读');
    });
    on('btnSendScript', function () {
      var t = $('scriptText').value.trim();
      if (!t) { root.alert('先输入稿件'); return; }
      send(Proto.load(t));
    });
    on('btnSingle', function () { send(Proto.setRd('single')); });
    on('btnFlow', function () { send(Proto.setRd('flow')); });
    on('btnPushAll', pushAll);
    on('tabCtl', function () { pickTab(false); });
    on('tabTalk', function () { pickTab(true); });

    SLIDERS.forEach(function (sl) {
      var c = $(sl.key + 'Ctl');
      c.min = String(sl.min); c.max = String(sl.max); c.step = String(sl.step);
      c.addEventListener('input', function () {
        $(sl.key + 'Val').textContent = c.value;
        send({ type: sl.key, value: Number(c.value) });
      });
      var down = function () { drag[sl.key] = true; };
      var up = function () { drag[sl.key] = false; };
      ['pointerdown', 'touchstart', 'mousedown'].forEach(function (ev) { c.addEventListener(ev, down, { passive: true }); });
      ['pointerup', 'pointercancel', 'pointerleave', 'touchend', 'touchcancel', 'mouseup', 'blur'].forEach(function (ev) {
        c.addEventListener(ev, up, { passive: true });
      });
    });

    var pc = $('pairCode');
    pc.addEventListener('change', function () {
      // An emptied field goes back to the default channel, as its placeholder promises.
      var code = pc.value.trim() || 'default';
      TPChannel.storePairCode(code);
      // A page opened from the QR code has `code` in its address, which would win at the reload.
      var u = new URL(root.location.href);
      if (u.searchParams.has('code')) { u.searchParams.set('code', code); root.location.replace(u.href); }
      else root.location.reload();
    });
  }

  // ---- start

  // The pairing key: taken from the QR address and kept, so that the home-screen icon (which
  // opens the page without a query) still pairs; removed from the address bar once stored.
  function pairingKey(qs) {
    var k = (qs.get('k') || '').trim();
    var stored = root.TPKit.store.get(KEY_STORE, '');
    if (!k) return stored;
    if (!root.TPKit.store.set(KEY_STORE, k)) return k; // storage off: kept in the address instead
    try {
      var u = new URL(root.location.href);
      u.searchParams.delete('k');
      root.history.replaceState(root.history.state, '', u.pathname + u.search + u.hash);
    } catch (e) { /* kept in the address instead */ }
    return k;
  }

  function start() {
    var qs = new URLSearchParams(root.location.search);
    var tab = qs.get('tab');
    var code = (qs.get('code') || '').trim();
    if (code) TPChannel.storePairCode(code);
    var key = pairingKey(qs);

    var field = $('pairCode');
    var stored = TPChannel.storedPairCode();
    field.value = code || (stored !== 'default' ? stored : '');
    var use = field.value.trim() || stored;

    bind();
    pickTab(tab === 'talk' || tab === '话术');
    renderPend();
    renderQueue();

    chan = TPChannel.open({ code: use, role: 'remote', inside: true, key: key, onMessage: onMessage });

    if (chan.relay) {
      root.TPService.features().then(function (f) { if (f.remote === false) disable(); });
      poll();
      setInterval(poll, POLL_MS);
    }
  }

  root.RC = {
    send: send, poll: poll,
    state: function () { return last; },
    confirmed: function () { return Object.assign({}, confirmed); },
    dragging: function () { return Object.assign({}, drag); },
    channel: function () { return chan; }
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(window);

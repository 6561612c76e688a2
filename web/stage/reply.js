/* stage/reply.js: the reply flow ("话术流"), a queue of finished live replies that the workbench
   or a phone appends over the prompter channel, read one by one in large type or as a scrolling
   list over the script, plus the panel of comments still waiting for a reply.
   Requires: TPKit, TPProtocol, tpState, TP_HOOKS, TP_RC (stage/remote.js, to send), TP_PUSH_STATE, esc, toast.
   Calls later: TP_FOLLOW_TEXT.
   Publishes: TP_REPLY (the one way in: append, top, markread, …; the queue's functions keep
   their reply* names inside this file).
   Sections: queue, actions, snapshots, rendering, export, review and pending dialogs, binding. */
(function (root) {
  'use strict';

  var REPLY_CAP = 100, Q_MS = 350;
  // `_q` carries a window of the queue, so that a long session never outgrows the relay's limit:
  // a few read items before the current one, then as many as fit, each field cut to what the
  // phone shows.
  var SNAP = { readBefore: 20, items: 200, bytes: 256 * 1024, text: 2000, dm: 300, u: 40, hits: 20, hit: 40 };
  var replyQ = [];
  var replyPend = [];
  var replyMode = 'single';
  var replyView = false;
  var replyKeepall = false;
  var replyNewSinceRead = 0;
  var replyCtxOn = true;
  var _replyFollowDoneId = null;
  var _flowFollow = true;
  var _picked = {}; // pending ids the streamer already asked the workbench to answer

  function $(id) { return document.getElementById(id); }
  function esc(s) { return root.esc(s); }
  function st() { return root.tpState; }

  // ---- queue

  var str = root.TPProtocol.str, idOf = root.TPProtocol.id, hitsOf = root.TPProtocol.hits;

  function replyFind(id) {
    for (var i = 0; i < replyQ.length; i++) if (replyQ[i].id === id) return i;
    return -1;
  }
  function replyCurIdx() {
    for (var i = 0; i < replyQ.length; i++) if (!replyQ[i].read) return i;
    return -1;
  }
  function replyUnread() {
    var n = 0;
    replyQ.forEach(function (it) { if (!it.read) n++; });
    return n;
  }
  function sameHits(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // Drops the oldest read items while the queue is over the cap; unread items are never dropped.
  function replyCap() {
    if (replyKeepall) return;
    while (replyQ.length > REPLY_CAP) {
      var k = -1;
      for (var i = 0; i < replyQ.length; i++) if (replyQ[i].read) { k = i; break; }
      if (k < 0) return;
      replyQ.splice(k, 1);
    }
  }

  // ---- actions (each ends by repainting, sending `_q` and pushing the state)

  function changed() {
    replyRender();
    sendQ();
    pushState();
  }

  function replyAppend(o) {
    if (!o || typeof o !== 'object') return;
    var id = idOf(o.id);
    if (!id) return;
    var text = str(o.text), dm = str(o.dm), hits = hitsOf(o.hits);
    var k = replyFind(id);
    if (k >= 0) {
      var it = replyQ[k];
      if (it.text === text && it.dm === dm && sameHits(it.hits, hits)) return; // a replay
      it.text = text; it.dm = dm; it.hits = hits; it.u = str(o.u);
      it.rev++; // the rows drawn from it are stale
      changed();
      return;
    }
    replyQ.push({ id: id, u: str(o.u), dm: dm, text: text, hi: o.hi === true, hits: hits, read: false, rev: 0 });
    replyNewSinceRead++;
    replyCap();
    if (!replyView) { replyView = true; _flowFollow = true; } // the first arrival turns the stage over
    changed();
  }

  function replyTop(id) {
    var k = replyFind(idOf(id));
    if (k < 0) return;
    var it = replyQ.splice(k, 1)[0];
    var cur = replyCurIdx();
    if (cur < 0) replyQ.push(it); else replyQ.splice(cur, 0, it);
    replyNewSinceRead = 0;
    _flowFollow = true;
    changed();
    retarget();
  }

  function replyMarkread() {
    var cur = replyCurIdx();
    if (cur < 0) { root.toast('已全部念完'); return; }
    replyQ[cur].read = true;
    afterRead();
  }

  function replyMarkreadAt(id) {
    var k = replyFind(idOf(id));
    if (k < 0) return;
    replyQ[k].read = true;
    afterRead();
  }

  function afterRead() {
    replyNewSinceRead = 0;
    _flowFollow = true;
    changed();
    retarget();
  }

  function replyPrev() {
    if (!replyQ.length) return;
    var cur = replyCurIdx();
    if (cur === 0) return;
    replyQ[cur < 0 ? replyQ.length - 1 : cur - 1].read = false;
    _flowFollow = true;
    changed();
    retarget();
  }

  function replyClearQ() {
    replyQ = [];
    replyNewSinceRead = 0;
    changed();
  }

  function replySetRd(mode) {
    if (mode !== 'single' && mode !== 'flow') return;
    replyMode = mode;
    _flowFollow = true;
    changed();
  }

  function replyShowView(on) {
    var was = replyView;
    replyView = !!on;
    _flowFollow = true;
    replyRender();
    pushState();
    if (was !== replyView) retarget(); // voice following goes with what the stage shows
  }

  function replyKeepallSet(value) {
    replyKeepall = value === true ? true : value === false ? false : !replyKeepall;
    if (!replyKeepall) replyCap();
    root.toast(replyKeepall ? '队列保留全部（不裁剪）' : '队列恢复 ' + REPLY_CAP + ' 条上限裁剪');
    replyRender();
    sendQ();
  }

  // Voice following: the text to follow while the reply view is showing, and the step that
  // marks a reply read once following reaches its end.
  function followText() {
    if (!replyView) return '';
    var cur = replyCurIdx();
    return cur >= 0 ? replyQ[cur].text : '';
  }
  function retarget() {
    if (!st().follow || typeof root.TP_FOLLOW_TEXT !== 'function') return;
    try { root.TP_FOLLOW_TEXT(followText()); } catch (e) { /* following is optional */ }
  }
  // The reply voice following aligns to: { id, text } while the view shows a current reply.
  function replyFollowCurrent() {
    var cur = replyCurIdx();
    if (!replyView || cur < 0 || !replyQ[cur].text) return null;
    return { id: replyQ[cur].id, text: replyQ[cur].text };
  }
  // Following reached the end of a reply (at most once per id, tracked here as well).
  function followDone(id) {
    var k = replyFind(idOf(id));
    if (k < 0 || replyQ[k].read || idOf(id) === _replyFollowDoneId) return;
    _replyFollowDoneId = idOf(id);
    replyMarkreadAt(id);
  }

  // ---- snapshots

  var qTimer = 0;
  function send(m) { root.TP_RC.send(m); }
  function pushState() { root.TP_PUSH_STATE(); }

  // One `_q` at the end of a 350 ms window, with the queue as it is then.
  function sendQ() {
    if (qTimer) return;
    qTimer = setTimeout(function () {
      qTimer = 0;
      send(snapshotQ());
    }, Q_MS);
  }

  // The first n UTF-16 units of s, without splitting a character in two.
  function cut(s, n) {
    if (s.length <= n) return s;
    var c = s.charCodeAt(n - 1);
    return s.slice(0, c >= 0xd800 && c < 0xdc00 ? n - 1 : n);
  }

  function utf8Len(s) {
    return typeof root.TextEncoder === 'function' ? new root.TextEncoder().encode(s).length : s.length * 3;
  }

  /* The `_q` message: `q` a window of the queue in reading order (at most SNAP.items items and
     SNAP.bytes of JSON), `from` the index of its first item in the whole queue, `total` and
     `unread` the whole queue's counts; `mode` and `cur` as ever. */
  function snapshotQ() {
    var cur = replyCurIdx();
    var n = replyQ.length;
    var start = cur >= 0 ? Math.max(0, cur - SNAP.readBefore) : Math.max(0, n - SNAP.readBefore);
    var q = [], bytes = 0;
    for (var i = start; i < n && q.length < SNAP.items; i++) {
      var it = replyQ[i];
      var item = {
        id: it.id, u: cut(it.u, SNAP.u), dm: cut(it.dm, SNAP.dm), text: cut(it.text, SNAP.text),
        hi: it.hi, hits: it.hits.slice(0, SNAP.hits).map(function (h) { return cut(h, SNAP.hit); }), read: it.read
      };
      bytes += utf8Len(JSON.stringify(item)) + 1;
      if (bytes > SNAP.bytes && q.length) break;
      q.push(item);
    }
    return root.TPProtocol.queue(q, replyMode, cur >= 0 ? replyQ[cur].id : null, { from: start, total: n, unread: replyUnread() });
  }

  function getQ() {
    return replyQ.map(function (it) {
      return { id: it.id, u: it.u, dm: it.dm, text: it.text, hi: it.hi, hits: it.hits.slice(), read: it.read };
    });
  }

  function setPend(q) {
    replyPend = (Array.isArray(q) ? q : []).filter(function (it) { return it && typeof it === 'object' && idOf(it.id); });
    // A pick is remembered only while its item is pending and not timed out (one that timed out
    // may be picked again), so a long show keeps no trail of old picks.
    var still = {};
    replyPend.forEach(function (it) { var id = idOf(it.id); if (_picked[id] && it.status !== 'timeout') still[id] = true; });
    _picked = still;
    renderPills();
    renderPick();
  }

  function pendShown() { return replyPend.filter(function (it) { return it.pushed !== true; }); }

  // ---- rendering

  function name(u) { return str(u) || '观众'; }

  function renderPills() {
    var box = $('replyPills');
    if (!box) return;
    var pill = $('replyPill'), pick = $('replyPickPill');
    if (!pill) {
      pill = document.createElement('button');
      pill.type = 'button'; pill.id = 'replyPill'; pill.className = 'pill reply-pill';
      pill.addEventListener('click', function () { replyShowView(true); });
      box.appendChild(pill);
    }
    if (!pick) {
      pick = document.createElement('button');
      pick.type = 'button'; pick.id = 'replyPickPill'; pick.className = 'pill reply-pick-pill';
      pick.addEventListener('click', openPick);
      box.appendChild(pick);
    }
    var n = replyQ.length, cur = replyCurIdx(), unread = replyUnread();
    pill.hidden = n === 0;
    pill.textContent = ' 话术 ' + (cur >= 0 ? cur + 1 : n) + '/' + n + (unread ? ' ·' + unread + '未读' : '');
    var pn = pendShown().length;
    pick.hidden = pn === 0;
    pick.textContent = '待选 ' + pn;
  }

  function replyRender() {
    var view = $('replyView');
    if (!view) return;
    var n = replyQ.length, cur = replyCurIdx();
    view.hidden = !(replyView && n > 0);
    $('rpPos').textContent = !n ? '话术流' : cur < 0 ? '第 ' + n + '/' + n + ' 条' : '第 ' + (cur + 1) + '/' + n + ' 条';
    $('rpAllRead').hidden = !(n > 0 && cur < 0);
    var badge = $('rpBadge');
    badge.hidden = replyNewSinceRead <= 0;
    badge.textContent = replyNewSinceRead > 1 ? '+' + replyNewSinceRead + ' 新到' : '+1 新到';
    $('rpModeTag').textContent = replyMode === 'flow' ? '话术流滚动' : '逐条大字';
    $('rpCtx').textContent = replyCtxOn ? '收起上下文' : '展开上下文';
    renderSingle(cur);
    renderFlow(cur);
    renderPills();
    if (!$('rpRecapModal').hidden) renderRecap();
  }

  function renderSingle(cur) {
    var box = $('rpSingle');
    box.hidden = replyMode !== 'single';
    if (box.hidden) return;
    var main = $('rpMain'), ctx = $('rpCtxLine'), next = $('rpNext');
    if (cur < 0) {
      main.textContent = replyQ.length ? '已全部念完，等待新话术…' : '等待直播话术…';
      ctx.hidden = true; next.hidden = true;
      return;
    }
    var it = replyQ[cur];
    main.textContent = it.text;
    ctx.hidden = !replyCtxOn;
    if (replyCtxOn) ctx.innerHTML = '↳ <b>' + esc(name(it.u)) + '</b> 问：' + esc(it.dm);
    var nx = replyQ[cur + 1];
    next.hidden = !(nx && !nx.read);
    if (!next.hidden) next.textContent = '▸ 下一条：' + Array.from(nx.text).slice(0, 40).join('');
  }

  // Keyed rows: a list's rows are made once per item and updated in place, so one arrival costs
  // one new row and a few number updates, not a rebuild of the whole list (a four-hour show
  // keeps every unread reply). Rows sit in plain blocks of up to ROWS_PER_BLOCK, so the layout an
  // arrival forces walks a few hundred blocks and one block's rows, not every row. The blocks are
  // not positioned or contained: a row's offsetTop stays relative to the list. The "n. " number
  // lives in its own text node, since dropping a read item renumbers them all.
  var ROWS_PER_BLOCK = 200;
  function keyedList() { return { rows: new Map(), order: [], gen: 0 }; }
  function newBlock() {
    var b = document.createElement('div');
    b.className = 'rp-blk';
    return b;
  }
  function unplace(r) {
    var blk = r.el.parentNode;
    if (!blk) return;
    blk.removeChild(r.el);
    if (!blk.firstChild && blk.parentNode) blk.parentNode.removeChild(blk);
  }
  // Places a row before `before` (a placed row), or at the end of the list.
  function place(box, r, before) {
    if (before) { before.el.parentNode.insertBefore(r.el, before.el); return; }
    var last = box.lastChild;
    if (!last || last.className !== 'rp-blk' || last.childNodes.length >= ROWS_PER_BLOCK) last = box.appendChild(newBlock());
    last.appendChild(r.el);
  }
  /* syncRows(box, list, keyOf, make, fill): makes `box` show one row per queue item, in order.
     `list.order` mirrors the rows as placed, so the walk compares arrays and touches the DOM
     only where something changed: arrivals, removals, a moved item, a changed key. */
  function syncRows(box, list, keyOf, make, fill) {
    var G = ++list.gen, rows = list.rows, next = new Array(replyQ.length);
    for (var i = 0; i < replyQ.length; i++) {
      var it = replyQ[i];
      var r = rows.get(it.id);
      if (!r) { r = { el: make(), n: -1, key: null, gen: 0, at: 0 }; rows.set(it.id, r); }
      var key = keyOf(it, i);
      if (key !== r.key) { fill(r.el, it, i); r.key = key; r.n = -1; }
      if (r.n !== i) { r.el.firstChild.firstChild.data = (i + 1) + '. '; r.n = i; }
      r.gen = G;
      next[i] = r;
    }
    var old = list.order;
    if (rows.size > next.length) {
      old = old.filter(function (r) { if (r.gen === G) return true; unplace(r); return false; });
      rows.forEach(function (r, id) { if (r.gen !== G) rows.delete(id); });
    }
    var j = 0;
    for (var k = 0; k < next.length; k++) {
      while (j < old.length && old[j].at === G) j++; // already moved up to an earlier place
      var want = next[k];
      if (old[j] === want) { j++; continue; }
      if (want.el.parentNode) unplace(want);
      place(box, want, old[j]);
      want.at = G;
    }
    list.order = next;
  }
  // A row's top inside its scrolling list (rows in blocks are not the list's offset children).
  function rowTop(box, row) {
    return row.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  }

  // A row's first child is its text line, whose first child is the number's text node.
  function textLine(tag, cls) {
    var t = document.createElement(tag);
    if (cls) t.className = cls;
    t.appendChild(document.createTextNode(''));
    t.appendChild(document.createTextNode(''));
    return t;
  }
  function ctxLine(it) {
    var c = document.createElement('div');
    c.className = 'rp-row-ctx';
    c.textContent = '↳ ' + name(it.u) + '：' + it.dm;
    return c;
  }

  var flowRows = keyedList();
  function renderFlow(cur) {
    var box = $('rpFlow');
    box.hidden = replyMode !== 'flow';
    if (box.hidden) return;
    var keep = box.scrollTop;
    var curRow = null;
    syncRows(box, flowRows, function (it, i) {
      return it.rev * 8 + (it.read ? 4 : 0) + (i === cur ? 2 : 0) + (!it.read && replyCtxOn ? 1 : 0);
    }, function () {
      var row = document.createElement('div');
      row.appendChild(textLine('div', 'rp-row-text'));
      return row;
    }, function (row, it, i) {
      row.className = 'rp-row' + (it.read ? ' read' : '') + (i === cur ? ' cur' : '');
      row.firstChild.lastChild.data = it.text;
      while (row.childNodes.length > 1) row.removeChild(row.lastChild);
      if (!it.read && replyCtxOn) row.appendChild(ctxLine(it));
    });
    if (cur >= 0) curRow = flowRows.rows.get(replyQ[cur].id).el;
    if (_flowFollow) {
      box.scrollTop = curRow ? Math.max(0, rowTop(box, curRow) - box.clientHeight * 0.35) : 0;
      _flowFollow = false;
    } else if (box.scrollTop !== keep) {
      box.scrollTop = keep; // new arrivals never move the streamer's reading place
    }
  }

  // Frame-loop step while playing: the flow list scrolls at the script's pace. A frame's step is
  // often under a pixel, which scrollTop rounds away (or up): whole pixels are applied, the
  // fraction is carried to the next frame.
  var flowCarry = 0;
  function flowScroll(dt) {
    if (!replyView || replyMode !== 'flow' || !replyQ.length) return;
    var s = st();
    var box = $('rpFlow');
    if (!box || !(dt > 0)) return;
    flowCarry += Math.max(0, Number(s.speed) || 0) / 60 * (Number(s.avgCharW) || 24) * dt;
    var whole = Math.floor(flowCarry);
    if (whole < 1) return;
    flowCarry -= whole;
    box.scrollTop += whole;
  }

  // ---- export

  function stamp() {
    try { return new Date().toLocaleString('zh-CN', { hour12: false }); } catch (e) { return new Date().toISOString(); }
  }

  function replyBuildExport() {
    var lines = ['本场直播话术流（' + stamp() + '）', ''];
    if (!replyQ.length) lines.push('（本场没有话术记录）');
    replyQ.forEach(function (it, i) {
      lines.push((it.read ? '[已念] ' : '[待念] ') + (i + 1) + '. ' + it.text);
      if (it.u || it.dm) lines.push('      ↳ ' + name(it.u) + '：' + it.dm);
    });
    return lines.join('\n');
  }

  // Title of the cloud copy of this export: "话术流-" and the local 24-hour time, "/" ":" as "-".
  function cloudTitle() { return '话术流-' + stamp().replace(/[/:]/g, '-'); }

  function replyExport() {
    var text = replyBuildExport();
    send(root.TPProtocol.exported(text));
    try {
      if (root.navigator.clipboard) root.navigator.clipboard.writeText(text).catch(function () {});
    } catch (e) { /* no clipboard: the workbench still gets the text */ }
    root.toast('话术流已导出并复制到剪贴板');
    return text;
  }

  // ---- review and pending dialogs

  var recapRows = keyedList();
  function renderRecap() {
    var list = $('rpRecapList');
    if (!replyQ.length) { recapRows = keyedList(); list.textContent = '队列是空的'; return; }
    if (!recapRows.order.length) list.textContent = '';
    var cur = replyCurIdx();
    syncRows(list, recapRows, function (it, i) {
      return it.rev * 4 + (it.read ? 2 : 0) + (i === cur ? 1 : 0);
    }, function () {
      var row = document.createElement('div');
      row.appendChild(textLine('b'));
      return row;
    }, function (row, it, i) {
      row.className = 'rp-rec' + (it.read ? ' read' : '') + (i === cur ? ' cur' : '');
      row.firstChild.lastChild.data = it.text;
      while (row.childNodes.length > 1) row.removeChild(row.lastChild);
      if (it.u || it.dm) row.appendChild(ctxLine(it));
      if (!it.read) {
        var btn = document.createElement('button');
        btn.type = 'button'; btn.className = 'small'; btn.textContent = '标为念完';
        btn.addEventListener('click', function () { replyMarkreadAt(it.id); renderRecap(); });
        row.appendChild(btn);
      }
    });
  }

  function openRecap() { $('rpRecapModal').hidden = false; renderRecap(); }
  function closeRecap() { $('rpRecapModal').hidden = true; }

  function renderPick() {
    var list = $('rpPickList');
    if (!list) return;
    var items = pendShown();
    $('rpPickN').textContent = String(items.length);
    list.textContent = '';
    if (!items.length) { list.textContent = '没有待选弹幕 —— 弹幕进来后会自动汇总到这里'; return; }
    items.forEach(function (it) {
      var id = idOf(it.id);
      var row = document.createElement('div');
      row.className = 'rp-pick';
      var head = document.createElement('div');
      var b = document.createElement('b');
      b.textContent = name(it.u) + (it.hi === true ? ' ★' : '');
      head.appendChild(b);
      head.appendChild(document.createTextNode(' ' + str(it.dm)));
      row.appendChild(head);
      if (str(it.text)) {
        var pv = document.createElement('div');
        pv.className = 'rp-preview';
        pv.textContent = str(it.text);
        row.appendChild(pv);
      } else {
        var btn = document.createElement('button');
        btn.type = 'button'; btn.className = 'small';
        btn.textContent = _picked[id] ? '已让工作台生成…' : '选它回复';
        btn.disabled = !!_picked[id];
        btn.addEventListener('click', function () {
          send(root.TPProtocol.pick(id));
          _picked[id] = true;
          btn.textContent = '已让工作台生成…';
          btn.disabled = true;
          root.toast('已选：工作台正在为这条弹幕生成回复');
        });
        row.appendChild(btn);
      }
      if (it.status === 'timeout') {
        var to = document.createElement('div');
        to.className = 'rp-timeout';
        to.textContent = '生成超时 · 点「选它回复」重试';
        row.appendChild(to);
      }
      list.appendChild(row);
    });
  }

  function openPick() { $('rpPickModal').hidden = false; renderPick(); }
  function closePick() { $('rpPickModal').hidden = true; }

  // ---- binding

  function on(id, fn) { var el = $(id); if (el) el.addEventListener('click', fn); }

  function command(m) {
    switch (m.type) {
      case 'append': replyAppend(m); break;
      case 'top': replyTop(m.id); break;
      case 'markread': replyMarkread(); break;
      case 'markreadAt': replyMarkreadAt(m.id); break;
      case 'clearQ': replyClearQ(); break;
      case 'setRd': replySetRd(m.mode); break;
      case 'exportQ': replyExport(); break;
      case 'keepall': replyKeepallSet(m.value); break;
      default: break;
    }
  }

  var typing = root.TPKit.typing;

  function bind() {
    on('rpPrev', replyPrev);
    on('rpNextBtn', replyMarkread);
    on('rpPickBtn', openPick);
    on('rpMode', function () { replySetRd(replyMode === 'flow' ? 'single' : 'flow'); });
    on('rpCtx', function () { replyCtxOn = !replyCtxOn; replyRender(); });
    on('rpRecapBtn', openRecap);
    on('rpBackBtn', function () { replyShowView(false); root.toast('已切回稿面（话术队列保留在侧）'); });
    on('rpRecapExport', replyExport);
    on('rpRecapClear', function () {
      if (root.confirm('清空整个话术队列（含回看区）？')) replyClearQ();
    });
    on('rpRecapClose', closeRecap);
    on('rpRecapX', closeRecap);
    on('rpPickClose', closePick);
    on('rpPickX', closePick);
    ['rpRecapModal', 'rpPickModal'].forEach(function (id) {
      var m = $(id);
      if (m) m.addEventListener('click', function (e) { if (e.target === m) m.hidden = true; });
    });
    // Capture phase, so the script's own arrow handling never sees a key meant for the replies.
    document.addEventListener('keydown', function (e) {
      if (!replyView || !replyQ.length || typing(e) || e.defaultPrevented) return;
      if (e.key === 'ArrowRight') { e.preventDefault(); e.stopImmediatePropagation(); replyMarkread(); }
      else if (e.key === 'ArrowLeft') { e.preventDefault(); e.stopImmediatePropagation(); replyPrev(); }
    }, true);
    replyRender();
  }

  root.TP_HOOKS.on('bind', bind);

  root.TP_REPLY = {
    append: replyAppend, top: replyTop, markread: replyMarkread, markreadAt: replyMarkreadAt,
    prev: replyPrev, clearQ: replyClearQ, setRd: replySetRd, exportQ: replyExport,
    keepall: replyKeepallSet, showView: replyShowView, getQ: getQ, curIdx: replyCurIdx,
    find: replyFind, unread: replyUnread, mode: function () { return replyMode; },
    view: function () { return replyView; },
    active: function () { return replyView && replyQ.length > 0; },
    pend: function () { return replyPend.slice(); }, setPend: setPend,
    buildExport: replyBuildExport, render: replyRender, cap: replyCap, cloudTitle: cloudTitle,
    followText: followText, followCurrent: replyFollowCurrent, followDone: followDone, flowScroll: flowScroll,
    command: command, CAP: REPLY_CAP
  };
})(window);

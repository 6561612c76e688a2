/* console/live-intake.js: the one way in for every comment of the live view, whatever its source
   (the LAN collector, the local stream, the cloud, manual entry): judge it, make its
   conversation entry, list it, log it, count it, and hand it to reply generation.
   Rows are painted once per frame, so a flood of comments costs one layout a frame.
   A generated reply is shown under its row when the reply script fires "lv:replied" (detail:
   the entry) on the document.
   Requires: toast, lvJudgeDm, lvRefreshStats. Calls later: lvMaybeAutoGen, lvPickEntry.
   Publishes: lvEntries, _lvDmLog, _lvLastDm, lvNewId, lvPushDm, lvAddDm.
   Sections: state · rows · intake · manual entry */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }

  // ---- state
  var MAX_ROWS = 200;
  var MAX_LOG = 500;
  // Conversation entries are found by id for replies and picks; the oldest beyond this many
  // go, so that a flood of hours stays light (pending items and deliveries keep their own copy).
  var MAX_ENTRIES = 2000;

  var lvEntries = [];
  var _lvDmLog = [];
  var _seq = 0;
  var _paint = { queue: [], timer: 0, frame: 0 };

  function lvNewId() { _seq += 1; return 'r' + Date.now() + '-' + _seq; }

  // ---- rows

  function el(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function makeRow(en) {
    var row = el('div', 'lv-cv');
    row.setAttribute('data-id', en.id);
    var av = el('span', 'lv-av', Array.from(en.u)[0] || '?');
    var body = el('div', 'lv-cv-b');
    var head = el('div', 'lv-cv-h');
    if (en.hi) {
      var star = el('span', 'lv-star', '★');
      star.title = '高价值弹幕' + (en.kindName ? ' · ' + en.kindName : '');
      head.appendChild(star);
    }
    head.appendChild(el('span', 'lv-user', en.u));
    var done = el('span', 'lv-tag lv-done', '已回');
    done.hidden = true;
    head.appendChild(done);
    var pick = el('button', 'btn sm lv-pick', '选');
    pick.type = 'button';
    pick.addEventListener('click', function () { root.lvPickEntry(en.id); });
    head.appendChild(pick);
    body.appendChild(head);
    body.appendChild(el('div', 'lv-text', en.dm));
    var rep = el('div', 'lv-cv-reply');
    rep.hidden = true;
    body.appendChild(rep);
    row.appendChild(av);
    row.appendChild(body);
    paintEntry(en, row);
    return row;
  }

  // Shows an entry's reply under its row (when the row is still listed).
  function paintEntry(en, row) {
    row = row || doc.querySelector('#lvDmList .lv-cv[data-id="' + en.id + '"]');
    if (!row || !en.done) return;
    var rep = row.querySelector('.lv-cv-reply');
    rep.textContent = '';
    rep.appendChild(el('div', '', '↳ ' + (en.reply || '')));
    if (en.hits && en.hits.length) rep.appendChild(el('div', 'lv-hits', '已规避违禁词：' + en.hits.join('、')));
    rep.hidden = false;
    row.querySelector('.lv-done').hidden = false;
  }

  function schedule() {
    if (_paint.timer) return;
    // The frame paints; the timer stands in while the page is hidden (no frames then).
    _paint.timer = setTimeout(flush, 250);
    if (typeof root.requestAnimationFrame === 'function') _paint.frame = root.requestAnimationFrame(flush);
  }

  function flush() {
    clearTimeout(_paint.timer);
    if (_paint.frame && typeof root.cancelAnimationFrame === 'function') root.cancelAnimationFrame(_paint.frame);
    _paint.timer = 0;
    _paint.frame = 0;
    var list = $('lvDmList');
    var todo = _paint.queue.splice(0);
    if (!list || !todo.length) return;
    var empty = list.querySelector('.lv-empty');
    if (empty) empty.remove();
    var frag = doc.createDocumentFragment();
    todo.forEach(function (en) { frag.appendChild(makeRow(en)); });
    list.appendChild(frag);
    while (list.childElementCount > MAX_ROWS) list.removeChild(list.firstElementChild);
    list.scrollTop = list.scrollHeight;
    $('lvDmCount').textContent = _lvDmLog.length + ' 条';
    $('lvRunCount').textContent = String(_lvDmLog.length);
    root.lvRefreshStats();
  }

  // ---- intake

  // lvPushDm(user, text): takes one comment in. Strangers' texts stay text: rows are built
  // with textContent only. Returns the conversation entry, or null for an empty text.
  function lvPushDm(u, t) {
    var user = typeof u === 'string' && u.trim() ? u.trim() : '观众';
    var text = typeof t === 'string' ? t.trim() : '';
    if (!text) return null;
    var j = root.lvJudgeDm(text);
    var now = Date.now();
    var en = { id: lvNewId(), u: user, dm: text, ts: now, hi: j.hi, kindName: j.kindName || '', reply: null, hits: [], done: false, pending: null };
    lvEntries.push(en);
    if (lvEntries.length > MAX_ENTRIES) lvEntries.splice(0, lvEntries.length - MAX_ENTRIES);
    _paint.queue.push(en);
    if (_paint.queue.length > MAX_ROWS) _paint.queue.splice(0, _paint.queue.length - MAX_ROWS);
    _lvDmLog.push({ ts: now, user: user, text: text });
    if (_lvDmLog.length > MAX_LOG) _lvDmLog.splice(0, _lvDmLog.length - MAX_LOG);
    root._lvLastDm = text;
    var hits = $('lvAiHits');
    if (hits) hits.hidden = true;
    var chips = $('lvChips');
    if (chips) chips.textContent = '';
    schedule();
    root.lvMaybeAutoGen(en);
    return en;
  }

  // ---- manual entry

  function lvAddDm() {
    var input = $('lvDmInput');
    var text = input.value.trim();
    if (!text) { root.toast('输入弹幕内容'); return; }
    input.value = '';
    lvPushDm($('lvDmUser').value.trim() || '观众', text);
  }

  function bind() {
    doc.addEventListener('lv:replied', function (ev) { if (ev.detail) paintEntry(ev.detail); });
    $('lvDmSend').addEventListener('click', lvAddDm);
    $('lvDmInput').addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !ev.isComposing) { ev.preventDefault(); lvAddDm(); }
    });
  }

  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', bind);
  else bind();

  root.lvEntries = lvEntries;
  root._lvDmLog = _lvDmLog;
  root._lvLastDm = '';
  root.lvNewId = lvNewId;
  root.lvPushDm = lvPushDm;
  root.lvAddDm = lvAddDm;
})(typeof window !== 'undefined' ? window : globalThis);

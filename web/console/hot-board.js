/* console/hot-board.js: the hot-topics view (hot): trending lists of several platforms fetched
   by the page from the trending-list aggregator (an outside service whose two hosts, primary
   and alternate, are the site configuration's hot_hosts), a board of every platform and a list
   of one, each platform with a chain of fall-back addresses, a 10-minute cache and one
   automatic retry on the board. "出稿" hands a title to the AI view's hot-topic generation.
   Requires: TPKit, conSite, conShell, hotToAi.
   Publishes: nothing.
   Sections: sources · fetching · board · list · view */
(function (root) {
  'use strict';

  var doc = root.document;
  var el = root.TPKit.el;
  function $(id) { return doc.getElementById(id); }

  var FRESH_MS = 600000;
  var RETRY_MS = 900;
  var TIMEOUT_MS = 8000;
  var BOARD_N = 20, LIST_N = 50;
  // Built-in platforms, in the board's order (by audience), and which host each asks first.
  var BUILTIN = [['toutiao', '头条', 'primary'], ['douyin', '抖音', 'primary'], ['weibo', '微博', 'primary'],
    ['zhihu', '知乎', 'alternate']];
  var ORDER = BUILTIN.map(function (b) { return b[0]; });

  var _hot = {
    mode: 'board', cur: 'toutiao', sources: [], cache: {}, stamp: 0, failed: {},
    gen: 0, timers: [], shown: false
  };

  // ---- sources

  function hosts() {
    var h = (root.conSite.cfg() || {}).hot_hosts;
    h = h && typeof h === 'object' ? h : {};
    var ok = function (v) { return typeof v === 'string' && /^https?:\/\/[^\s/]/i.test(v) ? v.replace(/\/+$/, '') : ''; };
    return { primary: ok(h.primary), alternate: ok(h.alternate) };
  }

  function at(host, key) { return host ? host + '/v2/' + key : ''; }

  function uniq(list) {
    return list.filter(function (u, i) { return u && list.indexOf(u) === i; });
  }

  // The sources in board order: [{key, name, url, urls}].
  function buildSources() {
    var h = hosts();
    var other = { primary: 'alternate', alternate: 'primary' };
    var conf = (root.conSite.cfg() || {}).hot_sources;
    var out = [];
    if (!Array.isArray(conf) || !conf.length) {
      BUILTIN.forEach(function (b) {
        var urls = uniq([at(h[b[2]], b[0]), at(h[other[b[2]]], b[0])]);
        if (urls.length) out.push({ key: b[0], name: b[1], url: urls[0], urls: urls });
      });
      return out;
    }
    var builtinName = {};
    BUILTIN.forEach(function (b) { builtinName[b[0]] = b[1]; });
    conf.forEach(function (c) {
      if (!c || typeof c.key !== 'string' || !c.key || out.some(function (s) { return s.key === c.key; })) return;
      var alt = builtinName[c.key] ? at(h.alternate, c.key) : '';
      var main = typeof c.url === 'string' && /^https?:\/\/[^\s]+$/i.test(c.url) ? c.url : alt;
      if (!main) return;
      var chain = [main, alt];
      // An address on the alternate host falls back to the same path on the primary host.
      if (h.alternate && h.primary && main.indexOf(h.alternate + '/') === 0) chain.push(h.primary + main.slice(h.alternate.length));
      var name = typeof c.name === 'string' && c.name.trim() ? c.name.trim() : builtinName[c.key] || c.key;
      var urls = uniq(chain);
      out.push({ key: c.key, name: name, url: urls[0], urls: urls });
    });
    var rank = function (s) { var i = ORDER.indexOf(s.key); return i < 0 ? ORDER.length : i; };
    return out.map(function (s, i) { return [s, i]; }).sort(function (a, b) {
      return rank(a[0]) - rank(b[0]) || a[1] - b[1];
    }).map(function (p) { return p[0]; });
  }

  function setSources() {
    _hot.sources = buildSources();
    var keys = _hot.sources.map(function (s) { return s.key; });
    if (keys.indexOf(_hot.cur) < 0) {
      var first = ORDER.filter(function (k) { return keys.indexOf(k) >= 0; })[0];
      _hot.cur = first || keys[0] || 'toutiao';
    }
  }

  function source(key) {
    for (var i = 0; i < _hot.sources.length; i++) if (_hot.sources[i].key === key) return _hot.sources[i];
    return null;
  }

  // ---- fetching

  function link(v) { return typeof v === 'string' && /^https?:\/\/[^\s]+$/i.test(v.trim()) ? v.trim() : ''; }

  // The items of a reply as drawn: a title (text), an http(s) link or none, a heat value or null.
  function items(body) {
    var data = body && Array.isArray(body.data) ? body.data : [];
    var out = [];
    data.forEach(function (d) {
      if (!d || typeof d !== 'object') return;
      var title = typeof d.title === 'string' ? d.title.replace(/\s+/g, ' ').trim() : typeof d.title === 'number' ? String(d.title) : '';
      if (!title) return;
      var heat = typeof d.hot_value === 'number' ? d.hot_value
        : typeof d.hot_value === 'string' && /^\d+(\.\d+)?$/.test(d.hot_value.trim()) ? Number(d.hot_value) : null;
      out.push({ title: title.slice(0, 200), link: link(d.link), heat: heat !== null && isFinite(heat) && heat >= 0 ? heat : null });
    });
    return out;
  }

  // One address: a promise of its non-empty list, rejected on a network failure, an unreadable
  // reply or an empty list.
  function get(url) {
    var ctl = typeof root.AbortController === 'function' ? new root.AbortController() : null;
    var timer = ctl ? setTimeout(function () { ctl.abort(); }, TIMEOUT_MS) : 0;
    var sep = url.indexOf('?') >= 0 ? '&' : '?';
    return root.fetch(url + sep + 't=' + Date.now(), { signal: ctl ? ctl.signal : undefined, credentials: 'omit', referrerPolicy: 'no-referrer' })
      .then(function (res) {
        if (!res.ok) throw new Error('status ' + res.status);
        return res.json();
      }).then(function (body) {
        var list = items(body);
        if (!list.length) throw new Error('empty');
        return list;
      }).then(function (list) { clearTimeout(timer); return list; }, function (e) { clearTimeout(timer); throw e; });
  }

  function chain(urls) {
    var i = 0;
    var next = function () {
      if (i >= urls.length) return Promise.reject(new Error('all failed'));
      return get(urls[i++]).catch(next);
    };
    return next();
  }

  function fresh(key) {
    return Date.now() - _hot.stamp < FRESH_MS && Array.isArray(_hot.cache[key]) && _hot.cache[key].length > 0;
  }

  function keep(key, list, n) {
    var cut = list.slice(0, n);
    _hot.cache[key] = cut;
    _hot.stamp = Date.now();
    return cut;
  }

  function heat(v) {
    if (v === null || v === undefined) return '';
    return v >= 10000 ? (v / 10000).toFixed(1) + '万' : String(v);
  }

  // A title: a link to its source in a new tab when it has one, never followed by search engines.
  function titleEl(it, cls) {
    var a;
    if (it.link) {
      a = el('a', cls, it.title);
      a.href = it.link;
      a.target = '_blank';
      a.rel = 'noopener noreferrer nofollow';
    } else {
      a = el('span', cls, it.title);
    }
    a.title = it.title;
    return a;
  }

  function aiBtn(label, title) {
    var b = el('button', 'btn sm hot-ai', label);
    b.type = 'button';
    b.addEventListener('click', function () { root.hotToAi(root.TPKit.cut(title, 60, '')); });
    return b;
  }

  function note() {
    var none = !_hot.sources.length;
    $('hotNote').hidden = !none;
    $('hotNote').textContent = none ? '热点数据源还没有配置：请管理员在站点配置里填写热点接口地址（hot_hosts），配置后刷新本页' : '';
    return none;
  }

  // ---- board

  function card(s) {
    var c = el('div', 'card hot-card');
    c.setAttribute('data-hot', s.key);
    var h = el('div', 'hot-card-h');
    h.appendChild(el('b', '', s.name));
    h.appendChild(el('span', 'hot-count muted', '加载中…'));
    c.appendChild(h);
    c.appendChild(el('div', 'hot-body', '正在获取…'));
    return c;
  }

  function drawCard(key, list) {
    var c = doc.querySelector('#hotBoard [data-hot="' + key + '"]');
    if (!c) return;
    c.querySelector('.hot-count').textContent = 'Top ' + list.length;
    var body = c.querySelector('.hot-body');
    body.textContent = '';
    var ol = el('ol', 'hot-items');
    list.forEach(function (it, i) {
      var li = el('li', '');
      li.appendChild(el('span', 'hot-rank', String(i + 1)));
      li.appendChild(titleEl(it, 'hot-t'));
      if (it.heat !== null) li.appendChild(el('span', 'hot-heat', heat(it.heat)));
      li.appendChild(aiBtn('出稿', it.title));
      ol.appendChild(li);
    });
    body.appendChild(ol);
  }

  function failCard(key) {
    var c = doc.querySelector('#hotBoard [data-hot="' + key + '"]');
    if (!c) return;
    c.querySelector('.hot-count').textContent = '取不到';
    c.querySelector('.hot-body').textContent = '暂时取不到，点「全部刷新」重试';
  }

  function board(forced) {
    var gen = ++_hot.gen;
    clearTimers();
    var box = $('hotBoard');
    box.textContent = '';
    if (note()) return;
    if (forced) _hot.failed = {};
    _hot.sources.forEach(function (s) {
      box.appendChild(card(s));
      if (!forced && fresh(s.key)) { drawCard(s.key, _hot.cache[s.key]); return; }
      // Down on every address a moment ago: stays so until 全部刷新.
      if (!forced && _hot.failed[s.key] && Date.now() - _hot.failed[s.key] < FRESH_MS) { failCard(s.key); return; }
      var done = function (list) {
        var cut = keep(s.key, list, BOARD_N);
        delete _hot.failed[s.key];
        if (gen === _hot.gen) drawCard(s.key, cut);
      };
      var fail = function () {
        _hot.failed[s.key] = Date.now();
        if (gen === _hot.gen) failCard(s.key);
      };
      chain(s.urls).then(done, function () {
        if (forced || gen !== _hot.gen) { if (gen === _hot.gen) fail(); return; }
        // Parallel requests sometimes fail together for a moment: one more round, once.
        _hot.timers.push(setTimeout(function () {
          if (gen !== _hot.gen) return;
          chain(s.urls).then(done, fail);
        }, RETRY_MS));
      });
    });
  }

  function clearTimers() {
    _hot.timers.forEach(clearTimeout);
    _hot.timers = [];
  }

  // ---- list

  function drawTabs() {
    var box = $('hotTabs');
    box.textContent = '';
    _hot.sources.forEach(function (s) {
      var b = el('button', s.key === _hot.cur ? 'on' : '', s.name + '热点');
      b.type = 'button';
      b.setAttribute('data-hot-tab', s.key);
      b.addEventListener('click', function () {
        _hot.cur = s.key;
        drawTabs();
        list(false);
      });
      box.appendChild(b);
    });
    var r = el('button', 'btn sm', '↻ 刷新');
    r.type = 'button';
    r.id = 'hotListRefresh';
    r.addEventListener('click', function () { list(true); });
    box.appendChild(r);
  }

  function drawRows(rows) {
    var box = $('hotRows');
    box.textContent = '';
    var ol = el('ol', 'hot-rows');
    rows.forEach(function (it, i) {
      var li = el('li', i < 3 ? 'top' : '');
      li.appendChild(el('span', 'hot-rank', String(i + 1)));
      li.appendChild(titleEl(it, 'hot-t'));
      li.appendChild(el('span', 'hot-heat', heat(it.heat)));
      li.appendChild(aiBtn('✦ 出稿', it.title));
      ol.appendChild(li);
    });
    box.appendChild(ol);
  }

  function list(forced) {
    var gen = ++_hot.gen;
    clearTimers();
    if (note()) { $('hotRows').textContent = ''; return; }
    var s = source(_hot.cur);
    if (!s) return;
    if (!forced && fresh(s.key)) { drawRows(_hot.cache[s.key]); return; }
    $('hotRows').textContent = '';
    $('hotRows').appendChild(el('p', 'muted hot-wait', '正在加载' + s.name + '热点…'));
    get(s.url).then(function (rows) {
      var cut = keep(s.key, rows, LIST_N);
      if (gen === _hot.gen) drawRows(cut);
    }, function () {
      if (gen !== _hot.gen) return;
      var box = $('hotRows');
      box.textContent = '';
      var p = el('p', 'hot-fail', '热点数据加载失败');
      var again = el('button', 'btn sm', '再试一次');
      again.type = 'button';
      again.addEventListener('click', function () { list(true); });
      p.appendChild(again);
      box.appendChild(p);
    });
  }

  // ---- view

  function mode(m) {
    _hot.mode = m === 'list' ? 'list' : 'board';
    doc.querySelectorAll('#v-hot [data-hot-mode]').forEach(function (b) {
      b.classList.toggle('on', b.getAttribute('data-hot-mode') === _hot.mode);
    });
    $('hotBoard').hidden = _hot.mode !== 'board';
    $('hotList').hidden = _hot.mode !== 'list';
    $('hotRefreshAll').hidden = _hot.mode !== 'board';
    if (_hot.mode === 'board') board(false);
    else { drawTabs(); list(false); }
  }

  var shell = root.conShell;
  shell.view('hot', {
    enter: function () { _hot.shown = true; setSources(); mode(_hot.mode); },
    // Answers still on their way fill the cache; nothing more is drawn or retried.
    leave: function () { _hot.shown = false; _hot.gen++; clearTimers(); }
  });
  shell.on('defaults', function () { setSources(); drawTabs(); });
  shell.on('listen', function () {
    doc.querySelectorAll('#v-hot [data-hot-mode]').forEach(function (b) {
      b.addEventListener('click', function () { mode(b.getAttribute('data-hot-mode')); });
    });
    $('hotRefreshAll').addEventListener('click', function () { board(true); });
  });
  // The configuration may bring other hosts or sources: the view shown is drawn again.
  shell.on('site', function () {
    setSources();
    if (_hot.shown) mode(_hot.mode);
    else drawTabs();
  });
})(typeof window !== 'undefined' ? window : globalThis);

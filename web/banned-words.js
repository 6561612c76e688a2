/* banned-words.js: the banned-word lists and the gate that screens a script before it is used.
   Runs in the page only: no text ever leaves it for screening. Holds the lists in use (the
   built-in ones, or the service's once loaded), the platform selection, and reads the word
   status `bnSt`; the matcher sees through full-width forms, traditional characters, case and
   characters slipped between the ideographs of a word.
   Requires: TPKit, TPService, toast.
   Optional: bnCheckText (the workbench's screening view), TPAuth (a refused list load is its to judge).
   Optional: Repo (its title rule names a script's own ignored words).
   Publishes: bnMatch, bnGate, bnGateCheck, bnGroups, bnPlats, bnLoad, TPBanned (the one matcher
   for the screening view and the review: match, occurrences, count, normal; the word status:
   status, ignore, unignore; warnOnly).
   Sections: built-in lists · lists in use and selection · word status · normalising · matcher ·
   gate · service lists */
(function (root) {
  'use strict';

  var CAP = 2000;  // hits per word and scan: a pathological text must not freeze the page
  var HIGH = { 1: true, 2: true };

  // ---- built-in lists: [cat, name, words]

  var GENERAL = [
    [0, '极限词', ['最好', '最佳', '第一', '顶级', '极致', '最便宜', '最低价', '全网最低', '史上最', '国家级', '世界级',
      '销量冠军', 'No.1', 'TOP1', '独一无二', '绝无仅有', '前无古人']],
    [0, '绝对化', ['百分之百', '绝对', '永久', '永远有效', '彻底', '根除', '万能', '全能', '100%']],
    [1, '虚假承诺', ['包治', '包好', '根治', '治愈', '见效', '立竿见影', '无效退款', '退款保障', '稳赚', '保本', '躺赚',
      '零风险', '保收益']],
    [2, '诱导互动', ['点赞', '关注', '扣1', '扣个1', '扣666', '评论区', '私信我', '加微信', '下单', '上链接']]
  ];
  var PLATFORM = {
    douyin: [
      [1, '抖音电商违禁', ['秒杀', '抢购', '原价', '划线价', '点击领券', '返现', '返红包', '抽奖', '中奖', '免费送', '抽奖送礼',
        '实物奖励']],
      [0, '抖音医疗功效', ['减肥', '瘦身', '丰胸', '壮阳', '增高', '祛疤', '生发', '美白', '排毒', '内分泌', '消炎', '杀菌',
        '抗炎', '修复受损']],
      [2, '抖音导流违禁', ['其他平台', '淘宝', '拼多多', '京东', '微信', '二维码', '扫码', '搜索', '抖音外', '站外']]
    ],
    xhs: [
      [1, '小红书营销违禁', ['代购', '拼单', '接单', '私聊', '优惠价', '粉丝价', '内部价', '渠道货', '原单', '尾单', '复刻',
        '平替']],
      [0, '小红书功效违禁', ['美白', '祛斑', '抗衰', '抗老', '去皱', '瘦脸', '脱毛', '生发', '乌发', '丰胸', '瘦腿', '去黑头',
        '刷酸换肤']],
      [2, '小红书导流违禁', ['加V', '加微', 'VX', '威信', '私我', '私信', '看主页', '置顶', '戳我', '淘宝店', '天猫', '京东']]
    ],
    kuaishou: [
      [1, '快手电商违禁', ['老铁价', '跳楼价', '清仓', '亏本', '破产价', '倒闭', '拆迁', '违约金', '假一赔十', '祖传', '宫廷秘方',
        '军需', '专供']],
      [0, '快手功效违禁', ['补肾', '壮阳', '早泄', '阳痿', '痛风', '三高', '降血压', '降血糖', '糖尿病', '血栓', '湿气', '宫寒',
        '暖宫']],
      [2, '快手导流违禁', ['私信', '主页', '微信', '直播间外', '链接在', '下单在', '老铁们', '家人们', '双击', '666']]
    ],
    sph: [
      [1, '视频号电商违禁', ['秒杀', '抢购', '原价', '划线价', '点击领券', '返现', '返红包', '抽奖', '中奖', '免费送', '实物奖励']],
      [0, '视频号功效违禁', ['美白', '祛斑', '抗衰', '抗老', '祛痘', '丰胸', '减肥', '瘦身', '生发', '壮阳']],
      [2, '视频号导流违禁', ['微信', '加微', '加V', 'VX', '二维码', '扫码', '公众号', '小程序', '主页', '私信', '其他平台', '淘宝',
        '拼多多', '京东', '抖音', '搜索']]
    ]
  };
  // Everyday words of interaction that every streamer says: they warn but never stop a start.
  // The administrator's list (`warn`) replaces this set; the traffic-away words keep blocking.
  var WARN = ['点赞', '关注', '评论区', '双击', '家人们', '老铁们'];
  // The platforms screened, in the kit's order; the service uses the same keys.
  var PLAT_KEYS = root.TPKit.PLATFORMS.map(function (p) { return p[0]; });

  function group(row, plat) { return { cat: row[0], name: row[1], ws: row[2].slice(), plat: plat }; }

  function builtIn() {
    var lists = { general: GENERAL.map(function (r) { return group(r, ''); }) };
    PLAT_KEYS.forEach(function (k) { lists[k] = PLATFORM[k].map(function (r) { return group(r, k); }); });
    return lists;
  }

  // ---- lists in use and selection

  var _bnLists = builtIn();
  var _bnWarn = new Set(WARN);
  var _bnSel = [];
  var _bnLoadGen = 0;

  function copyGroup(g) { return { cat: g.cat, name: g.name, ws: g.ws.slice(), plat: g.plat }; }

  // bnGroups() → the groups in force, copied: the general groups, then each selected
  // platform's groups in the order of selection, each with its platform key in `plat`.
  function bnGroups() {
    var out = _bnLists.general.map(copyGroup);
    _bnSel.forEach(function (k) { (_bnLists[k] || []).forEach(function (g) { out.push(copyGroup(g)); }); });
    return out;
  }

  // bnPlats(keys) replaces the selection with the known keys of `keys` (first occurrence
  // order); bnPlats() leaves it. Either way returns a copy of the selection.
  function bnPlats(keys) {
    if (Array.isArray(keys)) {
      var next = [];
      keys.forEach(function (k) { if (PLAT_KEYS.indexOf(k) >= 0 && next.indexOf(k) < 0) next.push(k); });
      _bnSel = next;
    }
    return _bnSel.slice();
  }

  // ---- word status
  // `bnSt`: word → 0 untreated, 1 replaced, 2 ignored, for every text. `bnStScript`: title →
  // {word: 2}, the words ignored in that one script only. Anything unreadable counts as untreated.

  var SCRIPTS_MAX = 100, WORDS_MAX = 200;

  function obj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : {}; }
  function globalStatus() { return obj(root.TPKit.store.getJSON('bnSt', null)); }
  function scripts() { return obj(root.TPKit.store.getJSON('bnStScript', null)); }
  function titleKey(title) {
    var t = typeof title === 'string' ? title.trim() : '';
    if (!t) return '';
    return root.Repo && typeof root.Repo.normalizeTitle === 'function' ? root.Repo.normalizeTitle(t) : t;
  }

  /* status(title) → word → 0/1/2: the status of every text, with the words ignored in the
     script `title` (when given) as 2. */
  function status(title) {
    var st = globalStatus();
    var own = obj(scripts()[titleKey(title)]);
    var out = {};
    Object.keys(st).forEach(function (w) { out[w] = st[w]; });
    Object.keys(own).forEach(function (w) { if (Number(own[w]) === 2) out[w] = 2; });
    return out;
  }

  /* ignore(word, title) → the undo token {word, title, was}: the word ignored in the script
     `title`, or in every text when `title` is empty. unignore(token) puts back what was. */
  function ignore(word, title) {
    var w = String(word || '');
    var key = titleKey(title);
    if (!w) return null;
    if (!key) {
      var st = globalStatus();
      var was = Object.prototype.hasOwnProperty.call(st, w) ? st[w] : undefined;
      st[w] = 2;
      root.TPKit.store.setJSON('bnSt', st);
      return { word: w, title: '', was: was };
    }
    var all = scripts();
    var own = obj(all[key]);
    var had = Number(own[w]) === 2;
    delete all[key];  // the last written script goes last, so the oldest leaves first
    own[w] = 2;
    var ws = Object.keys(own);
    if (ws.length > WORDS_MAX) ws.slice(0, ws.length - WORDS_MAX).forEach(function (x) { delete own[x]; });
    all[key] = own;
    var keys = Object.keys(all);
    if (keys.length > SCRIPTS_MAX) keys.slice(0, keys.length - SCRIPTS_MAX).forEach(function (k) { delete all[k]; });
    root.TPKit.store.setJSON('bnStScript', all);
    return { word: w, title: key, was: had ? 2 : undefined };
  }

  function unignore(tok) {
    if (!tok || !tok.word) return;
    if (!tok.title) {
      var st = globalStatus();
      if (tok.was === undefined) delete st[tok.word]; else st[tok.word] = tok.was;
      root.TPKit.store.setJSON('bnSt', st);
      return;
    }
    if (tok.was === 2) return;
    var all = scripts();
    var own = obj(all[tok.title]);
    delete own[tok.word];
    if (Object.keys(own).length) all[tok.title] = own; else delete all[tok.title];
    root.TPKit.store.setJSON('bnStScript', all);
  }

  function ignored(title) { return status(title); }

  // warnOnly(word): hits of this word warn, whatever their category, and never block.
  function warnOnly(w) { return _bnWarn.has(w); }

  // ---- normalising

  var TRAD = '獨萬價優質國級銷點線條購買賣錢頭發現實標準減輕鬆潤養護醫療關鍵熱費訂貨帶圖進項選車輛網頁開總計報體驗證譽誠譯製複舉辦傳統觀覽觸動畫類屬變單雙競爭贏輸賺損環綠紅藍遞億寶貴';
  var SIMP = '独万价优质国级销点线条购买卖钱头发现实标准减轻松润养护医疗关键热费订货带图进项选车辆网页开总计报体验证誉诚译制复举办传统观览触动画类属变单双竞争赢输赚损环绿红蓝递亿宝贵';
  var HAN_LO = 0x4e00, HAN_HI = 0x9fa5;
  var SIMPLIFY = new Uint16Array(HAN_HI - HAN_LO + 1);  // 0: the character stays
  for (var ti = 0; ti < TRAD.length; ti++) SIMPLIFY[TRAD.charCodeAt(ti) - HAN_LO] = SIMP.charCodeAt(ti);

  function text16(codes, n) {
    var out = '';
    for (var i = 0; i < n; i += 4096) out += String.fromCharCode.apply(null, codes.subarray(i, Math.min(n, i + 4096)));
    return out;
  }

  // One output character per UTF-16 unit, so a normalised position is its source position;
  // the lean text (ideographs only) keeps the source position of each of its characters in
  // `at` (null when the lean text is the whole text). One pass over character codes: texts
  // are long and most of their characters (the full-width comma among them) are looked at.
  function normalise(text) {
    var len = text.length;
    var norm = new Uint16Array(len), lean = new Uint16Array(len), at = new Int32Array(len);
    var j = 0;
    for (var i = 0; i < len; i++) {
      var c = text.charCodeAt(i);
      if (c >= HAN_LO && c <= HAN_HI) {
        if (SIMPLIFY[c - HAN_LO]) c = SIMPLIFY[c - HAN_LO];
        lean[j] = c;
        at[j++] = i;
      } else if (c >= 0xff01 && c <= 0xff5e) {
        c -= 0xfee0;
      } else if (c === 0x3000) {
        c = 0x20;
      }
      if (c >= 0x41 && c <= 0x5a) c += 32;
      norm[i] = c;
    }
    var normText = text16(norm, len);
    return { norm: normText, lean: j < len ? text16(lean, j) : normText, at: j < len ? at : null };
  }

  // Start positions of `w` in `hay` (overlapping ones too: the overlap walk decides), at most CAP.
  function find(hay, w) {
    var out = [];
    for (var p = hay.indexOf(w); p >= 0 && out.length < CAP; p = hay.indexOf(w, p + 1)) out.push(p);
    return out;
  }

  // ---- matcher
  // One matcher for the gate, the screening view and the review: each word of each group is
  // found through the same normalising, so all three see the same disguised words.

  function statusOf(status, w) {
    var v = status && Object.prototype.hasOwnProperty.call(status, w) ? Number(status[w]) : 0;
    return v === 1 || v === 2 ? v : 0;
  }

  // Every occurrence of every word of `groups` (words ignored in `status` left out), overlaps
  // and all: [{w, cat, name, plat, start, len}] in group and word order.
  function occurrences(text, groups, status) {
    var src = text === null || text === undefined ? '' : String(text);
    var hits = [];
    if (!src) return hits;
    var n = normalise(src);
    var leanChannel = !!n.at;
    var spans = new Map();  // a word in several groups is looked for once
    (groups || []).forEach(function (g) {
      var cat = Number(g.cat) === 1 || Number(g.cat) === 2 ? Number(g.cat) : 0;
      (g.ws || []).forEach(function (w) {
        if (typeof w !== 'string' || !w || statusOf(status, w) === 2) return;
        var found = spans.get(w);
        if (!found) spans.set(w, (found = scan(n, leanChannel, wordForms(w))));
        for (var i = 0; i < found.length; i += 2) {
          hits.push({ w: w, cat: cat, name: String(g.name || ''), plat: g.plat || '', start: found[i], len: found[i + 1] });
        }
      });
    });
    return hits;
  }

  // match(text, groups, status) → the hits that stand: sorted by start, no two overlapping (of
  // overlapping hits the earliest and then the longest stays; of equal ones the earlier group).
  function match(text, groups, status) { return walk(occurrences(text, groups, status)); }

  // bnMatch(text, title) → the hits of the groups in force, words ignored in every text (or in
  // the script `title`, when given) left out: [{w, cat, name, plat, start, len}] in the source text.
  function bnMatch(text, title) { return match(text, bnGroups(), ignored(title)); }

  /* count(text, groups) → {total, hits, groups: [{name, cat, plat, found: [{w, n}]}]}: the
     screening view's count, the word status not applied: the hits that stand (as match),
     counted by group and word in the order found, so that the view says what the gate says. */
  function count(text, groups) {
    var hits = match(text, groups, null);
    var res = { total: hits.length, groups: [], hits: hits };
    var byGroup = new Map(), byWord = new Map();
    hits.forEach(function (h) {
      var gk = h.plat + '\u0001' + h.name, wk = gk + '\u0001' + h.w;
      var f = byWord.get(wk);
      if (!f) {
        var g = byGroup.get(gk);
        if (!g) {
          byGroup.set(gk, (g = { name: h.name, cat: h.cat, plat: h.plat, found: [] }));
          res.groups.push(g);
        }
        byWord.set(wk, (f = { w: h.w, n: 0 }));
        g.found.push(f);
      }
      f.n++;
    });
    // Drawn in the order of the groups and of their words.
    var order = new Map();
    (groups || []).forEach(function (g, i) {
      var gk = (g.plat || '') + '\u0001' + String(g.name || '');
      if (!order.has(gk)) order.set(gk, { i: i, ws: g.ws || [] });
    });
    var rank = function (g) { return order.get(g.plat + '\u0001' + g.name); };
    res.groups.sort(function (a, b) { return rank(a).i - rank(b).i; });
    res.groups.forEach(function (g) {
      var ws = rank(g).ws;
      g.found.sort(function (a, b) { return ws.indexOf(a.w) - ws.indexOf(b.w); });
    });
    return res;
  }

  // The hits' own text has a place for each source character (see normalise): the review's
  // patterns run over it.
  function normal(text) { return normalise(String(text === null || text === undefined ? '' : text)).norm; }

  // The word's hits in the normalised text `n` as [start, length, start, length, …].
  function scan(n, leanChannel, form) {
    var out = [];
    if (!form.norm) return out;
    // A word of ideographs only: its lean hits include every literal one, so one scan does.
    var lean = leanChannel && form.lean;
    if (!lean || form.lean !== form.norm) {
      find(n.norm, form.norm).forEach(function (p) { out.push(p, form.norm.length); });
    }
    if (lean) {
      var last = form.lean.length - 1;
      find(n.lean, form.lean).forEach(function (p) { out.push(n.at[p], n.at[p + last] - n.at[p] + 1); });
    }
    return out;
  }

  // Words come back on every scan: their forms are kept (per list in use, see bnLoad).
  var _bnForms = new Map();
  function wordForms(w) {
    var f = _bnForms.get(w);
    if (f) return f;
    var nw = normalise(w);
    f = { norm: nw.norm, lean: nw.lean };
    _bnForms.set(w, f);
    return f;
  }

  function walk(hits) {
    // Stable sort: of equal hits the earlier group and the first channel stay.
    hits.sort(function (a, b) { return a.start - b.start || b.len - a.len; });
    var kept = [], end = 0;
    hits.forEach(function (h) {
      if (h.start < end) return;
      kept.push(h);
      end = h.start + h.len;
    });
    return kept;
  }

  // ---- gate

  // bnGate(text, title) → {count, high, highCount, hits, msg}: the matcher's hits (each with
  // `block`: whether it stops a start) and the notice that tells of them ('' without hits).
  // `title`: the script screened, whose own ignored words are left out. Changes nothing.
  function bnGate(text, title) {
    var hits = bnMatch(text, title);
    var res = { count: hits.length, high: false, highCount: 0, hits: hits, msg: '' };
    if (!hits.length) return res;
    var words = [];
    hits.forEach(function (h) {
      h.block = !!HIGH[h.cat] && !_bnWarn.has(h.w);
      if (h.block) res.highCount++;
      if (words.indexOf(h.w) < 0) words.push(h.w);
    });
    res.high = res.highCount > 0;
    res.msg = hits.length + ' 处风险词（' + words.slice(0, 3).join('、') + (words.length > 3 ? ' 等' : '') + '）';
    if (res.high) res.msg = '⚠ ' + res.highCount + ' 处高危（电商/导流类）：' + res.msg;
    return res;
  }

  // bnGateCheck(text, action, options) with options {block: true} (or true): blocking mode;
  // options.title: the script screened. Toasts what it found. Blocking with a high-severity hit:
  // says to edit first, sends the text and its title to the screening view when the page has
  // one (which shows the hits found here), and returns undefined, which tells the caller to
  // stop. Otherwise returns {count, high, hits, msg} (count 0: nothing found).
  function bnGateCheck(text, action, options) {
    var block = options === true || !!(options && options.block === true);
    var title = options && typeof options.title === 'string' ? options.title : '';
    var g = bnGate(text, title);
    var res = { count: g.count, high: g.high, hits: g.hits, msg: g.msg };
    if (!g.count) return res;
    if (block && g.high) {
      root.toast(g.msg + '，请先修改再' + (action || ''));
      if (typeof root.bnCheckText === 'function') root.bnCheckText(String(text), title, { action: action || '' });
      return undefined;
    }
    root.toast(g.msg);
    return res;
  }

  // ---- service lists

  var MAX_GROUPS = 100, MAX_WORDS = 5000, MAX_WORD = 64;

  function words(list) {
    if (!Array.isArray(list)) return null;
    return list.slice(0, MAX_WORDS).filter(function (w) { return typeof w === 'string' && w && w.length <= MAX_WORD; });
  }

  // The service's reply `banned` as lists in use, or null when it is not of that shape. The
  // general words that our service also sends in `groups`, with their category, stay there;
  // the rest form the one group "通用敏感词".
  function fromService(b) {
    if (!b || typeof b !== 'object' || Array.isArray(b)) return null;
    var gen = words(b.general);
    var plats = b.platforms;
    if (!gen || !plats || typeof plats !== 'object' || Array.isArray(plats)) return null;
    var grouped = groupsOf(b.groups, '');
    var inGroups = new Set();
    grouped.forEach(function (g) { g.ws.forEach(function (w) { inGroups.add(w); }); });
    var rest = gen.filter(function (w) { return !inGroups.has(w); });
    var lists = { general: (rest.length ? [{ cat: 0, name: '通用敏感词', ws: rest, plat: '' }] : []).concat(grouped) };
    // The administrator's own set of words that only warn; a list without one keeps ours.
    lists.warn = b.warn === undefined ? WARN.slice() : words(b.warn) || WARN.slice();
    PLAT_KEYS.forEach(function (k) {
      var p = Object.prototype.hasOwnProperty.call(plats, k) ? plats[k] : null;
      lists[k] = p && typeof p === 'object' ? groupsOf(p.groups, k) : [];
    });
    return lists;
  }

  function groupsOf(list, plat) {
    if (!Array.isArray(list)) return [];
    var out = [];
    list.slice(0, MAX_GROUPS).forEach(function (g) {
      var ws = g && typeof g === 'object' ? words(g.ws) : null;
      if (!ws || typeof g.name !== 'string') return;
      var cat = g.cat === undefined ? 0 : Number(g.cat);
      out.push({ cat: cat === 1 || cat === 2 ? cat : 0, name: g.name, ws: ws, plat: plat });
    });
    return out;
  }

  // bnLoad(token) → promise of 'service', 'builtin' or 'kept': with a session token the
  // service's lists replace the lists in use; without one the built-in lists come back. A
  // failed or malformed load keeps what is in use; a refused token goes to the login state.
  // Only the latest call decides, so a slow answer never outlives a logout.
  function bnLoad(token) {
    var gen = ++_bnLoadGen;
    if (!token) {
      _bnLists = builtIn();
      _bnWarn = new Set(WARN);
      _bnForms = new Map();
      return Promise.resolve('builtin');
    }
    return root.TPService.request('/api/banned', { token: token }).then(function (r) {
      if (gen !== _bnLoadGen) return 'kept';
      if (r.status === 401) {
        if (root.TPAuth) root.TPAuth.verify();
        return 'kept';
      }
      var lists = r.ok && r.body.ok !== false ? fromService(r.body.banned) : null;
      if (!lists) return 'kept';
      _bnWarn = new Set(lists.warn);
      delete lists.warn;
      _bnLists = lists;
      _bnForms = new Map();
      return 'service';
    });
  }

  root.bnMatch = bnMatch;
  root.bnGate = bnGate;
  root.bnGateCheck = bnGateCheck;
  root.bnGroups = bnGroups;
  root.bnPlats = bnPlats;
  root.bnLoad = bnLoad;
  var shared = { match: match, occurrences: occurrences, count: count, normal: normal, CAP: CAP, status: status, ignore: ignore,
    unignore: unignore, warnOnly: warnOnly };
  root.TPBanned = shared;
  if (typeof module === 'object' && module.exports) {
    module.exports = { bnMatch: bnMatch, bnGate: bnGate, bnGateCheck: bnGateCheck, bnGroups: bnGroups, bnPlats: bnPlats, bnLoad: bnLoad,
      TPBanned: shared };
  }
})(typeof window !== 'undefined' ? window : globalThis);

/* console/ai-review.js: the banned-word review under the AI result. Its rules need no page
   (the built-in replacement table, the superlative patterns and their fallback suggestions,
   the scan into rows with overlaps resolved, the splice that re-checks each span, the reader of
   the model's substitute reply; Node's tests load them through module.exports); the panel,
   the underlines and the row actions are drawn on the workbench only.
   Requires: TPBanned; AIConfig, TPKit, bnGroups, bnPlats, esc, toast, aiText, aiMode, aiNeedCfg (the panel only).
   Publishes: aiBnScan (on the workbench).
   Sections: replacement table · patterns · scan · splice · the model's reply · the panel */
(function (root) {
  'use strict';

  var CAP = 2000;  // hits per word or pattern, so that no text can freeze the page

  // ---- the replacement table: word, then candidates, the first being the recommendation

  var TABLE = {
    '最好': ['很好', '很不错', '很出色'], '最佳': ['上佳', '很合适的', '很出众的'],
    '第一': ['很靠前', '头一个', '排名很前'], '顶级': ['一流', '高品质的', '高端的'],
    '极致': ['出色', '很到位的', '很讲究的'], '最便宜': ['很实惠', '价格很友好', '很划算'],
    '最低价': ['超值价', '很实在的价格', '很友好的价格'], '全网最低': ['很实惠', '很实惠的价格', '很划算'],
    '史上最': ['很少见的', '很少有的'], '国家级': ['权威', '权威认证的', '资质齐全的'],
    '世界级': ['国际水平的', '一线水准的'], '销量冠军': ['卖得很火', '口碑很好'],
    'No.1': ['很受欢迎的', '口碑很不错的'], 'TOP1': ['很受欢迎的', '排名很前的'],
    '独一无二': ['很少见', '很特别'], '绝无仅有': ['很少见', '比较少见'], '前无古人': ['很少见', '比较少见'],
    '百分之百': ['几乎都', '大部分都', '基本上都'], '绝对': ['确实', '真的是', '很实实在在'],
    '永久': ['长期', '长期都'], '永远有效': ['长期有效', '长期都管用'], '彻底': ['明显地', '有效地', '很干净地'],
    '根除': ['改善', '解决掉'], '万能': ['多用途', '很多场景都能用', '适用范围挺广'], '全能': ['全面', '各方面都好用', '各项都能顶上'],
    '100%': ['几乎', '基本上'], '包治': ['针对…有改善', '对…有用'], '包好': ['品质有保障', '有售后'],
    '根治': ['改善', '调理好'], '治愈': ['缓解', '改善'], '见效': ['起效', '有效果'],
    '立竿见影': ['很快就有变化', '较快看到变化', '效果比较快'], '无效退款': ['不满意可退', '售后无忧'],
    '退款保障': ['售后有保障', '有问题可退'], '稳赚': ['有机会', '有收益空间'], '保本': ['风险可控'],
    '躺赚': ['轻松做', '比较省心'], '零风险': ['风险很低', '比较稳妥'], '保收益': ['收益有保障'],
    '点赞': ['给主播点个心', '按屏幕上那个心'], '关注': ['记住', '点一下头像', '留意一下我们'], '扣1': ['打个1'],
    '扣个1': ['打个1'], '扣666': ['扣个6'], '评论区': ['留言区'], '私信我': ['单独找我'],
    '加微信': ['用下面的方式找我', '直接联系'], '下单': ['拍下', '带走'], '上链接': ['上架', '已上架'],
    '秒杀': ['限时特惠', '限时活动'], '抢购': ['选购', '赶紧看看', '别错过'], '原价': ['日常价'], '划线价': ['日常价'],
    '点击领券': ['来领券'], '返现': ['有优惠'], '返红包': ['有优惠'], '抽奖': ['随机送', '来试试手气'],
    '中奖': ['抽中'], '免费送': ['赠送', '送给你'], '抽奖送礼': ['随机送', '来试试手气'], '实物奖励': ['实物礼品'],
    '减肥': ['管理体重', '轻装上阵'], '瘦身': ['轻松管理体重'], '丰胸': ['养出好状态'], '壮阳': ['男士日常养护'],
    '增高': ['帮助长个'], '祛疤': ['淡化痕迹'], '生发': ['养护头发'], '美白': ['提亮肤色'], '排毒': ['做轻食管理'],
    '内分泌': ['作息状态'], '消炎': ['舒缓不适'], '杀菌': ['清洁干净'], '抗炎': ['舒缓护理'], '修复受损': ['修护'],
    '其他平台': ['别的平台'], '淘宝': ['主流平台'], '拼多多': ['主流平台'], '京东': ['主流平台'],
    '微信': ['用下面的方式找我', '直接联系'], '二维码': ['下方入口'], '扫码': ['扫一下'], '搜索': ['查一下'],
    '抖音外': ['平台外'], '站外': ['平台外'], '代购': ['帮忙带'], '拼单': ['一起买'], '接单': ['接活'],
    '私聊': ['留言'], '优惠价': ['活动价'], '粉丝价': ['粉丝专享价'], '内部价': ['渠道专享'], '渠道货': ['渠道商品'],
    '原单': ['正品'], '尾单': ['少量余量'], '复刻': ['同款'], '平替': ['类似款'], '祛斑': ['淡化色斑'],
    '抗衰': ['紧致护理'], '抗老': ['紧致护理'], '去皱': ['紧致护理'], '瘦脸': ['轮廓护理'], '脱毛': ['去毛'],
    '乌发': ['养发'], '瘦腿': ['线条管理'], '去黑头': ['清洁'], '刷酸换肤': ['护肤'],
    '加V': ['用下面的方式找我', '直接联系'], '加微': ['用下面的方式找我', '直接联系'],
    'VX': ['用下面的方式找我', '直接联系'], '威信': ['用下面的方式找我', '直接联系'], '私我': ['留言找我'],
    '私信': ['留言'], '看主页': ['看下面这段'], '置顶': ['放最前面'], '戳我': ['找我'], '淘宝店': ['小店'],
    '天猫': ['主流平台'], '老铁价': ['家人价'], '跳楼价': ['活动价'], '清仓': ['返场'], '亏本': ['让利'],
    '破产价': ['活动价'], '倒闭': ['清货'], '拆迁': ['旧址'], '违约金': ['合同条款'], '假一赔十': ['售后保障'],
    '祖传': ['经典款'], '宫廷秘方': ['传统配方'], '军需': ['特供'], '专供': ['专属'], '补肾': ['日常养护'],
    '早泄': ['男士养护'], '阳痿': ['男士养护'], '痛风': ['指标管理'], '三高': ['指标管理'], '降血压': ['指标管理'],
    '降血糖': ['指标管理'], '糖尿病': ['指标管理'], '血栓': ['循环管理'], '湿气': ['祛湿调理'], '宫寒': ['暖养调理'],
    '暖宫': ['温养调理'], '直播间外': ['直播间内'], '链接在': ['看展示'], '下单在': ['看展示'],
    '老铁们': ['朋友们', '兄弟们'], '家人们': ['朋友们'], '双击': ['点两下'], '666': ['好嘞', '不错']
  };

  /* Replacements that depend on the words around: `pre` and `post` are taken into the span
     (the whole phrase is replaced), `next` only looks at the character after the word (END: a
     clause ends there). The first rule that fits wins; else the table. */
  var END = '，。！？、；：,.!?;: \n';
  var CONTEXT = {
    '最低价': [{ pre: '全网', rec: '超值价' }, { pre: '史上', rec: '难得的低价' }],
    '第一': [{ post: '时间', rec: '马上' }, { next: '次步个天件款批波回名位眼', rec: '头一' }],
    '关注': [{ pre: '点个', rec: '记住主播' }, { pre: '点', rec: '记住主播' }, { pre: '加个', rec: '记住主播' }],
    '彻底': [{ next: END, rec: '到位', end: true }],
    '唯一': [{ next: '的', rec: '少有' }]
  };

  // The context rule that fits the word at `at` in `text`, or null.
  function contextRule(text, w, at) {
    var rules = Object.prototype.hasOwnProperty.call(CONTEXT, w) ? CONTEXT[w] : [];
    var after = text.charAt(at + w.length);
    for (var i = 0; i < rules.length; i++) {
      var r = rules[i];
      if (r.pre && text.slice(Math.max(0, at - r.pre.length), at) !== r.pre) continue;
      if (r.post && text.substr(at + w.length, r.post.length) !== r.post) continue;
      if (r.next && !(r.end && !after) && (!after || r.next.indexOf(after) === -1)) continue;
      return r;
    }
    return null;
  }

  // A row for the word `w` found at `at` as `len` characters: its span grows by a rule's pre
  // and post. A disguised form ("最-好") takes no rule: the rules read the word as written.
  function placed(text, w, at, extra, base, len) {
    var own = extra && Object.prototype.hasOwnProperty.call(extra, w) ? extra[w] : [];
    var rule = text.substr(at, len) === w ? contextRule(text, w, at) : null;
    var start = at;
    if (rule && !own.length) {
      start = at - (rule.pre || '').length;
      len = len + (rule.pre || '').length + (rule.post || '').length;
    }
    return { start: start, len: len, span: text.substr(start, len),
      rec: own[0] || (rule ? rule.rec : '') || base[0] || '' };
  }

  var REASONS = {
    0: '违反广告法极限用语或平台禁用词，可能导致限流、下架',
    1: '涉及功效或效果承诺，平台要求有资质才能说',
    2: '诱导互动或站外导流，直播带货属重点管控项'
  };
  var REASON_ELSE = '平台违禁词，建议替换后开播';

  function reasonOf(cat) {
    return Object.prototype.hasOwnProperty.call(REASONS, cat) ? REASONS[cat] : REASON_ELSE;
  }

  // ---- superlative patterns

  var SUPER_NEXT = '好佳强优高低长短新旧快慢多少大用的漂亮划算便宜级质剧烈极完美精彩绝妙超无敌爆款销冠';
  var PATTERNS = [
    { cat: 0, name: '最高级可疑', reason: '含「最」字最高级表述，广告法禁用',
      re: new RegExp('最[' + SUPER_NEXT + ']', 'g') },
    { cat: 0, name: '绝对化可疑', reason: '含独家/唯一/首个等绝对化表述',
      re: /独家首发|唯一|独家|首发|首创|首个|首家|首推|特供|专供|军工|医疗级|专业级/g },
    { cat: 1, name: '承诺性可疑', reason: '含售后承诺类表述，需与实际一致',
      re: /无效退款|假一赔|终身|永久|无理由退|不限量|无限量/g }
  ];

  function has(w, list) {
    for (var i = 0; i < list.length; i++) if (w.indexOf(list[i]) !== -1) return true;
    return false;
  }

  // Suggestions for a pattern hit, the first being its recommendation.
  function fallback(w) {
    if (w.charAt(0) === '最') {
      var rest = w.slice(1);
      if (!rest) return ['很出色'];
      // "价格最低" reads "价格比较低"; "很少见" would say something else.
      if ('低小少差贵长短高快慢'.indexOf(rest.charAt(0)) !== -1) return ['比较' + rest, '很' + rest];
      return [rest, '很' + rest];
    }
    // Each suggestion stands where its word stood: "独家配方" → "特有配方", "今天首发" → "今天上新".
    var exact = { '独家首发': ['首次推出', '新品上架'], '独家': ['特有', '专属'], '首发': ['上新', '新品上架'],
      '首创': ['原创', '自主研发'], '首个': ['较早的', '早期的'], '首家': ['较早的', '早期的'], '首推': ['主推', '重点推荐'],
      '唯一': ['少有的', '很稀有'], '特供': ['专属', '精选'], '专供': ['专属', '精选'], '军工': ['硬核', '扎实'],
      '终身': ['长期'], '永久': ['长期'], '无效退款': ['不满意可退'], '假一赔': ['售后有保障'],
      '无理由退': ['退', '可以退'], '不限量': ['充足', '量很足'], '无限量': ['充足', '量很足'] };
    if (Object.prototype.hasOwnProperty.call(exact, w)) return exact[w].slice();
    if (has(w, ['医疗级', '专业级'])) return ['高品质', '讲究的'];
    return ['很合适', '不错的'];
  }

  // ---- the scan

  // The words of the groups in force, for "is it itself a listed word?".
  function listed(groups) {
    var set = Object.create(null);
    (groups || []).forEach(function (g) { (g.ws || []).forEach(function (w) { if (typeof w === 'string') set[w] = true; }); });
    return set;
  }

  function statusOf(status, w) {
    var v = status && Object.prototype.hasOwnProperty.call(status, w) ? Number(status[w]) : 0;
    return v === 1 || v === 2 ? v : 0;
  }

  // Candidates of a word: the model's suggestions (in memory) in front of the table's.
  function candidates(w, extra) {
    var own = extra && Object.prototype.hasOwnProperty.call(extra, w) ? extra[w] : [];
    var base = Object.prototype.hasOwnProperty.call(TABLE, w) ? TABLE[w] : [];
    return own.concat(base);
  }

  /* scan(text, groups, status, extra) → rows sorted by start. groups: [{cat, name, ws, plat}]
     in force, in order; status: word → 0/1/2 (ignored words are skipped); extra: word → the
     model's suggestions. A row: word, cat, group, plat, start, len, span (the text replaced:
     what the word was found as, or the phrase a context rule takes in), rec ('' when none),
     reason, st, pattern. The listed words are found by the one banned-word matcher (full-width
     forms, case, traditional characters, characters slipped in), so whatever the gate stops
     the review lists; the patterns add what no list holds. */
  function scan(text, groups, status, extra) {
    text = String(text || '');
    var B = root.TPBanned;
    var rows = [];
    B.occurrences(text, groups, status).forEach(function (h) {
      var base = Object.prototype.hasOwnProperty.call(TABLE, h.w) ? TABLE[h.w] : [];
      var p = placed(text, h.w, h.start, extra, base, h.len);
      rows.push({ word: h.w, cat: h.cat, group: h.name, plat: h.plat, start: p.start, len: p.len, span: p.span, rec: p.rec,
        reason: reasonOf(h.cat), st: statusOf(status, h.w), pattern: false });
    });
    // The patterns run over the normalised text (the same places): "獨家" is "独家".
    var norm = B.normal(text);
    PATTERNS.forEach(function (p) {
      p.re.lastIndex = 0;
      var m, n = 0;
      while (n < CAP && (m = p.re.exec(norm)) !== null) {
        var w = m[0];
        n++;
        if (statusOf(status, w) === 2) continue;  // an ignored word stays out, pattern or not
        var own = candidates(w, extra);
        var at2 = placed(text, w, m.index, extra, own.length ? own : fallback(w), w.length);
        rows.push({ word: w, cat: p.cat, group: p.name, plat: '', start: at2.start, len: at2.len, span: at2.span,
          rec: at2.rec, reason: p.reason, st: statusOf(status, w), pattern: true });
      }
    });
    // Kept rows never overlap each other, so, sorted by start, those a new row meets are one
    // run found by bisection: the walk stays near-linear even with thousands of rows.
    var kept = [];
    rows.forEach(function (r) {
      var lo = 0, hi = kept.length;
      while (lo < hi) {
        var mid = (lo + hi) >> 1;
        if (kept[mid].start + kept[mid].len <= r.start) lo = mid + 1; else hi = mid;
      }
      var end = lo;
      while (end < kept.length && kept[end].start < r.start + r.len) end++;
      if (end === lo) { kept.splice(lo, 0, r); return; }
      var hit = kept.slice(lo, end);
      if (!r.pattern && hit.every(function (k) { return k.pattern; })) {
        if (!r.reason) r.reason = hit[0].reason;
        kept.splice(lo, end - lo, r);
        return;
      }
      if (!hit[0].reason) hit[0].reason = r.reason;
    });
    return kept;
  }

  // The span still holds what was found there (the word as written, or the phrase a rule took in).
  function holds(text, r) { return String(text).substr(r.start, r.len) === (r.span || r.word); }

  /* splice(text, rows, pick) → {text, done: [rows], skipped}: each row's recommendation put at
     its span, from the last position to the first so that earlier positions stay valid; a row
     whose span no longer holds its word is skipped. */
  function splice(text, rows, recOf) {
    var out = String(text), done = [], skipped = 0;
    rows.slice().sort(function (a, b) { return b.start - a.start; }).forEach(function (r) {
      var rec = recOf ? recOf(r) : r.rec;
      if (!holds(out, r)) { skipped++; return; }
      out = out.slice(0, r.start) + rec + out.slice(r.start + r.len);
      done.push(r);
    });
    return { text: out, done: done.reverse(), skipped: skipped };
  }

  // ---- the model's substitute reply

  var LABEL = /^(?:推荐|替代|建议|可以|换成|改为|例如|比如|如下|答案|结果|说明|注意|用)[:：]?/;

  function clean(s) {
    s = String(s || '').trim();
    s = s.replace(/^(?:\d+|[①②③④⑤⑥⑦⑧⑨⑩]|[一二三四五六七八九十]+)\s*[.、)）]\s*/, '');
    s = s.replace(/^[>》\-—·•\s]+/, '');
    s = s.replace(/[\s。！!，,、；;：:….\-—]+$/, '');
    s = s.replace(/^[「『“‘"']+/, '').replace(/[」』”’"']+$/, '');
    s = s.replace(LABEL, '');
    return s.trim();
  }

  var PAIR = /[「“]?([^」”:：\s→]{1,10})[」”]?[ \t\u3000]*(?:->|=>|→|:|：)[ \t\u3000]*(.{1,20})/;

  /* parseReply(words, reply, groups) → {word: suggestion}: pairs "word → suggestion" first,
     then short bare lines for the words still open, in order; only suggestions that differ
     from their word, are 2 to 8 characters long and are not listed words are kept. */
  function parseReply(words, reply, groups) {
    var batch = (words || []).map(String);
    var got = Object.create(null);
    var bare = [];
    String(reply || '').split(/\r?\n/).forEach(function (line) {
      var m = PAIR.exec(line);
      if (m) {
        var left = clean(m[1]), right = clean(m[2]);
        if (left && right && batch.indexOf(left) !== -1 && !(left in got)) got[left] = right;
        return;
      }
      var c = clean(line);
      if (c && c.length <= 8 && batch.indexOf(c) === -1 && bare.indexOf(c) === -1) bare.push(c);
    });
    batch.forEach(function (w) { if (!(w in got) && bare.length) got[w] = bare.shift(); });
    var bad = listed(groups), out = {};
    batch.forEach(function (w) {
      var s = got[w];
      if (typeof s === 'string' && s !== w && s.length >= 2 && s.length <= 8 && !bad[s]) out[w] = s;
    });
    return out;
  }

  var core = { TABLE: TABLE, CONTEXT: CONTEXT, PATTERNS: PATTERNS, CAP: CAP, reasonOf: reasonOf, fallback: fallback,
    scan: scan, holds: holds, splice: splice, listed: listed, clean: clean, parseReply: parseReply };
  if (typeof module === 'object' && module.exports) module.exports = core;
  if (!root.document || !root.conShell) return;

  // ---- the panel

  var doc = root.document;
  var REDRAW_MS = 180;
  function $(id) { return doc.getElementById(id); }
  // rows: the panel's rows of the last scan; extra: the model's suggestions, in memory only;
  // asked: words already sent to the model, so that a further retry takes the next five.
  // done: the replacements made in this result, drawn as "已替换" rows while their text stands.
  // ignored: the words ignored from this panel, each with its undo tokens (last first undone);
  // their rows stay, as "已忽略", while the panel is open.
  var _rv = { rows: [], on: false, extra: Object.create(null), asked: [], busy: false, timer: 0, gen: 0, drawn: '',
    done: [], ignored: [] };

  // The script this result becomes: the title "插入到台词" stores it under (ai-write.js).
  function scriptTitle() { return $('edTitle').value.trim() || $('aiProduct').value.trim() || 'AI 生成稿'; }
  function status() { return root.TPBanned.status(scriptTitle()); }
  function ignoredHere(w) {
    for (var i = 0; i < _rv.ignored.length; i++) if (_rv.ignored[i].word === w) return _rv.ignored[i];
    return null;
  }
  // The status of every text (`bnSt`) alone: a script's own ignores never spread into it.
  function everyText() { return root.TPKit.store.getJSON('bnSt', {}) || {}; }
  function setStatus(word, n) {
    var st = everyText();
    st[word] = n;
    root.TPKit.store.setJSON('bnSt', st);
  }
  function listedNow() { return listed(root.bnGroups()); }
  function out() { return $('aiOut'); }
  // A row found in the text is open unless its word is ignored: a word replaced elsewhere
  // (status 1) that still stands here is still to be treated. A replacement's row is done.
  function open(r) { return r.st !== 2 && !r.replaced; }

  // Records the replacements `rows` (sorted by start, as found in the text before) and moves
  // the earlier records that stand after them.
  function recordDone(rows) {
    var shift = 0;
    var moved = rows.map(function (r) {
      var at = r.start + shift;
      shift += r.rec.length - r.len;
      return { r: r, at: at, end: r.start + r.len };
    });
    _rv.done = _rv.done.map(function (d) {
      var delta = 0;
      moved.forEach(function (m) { if (m.end <= d.start) delta += m.r.rec.length - m.r.len; });
      d.start += delta;
      return d;
    });
    moved.forEach(function (m) {
      _rv.done.push({ word: m.r.word, cat: m.r.cat, group: m.r.group, plat: m.r.plat, start: m.at, len: m.r.rec.length,
        span: m.r.rec, rec: m.r.rec, reason: m.r.reason, st: 1, pattern: m.r.pattern, replaced: true, was: m.r.span || m.r.word });
    });
  }

  // The rows of a scan with the replacements that still stand, by start.
  function withDone(rows, text) {
    var done = _rv.done.filter(function (d) {
      return holds(text, d) && !rows.some(function (r) { return r.start < d.start + d.len && d.start < r.start + r.len; });
    });
    _rv.done = done;
    return done.length ? rows.concat(done).sort(function (a, b) { return a.start - b.start; }) : rows;
  }

  function currentPlatform() {
    var sel = root.bnPlats();
    return sel.length === 1 ? root.TPKit.platName(sel[0]) : '';
  }

  function hide() {
    _rv.rows = [];
    _rv.done = [];
    _rv.ignored = [];
    _rv.on = false;
    _rv.gen++;
    _rv.drawn = '';
    $('aiBn').hidden = true;
    $('aiBn').textContent = '';
    $('aiMarks').textContent = '';
  }

  function drawMarks() {
    var text = out().value, html = '', pos = 0;
    _rv.rows.forEach(function (r) {
      if (r.st === 2 || r.start < pos || !holds(text, r)) return;
      html += root.esc(text.slice(pos, r.start)) + '<mark class="ai-u' + (r.replaced ? ' done' : '') + '">' +
        root.esc(r.span || r.word) + '</mark>';
      pos = r.start + r.len;
    });
    $('aiMarks').innerHTML = html + root.esc(text.slice(pos)) + '\n';
    $('aiMarks').scrollTop = out().scrollTop;
  }

  function btn(cls, text, title, act, i) {
    return '<button type="button" class="' + cls + '"' + (title ? ' title="' + root.esc(title) + '"' : '') +
      ' data-rv="' + act + '"' + (i === undefined ? '' : ' data-i="' + i + '"') + '>' + text + '</button>';
  }

  function rowHtml(r, i, bad) {
    var e = root.esc;
    var h = '<li class="ai-bn-row' + (r.cat === 1 || r.cat === 2 ? ' high' : '') + '"><span class="ai-bn-no">' + (i + 1) + '</span>' +
      '<div class="ai-bn-body"><span class="ai-bn-w"><em class="ai-bn-k">原词</em><b>' + e(r.replaced ? r.was : r.span || r.word) +
      '</b><i class="ai-bn-g">' +
      e(r.group) + '</i></span><span class="ai-bn-arrow">→</span><span class="ai-bn-rec"><em class="ai-bn-k">推荐词</em>' +
      (r.rec ? '<b' + (bad[r.rec] ? ' class="ai-bn-listed"' : '') + '>' + e(r.rec) + '</b><span class="muted">（' + e(r.reason) + '）</span>'
        : '<span class="muted">暂无推荐词</span>') + '</span></div><span class="ai-bn-side">';
    if (r.replaced) h += '<span class="ai-bn-done">已替换</span>';
    else if (r.st === 2) {
      var ig = ignoredHere(r.word);
      var all = ig && !ig.toks[ig.toks.length - 1].title;
      h += '<span class="muted ai-bn-ign">' + (all ? '已忽略（所有稿件）' : '已忽略（本稿）') + '</span>' +
        btn('ai-bn-undo', '撤销', '撤销忽略「' + r.word + '」', 'undo', i);
      if (!all) h += btn('ai-bn-all', '所有稿件', '在所有稿件里都忽略「' + r.word + '」', 'ignall', i);
    }
    else {
      h += r.rec ? btn('ai-bn-do', '✓', '替换成「' + r.rec + '」', 'one', i) : btn('ai-bn-do', '↻', 'AI 还没给出推荐词，点重试', 'retry', i);
      h += btn('ai-bn-x', '✕', '忽略这个词', 'ignore', i);
    }
    return h + '</span></li>';
  }

  // What a row shows; the panel is drawn again only when this changes (typing elsewhere
  // moves the spans, not the rows).
  function signature(rows) {
    return rows.map(function (r) {
      var ig = r.st === 2 ? ignoredHere(r.word) : null;
      return (r.span || r.word) + '\u0001' + r.rec + '\u0001' + r.st + '\u0001' + r.group + '\u0001' + !!r.replaced +
        (ig ? '\u0001' + ig.toks.length + (ig.toks[ig.toks.length - 1].title ? 's' : 'a') : '');
    }).join('\u0002') +
      '\u0003' + _rv.busy;
  }

  var CHUNK = 60;  // rows drawn per frame: a long list never holds up the first one

  // The panel as markup strings; every word, recommendation, group and reason is escaped.
  function drawPanel() {
    var rows = _rv.rows, bad = listedNow();
    _rv.drawn = signature(rows);
    var gen = ++_rv.gen;
    var n = rows.filter(function (r) { return open(r) && r.rec; }).length;
    var h = '<div class="ai-bn-h"><p class="ai-bn-count">共发现 <b class="ai-bn-n">' +
      rows.filter(function (r) { return r.st !== 2; }).length + '</b> 处违禁词</p>' +
      '<p class="muted ai-bn-line">结合各个平台及广告法的用词规范，为你校对文稿中的违禁词，并提供对应的替换词</p>' +
      '<div class="ai-bn-acts">' + btn('btn sm pri', '✓ 全部替换（' + n + '）', '', 'all').replace('<button', n ? '<button' : '<button disabled') +
      btn('btn sm', '↻ 重试', '', 'retry').replace('<button', _rv.busy ? '<button disabled' : '<button') +
      btn('btn sm', '✏️ 整篇改写', '', 'rewrite') + '</div></div><ol class="ai-bn-list">';
    var first = Math.min(rows.length, CHUNK);
    for (var i = 0; i < first; i++) h += rowHtml(rows[i], i, bad);
    h += '</ol><p class="muted ai-bn-foot">推荐词由 AI 生成，仅供参考。判断不了的不用硬改，点 ✕ 忽略即可 —— 误报比漏改更耽误事。</p>';
    var box = $('aiBn');
    box.innerHTML = h;
    box.hidden = false;
    var list = box.querySelector('.ai-bn-list');
    var more = function (from) {
      if (gen !== _rv.gen || from >= rows.length) return;
      var part = '', to = Math.min(rows.length, from + CHUNK);
      for (var j = from; j < to; j++) part += rowHtml(rows[j], j, bad);
      list.insertAdjacentHTML('beforeend', part);
      root.requestAnimationFrame(function () { more(to); });
    };
    if (first < rows.length) root.requestAnimationFrame(function () { more(first); });
  }

  // Scan the result and draw; the count of rows.
  function redraw(lazy) {
    var text = out().value;
    // The words ignored from this panel are found all the same and shown as ignored, for the undo.
    var st = status();
    _rv.ignored.forEach(function (ig) { delete st[ig.word]; });
    _rv.rows = text.trim() ? withDone(scan(text, root.bnGroups(), st, _rv.extra), text) : [];
    _rv.rows.forEach(function (r) { if (!r.replaced && ignoredHere(r.word)) r.st = 2; });
    if (!_rv.rows.length) { hide(); return 0; }
    _rv.on = true;
    if (!lazy || signature(_rv.rows) !== _rv.drawn) drawPanel();
    drawMarks();
    return _rv.rows.length;
  }

  /* aiBnScan(quiet): reviews the AI result; the count of rows (0 hides the panel). A quiet
     check (after a generation, after every action) first adds the AI form's platform to the
     selection and toasts nothing. */
  function aiBnScan(quiet) {
    if (quiet) {
      var key = root.TPKit.platKey($('aiPlat').value);
      var sel = root.bnPlats();
      if (key && sel.indexOf(key) === -1) root.bnPlats(sel.concat(key));
    }
    clearTimeout(_rv.timer);
    if (!out().value.trim()) {
      hide();
      if (!quiet) root.toast('先生成点内容再检测');
      return 0;
    }
    var n = redraw();
    if (!n && !quiet) root.toast('✓ 未检出违禁词，可以播');
    return n;
  }

  function setText(text) {
    var o = out();
    o.value = text;
    o.dispatchEvent(new Event('input'));  // the result's counter
  }

  /* ignore(r, all): the row's word ignored in this script (in every text with `all`); the row
     stays as ignored with its undo while the panel is open. */
  function ignore(r, all) {
    var tok = root.TPBanned.ignore(r.word, all ? '' : scriptTitle());
    if (!tok) return;
    var ig = ignoredHere(r.word);
    if (ig) ig.toks.push(tok); else _rv.ignored.push({ word: r.word, toks: [tok] });
    aiBnScan(true);
    root.toast(all ? '已在所有稿件里忽略「' + r.word + '」' : '已忽略「' + r.word + '」');
  }

  function undo(r) {
    var ig = ignoredHere(r.word);
    if (!ig) return;
    root.TPBanned.unignore(ig.toks.pop());
    if (!ig.toks.length) _rv.ignored.splice(_rv.ignored.indexOf(ig), 1);
    aiBnScan(true);
    root.toast('已撤销忽略「' + r.word + '」');
  }

  function replaceOne(r) {
    if (!r.rec) { root.toast('「' + r.word + '」还没有推荐词，点「重试」让 AI 补'); return; }
    if (listedNow()[r.rec]) { root.toast('「' + r.rec + '」本身也在风险词表里，点「重试」换一个'); return; }
    if (!holds(out().value, r)) { aiBnScan(true); root.toast('稿子已改动，请重新检测'); return; }
    setText(splice(out().value, [r]).text);
    recordDone([r]);
    setStatus(r.word, 1);
    aiBnScan(true);
    root.toast('已把「' + (r.span || r.word) + '」替换为「' + r.rec + '」');
  }

  function replaceAll() {
    aiBnScan(true);
    var bad = listedNow();
    var todo = _rv.rows.filter(function (r) { return open(r) && r.rec && !bad[r.rec]; });
    if (!todo.length) {
      root.toast(_rv.rows.some(open) ? '推荐词自身违规，请点「重试」换一个' : '没有可替换的词');
      return;
    }
    var res = splice(out().value, todo);
    setText(res.text);
    recordDone(res.done);
    var st = everyText();
    res.done.forEach(function (r) { st[r.word] = 1; });
    root.TPKit.store.setJSON('bnSt', st);
    aiBnScan(true);
    var n = res.done.length;
    root.toast(res.skipped ? '已替换 ' + n + ' 处，' + res.skipped + ' 处因稿子改动跳过' : '已替换全部 ' + n + ' 处');
  }

  // The next batch of at most five words without a recommendation, those not yet asked first.
  function batch(words) {
    var fresh = words.filter(function (w) { return _rv.asked.indexOf(w) === -1; });
    if (!fresh.length) { _rv.asked = []; fresh = words; }
    var b = fresh.slice(0, 5);
    _rv.asked = _rv.asked.concat(b);
    return b;
  }

  function retry() {
    if (_rv.busy) return;
    var words = [];
    _rv.rows.forEach(function (r) { if (open(r) && !r.rec && words.indexOf(r.word) === -1) words.push(r.word); });
    if (!words.length) { root.toast('所有词都有推荐词了'); return; }
    if (!root.AIConfig.configured()) { root.aiNeedCfg(); return; }
    var b = batch(words);
    var p = root.aiText({ mode: 'substitute', words: b, platform: currentPlatform() || '通用' });
    if (p === null) { root.aiNeedCfg(); return; }
    _rv.busy = true;
    drawPanel();
    p.then(function (reply) {
      var pairs = parseReply(b, reply, root.bnGroups());
      var got = Object.keys(pairs);
      if (!got.length) throw new Error('回复里没有能用的替代词');
      got.forEach(function (w) { _rv.extra[w] = [pairs[w]].concat(_rv.extra[w] || []); });
      return got.length;
    }).then(function (n) {
      _rv.busy = false;
      aiBnScan(true);
      root.toast('已补上 ' + n + ' 个推荐词');
    }, function (e) {
      _rv.busy = false;
      if (_rv.on) drawPanel();
      root.toast('AI 没给出可用替代词：' + (e && e.message ? e.message : String(e)));
    });
  }

  function rewrite() {
    var text = out().value;
    if (!text.trim()) { root.toast('还没有内容'); return; }
    root.aiMode('rewrite');
    $('aiSrc').value = text;
    setText('');
    hide();
    root.toast('已把稿贴进改写框，换个风格重新生成');
  }

  function bind() {
    $('aiBnBtn').addEventListener('click', function () { aiBnScan(false); });
    $('aiBn').addEventListener('click', function (ev) {
      var b = ev.target.closest('[data-rv]');
      if (!b || b.disabled) return;
      var act = b.getAttribute('data-rv');
      var r = _rv.rows[Number(b.getAttribute('data-i'))];
      if (act === 'all') replaceAll();
      else if (act === 'retry') retry();
      else if (act === 'rewrite') rewrite();
      else if (r && act === 'one') replaceOne(r);
      else if (r && act === 'ignore') ignore(r, false);
      else if (r && act === 'ignall') ignore(r, true);
      else if (r && act === 'undo') undo(r);
    });
    // While the user edits, the underlines follow 180 ms after the last keystroke.
    out().addEventListener('input', function () {
      clearTimeout(_rv.timer);
      if (!_rv.on) return;
      if (!out().value.trim()) { hide(); return; }
      _rv.timer = setTimeout(function () { redraw(true); }, REDRAW_MS);
    });
    out().addEventListener('scroll', function () { $('aiMarks').scrollTop = out().scrollTop; });
  }

  bind();
  root.aiBnScan = aiBnScan;
})(typeof window !== 'undefined' ? window : globalThis);

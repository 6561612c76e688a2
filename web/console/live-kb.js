/* console/live-kb.js: the live view's auxiliary panel: the knowledge base (one text per
   account, kept by the service), the keywords and intent words every incoming comment is judged
   by, the focus chips under the reply workstation, and the compliance check of a spoken text.
   Requires: api, conShell, toast, TPAuth, lvRefreshStats, _lvBnWarn.
   Publishes: LV_INTENT, kbLoad, kbSave, lvKbKeywords, lvJudgeDm, lvRenderChips, lvBnCheck,
   lvSwitchAux.
   Sets _kb (the text last loaded or saved) once there is one.
   Sections: intent words · keywords · judging · chips · knowledge base · compliance · tabs */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }
  function len(s) { return Array.from(s).length; }

  // ---- intent words, tested in this order (a RegExp stands for a pattern word)
  var LV_INTENT = [
    { key: 'price', name: '问价格', words: ['多少钱', '多少块', '什么价', '价格', '价钱', '贵不贵', '太贵', '便宜点', '少点', '优惠', '折扣', '券', '包邮', '几多钱', /\d+\s*块/, /\d+\s*元/, /\d+\s*毛/] },
    { key: 'buy', name: '要下单', words: ['怎么买', '怎么拍', '怎么下单', '在哪买', '链接', '小黄车', '购物车', '车', '上链接', '拍了', '已拍', '下单', '我要', '来一件', '来一单', '给我来', '要一个', '抢', '库存', '还有', '有货', '补货', '断货'] },
    { key: 'size', name: '问规格', words: ['多大', '几号', '尺码', '尺寸', '规格', '多重', '几斤', '几两', '颜色', '款式', '哪个', '白色', '黑色', '尺', '码数', '适合', '身高', '体重'] },
    { key: 'after', name: '问售后', words: ['退货', '退款', '退钱', '退', '换货', '换', '七天', '无理由', '保修', '运费', '包邮', '发货', '物流', '几天到', '几天发', '什么时候发', '售后', '质保', '坏了', '漏发', '少发', '错发'] },
    { key: 'doubt', name: '质疑', words: ['假的', '假吗', '真的假的', '骗', '靠谱', '信不过', '坑', '翻车', '质量', 'Refund', 'refund', '退钱'] },
    { key: 'feat', name: '问功效', words: ['效果', '有用吗', '真的有用', '能吗', '会不会', '副作用', '伤', '刺激', '孕妇', '能用', '功效', '治', '减肥', '美白', '祛斑'] }
  ];

  function hasWord(text, w) { return typeof w === 'string' ? text.indexOf(w) >= 0 : w.test(text); }

  // ---- keywords

  // A line's label ("产品：", "# 价格 :") is not a keyword; the colon is what makes it a label.
  var LABEL = /^[#\s]*(产品|卖点|价格|规格|FAQ|faq|问答|备注|说明|重点|话术|品牌|型号|材质|功能|优势)\s*[:：]\s*/;
  var SPLIT = /[、，,。/|｜;；\s]+/;
  var NOISE = /^[\d\s.元块毛袋个件折满减￥¥]*$/;
  var WORDY = /[\u4e00-\u9fa5A-Za-z]/;

  function unlabel(line) { return line.replace(LABEL, ''); }

  // The text the judging uses: the last one loaded or saved, else what the box holds.
  function kbTextNow() {
    if (typeof root._kb === 'string') return root._kb;
    var box = $('kbText');
    return box ? box.value : '';
  }

  // Keywords of a knowledge-base text, few and specific so that noise never matches; cached on
  // the text, since every incoming comment asks.
  var _kwMemo = { text: null, words: [] };
  function lvKbKeywords() {
    var text = kbTextNow();
    if (text === _kwMemo.text) return _kwMemo.words.slice();
    var out = [], seen = {};
    if (text.trim()) {
      text.split(/\r?\n|\r/).forEach(function (line) {
        unlabel(line).split(SPLIT).forEach(function (tok) {
          tok = tok.trim();
          if (len(tok) < 2 || NOISE.test(tok) || !WORDY.test(tok) || seen['$' + tok]) return;
          seen['$' + tok] = 1;
          out.push(tok);
        });
      });
    }
    _kwMemo = { text: text, words: out };
    return out.slice();
  }

  // ---- judging

  // {hi, kind, kindName}: an intent word first, else a keyword of the knowledge base.
  function lvJudgeDm(text) {
    var t = typeof text === 'string' ? text : '';
    if (!t.trim()) return { hi: false, kind: '', kindName: '' };
    for (var i = 0; i < LV_INTENT.length; i++) {
      var k = LV_INTENT[i];
      for (var j = 0; j < k.words.length; j++) {
        if (hasWord(t, k.words[j])) return { hi: true, kind: k.key, kindName: k.name };
      }
    }
    var kws = lvKbKeywords();
    for (var n = 0; n < kws.length; n++) {
      if (len(kws[n]) >= 2 && t.indexOf(kws[n]) >= 0) return { hi: true, kind: 'kb', kindName: '产品相关' };
    }
    return { hi: false, kind: '', kindName: '' };
  }

  // ---- focus chips

  var PICKS = [['价格', ['价格', '到手价', '原价', '现价', '元', '块']], ['赠品', ['赠品', '送', '赠']], ['颜色', ['颜色', '色']]];
  var NUM_AFTER = /(直播间|到手|现价|秒杀价|只要|仅)[^\d]{0,6}?(\d+(?:\.\d+)?)/;

  function chipValue(line) {
    var m = NUM_AFTER.exec(line);
    if (m) return m[2];
    var at = line.search(/[:：]/);
    var rest = at >= 0 ? line.slice(at + 1) : line;
    rest = rest.split(/[、，,。；;]/)[0].trim();
    return Array.from(rest).slice(0, 12).join('');
  }

  // Paints the chips of `text` (the knowledge base) into the workstation; '' clears them.
  function lvRenderChips(text) {
    var box = $('lvChips');
    if (!box) return;
    box.textContent = '';
    var lines = String(text || '').split(/\r?\n|\r/).map(function (l) { return unlabel(l).trim(); });
    var chips = [];
    PICKS.forEach(function (p) {
      for (var i = 0; i < lines.length; i++) {
        var line = lines[i];
        if (!line || !p[1].some(function (k) { return line.indexOf(k) >= 0; })) continue;
        var v = chipValue(line);
        if (v) chips.push(p[0] + '·' + v);
        return;
      }
    });
    chips.forEach(function (c) {
      var s = doc.createElement('span');
      s.className = 'lv-chip';
      s.textContent = c;
      box.appendChild(s);
    });
    if (chips.length) {
      var note = doc.createElement('span');
      note.className = 'muted lv-chip-note';
      note.textContent = '观众关注点';
      box.appendChild(note);
    }
  }

  // ---- knowledge base

  function logged() { return !!root.TPAuth.token(); }

  function kbStat(t) { var el = $('kbStat'); if (el) el.textContent = t; }

  var _kbFor = null;  // the session whose text the box holds

  function kbLoad() {
    if (!logged()) return Promise.resolve(false);
    _kbFor = root.TPAuth.token();
    return root.api('/kb', { auth: true }).then(function (r) {
      if (!r.ok || typeof r.body.text !== 'string') return false;
      var text = r.body.text;
      root._kb = text;
      $('kbText').value = text;
      kbStat(text ? '已载入 ' + len(text) + ' 字' : '你的知识库还是空的 —— 每个账号一个库，从零建立你自己的知识库');
      return true;
    });
  }

  function kbSave() {
    if (!logged()) { root.toast('登录后才能保存知识库'); return Promise.resolve(false); }
    var text = $('kbText').value;
    return root.api('/kb', { method: 'POST', body: { text: text }, auth: true }).then(function (r) {
      if (r.status === 0) { root.toast('保存失败：连不上本地服务'); return false; }
      if (!r.ok || r.body.ok !== true) {
        if (r.status !== 401) root.toast('保存失败：' + (r.body.err || '未知错误'));
        return false;
      }
      root._kb = text;
      kbStat('已保存 ' + len(text) + ' 字');
      root.toast('知识库已保存（服务端）');
      return true;
    });
  }

  // ---- compliance check

  function bnRes(parts, bad) {
    var box = $('lvBnRes');
    box.textContent = '';
    box.classList.toggle('bad', !!bad);
    box.classList.remove('muted');
    parts.forEach(function (p) {
      var el = doc.createElement(p.tag || 'div');
      if (p.cls) el.className = p.cls;
      el.textContent = p.text;
      box.appendChild(el);
    });
  }

  function wordsOf(list) { return Array.isArray(list) ? list.filter(function (w) { return typeof w === 'string' && w; }) : []; }

  // The groups to check against: "通用", then every platform's groups.
  function checkGroups(banned) {
    var out = [];
    var gen = wordsOf(banned && banned.general);
    if (gen.length) out.push({ name: '通用', ws: gen });
    var plats = banned && banned.platforms && typeof banned.platforms === 'object' ? banned.platforms : {};
    Object.keys(plats).forEach(function (key) {
      var p = plats[key] || {};
      var label = typeof p.label === 'string' && p.label ? p.label : key;
      (Array.isArray(p.groups) ? p.groups : []).forEach(function (g) {
        if (!g || typeof g !== 'object') return;
        var name = typeof g.name === 'string' && g.name ? label + ' · ' + g.name : label;
        out.push({ name: name, ws: wordsOf(g.ws) });
      });
    });
    return out;
  }

  function lvBnCheck() {
    var text = $('lvBnText').value;
    if (!logged()) { bnRes([{ text: '请先登录' }], true); return Promise.resolve(null); }
    if (!text.trim()) { bnRes([{ text: '先粘贴口播稿' }]); return Promise.resolve(null); }
    bnRes([{ text: '检测中…' }]);
    return root.api('/banned', { auth: true }).then(function (r) {
      if (r.status === 0) { bnRes([{ text: '检测失败，请重试' }], true); return null; }
      if (!r.ok || !r.body.banned) {
        // Without the lists there is no verdict: "未检出" here would be a lie.
        var why = typeof r.body.err === 'string' && r.body.err ? r.body.err
          : r.status === 401 ? '登录已过期，请重新登录' : '词库拉取失败（' + r.status + '）';
        bnRes([{ text: '✗ 检测未完成：' + why },
          { text: '没有拿到词库就不给结论 —— 此时显示「未检出」是假的，请重新登录后重试。', cls: 'muted' }], true);
        return null;
      }
      var groups = checkGroups(r.body.banned);
      var total = groups.reduce(function (n, g) { return n + g.ws.length; }, 0);
      if (!total) {
        bnRes([{ text: '✗ 词库为空，未执行检测' }, { text: '请联系客服，词表可能未正常初始化。', cls: 'muted' }], true);
        return null;
      }
      var hits = [];
      groups.forEach(function (g) {
        var seen = {};
        g.ws.forEach(function (w) {
          if (seen['$' + w] || text.indexOf(w) < 0) return;
          seen['$' + w] = 1;
          hits.push({ group: g.name, word: w });
        });
      });
      if (!hits.length) {
        bnRes([{ text: '✓ 未检出违禁词，可以开播（已比对 ' + total + ' 个词）', cls: 'ok' }]);
        return hits;
      }
      bnRes([{ text: '命中 ' + hits.length + ' 处：' }], true);
      var tags = doc.createElement('div');
      tags.className = 'lv-bn-tags';
      hits.forEach(function (h) {
        var s = doc.createElement('span');
        s.className = 'lv-tag bad';
        s.textContent = h.group + '：' + h.word;
        tags.appendChild(s);
      });
      $('lvBnRes').appendChild(tags);
      root._lvBnWarn = (Number(root._lvBnWarn) || 0) + hits.length;
      root.lvRefreshStats();
      return hits;
    });
  }

  // ---- tabs

  function lvSwitchAux(key, btn) {
    var tabs = doc.querySelectorAll('#v-live .lv-atab[data-aux]');
    var target = btn || doc.querySelector('#v-live .lv-atab[data-aux="' + key + '"]');
    Array.prototype.forEach.call(tabs, function (b) { b.classList.toggle('on', b === target); });
    Array.prototype.forEach.call(doc.querySelectorAll('#v-live .lv-apane'), function (p) {
      p.hidden = p.getAttribute('data-apane') !== key;
    });
  }

  // A tab the administrator switched off hands over to the first one still shown.
  function afterFlags(flags) {
    if (!flags || flags.liveKb !== false) return;
    var on = doc.querySelector('#v-live .lv-atab.on[data-aux]');
    if (on && !on.classList.contains('flag-off')) return;
    var first = Array.prototype.find.call(doc.querySelectorAll('#v-live .lv-atab[data-aux]'),
      function (b) { return !b.classList.contains('flag-off'); });
    if (first) lvSwitchAux(first.getAttribute('data-aux'), first);
  }

  function bind() {
    Array.prototype.forEach.call(doc.querySelectorAll('#v-live .lv-atab[data-aux]'), function (b) {
      b.addEventListener('click', function () { lvSwitchAux(b.getAttribute('data-aux'), b); });
    });
    $('kbSaveBtn').addEventListener('click', kbSave);
    $('kbLoadBtn').addEventListener('click', kbLoad);
    $('lvBnBtn').addEventListener('click', lvBnCheck);
    kbLoad();
  }

  root.conShell.on('defaults', bind);
  root.conShell.on('flags', afterFlags);
  // A new login brings its own knowledge base; a logout keeps nobody's text on the page.
  // The same session again keeps the box as it is (unsaved edits included).
  root.conShell.on('account', function () {
    if (logged()) { if (root.TPAuth.token() !== _kbFor) kbLoad(); return; }
    _kbFor = null;
    root._kb = undefined;
    var box = $('kbText');
    if (box) box.value = '';
    kbStat('');
  });

  root.LV_INTENT = LV_INTENT;
  root.kbLoad = kbLoad;
  root.kbSave = kbSave;
  root.lvKbKeywords = lvKbKeywords;
  root.lvJudgeDm = lvJudgeDm;
  root.lvRenderChips = lvRenderChips;
  root.lvBnCheck = lvBnCheck;
  root.lvSwitchAux = lvSwitchAux;
})(typeof window !== 'undefined' ? window : globalThis);

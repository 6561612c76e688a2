/* console/aic-model.js: the workbench's door to the user's own model: the check every AI
   feature makes first (aiNeedCfg), the not-configured guide (#mAiNeed) and the model settings
   popup (#aiCfgPop) with its three steps, key handling and connection test.
   Requires: TPKit, AIConfig, TPAuth, siteCfg, toast. Calls later: popClose.
   Publishes: aiNeedCfg, goAiCfg, aicOpen.
   Sections: helpers · the guide · the popup's state and drawing · choosing · saving · wiring */
(function (root) {
  'use strict';

  var doc = root.document;
  var AI = root.AIConfig;
  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;
  // A line of text runs with some of them bold: parts are strings, [text] is bold, {code: text} code.
  function runs(box, parts) {
    box.textContent = '';
    parts.forEach(function (p) {
      if (typeof p === 'string') box.appendChild(doc.createTextNode(p));
      else if (Array.isArray(p)) box.appendChild(el('b', '', p[0]));
      else box.appendChild(el('code', '', p.code));
    });
  }
  function str(v) { return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : ''; }

  var OK_DOT = '#10B981', WAIT_DOT = '#F59E0B';
  var CLEAR_ASK = '确定清除你配置的 AI 模型吗？清除后 AI 功能将不可用，需要重新配置才能使用。';

  // ---- the guide

  // The contact line, from the site configuration once it has arrived.
  function contactLine() {
    var cfg = root.siteCfg();
    var parts = [];
    if (cfg && cfg.loaded) {
      var svc = cfg.svc || {}, c = cfg.contact || {};
      if (str(svc.wx)) parts.push('微信：' + str(svc.wx));
      if (str(c.qq)) parts.push('QQ：' + str(c.qq));
      if (str(c.phone)) parts.push('电话：' + str(c.phone));
      if (str(c.email)) parts.push('邮箱：' + str(c.email));
    }
    return parts.length ? '客服联系方式：' + parts.join(' ／ ') : '客服联系方式稍后补充 —— 也可在右下角「联系客服」弹窗留言。';
  }

  function openGuide() {
    $('aicNeedContact').textContent = contactLine();
    $('mAiNeed').classList.add('show');
  }

  /* aiNeedCfg(): true when a model is configured. Otherwise opens the login dialog (no
     session) or the not-configured guide, and returns false. */
  function aiNeedCfg() {
    if (AI.configured()) return true;
    if (!root.TPAuth.token()) root.TPAuth.openUI();
    else openGuide();
    return false;
  }

  // goAiCfg(): from the guide to the settings popup.
  function goAiCfg() {
    root.popClose('mAiNeed');
    aicOpen();
  }

  // ---- the popup's state and drawing

  var _aic = { kind: 'cloud', group: '国内', preset: null, autoModel: false, models: [], asked: 0 };

  function presets(kind, group) {
    return AI.PROVIDERS.filter(function (p) {
      return kind === 'local' ? p.local : !p.local && (!group || p.group === group);
    });
  }

  function keyPlaceholder(p) {
    return (p && p.keyForm ? p.keyForm : 'sk-') + '••••••••••••';
  }

  function drawStatus() {
    var on = AI.configured();
    var c = AI.get();
    var src = AI.mode() === 'ollama' ? '本地模型' : '你的模型';
    $('aicDot').style.background = on ? OK_DOT : WAIT_DOT;
    $('aicStatus').textContent = on ? '正在用' + src + '：' + (c.model.trim() || '未填模型名')
      : '还没配置你自己的模型 —— AI 功能暂不可用，配置后即可使用（或联系客服协助）';
    var saved = c.apiKey;
    $('aicKey').placeholder = saved ? AI.mask(saved) + '（已保存，留空不改）' : keyPlaceholder(_aic.preset);
  }

  function drawModes() {
    Array.prototype.forEach.call(doc.querySelectorAll('#aiCfgPop [data-aic-kind]'), function (b) {
      b.classList.toggle('on', b.getAttribute('data-aic-kind') === _aic.kind);
    });
    $('aicTabs').hidden = _aic.kind !== 'cloud';
    Array.prototype.forEach.call(doc.querySelectorAll('#aicTabs [data-aic-group]'), function (b) {
      b.classList.toggle('on', b.getAttribute('data-aic-group') === _aic.group);
    });
  }

  function drawCards() {
    var box = $('aicCards');
    box.textContent = '';
    presets(_aic.kind, _aic.group).forEach(function (p) {
      var card = el('button', 'aic-card' + (_aic.preset === p ? ' on' : ''));
      card.type = 'button';
      card.setAttribute('data-aic-preset', p.id);
      card.appendChild(el('b', '', p.label));
      card.appendChild(el('span', '', p.desc || (p.local ? '本机 · 免 Key' : 'OpenAI 兼容')));
      if (_aic.preset === p) card.appendChild(el('i', 'aic-tick', '✓'));
      box.appendChild(card);
    });
  }

  function drawGuide() {
    var p = _aic.preset, g = $('aicGuide');
    if (!p) runs(g, ['点一个服务商卡片，服务地址会自动填好；也可以在「高级设置」里手动填。']);
    else if (p.local) runs(g, ['已选 ', [p.label], '：本地模型', ['不需要 Key'], '。确认电脑上已运行该软件并加载了模型，最后点 ', ['保存并测试'], ' 即可。']);
    else runs(g, ['已选 ', [p.label], '：① 点上方「去申请 Key」注册并复制 → ② 粘贴到 API Key → ③ 模型名默认 ', { code: p.models[0] }, ' 即可 → 点 ', ['保存并测试'], '。']);
  }

  function drawKeyRow() {
    var p = _aic.preset;
    $('aicKeyRow').hidden = !!(p && p.local);
    var link = $('aicKeyLink');
    link.hidden = !(p && p.keyUrl);
    if (p && p.keyUrl) link.href = p.keyUrl;
    else link.removeAttribute('href');
  }

  // Suggestions and chips: the preset's models, or the installed ones (up to five then).
  function drawModels(list, max) {
    var dl = $('aicModelList'), chips = $('aicChips');
    dl.textContent = '';
    chips.textContent = '';
    list.forEach(function (m) { var o = doc.createElement('option'); o.value = m; dl.appendChild(o); });
    list.slice(0, max).forEach(function (m) {
      var b = el('button', 'aic-chip', m);
      b.type = 'button';
      b.setAttribute('data-aic-model', m);
      chips.appendChild(b);
    });
  }

  function drawAll() {
    drawStatus();
    drawModes();
    drawCards();
    drawGuide();
    drawKeyRow();
  }

  function message(text, tone) {
    var m = $('aicMsg');
    m.textContent = text;
    m.className = 'aic-msg' + (tone ? ' ' + tone : '');
  }

  // ---- choosing

  function choose(p) {
    _aic.preset = p;
    if (!p.local) _aic.group = p.group;
    $('aicUrl').value = p.url;
    drawModels(p.models, 4);
    var model = $('aicModel');
    if (!model.value.trim() || _aic.autoModel) {
      model.value = p.models[0] || '';
      _aic.autoModel = true;
    }
    $('aicAdv').open = false;
    drawAll();
    if (!p.local) return;
    var asked = ++_aic.asked;
    AI.localModels(p.url).then(function (names) {
      if (asked !== _aic.asked || _aic.preset !== p || !names.length) return;
      drawModels(names, 5);
      if (_aic.autoModel && names.indexOf(model.value.trim()) === -1) model.value = names[0];
    });
  }

  function setKind(kind) {
    _aic.kind = kind;
    var p = _aic.preset;
    if (!p || p.local !== (kind === 'local')) choose(presets(kind, kind === 'cloud' ? '国内' : '')[0]);
    else drawAll();
  }

  /* aicOpen(): opens the settings popup filled from the configuration; the key field stays
     empty (its placeholder shows the stored key masked). */
  function aicOpen() {
    var c = AI.get();
    $('aicUrl').value = c.baseUrl;
    $('aicModel').value = c.model;
    $('aicKey').value = '';
    $('aicKey').type = 'password';
    $('aicKeyEye').textContent = '显示';
    var p = AI.providerByUrl(c.baseUrl);
    _aic.preset = p;
    _aic.autoModel = !!c.model.trim();
    _aic.asked++;
    if (p) {
      _aic.kind = p.local ? 'local' : 'cloud';
      if (!p.local) _aic.group = p.group;
      drawModels(p.models, 4);
    } else {
      _aic.kind = c.baseUrl.trim() && AI.mode() === 'ollama' ? 'local' : 'cloud';
      drawModels([], 0);
    }
    $('aicAdv').open = !p && !!c.baseUrl.trim();
    message('');
    drawAll();
    $('aiCfgPop').classList.add('show');
  }

  // ---- saving

  function saveFields() {
    var key = $('aicKey').value.trim();
    AI.save({ baseUrl: $('aicUrl').value.trim(), model: $('aicModel').value.trim(), apiKey: key ? key : undefined });
    $('aicKey').value = '';
    drawAll();
    root.dispatchEvent(new CustomEvent('tp:ai-cfg'));
  }

  function saveOnly() {
    saveFields();
    root.toast('已保存');
  }

  function saveAndTest() {
    saveFields();
    var btn = $('aicSaveTest');
    btn.disabled = true;
    message('连接中…');
    AI.test().then(function (r) {
      btn.disabled = false;
      if (r.ok) message('连接成功 · ' + r.ms + 'ms · ' + r.label + (r.reply ? ' · 回复「' + r.reply + '」' : ''), 'ok');
      else message('失败：' + r.msg + (r.hint ? ' —— ' + r.hint : ''), 'bad');
    });
  }

  function clearAll() {
    if (!root.confirm(CLEAR_ASK)) return;
    AI.clear();
    $('aicKey').value = '';
    $('aicModel').value = '';
    _aic.autoModel = true;
    _aic.kind = 'cloud';
    message('');
    choose(presets('cloud', '国内')[0]);
    root.dispatchEvent(new CustomEvent('tp:ai-cfg'));
    root.toast('已清除');
  }

  // ---- wiring

  function bind() {
    var pop = $('aiCfgPop');
    pop.addEventListener('click', function (ev) {
      var t = ev.target;
      var kind = t.closest('[data-aic-kind]');
      if (kind) return setKind(kind.getAttribute('data-aic-kind'));
      var tab = t.closest('[data-aic-group]');
      if (tab) { _aic.group = tab.getAttribute('data-aic-group'); return drawAll(); }
      var card = t.closest('[data-aic-preset]');
      if (card) {
        var id = card.getAttribute('data-aic-preset');
        return choose(AI.PROVIDERS.filter(function (p) { return p.id === id; })[0]);
      }
      var chip = t.closest('[data-aic-model]');
      // A chip is one of the preset's models: the next preset may replace it, as a typed name not.
      if (chip) { $('aicModel').value = chip.getAttribute('data-aic-model'); _aic.autoModel = true; }
    });
    $('aicModel').addEventListener('input', function () { _aic.autoModel = false; });
    $('aicKeyEye').addEventListener('click', function () {
      var k = $('aicKey'), show = k.type === 'password';
      k.type = show ? 'text' : 'password';
      $('aicKeyEye').textContent = show ? '隐藏' : '显示';
    });
    $('aicSave').addEventListener('click', saveOnly);
    $('aicSaveTest').addEventListener('click', saveAndTest);
    $('aicClear').addEventListener('click', clearAll);
    $('aicNeedGo').addEventListener('click', goAiCfg);
    $('aicNeedCs').addEventListener('click', function () {
      root.popClose('mAiNeed');
      $('csPop').classList.add('show');
    });
  }

  bind();
  root.aiNeedCfg = aiNeedCfg;
  root.goAiCfg = goAiCfg;
  root.aicOpen = aicOpen;
})(typeof window !== 'undefined' ? window : globalThis);

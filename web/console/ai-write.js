/* console/ai-write.js: the view `ai` (创作中心): the form with its task cards and chips, the
   generation through the service's prompt and the user's own model (stoppable at either
   step), the result with its counter, insert into the editor, copy, the source picker, text
   from a link, hot topics and the history of generations. The model's text is only ever text.
   Requires: AIConfig, TPAuth, TPKit, Repo, api, conShell, toast, aiNeedCfg, aicOpen, goEditor,
   updateCount, dockPick.
   Calls later: aiBnScan, popClose.
   Publishes: aiGenerate, aiText, aiWrite, aiMode, hotToAi.
   Sections: helpers · prompt and model · form · generate · result · picker · link · hot · history · view */
(function (root) {
  'use strict';

  var doc = root.document;
  var AI = root.AIConfig;
  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;
  function logged() { return !!root.TPAuth.token(); }
  function chars(s) { return String(s || '').replace(/\s/g, '').length; }
  var TEXT_MODES = ['continue', 'rewrite', 'review'];
  var NET = '网络异常';
  var GUEST_401 = '请先登录：登录后才能用你配置的云端模型';

  // outMode: the mode whose answer the result holds (a review's notes are not inserted).
  var _ai = { mode: 'gen', busy: false, ctl: null, card: 'zbj', ref: false, hist: [], outMode: '' };

  // ---- prompt and model

  function fail(msg, status, hint) {
    var e = new Error(msg);
    if (status !== undefined) e.status = status;
    if (hint) e.hint = hint;
    return e;
  }

  // The service refused the session (api() has ended it when it was in use) or there is none:
  // a matter of logging in, never of the model.
  function loginFail(msg, expired) {
    var e = fail(msg || '请先登录', 401);
    e.login = true;
    e.expired = !!expired;
    return e;
  }

  function abortError() {
    var e = new Error('已停止');
    e.name = 'AbortError';
    return e;
  }

  // The chat messages for a request; `withStatus` puts the status into the fallback message.
  function fetchPrompt(req, signal, withStatus) {
    return root.api('/ai-prompt', { method: 'POST', body: req, auth: true, signal: signal }).then(function (r) {
      if (signal && signal.aborted) throw abortError();
      var b = r.body || {};
      if (r.ok && b.ok && Array.isArray(b.messages)) return b.messages;
      if (r.status === 401) throw loginFail(r.err, r.expired);
      var msg = typeof b.err === 'string' && b.err ? b.err : withStatus ? '取提示词失败（' + r.status + '）' : '取提示词失败';
      var e = fail(msg, r.status);
      e.ours = true;  // the service's answer, not the model's: the model settings cannot help
      throw e;
    });
  }

  function run(req, signal, withStatus) {
    return fetchPrompt(req, signal, withStatus).then(function (messages) {
      return AI.chat(messages, { signal: signal });
    }).then(function (text) {
      if (signal && signal.aborted) throw abortError();
      if (!String(text || '').trim()) throw fail('模型没有返回内容，换个说法或稍后再试', 0, '');
      return String(text);
    });
  }

  /* aiGenerate(req, onText, signal): null without a configured model; else a promise of the
     model's whole text for the prompt of `req`, also handed to onText. */
  function aiGenerate(req, onText, signal) {
    if (!AI.configured()) return null;
    return run(req, signal, true).then(function (text) {
      if (onText) onText(text);
      return text;
    });
  }

  /* aiText(req, signal): null without a configured model; else a promise of the model's text
     for the prompt of `req`. Every caller that needs model text goes through here. */
  function aiText(req, signal) {
    if (!AI.configured()) return null;
    return run(req, signal, false);
  }

  // ---- form

  var CARDS = {
    zbj: { desc: '说清产品 + 卖点，生成直播间开场 / 留人 / 促单话术；生成完自动按平台违禁词表体检一遍。', mode: 'gen',
      plat: '抖音', style: '激情带货', len: '中', product: ['', '产品，如：免手洗拖把'],
      selling: ['', '话术类型（开场/留人/促单）+ 卖点，一句一行'] },
    zhugao: { desc: '这一项不是写稿：把你已写好的稿贴进下方文本框（或从台词库选），AI 帮你查风险词、给修改建议。',
      mode: 'review', product: [''], selling: [''], toast: '把已写好的稿贴进下方文本框，AI 帮你提前审稿' },
    weike: { desc: '填授课主题和学科 / 年级，生成按讲课节奏分段的微课逐字稿。', mode: 'gen', plat: '通用', style: '知识科普',
      len: '中', product: ['', '授课主题，如：三年级数学·分数的初步认识'],
      selling: ['学科：\n年级：\n授课对象：', '把学科 / 年级 / 授课对象补全'] },
    shunkou: { desc: '给一个内容主题，生成押韵顺口溜；可选参考风格。', mode: 'gen', plat: '抖音', style: '幽默搞笑', len: '短',
      product: ['', '要讲的内容，如：拖把'], selling: ['留人话术'], ref: true },
    gaigao: { desc: '把已有稿贴进来（或从台词库选），AI 帮你换说法、调语气、去重复。', mode: 'rewrite',
      toast: '把已写好的稿贴进下方文本框，或点「选择台词」' }
  };

  // A card's field: [value] or [value, placeholder].
  function setField(id, field) {
    if (!field) return;
    $(id).value = field[0];
    if (field.length > 1) $(id).placeholder = field[1];
  }

  function lightChips() {
    var vals = { plat: $('aiPlat').value, style: $('aiStyle').value, len: $('aiLen').value };
    Array.prototype.forEach.call(doc.querySelectorAll('#v-ai [data-ai-chips]'), function (box) {
      var v = vals[box.getAttribute('data-ai-chips')];
      Array.prototype.forEach.call(box.children, function (b) { b.classList.toggle('on', b.getAttribute('data-v') === v); });
    });
    Array.prototype.forEach.call(doc.querySelectorAll('#aiCards [data-ai-card]'), function (b) {
      b.classList.toggle('on', b.getAttribute('data-ai-card') === _ai.card);
    });
    $('aiCardDesc').textContent = CARDS[_ai.card].desc;
  }

  function card(id) {
    var c = CARDS[id];
    if (!c) return;
    _ai.card = id;
    _ai.ref = false;
    $('aiRefRow').hidden = true;
    if (c.plat) $('aiPlat').value = c.plat;
    if (c.style) $('aiStyle').value = c.style;
    if (c.len) $('aiLen').value = c.len;
    setField('aiProduct', c.product);
    setField('aiSelling', c.selling);
    if (c.ref) { _ai.ref = true; $('aiRefRow').hidden = false; }
    aiMode(c.mode);
    if (c.toast) root.toast(c.toast);
    lightChips();
  }

  /* aiMode(mode): switches the form to gen, hot, continue, rewrite or review. */
  function aiMode(mode) {
    _ai.mode = typeof mode === 'string' && mode ? mode : 'gen';
    var text = TEXT_MODES.indexOf(_ai.mode) !== -1;
    $('aiTopicRow').hidden = _ai.mode !== 'hot';
    $('aiSrcRow').hidden = !text;
    $('aiProductRow').hidden = text;
    $('aiSellingRow').hidden = text;
    // A price or offer is something to sell with: not for a lesson or a given text.
    $('aiOfferRow').hidden = text || (_ai.mode === 'gen' && _ai.card === 'weike');
  }

  function request() {
    var selling = $('aiSelling').value;
    if (_ai.card === 'shunkou' && _ai.ref && $('aiRef').value) selling += '\n参考风格：' + $('aiRef').value;
    var offer = $('aiOfferRow').hidden ? '' : $('aiOffer').value.trim();
    return { mode: _ai.mode, card: _ai.card, product: $('aiProduct').value.trim(), selling: selling.trim(),
      platform: $('aiPlat').value, style: $('aiStyle').value, length: $('aiLen').value, topic: $('aiTopic').value.trim(),
      text: $('aiSrc').value.trim(), offer: offer, persona: $('aiPersona').value.trim() };
  }

  // ---- generate

  function status(text, tone) {
    var s = $('aiStatus');
    s.textContent = text;
    s.className = 'ai-status' + (tone ? ' ' + tone : '');
  }

  var _warnTimer = 0;
  function aiWarn(field, msg) {
    field.focus();
    Array.prototype.forEach.call(doc.querySelectorAll('#v-ai .ai-warn'), function (e) { e.classList.remove('ai-warn'); });
    field.classList.add('ai-warn');
    clearTimeout(_warnTimer);
    _warnTimer = setTimeout(function () { field.classList.remove('ai-warn'); }, 2000);
    status('请检查一下：' + msg, 'bad');
    root.toast(msg);
  }

  // The first failing check of the form, or null.
  function check() {
    if (_ai.mode === 'hot') {
      return $('aiTopic').value.trim() ? null : [$('aiTopic'), '先填要借势的热点，不然没东西可借'];
    }
    if (TEXT_MODES.indexOf(_ai.mode) !== -1) {
      return $('aiSrc').value.trim() ? null : [$('aiSrc'), '先把已有文稿贴进去，或点「选择台词」取稿'];
    }
    var p = $('aiProduct').value.trim();
    if (!p) return [$('aiProduct'), '先填「产品 / 主题」——空着点生成，AI 只能凭空编，写出来跟你要卖的东西没关系'];
    // Characters, not UTF-16 units: one emoji is two units and still no subject.
    if (Array.from(p).length < 2) return [$('aiProduct'), '写得太短了，至少 2 个字，比如「秋季新款针织衫」'];
    return null;
  }

  function buttons(busy) {
    _ai.busy = busy;
    $('aiGo').disabled = busy;
    $('aiStop').hidden = !busy;
  }

  // The result text; `cut` marks it as the part of an answer that broke off.
  function showResult(text, cut) {
    var out = $('aiOut');
    out.value = text;
    showCut(cut);
    out.dispatchEvent(new Event('input'));
  }

  function showCut(cut) {
    $('aiCut').hidden = !cut;
    $('aiOut').parentNode.classList.toggle('cut', !!cut);
  }

  // A failure of a generation. Only the service's own refusal of the session is a matter of
  // logging in; a model's 401 (a provider's, relayed, or a local server's) is the model's error,
  // shown with its hint in the model settings.
  function failed(e) {
    // Nothing expired for someone who never logged in; only the service's own refusal (login)
    // is a matter of logging in, a model's 401 is the model's error.
    var msg = e.login && !e.expired && !logged() ? GUEST_401 : e.message;
    status('出错：' + msg, 'bad');
    if (e.login) {
      if (e.expired) return;  // the login state says so and opens the dialog
      root.TPAuth.openUI('sms');
      root.toast(msg || '请先登录');
      return;
    }
    if (e.ours) { root.toast(e.message); return; }
    if (e.hint) {
      root.toast(e.message);
      root.aicOpen();
      var m = $('aicMsg');
      m.textContent = e.message + ' —— ' + e.hint;
      m.className = 'aic-msg bad';
      return;
    }
    root.aicOpen();
  }

  function titleOf(req, text) {
    var t = req.product || req.topic || String(text).trim().split('\n')[0];
    return t.slice(0, 40) || 'AI 生成稿';
  }

  function remember(req, text) {
    if (!logged()) return;
    var meta = { mode: req.mode, product: req.product, selling: req.selling, platform: req.platform, style: req.style,
      length: req.length, topic: req.topic };
    root.api('/ai-records/add', { method: 'POST', body: { title: titleOf(req, text), text: text, meta: meta }, auth: true })
      .then(function (r) { if (r.ok) loadHistory(); });
  }

  /* aiWrite(): the generate button. */
  function aiWrite() {
    if (_ai.busy) return;
    var bad = check();
    if (bad) { aiWarn(bad[0], bad[1]); return; }
    var req = request();
    showResult('');
    buttons(true);
    status('生成中…');
    var ctl = new root.AbortController();
    _ai.ctl = ctl;
    var p = aiGenerate(req, showResult, ctl.signal);
    if (p === null) {
      _ai.ctl = null;
      buttons(false);
      status('');
      root.aiNeedCfg();
      return;
    }
    p.then(function (text) {
      _ai.outMode = req.mode;
      var n = root.aiBnScan(true);
      if (n) status('完成 ✓检出 ' + n + ' 处风险词，下面点替代词一键改掉', 'bad');
      else status('完成 ✓（用的是你自己的模型）');
      remember(req, text);
    }, function (e) {
      if (ctl.signal.aborted) status('已停止');
      else if (e.cut && e.partial) {
        // What arrived stays, marked, and is not saved as a finished script.
        _ai.outMode = req.mode;
        showResult(e.partial, true);
        root.aiBnScan(true);
        status('回答中断…，已保留收到的部分', 'bad');
        root.toast(e.message);
      } else failed(e);
    }).then(function () {
      if (_ai.ctl === ctl) _ai.ctl = null;
      buttons(false);
    });
  }

  function stop() { if (_ai.ctl) _ai.ctl.abort(); }

  // ---- result

  function drawCount() {
    $('aiCount').textContent = chars($('aiOut').value) + ' 字';
    if (!$('aiOut').value) showCut(false);  // an emptied result is no cut answer any more
  }

  var FULL = '【修改后全文】';
  /* The part of the result that is read out: for a review, only what follows 【修改后全文】
     (its notes are for the streamer, not the script); '' when a review has no such part. */
  function spoken(text) {
    if (_ai.outMode !== 'review') return text;
    var at = text.indexOf(FULL);
    return at === -1 ? '' : text.slice(at + FULL.length).replace(/^[ \t]*\r?\n/, '').trim();
  }

  function insert() {
    var all = $('aiOut').value;
    if (!all.trim()) { root.toast('先生成点内容'); return; }
    var text = spoken(all);
    if (!text) { root.toast('审稿结果里没有「修改后全文」，请把要念的部分复制到编辑器'); return; }
    var title = $('edTitle').value.trim() || $('aiProduct').value.trim() || 'AI 生成稿';
    // One notice, the repository's, once it knows where the script went: it leads with this
    // action's words. A failed local write has already said so itself.
    var saved = root.Repo.ingest(title, text, 'ai', { notice: '已插入到编辑器并入库' });
    if (saved.ok) title = saved.title;
    $('edHead').textContent = '编辑台词';
    $('edTitle').value = title;
    if (saved.ok) $('edTitle').dataset.t = title;
    else delete $('edTitle').dataset.t;
    $('edText').value = text;
    root.location.hash = '#/editor';
    root.updateCount();
    if (!saved.ok) return;
    root.dockPick(title);
    // 覆盖 in the repository's question moves the text onto the taken title: follow it.
    saved.done.then(function (res) {
      var box = $('edTitle');
      if (res.title && res.title !== saved.title && box.dataset.t === saved.title) {
        box.value = res.title;
        box.dataset.t = res.title;
        root.dockPick(res.title);
      }
    });
  }

  function copy() {
    var text = $('aiOut').value;
    if (!text.trim()) { root.toast('还没有内容'); return; }
    var cb = root.navigator && root.navigator.clipboard;
    if (!cb || typeof cb.writeText !== 'function') { root.toast('当前浏览器不支持自动复制'); return; }
    cb.writeText(text).then(function () { root.toast('已复制'); }, function () { root.toast('复制失败，请手动选择'); });
  }

  function modelTag() {
    var on = AI.configured(), c = AI.get();
    var src = AI.mode() === 'ollama' ? '本地模型' : '你的模型';
    var tag = $('aiModelTag');
    tag.hidden = !on;
    tag.textContent = on ? '当前模型：' + c.model.trim() + '（' + src + '）' : '';
    $('aiChip').textContent = on ? src + '：' + (c.model.trim() || '未命名') : '未配置模型 · 去设置';
    $('aiChip').classList.toggle('off', !on);
  }

  // ---- picker

  function pickList(text) {
    var box = $('aiPickList');
    box.textContent = text;
  }

  function pickOpen() {
    if (!logged()) {
      root.popClose('aiPickPop');
      root.TPAuth.openUI('sms');
      root.toast('请先登录，登录后才能从你的台词库取稿');
      return;
    }
    $('aiPickPop').classList.add('show');
    pickList('正在加载台词…');
    root.Repo.cloud.list().then(function (r) {
      if (r.status === 401) return pickList('登录已过期，请退出后重新登录');
      if (!r.ok || !Array.isArray(r.body.scripts)) return pickList('加载失败，稍后再试');
      var list = r.body.scripts.filter(function (s) { return s && typeof s.title === 'string'; });
      if (!list.length) return pickList('还没有台词，先去写一条吧');
      var box = $('aiPickList');
      box.textContent = '';
      list.forEach(function (s) {
        var b = el('button', 'ai-pick-row', s.title);
        b.type = 'button';
        b.addEventListener('click', function () { pick(s.title); });
        box.appendChild(b);
      });
    });
  }

  function pick(title) {
    root.Repo.cloud.get(title).then(function (r) {
      if (r.status === 0) { root.toast(NET); return; }
      if (r.ok && typeof r.body.text === 'string') {
        $('aiSrc').value = r.body.text;
        root.popClose('aiPickPop');
        root.toast('已填入「' + root.TPKit.cut(title, 12, '') + '」，可续写 / 改写 / 审稿');
        return;
      }
      root.toast('取稿失败');
    });
  }

  // ---- link

  function extract() {
    var url = $('aiLinkUrl').value.trim();
    if (!url) { root.toast('先粘贴商品页或文章链接'); return; }
    if (!logged()) { root.TPAuth.openUI('sms'); return; }
    status('抓取中…');
    var btn = $('aiLinkGo');
    btn.disabled = true;
    root.api('/link/extract', { method: 'POST', body: { url: url }, auth: true, timeout: 30000 }).then(function (r) {
      btn.disabled = false;
      var b = r.body || {};
      if (r.ok && b.ok && typeof b.text === 'string' && b.text.trim()) {
        var text = b.text.slice(0, 2000);
        $('aiProduct').value = (typeof b.title === 'string' && b.title.trim() ? b.title.trim() : '链接内容').slice(0, 60);
        $('aiSrc').value = text;
        aiMode('rewrite');
        status('✓ 已抓取 ' + text.length + ' 字 → 改写模式，点「生成口播稿」出稿');
        root.toast('正文已提取，已切到改写模式');
        return;
      }
      status('');
      if (r.expired) return;  // api() has ended the session and said so
      root.toast(r.status === 0 ? NET : r.status === 401 ? r.err : typeof b.err === 'string' && b.err ? b.err : '提取失败');
    });
  }

  // ---- hot

  /* hotToAi(title): a hot topic as the subject of a generation (the hot-topics view's "✦ 出稿"). */
  function hotToAi(title) {
    var t = String(title || '').trim().slice(0, 60);
    if (!t) return;
    aiMode('hot');
    $('aiTopic').value = t;
    root.location.hash = '#/ai';
    loadHistory();
    if (!_ai.busy) aiWrite();
    root.toast('已带入热点「' + root.TPKit.cut(t, 12, '') + '…」，生成中');
  }

  // ---- history

  function when(sec) { return root.TPKit.date(sec, 'M/D hh:mm'); }

  function drawHistory(text) {
    var box = $('aiHistList');
    box.textContent = '';
    $('aiGrid').classList.toggle('two', !_ai.hist.length);
    if (text) { box.appendChild(el('p', 'muted', text)); return; }
    _ai.hist.forEach(function (rec) {
      var row = el('div', 'ai-hist-row');
      var t = el('button', 'ai-hist-t', rec.title || 'AI 生成稿');
      t.type = 'button';
      t.addEventListener('click', function () {
        _ai.outMode = rec.meta && typeof rec.meta.mode === 'string' ? rec.meta.mode : '';
        showResult(rec.text);
        root.toast('已载入历史记录');
      });
      row.appendChild(t);
      row.appendChild(el('span', 'muted ai-hist-m', when(rec.time) + ' · ' + chars(rec.text) + ' 字'));
      var reuse = el('button', 'btn sm', '复用');
      reuse.type = 'button';
      reuse.addEventListener('click', function () { reuseRecord(rec); });
      var del = el('button', 'btn sm', '删');
      del.type = 'button';
      del.addEventListener('click', function () { delRecord(rec); });
      row.appendChild(reuse);
      row.appendChild(del);
      box.appendChild(row);
    });
  }

  var _histGen = 0;
  function loadHistory() {
    var gen = ++_histGen;
    if (!logged()) { _ai.hist = []; drawHistory('登录后自动保存生成历史'); return Promise.resolve(); }
    return root.api('/ai-records', { method: 'POST', body: {}, auth: true }).then(function (r) {
      if (gen !== _histGen) return;
      var list = r.ok && Array.isArray(r.body.records) ? r.body.records : [];
      _ai.hist = list.filter(function (x) { return x && typeof x.text === 'string'; });
      if (!r.ok) { drawHistory(r.status === 0 ? NET : '历史记录加载失败'); return; }
      drawHistory(_ai.hist.length ? '' : '还没有生成记录，生成一篇后自动保存');
    });
  }

  function str(v) { return typeof v === 'string' ? v : ''; }

  function reuseRecord(rec) {
    var m = rec.meta && typeof rec.meta === 'object' ? rec.meta : {};
    aiMode(str(m.mode) || 'gen');
    $('aiProduct').value = str(m.product);
    $('aiSelling').value = str(m.selling);
    if (str(m.platform)) $('aiPlat').value = m.platform;
    if (str(m.style)) $('aiStyle').value = m.style;
    if (str(m.length)) $('aiLen').value = m.length;
    $('aiTopic').value = str(m.topic);
    lightChips();
    _ai.outMode = str(m.mode);
    showResult(rec.text);
    root.toast('已恢复参数，可直接重新生成');
  }

  function delRecord(rec) {
    root.api('/ai-records/delete', { method: 'POST', body: { id: rec.id }, auth: true }).then(function (r) {
      if (r.status === 0) { root.toast(NET); return; }
      if (r.ok && r.body.ok !== false) { root.toast('已删除'); loadHistory(); return; }
      root.toast('删除失败');
    });
  }

  // ---- view

  function enter() {
    $('aiGuest').hidden = logged();
    $('aiLinkBar').hidden = !logged();
    aiMode(_ai.mode);
    lightChips();
    loadHistory();
    modelTag();
  }

  function bind() {
    $('aiCards').addEventListener('click', function (ev) {
      var b = ev.target.closest('[data-ai-card]');
      if (b) card(b.getAttribute('data-ai-card'));
    });
    var hidden = { plat: 'aiPlat', style: 'aiStyle', len: 'aiLen' };
    Array.prototype.forEach.call(doc.querySelectorAll('#v-ai [data-ai-chips]'), function (box) {
      box.addEventListener('click', function (ev) {
        var b = ev.target.closest('[data-v]');
        if (!b) return;
        $(hidden[box.getAttribute('data-ai-chips')]).value = b.getAttribute('data-v');
        lightChips();
      });
    });
    $('aiGo').addEventListener('click', aiWrite);
    $('aiStop').addEventListener('click', stop);
    $('aiHand').addEventListener('click', function () { root.goEditor(); });
    $('aiGuestLogin').addEventListener('click', function () { root.TPAuth.openUI('sms'); });
    $('aiChip').addEventListener('click', function () { root.aicOpen(); });
    $('aiInsert').addEventListener('click', insert);
    $('aiCopy').addEventListener('click', copy);
    $('aiPick').addEventListener('click', pickOpen);
    $('aiLinkGo').addEventListener('click', extract);
    $('aiOut').addEventListener('input', drawCount);
    root.addEventListener('tp:ai-cfg', modelTag);
  }

  bind();
  aiMode('gen');
  lightChips();  // the first card is lit with its description; the defaults stay until a card is chosen
  root.conShell.view('ai', { enter: enter });
  root.conShell.popup('aiPickPop', 10);
  root.conShell.on('account', function () {
    if (doc.body.getAttribute('data-view') === 'ai') enter();
  });

  root.aiGenerate = aiGenerate;
  root.aiText = aiText;
  root.aiWrite = aiWrite;
  root.aiMode = aiMode;
  root.hotToAi = hotToAi;
})(typeof window !== 'undefined' ? window : globalThis);

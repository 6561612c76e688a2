/* console/au-persona.js: the co-pilot's personas (card "人设模板"): the list the service keeps
   (built-in ones and the account's own), choosing, creating and deleting. The chosen id is kept
   on the label #auCurPersona (data-id), where the generation reads it.
   Requires: api, apiBase, toast, TPKit.
   Publishes: auApi, auLoadPersonas, auRenderPersonas, auPickPersona, auPersonaDel, auPersonaNew. */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }
  var el = function (tag, cls, text) { return root.TPKit.el(tag, cls, text); };

  var _auPersonas = [];
  var _auCurPersona = '';

  // The service path of a co-pilot endpoint; every call goes through api() with the session.
  function auApi(name) { return root.apiBase() + '/api/solvane/' + name; }
  function call(name, body) {
    return root.api('/solvane/' + name, body === undefined ? { auth: true } : { auth: true, body: body });
  }

  function setList(list) {
    _auPersonas = Array.isArray(list) ? list.filter(function (p) { return p && typeof p === 'object'; }) : [];
  }

  function auRenderPersonas() {
    var box = $('auPersonaList');
    if (!box) return;
    box.textContent = '';
    if (!_auPersonas.length) {
      box.appendChild(el('p', 'au-empty', '还没有人设，点「＋ 新建」创建一个'));
    }
    _auPersonas.forEach(function (p) {
      var item = el('div', 'au-persona' + (p.id === _auCurPersona ? ' on' : ''));
      item.setAttribute('data-id', String(p.id));
      var head = el('div', 'au-p-head');
      head.appendChild(el('b', '', p.name || '未命名'));
      head.appendChild(el('span', 'au-tag' + (p.builtin ? ' builtin' : ''), p.builtin ? '内置' : '自定义'));
      var del = el('button', 'au-p-del', '删除');
      del.type = 'button';
      del.setAttribute('data-del', String(p.id));
      head.appendChild(del);
      item.appendChild(head);
      item.appendChild(el('p', 'au-p-desc', p.desc || '（没写描述）'));
      box.appendChild(item);
    });
    var cur = null;
    _auPersonas.forEach(function (p) { if (p.id === _auCurPersona) cur = p; });
    var label = $('auCurPersona');
    label.textContent = cur ? (cur.name || '未命名') : '未选择';
    label.setAttribute('data-id', cur ? String(cur.id) : '');
  }

  function auLoadPersonas() {
    return call('persona').then(function (r) {
      if (!r.ok || !Array.isArray(r.body.personas)) {
        var box = $('auPersonaList');
        box.textContent = '';
        box.appendChild(el('p', 'au-empty au-bad', '人设加载失败，请确认本地服务已启动'));
        return;
      }
      setList(r.body.personas);
      var still = _auPersonas.some(function (p) { return p.id === _auCurPersona; });
      if (!_auCurPersona || !still) _auCurPersona = _auPersonas.length ? String(_auPersonas[0].id) : '';
      auRenderPersonas();
    });
  }

  function auPickPersona(id) {
    _auCurPersona = String(id);
    auRenderPersonas();
    root.toast('已切换人设：' + id);
  }

  function auPersonaDel(id) {
    if (!root.confirm('删除这个人设模板？')) return Promise.resolve();
    return call('persona', { op: 'delete', id: String(id) }).then(function (r) {
      if (r.status === 0) { root.toast('删除失败'); return; }
      if (!r.ok) { root.toast(r.body.err || '删除失败'); return; }
      setList(r.body.personas);
      if (_auCurPersona === String(id) || !_auPersonas.some(function (p) { return p.id === _auCurPersona; }))
        _auCurPersona = _auPersonas.length ? String(_auPersonas[0].id) : '';
      auRenderPersonas();
      root.toast('已删除');
    });
  }

  function ask(q) {
    var a = root.prompt(q);
    return a === null || a === undefined ? '' : String(a).trim();
  }

  function auPersonaNew() {
    var name = ask('人设名称（例如「服装主播·亲切姐」）');
    if (!name) return Promise.resolve();
    var desc = ask('一句话描述这个主播的风格（可留空）');
    var tone = ask('语气（例如「亲切、专业、不催单」）');
    var product = ask('主营品类（例如「女装」）');
    var rule = ask('硬性规矩一句（例如「回复不超过30字」）') || '回复不超过 30 字，口语化';
    return call('persona', { name: name, desc: desc, tone: tone, product: product, rules: [rule] }).then(function (r) {
      if (!r.ok) { root.toast((r.status !== 0 && r.body.err) || '创建失败'); return; }
      setList(r.body.personas);
      if (r.body.id) _auCurPersona = String(r.body.id);
      auRenderPersonas();
      root.toast('已创建并选中');
    });
  }

  root.auApi = auApi;
  root.auLoadPersonas = auLoadPersonas;
  root.auRenderPersonas = auRenderPersonas;
  root.auPickPersona = auPickPersona;
  root.auPersonaDel = auPersonaDel;
  root.auPersonaNew = auPersonaNew;
})(typeof window !== 'undefined' ? window : globalThis);

/* console/site-config.js: the administrator's site configuration (GET /api/public-config),
   fetched once at start-up, with built-in defaults until it arrives or when it fails. Draws the
   customer-service popup with its FAQ, the notice banner, the maintenance bar, the footer, the
   page title and the allowed part of `head_html`; the "site" event tells the views that show it.
   Requires: TPKit, api, conShell. Publishes: conSite (cfg, safeUrl).
   Sections: defaults and reading · customer service · banners · footer and title · head_html */
(function (root) {
  'use strict';

  var doc = root.document, shell = root.conShell;
  shell.popup('csPop', 31);
  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;

  // ---- defaults and reading

  var FAQ = [
    { q: '没有网络能用吗？', a: '基础提词、本地违禁词检测、本地文稿导入可离线使用；AI 写稿需要本地大模型在跑，云同步与手机遥控需要同一网络。' },
    { q: '我的文稿安全吗？', a: '文稿保存在登录账号的私有稿库，仅自己可见；音频转文案在浏览器本地完成，不上传。' },
    { q: '忘记密码怎么办？', a: '手机号账号在登录页点「忘记密码？」自助重置；邮箱账号请联系客服重置。' },
  ];

  function defaults() {
    return { svc: {}, contact: {}, downloads: null, multi: { on: false, channels: [] }, hot_sources: null,
      hot_hosts: {}, ocr_mirrors: [], faq: [], site: {}, maintain: { on: false }, head_html: '', lv_cloud_base: '',
      lv_live_host: '', lv_web_domain: '', loaded: false };
  }

  var _siteCfg = defaults();
  var _siteHeadDone = false;

  function obj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : null; }
  function str(v) { return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : ''; }

  // Takes the fields of a reply one by one; a field of the wrong shape keeps its default.
  function normalise(b) {
    var c = defaults();
    c.loaded = true;
    if (obj(b.svc)) c.svc = b.svc;
    if (obj(b.contact)) c.contact = b.contact;
    if (Array.isArray(b.downloads)) c.downloads = b.downloads.filter(obj);
    if (obj(b.multi)) {
      c.multi = { on: b.multi.on === true, channels: Array.isArray(b.multi.channels) ? b.multi.channels.filter(obj) : [] };
    }
    if (b.hot_sources !== undefined && b.hot_sources !== null) c.hot_sources = b.hot_sources;
    if (obj(b.hot_hosts)) c.hot_hosts = b.hot_hosts;
    if (Array.isArray(b.ocr_mirrors)) c.ocr_mirrors = b.ocr_mirrors.filter(obj);
    if (Array.isArray(b.faq)) c.faq = b.faq.filter(obj);
    if (obj(b.site)) c.site = b.site;
    if (obj(b.maintain)) c.maintain = b.maintain;
    if (typeof b.head_html === 'string') c.head_html = b.head_html;
    if (typeof b.lv_cloud_base === 'string') c.lv_cloud_base = b.lv_cloud_base.trim();
    // The live platform's hosts for the live view's room resolution (empty: the built-in ones).
    if (typeof b.lv_live_host === 'string') c.lv_live_host = b.lv_live_host.trim();
    if (typeof b.lv_web_domain === 'string') c.lv_web_domain = b.lv_web_domain.trim();
    return c;
  }

  // siteCfg(): the configuration in force (defaults until the service's arrives). Read-only
  // for the views that show it (contact lines, hot-list sources).
  function siteCfg() { return _siteCfg; }

  // An address from the configuration: http(s), or a path on this site; anything else
  // (javascript:, data:, …) gives ''.
  function safeUrl(u) {
    var s = str(u);
    if (/^https?:\/\/[^\s]+$/i.test(s)) return s;
    if (/^\/(?![/\\])[^\s]*$/.test(s)) return s;
    if (/^[\w.-][^\s:]*$/.test(s) && !/^[\w+.-]*:/.test(s)) return s;
    return '';
  }

  function load() {
    return root.api('/public-config').then(function (r) {
      if (!r.ok || r.body.ok !== true) return;
      _siteCfg = normalise(r.body);
      drawAll();
    });
  }

  function drawAll() {
    drawCs();
    drawBanners();
    drawFooter();
    drawHead();
    shell.emit('site', _siteCfg);
  }

  // ---- customer service

  function drawCs() {
    var svc = _siteCfg.svc, contact = _siteCfg.contact;
    $('csWx').textContent = '微信：' + (str(svc.wx) || '尚未配置客服微信（可在「意见反馈」留言）');
    var notice = str(svc.notice);
    $('csNotice').textContent = notice;
    $('csNotice').hidden = !notice;
    var box = $('csContact');
    box.textContent = '';
    [['qq', 'QQ：'], ['email', '邮箱：'], ['phone', '电话：']].forEach(function (p) {
      var v = str(contact[p[0]]);
      if (v) box.appendChild(el('p', 'cs-line', p[1] + v));
    });
    $('csHours').textContent = '工作时间 ' + (str(svc.hours) || '9:00 - 21:00');
    var list = _siteCfg.faq.filter(function (f) { return str(f.q) && str(f.a); });
    if (!list.length) list = FAQ;
    var faq = $('csFaq');
    faq.textContent = '';
    list.forEach(function (f) {
      var item = el('div', 'faq-item');
      item.appendChild(el('b', '', str(f.q)));
      item.appendChild(el('p', '', str(f.a)));
      faq.appendChild(item);
    });
  }

  // ---- banners

  // A banner closed in this browser session stays closed (session storage, '1').
  function sessionFlag(key, set) {
    if (set) root.TPKit.session.set(key, '1');
    return !!set || root.TPKit.session.get(key, '') === '1';
  }

  function noticeText() {
    var svc = _siteCfg.svc;
    var parts = (Array.isArray(svc.notices) ? svc.notices : []).filter(function (n) {
      return obj(n) && n.on !== false;
    }).map(function (n) { return str(n.t) || str(n.text); }).filter(Boolean);
    return parts.length ? parts.join('　｜　') : str(svc.notice);
  }

  function drawBanners() {
    var text = noticeText();
    $('noticeText').textContent = text;
    $('noticeBar').hidden = !text || sessionFlag('tp_notice_off');
    var m = _siteCfg.maintain;
    var msg = m.msg === undefined || m.msg === null ? '' : String(m.msg);
    var show = m.on === true && m.msg !== '' && !sessionFlag('tp_maintain_off');
    $('maintainText').textContent = '🛠 ' + (msg.trim() || '系统维护中');
    $('maintainBar').hidden = !show;
  }

  // ---- footer and title

  // The public-security record code: the first run of six or more digits.
  function recordCode(text) {
    var m = /\d{6,}/.exec(text);
    return m ? m[0] : '';
  }

  function link(text, href) {
    var a = el('a', '', text);
    a.href = href;
    a.target = '_blank';
    a.rel = 'noopener';
    return a;
  }

  function drawFooter() {
    var site = _siteCfg.site;
    var parts = [];
    var copy = str(site.copyright);
    if (copy) parts.push(el('span', '', copy));
    parts.push(link('用户协议', safeUrl(site.terms_url) || 'terms.html'));
    parts.push(link('隐私政策', safeUrl(site.privacy_url) || 'privacy.html'));
    var icp = str(site.icp);
    if (icp) parts.push(link(icp, 'https://beian.miit.gov.cn/'));
    var gov = str(site.beian_gov);
    if (gov) {
      var code = recordCode(gov);
      parts.push(code ? link(gov, 'https://beian.mps.gov.cn/#/query/webSearch?code=' + code) : el('span', '', gov));
    }
    parts.push(el('span', 'local-note', '稿件全部保存在本地，不上传服务器'));
    var f = $('siteFooter');
    f.textContent = '';
    parts.forEach(function (p, i) {
      if (i) f.appendChild(el('span', 'sep', '|'));
      f.appendChild(p);
    });
    var name = str(site.site_name);
    if (name) doc.title = name + ' · 工作台';
  }

  // ---- head_html

  // Copies only meta, link and style elements (attributes without inline handlers, addresses
  // only http(s) or this site's); a DOMParser document never runs its scripts. Meta elements
  // with http-equiv are left out: they could redirect the page or set cookies. Once per load.
  function drawHead() {
    if (_siteHeadDone || !_siteCfg.head_html) return;
    _siteHeadDone = true;
    var parsed = new root.DOMParser().parseFromString('<!DOCTYPE html><html><head>' + _siteCfg.head_html + '</head><body></body></html>', 'text/html');
    parsed.querySelectorAll('meta, link, style').forEach(function (src) {
      var tag = src.tagName.toLowerCase();
      if (tag === 'meta' && src.hasAttribute('http-equiv')) return;
      var out = doc.createElement(tag);
      for (var i = 0; i < src.attributes.length; i++) {
        var a = src.attributes[i];
        var name = a.name.toLowerCase();
        if (name.indexOf('on') === 0) continue;
        if ((name === 'href' || name === 'src') && !safeUrl(a.value)) continue;
        out.setAttribute(a.name, a.value);
      }
      if (tag === 'style') out.textContent = src.textContent;
      out.setAttribute('data-site-head', '');
      doc.head.appendChild(out);
    });
  }

  function bind() {
    $('noticeClose').addEventListener('click', function () {
      sessionFlag('tp_notice_off', true);
      $('noticeBar').hidden = true;
    });
    $('maintainClose').addEventListener('click', function () {
      sessionFlag('tp_maintain_off', true);
      $('maintainBar').hidden = true;
    });
  }

  shell.on('defaults', function () {
    bind();
    drawCs();
    drawBanners();
    drawFooter();
  });
  shell.on('remote', load);

  root.conSite = { cfg: siteCfg, safeUrl: safeUrl };
})(typeof window !== 'undefined' ? window : globalThis);

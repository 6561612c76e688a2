/* console/site-views.js: the small information views: downloads (configured cards, else the
   built-in three, plus the mini-program channels that are on), messages, feedback (POST
   /api/feedback). Help is fixed markup; the about view's update card is au-update.js.
   Requires: TPKit, api, conShell, conSite, toast.
   Publishes: nothing (the views join the shell's table and steps).
   Sections: downloads · messages · feedback */
(function (root) {
  'use strict';

  var doc = root.document, shell = root.conShell;
  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;
  function str(v) { return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : ''; }

  // ---- downloads

  // Built in, every link is a page this product has; the installer's address is the
  // administrator's to configure (until then its button is off).
  var CARDS = [
    { id: 'win', icon: 'win', t: 'Windows 桌面版', d: '完整功能：提词、悬浮窗、AI 直播助手。\n稿件保存在本机。', link: '', btn: '下载桌面版', note: '' },
    { id: 'mobile', icon: 'mobile', t: '手机版（网页 App）', d: '手机浏览器打开即可提词，也能当遥控器。', link: '/rc/remote.html', btn: '打开手机版', note: 'iOS / Android 通用' },
    { id: 'web', icon: 'web', t: '电脑网页版', d: '不用安装，浏览器里直接提词。', link: '/teleprompter.html', btn: '立即使用', note: '推荐 Chrome / Edge' },
  ];
  var ICONS = { win: '⊞', mobile: '▯', mini: '◈', web: '◍', mac: '⌘' };

  // A picture address for a channel's QR code: as for links, or an inline raster image.
  function safeImage(u) {
    var s = str(u);
    if (/^data:image\/(png|gif|jpeg|webp);base64,[A-Za-z0-9+/=]+$/.test(s)) return s;
    return root.conSite.safeUrl(s);
  }

  function card(c) {
    var icon = Object.prototype.hasOwnProperty.call(ICONS, c.icon) ? c.icon : 'web';
    var box = el('div', 'card dl-card');
    box.appendChild(el('div', 'dl-ico dl-ico-' + icon, ICONS[icon]));
    box.appendChild(el('h3', '', str(c.t)));
    var d = el('p', 'dl-d');
    str(c.d).split(/\r?\n/).forEach(function (line, i) {
      if (i) d.appendChild(doc.createElement('br'));
      d.appendChild(doc.createTextNode(line));
    });
    box.appendChild(d);
    if (c.qrcode) {
      var src = safeImage(c.qrcode);
      if (src) {
        var img = el('img', 'dl-qr');
        img.src = src;
        img.alt = str(c.t);
        box.appendChild(img);
      }
    }
    var href = root.conSite.safeUrl(c.link);
    var a = el('a', 'btn pri', str(c.btn) || '打开');
    if (href) {
      a.href = href;
      // Installers and archives download; the path decides, not a query or fragment after it.
      if (/\.(exe|zip)$/i.test(href.split(/[?#]/)[0])) a.setAttribute('download', '');
      if (/^http/i.test(href)) { a.target = '_blank'; a.rel = 'noopener'; }
    } else {
      a.classList.add('off');
      a.setAttribute('aria-disabled', 'true');
      a.title = '暂未提供下载地址';
    }
    box.appendChild(a);
    if (str(c.note)) box.appendChild(el('p', 'dl-note muted', str(c.note)));
    return box;
  }

  function drawDownloads(cfg) {
    var list = cfg.downloads && cfg.downloads.length ? cfg.downloads : CARDS;
    var cards = list.slice();
    if (cfg.multi.on) {
      cfg.multi.channels.forEach(function (ch) {
        if (ch.on === false) return;
        cards.push({ icon: 'mini', t: str(ch.name) + (str(ch.version) ? ' v' + str(ch.version) : ''),
          d: str(ch.share_desc), link: ch.path, btn: ch.btn, qrcode: ch.qrcode });
      });
    }
    var grid = $('dlCards');
    grid.textContent = '';
    cards.forEach(function (c) { grid.appendChild(card(c)); });
  }

  // ---- messages

  function drawMessages(cfg) {
    var box = $('msgList');
    box.textContent = '';
    var notice = str(cfg.svc.notice);
    if (!notice) {
      box.appendChild(el('p', 'muted', '暂无公告。这里只显示后台真实发布的通知。'));
      return;
    }
    var item = el('div', 'msg-item');
    item.appendChild(el('b', '', '系统公告'));
    item.appendChild(el('p', '', notice));
    box.appendChild(item);
  }

  // ---- feedback

  var _siteFbBusy = false;

  function submitFeedback() {
    if (_siteFbBusy) return;
    var text = $('fbText').value.trim();
    if (!text) return root.toast('请先描述你的问题');
    var picked = doc.querySelector('#fbTypes input:checked');
    var type = picked ? picked.parentNode.textContent.trim() : '其他';
    var btn = $('fbSubmit'), label = btn.textContent;
    _siteFbBusy = true;
    btn.disabled = true;
    btn.textContent = '提交中…';
    root.api('/feedback', { body: { text: text, type: type, contact: $('fbContact').value.trim() }, auth: true })
      .then(function (r) {
        if (r.status === 0) return root.toast('提交失败：连不上本地服务，确认服务在跑（http://localhost:8788）');
        if (r.ok && r.body.ok) {
          $('fbText').value = '';
          $('fbContact').value = '';
          return root.toast('反馈已提交，已记录到服务端');
        }
        root.toast('提交失败：' + (r.body.err || '服务端未响应'));
      }).then(function () {
        _siteFbBusy = false;
        btn.disabled = false;
        btn.textContent = label;
      });
  }

  shell.on('defaults', function () {
    drawDownloads(root.conSite.cfg());
    drawMessages(root.conSite.cfg());
    $('fbSubmit').addEventListener('click', submitFeedback);
  });
  shell.on('site', function (cfg) {
    drawDownloads(cfg);
    drawMessages(cfg);
  });
})(typeof window !== 'undefined' ? window : globalThis);

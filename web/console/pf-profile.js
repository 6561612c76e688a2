/* console/pf-profile.js: the profile view ("我的"): the account card, usage figures, the
   devices with remote logout, the login history, the settings rows, the nickname, the security
   card and its three popups (password change, phone binding, account deletion). Every
   sensitive action passes TPAuthUI.gate first; the service checks slider and password itself.
   Requires: TPKit, TPService, TPAuth, TPAuthUI, AIConfig, ACCT, acctSave, acctRestore,
   openLogin, api, conShell, toast, Repo. Calls later: aicOpen, popClose.
   Publishes: nothing.
   Sections: helpers · the view · devices and history · nickname · security · password ·
   phone · pairing key · deletion · wiring */
(function (root) {
  'use strict';

  var doc = root.document;
  var A = root.TPAuth, UI = root.TPAuthUI, ACCT = root.ACCT;
  var NET = '网络异常，请稍后重试';
  var WEEK = 604800000;
  var PHONE = /^1[3-9]\d{9}$/, CODE = /^\d{4,6}$/;
  // What an account leaves on this device, removed by name after deletion (never by prefix:
  // the model settings and the display settings stay).
  var GONE_LOCAL = ['tp_scripts', 'tp_drafts', 'tp_invite', 'tp_handoff', 'tp_extract_text', 'tp_extract_title', 'bnStScript'];
  var GONE_SESSION = ['tp_handoff_consume', 'tp_prefill_text', 'tp_prefill_title'];

  var _pf = { gen: 0, user: null, sessions: [], nickFor: null, stops: {} };

  function $(id) { return doc.getElementById(id); }
  var el = root.TPKit.el;
  var K = root.TPKit;
  // Seconds → "2026/12/21 09:05" (24-hour), or "-".
  function when(secs) { return K.date(secs, 'YYYY/MM/DD hh:mm') || '-'; }
  function day(secs) { return K.date(secs, 'YYYY/M/D') || '-'; }
  var mask = K.maskAccount;
  function isSms() {
    var u = _pf.user;
    return u ? !!u.sms : PHONE.test(ACCT.email || '');
  }
  function msg(id, text) { $(id).textContent = text || ''; }
  function openPop(id) { $(id).classList.add('show'); }
  function closePop(id) { root.popClose(id); }

  // A slider-guarded request: gate, then `busy()`, then the call; `done(r)` gets the reply.
  // A cancelled check calls `cancelled` and sends nothing.
  function guarded(path, body, busy, done, cancelled) {
    UI.gate(function (sid) {
      if (sid === null) { if (cancelled) cancelled(); return; }
      body.slide_sid = sid;
      if (busy) busy();
      root.api(path, { method: 'POST', body: body, auth: true }).then(done);
    });
  }

  // The countdown of a send-code button: 60 s, then its label again.
  function countdown(id) { _pf.stops[id] = K.countdown($(id), 60, '获取验证码'); }
  function resetCode(id) {
    if (_pf.stops[id]) _pf.stops[id]();
    _pf.stops[id] = null;
  }

  // ---- the view

  function drawCard() {
    var u = _pf.user || {};
    var acct = u.acct || ACCT.email || '';
    var nick = typeof u.nickname === 'string' && u.nickname ? u.nickname : (ACCT.nickname || '');
    var name = nick || acct || '未设置昵称';
    $('pfAv').textContent = ((nick || acct).charAt(0) || '客').toUpperCase();
    $('pfName').textContent = name;
    var line = acct ? (isSms() ? '手机号 ' : '邮箱 ') + mask(acct) : '';
    $('pfAcct').textContent = line;
    $('pfAcctMask').textContent = acct ? mask(acct) : '-';
    $('pfCreated').textContent = day(u.created);
  }

  function drawAi() {
    var AI = root.AIConfig;
    var on = AI.configured();
    var model = String(AI.get().model || '').trim();
    $('pfAiState').textContent = on ? '已配置 · ' + (AI.mode() === 'ollama' ? '本地模型' : '你的模型') + '：' + (model || '未填模型名') : '未配置';
  }

  // Shows this month: show records whose time begins with the month number and "月".
  function drawShows() {
    var out = '—';
    if (A.token()) {
      try {
        var list = JSON.parse(root.TPKit.store.get('nuvra_perf_hist', '[]'));
        if (Array.isArray(list)) {
          var month = (new Date().getMonth() + 1) + '月';
          out = String(list.filter(function (r) { return r && String(r.time || '').indexOf(month) === 0; }).length);
        }
      } catch (e) { out = '—'; }
    }
    $('pfShows').textContent = out;
  }

  function loadScriptCount(gen) {
    $('pfScripts').textContent = '—';
    root.Repo.cloud.list().then(function (r) {
      if (gen !== _pf.gen) return;
      var list = r.ok && r.body && r.body.scripts;
      $('pfScripts').textContent = Array.isArray(list) ? String(list.length) : '—';
    });
  }

  // enter(): logged out the login dialog; else the account, then everything that hangs off it.
  function enter() {
    var gen = ++_pf.gen;
    drawAi();
    drawShows();
    if (!A.token()) {
      _pf.user = null;
      drawCard();
      $('pfScripts').textContent = '—';
      root.openLogin();
      return;
    }
    drawCard();
    root.api('/user/me', { auth: true }).then(function (r) {
      if (gen !== _pf.gen) return;
      if (r.status === 401) return;  // api() has ended the session
      if (r.ok && r.body.user && typeof r.body.user === 'object') {
        _pf.user = r.body.user;
        $('pfNick').value = typeof _pf.user.nickname === 'string' ? _pf.user.nickname : '';
        drawCard();
      }
      loadScriptCount(gen);
      loadSessions(gen);
      loadLog(gen);
      loadSecurity(gen);
    });
  }

  function edit() {
    var f = $('pfNick');
    f.scrollIntoView({ behavior: 'smooth', block: 'center' });
    f.focus({ preventScroll: true });
  }

  // ---- devices and history

  function item(icon, iconCls, title, tag, line, right) {
    var row = el('div', 'pf-item');
    row.appendChild(el('i', 'pf-ico ' + (iconCls || ''), icon));
    var main = el('div', 'pf-main');
    var b = el('b', '', title);
    if (tag) b.appendChild(el('em', 'pf-tag', tag));
    main.appendChild(b);
    main.appendChild(el('span', '', line));
    row.appendChild(main);
    if (right) row.appendChild(right);
    return row;
  }

  function listState(box, text) {
    box.textContent = '';
    box.appendChild(el('div', 'pf-empty', text));
  }

  function loadSessions(gen) {
    var box = $('pfDevices');
    root.api('/user/sessions', { auth: true }).then(function (r) {
      if (gen !== _pf.gen) return;
      if (r.status === 401) return;  // api() has ended the session
      var list = r.ok && Array.isArray(r.body.list) ? r.body.list : null;
      $('pfRevokeAll').hidden = true;
      if (!list) return listState(box, '加载失败');
      _pf.sessions = list;
      if (!list.length) return listState(box, '暂无在线设备');
      box.textContent = '';
      var others = 0;
      list.forEach(function (s) {
        var out = null;
        if (!s.current) {
          others += 1;
          out = el('button', 'btn sm', '退出');
          out.type = 'button';
          out.addEventListener('click', function () { revoke({ sig: s.id }, '已退出该设备'); });
        }
        box.appendChild(item(s.current ? '本' : '器', '', s.device || '未知设备', s.current ? '当前设备' : '',
          '登录于 ' + when(s.loginAt) + ' · IP ' + (s.ip || '-'), out));
      });
      if (others) {
        $('pfRevokeAll').textContent = '退出其他设备（' + others + '）';
        $('pfRevokeAll').hidden = false;
      }
    });
  }

  function revoke(body, done) {
    root.api('/user/session/revoke', { method: 'POST', body: body, auth: true }).then(function (r) {
      if (r.status === 401) return;  // api() has ended the session
      if (r.status === 0) return root.toast('网络异常，稍后再试');
      if (!r.ok) return root.toast(r.body.err || '操作失败');
      root.toast(done);
      loadSessions(_pf.gen);
    });
  }

  function loadLog(gen) {
    var box = $('pfLog');
    root.api('/user/login_log', { auth: true }).then(function (r) {
      if (gen !== _pf.gen) return;
      if (r.status === 401) return;  // api() has ended the session
      var list = r.ok && Array.isArray(r.body.list) ? r.body.list : null;
      if (!list) return listState(box, '加载失败');
      if (!list.length) return listState(box, '暂无登录记录');
      box.textContent = '';
      list.forEach(function (e) {
        var ok = e.result === 'ok';
        var line = when(e.time) + ' · IP ' + (e.ip || '-') + (e.detail ? ' · ' + e.detail : '');
        box.appendChild(item(ok ? '成' : '败', ok ? 'good' : 'bad', (e.method || '登录') + ' · ' + (e.device || '未知设备'), '',
          line, el('span', 'pf-res ' + (ok ? 'good' : 'bad'), ok ? '成功' : '失败')));
      });
    });
  }

  // ---- nickname

  function saveNick() {
    if (!A.token()) return root.openLogin();
    var nick = $('pfNick').value.trim();
    if (Array.from(nick).length > 24) return root.toast('昵称最多 24 个字');
    root.api('/profile', { method: 'POST', body: { nickname: nick }, auth: true }).then(function (r) {
      if (r.status === 401) return;  // api() has ended the session
      if (r.status === 0) return root.toast('网络异常，稍后再试');
      if (!r.ok) return root.toast(r.body.err || '保存失败（' + r.status + '）');
      adoptNick(typeof r.body.nickname === 'string' ? r.body.nickname : nick);
      if (_pf.user) _pf.user.nickname = ACCT.nickname;
      drawCard();
      root.toast('已保存');
    });
  }

  function adoptNick(nick) {
    if (nick === ACCT.nickname) return;
    ACCT.nickname = nick;
    root.acctSave();
    root.acctRestore();
  }

  // Logged out (here or in another tab): nothing of the old account stays on screen, and
  // replies still on their way are dropped.
  function forget() {
    _pf.gen++;
    _pf.user = null;
    _pf.sessions = [];
    $('pfNick').value = '';
    $('pfDevices').textContent = '';
    $('pfLog').textContent = '';
    $('pfRevokeAll').hidden = true;
    $('pfScripts').textContent = '—';
    drawCard();
    drawShows();
    drawSecurity();
    ['pfPwPop', 'pfPhonePop', 'pfDelPop'].forEach(function (id) {
      if ($(id).classList.contains('show')) closePop(id);
    });
  }

  // After every login the service's nickname is taken over.
  function onAccount() {
    var token = ACCT.token;
    if (!token) {
      forget();
      _pf.nickFor = null;
      return;
    }
    if (token === _pf.nickFor) return;
    _pf.nickFor = token;
    root.api('/profile', { auth: true }).then(function (r) {
      if (ACCT.token !== token || !r.ok || typeof r.body.nickname !== 'string') return;
      adoptNick(r.body.nickname);
    });
  }

  // ---- security

  function loadSecurity(gen) {
    root.api('/user/me', { auth: true }).then(function (r) {
      if (gen !== undefined && gen !== _pf.gen) return;
      if (r.status === 401) return;  // api() has ended the session
      if (r.ok && r.body.user && typeof r.body.user === 'object') _pf.user = r.body.user;
      drawSecurity();
    });
  }

  function drawSecurity() {
    var u = _pf.user || {};
    var sms = isSms();
    $('pfPwState').textContent = sms ? '未设置（验证码登录）' : '已设置';
    $('pfPwBtn').hidden = sms;
    var b = $('pfPhoneBtn');
    if (sms) {
      $('pfPhoneState').textContent = '手机号登录账号';
      b.hidden = true;
    } else {
      var bound = typeof u.phone === 'string' && u.phone;
      $('pfPhoneState').textContent = bound ? mask(u.phone) : '未绑定';
      b.textContent = bound ? '换绑' : '绑定';
      b.hidden = false;
    }
  }

  // ---- password

  function openPassword() {
    if (!A.token()) return root.openLogin();
    ['pfPwOld', 'pfPwNew', 'pfPwNew2'].forEach(function (id) { $(id).value = ''; });
    msg('pfPwMsg');
    $('pfPwGo').disabled = false;
    openPop('pfPwPop');
    $('pfPwOld').focus(); // now: a delayed focus would pull the caret out of a field already typed in
  }

  function changePassword() {
    var old = $('pfPwOld').value, next = $('pfPwNew').value, again = $('pfPwNew2').value;
    if (!old) return msg('pfPwMsg', '请输入当前密码');
    if (next.length < 8 || !/[A-Za-z]/.test(next) || !/\d/.test(next)) return msg('pfPwMsg', '新密码至少 8 位，且需包含字母和数字');
    if (next !== again) return msg('pfPwMsg', '两次输入的新密码不一致');
    msg('pfPwMsg');
    var go = $('pfPwGo');
    guarded('/password/change', { old: old, next: next }, function () {
      msg('pfPwMsg', '提交中…');
      go.disabled = true;
    }, function (r) {
      go.disabled = false;
      if (r.status === 401) { closePop('pfPwPop'); return; }
      if (r.status === 0) return msg('pfPwMsg', NET);
      if (!r.ok || !r.body.token) return msg('pfPwMsg', r.body.err || '修改失败（' + r.status + '）');
      var secs = Number(r.body.expires_at);
      A.adopt({ token: r.body.token, email: ACCT.email, exp: secs > 0 ? secs * 1000 : Date.now() + WEEK });
      root.acctRestore();
      msg('pfPwMsg');
      closePop('pfPwPop');
      root.toast('密码已修改，其他设备已退出登录');
      loadSessions(_pf.gen);
    }, function () { msg('pfPwMsg'); });
  }

  // ---- phone

  function bound() { return !!(_pf.user && typeof _pf.user.phone === 'string' && _pf.user.phone); }

  function openPhone() {
    if (!A.token()) return root.openLogin();
    $('pfPhTitle').textContent = bound() ? '换绑手机号' : '绑定手机号';
    $('pfPhUnbindLine').hidden = !bound();
    $('pfPhNum').value = '';
    $('pfPhCode').value = '';
    $('pfPhPw').value = '';
    msg('pfPhMsg');
    $('pfPhGo').disabled = false;
    openPop('pfPhonePop');
    $('pfPhNum').focus();
  }

  function sendPhoneCode() {
    var phone = $('pfPhNum').value.trim();
    if (!PHONE.test(phone)) return msg('pfPhMsg', '请输入正确的手机号');
    var b = $('pfPhSend');
    guarded('/phone/send', { phone: phone }, function () {
      msg('pfPhMsg', '发送中…');
      b.disabled = true;
    }, function (r) {
      if (r.status === 401) { closePop('pfPhonePop'); return; }
      if (r.ok) {
        msg('pfPhMsg', '验证码已发送，5 分钟内有效');
        return countdown('pfPhSend');
      }
      b.disabled = false;
      msg('pfPhMsg', r.status === 0 ? NET : (r.body.err || '发送失败（' + r.status + '）'));
    });
  }

  function bindPhone() {
    var phone = $('pfPhNum').value.trim(), code = $('pfPhCode').value.trim();
    if (!PHONE.test(phone)) return msg('pfPhMsg', '请输入正确的手机号');
    if (!CODE.test(code)) return msg('pfPhMsg', '请输入验证码');
    // The service asks for the password again: a session alone never moves the account's phone.
    var pw = $('pfPhPw').value;
    if (!pw) return msg('pfPhMsg', '请先输入登录密码');
    var go = $('pfPhGo');
    guarded('/phone/bind', { phone: phone, code: code, password: pw }, function () {
      msg('pfPhMsg', '绑定中…');
      go.disabled = true;
    }, function (r) {
      go.disabled = false;
      if (r.status === 401) { closePop('pfPhonePop'); return; }
      if (r.status === 0) return msg('pfPhMsg', NET);
      if (!r.ok) return msg('pfPhMsg', r.body.err || '绑定失败（' + r.status + '）');
      msg('pfPhMsg');
      resetCode('pfPhSend');
      closePop('pfPhonePop');
      if (_pf.user) _pf.user.phone = phone;
      drawSecurity();
      loadSecurity();
      root.toast('手机号已绑定，可用于自助找回密码');
    });
  }

  function unbindPhone() {
    var pw = $('pfPhPw').value;
    if (!pw) return msg('pfPhMsg', '请先输入登录密码');
    if (!root.confirm('解绑后将无法用该手机号自助找回密码，确定解绑？')) return;
    guarded('/phone/unbind', { password: pw }, null, function (r) {
      if (r.status === 401) { closePop('pfPhonePop'); return; }
      if (r.status === 0) return root.toast(NET);
      if (!r.ok) return root.toast(r.body.err || '解绑失败');
      closePop('pfPhonePop');
      if (_pf.user) delete _pf.user.phone;
      drawSecurity();
      loadSecurity();
      root.toast('已解绑手机号');
    });
  }

  // ---- pairing key

  // A new key for the phone remote (the local service answers this computer only): every
  // paired phone is dropped and scans the new QR code.
  function renewKey() {
    if (!root.confirm('更换后，已配对的手机都会断开，需要用手机重新扫描电脑上「手机遥控」里的二维码。确定更换？')) return;
    root.TPService.request('/rc/key/renew', { method: 'POST', body: {} }).then(function (r) {
      if (r.ok) return root.toast('已更换配对密钥：已配对的手机都已断开，请用手机重新扫描电脑上「手机遥控」里的二维码。');
      root.toast(r.status === 0 ? NET : (r.body.err || '操作失败'));
    });
  }

  // ---- deletion

  // An account without a password (SMS login) confirms with a code sent to its own phone.
  function openDelete() {
    if (!A.token()) return root.openLogin();
    var sms = isSms();
    $('pfDelPw').hidden = sms;
    $('pfDelCodeRow').hidden = !sms;
    $('pfDelPw').value = '';
    $('pfDelCode').value = '';
    msg('pfDelMsg');
    $('pfDelGo').disabled = false;
    $('pfDelGo').textContent = '确认永久注销账号';
    openPop('pfDelPop');
    $(sms ? 'pfDelCode' : 'pfDelPw').focus();
  }

  function sendDeleteCode() {
    var b = $('pfDelSend');
    guarded('/account/delete/send', {}, function () {
      msg('pfDelMsg', '发送中…');
      b.disabled = true;
    }, function (r) {
      if (r.status === 401) { closePop('pfDelPop'); return; }
      if (r.ok) {
        msg('pfDelMsg', '验证码已发送，5 分钟内有效');
        return countdown('pfDelSend');
      }
      b.disabled = false;
      msg('pfDelMsg', r.status === 0 ? NET : (r.body.err || '发送失败（' + r.status + '）'));
    });
  }

  function deleteAccount() {
    var sms = isSms();
    var body = {};
    if (sms) {
      body.code = $('pfDelCode').value.trim();
      if (!CODE.test(body.code)) return msg('pfDelMsg', '请输入验证码');
    } else {
      body.password = $('pfDelPw').value;
      if (!body.password) return msg('pfDelMsg', '请先输入登录密码');
    }
    msg('pfDelMsg');
    var go = $('pfDelGo');
    guarded('/account/delete', body, function () {
      go.disabled = true;
      go.textContent = '正在注销…';
    }, function (r) {
      if (r.ok) return deleted();
      go.disabled = false;
      go.textContent = '确认永久注销账号';
      if (r.status === 401) { closePop('pfDelPop'); return; }
      msg('pfDelMsg', r.status === 0 ? NET : (r.body.err || '注销失败（' + r.status + '）'));
    });
  }

  function deleted() {
    closePop('pfDelPop');
    resetCode('pfDelSend');
    GONE_LOCAL.forEach(function (k) { root.TPKit.store.del(k); });
    GONE_SESSION.forEach(function (k) { root.TPKit.session.del(k); });
    A.adopt({ token: null });  // the account keys go with the login state
    _pf.user = null;
    root.acctRestore();
    $('acctPop').classList.remove('show');
    root.toast('账号已注销，相关数据已删除');
    root.location.hash = '#/about';
  }

  // ---- wiring

  function onEnter(id, fn) {
    $(id).addEventListener('keydown', function (ev) { if (ev.key === 'Enter') fn(); });
  }

  root.conShell.view('profile', { enter: enter });
  ['pfPwPop', 'pfPhonePop', 'pfDelPop'].forEach(function (id) { root.conShell.popup(id, 20); });
  root.conShell.on('account', onAccount);
  (function wire() {
    $('pfEdit').addEventListener('click', edit);
    $('pfRevokeAll').addEventListener('click', function () { revoke({ all_other: true }, '已退出其他设备'); });
    $('pfAiCfg').addEventListener('click', function () { root.aicOpen(); });
    $('aiCfgPop').addEventListener('tp:pop-close', drawAi);
    $('pfAsr').addEventListener('click', function () { root.toast('已在本地运行，无需切换'); });
    $('pfRemote').addEventListener('click', function () { root.open('rc/remote.html', '_blank'); });
    $('pfRenewKey').addEventListener('click', renewKey);
    $('pfSave').addEventListener('click', saveNick);
    $('pfPwBtn').addEventListener('click', openPassword);
    $('pfPwGo').addEventListener('click', changePassword);
    $('pfPhoneBtn').addEventListener('click', openPhone);
    $('pfPhSend').addEventListener('click', sendPhoneCode);
    $('pfPhGo').addEventListener('click', bindPhone);
    $('pfPhUnbind').addEventListener('click', unbindPhone);
    $('pfDelBtn').addEventListener('click', openDelete);
    $('pfDelSend').addEventListener('click', sendDeleteCode);
    $('pfDelGo').addEventListener('click', deleteAccount);
    onEnter('pfDelPw', deleteAccount);
    onEnter('pfDelCode', deleteAccount);
    drawSecurity();
  })();
})(typeof window !== 'undefined' ? window : globalThis);

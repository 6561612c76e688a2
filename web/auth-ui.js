/* auth-ui.js: the one login, registration and password-reset dialog of every page, and the
   slider check that the service asks for before a sensitive action (lent to host pages through
   TPAuthUI.gate). Knows nothing of the login state: a success goes to the host's onAuth
   (window.TP_AUTH_CONFIG before load, or setOnAuth), which hands it to TPAuth.adopt.
   Requires: TPKit, TPService. Optional: TP_AUTH_CONFIG (the host's settings, read once).
   Brings its own styles and markup (#mLogin and the slider window).
   Publishes: TPAuthUI.
   Sections: styles and markup, fields and checks, slider check, actions, views and opening. */
(function (root) {
  'use strict';

  var doc = root.document;
  var config = {};
  var own = root.TP_AUTH_CONFIG;
  if (own && typeof own === 'object') {
    Object.keys(own).forEach(function (k) { config[k] = own[k]; });
  }

  var PHONE = /^1[3-9]\d{9}$/;
  var CODE = /^\d{4,6}$/;
  var INVITE_KEY = 'tp_invite';
  var NET_FAIL = '网络异常，请稍后再试';
  var SENT = '验证码已发送，5 分钟内有效';

  var view = 'sms';
  var built = false;
  var openWanted = null;  // open() before the body existed: the view to show once it does
  var els = {};

  // ---- styles and markup

  var CSS = [
    '#mLogin{position:fixed;inset:0;z-index:9000;display:none;align-items:center;justify-content:center;',
    'background:rgba(10,14,22,.55);color-scheme:light;font:14px/1.5 "Noto Sans CJK SC","PingFang SC","Microsoft YaHei",sans-serif}',
    '#mLogin.show{display:flex}',
    '#mLogin *,#mSlide *{box-sizing:border-box}',
    '.tpa-card{position:relative;display:flex;width:760px;max-width:96vw;max-height:94vh;overflow:auto;',
    'background:#fff;color:#1a1a18;border-radius:14px;box-shadow:0 20px 60px rgba(0,0,0,.35)}',
    '.tpa-brand{flex:0 0 300px;padding:36px 28px;background:#0b0f1a;color:#e8edf5}',
    '.tpa-logo{font-size:24px;font-weight:700;color:#22d3ee;margin-bottom:10px}',
    '.tpa-brand p{margin:0 0 8px;color:#c4cbd6}.tpa-brand ul{list-style:none;margin:24px 0 0;padding:0;color:#aab3c0}',
    '.tpa-brand li{margin:6px 0}',
    '.tpa-form{flex:1;padding:30px 32px 24px;min-width:0}',
    '.tpa-x{position:absolute;top:8px;right:12px;border:0;background:none;font-size:22px;color:#8a8f98;cursor:pointer}',
    '.tpa-tabs{display:flex;gap:18px;margin-bottom:18px;border-bottom:1px solid #e6e8ec}',
    '.tpa-tab{border:0;background:none;padding:8px 2px;font-size:15px;color:#6b706a;cursor:pointer;border-bottom:2px solid transparent}',
    '.tpa-tab.on{color:#0f6f57;border-bottom-color:#0f6f57;font-weight:600}',
    '.tpa-view{display:none}.tpa-view.on{display:block}',
    '.tpa-row{display:flex;gap:8px;margin-bottom:12px}',
    '.tpa-in{width:100%;height:40px;padding:0 12px;border:1px solid #d5d9df;border-radius:8px;background:#fff;color:#1a1a18;font-size:14px}',
    '.tpa-in:focus{outline:none;border-color:#0f6f57}',
    '.tpa-up{text-transform:uppercase}',
    '.tpa-send{flex:0 0 112px;height:40px;border:1px solid #0f6f57;border-radius:8px;background:#fff;color:#0f6f57;cursor:pointer}',
    '.tpa-send:disabled{border-color:#c8ccd2;color:#9a9f98;cursor:default}',
    '.tpa-agree{display:flex;align-items:flex-start;gap:6px;font-size:12px;color:#6b706a;margin:4px 0 12px}',
    '.tpa-agree a{color:#0f6f57}',
    '.tpa-go{width:100%;height:42px;border:0;border-radius:8px;background:#0f6f57;color:#fff;font-size:15px;cursor:pointer}',
    '.tpa-go:disabled{background:#8fb8ac;cursor:default}',
    '.tpa-links{display:flex;justify-content:space-between;flex-wrap:wrap;gap:8px;margin-top:12px;font-size:13px}',
    '.tpa-links a{color:#0f6f57;cursor:pointer;text-decoration:none}',
    '.tpa-meter{display:flex;gap:4px;margin:-6px 0 4px}.tpa-meter i{flex:1;height:4px;border-radius:2px;background:#e6e8ec}',
    '.tpa-meter.l1 i:nth-child(-n+1){background:#e5484d}.tpa-meter.l2 i:nth-child(-n+2){background:#f5a524}',
    '.tpa-meter.l3 i{background:#30a46c}',
    '.tpa-hint{font-size:12px;color:#8a8f98;margin-bottom:10px}',
    '.tpa-note{font-size:12px;color:#8a8f98;margin:8px 0 0}',
    '.tpa-err{min-height:20px;margin-top:10px;font-size:13px;color:#e5484d}',
    '@media (max-width:640px){.tpa-brand{display:none}.tpa-card{width:420px}}',
    '#mSlide{position:fixed;inset:0;z-index:9100;display:none;align-items:center;justify-content:center;',
    'background:rgba(10,14,22,.45);color-scheme:light;font:14px/1.5 "Noto Sans CJK SC","PingFang SC","Microsoft YaHei",sans-serif}',
    '#mSlide.show{display:flex}',
    '.tpa-sbox{position:relative;width:340px;max-width:96vw;padding:20px;background:#fff;color:#1a1a18;border-radius:12px}',
    '.tpa-sbox h3{margin:0 0 6px;font-size:16px}.tpa-sbox p{margin:0 0 14px;font-size:13px;color:#6b706a}',
    '.tpa-track{position:relative;height:40px;border-radius:8px;background:#eef0f3;overflow:hidden;user-select:none;touch-action:none}',
    '.tpa-fill{position:absolute;left:0;top:0;bottom:0;width:0;background:#bfe6da}',
    '.tpa-tip{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;font-size:13px;color:#6b706a;pointer-events:none}',
    '.tpa-tip.bad{color:#e5484d}.tpa-tip.good{color:#30a46c}',
    '.tpa-knob{position:absolute;left:0;top:0;width:44px;height:40px;display:flex;align-items:center;justify-content:center;',
    'border-radius:8px;background:#0f6f57;color:#fff;font-size:18px;cursor:grab}',
    '.tpa-track.snap .tpa-knob{transition:left .18s ease-out}.tpa-track.snap .tpa-fill{transition:width .18s ease-out}'
  ].join('');

  // Fixed texts only: nothing from outside is ever written into this markup.
  var AGREE = '我已阅读并同意<a href="terms.html" target="_blank" rel="noopener">《用户协议》</a>和' +
    '<a href="privacy.html" target="_blank" rel="noopener">《隐私政策》</a>';
  var MARKUP = '' +
    '<div class="tpa-card" role="dialog" aria-modal="true" aria-label="登录">' +
    '<button type="button" class="tpa-x" data-act="close" title="关闭">×</button>' +
    '<div class="tpa-brand"><div class="tpa-logo">Nuvra提词</div>' +
    '<p>AI 写稿 · 直播副驾 · 违禁词检测</p><p>一站式口播工具，登录后云端同步。</p>' +
    '<ul><li>· 稿件云端保存，多端不丢</li><li>· 手机验证码登录，未注册自动建号</li><li>· 数据加密存储，可随时注销删除</li></ul></div>' +
    '<div class="tpa-form">' +
    '<div class="tpa-tabs"><button type="button" class="tpa-tab" data-tab="sms">手机验证码</button>' +
    '<button type="button" class="tpa-tab" data-tab="pwd">账号密码</button></div>' +
    // sms
    '<div class="tpa-view" data-view="sms">' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaSmsPhone" placeholder="手机号" maxlength="11" inputmode="numeric" autocomplete="tel"></div>' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaSmsCode" placeholder="短信验证码" maxlength="6" inputmode="numeric" autocomplete="one-time-code">' +
    '<button type="button" class="tpa-send" id="tpaSmsSend">获取验证码</button></div>' +
    '<div class="tpa-row"><input class="tpa-in tpa-up" id="tpaSmsInvite" placeholder="邀请码（选填）" maxlength="8"></div>' +
    '<label class="tpa-agree"><input type="checkbox" id="tpaSmsAgree"><span>' + AGREE + '（首次验证将创建账号）</span></label>' +
    '<button type="button" class="tpa-go" id="tpaSmsGo">登 录 / 注 册</button>' +
    '<div class="tpa-links"><a data-go="forget">忘记密码？</a></div></div>' +
    // pwd
    '<div class="tpa-view" data-view="pwd">' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaPwdEmail" placeholder="邮箱" autocomplete="username"></div>' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaPwdPass" type="password" placeholder="密码" autocomplete="current-password"></div>' +
    '<button type="button" class="tpa-go" id="tpaPwdGo">登 录</button>' +
    '<div class="tpa-links"><a data-go="reg">注册新账号</a><a data-go="forget">忘记密码？</a><a data-go="sms">手机验证码登录</a></div></div>' +
    // reg
    '<div class="tpa-view" data-view="reg">' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaRegEmail" placeholder="邮箱" autocomplete="username"></div>' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaRegPass" type="password" placeholder="密码（至少 8 位，含字母和数字）" autocomplete="new-password"></div>' +
    '<div class="tpa-meter" id="tpaRegMeter"><i></i><i></i><i></i></div><div class="tpa-hint" id="tpaRegHint"></div>' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaRegPass2" type="password" placeholder="确认密码" autocomplete="new-password"></div>' +
    '<div class="tpa-row"><input class="tpa-in tpa-up" id="tpaRegInvite" placeholder="邀请码（选填）" maxlength="8"></div>' +
    '<label class="tpa-agree"><input type="checkbox" id="tpaRegAgree"><span>' + AGREE + '</span></label>' +
    '<button type="button" class="tpa-go" id="tpaRegGo">注 册</button>' +
    '<div class="tpa-links"><a data-go="pwd">已有账号？去登录</a></div></div>' +
    // forget
    '<div class="tpa-view" data-view="forget">' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaFgPhone" placeholder="注册或绑定的手机号" maxlength="11" inputmode="numeric"></div>' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaFgCode" placeholder="短信验证码" maxlength="6" inputmode="numeric">' +
    '<button type="button" class="tpa-send" id="tpaFgSend">获取验证码</button></div>' +
    '<div class="tpa-row"><input class="tpa-in" id="tpaFgPass" type="password" placeholder="新密码（至少 8 位，含字母和数字）" autocomplete="new-password"></div>' +
    '<div class="tpa-meter" id="tpaFgMeter"><i></i><i></i><i></i></div>' +
    '<button type="button" class="tpa-go" id="tpaFgGo">重置密码并登录</button>' +
    '<p class="tpa-note">验证通过后将重置密码并自动登录</p><p class="tpa-note">未绑定手机号的邮箱账号，请联系客服重置</p>' +
    '<div class="tpa-links"><a data-go="sms">← 返回登录</a></div></div>' +
    '<div class="tpa-err" id="tpaErr" role="alert"></div>' +
    '</div></div>';
  var SLIDE_MARKUP = '' +
    '<div class="tpa-sbox" role="dialog" aria-modal="true" aria-label="安全验证">' +
    '<button type="button" class="tpa-x" id="tpaSlideX" title="取消">×</button>' +
    '<h3>安全验证</h3><p>检测到敏感操作（发送验证码 / 校验密码），请先完成滑动验证。</p>' +
    '<div class="tpa-track" id="tpaSlideTrack"><div class="tpa-fill" id="tpaSlideFill"></div>' +
    '<div class="tpa-tip" id="tpaSlideTip">按住滑块拖到最右</div>' +
    '<div class="tpa-knob" id="tpaSlideKnob" tabindex="0" role="slider" aria-label="按住滑块拖到最右（也可按 → 键）" ' +
    'aria-valuemin="0" aria-valuemax="100" aria-valuenow="0">→</div></div>' +
    '</div>';

  function $(id) { return doc.getElementById(id); }

  function build() {
    if (built) return true;
    if (!doc.body) return false;
    // TPAuth may have marked a placeholder #mLogin before this dialog existed: keep that wish.
    var early = $('mLogin');
    if (early && early.classList.contains('show') && !openWanted) openWanted = view;
    if (early) early.parentNode.removeChild(early);
    var style = doc.createElement('style');
    style.textContent = CSS;
    doc.head.appendChild(style);
    var mask = doc.createElement('div');
    mask.id = 'mLogin';
    mask.innerHTML = MARKUP;
    doc.body.appendChild(mask);
    var slide = doc.createElement('div');
    slide.id = 'mSlide';
    slide.innerHTML = SLIDE_MARKUP;
    doc.body.appendChild(slide);
    els.mask = mask;
    els.slide = slide;
    els.err = $('tpaErr');
    built = true;
    wire();
    return true;
  }

  // ---- fields and checks

  function val(id) { return String($(id).value || ''); }
  function trimmed(id) { return val(id).trim(); }

  function showErr(text) { els.err.textContent = text || ''; }

  function storedInvite() {
    return String(root.TPKit.store.get(INVITE_KEY, '') || '');
  }

  function invite(id) {
    var v = trimmed(id).toUpperCase();
    return v || String(storedInvite()).trim().toUpperCase();
  }

  function policyError(pw) {
    if (Array.from(pw).length < 8) return '密码至少 8 位，且需包含字母和数字';
    if (!/[A-Za-z]/.test(pw) || !/\d/.test(pw)) return '密码需同时包含字母和数字';
    return '';
  }

  function strength(pw) {
    if (!pw) return 0;
    var letter = /[A-Za-z]/.test(pw), digit = /\d/.test(pw), other = /[^A-Za-z0-9]/.test(pw);
    var n = Array.from(pw).length;
    if (n >= 12 && letter && digit && other) return 3;
    if (n >= 8 && letter && digit) return 2;
    return 1;
  }

  var WORDS = ['', '弱', '中', '强'];

  function drawMeter(meterId, hintId, pw) {
    var level = strength(pw);
    $(meterId).className = 'tpa-meter' + (level ? ' l' + level : '');
    if (!hintId) return;
    $(hintId).textContent = level === 0 ? '8 位以上，需同时包含字母和数字；混合符号与更多位数更安全'
      : '强度：' + WORDS[level] + (level < 2 ? '（至少 8 位且含字母和数字）' : '');
  }

  // ---- slider check

  var slide = { on: false, cont: null, sid: '', startT: 0, steps: 0, dragging: false, startX: 0, offset: 0, busy: false,
    keyed: false, downOut: false, back: null };
  var KEY_STEPS = 10;  // arrow presses from start to end: slower than the service's fastest drag

  function slideGeometry() {
    var track = $('tpaSlideTrack'), knob = $('tpaSlideKnob');
    var cs = root.getComputedStyle(track);
    var inner = track.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    return { max: Math.max(0, inner - knob.offsetWidth), knob: knob.offsetWidth };
  }

  function slideDraw(offset) {
    var g = slideGeometry();
    slide.offset = offset;
    var knob = $('tpaSlideKnob');
    knob.style.left = offset + 'px';
    knob.setAttribute('aria-valuenow', String(g.max ? Math.round(offset / g.max * 100) : 0));
    $('tpaSlideFill').style.width = (offset ? offset + g.knob : 0) + 'px';
  }

  function slideTip(text, kind) {
    var tip = $('tpaSlideTip');
    tip.textContent = text;
    tip.className = 'tpa-tip' + (kind ? ' ' + kind : '');
  }

  function slideReset(snap) {
    var track = $('tpaSlideTrack');
    if (snap) track.classList.add('snap'); else track.classList.remove('snap');
    $('tpaSlideKnob').textContent = '→';
    slideDraw(0);
  }

  function slideEnd(result) {
    var cont = slide.cont;
    var back = slide.back;
    slide.on = false;
    slide.cont = null;
    slide.dragging = false;
    slide.keyed = false;
    slide.back = null;
    els.slide.classList.remove('show');
    if (back && back.focus && doc.contains(back)) back.focus();
    if (cont) cont(result);
  }

  function pointX(e) {
    var t = e.touches && e.touches[0] ? e.touches[0] : (e.changedTouches && e.changedTouches[0]);
    return t ? t.clientX : e.clientX;
  }

  function dragStart(e) {
    if (!slide.on || slide.busy) return;
    if (e.cancelable) e.preventDefault();
    slide.dragging = true;
    slide.keyed = false;
    slide.startX = pointX(e);
    slide.startT = Date.now();
    slide.steps = 0;
    $('tpaSlideTrack').classList.remove('snap');
    slideTip('按住滑块拖到最右');
  }

  function dragMove(e) {
    if (!slide.dragging) return;
    if (e.cancelable) e.preventDefault();
    var g = slideGeometry();
    slideDraw(Math.min(Math.max(pointX(e) - slide.startX, 0), g.max));
    slide.steps++;
  }

  function dragEnd() {
    if (!slide.dragging) return;
    slide.dragging = false;
    var g = slideGeometry();
    if (slide.offset < g.max - 10) {
      slideReset(true);
      slideTip('按住滑块拖到最右');
      return;
    }
    slideVerify();
  }

  // The keyboard's way through: each arrow press is one step, timed from the first like a drag.
  function slideKey(e) {
    if (!slide.on || slide.busy || slide.dragging) return;
    var dir = e.key === 'ArrowRight' || e.key === 'Right' ? 1 : e.key === 'ArrowLeft' || e.key === 'Left' ? -1 : 0;
    if (!dir) return;
    e.preventDefault();
    var g = slideGeometry();
    if (!slide.keyed) {
      if (dir < 0) return;
      slide.keyed = true;
      slide.startT = Date.now();
      slide.steps = 0;
      $('tpaSlideTrack').classList.remove('snap');
      slideTip('按住滑块拖到最右');
    }
    slideDraw(Math.min(Math.max(slide.offset + dir * Math.ceil(g.max / KEY_STEPS), 0), g.max));
    slide.steps++;
    if (slide.offset >= g.max) {
      slide.keyed = false;
      slideVerify();
    }
  }

  function slideVerify() {
    var secs = (Date.now() - slide.startT) / 1000;
    var sid = slide.sid;
    slide.busy = true;
    root.TPService.request('/api/slide/verify', { method: 'POST', body: { sid: sid, secs: secs, steps: slide.steps } })
      .then(function (r) {
        slide.busy = false;
        if (!slide.on || slide.sid !== sid) return;
        if (r.ok) {
          slideTip('✓ 验证通过', 'good');
          $('tpaSlideFill').style.width = '100%';
          $('tpaSlideKnob').textContent = '✓';
          setTimeout(function () { if (slide.on && slide.sid === sid) slideEnd(sid); }, 220);
          return;
        }
        slideReset(true);
        slideTip(r.status === 0 ? '网络异常，请重试' : (r.body.err || '验证失败，请重试'), 'bad');
        // One drag per check: the service voids a failed one, so the next drag gets a fresh one.
        root.TPService.request('/api/slide/start', { method: 'POST' }).then(function (n) {
          var b = n.body || {};
          if (slide.on && slide.sid === sid && n.ok && typeof b.sid === 'string' && b.sid) slide.sid = b.sid;
        });
      });
  }

  /* gate(cb): the slider check before a sensitive action. cb('') when the service has the check
     switched off, cb(sid) once passed (send it as slide_sid with the guarded request, once),
     cb(null) when cancelled or when the check could not start (the caller stops quietly). */
  function gate(cb) {
    build();
    root.TPService.request('/api/slide/start', { method: 'POST' }).then(function (r) {
      var b = r.body;
      if (r.ok && b.ok) {
        if (b.slide_off === true) { cb(''); return; }
        if (typeof b.sid === 'string' && b.sid) { openSlide(b.sid, cb); return; }
      }
      cb(null);
    });
  }

  function openSlide(sid, cb) {
    if (slide.on) slideEnd(null);  // a newer check replaces an open one
    slide.on = true;
    slide.cont = cb;
    slide.sid = sid;
    slide.busy = false;
    slide.keyed = false;
    slide.back = doc.activeElement;
    slideReset(false);
    slideTip('按住滑块拖到最右');
    els.slide.classList.add('show');
    $('tpaSlideKnob').focus();
  }

  // ---- actions

  function onAuthResult(account, body, isNew) {
    close();
    var fn = config.onAuth;
    if (typeof fn !== 'function') return;
    fn({
      account: account,
      token: body.token,
      expires_at: typeof body.expires_at === 'number' ? body.expires_at : null,
      isNew: !!isNew
    });
  }

  // Runs one request with the submit button busy; the label comes back whatever happens.
  function submit(btnId, word, path, body, done) {
    var btn = $(btnId);
    var label = btn.textContent;
    btn.disabled = true;
    btn.textContent = word;
    showErr(word);
    root.TPService.request(path, { method: 'POST', body: body }).then(function (r) {
      btn.disabled = false;
      btn.textContent = label;
      if (r.status === 0) { showErr(NET_FAIL); return; }
      showErr('');
      done(r);
    });
  }

  var timers = {};

  function countdown(btnId) {
    var btn = $(btnId);
    clearInterval(timers[btnId]);
    var left = 60;
    btn.disabled = true;
    btn.textContent = left + ' 秒后重发';
    timers[btnId] = setInterval(function () {
      left--;
      if (left > 0) { btn.textContent = left + ' 秒后重发'; return; }
      clearInterval(timers[btnId]);
      timers[btnId] = 0;
      btn.disabled = false;
      btn.textContent = '获取验证码';
    }, 1000);
  }

  function sendCode(phoneId, btnId, path) {
    var phone = trimmed(phoneId);
    if (!PHONE.test(phone)) { showErr('请输入正确的手机号'); return; }
    var btn = $(btnId);
    if (btn.disabled) return;
    gate(function (sid) {
      if (sid === null) return;
      btn.disabled = true;
      showErr('发送中…');
      root.TPService.request(path, { method: 'POST', body: { phone: phone, slide_sid: sid } }).then(function (r) {
        if (r.status === 0) { btn.disabled = false; showErr(NET_FAIL); return; }
        if (r.ok && r.body.ok) { showErr(SENT); countdown(btnId); return; }
        btn.disabled = false;
        showErr(r.body.err || '发送失败（' + r.status + '）');
      });
    });
  }

  function smsLogin(retried, sid) {
    var phone = trimmed('tpaSmsPhone'), code = trimmed('tpaSmsCode');
    if (!PHONE.test(phone)) { showErr('请输入正确的手机号'); return; }
    if (!CODE.test(code)) { showErr('请输入验证码'); return; }
    if (!$('tpaSmsAgree').checked) { showErr('请先阅读并勾选同意《用户协议》和《隐私政策》'); return; }
    var body = { phone: phone, code: code, invite: invite('tpaSmsInvite') };
    if (retried && sid) body.slide_sid = sid;
    submit('tpaSmsGo', '验证中…', '/api/sms/login', body, function (r) {
      if (r.body.need_captcha && !retried) {
        gate(function (s) { if (s !== null) smsLogin(true, s); });
        return;
      }
      if (r.body.token) { onAuthResult(phone, r.body, !!r.body.created); return; }
      showErr(r.body.err || '失败（' + r.status + '）');
    });
  }

  function pwdLogin() {
    var email = trimmed('tpaPwdEmail'), pw = val('tpaPwdPass');
    if (!email) { showErr('请填写邮箱'); return; }
    if (!pw) { showErr('请填写密码'); return; }
    gate(function (sid) {
      if (sid === null) return;
      submit('tpaPwdGo', '登录中…', '/api/login', { email: email, password: pw, slide_sid: sid }, function (r) {
        if (r.body.token) { onAuthResult(email, r.body, false); return; }
        showErr(r.body.err || '登录失败（' + r.status + '）');
      });
    });
  }

  function register() {
    var email = trimmed('tpaRegEmail'), pw = val('tpaRegPass');
    if (!email) { showErr('请填写邮箱'); return; }
    var bad = policyError(pw);
    if (bad) { showErr(bad); return; }
    if (pw !== val('tpaRegPass2')) { showErr('两次输入的密码不一致'); return; }
    if (!$('tpaRegAgree').checked) { showErr('请先阅读并勾选同意《用户协议》和《隐私政策》'); return; }
    var inv = invite('tpaRegInvite');
    gate(function (sid) {
      if (sid === null) return;
      var body = { email: email, password: pw, invite: inv, slide_sid: sid, agree: true };
      submit('tpaRegGo', '注册中…', '/api/register', body, function (r) {
        if (r.body.token) { onAuthResult(email, r.body, true); return; }
        showErr(r.body.err || '注册失败（' + r.status + '）');
      });
    });
  }

  function resetPassword() {
    var phone = trimmed('tpaFgPhone'), code = trimmed('tpaFgCode'), pw = val('tpaFgPass');
    if (!PHONE.test(phone)) { showErr('请输入正确的手机号'); return; }
    if (!CODE.test(code)) { showErr('请输入验证码'); return; }
    var bad = policyError(pw);
    if (bad) { showErr(bad); return; }
    gate(function (sid) {
      if (sid === null) return;
      submit('tpaFgGo', '提交中…', '/api/password/reset', { phone: phone, code: code, password: pw, slide_sid: sid }, function (r) {
        if (r.body.ok && r.body.token) { onAuthResult(phone, r.body, false); return; }
        showErr(r.body.err || '重置失败（' + r.status + '）');
      });
    });
  }

  function wire() {
    // The same for the dialog: a text selection dragged out of a field is no click on the backdrop.
    var downOut = false;
    els.mask.addEventListener('mousedown', function (e) { downOut = e.target === els.mask; });
    els.mask.addEventListener('click', function (e) {
      if (e.target === els.mask && downOut) close();
    });
    els.mask.querySelector('[data-act="close"]').addEventListener('click', close);
    Array.prototype.forEach.call(els.mask.querySelectorAll('[data-tab]'), function (b) {
      b.addEventListener('click', function () { show(b.getAttribute('data-tab')); });
    });
    Array.prototype.forEach.call(els.mask.querySelectorAll('[data-go]'), function (a) {
      a.addEventListener('click', function (e) { e.preventDefault(); show(a.getAttribute('data-go')); });
    });
    ['tpaSmsPhone', 'tpaFgPhone', 'tpaSmsCode', 'tpaFgCode'].forEach(function (id) {
      $(id).addEventListener('input', function () {
        var digits = this.value.replace(/\D+/g, '');
        if (digits !== this.value) this.value = digits;
      });
    });
    $('tpaRegPass').addEventListener('input', function () { drawMeter('tpaRegMeter', 'tpaRegHint', this.value); });
    $('tpaFgPass').addEventListener('input', function () { drawMeter('tpaFgMeter', null, this.value); });
    $('tpaSmsSend').addEventListener('click', function () { sendCode('tpaSmsPhone', 'tpaSmsSend', '/api/sms/send'); });
    $('tpaFgSend').addEventListener('click', function () { sendCode('tpaFgPhone', 'tpaFgSend', '/api/password/send'); });
    $('tpaSmsGo').addEventListener('click', function () { smsLogin(false); });
    $('tpaPwdGo').addEventListener('click', pwdLogin);
    $('tpaRegGo').addEventListener('click', register);
    $('tpaFgGo').addEventListener('click', resetPassword);
    drawMeter('tpaRegMeter', 'tpaRegHint', '');

    var knob = $('tpaSlideKnob');
    knob.addEventListener('mousedown', dragStart);
    knob.addEventListener('touchstart', dragStart, { passive: false });
    doc.addEventListener('mousemove', dragMove);
    doc.addEventListener('touchmove', dragMove, { passive: false });
    doc.addEventListener('mouseup', dragEnd);
    doc.addEventListener('touchend', dragEnd);
    doc.addEventListener('touchcancel', dragEnd);
    knob.addEventListener('keydown', slideKey);
    $('tpaSlideX').addEventListener('click', function () { slideEnd(null); });
    // Only a click that began on the backdrop cancels: a drag released past the track's end
    // also ends in a click on it.
    els.slide.addEventListener('mousedown', function (e) { slide.downOut = e.target === els.slide; });
    els.slide.addEventListener('click', function (e) {
      if (e.target === els.slide && slide.downOut) slideEnd(null);
    });
    els.mask.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.isComposing || !e.target.classList.contains('tpa-in')) return;
      var go = e.target.closest('.tpa-view').querySelector('.tpa-go');
      e.preventDefault();
      if (go && !go.disabled) go.click();
    });
    // On top of every page's own Escape handling (the host closes the dialog itself): Escape
    // in the check cancels it and the action it guards, never the popup beneath it.
    root.addEventListener('keydown', function (e) {
      if ((e.key !== 'Escape' && e.key !== 'Esc') || e.defaultPrevented || !slide.on) return;
      slideEnd(null);
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
  }

  // ---- views and opening

  function show(next) {
    if (next === 'sms' || next === 'pwd' || next === 'reg' || next === 'forget') view = next;
    Array.prototype.forEach.call(els.mask.querySelectorAll('[data-view]'), function (v) {
      v.classList.toggle('on', v.getAttribute('data-view') === view);
    });
    Array.prototype.forEach.call(els.mask.querySelectorAll('[data-tab]'), function (t) {
      var tab = t.getAttribute('data-tab');
      t.classList.toggle('on', tab === view || (tab === 'pwd' && view === 'reg'));
    });
    showErr('');
  }

  function open(next) {
    if (!build()) {
      openWanted = next || view;
      return;
    }
    show(next || view);
    var inv = String(storedInvite()).trim().toUpperCase();
    $('tpaSmsInvite').value = inv;
    $('tpaRegInvite').value = inv;
    els.mask.classList.add('show');
    var first = els.mask.querySelector('.tpa-view.on .tpa-in');
    if (first) first.focus();
  }

  function close() {
    if (built) els.mask.classList.remove('show');
  }

  function ready() {
    build();
    if (openWanted) {
      var v = openWanted;
      openWanted = null;
      open(v);
    }
  }

  root.TPAuthUI = {
    open: open,
    close: close,
    showView: open,
    setOnAuth: function (fn) { config.onAuth = fn; },
    gate: gate
  };

  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', ready);
  else ready();
})(typeof window !== 'undefined' ? window : globalThis);

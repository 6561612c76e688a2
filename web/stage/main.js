/* stage/main.js: the stage's start-up order and the page frame's own controls (drawer, settings
   dialog, bottom bar, mode capsule, load button). Loaded last of the stage scripts, after every
   script that joins a start-up step through TP_HOOKS.
   Requires: Repo, tpState, TP_HOOKS, TP_RENDER, TP_PARAMS, TP_PUSH_STATE, TP_REPLY, TP_HOME,
   TP_TOGGLE_FULLSCREEN.
   Publishes: the hand-over globals __tpHandTitle, __tpHandoffDone, __tpIsWelcome. */
(function (root) {
  'use strict';

  var R = root.TP_RENDER, P = root.TP_PARAMS, H = root.TP_HOOKS, st = root.tpState;
  function $(id) { return document.getElementById(id); }
  function on(id, ev, fn) { var el = $(id); if (el) el.addEventListener(ev, fn); }

  // ---- page frame

  function toggleDrawer(open) {
    var d = $('drawer');
    var want = open === undefined ? !d.classList.contains('open') : !!open;
    d.classList.toggle('open', want);
    d.setAttribute('aria-hidden', want ? 'false' : 'true');
    var b = $('bbDrawer');
    if (b) b.classList.toggle('on', want);
  }

  function showSettings(open) { $('settingsDlg').hidden = !open; }

  // Capsule: marks the press and hands the rest to the follow-reading toggle ("跟读").
  function pickMode(mode) {
    P.markButtons(['modeSteady'], mode === 'steady');
    P.markButtons(['modeFollow'], mode === 'follow');
    var wantFollow = mode === 'follow';
    if (wantFollow !== !!(st.follow || st.followStarting)) { // a start may still await the microphone
      var f = $('btnFollow');
      if (f) f.click();
    }
    root.TP_PUSH_STATE();
  }

  function loadEditor() {
    R.renderScript($('editor').value);
    st.scrollY = 0;
    R.draw();
    P.save();
    root.TP_REPLY.showView(false);
    H.run('loaded', {});
  }

  function bindFrame() {
    on('bbDrawer', 'click', function () { toggleDrawer(); });
    on('drawerClose', 'click', function () { toggleDrawer(false); });
    on('drawerSettings', 'click', function () { $('btnSettings').click(); });
    on('btnSettings', 'click', function () { showSettings(true); });
    on('settingsClose', 'click', function () { showSettings(false); });
    on('btnLoad', 'click', loadEditor);
    on('modeSteady', 'click', function () { pickMode('steady'); });
    on('modeFollow', 'click', function () { pickMode('follow'); });
    // The bottom bar and a few drawer buttons press the top bar's real buttons.
    document.querySelectorAll('[data-press]').forEach(function (b) {
      b.addEventListener('click', function () {
        var target = $(b.getAttribute('data-press'));
        if (target) target.click();
      });
    });
    on('bbHome', 'click', function () { root.TP_HOME(); });
    on('dFull', 'click', function () {
      root.TP_TOGGLE_FULLSCREEN();
    });
    // Layout depends on the window and on the web fonts: measure again when either changes.
    var pending = 0;
    root.addEventListener('resize', function () {
      if (pending) return;
      pending = root.requestAnimationFrame(function () { pending = 0; R.measure(); });
    });
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(function () { R.measure(); });
  }

  // ---- start-up order

  function start() {
    H.run('account', {});

    var settings = P.loadSettings();
    var picked = root.Repo.stageLoad(root.location.search, settings.script);
    $('editor').value = picked.text;
    var init = P.stateFromSettings(settings);
    P.PARAMS.forEach(function (p) { st[p.key] = init[p.key]; });

    root.__tpHandTitle = picked.handTitle;
    root.__tpHandoffDone = picked.handedOver;
    root.__tpIsWelcome = picked.welcome;
    H.run('handover', { load: picked });

    P.setReady();
    P.applyParams(true);

    P.setTheme(init.theme);
    if (init.mirror) P.setMirror(true);
    if (init.focus) P.setFocus(true);
    if (init.loop) P.setLoop(true);
    if (init.flipY) P.setFlipY(true);

    P.applyParams(true); // marks the grade buttons
    P.markButtons(['modeSteady'], true);
    P.markButtons(['modeFollow'], false);
    P.setCountdown(init.countdown);

    R.renderScript(picked.text);
    R.draw();
    P.bindControls();
    bindFrame();
    H.run('bind', {});

    if (picked.cloudTitle) {
      setTimeout(function () { H.run('cloudLoad', { title: picked.cloudTitle }); }, 200);
    }
    H.run('topbar', {});
    H.run('engines', {});
    H.run('features', {});
    H.run('asr', {});
    H.run('frame', {});
    setTimeout(function () { H.run('firstPush', {}); }, 600);
    if (settings.autoUpdate !== false) H.run('versionCheck', {});
    document.documentElement.setAttribute('data-stage-ready', '1');
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(window);

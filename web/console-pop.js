/* console-pop.js: the workbench's popups. A popup shows while it has the class "show"; its
   close button, its backdrop and Escape hide it the same way and run its own clean-up (the
   login dialog closes through TPAuthUI; others hear "tp:pop-close"), so it opens again.
   The login dialog's slider check takes Escape before all of them (auth-ui.js). Escape then
   removes the embedded stage, else closes the skin popup, else the "更多" sheet, else the
   topmost visible of the login dialog, the customer-service popup and the recap dialog (below
   them the model guide and settings and the profile's password, phone and deletion popups),
   else the drawer, else the account popup.
   Requires: TPAuthUI. Publishes: popClose. */
(function (root) {
  'use strict';

  var doc = root.document;
  var STACK = ['aiPickPop', 'mAiNeed', 'aiCfgPop', 'pfPwPop', 'pfPhonePop', 'pfDelPop', 'mLogin', 'csPop', 'recapDlg'];  // lowest first
  function $(id) { return doc.getElementById(id); }

  function visible(el) {
    if (!el) return false;
    var cs = root.getComputedStyle(el);
    return cs.display !== 'none' && el.getBoundingClientRect().width > 0;
  }

  // popClose(el or id): hides one popup and runs its clean-up.
  function popClose(p) {
    var el = typeof p === 'string' ? $(p) : p;
    if (!el) return;
    if (el.id === 'mLogin') root.TPAuthUI.close();
    else el.classList.remove('show');
    el.dispatchEvent(new CustomEvent('tp:pop-close'));
  }

  function onEscape() {
    // The embedded stage covers everything; the "更多" sheet lies over the popups, the drawer
    // under them.
    var embed = $('lvEmbed');
    if (embed) return embed.remove();
    var skin = $('skinPop');
    if (skin && skin.classList.contains('show')) return popClose(skin);
    var sheet = $('moreSheet');
    if (sheet && sheet.classList.contains('show')) return sheet.classList.remove('show');
    for (var i = STACK.length - 1; i >= 0; i--) {
      var el = $(STACK[i]);
      if (visible(el)) return popClose(el);
    }
    var side = $('side');
    if (side && side.classList.contains('open')) {
      side.classList.remove('open');
      $('drawerMask').classList.remove('show');
      return;
    }
    popClose('acctPop');
  }

  doc.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' || ev.key === 'Esc') onEscape();
  });
  // The frame's own popups: a click on the backdrop itself or on a [data-close] button.
  doc.addEventListener('click', function (ev) {
    var bg = ev.target.closest('.pop-bg');
    if (!bg) return;
    if (ev.target === bg || ev.target.closest('[data-close]')) popClose(bg);
  });

  root.popClose = popClose;
})(typeof window !== 'undefined' ? window : globalThis);

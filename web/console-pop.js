/* console-pop.js: the workbench's popups. A popup shows while it has the class "show"; its
   close button, its backdrop and Escape hide it the same way and run its own clean-up (a
   popup registered with its own close, the login dialog, closes that way; every one hears
   "tp:pop-close"), so it opens again. The login dialog's slider check takes Escape before
   all of them (auth-ui.js). Escape then removes the embedded stage, else closes the first
   visible popup of the order the feature scripts register with conShell.popup (the highest
   layer first: the skin popup, the "更多" sheet, the dialogs, the model and profile popups),
   else the drawer, else the account popup (layer 0).
   Requires: conShell. Publishes: popClose. */
(function (root) {
  'use strict';

  var doc = root.document;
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
    var own = null;
    root.conShell.popups().forEach(function (r) { if (r.id === el.id && r.close) own = r.close; });
    if (own) own(el);
    else el.classList.remove('show');
    el.dispatchEvent(new CustomEvent('tp:pop-close'));
  }

  function onEscape() {
    // The embedded stage covers everything; the drawer lies under every popup but the
    // account popup.
    var embed = $('lvEmbed');
    if (embed) return embed.remove();
    var order = root.conShell.popups();
    var i = 0;
    for (; i < order.length && order[i].layer > 0; i++) {
      if (visible($(order[i].id))) return popClose($(order[i].id));
    }
    var side = $('side');
    if (side && side.classList.contains('open')) {
      side.classList.remove('open');
      $('drawerMask').classList.remove('show');
      return;
    }
    for (; i < order.length; i++) {
      if (visible($(order[i].id))) return popClose($(order[i].id));
    }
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

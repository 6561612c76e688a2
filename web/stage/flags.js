/* stage/flags.js: the administrator's feature switches on the stage. Fetched once through the
   service seam; they fail open (everything on until the service says a switch is off). Gated
   controls refuse presses while their switch is off; the rest are hidden, dimmed or disabled.
   Requires: TPService, TP_HOOKS, toast.
   Publishes: TP_FLAGS, loadFeatures, flagOn, gateEl, applyFlags. */
(function (root) {
  'use strict';

  var KNOWN = ['cloudSync', 'remote', 'asr', 'advancedFollow', 'teleTools'];
  var flags = {};
  var gates = [];
  var followTitle = null; // the bottom bar's own title for 跟读, put back when the switch is on

  function $(id) { return document.getElementById(id); }

  // A switch is on unless the service sent it as off.
  function flagOn(name) { return flags[name] !== false; }

  /* gateEl(id, switch, message): the control refuses presses while the switch is off. The
     listener runs in the capture phase, before the control's own handlers, and stops them. */
  function gateEl(id, name, msg) {
    var el = $(id);
    if (!el) return;
    gates.push({ el: el, name: name });
    el.addEventListener('click', function (e) {
      if (flagOn(name)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      root.toast(msg);
    }, true);
  }

  function dim(el, off) {
    el.style.opacity = off ? '0.4' : '';
    el.style.cursor = off ? 'not-allowed' : '';
  }

  function applyFlags() {
    gates.forEach(function (g) { dim(g.el, !flagOn(g.name)); });
    var asr = flagOn('asr');
    var top = $('btnFollow'), bottom = $('bbFollow');
    if (top) top.classList.toggle('flag-off', !asr);
    if (bottom) {
      if (followTitle === null) followTitle = bottom.title;
      bottom.disabled = !asr;
      bottom.style.opacity = asr ? '' : '0.4';
      bottom.title = asr ? followTitle : '语音跟读已关闭';
    }
    var engine = $('engineSel');
    if (engine) engine.disabled = !flagOn('advancedFollow');
    var tools = flagOn('teleTools');
    document.querySelectorAll('[data-tool]').forEach(function (el) { el.classList.toggle('flag-off', !tools); });
  }

  /* loadFeatures(): fetches the switches (false, 0, null and '' turn one off; names the stage
     does not know are ignored), then applies them, whether the fetch worked or not. */
  function loadFeatures() {
    return root.TPService.features().then(function (f) {
      KNOWN.forEach(function (name) {
        if (f && Object.prototype.hasOwnProperty.call(f, name)) flags[name] = !!f[name];
      });
    }, function () { /* fail open */ }).then(applyFlags);
  }

  root.TP_HOOKS.on('bind', function () {
    gateEl('btnCloud', 'cloudSync', '云端稿已关闭');
    gateEl('acctPush', 'cloudSync', '云端稿已关闭');
    gateEl('rcPill', 'remote', '遥控已关闭');
    gateEl('btnRc', 'remote', '遥控已关闭');
    gateEl('rcAddr', 'remote', '遥控已关闭');
  });
  root.TP_HOOKS.on('features', loadFeatures);

  root.TP_FLAGS = flags;
  root.loadFeatures = loadFeatures;
  root.flagOn = flagOn;
  root.gateEl = gateEl;
  root.applyFlags = applyFlags;
})(window);

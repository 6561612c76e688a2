/* toast(msg, kind): the one transient notice of every page, in the element #toast (or the
   page's TOAST_CFG.id); a new toast restarts the timer. kind (optional, e.g. "err", "warn",
   "ok") is set as a class beside "show" until the next toast. A page configures it before this
   script with window.TOAST_CFG = { ms: 2600, id: 'toast', display: false } (display true shows
   and hides through style.display instead of the class "show"). */
/* exported toast */
var _toastTimer = 0;
var _toastKind = '';
function toast(msg, kind) {
  var cfg = window.TOAST_CFG || {};
  var el = document.getElementById(cfg.id || 'toast');
  if (!el) return;
  el.textContent = msg === null || msg === undefined ? '' : String(msg);
  if (_toastKind) el.classList.remove(_toastKind);
  _toastKind = kind && /^[\w-]+$/.test(kind) ? kind : '';
  if (_toastKind) el.classList.add(_toastKind);
  if (cfg.display) el.style.display = 'block'; else el.classList.add('show');
  clearTimeout(_toastTimer);
  _toastTimer = setTimeout(function () {
    if (cfg.display) el.style.display = 'none'; else el.classList.remove('show');
  }, cfg.ms || 2600);
}

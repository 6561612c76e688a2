/* toast(msg): one transient notice in the element #toast; a new toast restarts the timer.
   A page configures it before this script with window.TOAST_CFG = { ms: 2600, display: false }
   (display true shows and hides through style.display instead of the class "show"). */
var _toastTimer = 0;
function toast(msg) {
  var el = document.getElementById('toast');
  if (!el) return;
  var cfg = window.TOAST_CFG || {};
  el.textContent = msg === null || msg === undefined ? '' : String(msg);
  if (cfg.display) el.style.display = 'block'; else el.classList.add('show');
  clearTimeout(_toastTimer);
  _toastTimer = setTimeout(function () {
    if (cfg.display) el.style.display = 'none'; else el.classList.remove('show');
  }, cfg.ms || 2600);
}

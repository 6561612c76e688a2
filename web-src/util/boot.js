/* boot: where this page runs and which service it calls. Must be the page's first script.
   In the desktop shell (bridge present, or the asset origin veltra://app) the page calls the
   production service base across origins; served by the service it calls its own origin.
   Publishes: TP_PROD_BASE, and in the shell TP_ACCOUNT_API and __TP_DESKTOP__. */
(function (w) {
  var base = 'http://127.0.0.1:8788';
  try {
    var saved = w.localStorage && w.localStorage.getItem('tp_service_base');
    if (saved && /^https?:\/\/[^\s]+$/.test(saved)) base = saved;
  } catch (e) { /* storage blocked: keep the default */ }
  base = base.replace(/\/+$/, '');
  w.TP_PROD_BASE = base;
  if (w.__VELTRA__ || w.location.protocol === 'veltra:') {
    w.TP_ACCOUNT_API = base;
    w.__TP_DESKTOP__ = true;
  }
})(typeof window !== 'undefined' ? window : globalThis);

/* console/lv-live.js: the AI live assistant. Its views (live) show the frame's "即将推出" placeholder until
   this feature arrives; it then joins the view table with conShell.view(id, {enter}) and the
   start-up steps with conShell.on(step, fn).
   Requires: nothing yet. Publishes: nothing yet. */
(function (root) {
  'use strict';
  void root;
})(typeof window !== 'undefined' ? window : globalThis);

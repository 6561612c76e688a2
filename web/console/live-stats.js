/* console/live-stats.js: the live session's statistics. For now only the counters that the
   comment intake and the compliance check move; the metrics, chart, reminders and recap join
   here.
   Requires: nothing. Publishes: _lvBnWarn, lvRefreshStats. */
(function (root) {
  'use strict';

  var doc = root.document;

  // Called after every comment (once per painted batch), reminder and compliance hit.
  function lvRefreshStats() {
    var el = doc.getElementById('lvBnN');
    if (el) el.textContent = String(root._lvBnWarn);
  }

  root._lvBnWarn = 0;
  root.lvRefreshStats = lvRefreshStats;
})(typeof window !== 'undefined' ? window : globalThis);

/* console/live-stats.js: the live session's statistics, counting only what happens on this page:
   the metrics, the per-minute comment chart, the surge alert, the reminder loop of key lines,
   the plain-text recap, and the right column's tabs. No platform figure is shown or estimated.
   Requires: conShell, toast.
   Calls later: _lvDmLog, _lvStartTs, lvSyncTopbar.
   Publishes: _lvRemind, _lvIdx, _lvBnWarn, lvRefreshStats, lvStart, lvStop,
   lvLoopPaint, lvLinesArr, lvSummary, lvSumCopy, lvRightTab.
   Sections: state · statistics · chart · surge · reminder loop · recap · tabs */
(function (root) {
  'use strict';

  var doc = root.document;
  function $(id) { return doc.getElementById(id); }

  // ---- state
  var MIN = 60000;
  root._lvRemind = 0;
  root._lvIdx = 0;
  root._lvBnWarn = 0;
  var L = { timer: 0, lines: null, bars: [], sig: '' };

  function two(n) { return (n < 10 ? '0' : '') + n; }
  function log() { var l = root._lvDmLog; return Array.isArray(l) ? l : []; }

  // ---- statistics

  /* lvRefreshStats(): after every comment (once per painted batch), reminder and compliance
     hit: the status bar, the metrics, the chart and the surge alert. */
  function lvRefreshStats() {
    root.lvSyncTopbar();
    var dm = log();
    var now = Date.now();
    var start = root._lvStartTs || 0;
    $('lvComment').textContent = String(dm.length);
    $('lvRemindN').textContent = String(root._lvRemind);
    $('lvBnN').textContent = String(root._lvBnWarn);
    $('lvDur').textContent = (start ? Math.round((now - start) / MIN) : 0) + ' 分钟';
    drawChart(chartBars(dm, start), dm.length, start);
    surge(dm, start, now);
  }

  // ---- chart

  /* chartBars(log, start): the chart's figures: `counts` per minute from the origin (the
     session start, else the first comment) to the last minute with comments, and the `peak`
     (at least 1). */
  function chartBars(dm, start) {
    if (!dm.length) return { counts: [], peak: 1 };
    var origin = start || dm[0].ts;
    var counts = [];
    for (var i = 0; i < dm.length; i++) {
      var k = Math.max(0, Math.floor((dm[i].ts - origin) / MIN));
      while (counts.length <= k) counts.push(0);
      counts[k]++;
    }
    var peak = 1;
    for (var j = 0; j < counts.length; j++) if (counts[j] > peak) peak = counts[j];
    return { counts: counts, peak: peak };
  }

  // Bars are kept and changed in place: a comment usually changes one bar's height.
  function drawChart(fig, total, start) {
    var chart = $('lvChart');
    var counts = fig.counts;
    var bars = L.bars;
    while (bars.length > counts.length) chart.removeChild(bars.pop().el);
    for (var k = 0; k < counts.length; k++) {
      var b = bars[k];
      if (!b) {
        b = { el: doc.createElement('i'), h: -1, cls: '', v: -1 };
        bars.push(b);
        chart.appendChild(b.el);
      }
      var v = counts[k];
      var h = v ? Math.max(10, Math.round(v / fig.peak * 100)) : 3;
      var cls = !v ? 'lv-bar empty' : v === fig.peak ? 'lv-bar peak' : 'lv-bar';
      if (b.h !== h) { b.el.style.height = h + '%'; b.h = h; }
      if (b.cls !== cls) { b.el.className = cls; b.cls = cls; }
      if (b.v !== v) { b.el.title = '第 ' + (k + 1) + ' 分钟 ' + v + ' 条'; b.v = v; }
    }
    $('lvChartHint').textContent = total ? total + ' 条 · 峰值 ' + fig.peak + ' 条/分' : '还没有弹幕，先在左侧输入一条试试';
    if (start) {
      var d = new Date(start);
      $('lvChartFrom').textContent = two(d.getHours()) + ':' + two(d.getMinutes());
    } else {
      $('lvChartFrom').textContent = '开播后';
    }
  }

  // ---- surge

  function surge(dm, start, now) {
    var recent = 0;
    for (var i = dm.length - 1; i >= 0 && now - dm[i].ts <= MIN; i--) recent++;
    var older = dm.length - recent;
    var from = start || (dm.length ? dm[0].ts : now);
    var minutes = Math.max(1, Math.round((now - from) / MIN) - 1);
    var avg = older / minutes;
    var box = $('lvAlert');
    if (recent >= 3 && recent >= 2 * avg) {
      var sig = recent + '/' + avg.toFixed(1);
      if (box.hidden || L.sig !== sig) {
        box.textContent = '';
        var when = doc.createElement('span');
        when.className = 'lv-alert-when';
        when.textContent = '刚刚';
        var b = doc.createElement('b');
        b.textContent = '场观预警';
        box.appendChild(when);
        box.appendChild(b);
        box.appendChild(doc.createTextNode(' ·这一分钟弹幕 ' + recent + ' 条，明显高于前面的节奏（约 ' + avg.toFixed(1) + ' 条/分钟）—— 趁热把卖点再讲一遍'));
        L.sig = sig;
      }
      box.hidden = false;
    } else {
      box.hidden = true;
      L.sig = '';
    }
  }

  // ---- reminder loop

  function lvLinesArr() {
    return $('lvLines').value.split('\n').map(function (s) { return s.trim(); }).filter(Boolean);
  }

  function notifyOn() { return $('lvNotify').checked && typeof root.Notification === 'function'; }

  /* lvStart(): "▶ 开始": repeats the lines as they are now, the first at once, then one every
     interval (at least 5 s). A session that is not live yet starts; a live one keeps its start. */
  function lvStart() {
    var lines = lvLinesArr();
    if (!lines.length) { root.toast('先写几句关键话术'); return; }
    var sec = parseFloat($('lvSec').value);
    if (!isFinite(sec)) sec = 30;
    sec = Math.max(5, sec);
    lvStop();
    if (!root._lvStartTs) root._lvStartTs = Date.now();
    root.lvSyncTopbar();
    root._lvRemind = 0;
    root._lvIdx = 0;
    L.lines = lines;
    if (notifyOn() && root.Notification.permission !== 'granted') {
      try {
        var p = root.Notification.requestPermission();
        if (p && p.catch) p.catch(function () { /* refused: toasts only */ });
      } catch (e) { /* refused: toasts only */ }
    }
    tick();
    L.timer = setInterval(tick, sec * 1000);
    $('lvLoopStart').textContent = '● 循环中…';
    $('lvLoopBadge').hidden = false;
    root.toast('话术循环已开始，每 ' + sec + ' 秒提醒');
  }

  function tick() {
    var lines = L.lines;
    if (!lines || !lines.length) return;
    var line = lines[root._lvIdx % lines.length];
    root._lvIdx++;
    root._lvRemind++;
    root.toast('⏰ ' + line);
    if (notifyOn() && root.Notification.permission === 'granted') {
      try { new root.Notification('Nuvra提词提醒', { body: line }); } catch (e) { /* the toast said it */ }
    }
    $('lvLoopStat').textContent = '已提醒 ' + root._lvRemind + ' 次';
    lvLoopPaint();
    lvRefreshStats();
  }

  /* lvStop(): "■": the loop stops; the session's start stays. */
  function lvStop() {
    if (L.timer) clearInterval(L.timer);
    L.timer = 0;
    L.lines = null;
    $('lvLoopStart').textContent = '开始';
    $('lvLoopBadge').hidden = true;
  }

  /* lvLoopPaint(): the next line due (of the running loop, else of the text area) and its place. */
  function lvLoopPaint() {
    var lines = L.lines || lvLinesArr();
    var n = lines.length;
    $('lvLoopNow').textContent = n ? lines[root._lvIdx % n] : '还没有设置循环话术';
    $('lvLoopTag').textContent = '第 ' + (n ? root._lvIdx % n + 1 : 1) + ' / ' + n + ' 句';
  }

  // ---- recap

  /* lvSummary(): "生成报告": the session's real counts as plain text in the recap box. */
  function lvSummary() {
    var dm = log();
    var start = root._lvStartTs || 0;
    var dur = start ? Math.round((Date.now() - start) / MIN) : 0;
    var peak = dm.length ? chartBars(dm, start).peak : 0;
    var text = [
      '【本场数据小结】',
      '直播时长：约 ' + dur + ' 分钟',
      '话术提醒：' + root._lvRemind + ' 次',
      '违禁词预警：' + root._lvBnWarn + ' 处',
      '弹幕：' + dm.length + ' 条（峰值 ' + peak + ' 条/分钟）',
      '',
      '说明：以上均为本页面真实计数。平台的在线人数、涨粉、转化数据需要接入官方接口后才能给出，这里不做估算。',
      '下一步：开播前再过一遍违禁词，话术节奏保持稳定。'
    ].join('\n');
    var box = $('lvSum');
    box.textContent = text;
    box.hidden = false;
    $('lvSumCopy').hidden = false;
    root.toast('复盘报告已生成');
    return text;
  }

  function lvSumCopy() {
    var text = $('lvSum').textContent;
    if (!text) { root.toast('先生成摘要'); return Promise.resolve(false); }
    var clip = root.navigator && root.navigator.clipboard;
    if (!clip || typeof clip.writeText !== 'function') { root.toast('当前浏览器不支持自动复制'); return Promise.resolve(false); }
    return clip.writeText(text).then(function () { root.toast('已复制'); return true; },
      function () { root.toast('复制失败，请手动选择'); return false; });
  }

  // ---- tabs

  /* lvRightTab(key, btn): the right column's tab ("loop", "aux", "recap") and its card. */
  function lvRightTab(key, btn) {
    Array.prototype.forEach.call(doc.querySelectorAll('#v-live .lv-rtab'), function (b) {
      b.classList.toggle('on', btn ? b === btn : b.getAttribute('data-rtab') === key);
    });
    Array.prototype.forEach.call(doc.querySelectorAll('#v-live .lv-rpane'), function (p) {
      p.hidden = p.getAttribute('data-rpane') !== key;
    });
  }

  function bind() {
    Array.prototype.forEach.call(doc.querySelectorAll('#v-live .lv-rtab'), function (b) {
      b.addEventListener('click', function () { lvRightTab(b.getAttribute('data-rtab'), b); });
    });
    $('lvLoopStart').addEventListener('click', lvStart);
    $('lvLoopStop').addEventListener('click', lvStop);
    $('lvLines').addEventListener('input', function () { if (!L.timer) lvLoopPaint(); });
    $('lvSumBtn').addEventListener('click', lvSummary);
    $('lvSumCopy').addEventListener('click', lvSumCopy);
    lvLoopPaint();
  }

  // A hidden tab chosen by a feature switch hands over to the first tab still shown.
  function flagsIn() {
    var on = doc.querySelector('#v-live .lv-rtab.on');
    if (on && !on.classList.contains('flag-off')) return;
    var first = doc.querySelector('#v-live .lv-rtab:not(.flag-off)');
    if (first) lvRightTab(first.getAttribute('data-rtab'), first);
  }

  root.conShell.on('defaults', bind);
  root.conShell.on('flags', flagsIn);

  root.lvRefreshStats = lvRefreshStats;
  root.lvStart = lvStart;
  root.lvStop = lvStop;
  root.lvLoopPaint = lvLoopPaint;
  root.lvLinesArr = lvLinesArr;
  root.lvSummary = lvSummary;
  root.lvSumCopy = lvSumCopy;
  root.lvRightTab = lvRightTab;
})(typeof window !== 'undefined' ? window : globalThis);

/* fmtDate(ts): "YYYY-MM-DD" in local time. Above 10^11 the value is milliseconds (the local
   repository), else seconds (the service); 0 or empty gives "". */
function fmtDate(ts) {
  var n = Number(ts);
  if (!ts || !isFinite(n) || n === 0) return '';
  var d = new Date(n > 1e11 ? n : n * 1000);
  if (isNaN(d.getTime())) return '';
  var p = function (x) { return (x < 10 ? '0' : '') + x; };
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
}
if (typeof module === 'object' && module.exports) module.exports = { fmtDate: fmtDate };

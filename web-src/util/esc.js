/* esc, jsq: the one HTML escaping of every page, and text made safe inside a single-quoted
   script string inside an HTML attribute (inline click handlers). Publishes esc, jsq, TPSrc. */
function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}
function jsq(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\r/g, '\\r')
    .replace(/\n/g, '\\n').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029')
    .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
var TPSrc = (typeof TPSrc === 'object' && TPSrc) || {};
TPSrc.src = true;
if (typeof module === 'object' && module.exports) module.exports = { esc: esc, jsq: jsq };

/* qr.js: text to a QR-code image, over the vendored qrcode-generator (vendor/qrcode-generator.js,
   loaded before this script; it defines the global `qrcode`).
   Requires: qrcode (vendor/qrcode-generator.js).
   Publishes: NuvraQR(text, cellSize, level) -> a data URL of a GIF, or '' on any failure.
   The symbol version is chosen automatically, the level is M unless another is given, and the
   text is encoded as UTF-8 bytes so that Chinese text and addresses scan back unchanged. */
(function (root) {
  'use strict';

  function NuvraQR(text, cellSize, level) {
    var lib = root.qrcode;
    if (typeof lib !== 'function' || text === null || text === undefined) return '';
    var lv = /^[LMQH]$/.test(String(level || '')) ? String(level) : 'M';
    var cell = Math.max(1, Math.min(32, Math.floor(Number(cellSize)) || 4));
    try {
      // The library's byte mode converts text through qrcode.stringToBytes; its own UTF-8
      // converter ships in the same file but is not the default.
      if (lib.stringToBytesFuncs && lib.stringToBytesFuncs['UTF-8']) lib.stringToBytes = lib.stringToBytesFuncs['UTF-8'];
      var qr = lib(0, lv);
      qr.addData(String(text), 'Byte');
      qr.make();
      return qr.createDataURL(cell, cell * 4);
    } catch (e) {
      return ''; // too long for any version, or the library missing a part
    }
  }

  root.NuvraQR = NuvraQR;
  if (typeof module === 'object' && module.exports) module.exports = NuvraQR;
})(typeof window !== 'undefined' ? window : globalThis);

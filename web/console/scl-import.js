/* console/scl-import.js: the editor's file conversion (pure, no DOM). Turns .txt, .md, .rtf,
   .html and .docx into plain text without a library (a .docx is walked as a ZIP and inflated
   by the platform's DecompressionStream); long work yields between steps so that the page
   never freezes. The editor's impFile (scl-library.js) calls it.
   Requires: nothing.
   Publishes: sclImport.
   Sections: limits and yielding, plain text, Markdown, RTF, HTML, Word, dispatch. */
(function (root) {
  'use strict';

  // ---- limits and yielding

  var MAX_FILE = 50 * 1024 * 1024;
  var MAX_XML = 100 * 1024 * 1024; // an inflated document.xml; past it a ZIP bomb, not a script
  var CHUNK = 256 * 1024;

  function fail(msg) { var e = new Error(msg); e.importText = msg; return e; }

  // Gives the page a turn between long steps (each step alone stays far below a frame's budget).
  function pause() { return new Promise(function (r) { setTimeout(r, 0); }); }

  async function steps(text, list) {
    for (var i = 0; i < list.length; i++) {
      text = text.replace(list[i][0], list[i][1]);
      if (text.length > CHUNK) await pause();
    }
    return text;
  }

  // The clean-up every format ends with: blanks before a line break go, 3+ breaks become 2.
  var TIDY = [[/[ \t]+\n/g, '\n'], [/\n{3,}/g, '\n\n']];

  function lines(text) { return String(text).replace(/\r\n?/g, '\n'); }

  // ---- plain text

  var UNREADABLE = '文件的编码认不出来（不是 UTF-8、UTF-16 或 GB 18030），请用记事本另存为 UTF-8 后再导入';

  /* The text of a file's bytes: UTF-16 when it starts with its byte-order mark, else UTF-8,
     else (a Chinese Windows file) GB 18030. Bytes that are plainly not text (NUL or many
     control bytes early on), or that none of these reads, are refused: mojibake is no import. */
  function decodeText(bytes) {
    if (bytes.length >= 2 && ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff))) {
      try {
        return new TextDecoder(bytes[0] === 0xff ? 'utf-16le' : 'utf-16be', { fatal: true }).decode(bytes);
      } catch (_) { throw fail(UNREADABLE); }
    }
    var head = bytes.subarray(0, 65536), odd = 0;
    for (var i = 0; i < head.length; i++) {
      var b = head[i];
      if (b === 0) throw fail('这不是文本文件（可能是图片或其他二进制文件）');
      if (b < 9 || (b > 13 && b < 32 && b !== 27)) odd++;
    }
    if (odd > head.length / 100 + 8) throw fail('这不是文本文件（可能是图片或其他二进制文件）');
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (_) { /* not UTF-8: a Chinese Windows file, perhaps */ }
    try {
      return new TextDecoder('gb18030', { fatal: true }).decode(bytes);
    } catch (_) { throw fail(UNREADABLE); }
  }

  // ---- Markdown

  async function mdToText(src) {
    return (await steps(lines(src), [
      [/<!--[\s\S]*?-->/g, ''],
      [/^[ \t]*(?:`{3,}|~{3,})[^\n]*(?:\n|$)/gm, ''],
      [/`([^`\n]+)`/g, '$1'],
      [/!\[([^\]\n]*)\]\([^)\n]*\)/g, '$1'],
      [/\[([^\]\n]*)\]\([^)\n]*\)/g, '$1'],
      [/^ {0,3}#{1,6}(?=[ \t]|$)[ \t]*/gm, ''],
      [/^(?:[ \t]*>[ \t]?)+/gm, ''],
      [/^([ \t]*)(?:[-*+]|\d+\.)[ \t]+/gm, '$1'],
      [/\*\*([^*\n]+)\*\*/g, '$1'],
      [/__([^_\n]+)__/g, '$1'],
      [/\*([^*\n]+)\*/g, '$1'],
      [/(^|[^\w])_([^_\n]+)_(?!\w)/g, '$1$2'],
      [/~~([^~\n]+)~~/g, '$1'],
      [/\|/g, ' '],
      [/^[ \t]*(?:-{3,}|\*{3,}|_{3,})[ \t]*$/gm, ''],
    ].concat(TIDY))).trim();
  }

  // ---- RTF

  var CODEPAGES = { 936: 'gbk', 54936: 'gb18030', 950: 'big5', 932: 'shift_jis', 949: 'euc-kr',
    65001: 'utf-8', 1250: 'windows-1250', 1251: 'windows-1251', 1252: 'windows-1252' };

  // Groups that hold the document's tables and metadata, not its text: fonts, colours, styles,
  // information and every {\* …} destination. One pass, counting unescaped braces.
  function dropTables(s) {
    var out = [], i = 0, n = s.length, from = 0;
    var start = /\{\\(?:\*|fonttbl|colortbl|stylesheet|info|pict|listtable|listoverridetable)(?![a-z])/g;
    for (;;) {
      start.lastIndex = i;
      var m = start.exec(s);
      if (!m) break;
      out.push(s.slice(from, m.index));
      var depth = 0, j = m.index;
      for (; j < n; j++) {
        var c = s.charCodeAt(j);
        if (c === 92) { j++; continue; } // a backslash escapes the next character
        if (c === 123) depth++;
        else if (c === 125 && --depth === 0) break;
      }
      i = from = j + 1;
    }
    out.push(s.slice(from));
    return out.join('');
  }

  /* One left-to-right pass over the tokens, so that an escaped backslash is never read as the
     start of a control word. \par and \line break the line, \tab is a tab, other control words
     go; hex escapes of bytes 0x80 and above are decoded in runs with the file's code page (a
     Chinese RTF writes each character as two such bytes); \uN is that UTF-16 unit, and the one
     fallback character after it is skipped. Raw line breaks are only the writer's wrapping. */
  async function rtfToText(src) {
    var s = dropTables(String(src));
    var cp = /\\ansicpg(\d+)/.exec(s);
    var decoder;
    try { decoder = new TextDecoder((cp && CODEPAGES[cp[1]]) || 'windows-1252'); } catch (_) { decoder = new TextDecoder('windows-1252'); }
    var out = [], pend = [], skip = 0, n = 0, m;
    var flush = function () { if (pend.length) { out.push(decoder.decode(new Uint8Array(pend))); pend = []; } };
    var re = /\\([a-zA-Z]+)(-?\d+)? ?|\\'([0-9a-fA-F]{2})|\\([\s\S])|[{}]|[^\\{}]+/g;
    while ((m = re.exec(s))) {
      if ((++n & 0x7fff) === 0) await pause();
      if (m[3] !== undefined) {
        if (skip) { skip--; continue; }
        var byte = parseInt(m[3], 16);
        if (byte >= 0x80) { pend.push(byte); continue; }
        flush();
        out.push(String.fromCharCode(byte));
        continue;
      }
      flush();
      if (m[1] !== undefined) {
        var word = m[1].toLowerCase();
        if (word === 'par' || word === 'line') out.push('\n');
        else if (word === 'tab') out.push('\t');
        else if (word === 'u' && m[2] !== undefined) {
          var v = Number(m[2]);
          if (v < 0) v += 65536;
          if (v > 0 && v < 65536) out.push(String.fromCharCode(v));
          skip = 1;
        }
        continue;
      }
      if (m[4] !== undefined) {
        skip = 0;
        out.push(m[4] === '\n' || m[4] === '\r' ? '\n' : m[4]);
        continue;
      }
      if (m[0] === '{' || m[0] === '}') continue;
      var run = m[0].replace(/[\r\n]/g, '');
      if (skip && run) { run = run.slice(1); skip = 0; }
      out.push(run);
    }
    flush();
    return (await steps(out.join(''), TIDY)).trim();
  }

  // ---- HTML

  var ENTITIES = { nbsp: ' ', amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

  function decodeEntities(s, names) {
    return s.replace(/&(?:#(\d{1,7})|#x([0-9a-fA-F]{1,6})|([a-z]+));/gi, function (m, dec, hex, name) {
      if (name) return Object.prototype.hasOwnProperty.call(names, name) ? names[name] : m;
      var v = dec ? parseInt(dec, 10) : parseInt(hex, 16);
      return v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF) ? String.fromCodePoint(v) : m;
    });
  }

  async function htmlToText(src) {
    var s = await steps(lines(src), [
      [/<!--[\s\S]*?-->/g, ''],
      [/<(script|style|head)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, ''],
      [/<br\b[^>]*>/gi, '\n'],
      [/<\/(?:p|div|h[1-6]|li|tr|blockquote|section|article)\s*>/gi, '\n'],
      [/<hr\b[^>]*>/gi, '\n'],
      [/<[^>]*>/g, ''],
    ]);
    s = decodeEntities(s, ENTITIES);
    s = await steps(s, TIDY.concat([[/[ \u00a0]{2,}/g, ' ']]));
    return s.trim();
  }

  // ---- Word

  function u16(b, i) { return b[i] | (b[i + 1] << 8); }
  function u32(b, i) { return (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + b[i + 3] * 16777216; }

  /* The compressed bytes and method of word/document.xml, found through the ZIP's central
     directory; every offset is checked against the file, so a damaged file gives its error. */
  function findDocument(b) {
    var bad = '不是有效的 docx（ZIP）文件';
    var eocd = -1;
    for (var i = b.length - 22, stop = Math.max(0, b.length - 66000); i >= stop; i--) {
      if (b[i] === 0x50 && b[i + 1] === 0x4B && b[i + 2] === 5 && b[i + 3] === 6) { eocd = i; break; }
    }
    if (eocd < 0) throw fail(bad);
    var count = u16(b, eocd + 10), p = u32(b, eocd + 16);
    for (var k = 0; k < count; k++) {
      if (p + 46 > b.length || u32(b, p) !== 0x02014B50) break;
      var method = u16(b, p + 10), size = u32(b, p + 20), nameLen = u16(b, p + 28);
      var extra = u16(b, p + 30), comment = u16(b, p + 32), local = u32(b, p + 42);
      if (p + 46 + nameLen > b.length) break;
      var name = new TextDecoder().decode(b.subarray(p + 46, p + 46 + nameLen));
      if (name === 'word/document.xml') {
        if (local + 30 > b.length || u32(b, local) !== 0x04034B50) throw fail(bad);
        var start = local + 30 + u16(b, local + 26) + u16(b, local + 28);
        if (start + size > b.length) throw fail(bad);
        return { method: method, data: b.subarray(start, start + size) };
      }
      p += 46 + nameLen + extra + comment;
    }
    throw fail('docx 里找不到正文');
  }

  // Inflates `data`, handing each piece to `feed` as it comes (never the whole at once).
  async function inflate(data, feed) {
    if (typeof DecompressionStream !== 'function') throw fail('浏览器不支持解压，请用新版 Edge/Chrome');
    var ds;
    try { ds = new DecompressionStream('deflate-raw'); } catch (_) { throw fail('浏览器不支持解压，请用新版 Edge/Chrome'); }
    var writer = ds.writable.getWriter();
    writer.write(data).catch(function () {});
    writer.close().catch(function () {});
    var reader = ds.readable.getReader(), total = 0;
    for (;;) {
      var r;
      try { r = await reader.read(); } catch (e) { throw fail('docx 文件已损坏，无法解压'); }
      if (r.done) break;
      total += r.value.length;
      if (total > MAX_XML) { reader.cancel().catch(function () {}); throw fail('文档正文太大，无法导入'); }
      await feed(r.value);
    }
  }

  var DOCX_ENTITIES = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

  function docxPiece(xml) {
    xml = xml.replace(/<w:tabs>[\s\S]*?<\/w:tabs>/g, '') // tab stop definitions, not tabs
      .replace(/<w:p(?=[ >])/g, '\n$&')
      .replace(/<w:tab\b[^>]*>/g, '\t')
      .replace(/<w:(?:br|cr)\b[^>]*>/g, '\n')
      .replace(/<w:delText\b[^>]*>[\s\S]*?<\/w:delText>/g, '') // text struck out in tracked changes
      .replace(/<[^>]*>/g, '');
    return decodeEntities(xml, DOCX_ENTITIES);
  }

  /* The text of a .docx. The XML is decoded and converted a piece at a time, cut before a
     paragraph, yielding between pieces: a long document never holds the page for long. */
  async function docxToText(bytes) {
    var doc = findDocument(bytes);
    var dec = new TextDecoder(), pending = '', out = [];
    var feed = async function (chunk, last) {
      pending += dec.decode(chunk, { stream: !last });
      if (!last && pending.length < CHUNK) return;
      var cut = last ? pending.length : pending.lastIndexOf('<w:p');
      // One endless paragraph: cut after a tag instead, so the work stays linear.
      if (!last && cut <= 0) cut = pending.lastIndexOf('>') + 1;
      if (cut > 0) {
        out.push(docxPiece(pending.slice(0, cut)));
        pending = pending.slice(cut);
      }
      await pause();
    };
    if (doc.method === 0) {
      for (var i = 0; i < doc.data.length; i += CHUNK) await feed(doc.data.subarray(i, i + CHUNK), false);
    } else {
      await inflate(doc.data, function (piece) { return feed(piece, false); });
    }
    await feed(new Uint8Array(0), true);
    var text = (await steps(out.join(''), [[/\n{3,}/g, '\n\n']])).trim();
    if (!text) throw fail('文档是空的（或只有图片表格）');
    return text;
  }

  // ---- dispatch

  function kindOf(name) {
    var n = String(name || '').toLowerCase();
    if (/\.docx$/.test(n)) return 'docx';
    if (/\.(md|markdown)$/.test(n)) return 'md';
    if (/\.rtf$/.test(n)) return 'rtf';
    if (/\.html?$/.test(n)) return 'html';
    return 'txt';
  }

  /* convert(name, bytes) → {kind, text}: the file's plain text, or a rejection whose message is
     the Chinese reason. An empty Markdown, RTF or HTML text gives {kind, text: ''}. */
  async function convert(name, bytes) {
    var kind = kindOf(name);
    if (bytes.length > MAX_FILE) throw fail('文件太大（最多 50 MB）');
    if (kind === 'docx') return { kind: kind, text: await docxToText(bytes) };
    // An empty file of a format with its own empty text says that text (the caller's).
    if (!bytes.length) {
      if (kind === 'txt') throw fail('文件是空的');
      return { kind: kind, text: '' };
    }
    var src = decodeText(bytes);
    var text = kind === 'md' ? await mdToText(src) : kind === 'rtf' ? await rtfToText(src)
      : kind === 'html' ? await htmlToText(src) : lines(src).trim();
    if (!text && kind === 'txt') throw fail('文件里没有文字');
    return { kind: kind, text: text };
  }

  var api = { convert: convert, kindOf: kindOf, mdToText: mdToText, rtfToText: rtfToText, htmlToText: htmlToText,
    docxToText: docxToText, MAX_FILE: MAX_FILE };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.sclImport = api;
})(typeof window !== 'undefined' ? window : globalThis);

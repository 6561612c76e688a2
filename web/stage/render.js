/* stage/render.js: the script as display tokens, coloured sections, the table of contents,
   and the measured positions that answer "which token is on the reading line".
   Requires: tpState (stage/state.js), esc. Publishes: TP_RENDER.
   Sections: tokens, section bounds, rendering, measuring and the reading line, drawing. */
(function (root) {
  'use strict';

  // ---- tokens
  // A run of ASCII letters and digits is one token; any other character is one token. A
  // "character" is a whole code point (a surrogate pair is never split) together with the
  // marks that only make sense attached to it: combining diacritics, variation selectors,
  // skin-tone modifiers, the keycap mark, emoji tags, and a zero-width joiner with the code
  // point it joins. Two regional indicators make one flag. So 👨‍👩‍👧, 👍🏽 and 🇨🇳 are one
  // token each, like the single Chinese character beside them.

  function isAlnum(c) {
    return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
  }

  // Code point at i and its length in code units (a lone surrogate stands alone).
  function cpAt(s, i) {
    var c = s.charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {
      var d = s.charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) return [(c - 0xD800) * 0x400 + (d - 0xDC00) + 0x10000, 2];
    }
    return [c, 1];
  }

  function isMark(cp) {
    return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0xFE00 && cp <= 0xFE0F) || cp === 0x20E3 ||
      (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) ||
      (cp >= 0xE0100 && cp <= 0xE01EF);
  }

  function isRegional(cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

  // Index after the marks and joined code points that follow position i.
  function extend(s, i) {
    var n = s.length;
    while (i < n) {
      var c = cpAt(s, i);
      if (isMark(c[0])) { i += c[1]; continue; }
      if (c[0] === 0x200D && i + 1 < n) {
        var nx = cpAt(s, i + 1);
        if (nx[0] === 10 || nx[0] === 13) break; // never join across a line break
        i += 1 + nx[1];
        continue;
      }
      break;
    }
    return i;
  }

  function tokenize(text) {
    var s = text === null || text === undefined ? '' : String(text);
    var out = [];
    var n = s.length, i = 0;
    while (i < n) {
      var start = i;
      if (isAlnum(s.charCodeAt(i))) {
        while (i < n && isAlnum(s.charCodeAt(i))) i++;
      } else {
        var c = cpAt(s, i);
        i += c[1];
        if (isRegional(c[0]) && i < n) {
          var r = cpAt(s, i);
          if (isRegional(r[0])) i += r[1];
        }
      }
      var first = s.charCodeAt(start);
      if (first !== 10 && first !== 13) i = extend(s, i); // a line break stays a token of its own
      out.push(s.slice(start, i));
    }
    return out;
  }

  // ---- section bounds: a line whose first token is 【 with a 】 later on the same line

  function isBreak(t) { return t === '\n' || t === '\r'; }

  function parseSectionBounds(tokens) {
    var out = [];
    var n = tokens.length, i = 0, lineStart = true;
    while (i < n) {
      if (lineStart && tokens[i] === '【') {
        var close = -1;
        for (var j = i + 1; j < n && !isBreak(tokens[j]); j++) {
          if (tokens[j] === '】') { close = j; break; }
        }
        if (close >= 0) {
          out.push({ title: tokens.slice(i + 1, close).join(''), start: i });
          i = close + 1;
          lineStart = false;
          continue;
        }
      }
      lineStart = isBreak(tokens[i]);
      i++;
    }
    return out;
  }

  // A bound names a section when its title has more than white space; "【】" and "【 】"
  // still open a coloured block but give no contents entry (a blank button would).
  function titledSections(bounds) {
    var out = [];
    bounds.forEach(function (b) {
      if (b.title.trim()) out.push({ title: b.title, start: b.start });
    });
    return out;
  }

  // ---- rendering

  var PALETTE_SIZE = 5; // the colours themselves live in stage.css (.pal-0 … .pal-4)

  function scriptEl() { return document.getElementById('script'); }
  function stageEl() { return document.getElementById('stage'); }

  // Rebuilds the script element, spans, sections and the contents card, then measures.
  // Leaves scrollY alone.
  var MARKUP = /[&<>"']/;  // most tokens need no escaping: one test instead of five replaces

  function renderScript(text) {
    var st = root.tpState;
    var tokens = tokenize(text);
    var bounds = parseSectionBounds(tokens);
    st.sections = titledSections(bounds);

    // One HTML string and one parse: far cheaper than tens of thousands of appendChild calls.
    var html = [];
    var b = 0, pal = 0, open = false;
    for (var i = 0; i < tokens.length; i++) {
      if (b < bounds.length && bounds[b].start === i) {
        if (open) html.push('</div>');
        html.push('<div class="blk toc-sec pal-' + (pal % PALETTE_SIZE) + '">');
        pal++; b++; open = true;
      } else if (!open) {
        html.push('<div class="blk">');
        open = true;
      }
      // Bare spans: a token's index is its place in `spans`. Spans that differ only in their
      // text share one computed style; an attribute of their own on each would cost every one
      // of them a style match of its own (a third of the render at 20 000 characters).
      var tk = tokens[i];
      html.push('<span>' + (MARKUP.test(tk) ? root.esc(tk) : tk) + '</span>');
    }
    if (open) html.push('</div>');

    var el = scriptEl();
    el.innerHTML = html.join('');
    st.spans = Array.prototype.slice.call(el.getElementsByTagName('span'));
    buildToc(bounds);
    measure();
  }

  function buildToc(bounds) {
    var card = document.getElementById('tocCard');
    var list = document.getElementById('tocList');
    if (!card || !list) return;
    var secs = titledSections(bounds || []);
    list.textContent = '';
    secs.forEach(function (s) {
      var btn = document.createElement('button');
      btn.type = 'button';
      btn.className = 'toc-btn';
      btn.textContent = s.title;
      btn.title = s.title;
      btn.addEventListener('click', function () { jumpTo(s.start); });
      list.appendChild(btn);
    });
    card.hidden = secs.length === 0;
  }

  // ---- measuring and the reading line

  // The stage's height, kept from the last layout so that the frame loop reads no layout:
  // refreshed by every measure and by a size observer on the stage area.
  var stageH = -1, observed = false;
  function stageHeight() {
    var s = stageEl();
    if (!s) return 0;
    if (!observed && typeof root.ResizeObserver === 'function') {
      observed = true;
      new root.ResizeObserver(function () { stageH = s.clientHeight; }).observe(s);
    }
    if (stageH < 0 || !observed) stageH = s.clientHeight;
    return stageH;
  }

  function guideY() {
    return stageHeight() / 2;
  }

  // Recomputes avgCharW, tops and maxScroll. Positions come from offsetTop/offsetHeight,
  // which ignore transforms, so the scroll offset, the mirror and the flip never skew them.
  // Tokens with the same top share one centre: one height read per line instead of per token.
  function measure() {
    var st = root.tpState;
    var spans = st.spans;
    var n = spans.length;
    if (!n) { st.tops = []; st.maxScroll = 0; return; }
    var el = scriptEl();
    var s0 = stageEl();
    if (s0) stageH = s0.clientHeight;

    // Tops never fall in document order, so each run of one top is found by galloping then
    // bisecting: a few reads per line instead of one per token.
    var tops = new Array(n);
    var i = 0;
    while (i < n) {
      var top = spans[i].offsetTop, centre = top + spans[i].offsetHeight / 2;
      var same = i, step = 1;
      while (same + step < n && spans[same + step].offsetTop === top) { same += step; step *= 2; }
      var other = Math.min(n, same + step);  // first index known (or assumed, at n) to differ
      while (other - same > 1) {
        var mid = (same + other) >> 1;
        if (spans[mid].offsetTop === top) same = mid; else other = mid;
      }
      for (var k = i; k <= same; k++) tops[k] = centre;
      i = same + 1;
    }
    st.tops = tops;
    st.maxScroll = Math.max(0, tops[n - 1] - guideY());

    // The probe sits beside the script, not in it, so adding and removing it leaves the
    // script's layout clean.
    var cs = root.getComputedStyle(el);
    var fontKey = cs.font + '|' + cs.letterSpacing;
    if (fontKey === probedFont) { st.avgCharW = probedWidth; return; }
    var probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;left:0;top:0';
    probe.style.font = cs.font;
    probe.style.letterSpacing = cs.letterSpacing;
    probe.textContent = '测';
    (el.parentNode || el).appendChild(probe);
    var w = probe.getBoundingClientRect().width;
    probe.parentNode.removeChild(probe);
    st.avgCharW = w > 0 ? w : 24;
    probedFont = fontKey;
    probedWidth = st.avgCharW;
  }
  // The probe's answer for the last font: a re-render in the same font needs no probe.
  var probedFont = null, probedWidth = 24;

  // Last index whose value lies strictly below target in an ascending list; 0 when none.
  function lastBelow(tops, target) {
    var lo = 0, hi = tops.length - 1, ans = 0;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (tops[mid] < target) { ans = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return ans;
  }

  function charIndexAtGuide() {
    var st = root.tpState;
    return lastBelow(st.tops, st.scrollY + guideY());
  }

  // Index into sections of the last one starting at or before token idx; 0 before the first.
  function sectionOf(idx) {
    var secs = root.tpState.sections;
    var k = 0;
    for (var i = 0; i < secs.length; i++) {
      if (secs[i].start <= idx) k = i; else break;
    }
    return k;
  }

  // Section holding the reading-line token; 0 before the first section, -1 without sections.
  function currentSectionIndex() {
    if (!root.tpState.sections.length) return -1;
    return sectionOf(charIndexAtGuide());
  }

  // The token on the reading line counting one whose centre sits exactly on it. jumpTo puts a
  // token there, and the strict reading-line index would still name the token before, so section
  // jumps and what the phone is told use this one.
  function indexOnLine() {
    var st = root.tpState;
    return lastBelow(st.tops, (Number(st.scrollY) || 0) + guideY() + 1);
  }

  // The section indexOnLine() falls in; -1 without sections.
  function sectionOnLine() {
    if (!root.tpState.sections.length) return -1;
    return sectionOf(indexOnLine());
  }

  function sectionTitle(i) {
    var s = root.tpState.sections[i];
    return s ? s.title : '';
  }

  // Puts token i on the reading line; nothing when unmeasured or out of range.
  function jumpTo(i) {
    var st = root.tpState;
    i = Number(i);
    if (!st.tops.length || !(i >= 0 && i < st.tops.length)) return;
    st.scrollY = Math.max(0, st.tops[Math.floor(i)] - guideY());
    draw();
  }

  // ---- drawing
  // The offset, the mirror and the flip are one transform, written together: a separate rule
  // would be overridden by the transform written every frame. The flip reflects the script
  // about the reading line (the stage area's middle), not about the script's own centre:
  // screen y = stage height - (y - scrollY). Read in a glass above a phone laid upside down,
  // the text stands the right way round, starts at its beginning and moves up as the offset
  // grows; the reading line maps onto itself, so tops, charIndexAtGuide and jumpTo need no
  // change (offsetTop ignores transforms). The stage's class flipy turns the overlays.
  function draw() {
    var st = root.tpState;
    var el = scriptEl();
    if (!el) return;
    var y = st.flipY ? stageHeight() + st.scrollY : -st.scrollY;
    var t = 'translate3d(0,' + y + 'px,0)';
    if (st.mirror) t += ' scaleX(-1)';
    if (st.flipY) t += ' scaleY(-1)';
    el.style.transform = t;
  }

  var api = {
    tokenize: tokenize,
    parseSectionBounds: parseSectionBounds,
    titledSections: titledSections,
    lastBelow: lastBelow,
    renderScript: renderScript,
    buildToc: buildToc,
    measure: measure,
    guideY: guideY,
    charIndexAtGuide: charIndexAtGuide,
    currentSectionIndex: currentSectionIndex,
    indexOnLine: indexOnLine,
    sectionOnLine: sectionOnLine,
    sectionTitle: sectionTitle,
    jumpTo: jumpTo,
    draw: draw
  };
  root.TP_RENDER = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);

// The aligner as it was first built (longest common prefix, anchored at the start of the
// recognised text, looking back 8 characters from the matched end and forward over the whole
// script): the baseline that the corpus tests and the benchmark compare against.
'use strict';
const { norm } = require('../../../web/stage/follow.js');

const LOOK_BACK = 8;

class BaselineAligner {
  constructor(script) {
    this.script = norm(script);
    this.matchedLen = 0;
  }

  feed(text) {
    const t = norm(text);
    const S = this.script, n = S.length, m = t.length;
    if (!m) return { start: this.matchedLen, end: this.matchedLen };
    let bestS = 0, bestL = 0;
    const first = t.charCodeAt(0);
    for (let s = Math.max(0, this.matchedLen - LOOK_BACK); s <= n; s++) {
      let l = 0;
      if (s < n && S.charCodeAt(s) === first) {
        l = 1;
        while (l < m && s + l < n && S.charCodeAt(s + l) === t.charCodeAt(l)) l++;
        if (l > bestL) { bestL = l; bestS = s; }
      }
      if (s + l >= n) break;
    }
    if (bestL > 0) {
      this.matchedLen = bestS + bestL;
      return { start: bestS, end: this.matchedLen };
    }
    return { start: this.matchedLen, end: this.matchedLen };
  }

  progress() { return this.script.length ? this.matchedLen / this.script.length : 0; }
}

module.exports = { BaselineAligner };

// The stage's pure logic in Node: display tokens, section bounds, the reading-line search,
// speed grades and the settings record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const R = require('../../web/stage/render.js');
const P = require('../../web/stage/params.js');

test('tokenize cuts runs of ASCII letters and digits and single characters', () => {
  const cases = [
    ['', []],
    ['abc123 你好', ['abc123', ' ', '你', '好']],
    ['ＡＢ１', ['Ａ', 'Ｂ', '１']],                       // full-width letters are not runs
    ['a-b_c', ['a', '-', 'b', '_', 'c']],
    ['第1段\r\n', ['第', '1', '段', '\r', '\n']],
    ['😀好', ['😀', '好']],                               // a surrogate pair is one token
    ['𠮷野家', ['𠮷', '野', '家']],                       // astral CJK ideograph
    ['👍🏽👍', ['👍🏽', '👍']],                              // skin-tone modifier stays attached
    ['👨‍👩‍👧!', ['👨‍👩‍👧', '!']],                          // zero-width-joiner sequence
    ['🇨🇳🇺🇸', ['🇨🇳', '🇺🇸']],                            // regional indicators pair up
    ['❤️x', ['❤️', 'x']],                                 // variation selector
    ['1️⃣2', ['1️⃣2'.slice(0, 3), '2']],                   // keycap marks attach to the digit run
    ['cafe\u0301 ok', ['cafe\u0301', ' ', 'ok']],          // combining accent
    ['\uD800a', ['\uD800', 'a']],                          // a lone surrogate stands alone
    ['\u200D\n\u0301', ['\u200D', '\n', '\u0301']],        // line breaks never absorb marks
  ];
  for (const [text, want] of cases) assert.deepEqual(R.tokenize(text), want, JSON.stringify(text));
  // every token rejoins to the text, and no token holds half a surrogate pair
  const big = '【开场】😀'.repeat(50) + 'x'.repeat(30) + '\u{1F600}\u{1F3FD}'.repeat(20);
  const toks = R.tokenize(big);
  assert.equal(toks.join(''), big);
  for (const t of toks) assert.doesNotMatch(t, /^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/);
});

test('section markers stand at the start of a line and close on it', () => {
  const cases = [
    ['【开场】欢迎', [{ title: '开场', start: 0 }]],
    [' 【开场】欢迎', []],
    ['【开场 没有闭合', []],
    ['【开场\n】', []],                                    // the close must be on the same line
    ['【】空标题\n【产品】介绍', [{ title: '', start: 0 }, { title: '产品', start: 6 }]],
    ['导语\n【一】a【二】\n\n【三】', [{ title: '一', start: 3 }, { title: '三', start: 12 }]],
    ['【A1】b\r\n【B】', [{ title: 'A1', start: 0 }, { title: 'B', start: 6 }]],
    ['x【不是】', []],
  ];
  for (const [text, want] of cases) {
    const toks = R.tokenize(text);
    const got = R.parseSectionBounds(toks);
    assert.deepEqual(got, want, JSON.stringify(text));
    for (const b of got) assert.equal(toks[b.start], '【');
  }
  assert.deepEqual(R.titledSections([{ title: '', start: 0 }, { title: '  ', start: 3 }, { title: '产品', start: 9 },
    { title: ' 福利 ', start: 14 }]), [{ title: '产品', start: 9 }, { title: ' 福利 ', start: 14 }]);
});

test('the reading-line search returns the last centre strictly above the target', () => {
  const tops = [10, 10, 10, 50, 50, 90];
  const cases = [[0, 0], [10, 0], [10.5, 2], [50, 2], [51, 4], [89, 4], [1e9, 5]];
  for (const [target, want] of cases) assert.equal(R.lastBelow(tops, target), want, `target ${target}`);
  assert.equal(R.lastBelow([], 100), 0);
});

test('speed grades snap within 20 and wrap around', () => {
  const snap = [[95, 3], [100, 3], [200, -1], [25, 0], [50, 1], [75, 2], [110, 3], [111, 4], [10, 0], [4, -1]];
  for (const [speed, g] of snap) assert.equal(P.gradeFor(speed), g, `speed ${speed}`);
  const wrap = [[3, 1, 4], [4, 1, 0], [0, -1, 4], [2, 0, 2], [1, 7, 3], [0, -6, 4]];
  for (const [g, d, want] of wrap) assert.equal(P.wrapGrade(g, d), want, `${g}+${d}`);
});

test('the settings record: damaged values give defaults, unknown fields stay', () => {
  assert.deepEqual(P.readSettings(null), { pairCode: 'default' });
  for (const bad of ['{', '[]', '"text"', '42', 'null']) assert.deepEqual(P.readSettings(bad), { pairCode: 'default' }, bad);
  const rec = P.readSettings(JSON.stringify({ pairCode: '', speed: '90', size: 60, lh: null, theme: 'neon',
    mirror: 'yes', loop: true, countdown: 4, extra: { keep: 1 } }));
  assert.equal(rec.pairCode, 'default');
  assert.deepEqual(rec.extra, { keep: 1 });
  const st = P.stateFromSettings(rec);
  assert.deepEqual(st, { speed: 60, size: 60, lh: 1.9, wordSpace: 1, padding: 33, opacity: 100, cursorW: 100,
    speedGrade: 2, theme: 'dark', mirror: false, focus: false, loop: true, flipY: false, countdown: 0 });
});

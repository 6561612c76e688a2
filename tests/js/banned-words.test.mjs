// The banned-word matcher and gate in Node: disguises it must see through, the overlap walk,
// the notices of both modes, the word status, the selection, the caps on bad input.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
require('../../web/page-kit.js');
require('../../web/service.js');
const bn = require('../../web/banned-words.js');

class MemoryStorage {
  constructor() { this.m = new Map(); }
  getItem(k) { return this.m.has(k) ? this.m.get(k) : null; }
  setItem(k, v) { this.m.set(k, String(v)); }
  removeItem(k) { this.m.delete(k); }
}

const toasts = [];
globalThis.toast = (m) => toasts.push(m);

beforeEach(() => {
  globalThis.localStorage = new MemoryStorage();
  toasts.length = 0;
  bn.bnPlats([]);
  delete globalThis.bnCheckText;
});

// [what, text, platforms, expected hits as "word@start+len"]
const CASES = [
  ['the earliest start wins over a later, overlapping word', '全网最低价', [], ['全网最低@0+4']],
  ['a blank inside a word is covered by the hit', '最 好', [], ['最好@0+3']],
  ['a letter inside a word is covered by the hit', '最l好', [], ['最好@0+3']],
  ['traditional characters are simplified', '萬能', [], ['万能@0+2']],
  ['full-width forms and case', 'ＮＯ．１', [], ['No.1@0+4']],
  ['adjacent hits are all kept', '最好第一', [], ['最好@0+2', '第一@2+2']],
  ['a lone 扣 with punctuation is 扣1 by its lean form', '扣，', [], ['扣1@0+1']],
  ['no punctuation, no lean channel: a lone 扣 is nothing', '扣', [], []],
  ['the literal 扣1 wins over its lean form at the same start', '扣1！', [], ['扣1@0+2']],
  ['upper-case list words match lower-case text', '加v找我', ['xhs'], ['加V@0+2']],
  ['the ideographic space is a blank between ideographs', '最\u3000佳', [], ['最佳@0+3']],
  ['a traditional disguise with a letter inside', '銷x量冠军', [], ['销量冠军@0+5']],
  ['markup in the text is only text', '<b>最好</b>', [], ['最好@3+2']],
  ['a character of two UTF-16 units keeps later positions true', '😀最 好', [], ['最好@2+3']],
  ['Latin letters between ideographs are lower-cased, not dropped, on the literal side', 'TOP1最佳', [], ['TOP1@0+4', '最佳@4+2']],
  ['one word, many times', '666 666', ['kuaishou'], ['666@0+3', '666@4+3']],
  ['platform groups only when selected', '淘宝秒杀', [], []],
  ['platform groups when selected', '淘宝秒杀', ['douyin'], ['淘宝@0+2', '秒杀@2+2']],
];

test('matcher: the table of disguises and overlaps', () => {
  for (const [what, text, plats, want] of CASES) {
    bn.bnPlats(plats);
    const got = bn.bnMatch(text).map((h) => `${h.w}@${h.start}+${h.len}`);
    assert.deepEqual(got, want, what);
  }
});

test('matcher: a hit names its group, category and platform', () => {
  bn.bnPlats(['douyin', 'kuaishou']);
  const [h] = bn.bnMatch('加入微信群');
  assert.deepEqual(h, { w: '微信', cat: 2, name: '抖音导流违禁', plat: 'douyin', start: 2, len: 2 },
    'the word stands in both platforms: the first selected platform\'s group stays');
  bn.bnPlats(['kuaishou', 'douyin']);
  assert.equal(bn.bnMatch('加入微信群')[0].plat, 'kuaishou');
});

test('groups in force: general first, then platforms in the order chosen; unknown keys dropped', () => {
  assert.deepEqual(bn.bnPlats(['xhs', 'bogus', 'douyin', 'xhs']), ['xhs', 'douyin']);
  const names = bn.bnGroups().map((g) => `${g.plat || '-'}:${g.name}`);
  assert.deepEqual(names, ['-:极限词', '-:绝对化', '-:虚假承诺', '-:诱导互动',
    'xhs:小红书营销违禁', 'xhs:小红书功效违禁', 'xhs:小红书导流违禁',
    'douyin:抖音电商违禁', 'douyin:抖音医疗功效', 'douyin:抖音导流违禁']);
  bn.bnGroups()[0].ws.push('不该留下');
  assert.equal(bn.bnGroups()[0].ws.includes('不该留下'), false, 'callers get copies');
});

test('word status: an ignored word is skipped, other statuses are not', () => {
  localStorage.setItem('bnSt', JSON.stringify({ 最好: 2, 第一: 1 }));
  assert.deepEqual(bn.bnMatch('最好第一').map((h) => h.w), ['第一']);
  localStorage.setItem('bnSt', '{broken');
  assert.equal(bn.bnMatch('最好第一').length, 2, 'an unreadable status ignores nothing');
});

test('gate: the notice, with and without high-severity hits', () => {
  assert.deepEqual(bn.bnGate('今天天气不错'), { count: 0, high: false, highCount: 0, hits: [], msg: '' });
  assert.equal(bn.bnGate('最好第一').msg, '2 处风险词（最好、第一）');
  assert.equal(bn.bnGate('最好第一顶级极致最好').msg, '5 处风险词（最好、第一、顶级 等）');
  const g = bn.bnGate('最好，点赞下单');
  assert.equal(g.msg, '⚠ 1 处高危（电商/导流类）：3 处风险词（最好、点赞、下单）', 'an everyday 点赞 is no high hit');
  assert.equal(g.high, true);
  assert.equal(g.highCount, 1);
  assert.deepEqual(g.hits.map((h) => h.w + ':' + h.block), ['最好:false', '点赞:false', '下单:true']);
});

test('category 2: everyday words warn, the rest block; the administrator\'s `warn` list decides', async () => {
  // [text, platforms, blocks?]
  const table = [
    ['点赞关注走一波，评论区见', [], false],
    ['家人们双击', ['kuaishou'], false],
    ['老铁们扣1', ['kuaishou'], true],
    ['加微信领券', [], true],
    ['去淘宝搜', ['douyin'], true],
  ];
  for (const [text, plats, blocks] of table) {
    bn.bnPlats(plats);
    assert.equal(bn.bnGateCheck(text, '开始演出', { block: true }) === undefined, blocks, text);
  }
  bn.bnPlats([]);
  const saved = globalThis.fetch;
  const reply = (banned) => { globalThis.fetch = async () => ({ ok: true, status: 200, text: async () => JSON.stringify({ ok: true, banned }) }); };
  const lists = { general: ['点赞', '加微信'], platforms: {} };
  try {
    reply({ ...lists, warn: ['加微信'] });
    assert.equal(await bn.bnLoad('tok'), 'service');
    assert.equal(bn.bnGateCheck('加微信', '开始演出', true) === undefined, false, 'the administrator made it a warning');
    assert.equal(bn.TPBanned.warnOnly('点赞'), false);
    reply({ ...lists, warn: 'nonsense' });
    await bn.bnLoad('tok');
    assert.equal(bn.TPBanned.warnOnly('点赞'), true, 'an unreadable list keeps ours');
    reply(lists);
    await bn.bnLoad('tok');
    assert.deepEqual([bn.TPBanned.warnOnly('点赞'), bn.TPBanned.warnOnly('加微信')], [true, false], 'a list without `warn` keeps ours');
  } finally {
    globalThis.fetch = saved;
    await bn.bnLoad('');
  }
});

test('ignoring per script, in every text, and the undo', () => {
  const T = bn.TPBanned;
  const n = (text, title) => bn.bnGate(text, title).count;
  const tok = T.ignore('下单', ' 带货稿 ');
  assert.equal(n('快来下单', '带货稿'), 0, 'ignored in its script (title trimmed)');
  assert.equal(n('快来下单', '别的稿'), 1, 'not in another');
  assert.equal(n('快来下单'), 1, 'nor in a text of no script');
  assert.equal(localStorage.getItem('bnSt'), null, 'the status of every text is untouched');
  assert.equal(bn.bnGateCheck('快来下单', '开始演出', { block: true, title: '带货稿' }).count, 0, 'the gate lets that script start');
  T.unignore(tok);
  assert.equal(n('快来下单', '带货稿'), 1, 'undone');
  assert.deepEqual(JSON.parse(localStorage.getItem('bnStScript')), {});

  localStorage.setItem('bnSt', JSON.stringify({ 最好: 1 }));
  const all = T.ignore('最好', '');
  assert.equal(n('最好', '任何稿'), 0, 'ignored in every text');
  T.unignore(all);
  assert.deepEqual(JSON.parse(localStorage.getItem('bnSt')), { 最好: 1 }, 'the undo puts the earlier status back');

  for (let i = 0; i < 105; i++) T.ignore('下单', '稿' + i);
  const kept = Object.keys(JSON.parse(localStorage.getItem('bnStScript')));
  assert.equal(kept.length, 100, 'at most 100 scripts are remembered');
  assert.deepEqual([kept[0], kept.at(-1)], ['稿5', '稿104'], 'the oldest leave first');
});

test('gate check: blocking stops only on high hits, warning never stops', () => {
  const sent = [];
  globalThis.bnCheckText = (text, title) => sent.push([text, title]);

  assert.deepEqual(bn.bnGateCheck('平平无奇', '开始提词', { block: true }), { count: 0, high: false, hits: [], msg: '' });
  assert.deepEqual(toasts, [], 'nothing found, nothing said');

  const low = bn.bnGateCheck('最好的一天', '开始提词', { block: true });
  assert.equal(low.count, 1, 'category 0 alone never blocks');
  assert.deepEqual(toasts, ['1 处风险词（最好）']);
  assert.deepEqual(sent, []);

  toasts.length = 0;
  assert.equal(bn.bnGateCheck('快来下单', '开始演出', true), undefined, 'a high hit blocks');
  assert.deepEqual(toasts, ['⚠ 1 处高危（电商/导流类）：1 处风险词（下单），请先修改再开始演出']);
  assert.deepEqual(sent, [['快来下单', '']], 'the text goes to the screening view');
  toasts.length = 0;
  globalThis.bnCheckText = (text, title, stop) => sent.push([text, title, stop]);
  assert.equal(bn.bnGateCheck('快来下单', '开始演出', { block: true, title: '带货稿' }), undefined);
  assert.deepEqual(sent.pop(), ['快来下单', '带货稿', { action: '开始演出' }], 'with the script\'s title and the action stopped');

  toasts.length = 0;
  const warn = bn.bnGateCheck('快来下单', '使用这篇稿子', { block: false });
  assert.deepEqual([warn.count, warn.high, warn.msg], [1, true, '⚠ 1 处高危（电商/导流类）：1 处风险词（下单）'], 'warning mode returns the result');
  assert.deepEqual(toasts, ['⚠ 1 处高危（电商/导流类）：1 处风险词（下单）']);
  assert.equal(sent.length, 1);

  delete globalThis.bnCheckText;
  assert.equal(bn.bnGateCheck('快来下单', '开始提词', { block: true }), undefined,
    'a page without the screening view still blocks');
});

test('bad input: huge and repetitive texts stay within the cap and finish', () => {
  const t0 = Date.now();
  const same = '最'.repeat(1 << 20);
  assert.deepEqual(bn.bnMatch(same), [], 'one repeated character that starts many words');
  const many = '最好'.repeat(300000);
  const hits = bn.bnMatch(many);
  assert.equal(hits.length, 2000, 'at most 2000 hits per word and channel');
  assert.deepEqual(bn.bnMatch(null), []);
  assert.ok(Date.now() - t0 < 20000, 'finishes');
});

// [text, platforms, the words all three consumers find, in order]
const TRICKY = [
  ['ＴＯＰ１的好物', [], ['TOP1']],
  ['top1的好物', [], ['TOP1']],
  ['最-好的', [], ['最好']],
  ['這是萬能的，銷x量冠军', [], ['万能', '销量冠军']],
  ['No．1 和 ｎｏ.1', [], ['No.1', 'No.1']],
  ['加ｖ，私 信', ['xhs'], ['加V', '私信']],
  ['点　赞，扣1', [], ['点赞', '扣1']],
  ['清倉 老铁们', ['kuaishou'], ['老铁们']],
  ['平平无奇的一句话', ['douyin', 'kuaishou', 'xhs', 'sph'], []],
];

test('one matcher: the gate, the screening view\'s count and the review agree on tricky texts', () => {
  const review = require('../../web/console/ai-review.js');
  for (const [text, plats, want] of TRICKY) {
    bn.bnPlats(plats);
    const gate = bn.bnGate(text).hits.map((h) => `${h.w}@${h.start}+${h.len}`);
    const rows = review.scan(text, bn.bnGroups(), {}, {}).filter((r) => !r.pattern).map((r) => `${r.word}@${r.start}+${r.len}`);
    const view = bn.TPBanned.count(text, bn.bnGroups());
    assert.deepEqual(gate.map((h) => h.split('@')[0]), want, `gate: ${text}`);
    assert.deepEqual(rows, gate, `review: ${text}`);
    const counted = view.groups.flatMap((g) => g.found.flatMap((f) => Array(f.n).fill(f.w)));
    assert.deepEqual([...new Set(counted)].sort(), [...new Set(want)].sort(), `view: ${text}`);
    assert.equal(view.total > 0, want.length > 0, `view total: ${text}`);
    assert.deepEqual(view.hits.map((h) => `${h.w}@${h.start}+${h.len}`), gate, `view masks what the gate finds: ${text}`);
  }
});

test('service lists: general words also sent in groups keep their group; the rest form 通用敏感词', async () => {
  const banned = {
    general: ['暗号', '最好', '下单'],
    groups: [{ cat: 0, name: '极限词', ws: ['最好'] }, { cat: 2, name: '诱导互动', ws: ['下单'] }],
    platforms: { douyin: { label: '抖音', groups: [{ cat: 1, name: '站长词', ws: ['私域'] }] }, dy: { groups: [{ name: 'x', ws: ['旧键'] }] } },
  };
  const saved = globalThis.fetch;
  globalThis.fetch = async () => ({ ok: true, status: 200, text: async () => JSON.stringify({ ok: true, banned }) });
  try {
    assert.equal(await bn.bnLoad('tok'), 'service');
    bn.bnPlats(['douyin']);
    assert.deepEqual(bn.bnGroups().map((g) => [g.plat, g.cat, g.name, g.ws.join()]), [
      ['', 0, '通用敏感词', '暗号'], ['', 0, '极限词', '最好'], ['', 2, '诱导互动', '下单'], ['douyin', 1, '站长词', '私域']]);
    assert.equal(bn.bnMatch('旧键').length, 0, 'a key spelled another way is not a platform');
  } finally {
    globalThis.fetch = saved;
    await bn.bnLoad('');
  }
});

// The review under the AI result, its rules in Node: the scan's rows and overlaps, the
// pattern fallbacks, the splice that re-checks its span, and the reader of the model's reply.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const R = require('../../web/console/ai-review.js');
globalThis.localStorage ??= { getItem: () => null, setItem() {}, removeItem() {} };
require('../../web/page-kit.js');
const bn = require('../../web/banned-words.js');

// The general groups of the built-in lists that the cases touch, in their order.
const GENERAL = [
  { cat: 0, name: '极限词', ws: ['最好', '最佳', '第一', '顶级', '极致', '最便宜', '最低价', '全网最低', '史上最', '国家级', '世界级', '销量冠军', 'No.1', 'TOP1', '独一无二', '绝无仅有', '前无古人'] },
  { cat: 0, name: '绝对化', ws: ['百分之百', '绝对', '永久', '永远有效', '彻底', '根除', '万能', '全能', '100%'] },
  { cat: 1, name: '虚假承诺', ws: ['包治', '包好', '根治', '治愈', '见效', '立竿见影', '无效退款', '退款保障', '稳赚', '保本', '躺赚', '零风险', '保收益'] },
  { cat: 2, name: '诱导互动', ws: ['点赞', '关注', '扣1', '扣个1', '扣666', '评论区', '私信我', '加微信', '下单', '上链接'] },
];
const KS = [{ cat: 2, name: '快手导流违禁', plat: 'ks', ws: ['私信', '主页', '微信', '直播间外', '链接在', '下单在', '老铁们', '家人们', '双击', '666'] }];
const brief = (rows) => rows.map((r) => [r.word, r.start, r.rec, r.pattern ? 'p' : r.group]);

describe('the scan', () => {
  const cases = [
    ['全网最低价 keeps the listed 最低价, taking 全网 into its span, and drops the overlapping 全网最低 and 最低', '全网最低价', GENERAL,
      [['最低价', 0, '超值价', '极限词']]],
    ['each occurrence is its own row', '最好的锅，最好的铲，最好的人', GENERAL,
      [['最好', 0, '很好', '极限词'], ['最好', 5, '很好', '极限词'], ['最好', 10, '很好', '极限词']]],
    ['a superlative hit is two characters with its fallback', '这款最漂亮', GENERAL, [['最漂', 2, '漂', 'p']]],
    ['最 with a lowering character suggests 比较 and the rest', '最低', [], [['最低', 0, '比较低', 'p']]],
    ['absolute and promise patterns; 独家首发 is one hit', '独家首发，终身保修，首发价', [],
      [['独家首发', 0, '首次推出', 'p'], ['终身', 5, '长期', 'p'], ['首发', 10, '上新', 'p']]],
    ['a context rule fits the words around: an ordinal 第一, 第一时间, 点个关注', '第一次，第一时间，销量第一，点个关注', GENERAL,
      [['第一', 0, '头一', '极限词'], ['第一', 4, '马上', '极限词'], ['第一', 11, '很靠前', '极限词'], ['关注', 14, '记住主播', '诱导互动']]],
    ['a listed word wins over the pattern at the same place', '永久有效', GENERAL, [['永久', 0, '长期', '绝对化']]],
    ['a word without a table entry has no recommendation', '看主页', KS, [['主页', 1, '', '快手导流违禁']]],
    ['the same word in two groups in force is scanned for each, and the first row stays', '私信我吧', [...GENERAL, ...KS],
      [['私信我', 0, '单独找我', '诱导互动']]],
    ['markup is only text', '<b>最好</b>', GENERAL, [['最好', 3, '很好', '极限词']]],
  ];
  for (const [what, text, groups, want] of cases) {
    test(what, () => assert.deepEqual(brief(R.scan(text, groups, {}, {})), want));
  }

  test('rows carry category reasons and status; ignored words are skipped, by the lists and the patterns', () => {
    const rows = R.scan('点赞最好最大最新', GENERAL, { '点赞': 2, '最好': 1, '最大': 2 }, {});
    assert.deepEqual(rows.map((r) => [r.word, r.st, r.reason]), [
      ['最好', 1, '违反广告法极限用语或平台禁用词，可能导致限流、下架'],
      ['最新', 0, '含「最」字最高级表述，广告法禁用'],
    ]);
    assert.deepEqual(R.scan('最好', GENERAL, { '最好': 2 }, {}), []);
    assert.equal(R.reasonOf(2), '诱导互动或站外导流，直播带货属重点管控项');
    assert.equal(R.reasonOf(7), '平台违禁词，建议替换后开播');
  });

  test('the model\'s suggestions go in front of the table\'s', () => {
    assert.equal(R.scan('主页', KS, {}, { '主页': ['我的页面'] })[0].rec, '我的页面');
    assert.equal(R.scan('最好', GENERAL, {}, { '最好': ['挺好'] })[0].rec, '挺好');
  });

  test('fallbacks for every kind of pattern hit', () => {
    assert.deepEqual(R.fallback('最'), ['很出色']);
    assert.deepEqual(R.fallback('最快'), ['比较快', '很快']);
    assert.deepEqual(R.fallback('最美'), ['美', '很美']);
    assert.deepEqual(R.fallback('唯一'), ['少有的', '很稀有']);
    assert.deepEqual(R.fallback('军工'), ['硬核', '扎实']);
    assert.deepEqual(R.fallback('医疗级'), ['高品质', '讲究的']);
    assert.deepEqual(R.fallback('假一赔'), ['售后有保障']);
    assert.deepEqual(R.fallback('不限量'), ['充足', '量很足']);
    assert.deepEqual(R.fallback('别的'), ['很合适', '不错的']);
  });

  test('a pathological text stops at the cap per word', () => {
    const rows = R.scan('最好'.repeat(5000), GENERAL, {}, {});
    assert.equal(rows.length, R.CAP);
  });
});

describe('the splice', () => {
  test('replace-all from the last position keeps earlier positions valid and skips changed spans', () => {
    const text = '最好的锅，最低价，第一名';
    const rows = R.scan(text, GENERAL, {}, {});
    const all = R.splice(text, rows);
    assert.equal(all.text, '很好的锅，超值价，头一名');
    assert.equal(all.done.length, 3);
    assert.equal(all.skipped, 0);
    const edited = '最好的锅，最高价，第一名';  // the middle span no longer holds 最低价
    const part = R.splice(edited, rows);
    assert.equal(part.text, '很好的锅，最高价，头一名');
    assert.equal(part.skipped, 1);
  });
});

// Sentences a streamer says, each through the review's recommendations with every platform's
// lists in force (replace all), and what they read afterwards: each was read back as grammatical
// Chinese that keeps the sentence's sense. A change to the table or its rules must keep them so.
const SENTENCES = [
  ['这款拖把最好用了', '这款拖把很好用了'],
  ['这是今年最好的选择', '这是今年很好的选择'],
  ['用起来效果最佳', '用起来效果上佳'],
  ['销量第一的爆品', '销量很靠前的爆品'],
  ['第一次用就爱上了', '头一次用就爱上了'],
  ['下单后第一时间发货', '拍下后马上发货'],
  ['顶级面料，摸着很舒服', '一流面料，摸着很舒服'],
  ['追求极致的体验', '追求出色的体验'],
  ['今天全网最低价', '今天超值价'],
  ['这个价格全网最低', '这个价格很实惠'],
  ['史上最低价来了', '难得的低价来了'],
  ['独家首发，只在今晚', '首次推出，只在今晚'],
  ['这是我们独家配方', '这是我们特有配方'],
  ['今天首推这款锅', '今天主推这款锅'],
  ['这是唯一一款能折叠的', '这是少有的一款能折叠的'],
  ['支持七天无理由退货', '支持七天退货'],
  ['库存不限量，放心拍', '库存充足，放心拍'],
  ['电机终身保修', '电机长期保修'],
  ['买过的姐妹百分之百满意', '买过的姐妹几乎都满意'],
  ['这个锅绝对好用', '这个锅确实好用'],
  ['这是最漂亮的一款', '这是漂亮的一款'],
  ['这款的价格最低', '这款的价格比较低'],
  ['喜欢的朋友点个关注', '喜欢的朋友记住主播'],
  ['有问题评论区告诉我', '有问题留言区告诉我'],
  ['三号马上上链接', '三号马上上架'],
  ['今晚秒杀价只要九块九', '今晚限时特惠价只要九块九'],
  ['家人们晚上好', '朋友们晚上好'],
  ['限时抢购，手慢无', '限时选购，手慢无'],
  ['清洁得很彻底', '清洁得很到位'],
  ['这是一款万能清洁剂', '这是一款多用途清洁剂'],
];

describe('the replacement table in context', () => {
  test('thirty sentences read grammatically after replace-all', () => {
    assert.equal(SENTENCES.length, 30);
    bn.bnPlats(['dy', 'ks', 'xhs', 'sph']);
    const groups = bn.bnGroups();
    const got = SENTENCES.map(([s]) => [s, R.splice(s, R.scan(s, groups, {}, {})).text]);
    assert.deepEqual(got, SENTENCES);
  });
});

describe('the model\'s reply', () => {
  const words = ['主页', '公众号', '小程序'];
  const cases = [
    ['a numbered line with an arrow gives its word that suggestion', '1. 主页 → 个人页面', { '主页': '个人页面' }],
    ['quotes, colons and labels are cleaned', '「主页」：推荐：个人页面。\n② 公众号 -> “官方号”', { '主页': '个人页面', '公众号': '官方号' }],
    ['straight quotes and the other separators', '"公众号" => "官方账号"\n小程序：小工具！', { '公众号': '官方账号', '小程序': '小工具' }],
    ['bare short lines go to the open words in order', '下面是给你的替代词建议：\n个人页面\n官方账号', { '主页': '个人页面', '公众号': '官方账号' }],
    ['the first pair for a word wins', '主页→个人页\n主页→别的页', { '主页': '个人页' }],
    ['a left side that is not a batch word gives nothing', '首页 → 个人页面', {}],
    ['too short, too long, unchanged and listed suggestions are dropped',
      '主页→页\n公众号→一二三四五六七八九\n小程序→小程序', {}],
    ['a listed word is never a suggestion', '主页 → 微信', {}],
    ['an empty or unreadable reply gives nothing', '', {}],
  ];
  for (const [what, reply, want] of cases) {
    test(what, () => assert.deepEqual(R.parseReply(words, reply, KS), want));
  }

  test('cleaning a token', () => {
    for (const [raw, want] of [['  3、 挺好 ', '挺好'], ['（一）挺好', '（一）挺好'], ['三）挺好。', '挺好'],
      ['> • 挺好…', '挺好'], ['『挺好』', '挺好'], ['建议：挺好', '挺好'], ['换成挺好！', '挺好'], ['⑩. 挺好', '挺好']]) {
      assert.equal(R.clean(raw), want, raw);
    }
  });
});

// The editor's file conversion in Node: Markdown, RTF, HTML and plain text to text, and .docx
// files made here (stored and deflated ZIP entries), with the errors damaged files give.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { makeDocx, docXml } from './docx-fixture.mjs';

const require = createRequire(import.meta.url);
const Imp = require('../../web/console/scl-import.js');
const bytes = (s) => new TextEncoder().encode(s);
const text = async (name, s) => (await Imp.convert(name, typeof s === 'string' ? bytes(s) : s)).text;
const refusal = async (name, b) => {
  try { await Imp.convert(name, b); } catch (e) { return e.message; }
  return null;
};

test('Markdown: marks go, text and code stay', async () => {
  const cases = [
    ['```js\nconst a = 1;\nconsole.log(a);\n```\n', 'const a = 1;\nconsole.log(a);'],
    ['# 标题\n\n  ## 小节 ##x\n####### 七个', '标题\n\n小节 ##x\n####### 七个'],
    ['> 引用\n>> 二层', '引用\n二层'],
    ['- 一\n  * 二\n3. 三\n+ 四', '一\n  二\n三\n四'],
    ['**粗** __粗__ *斜* _斜_ ~~删~~ snake_case_name', '粗 粗 斜 斜 删 snake_case_name'],
    ['看 ![图片说明](a.png) 和 [链接](http://x) 与 `代码`', '看 图片说明 和 链接 与 代码'],
    ['| 列1 | 列2 |\n\n---\n\n\n\n尾  \t\n', '列1   列2\n\n尾'],
    ['<!-- 注释\n多行 -->正文\r\n第二行', '正文\n第二行'],
  ];
  for (const [src, want] of cases) assert.equal(await text('a.md', src), want, src);
  assert.equal(await text('a.markdown', '<!-- -->\n\n'), '', 'an empty result is the caller\'s to report');
});

test('RTF: paragraphs, tabs, escapes and code pages; tables and groups of fonts dropped', async () => {
  const cases = [
    ['{\\rtf1\\ansi{\\fonttbl{\\f0 Times New Roman;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 \\\'41BC\\par second\\tab x}', 'ABC\nsecond\tx'],
    ['{\\rtf1\\ansi\\ansicpg936 \\\'c4\\\'e3\\\'ba\\\'c3\\par}', '你好'],
    ['{\\rtf1 \\u20320?\\u22909?\\par \\u-3? ok}', '你好\n\ufffd ok'],
    ['{\\rtf1 a\\{b\\}c\\\\d {\\*\\generator Riched20;}e\\pard\\plain f}', 'a{b}c\\d ef'],
    ['{\\rtf1 wrapped li\r\nne\\line next}', 'wrapped line\nnext'],
  ];
  for (const [src, want] of cases) assert.equal(await text('a.rtf', src), want, src);
  assert.equal(await text('a.rtf', '{\\rtf1\\ansi }'), '');
});

test('HTML: scripts, styles and the head go; blocks break lines; entities decode once', async () => {
  const src = '<html><head><title>不要</title><style>p{}</style></head><body><script>alert(1)</script>' +
    '<h1>标题</h1><p>第一段&nbsp;&nbsp;&nbsp;多空格</p><div>a<br>b</div><hr><ul><li>项</li></ul>' +
    '<p>&lt;b&gt; &amp;lt; &quot;q&quot; &apos;s&apos; &#20320;&#x597D; &bogus;</p></body></html>';
  assert.equal(await text('a.HTML', src), '标题\n第一段 多空格\na\nb\n\n项\n<b> &lt; "q" \'s\' 你好 &bogus;');
});

test('plain text: UTF-8 or GB 18030; empty and binary files refused', async () => {
  assert.equal(await text('a.txt', '\ufeff  第一行\r\n第二行  '), '第一行\n第二行');
  assert.equal(await text('a.txt', new Uint8Array([0xc4, 0xe3, 0xba, 0xc3])), '你好');
  // UTF-16 with its byte-order mark, either order; a file no known encoding reads is refused.
  const le = new Uint8Array([0xff, 0xfe, 0x60, 0x4f, 0x7d, 0x59, 0x0a, 0x00, 0x41, 0x00]);
  assert.equal(await text('a.txt', le), '你好\nA');
  assert.equal(await text('a.txt', new Uint8Array([0xfe, 0xff, 0x4f, 0x60, 0x59, 0x7d])), '你好');
  assert.match(await refusal('a.txt', new Uint8Array([0xff, 0xfe, 0x00, 0xd8, 0x41])), /编码认不出来/);
  assert.match(await refusal('a.txt', new Uint8Array([0x81, 0x20, 0x81, 0x20, 0xff, 0x30])), /编码认不出来/);
  assert.equal(await text('notes', 'x'), 'x', 'no extension is plain text');
  assert.equal(await refusal('a.txt', new Uint8Array(0)), '文件是空的');
  assert.equal(await refusal('a.txt', bytes('  \n ')), '文件里没有文字');
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  assert.match(await refusal('photo.txt', png), /不是文本文件/);
});

test('Word: stored and deflated document.xml; paragraphs, tabs and breaks', async () => {
  const xml = docXml(['第一段<w:tab/>制表', '第二<w:br/>换行', '&lt;b&gt;不是标签&amp;'], { tabStops: true });
  for (const method of [0, 8]) {
    const got = await text('稿.DOCX', makeDocx({ 'word/document.xml': xml }, { method }));
    assert.equal(got, '第一段\t制表\n第二\n换行\n<b>不是标签&', 'method ' + method);
  }
});

test('Word: damaged or empty files give their reason', async () => {
  const good = makeDocx({ 'word/document.xml': docXml(['正文']) }, { method: 8 });
  const cut = good.slice(0, good.length - 30);
  const flipped = good.slice();
  const at = Buffer.from(good).indexOf('word/document.xml') + 'word/document.xml'.length;
  flipped.fill(0xff, at, at + 8); // the deflated data begin with a reserved block type
  const cases = [
    [new Uint8Array(0), '不是有效的 docx（ZIP）文件'],
    [bytes('not a zip at all, just text'), '不是有效的 docx（ZIP）文件'],
    [cut, '不是有效的 docx（ZIP）文件'],
    [makeDocx({ 'word/other.xml': '<x/>' }), 'docx 里找不到正文'],
    [makeDocx({ 'word/document.xml': docXml([]) }), '文档是空的（或只有图片表格）'],
    [flipped, 'docx 文件已损坏，无法解压'],
  ];
  for (const [b, want] of cases) assert.equal(await refusal('a.docx', b), want);
  // The directory points past the end of the file.
  const bent = good.slice();
  const eocd = bent.length - 22;
  new DataView(bent.buffer).setUint32(eocd + 16, 0x7fffffff, true);
  assert.equal(await refusal('a.docx', bent), 'docx 里找不到正文');
});

test('Word: one paragraph that inflates to 150 MB is refused as it grows; a long paragraph converts whole', async () => {
  const run = '<w:r><w:t>长</w:t></w:r>';
  const bomb = makeDocx({ 'word/document.xml': '<w:document><w:body><w:p>' + run.repeat(150 * 1024 * 1024 / run.length) + '</w:p></w:body></w:document>' });
  assert.ok(bomb.length < 2 * 1024 * 1024, 'a small file');
  assert.equal(await refusal('bomb.docx', bomb), '文档正文太大，无法导入');
  // 2 MB of one paragraph: cut between its tags, nothing lost.
  const n = 2 * 1024 * 1024 / run.length;
  const long = makeDocx({ 'word/document.xml': '<w:document><w:body><w:p>' + run.repeat(n) + '</w:p></w:body></w:document>' });
  assert.equal(await text('long.docx', long), '长'.repeat(n));
});

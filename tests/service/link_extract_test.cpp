// Main-text extraction from fetched pages: charsets from the header, a byte-order mark or the
// page's own <meta>; the article's paragraphs without scripts, styles, navigation, hidden parts,
// boilerplate or link lists; the title from og:title, <title> or <h1>.
#include <gtest/gtest.h>

#include "writing/link_extract.h"

using namespace veltra::svc;

namespace {

// "中文正文" in GBK.
const std::string kGbk = "\xD6\xD0\xCE\xC4\xD5\xFD\xCE\xC4";

// Each block stands for one rule of the extraction. The line breaks inside the title and the
// paragraphs matter too: between Chinese characters or after Chinese punctuation they must vanish,
// between English words they must become one space.
const char* kArticle = R"(<!doctype html><html><head><title>  免手洗拖把
  测评 </title><style>p { color: red }</style><script>var x = "脚本里的字";</script></head>
<body>
<header class="site-header"><a href="/">首页</a></header>
<nav><ul><li><a href="/a">导航一</a></li><li><a href="/b">导航二</a></li></ul></nav>
<div class="layout">
  <div class="article-content">
    <h1>拖把到底好不好用</h1>
    <p>第一段：吸水快，<b>不掉毛</b>，
       拖完地面干得快。</p>
    <p>第二段&nbsp;讲用法。 English
    words stay apart.<br>换行后的一句。</p>
    <div style="display: none">藏起来的字</div>
    <div class="share-bar">分享到微博</div>
    <ul class="links"><li><a href="/x">相关文章一</a></li><li><a href="/y">相关文章二</a></li></ul>
    <p>第三段有一个<a href="/z">链接</a>在中间。</p>
  </div>
  <aside>侧栏广告</aside>
</div>
<footer>版权所有</footer>
<noscript>请打开脚本</noscript>
</body></html>)";

}  // namespace

// The heading stays in the text although the title comes from the title element. A link inside a
// sentence is kept while a list made of links is dropped, and a br starts a new line.
TEST(LinkExtract, KeepsTheArticlesParagraphsAndDropsTheRest) {
  const auto p = link::extract_html(kArticle, "utf-8");
  EXPECT_EQ(p.title, "免手洗拖把测评");
  EXPECT_EQ(p.text,
            "拖把到底好不好用\n"
            "第一段：吸水快，不掉毛，拖完地面干得快。\n"
            "第二段 讲用法。 English words stay apart.\n"
            "换行后的一句。\n"
            "第三段有一个链接在中间。");
}

// Each page lacks the source that would win over the next one; with none of the three the title is
// empty, not an error.
TEST(LinkExtract, TitleFromOgTitleThenTitleThenH1) {
  EXPECT_EQ(link::extract_html(R"(<head><meta property="og:title" content="分享标题"><title>页面标题</title></head>
<body><p>正文</p></body>)",
                               "")
                .title,
            "分享标题");
  EXPECT_EQ(link::extract_html("<body><h1>大标题</h1><p>正文</p></body>", "").title, "大标题");
  EXPECT_EQ(link::extract_html("<body><p>正文</p></body>", "").title, "");
}

TEST(LinkExtract, DecodesTheCharsetFromHeaderMetaOrByteOrderMark) {
  struct Case {
    const char* what;
    // The header field is the bare charset name, not a whole Content-Type value; empty means the
    // response named none, which leaves the decision to the page.
    std::string bytes, header;
  } cases[] = {
      {"header", "<p>" + kGbk + "</p>", "gbk"},
      {"header gb2312", "<p>" + kGbk + "</p>", "gb2312"},
      {"meta charset", "<head><meta charset=\"GBK\"></head><p>" + kGbk + "</p>", ""},
      {"meta http-equiv",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head><p>" + kGbk + "</p>", ""},
      {"utf-8 bom", "\xEF\xBB\xBF<p>中文正文</p>", ""},
      {"utf-8 meta", "<meta charset=utf-8><p>中文正文</p>", ""},
      {"no charset", "<p>中文正文</p>", ""},
      {"unknown charset read as utf-8", "<p>中文正文</p>", "x-unknown-charset"},
  };
  for (const auto& c : cases) EXPECT_EQ(link::extract_html(c.bytes, c.header).text, "中文正文") << c.what;
  // GB2312 is widened to its superset GB18030, so characters outside the older set still decode.
  // Quotes and a trailing semicolon are not part of the name.
  EXPECT_EQ(link::charset_from_type("text/html; charset=\"GB2312\""), "GB18030");
  EXPECT_EQ(link::charset_from_type("text/html;charset=UTF-8;"), "utf-8");
  EXPECT_EQ(link::charset_from_type("text/html"), "");
}

TEST(LinkExtract, BadBytesBecomeReplacementCharacters) {
  // 0xFF cannot start a GBK character. It must be replaced alone: swallowing the next byte as well
  // would shift every following two-byte pair and garble the rest.
  auto u = link::to_utf8("\xD6\xD0\xFF" + kGbk, "gbk");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, "中\xEF\xBF\xBD中文正文");
  // An unknown charset is a failure here, while extract_html falls back to UTF-8 for one.
  EXPECT_FALSE(link::to_utf8("x", "no-such-charset"));
}

// The sentences around the article are ordinary prose without links or hiding, so the choice of
// the article element is what has to keep them out.
TEST(LinkExtract, ThePagesArticleContainerWinsOverSiteText) {
  std::string long_text;
  for (int i = 0; i < 20; ++i) long_text += "<p>正文第" + std::to_string(i) + "段，讲清楚这件事。</p>";
  const std::string html =
      "<body><div class=\"intro\">本站是一个资讯网站，欢迎常来看看。</div>"
      "<article>" +
      long_text + "</article><div>猜你喜欢：其他内容的简介文字</div></body>";
  const auto p = link::extract_html(html, "");
  EXPECT_EQ(p.text.find("本站"), std::string::npos);
  EXPECT_EQ(p.text.find("猜你喜欢"), std::string::npos);
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the article's first paragraph.
  EXPECT_EQ(p.text.rfind("正文第0段", 0), 0u);
}

TEST(LinkExtract, PagesWithoutTextAndPlainText) {
  EXPECT_EQ(
      link::extract_html("<html><head><script>render()</script></head><body><div id=app></div></body></html>", "").text,
      "");
  EXPECT_EQ(link::extract_html("", "").text, "");
  // Plain text gets the same tidying as a page: spaces at line ends go, CR LF counts as a line end
  // and blank lines disappear.
  const auto plain = link::extract_plain("  第一行  \r\n\n\n第二行\n", "");
  EXPECT_EQ(plain.text, "第一行\n第二行");
  EXPECT_EQ(link::extract_plain(kGbk, "gbk").text, "中文正文");
}

TEST(LinkExtract, TextIsCutAtTheLimitOnACharacterBoundary) {
  std::string html = "<body>";
  // Makes 30,000 characters plus the line breaks between paragraphs; the input has to stay longer
  // than kMaxTextChars or the equality below cannot hold.
  for (int i = 0; i < 3000; ++i) html += "<p>一二三四五六七八九十</p>";
  const auto p = link::extract_html(html, "");
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters, line breaks included.
  for (unsigned char c : p.text)
    if ((c & 0xC0) != 0x80) ++chars;
  EXPECT_EQ(chars, link::kMaxTextChars);
}

// Hostile markup: the walk holds no recursion and the parse a bounded budget, so that no page,
// however nested, ends the process or holds a thread for long.
TEST(LinkExtract, DeeplyNestedPagesEndInTextOrARefusal) {
  // The opening tags are never closed, so every level is still open when the inner text is reached
  // and the tree is n elements deep.
  auto nested = [](const std::string& open, int n, const std::string& inner) {
    std::string s = "<html><body>";
    for (int i = 0; i < n; ++i) s += open;
    return s + inner + "</body></html>";
  };
  const auto spans = link::extract_html(nested("<span>", 100000, "<p>深处的字</p>"), "");
  EXPECT_FALSE(spans.too_complex);
  EXPECT_EQ(spans.text, "深处的字");
  // gumbo spends time quadratic in the depth here: the clock stops it (on this machine).
  const auto content = link::extract_html(nested("<div class=\"content\">", 50000, "很深的正文"), "utf-8");
  // Both outcomes are right, because a time limit decides and it depends on the machine. What may
  // not happen is a wrong text without the refusal.
  EXPECT_TRUE(content.too_complex || content.text == "很深的正文");
  // Unclosed formatting elements that gumbo reopens in every later paragraph.
  std::string reopen = "<body>";
  // The ids make each element different: an HTML parser keeps at most three identical formatting
  // elements in its list for reopening, so equal tags would not build up there.
  for (int i = 0; i < 2000; ++i) reopen += "<b id=" + std::to_string(i) + ">";
  for (int i = 0; i < 100000; ++i) reopen += "<p>x</p>";
  const auto bomb = link::extract_html(reopen, "");
  // Only the start is compared, since 100,000 paragraphs exceed the text limit and the result is
  // cut.
  EXPECT_TRUE(bomb.too_complex || bomb.text.starts_with("x\nx\n"));
}

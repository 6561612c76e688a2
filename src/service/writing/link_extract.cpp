// Main-text extraction with gumbo. The text is gathered paragraph by paragraph (block elements
// and <br> end one); left out are elements that never hold the article (scripts, styles, forms,
// navigation, headers, footers, asides, hidden ones, and those whose class or id names
// boilerplate such as menus, comments or sharing), and paragraphs made mostly of link text.
// Among the containers that name themselves the article (<article>, <main>, role=main, ids and
// classes such as content or post) the one with the most text wins when it holds a fair share.
//
// Sections: charsets, text gathering, container choice, entry points.
#include "link_extract.h"

#include <gumbo.h>
#include <iconv.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "text.h"

namespace veltra::svc::link {

namespace {

// ---- charsets

std::string normal_charset(std::string_view cs) {
  std::string c = lower(trim(cs));
  while (!c.empty() && (c.front() == '"' || c.front() == '\'')) c.erase(c.begin());
  while (!c.empty() && (c.back() == '"' || c.back() == '\'')) c.pop_back();
  if (c == "gb2312" || c == "gbk" || c == "x-gbk" || c == "gb_2312-80" || c == "cp936" || c == "gb18030")
    return "GB18030";
  if (c == "utf8") return "utf-8";
  if (c == "iso-8859-1" || c == "latin1" || c == "us-ascii" || c == "ascii") return "WINDOWS-1252";
  if (c == "big5-hkscs") return "BIG5-HKSCS";
  return c;
}

bool is_utf8(std::string_view cs) { return cs.empty() || cs == "utf-8"; }

// The charset a <meta charset> or <meta http-equiv=content-type content=…> names, else "".
std::string meta_charset(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return "";
  const auto& el = node->v.element;
  if (el.tag == GUMBO_TAG_META) {
    if (auto* cs = gumbo_get_attribute(&el.attributes, "charset")) return cs->value;
    auto* eq = gumbo_get_attribute(&el.attributes, "http-equiv");
    auto* content = gumbo_get_attribute(&el.attributes, "content");
    if (eq && content && lower(eq->value) == "content-type") return charset_from_type(content->value);
  }
  if (el.tag == GUMBO_TAG_BODY) return "";
  for (unsigned i = 0; i < el.children.length; ++i)
    if (auto cs = meta_charset(static_cast<const GumboNode*>(el.children.data[i])); !cs.empty()) return cs;
  return "";
}

// ---- text gathering

// Paragraphs as they are gathered: white space collapsed, link text counted.
class Gatherer {
 public:
  void add(std::string_view s, bool in_link) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      const bool nbsp = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0;
      const bool ideo_space = c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                              static_cast<unsigned char>(s[i + 2]) == 0x80;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || nbsp || ideo_space) {
        if (!space_) line_break_ = false;  // a new run of white space
        if (c == '\n' || c == '\r') line_break_ = true;
        space_ = !cur_.empty();
        i += nbsp ? 1 : ideo_space ? 2 : 0;
        continue;
      }
      const bool lead = (c & 0xC0) != 0x80;
      // A line break of the source between two Chinese characters is no space in the text.
      if (space_ && !(line_break_ && wide_ && c >= 0xE0)) cur_ += ' ';
      space_ = line_break_ = false;
      cur_ += static_cast<char>(c);
      if (lead) {
        wide_ = c >= 0xE0;
        ++chars_;
        if (in_link) ++link_chars_;
      }
    }
  }

  // Ends the current paragraph; one made mostly of link text (menus, lists of links) is dropped.
  void end_paragraph() {
    if (!cur_.empty() && link_chars_ * 2 < chars_) {
      if (total_ < kMaxTextChars) paragraphs_.push_back(cur_);
      total_ += chars_;
    }
    cur_.clear();
    chars_ = link_chars_ = 0;
    space_ = line_break_ = wide_ = false;
  }

  std::size_t total() const { return total_; }

  std::string text() {
    end_paragraph();
    std::string out;
    for (const auto& p : paragraphs_) out += (out.empty() ? "" : "\n") + p;
    return out;
  }

 private:
  std::vector<std::string> paragraphs_;
  std::string cur_;
  std::size_t chars_ = 0, link_chars_ = 0, total_ = 0;
  bool space_ = false, line_break_ = false, wide_ = false;
};

bool never_text(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE: return true;
    default: return false;
  }
}

bool is_block(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_CENTER: return true;
    default: return false;
  }
}

// The words of a class or id attribute, lower-cased, split at anything but letters and digits.
std::vector<std::string> name_tokens(const GumboElement& el) {
  std::vector<std::string> out;
  for (const char* attr : {"class", "id"}) {
    auto* a = gumbo_get_attribute(&el.attributes, attr);
    if (!a) continue;
    std::string cur;
    for (const char* p = a->value;; ++p) {
      const char c = *p;
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) cur += c;
      else if (c >= 'A' && c <= 'Z') cur += static_cast<char>(c - 'A' + 'a');
      else {
        if (!cur.empty()) out.push_back(std::move(cur));
        cur.clear();
        if (!c) break;
      }
    }
  }
  return out;
}

bool boilerplate(const GumboElement& el) {
  static constexpr std::string_view kWords[] = {
      "nav",       "navbar",  "navigation", "menu",    "footer",    "sidebar", "breadcrumb", "breadcrumbs", "share",
      "social",    "comment", "comments",   "related", "recommend", "ad",      "ads",        "advert",      "banner",
      "copyright", "cookie",  "popup",      "modal",   "login",     "toolbar", "pager",      "pagination"};
  if (gumbo_get_attribute(&el.attributes, "hidden")) return true;
  if (auto* h = gumbo_get_attribute(&el.attributes, "aria-hidden"); h && lower(h->value) == "true") return true;
  if (auto* st = gumbo_get_attribute(&el.attributes, "style")) {
    std::string s;
    for (const char* p = st->value; *p; ++p)
      if (*p != ' ') s += *p;
    s = lower(s);
    if (s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos) return true;
  }
  if (auto* role = gumbo_get_attribute(&el.attributes, "role")) {
    const auto r = lower(role->value);
    if (r == "navigation" || r == "banner" || r == "contentinfo" || r == "complementary" || r == "search" ||
        r == "menu" || r == "dialog")
      return true;
  }
  for (const auto& t : name_tokens(el))
    for (auto w : kWords)
      if (t == w) return true;
  return false;
}

void gather(const GumboNode* node, Gatherer& g, bool in_link, bool root) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE: g.add(node->v.text.text, in_link); return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: break;
    default: return;
  }
  const auto& el = node->v.element;
  if (never_text(el.tag) || (!root && boilerplate(el))) return;
  if (el.tag == GUMBO_TAG_BR) {
    g.end_paragraph();
    return;
  }
  const bool block = is_block(el.tag);
  if (block) g.end_paragraph();
  const bool link = in_link || el.tag == GUMBO_TAG_A;
  for (unsigned i = 0; i < el.children.length; ++i)
    gather(static_cast<const GumboNode*>(el.children.data[i]), g, link, false);
  if (block) g.end_paragraph();
}

// ---- container choice

bool names_article(const GumboElement& el) {
  if (el.tag == GUMBO_TAG_ARTICLE || el.tag == GUMBO_TAG_MAIN) return true;
  if (auto* role = gumbo_get_attribute(&el.attributes, "role"); role && lower(role->value) == "main") return true;
  // "js_content" (WeChat's articles) splits into js and content.
  static constexpr std::string_view kWords[] = {"content", "article", "post", "entry", "main", "detail"};
  for (const auto& t : name_tokens(el))
    for (auto w : kWords)
      if (t == w) return true;
  return false;
}

// Every element under `node` that names itself the article, outside boilerplate.
void candidates(const GumboNode* node, std::vector<const GumboNode*>& out) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const auto& el = node->v.element;
  if (never_text(el.tag) || boilerplate(el)) return;
  if (names_article(el)) out.push_back(node);
  for (unsigned i = 0; i < el.children.length; ++i) candidates(static_cast<const GumboNode*>(el.children.data[i]), out);
}

const GumboNode* find_tag(const GumboNode* node, GumboTag tag) {
  if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
  if (node->v.element.tag == tag) return node;
  const auto& ch = node->v.element.children;
  for (unsigned i = 0; i < ch.length; ++i)
    if (auto* f = find_tag(static_cast<const GumboNode*>(ch.data[i]), tag)) return f;
  return nullptr;
}

std::string text_of(const GumboNode* node) {
  Gatherer g;
  const auto& ch = node->v.element.children;
  for (unsigned i = 0; i < ch.length; ++i) {
    auto* c = static_cast<const GumboNode*>(ch.data[i]);
    if (c->type == GUMBO_NODE_TEXT || c->type == GUMBO_NODE_WHITESPACE || c->type == GUMBO_NODE_CDATA)
      g.add(c->v.text.text, false);
    else if (c->type == GUMBO_NODE_ELEMENT) g.add(text_of(c), false);
  }
  return g.text();
}

// The page's own title: og:title, else <title>, else the first <h1>.
std::string title_of(const GumboNode* root) {
  std::string title;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty() && title.empty()) {
    auto* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    const auto& el = n->v.element;
    if (el.tag == GUMBO_TAG_META) {
      auto* prop = gumbo_get_attribute(&el.attributes, "property");
      auto* content = gumbo_get_attribute(&el.attributes, "content");
      if (prop && content && lower(prop->value) == "og:title") {
        Gatherer g;
        g.add(content->value, false);
        title = g.text();
      }
    }
    for (unsigned i = el.children.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
  }
  for (GumboTag t : {GUMBO_TAG_TITLE, GUMBO_TAG_H1}) {
    if (!title.empty()) break;
    if (auto* n = find_tag(root, t)) title = text_of(n);
  }
  return utf8_cut(title, kMaxTitleChars);
}

struct Parsed {
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> out;
  explicit Parsed(std::string_view html)
      : out(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
            [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); }) {}
};

Page page_of(const GumboOutput& out) {
  Page p;
  p.title = title_of(out.root);
  const GumboNode* body = find_tag(out.root, GUMBO_TAG_BODY);
  if (!body) body = out.root;
  Gatherer all;
  gather(body, all, false, true);
  std::string text = all.text();
  // The article's own container, when one holds a fair share of the page's text: it leaves out
  // what the boilerplate rules missed (lists of other articles, site blurbs).
  std::vector<const GumboNode*> found;
  candidates(body, found);
  std::string best;
  std::size_t best_chars = 0;
  for (auto* c : found) {
    Gatherer g;
    gather(c, g, false, true);
    if (g.total() > best_chars) {
      best_chars = g.total();
      best = g.text();
    }
  }
  if (best_chars * 10 >= all.total() * 4) text = std::move(best);
  p.text = utf8_cut(std::move(text), kMaxTextChars);
  return p;
}

std::string decoded(std::string_view bytes, std::string_view charset) {
  if (auto u = to_utf8(bytes, charset)) return *u;
  return std::string(bytes);  // an unknown charset: read as UTF-8
}

// A byte-order mark's charset, and `bytes` without it.
std::string_view strip_bom(std::string_view& bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    return "utf-8";
  }
  if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    return "UTF-16LE";
  }
  if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    return "UTF-16BE";
  }
  return "";
}

}  // namespace

// ---- entry points

std::string charset_from_type(std::string_view content_type) {
  const std::string t = lower(content_type);
  auto at = t.find("charset=");
  if (at == std::string::npos) return "";
  auto v = std::string_view(t).substr(at + 8);
  v = v.substr(0, v.find_first_of(";, "));
  return normal_charset(v);
}

std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string cs = normal_charset(charset);
  if (is_utf8(cs)) return std::string(bytes);
  iconv_t cd = iconv_open("UTF-8", cs.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buf(16 * 1024);
  auto* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf.data();
    std::size_t o_left = buf.size();
    const std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf.data(), buf.size() - o_left);
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A byte that does not decode (or a cut sequence at the end): the replacement character.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}

Page extract_html(std::string_view bytes, std::string_view header_charset) {
  std::string charset = normal_charset(header_charset);
  if (auto bom = strip_bom(bytes); !bom.empty()) charset = bom;
  if (!charset.empty()) {
    Parsed doc(is_utf8(charset) ? std::string(bytes) : decoded(bytes, charset));
    return page_of(*doc.out);
  }
  // No charset yet: parse as UTF-8 (the markup a <meta> needs is ASCII), then re-read the bytes
  // in the charset the document names.
  Parsed first(bytes);
  const std::string named = normal_charset(meta_charset(first.out->root));
  if (is_utf8(named)) return page_of(*first.out);
  Parsed again(decoded(bytes, named));
  return page_of(*again.out);
}

Page extract_plain(std::string_view bytes, std::string_view header_charset) {
  std::string charset = normal_charset(header_charset);
  if (auto bom = strip_bom(bytes); !bom.empty()) charset = bom;
  const std::string text = decoded(bytes, charset);
  Page p;
  std::string out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    auto line = trim(std::string_view(text).substr(at, nl - at));
    if (!line.empty()) out += (out.empty() ? "" : "\n") + std::string(line);
    at = nl + 1;
  }
  p.text = utf8_cut(std::move(out), kMaxTextChars);
  return p;
}

}  // namespace veltra::svc::link

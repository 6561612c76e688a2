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
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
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
// Walked with a stack of its own (a page may nest elements deeper than any thread's stack);
// the body is not entered.
std::string meta_charset(const GumboNode* root) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const auto& el = node->v.element;
    if (el.tag == GUMBO_TAG_META) {
      if (auto* cs = gumbo_get_attribute(&el.attributes, "charset")) return cs->value;
      auto* eq = gumbo_get_attribute(&el.attributes, "http-equiv");
      auto* content = gumbo_get_attribute(&el.attributes, "content");
      if (eq && content && lower(eq->value) == "content-type") {
        if (auto cs = charset_from_type(content->value); !cs.empty()) return cs;
      }
    }
    if (el.tag == GUMBO_TAG_BODY) continue;
    for (unsigned i = el.children.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
  }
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

// How much walking one page may cost: each node visited and each 64 bytes of text count one.
// The article containers may nest, and each is gathered on its own; past the budget the
// remaining containers are not weighed.
class Work {
 public:
  explicit Work(std::size_t budget) : left_(budget) {}
  bool spend(std::size_t units) {
    if (units > left_) {
      left_ = 0;
      return false;
    }
    left_ -= units;
    return true;
  }
  bool spent() const { return left_ == 0; }

 private:
  std::size_t left_;
};

constexpr std::size_t kWalkBudget = 8'000'000;

// The text under `root` into `g`; false when `work` ran out on the way.
bool gather(const GumboNode* root, Gatherer& g, Work& work) {
  struct Frame {
    const GumboNode* node;
    bool in_link;
    bool leave;  // the end of a block: close its paragraph
  };
  std::vector<Frame> stack{{root, false, false}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.leave) {
      g.end_paragraph();
      continue;
    }
    const GumboNode* node = f.node;
    if (!work.spend(1)) return false;
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: {
        std::string_view t = node->v.text.text;
        if (!work.spend(t.size() / 64)) return false;
        g.add(t, f.in_link);
        continue;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: break;
      default: continue;
    }
    const auto& el = node->v.element;
    if (never_text(el.tag) || (node != root && boilerplate(el))) continue;
    if (el.tag == GUMBO_TAG_BR) {
      g.end_paragraph();
      continue;
    }
    if (is_block(el.tag)) {
      g.end_paragraph();
      stack.push_back({node, false, true});
    }
    const bool link = f.in_link || el.tag == GUMBO_TAG_A;
    for (unsigned i = el.children.length; i-- > 0;)
      stack.push_back({static_cast<const GumboNode*>(el.children.data[i]), link, false});
  }
  return true;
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

// Every element under `root` that names itself the article, outside boilerplate, in document order.
std::vector<const GumboNode*> candidates(const GumboNode* root, Work& work) {
  std::vector<const GumboNode*> out;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty() && work.spend(1)) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const auto& el = node->v.element;
    if (never_text(el.tag) || boilerplate(el)) continue;
    if (names_article(el)) out.push_back(node);
    for (unsigned i = el.children.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
  }
  return out;
}

// The first element with `tag` in document order.
const GumboNode* find_tag(const GumboNode* root, GumboTag tag) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    if (node->v.element.tag == tag) return node;
    const auto& ch = node->v.element.children;
    for (unsigned i = ch.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(ch.data[i]));
  }
  return nullptr;
}

// Every piece of text under `root`, white space collapsed, as one line.
std::string text_of(const GumboNode* root) {
  Gatherer g;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* c = stack.back();
    stack.pop_back();
    if (c->type == GUMBO_NODE_TEXT || c->type == GUMBO_NODE_WHITESPACE || c->type == GUMBO_NODE_CDATA) {
      g.add(c->v.text.text, false);
      continue;
    }
    if (c->type != GUMBO_NODE_ELEMENT) continue;
    const auto& ch = c->v.element.children;
    for (unsigned i = ch.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(ch.data[i]));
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

// ---- the bounded parse

// gumbo has no limits of its own: a page of deeply nested or endlessly reopened elements makes
// it build a tree of gigabytes, or spend seconds. Every block it asks for comes from here and
// counts against a memory budget and a clock; past either, the parse is abandoned by a jump
// out of the allocator (gumbo keeps no state outside the parse), and the blocks it held are
// freed from their list. The tree itself is freed the same way, never by gumbo's own
// (recursive) destructor.
struct Arena {
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
    std::size_t size;
  };
  Block* head = nullptr;
  std::size_t live = 0;
  std::size_t limit;
  std::chrono::steady_clock::time_point deadline;
  unsigned calls = 0;
  std::jmp_buf* escape = nullptr;

  Arena(std::size_t bytes, std::chrono::steady_clock::time_point until) : limit(bytes), deadline(until) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (head) {
      Block* b = head;
      head = b->next;
      std::free(b);
    }
  }

  static void* alloc(void* self, std::size_t size) {
    auto* a = static_cast<Arena*>(self);
    // Checked every few hundred blocks: the clock costs more than a block.
    if (a->live + size > a->limit || ((++a->calls & 255) == 0 && std::chrono::steady_clock::now() > a->deadline))
      std::longjmp(*a->escape, 1);
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b) std::longjmp(*a->escape, 1);
    b->prev = nullptr;
    b->next = a->head;
    b->size = size;
    if (a->head) a->head->prev = b;
    a->head = b;
    a->live += size;
    return b + 1;
  }

  static void release(void* self, void* ptr) {
    if (!ptr) return;
    auto* a = static_cast<Arena*>(self);
    Block* b = static_cast<Block*>(ptr) - 1;
    if (b->prev) b->prev->next = b->next;
    else a->head = b->next;
    if (b->next) b->next->prev = b->prev;
    a->live -= b->size;
    std::free(b);
  }
};

// A parsed page of at most kParseBytes of tree, parsed within kParseTime; `out` is null when
// the page went past either.
constexpr std::size_t kParseBytes = 160u << 20;
constexpr auto kParseTime = std::chrono::seconds(3);

// Kept apart from anything with a destructor: the jump back lands here.
GumboOutput* parse_in(Arena& arena, const GumboOptions& opts, std::string_view html) {
  std::jmp_buf env;
  arena.escape = &env;
  if (setjmp(env) != 0) {
    arena.escape = nullptr;
    return nullptr;
  }
  GumboOutput* out = gumbo_parse_with_options(&opts, html.data(), html.size());
  arena.escape = nullptr;
  return out;
}

struct Parsed {
  std::string html;  // the tree points into it
  Arena arena;
  GumboOutput* out = nullptr;
  explicit Parsed(std::string page)
      : html(std::move(page)), arena(kParseBytes, std::chrono::steady_clock::now() + kParseTime) {
    GumboOptions opts = kGumboDefaultOptions;
    opts.allocator = &Arena::alloc;
    opts.deallocator = &Arena::release;
    opts.userdata = &arena;
    opts.max_errors = 0;  // the parse errors are never read
    out = parse_in(arena, opts, html);
  }
};

Page page_of(const GumboOutput& out) {
  Page p;
  p.title = title_of(out.root);
  const GumboNode* body = find_tag(out.root, GUMBO_TAG_BODY);
  if (!body) body = out.root;
  Work work(kWalkBudget);
  Gatherer all;
  gather(body, all, work);
  std::string text = all.text();
  // The article's own container, when one holds a fair share of the page's text: it leaves out
  // what the boilerplate rules missed (lists of other articles, site blurbs).
  std::string best;
  std::size_t best_chars = 0;
  for (auto* c : candidates(body, work)) {
    Gatherer g;
    if (!gather(c, g, work)) break;
    if (g.total() > best_chars) {
      best_chars = g.total();
      best = g.text();
    }
  }
  if (best_chars * 10 >= all.total() * 4) text = std::move(best);
  p.text = utf8_cut(std::move(text), kMaxTextChars);
  return p;
}

Page page_of(const Parsed& doc) {
  if (!doc.out) {
    Page p;
    p.too_complex = true;
    return p;
  }
  return page_of(*doc.out);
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
    return page_of(doc);
  }
  // No charset yet: parse as UTF-8 (the markup a <meta> needs is ASCII), then re-read the bytes
  // in the charset the document names.
  std::string named;
  {
    Parsed first{std::string(bytes)};
    if (!first.out) return page_of(first);
    named = normal_charset(meta_charset(first.out->root));
    if (is_utf8(named)) return page_of(first);
  }
  Parsed again(decoded(bytes, named));
  return page_of(again);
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

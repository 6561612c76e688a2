// The title and main text of a fetched web page: its charset decoded to UTF-8 (iconv), the HTML
// parsed with gumbo, scripts, styles, navigation and other boilerplate left out, paragraph
// breaks kept as line breaks. Pure functions: the fetch itself is writing_routes.cpp's.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace veltra::svc::link {

inline constexpr std::size_t kMaxTitleChars = 200;
inline constexpr std::size_t kMaxTextChars = 20000;

struct Page {
  std::string title;
  std::string text;          // paragraphs one per line; empty when the page holds no readable text
  bool too_complex = false;  // the page passed the parse's memory or time budget (no text then)
};

// The charset a Content-Type value names ("text/html; charset=GBK" gives "gbk"), else "".
std::string charset_from_type(std::string_view content_type);

// `bytes` in `charset` as UTF-8: GBK and GB2312 are read as GB18030, Latin-1 as windows-1252;
// a byte that does not decode becomes U+FFFD. Nothing for a charset iconv does not know.
std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset);

// The page in the HTML `bytes`, decoded by `header_charset` when set, else by a byte-order mark,
// else by the document's own <meta> charset, else as UTF-8. Bounded in memory, time and depth:
// any page, however nested, costs at most a fixed budget and never deep recursion.
Page extract_html(std::string_view bytes, std::string_view header_charset);

// A text/plain page: its lines, trimmed, without empty ones; no title.
Page extract_plain(std::string_view bytes, std::string_view header_charset);

}  // namespace veltra::svc::link

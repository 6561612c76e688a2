// Small text helpers shared by the shell and the service (header values, marker files).
#pragma once
#include <string>
#include <string_view>

namespace veltra {

// `s` without leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
inline std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// `s` with ASCII letters lower-cased; other bytes (UTF-8 included) unchanged.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The number of characters (code points) in UTF-8 text: the bytes that do not continue one.
inline std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace veltra

// Small text helpers shared by the shell and the service (header values, marker files, what the
// administrator's commands print).
#pragma once
#include <cstdint>
#include <ctime>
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

// `s` cut to at most `max` characters, never inside one.
inline std::string utf8_cut(std::string s, std::size_t max) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (n++ == max) {
      s.resize(i);
      break;
    }
  }
  return s;
}

// `s` for a terminal: control bytes (escape sequences included) are shown as \xNN instead of
// acting on it. With `lines`, a line break keeps its line and the next one starts with `indent`.
inline std::string printable(std::string_view s, bool lines = false, std::string_view indent = {}) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (lines && c == '\n') {
      out += '\n';
      out += indent;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Seconds since the epoch as local time, by default "YYYY-MM-DD HH:MM:SS".
inline std::string local_time(std::int64_t secs, const char* format = "%Y-%m-%d %H:%M:%S") {
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  if (std::strftime(buf, sizeof buf, format, &tm) == 0) return "";
  return buf;
}

}  // namespace veltra

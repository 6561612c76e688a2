// Share-link parsing for live/connect.
#include "live/room_link.h"

#include <vector>

#include "text.h"

namespace veltra::svc::live {

namespace {

// Finds a live room's id by plain substring search, without parsing URLs, HTML or JSON.
// share_start takes the pasted text and gives either a link to follow or a bare id; room_in_url
// and room_in_page then search each address and page met on the way. Hosts are looked for in a
// lower-cased copy, so they must be passed in lower case, and an empty host is skipped.
bool digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at `at` when it is 5 to 25 long and not followed by another digit.
std::optional<std::string> digits_at(std::string_view s, std::size_t at, std::size_t min = 5, std::size_t max = 25) {
  std::size_t end = at;
  while (end < s.size() && digit(s[end])) ++end;
  const std::size_t n = end - at;
  if (n < min || n > max) return std::nullopt;
  return std::string(s.substr(at, n));
}

// `host` + "/" + digits, searched in the lower-cased `low`.
std::optional<std::string> after_host(std::string_view low, std::string_view host) {
  // An empty host would make the needle "/" and accept digits after any slash.
  if (host.empty()) return std::nullopt;
  const std::string needle = std::string(host) + "/";
  // Goes on after a hit without usable digits: for the host "h", "h/abc h/12345" still gives
  // 12345.
  for (auto at = low.find(needle); at != std::string_view::npos; at = low.find(needle, at + 1))
    if (auto d = digits_at(low, at + needle.size())) return d;
  return std::nullopt;
}

std::optional<std::string> after_reflow(std::string_view low) {
  for (auto at = low.find("reflow/"); at != std::string_view::npos; at = low.find("reflow/", at + 1))
    if (auto d = digits_at(low, at + 7)) return d;
  return std::nullopt;
}

// Where a link in a share text ends: a blank, a comma, or a Chinese comma or full stop.
std::size_t link_end(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    // Unsigned, because a byte of a Chinese character could be negative as a plain char and would
    // pass for a blank.
    const unsigned char c = static_cast<unsigned char>(s[at]);
    if (c <= 0x20 || c == ',' || c == '"' || c == '<' || c == '>') break;
    if (s.substr(at, 3) == "\xEF\xBC\x8C" || s.substr(at, 3) == "\xE3\x80\x82") break;  // ， 。
    ++at;
  }
  return at;
}

}  // namespace

std::optional<ShareStart> share_start(std::string_view text, const PlatformHosts& hosts) {
  const std::string low = lower(text);
  // npos is the largest value, so a failed find never replaces `best`, and the earliest link of
  // any host wins.
  std::size_t best = std::string::npos;
  for (const std::string* h : {&hosts.short_links, &hosts.main, &hosts.live}) {
    if (h->empty()) continue;
    for (std::string_view scheme : {"https://", "http://"}) {
      auto at = low.find(std::string(scheme) + *h);
      if (at < best) best = at;
    }
  }
  if (best != std::string::npos) {
    // Cut from the original text, since the path of a link can depend on upper and lower case.
    // This needs `lower` to keep every byte's position.
    std::string url(text.substr(best, link_end(text, best) - best));
    while (!url.empty() && (url.back() == ')' || url.back() == ',' || url.back() == '.')) url.pop_back();
    return ShareStart{"", url};
  }
  // A bare room id of 9 to 25 digits, standing on its own.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Starts only at the first digit of a run, so a run of 26 digits is refused whole instead of
    // yielding its last 25.
    if (!digit(text[i]) || (i > 0 && digit(text[i - 1]))) continue;
    if (auto d = digits_at(text, i, 9, 25)) return ShareStart{*d, ""};
  }
  return std::nullopt;
}

std::optional<std::string> room_in_url(std::string_view url, const PlatformHosts& hosts) {
  const std::string low = lower(url);
  // An id after the live host is preferred to one after "reflow/".
  if (auto d = after_host(low, hosts.live)) return d;
  return after_reflow(low);
}

std::optional<std::string> room_in_page(std::string_view page, const PlatformHosts& hosts) {
  // "roomId" : "123…"
  for (auto at = page.find("\"roomId\""); at != std::string_view::npos; at = page.find("\"roomId\"", at + 1)) {
    // 8 is the length of "roomId" with its two quotes.
    std::size_t i = at + 8;
    while (i < page.size() && (page[i] == ' ' || page[i] == '\t')) ++i;
    if (i >= page.size() || page[i] != ':') continue;
    ++i;
    while (i < page.size() && (page[i] == ' ' || page[i] == '\t')) ++i;
    if (i >= page.size() || page[i] != '"') continue;
    // The closing quote must follow the digits directly, so "12345x" is passed over and the search
    // goes on.
    if (auto d = digits_at(page, i + 1); d && i + 1 + d->size() < page.size() && page[i + 1 + d->size()] == '"')
      return d;
  }
  const std::string low = lower(page);
  for (auto at = low.find("room_id"); at != std::string::npos; at = low.find("room_id", at + 1)) {
    std::size_t i = at + 7;
    if (i >= low.size() || (low[i] != '=' && low[i] != ':')) continue;
    ++i;
    if (i < low.size() && (low[i] == '"' || low[i] == '\'')) ++i;
    // Accepts room_id=12345 as well as room_id:'12345'; a closing quote isn't required here.
    if (auto d = digits_at(low, i)) return d;
  }
  return after_host(low, hosts.live);
}

}  // namespace veltra::svc::live

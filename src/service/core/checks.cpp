// Request checks: query decoding, channel names, JSON content type, origin policy.
#include "checks.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "assets.h"
#include "identity.h"
#include "text.h"

namespace veltra::svc {

namespace {

// Splits "host[:port]" (host may be "[v6]"); port is empty when absent.
void split_host_port(std::string_view hp, std::string_view& host, std::string_view& port) {
  // Both results are views into hp, so its text must outlive them. "[::1]:8080" gives host
  // "[::1]", brackets kept, and port "8080".
  port = {};
  if (hp.starts_with('[')) {
    auto close = hp.find(']');
    // An unclosed bracket makes the whole text the host, which is_ip_literal then fails to parse.
    if (close == std::string_view::npos) {
      host = hp;
      return;
    }
    host = hp.substr(0, close + 1);
    if (close + 1 < hp.size() && hp[close + 1] == ':') port = hp.substr(close + 2);
    return;
  }
  // IPv6 addresses need their brackets here: a bare "::1" would split at its last colon into ":"
  // and "1".
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) {
    host = hp;
  } else {
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
  }
}

bool is_ip_literal(std::string_view host) {
  boost::system::error_code ec;
  // make_address takes an IPv6 address without brackets. The overload with an error code reports a
  // plain host name through ec instead of throwing.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace

std::string_view target_path(std::string_view target) {
  auto q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

// The first matching pair wins, so "a=1&a=2" gives "1" for a. Keys are compared as sent, without
// decoding. A key with no "=" gives an empty text, which differs from an absent key.
std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    // Advanced before the key is compared, so that the continue below cannot loop on the same
    // pair.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto k = pair.substr(0, eq);
    if (k != key) continue;
    std::string v(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    // Must come before percent-decoding, or an encoded plus would become a space as well:
    // "a%2Bb+c" has to give "a+b c".
    std::replace(v.begin(), v.end(), '+', ' ');
    return percent_decode(v);
  }
  return std::nullopt;
}

result<void> check_channel(std::string_view name) {
  if (name.empty()) return error{"缺少频道名（chan）"};
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    unsigned cp = c;
    // The sequence length follows from the lead byte; 0 marks a stray continuation byte or a byte
    // that cannot start a sequence.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > name.size()) return error{"频道名不是有效的 UTF-8 文本"};
    if (n > 1) {
      // Keeps the payload bits of the lead byte, four of them when n is 3. For E4 BD A0, cp goes
      // from 0x4 to 0x13D to 0x4F60.
      cp = c & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(name[i + k]);
        if ((cc & 0xC0) != 0x80) return error{"频道名不是有效的 UTF-8 文本"};
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    // U+FFFD is what percent-decoding leaves for broken sequences.
    if (cp == 0xFFFD) return error{"频道名不是有效的 UTF-8 文本"};
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
      return error{"频道名不能包含控制字符"};
    // Invisible and direction-changing characters make two different channels look the same.
    if (cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 || cp == 0x180E ||
        (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
        cp == 0x3164 || cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFFB) ||
        (cp >= 0x1D173 && cp <= 0x1D17A) || (cp >= 0xE0000 && cp <= 0xE0FFF))
      return error{"频道名不能包含不可见字符或文字方向控制字符"};
    i += n;
    ++chars;
  }
  // Code points are counted, not bytes, so 128 Chinese characters (384 bytes) still pass.
  if (chars > kMaxChannelChars) return error{"频道名太长（最多 128 个字符）"};
  return {};
}

// One pass without recursion, so the depth of the text costs no stack. {"a":[1,{"b":"[["}]} gives
// 3, as the brackets inside the string do not count.
std::size_t json_nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth above zero keeps the unsigned counter from wrapping on stray closing
      // brackets.
      --depth;
    }
  }
  return deepest;
}

bool is_json_content_type(std::string_view value) {
  auto semi = value.find(';');
  // Without a semicolon, substr takes the whole value. Trimming removes the blank in
  // "application/json ; charset=utf-8".
  return lower(trim(value.substr(0, semi))) == "application/json";
}

std::string url_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto scheme = lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return {};
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  auto hostport = rest.substr(0, end);
  // Addresses carrying user information are refused, because the text before "@" is not the host.
  if (hostport.empty() || hostport.find('@') != std::string_view::npos) return {};
  return scheme + "://" + lower(hostport);
}

OriginPolicy::OriginPolicy(std::uint16_t port, std::vector<std::string> local_hosts, std::string_view public_url)
    : port_(port) {
  local_hosts.push_back("localhost");
  for (const auto& h : local_hosts) origins_.push_back("http://" + lower(h) + ":" + std::to_string(port));
  origins_.push_back(std::string(kAssetOrigin));
  // An empty or non-http address adds no origin and leaves public_host_ empty, so is_public_host
  // then answers false for every header.
  if (auto o = url_origin(public_url); !o.empty()) {
    origins_.push_back(o);
    public_host_ = o.substr(o.find("://") + 3);
  }
}

bool OriginPolicy::is_public_host(std::string_view host_header) const {
  if (public_host_.empty()) return false;
  auto hp = lower(trim(host_header));
  if (hp == public_host_) return true;
  // The public address without a port also arrives as host:443 or host:80 from some clients.
  std::string_view ph, pp, h, p;
  split_host_port(public_host_, ph, pp);
  split_host_port(hp, h, p);
  // Applies only when the public address was given without a port; with one, just the exact match
  // above counts.
  return pp.empty() && h == ph && (p == "80" || p == "443");
}

bool OriginPolicy::host_allowed(std::string_view host_header) const {
  auto hp = lower(trim(host_header));
  if (hp.empty()) return true;
  if (is_public_host(hp)) return true;
  std::string_view host, port;
  split_host_port(hp, host, port);
  // The port is ignored, so "localhost:9999" passes whatever port is bound. Any other name is
  // refused.
  return host == "localhost" || is_ip_literal(host);
}

bool OriginPolicy::origin_allowed(std::string_view origin) const {
  auto o = lower(trim(origin));
  // The whole origin has to match, scheme and port included; unlike Host, an IP literal alone is
  // not enough.
  return std::find(origins_.begin(), origins_.end(), o) != origins_.end();
}

}  // namespace veltra::svc

// Request checks that do not need the network: query parameters, channel names, body types and
// the origin policy (which pages may drive the service, and under which Host names it answers).
// Pure functions and one small class; the HTTP session applies them in one place.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace veltra::svc {

inline constexpr std::size_t kMaxChannelChars = 128;

// The decoded value of `key` in a request target's query ("/rc/cmd?chan=a%20b"); '+' counts as a
// space as in form encoding. Nothing when the key is absent.
std::optional<std::string> query_param(std::string_view target, std::string_view key);

// The path of a request target without its query.
std::string_view target_path(std::string_view target);

// A channel name the relay accepts: not empty, at most 128 characters, valid UTF-8 without
// control characters, invisible characters or bidirectional controls. The error text is Chinese, for the reply's `err`.
result<void> check_channel(std::string_view name);

// How deeply the arrays and objects of a JSON text nest (strings skipped); the text need not be
// valid. Callers refuse texts deeper than kMaxJsonNesting before parsing them.
inline constexpr std::size_t kMaxJsonNesting = 64;
std::size_t json_nesting(std::string_view text);

// Whether a Content-Type header names JSON ("application/json", any case, parameters allowed).
bool is_json_content_type(std::string_view value);

// Which origins may call the service across origins and which Host names it answers to.
// A page elsewhere must neither drive the service (Origin) nor reach it through a name that it
// controls and points at this machine (DNS rebinding, checked through Host).
class OriginPolicy {
 public:
  // `port`: the bound port. `local_hosts`: the machine's own addresses as Host spells them
  // ("127.0.0.1", "192.168.1.5", "[::1]"). `public_url`: the internet address from the
  // settings, or empty.
  OriginPolicy(std::uint16_t port, std::vector<std::string> local_hosts, std::string_view public_url);

  // A Host header is acceptable when it is an IP literal (a rebinding page cannot use one),
  // "localhost", or the public address's host; a missing header comes from a program.
  bool host_allowed(std::string_view host) const;

  // An Origin is acceptable when it is the shell's asset origin, one of the service's own
  // origins (local addresses with the bound port) or the public address's origin.
  bool origin_allowed(std::string_view origin) const;

  // Whether a Host header names the public address (traffic that came through a tunnel).
  bool is_public_host(std::string_view host) const;

 private:
  std::uint16_t port_;
  std::vector<std::string> origins_;
  std::string public_host_;  // lower-case host[:port] of the public address
};

// "http://host:port" of a URL, lower-cased scheme and host; empty when it is not http(s).
std::string url_origin(std::string_view url);

}  // namespace veltra::svc

// The live assistant's service side: its shared state (the comment hub, the local key, the
// viewer-login flags of the local assistant, the collector daemon's pairing) and the checks its
// paths share. One Live per service, made before the routes are added.
//
// Thread: the network thread, except where a function says otherwise.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/service.h"
#include "live/collector_runner.h"
#include "live/comment_hub.h"
#include "live/daemon.h"
#include "relay/pairing.h"

namespace veltra::svc::live {

// The header that carries the local key.
inline constexpr std::string_view kLocalKeyHeader = "X-TP-Local-Key";

// The relay hub's channel of the local comment stream. Relay channel names never hold control
// characters, so no page can join or post to it through /rc.
inline constexpr std::string_view kStreamChannel = "\x01live-comments";

// The local assistant's reports of viewer logins, by sid: short-lived and bounded.
class HelperLogins {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxSids = 1000;
  static constexpr std::chrono::minutes kLifetime{10};

  void report(const std::string& sid, bool logged, Clock::time_point now = Clock::now());
  bool logged(const std::string& sid, Clock::time_point now = Clock::now());

 private:
  void sweep(Clock::time_point now);
  struct Entry {
    bool logged;
    Clock::time_point at;
  };
  std::map<std::string, Entry> sids_;
};

// A sid as the pages make it: 1 to 64 characters of [0-9a-z].
bool valid_sid(std::string_view sid);

struct Live {
  explicit Live(Service& svc);
  ~Live();

  PairingKey local_key;  // loaded by main before the service serves
  CommentHub comments;
  HelperLogins helper;
  std::unique_ptr<CommentSink> stream_sink;     // the local comment stream
  std::unique_ptr<Daemon> daemon;               // made with the daemon's routes
  std::unique_ptr<CollectorRunner> collectors;  // made with the collector's control routes
};

// Nothing when `req` comes from this computer and carries the local key; else the refusal:
// 403 from another machine, 401 without the key or with a wrong one (the collector then asks
// for the key again). For every path that needs the local key, the collector's control included.
std::optional<Reply> check_local_key(const Request& req, const Context& ctx, Service& svc);

}  // namespace veltra::svc::live

// The collector daemon inside the service: its own port (8791, or the first free one up to
// 8800), HTTP paths for the pages (/api/features, /solvane/pair, /solvane/qr, /solvane/collect)
// and the WebSocket /solvane on which paired pages receive comments. Pages pair with an 8-digit
// code that changes every 5 minutes and get a long-lived token; guesses are limited per address.
//
// Thread: the network thread only.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/guard.h"
#include "core/service.h"

namespace veltra::svc::live {

inline constexpr int kProto = 1;
inline constexpr std::uint16_t kDaemonPort = 8791, kDaemonLastPort = 8800;
inline constexpr std::size_t kMaxDaemonConnections = 256;
inline constexpr std::size_t kMaxDaemonPerAddress = 16;
inline constexpr std::size_t kMaxSubscribedRooms = 32;

class DaemonConnection;

class Daemon {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Daemon(Service& svc);

  // The code in effect (a new one once its period is over). VELTRA_PAIR_CODE_MS shortens the
  // period (5 minutes) and VELTRA_COLLECTOR_AUTH_MS the time to authenticate (10 s), for tests.
  const std::string& pair_code(Clock::time_point now = Clock::now());
  bool code_matches(std::string_view code, Clock::time_point now = Clock::now());
  std::chrono::milliseconds auth_deadline() const { return auth_deadline_; }

  // Guesses of codes and tokens per address.
  RateLimit guesses{10, 0.5};

  // The capture's state as `status` reports it; whoever starts or stops a capture sets it.
  void set_capture(bool collecting, std::string room);
  // The number of capture profiles for `hello`; the collector's control sets it.
  std::function<std::size_t()> profile_count = [] { return std::size_t(0); };
  // Starts a capture of `room` for /solvane/collect; unset until the collector's control is
  // there, and then the path answers that it cannot capture yet.
  std::function<asio::awaitable<Reply>(std::string room)> collect;

  std::string device_name() const;
  std::size_t connections() const { return all_.size(); }
  bool can_open(const boost::asio::ip::address& peer) const;

  // Connection bookkeeping, from DaemonConnection.
  void opened(DaemonConnection* c);
  void authenticated(DaemonConnection* c);
  void closed(DaemonConnection* c);

  // Drops connected pages whose token the administrator revoked (checked every 2 s) until stop().
  void start();
  void stop();

  std::string status_message() const;
  std::string hello_message() const;

  Service& svc;

 private:
  void broadcast_status();
  asio::awaitable<void> watch_revocations();

  std::string code_;
  Clock::time_point code_at_{};
  std::chrono::milliseconds period_, auth_deadline_;
  std::set<DaemonConnection*> all_, authed_;
  bool collecting_ = false;
  std::string room_;
  asio::steady_timer revoke_timer_;
  bool stopped_ = false;
};

// The daemon's port: the routes above.
void add_daemon_routes(Service& s);

}  // namespace veltra::svc::live

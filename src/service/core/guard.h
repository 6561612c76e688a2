// Admission limits that protect the service from a flood on the network: open connections per
// peer address and in all (with a reserve for this computer), a per-address token bucket for
// expensive requests and a per-account limit for the work one account may start. The limits
// can be lowered through the environment for tests.
//
// Thread: the network thread only.
#pragma once
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace veltra::svc {

struct Limits {
  std::size_t connections_per_address = 128;      // above the 64 event streams an address may hold
  std::size_t connections = 4096;                 // from other machines, in all
  std::size_t loopback_reserve = 256;             // on top of `connections`, for this computer's pages
  std::chrono::milliseconds idle_timeout{10000};  // a connection that sends no request
  std::size_t max_queued_bytes = 128u << 20;      // stream messages alive in all, each counted once
};

// The limits above, with VELTRA_MAX_CONNECTIONS, VELTRA_IDLE_TIMEOUT_MS and
// VELTRA_MAX_QUEUED_BYTES applied when set; `connections` is also kept below the descriptor limit.
Limits limits_from_env();

// Counts open connections. A Slot holds one place until it is destroyed; the counts outlive
// the Connections object if a session ends later (at exit).
class Connections {
  struct State {
    std::map<boost::asio::ip::address, std::size_t> per_address;
    std::size_t remote = 0, local = 0;
  };

 public:
  class Slot {
   public:
    Slot() = default;
    Slot(std::shared_ptr<State> s, boost::asio::ip::address a) : state_(std::move(s)), addr_(a) {}
    Slot(Slot&& o) noexcept = default;
    Slot& operator=(Slot&& o) noexcept;
    ~Slot();

   private:
    void release();
    std::shared_ptr<State> state_;
    boost::asio::ip::address addr_;
  };

  explicit Connections(const Limits& limits) : limits_(limits) {}

  // A place for a new connection from `peer`, or nothing when its address or the service is full.
  std::optional<Slot> open(const boost::asio::ip::address& peer);
  std::size_t size() const { return state_->remote + state_->local; }

 private:
  const Limits& limits_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Per account, whose requests may come from several machines (the buckets below count
// addresses): requests started in the current minute, and requests running, per account and
// in all. A running request holds a Slot.
class AccountLimit {
  struct State {
    std::map<std::int64_t, int> running;
    int running_all = 0;
  };

 public:
  using clock = std::chrono::steady_clock;
  struct Rules {
    int per_minute;  // started in one minute's window
    int at_once;     // running for one account
    int all;         // running in all
    // An account's share of `all`: past it, an account waits (AtOnce) once three quarters of
    // `all` run, so that a few accounts cannot hold every place. 0: no share.
    int share = 0;
  };
  // Why a request was not admitted, checked in this order.
  enum class Refused { None, All, AtOnce, Minute };

  class Slot {
   public:
    Slot(std::shared_ptr<State> s, std::int64_t uid);
    Slot(Slot&& o) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    std::shared_ptr<State> state_;
    std::int64_t uid_ = 0;
  };

  struct Taken {
    std::optional<Slot> slot;  // set when admitted
    Refused why = Refused::None;
    std::int64_t wait_secs = 0;  // for Minute: until the window ends
  };

  explicit AccountLimit(Rules rules) : rules_(rules) {}
  // Admits one request of `uid` (counting it in the minute) or says why not.
  Taken take(std::int64_t uid, clock::time_point now = clock::now());
  int running(std::int64_t uid) const;
  int running_all() const { return state_->running_all; }

 private:
  struct Window {
    clock::time_point start;
    int count = 0;
  };
  Rules rules_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::map<std::int64_t, Window> windows_;
  clock::time_point swept_{};
};

// A token bucket per address: `burst` requests (or bytes) at once, then `per_second`.
class RateLimit {
 public:
  RateLimit(double burst, double per_second) : burst_(burst), rate_(per_second) {}
  // Takes `cost` tokens for `peer`; false (nothing taken) when its bucket holds fewer.
  bool take(const boost::asio::ip::address& peer, std::chrono::steady_clock::time_point now, double cost = 1);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
  };
  double burst_, rate_;
  std::map<boost::asio::ip::address, Bucket> buckets_;
};

}  // namespace veltra::svc

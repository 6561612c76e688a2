// The relay's registry and fan-out: channels of open event streams, counted per role and per
// peer address. Fan-out sits behind this one class so that a shared backend (one hub per machine
// over a message bus) can replace it without touching the sessions.
//
// Thread: the network thread only (every caller runs on the io_context's one thread), which is
// also what keeps every subscriber's view of a channel in one order.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.h"

namespace veltra::svc {

enum class Role { Main, Remote };

inline constexpr std::size_t kMaxStreamsPerAddress = 32;
inline constexpr std::size_t kMaxStreams = 20000;
// A prompter channel holds a stage, a workbench and a few phones. Past this many streams an
// arrival is no longer announced, so a crowded channel costs each arrival a bounded amount of work
// (its pages still see presence through /status).
inline constexpr std::size_t kMaxAnnounced = 64;

// One open event stream as the hub sees it. The session owns it; the hub keeps a pointer from
// add() until remove().
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Queues an already framed chunk. Must not call back into the hub synchronously.
  virtual void deliver(std::string_view frame) = 0;
  // Closes the stream at the next safe point, logging `why` (must not call back into the hub).
  virtual void evict(std::string_view why) = 0;
  // Called by the hub's ticker: send a comment line when nothing was written for `idle`,
  // close when a write has been stuck for `stall`.
  virtual void tick(std::chrono::steady_clock::time_point now, std::chrono::milliseconds idle,
                    std::chrono::milliseconds stall) = 0;

 private:
  friend class Hub;
  std::string channel_;
  Role role_ = Role::Main;
  boost::asio::ip::address peer_;
  bool own_ = false;
  bool paired_ = false;
  std::size_t slot_ = 0;
  std::size_t queued_ = 0;  // as last reported through Hub::queued()
};

class Hub {
 public:
  struct Counts {
    std::size_t main = 0, remote = 0;
  };

  Hub(boost::asio::io_context& ioc, std::chrono::milliseconds heartbeat);

  // Whether one more stream from `peer` is allowed; the error text is Chinese. Streams that our
  // own pages opened (`own`) and the others have separate allowances per address, so streams a
  // foreign page opens cannot use up those of the stage on the same computer.
  result<void> can_open(const boost::asio::ip::address& peer, bool own) const;

  // Registers `s` on `channel`, then sends `connected` to every other subscriber of the channel:
  // a stage must hear of a workbench and a workbench of a stage, though both count as main.
  // `paired`: opened from another machine with the pairing key.
  void add(Subscriber* s, const std::string& channel, Role role, bool own, const boost::asio::ip::address& peer,
           bool paired = false);
  void remove(Subscriber* s);

  // A subscriber's queue now holds `bytes`. Past the total limit the subscribers with the
  // longest queues (the slowest readers) are evicted until the total is back under 3/4 of it.
  void queued(Subscriber* s, std::size_t bytes);
  void set_max_queued(std::size_t bytes) { max_queued_ = bytes; }
  std::size_t queued_total() const { return queued_total_; }

  // Delivers `body` as one event to every subscriber of `channel`; returns how many.
  std::size_t publish(const std::string& channel, std::string_view body);

  // Closes every stream opened with the pairing key (the key was renewed); returns how many.
  std::size_t drop_paired();

  Counts counts(const std::string& channel) const;
  std::size_t size() const { return total_; }

  void stop();

 private:
  struct Channel {
    std::vector<Subscriber*> subs;
    Counts counts;
  };
  void schedule_tick();

  boost::asio::steady_timer timer_;
  std::chrono::milliseconds heartbeat_;
  std::unordered_map<std::string, Channel> channels_;
  void evict_slowest();

  std::map<std::pair<boost::asio::ip::address, bool>, std::size_t> per_address_;
  std::size_t total_ = 0;
  std::size_t queued_total_ = 0, max_queued_ = std::size_t(128) << 20;
  bool evicting_ = false;
  bool stopped_ = false;
};

// The event-stream frame of one message: each line of `body` as a "data:" line, then a blank
// line. Line breaks of any style (CRLF, CR, LF) become LF, the one change a browser would make.
std::string sse_frame(std::string_view body);

}  // namespace veltra::svc

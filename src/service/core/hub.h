// The relay's registry and fan-out: channels of open streams, counted per role and per peer
// address. Fan-out sits behind this one class so that a shared backend (one hub per machine over
// a message bus) can replace it without touching the sessions. The hub knows no transport: it
// hands every subscriber the same immutable message, and each session type (event stream,
// WebSocket) frames it itself.
//
// Thread: the network thread only (every caller runs on the io_context's one thread), which is
// also what keeps every subscriber's view of a channel in one order.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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

// Past this many queued bytes a subscriber is too slow to follow; it is dropped (and its client
// reconnects) rather than let its queue grow without end. Room for a few of the largest relay
// posts (1 MiB each).
inline constexpr std::size_t kMaxQueuedBytes = 4 << 20;

// One message's bytes, and what a framing needs to know of them, found once for all subscribers.
struct Payload {
  std::string bytes;
  bool one_line = true;  // no CR or LF
};

// One message as every subscriber of a channel receives it: a single immutable copy, shared by
// every queue that holds it. Made by Hub::make_message, its bytes count towards the hub's total
// until the last holder lets go of it (the write that sent it has really finished), not when a
// queue forgets it. Held and released on the network thread only.
using Message = std::shared_ptr<const Payload>;

// The bytes of every message alive; outlives the hub (a message may be released after it).
struct MessageLedger {
  std::size_t bytes = 0;
};

// One open stream as the hub sees it. The session owns it; the hub keeps a pointer from add()
// until remove().
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Queues a message (the raw body; the session frames it). Must not call back into the hub
  // synchronously except through queued() and make_message().
  virtual void deliver(const Message& msg) = 0;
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
  bool closing_ = false;    // reported closing: what it holds is on its way out
};

// The bounded output queue of one stream session: the messages waiting and those of the write
// in flight, each with the session's framing cost. Past `max` bytes the reader is too slow and
// push() refuses (the session then closes: its client reconnects). The messages of the write in
// flight are held until end_write(), when the kernel has taken them or the write failed.
class SendQueue {
 public:
  struct Item {
    Message msg;
    std::uint8_t kind = 0;  // what the session makes of it (an event, raw bytes, ...)
    std::size_t cost = 0;   // its bytes with the session's framing
  };
  explicit SendQueue(std::size_t max) : max_(max) {}

  // False (nothing queued) when the waiting bytes would pass the bound.
  bool push(Message msg, std::uint8_t kind, std::size_t cost);
  bool has_waiting() const { return !waiting_.empty(); }
  bool writing() const { return !in_flight_.empty(); }
  // Moves every waiting message into the write in flight and returns them, oldest first.
  const std::vector<Item>& start_write();
  void end_write();
  // Forgets the waiting messages (the write in flight keeps its own until end_write()).
  void drop_waiting();
  std::size_t waiting_bytes() const { return waiting_bytes_; }
  std::size_t bytes() const { return waiting_bytes_ + in_flight_bytes_; }

 private:
  std::size_t max_;
  std::vector<Item> waiting_, in_flight_;
  std::size_t waiting_bytes_ = 0, in_flight_bytes_ = 0;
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

  // A subscriber's queue now holds `bytes` (framing included, shared messages counted in full).
  // Ranks the slowest readers and is the moment the total is checked. A closing subscriber
  // keeps reporting, after remove() too, until its write in flight has ended and it reports 0:
  // until then its bytes are still in the total, and eviction counts them as on their way out.
  void queued(Subscriber* s, std::size_t bytes, bool closing = false);
  // The bound on the bytes of all live messages together. Past it the subscribers with the
  // longest queues (the slowest readers) are evicted until what they hold would bring the total
  // back under 3/4 of it.
  void set_max_queued(std::size_t bytes) { max_queued_ = bytes; }
  // The bytes of every live message, each counted once however many queues hold it.
  std::size_t queued_total() const { return ledger_->bytes; }

  // A message whose bytes count towards the total while it lives: what sessions queue, the
  // published bodies and anything a session frames itself.
  Message make_message(std::string bytes);

  // Delivers `body` as one message to every subscriber of `channel`; returns how many.
  std::size_t publish(const std::string& channel, std::string body);
  std::size_t publish(const std::string& channel, const Message& msg);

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
  void check_total();
  void evict_slowest();

  std::map<std::pair<boost::asio::ip::address, bool>, std::size_t> per_address_;
  std::size_t total_ = 0;
  std::shared_ptr<MessageLedger> ledger_ = std::make_shared<MessageLedger>();
  std::size_t releasing_ = 0;  // reported by closing subscribers
  std::size_t max_queued_ = std::size_t(128) << 20;
  bool evicting_ = false;
  bool stopped_ = false;
};

// The event-stream frame of one message: each line of `body` as a "data:" line, then a blank
// line. Line breaks of any style (CRLF, CR, LF) become LF, the one change a browser would make.
std::string sse_frame(std::string_view body);

}  // namespace veltra::svc

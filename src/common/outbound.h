// Outbound HTTP to addresses a user chose (the model relay): URL and address checks, and one
// thread that runs every transfer through a libcurl multi handle and hands what arrives to the
// network thread as it arrives.
//
// Threads: Fetcher owns its own thread; a FetchJob's queue is read and written on the network
// thread only (the fetch thread posts to it); cancel() may be called from the network thread.
#pragma once
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "result.h"

namespace veltra::svc {

// An address anyone on the internet could hold: not loopback, private, link-local, CGNAT,
// multicast, unspecified, broadcast, documentation or reserved; IPv4-mapped, IPv4-compatible
// and NAT64 addresses are judged by the IPv4 address inside.
bool is_public_address(const boost::asio::ip::address& a);
// 127.0.0.0/8 and ::1 (also as IPv4-mapped).
bool is_loopback_address(const boost::asio::ip::address& a);
// Whether `a` is one of this machine's own addresses (any interface, any family) or lies in an
// on-link IPv6 prefix of one of its interfaces (a LAN device's global address): such addresses
// count as public by their class, yet they are this machine or its network. Read from the
// interfaces at most every few seconds; safe from any thread.
bool is_own_network(const boost::asio::ip::address& a);

// Which peers a transfer may connect to: public addresses, loopback ones, (a test-only switch
// of the service) public or loopback, or any: an endpoint the administrator configured (the SMS
// gateway may be on the local network).
enum class Reach { Public, Loopback, PublicOrLoopback, Any };
bool reach_allows(Reach r, const boost::asio::ip::address& a);

struct Target {
  std::string url;     // as curl will request it
  std::string scheme;  // "http" or "https"
  std::string host;    // as the URL spells it, IPv6 without brackets
  std::uint16_t port = 0;
};

// An http or https URL with a host and no user name or password; else a Chinese error.
result<Target> parse_target(std::string_view url);

// The addresses of `t`'s host (the literal itself when it is one; none when the name does not
// resolve) and the first of them that `reach` allows, as the one address to connect to.
struct Resolved {
  std::vector<boost::asio::ip::address> found;
  std::optional<std::string> allowed;
};
boost::asio::awaitable<Resolved> resolve_target(const Target& t, Reach reach);

struct FetchLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds first_byte{60000};  // from the start to the first byte of the answer body
  std::chrono::milliseconds idle{60000};        // between two pieces of the body
  std::chrono::milliseconds total{600000};
  std::size_t max_bytes = 8u << 20;  // the answer body; past it the transfer ends as too_large
};

struct FetchRequest {
  Target target;
  std::string address;  // the one resolved address to connect to
  Reach reach = Reach::Public;
  bool post = true;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"; never logged
  FetchLimits limits;
  std::string ca_file;  // trusted besides the system's store (the shell's test-only CA); "" for none
};

// How a transfer ended.
enum class FetchEnd { Running, Done, Refused, Timeout, FirstByteTimeout, IdleTimeout, TooLarge, Cancelled, Failed };

// One transfer as the network thread sees it: the answer's head, then body pieces, then the end.
class FetchJob {
 public:
  explicit FetchJob(boost::asio::any_io_executor ex)
      : wake_(ex, std::chrono::steady_clock::time_point::max()), ex_(ex) {}

  // Network thread: suspends until the job has news (head, data or end) since the last take.
  boost::asio::awaitable<void> wait();
  // Network thread: the body bytes received and not yet taken, as one string.
  std::string take();
  void notify() { wake_.cancel(); }
  // Network thread: queues a piece of the body and wakes the reader.
  void push(std::string piece);
  const boost::asio::any_io_executor& executor() const { return ex_; }

  bool has_head = false;
  long status = 0;
  std::string content_type;
  std::string location;     // for a redirect: the absolute address it points to (never followed here)
  std::string retry_after;  // the answer's Retry-After header, as sent
  FetchEnd end = FetchEnd::Running;
  std::string error;  // for Failed: what went wrong, in Chinese
  std::size_t queued = 0;

  // Set by the fetch thread as the transfer goes; read there only.
  struct Progress {
    std::chrono::steady_clock::time_point start, last_data;
    bool got_data = false, head_sent = false;
    std::size_t bytes = 0;
    FetchEnd reason = FetchEnd::Running;
  } progress;
  FetchRequest req;
  std::atomic<bool> cancelled{false};

 private:
  std::deque<std::string> pieces_;
  boost::asio::steady_timer wake_;
  boost::asio::any_io_executor ex_;
};

// Ends every transfer of every Fetcher (fetch_once's too) and stops their threads, before the
// program stops: no shutdown waits for a slow peer. Fetchers made afterwards end each transfer
// at once as Cancelled. Any thread; once per process.
void stop_outbound();

class Fetcher {
 public:
  Fetcher();
  ~Fetcher();  // cancels what runs and joins the thread
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // Starts `req`; the job's executor receives its events.
  std::shared_ptr<FetchJob> start(boost::asio::any_io_executor ex, FetchRequest req);
  // Ends a running transfer soon; its end becomes Cancelled. Any thread.
  void cancel(const std::shared_ptr<FetchJob>& job);

 private:
  void run();
  void halt();  // stops the thread and joins it; the caller holds the registry's lock
  friend void stop_outbound();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

// What a transfer run to its end brought: the head, the body (up to the request's max_bytes) and
// how it ended.
struct FetchResult {
  FetchEnd end = FetchEnd::Failed;
  long status = 0;  // 0 when no answer came
  std::string content_type, location, body;
  std::string error;  // for Failed: what went wrong, in Chinese
};

// Runs `req` to its end on the calling thread, under the same rules and clocks as Fetcher (it
// blocks: for worker threads, the SMS gateway and the shell's updater). Without an `address`
// the host is resolved here and the first address `req.reach` allows is used; none is Refused.
FetchResult fetch_once(FetchRequest req);

}  // namespace veltra::svc

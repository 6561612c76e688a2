// Bounds for the account paths: a semaphore that limits how many password hashes run on the
// worker pool at once (so SQLite and file work always find a free thread), and fixed-window
// counters per key (address, phone) for rate limits.
// Thread safety: both live on the network thread and are used only there.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace veltra::svc {

class AsyncSemaphore {
 public:
  AsyncSemaphore(boost::asio::any_io_executor ex, int slots, std::size_t max_waiting)
      : ex_(std::move(ex)), free_(slots), max_waiting_(max_waiting) {}

  // Holds one slot until destroyed.
  class Permit {
   public:
    explicit Permit(AsyncSemaphore* s = nullptr) : s_(s) {}
    Permit(Permit&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (s_) s_->release();
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    AsyncSemaphore* s_;
  };

  // Waits for a slot in arrival order; an empty permit when too many already wait (the caller
  // answers "busy" instead of queueing without bound).
  boost::asio::awaitable<Permit> acquire();
  std::size_t waiting() const { return waiters_.size(); }

 private:
  void release();
  boost::asio::any_io_executor ex_;
  int free_;
  std::size_t max_waiting_;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

class RateLimiter {
 public:
  using clock = std::chrono::steady_clock;
  // Counts one event for `key`; false when `limit` events already fell in the current window
  // of `window` (the event is then not counted). `retry_after` receives the seconds left.
  bool allow(const std::string& key, int limit, std::chrono::seconds window, std::int64_t* retry_after = nullptr);

 private:
  struct Window {
    clock::time_point start;
    std::chrono::seconds length;
    int count = 0;
  };
  std::unordered_map<std::string, Window> windows_;
  clock::time_point swept_{};
};

}  // namespace veltra::svc

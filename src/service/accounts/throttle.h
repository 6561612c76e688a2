// A semaphore that limits how many password hashes run on the worker pool at once, so that
// SQLite and file work always find a free thread. (Rate limits per address are guard.h's.)
// Thread safety: it lives on the network thread and is used only there.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>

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

}  // namespace veltra::svc

// The hash-slot semaphore.
#include "throttle.h"

#include "compat.h"

namespace veltra::svc {

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  if (free_ > 0 && waiters_.empty()) {
    --free_;
    co_return Permit(this);
  }
  if (waiters_.size() >= max_waiting_) co_return Permit();
  auto t = std::make_shared<boost::asio::steady_timer>(ex_, boost::asio::steady_timer::time_point::max());
  waiters_.push_back(t);
  co_await t->async_wait(use_tuple);  // woken by release() through cancel(): the slot is ours
  co_return Permit(this);
}

void AsyncSemaphore::release() {
  if (waiters_.empty()) {
    ++free_;
    return;
  }
  auto next = waiters_.front();
  waiters_.pop_front();
  next->cancel();
}

}  // namespace veltra::svc

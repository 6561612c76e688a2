// The hash-slot semaphore and the rate-limit windows.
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

bool RateLimiter::allow(const std::string& key, int limit, std::chrono::seconds window, std::int64_t* retry_after) {
  auto now = clock::now();
  // The table is bounded by sweeping ended windows now and then, and dropped whole past a cap
  // (a flood of addresses then forgets counts rather than exhausting memory).
  if (now - swept_ > std::chrono::minutes(1) || windows_.size() > 200000) {
    std::erase_if(windows_, [&](const auto& kv) { return now - kv.second.start >= kv.second.length; });
    if (windows_.size() > 200000) windows_.clear();
    swept_ = now;
  }
  auto& w = windows_[key];
  if (w.count == 0 || now - w.start >= w.length) {
    w.start = now;
    w.length = window;
    w.count = 0;
  }
  if (w.count >= limit) {
    if (retry_after)
      *retry_after = std::chrono::duration_cast<std::chrono::seconds>(w.start + w.length - now).count() + 1;
    return false;
  }
  ++w.count;
  return true;
}

}  // namespace veltra::svc

// The hash-slot semaphore: arrival order, bounded waiting.
#include "accounts/throttle.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <vector>

#include "compat.h"
#include "core/guard.h"

using namespace veltra::svc;

TEST(AsyncSemaphore, HandsSlotsOutInArrivalOrderAndRefusesBeyondTheQueue) {
  asio::io_context ioc;
  AsyncSemaphore sem(ioc.get_executor(), 1, 2);
  std::vector<int> order;
  std::vector<std::unique_ptr<AsyncSemaphore::Permit>> held;
  int refused = 0;
  auto take = [&](int id) -> asio::awaitable<void> {
    auto p = co_await sem.acquire();
    if (!p) {
      ++refused;
      co_return;
    }
    order.push_back(id);
    held.push_back(std::make_unique<AsyncSemaphore::Permit>(std::move(p)));
  };
  for (int i = 0; i < 4; ++i) asio::co_spawn(ioc, take(i), asio::detached);
  ioc.poll();  // waiting timers never end on their own: run only what is ready
  ioc.restart();
  EXPECT_EQ(order, std::vector<int>{0});  // one slot: the others wait
  EXPECT_EQ(refused, 1);                  // two may wait, the fourth is refused
  EXPECT_EQ(sem.waiting(), 2u);
  held.clear();  // releasing the slot wakes the next in line, which then holds it
  ioc.poll();
  ioc.restart();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  held.clear();
  ioc.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST(AccountLimit, RunningPerAccountAndInAllThenTheMinuteWindow) {
  using veltra::svc::AccountLimit;
  using R = AccountLimit::Refused;
  AccountLimit lim({.per_minute = 3, .at_once = 2, .all = 3});
  const auto t0 = AccountLimit::clock::now();
  auto a1 = lim.take(1, t0), a2 = lim.take(1, t0);
  ASSERT_TRUE(a1.slot && a2.slot);
  EXPECT_EQ(lim.take(1, t0).why, R::AtOnce);  // refused before the minute is counted
  auto b1 = lim.take(2, t0);
  ASSERT_TRUE(b1.slot);
  EXPECT_EQ(lim.take(3, t0).why, R::All);
  EXPECT_EQ(lim.running_all(), 3);
  // Places come back when a request ends, moved or not.
  { auto moved = std::move(*a1.slot); }
  a1.slot.reset();
  EXPECT_EQ(lim.running(1), 1);
  auto a3 = lim.take(1, t0 + std::chrono::seconds(10));
  ASSERT_TRUE(a3.slot);  // the third of this minute
  a2.slot.reset();
  a3.slot.reset();
  auto over = lim.take(1, t0 + std::chrono::seconds(20));
  EXPECT_EQ(over.why, R::Minute);
  EXPECT_EQ(over.wait_secs, 41);
  EXPECT_TRUE(lim.take(1, t0 + std::chrono::seconds(61)).slot) << "a new minute";
  EXPECT_EQ(lim.running(1), 0);
}

// The hash-slot semaphore: arrival order, bounded waiting.
#include "accounts/throttle.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <vector>

#include "core/compat.h"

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

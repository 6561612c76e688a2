// A small fixed pool of background threads for work that must not run on the UI thread
// (window-creating commands, file reads for the asset scheme).
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; any thread. A task that throws is reported (crash::report) and dropped.
  // After stop() nothing is queued.
  void submit(std::function<void()> task);

  // Runs what is queued, then joins the threads; idempotent. Not from a pool thread.
  void stop();

 private:
  void work();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace veltra

/*
 * Worker threads take queued functions in order and run them outside the lock, so submitting never
 * waits for a running task. One mutex guards both the queue and the stop flag.
 */
#include "task_pool.h"

#include <exception>
#include <string>

#include "crash_log.h"

namespace veltra {

TaskPool::TaskPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::stop() {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;  // shutting down: nothing new starts
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Leaving needs both conditions, so tasks accepted before stop() still run.
      if (stop_ && queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception leaving a thread's function would end the process through std::terminate.
    try {
      task();
    } catch (const std::exception& e) {
      crash::report(std::string("后台任务出错：") + e.what());
    } catch (...) {
      crash::report("后台任务出错（未知异常）");
    }
  }
}

}  // namespace veltra

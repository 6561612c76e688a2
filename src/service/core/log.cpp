// Log records: "2026-12-01 10:00:00 [信息] text", written whole under a lock.
#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace veltra::svc {

void log_line(std::string_view level, std::string_view text) {
  static std::mutex mu;
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // Fills the local tm rather than a shared static one, so it can run before the lock is taken.
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " [" + std::string(level) + "] " + std::string(text) + "\n";
  // The stamp is taken before the lock, so lines from competing threads can appear slightly out of
  // time order.
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace veltra::svc

// An administrator's file in the data folder (settings, site, banned words, origins), watched:
// looked at again when asked after `every` has passed, read and checked on the pool only when
// its time or size changed, and the last good value kept when a new version cannot be used.
// Every such file goes through this one class; what a file means stays with its area's `load`.
//
// Thread: get() on the network thread; get_blocking() on any thread (it holds a lock).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "service.h"

namespace veltra::svc {

// What tells a file's versions apart: its time and size (missing: the minimum time).
struct FileStamp {
  std::filesystem::file_time_type mtime = std::filesystem::file_time_type::min();
  std::uintmax_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
inline FileStamp stamp_of(const std::filesystem::path& file) {
  std::error_code ec;
  FileStamp s;
  s.mtime = std::filesystem::last_write_time(file, ec);
  if (ec) return {};
  s.size = std::filesystem::file_size(file, ec);
  if (ec) s.size = 0;
  return s;
}

template <class T>
class WatchedFile {
 public:
  // Reads and checks the file (missing ones too): the value to use, or nothing to keep the one
  // in use. Warnings are logged once per version of the file. Runs on a pool thread.
  using Load = std::function<std::optional<T>(const std::filesystem::path&, std::vector<std::string>& warnings)>;

  WatchedFile(std::filesystem::path file, T initial, Load load,
              std::chrono::milliseconds every = std::chrono::seconds(1))
      : file_(std::move(file)), value_(std::move(initial)), load_(std::move(load)), every_(every) {}

  const std::filesystem::path& file() const { return file_; }

  // The value in use, after a look at the file (on `pool`) when `every` has passed. Valid until
  // the next get().
  asio::awaitable<const T*> get(asio::thread_pool& pool) {
    const auto now = std::chrono::steady_clock::now();
    if (looked_ && now - checked_ < every_) co_return &value_;
    checked_ = now;
    auto look = [file = file_, old = stamp_, first = !looked_, load = load_] { return read(file, old, first, load); };
    auto r = co_await run_blocking(pool, look);
    apply(std::move(r));
    co_return &value_;
  }

  // The same, looked at now and on the calling thread.
  T get_blocking() {
    std::lock_guard hold(mu_);
    apply(read(file_, stamp_, !looked_, load_));
    return value_;
  }

 private:
  struct Read {
    bool changed = false;
    FileStamp stamp;
    std::optional<T> value;
    std::vector<std::string> warnings;
  };

  static Read read(const std::filesystem::path& file, FileStamp old, bool first, const Load& load) {
    Read r;
    r.stamp = stamp_of(file);
    if (!first && r.stamp == old) return r;
    r.changed = true;
    r.value = load(file, r.warnings);
    return r;
  }

  void apply(Read r) {
    looked_ = true;
    if (!r.changed) return;
    for (const auto& w : r.warnings) log_warn(w);
    stamp_ = r.stamp;
    if (r.value) value_ = std::move(*r.value);
  }

  std::filesystem::path file_;
  T value_;
  Load load_;
  std::chrono::milliseconds every_;
  FileStamp stamp_;
  bool looked_ = false;
  std::chrono::steady_clock::time_point checked_{};
  std::mutex mu_;
};

}  // namespace veltra::svc

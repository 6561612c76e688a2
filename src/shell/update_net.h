// HTTPS downloads for the updater, through the one libcurl wrapper (veltra_outbound): HTTPS
// only, certificates and host names checked against the system's store, bounded sizes and
// times, redirects followed only to HTTPS. VELTRA_TEST_CA_FILE (tests only) adds one trusted CA
// and lets loopback servers answer; without it only public addresses are reached.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace veltra::update {

struct FileJob {
  std::string url;
  std::filesystem::path target;  // written whole; its folder exists
  std::size_t max_bytes = 0;
};

// The seam between the update rules and the network (tests put files in place instead).
class Net {
 public:
  virtual ~Net() = default;
  // One GET into memory; the error text says what went wrong (for logs and details).
  virtual result<std::string> get(const std::string& url, std::chrono::seconds total, std::size_t max_bytes) = 0;
  // Every job into its file, up to `parallel` at once over reused connections, each within
  // `per_file`; stops starting new ones after the first failure, which it answers.
  virtual result<void> get_files(const std::vector<FileJob>& jobs, std::chrono::seconds per_file,
                                 unsigned parallel) = 0;
};

class HttpsNet final : public Net {
 public:
  // `cancel`, when set, ends running transfers soon (the shell is exiting).
  explicit HttpsNet(const std::atomic<bool>* cancel = nullptr);
  result<std::string> get(const std::string& url, std::chrono::seconds total, std::size_t max_bytes) override;
  result<void> get_files(const std::vector<FileJob>& jobs, std::chrono::seconds per_file, unsigned parallel) override;

 private:
  const std::atomic<bool>* cancel_;
  std::string ca_file_;
  bool loopback_ok_ = false;
};

}  // namespace veltra::update

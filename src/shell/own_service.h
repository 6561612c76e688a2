// The shell's own local service: the workbench and the stage call veltra-service at the
// production service base for accounts, cloud copies and the relay. At start-up the shell asks
// that base's /ping; when the base is this computer's and nothing answers, it starts
// veltra-service from beside its own binary (data folder <data root>/service) and stops it when
// the last window has closed. A service that already answers is used as it is.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.h"

namespace veltra {

// The base the pages use; VELTRA_SERVICE_BASE replaces it (tests run their own on a free port,
// or say "off" to start none).
inline constexpr std::string_view kServiceBase = "http://127.0.0.1:8788";

struct ServiceBase {
  std::string host;  // without brackets
  std::uint16_t port = 80;
  bool local = false;  // loopback: a service this shell may start
};

// "http://host[:port][/...]"; nothing for another scheme or a bad port.
std::optional<ServiceBase> parse_service_base(std::string_view url);

class OwnService {
 public:
  ~OwnService() { stop(); }

  // Checks and, when needed, starts the service on a thread of its own, then checks again every
  // few seconds (a service that went away is replaced); returns at once.
  void start();
  // Ends the checks, then stops the service this shell started (none otherwise).
  void stop();

  // What start() found, for tests and logs: "running", "started", "remote", "failed".
  std::string outcome() const;

 private:
  void run(ServiceBase base);
  std::string launch(const ServiceBase& base);  // the outcome
  void report_once(const std::string& text);
  std::thread worker_;
  std::condition_variable wake_;
  std::string last_report_;  // worker thread only
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::unique_ptr<platform::Child> child_;
  std::string outcome_;
};

}  // namespace veltra

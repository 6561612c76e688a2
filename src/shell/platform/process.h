// Child processes and a loopback HTTP probe for the shell's own service, behind the platform
// layer (POSIX here; a Windows file starts the child without a console window).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace veltra::platform {

class Child {
 public:
  virtual ~Child() = default;
  // Asks the child to stop, waits up to `grace`, then ends it; idempotent.
  virtual void stop(std::chrono::milliseconds grace) = 0;
  // Whether it is still running.
  virtual bool running() = 0;
};

// Starts `exe` with `args`, stdin empty and stdout and stderr appended to `log`; the child ends
// with this process. The error text is Chinese.
result<std::unique_ptr<Child>> start_child(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                           const std::filesystem::path& log);

// Starts `exe` with `args` on its own (a new session, stdin and output on /dev/null) and does
// not wait: it outlives this process (the program installer). The error text is the system's.
result<void> start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args);

// The running executable, or nothing.
std::optional<std::filesystem::path> executable_path();

// The folder of the running executable, or nothing.
std::optional<std::filesystem::path> executable_dir();

// GET `path` from host:port over plain HTTP within `timeout`; the status code and body, or
// nothing when nothing answered in time.
struct HttpAnswer {
  int status = 0;
  std::string body;
};
std::optional<HttpAnswer> http_get(const std::string& host, std::uint16_t port, const std::string& path,
                                   std::chrono::milliseconds timeout);

}  // namespace veltra::platform

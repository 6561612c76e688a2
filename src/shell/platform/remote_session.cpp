/*
 * Adds GPU-disabling switches to the variable the web engine reads: one function works out the new
 * value, the other reads and sets the environment.
 */
#include "platform/remote_session.h"

#include <cstdlib>

namespace veltra::platform {

std::optional<std::string> remote_browser_args(const std::optional<std::string>& current) {
  std::string value = current.value_or("");
  // The appended text contains this switch, so a second call changes nothing.
  if (value.find("--disable-gpu") != std::string::npos) return std::nullopt;
  if (!value.empty()) value += ' ';
  value += "--no-sandbox --disable-gpu --disable-gpu-compositing";
  return value;
}

void apply_remote_desktop_args(bool remote) {
  if (!remote) return;
  static constexpr const char* kVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
  const char* cur = std::getenv(kVar);
  auto next = remote_browser_args(cur ? std::optional<std::string>(cur) : std::nullopt);
  if (next) ::setenv(kVar, next->c_str(), 1);
}

}  // namespace veltra::platform

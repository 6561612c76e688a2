// The web engine's arguments in a remote-desktop session, for the WebView2 backend's
// prepare_environment(): GPU paths fail over such sessions. Pure logic, built on every platform
// so that it is tested here.
#pragma once
#include <optional>
#include <string>

namespace veltra::platform {

// The value WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS should take in a remote session given its
// current value (nothing when unset), or nothing when it must stay as it is.
std::optional<std::string> remote_browser_args(const std::optional<std::string>& current);

// remote_browser_args applied to the process environment when `remote` is true.
void apply_remote_desktop_args(bool remote);

}  // namespace veltra::platform

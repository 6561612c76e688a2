// The toolkit seam of the shell. The portable core (start-up, commands, asset rules) talks to
// windows only through this interface; each toolkit has one backend folder beside this file.
// No toolkit header may be included here.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets.h"
#include "result.h"

namespace veltra::platform {

struct WindowConfig {
  std::string label;
  std::string url;  // absolute, on the asset origin
  std::string title;
  int width = 800, height = 600;  // inner size, logical pixels
  std::optional<std::pair<int, int>> min_size, max_size;
  bool resizable = true;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool focused = true;
  bool visible = true;
  bool centered = false;
  // The window's page never gives way to another: a navigation elsewhere goes to the
  // new-window handler instead (the workbench's main window).
  bool keep_page = false;
  // The window's title follows its page's document title (pages opened from pages).
  bool title_from_page = false;
};

// Answers one asset request; may run on any thread.
using SchemeHandler = std::function<AssetResponse(const std::string& url)>;
// One bridge message from the window `label`; runs on the UI thread; `reply` must be called
// exactly once, on the UI thread.
using BridgeHandler =
    std::function<void(const std::string& label, const std::string& message, std::function<void(std::string)> reply)>;
// A page of the window `label` asked for `uri` in a new browsing window, or a keep_page window
// was asked to navigate to it; runs on the UI thread.
using NewWindowHandler = std::function<void(const std::string& label, const std::string& uri)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Starts the toolkit; false when it cannot (no display, for example).
  virtual bool init(int* argc, char*** argv) = 0;
  // Runs the event loop until quit() or the last window closes; returns the exit code.
  virtual int run() = 0;
  // Runs `fn` on the UI thread; any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;
  // Ends the event loop with `code`; UI thread.
  virtual void quit(int code) = 0;

  // Both set before the first window is created.
  virtual void set_scheme_handler(SchemeHandler h) = 0;
  virtual void set_bridge_handler(BridgeHandler h) = 0;
  // Set before the first window is created; without one, such requests open nothing.
  virtual void set_new_window_handler(NewWindowHandler h) = 0;
  // Hands an http(s) address to the system's browser as one argument (no shell in between).
  virtual result<void> open_external(const std::string& url) = 0;

  // Window operations; UI thread.
  virtual result<void> create_window(const WindowConfig& cfg) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Asks the window to close; it leaves the list once closed.
  virtual result<void> close_window(const std::string& label) = 0;
  // Shows the window, restores it when minimized and, when `focus`, gives it the keyboard focus.
  virtual void present(const std::string& label, bool focus) = 0;

  virtual result<void> set_always_on_top(const std::string& label, bool on) = 0;
  // The state as the window system reports it; nothing when it cannot be read.
  virtual std::optional<bool> is_always_on_top(const std::string& label) const = 0;
  virtual std::optional<std::string> window_title(const std::string& label) const = 0;
  // Outer size in physical pixels, and the display's scale factor.
  virtual std::optional<std::pair<long long, long long>> outer_size_physical(const std::string& label) const = 0;
  virtual std::optional<double> scale_factor(const std::string& label) const = 0;

  // Clicks pass through to the window beneath and a click gives no focus while `on`.
  virtual result<void> set_click_through(const std::string& label, bool on) = 0;
  // Whole-window alpha, 0-255.
  virtual result<void> set_alpha(const std::string& label, int alpha) = 0;

  // The window system's full screen of the native window.
  virtual std::optional<bool> is_fullscreen(const std::string& label) const = 0;
  virtual result<void> set_fullscreen(const std::string& label, bool on) = 0;

  // Starts the same executable with the same command line, then closes every window and exits;
  // returns only when the new process could not be started (the windows stay).
  virtual result<void> relaunch() = 0;
};

std::unique_ptr<Backend> make_backend();

// Sets what the web engine reads from the process environment, before init() and any thread:
// the WebView2 backend adds the browser arguments of a remote-desktop session
// (remote_session.h); WebKitGTK needs nothing.
void prepare_environment();

}  // namespace veltra::platform

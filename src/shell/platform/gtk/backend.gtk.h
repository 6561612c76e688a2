// Private to the GTK backend: the WebKitGTK 4.1 (GTK 3) implementation of platform::Backend.
// Every window shares one WebKitWebContext so that storage and BroadcastChannel are shared.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "task_pool.h"

namespace veltra::platform {

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  bool init(int* argc, char*** argv) override;
  int run() override;
  void post(std::function<void()> fn) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  void quit(int code) override;

  void set_scheme_handler(SchemeHandler h) override { scheme_ = std::move(h); }
  void set_bridge_handler(BridgeHandler h) override { bridge_ = std::move(h); }
  void set_new_window_handler(NewWindowHandler h) override { new_window_ = std::move(h); }
  result<void> open_external(const std::string& url) override;

  result<void> create_window(const WindowConfig& cfg) override;
  bool has_window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  result<void> close_window(const std::string& label) override;
  void present(const std::string& label, bool focus) override;
  result<void> set_always_on_top(const std::string& label, bool on) override;
  std::optional<bool> is_always_on_top(const std::string& label) const override;
  std::optional<std::string> window_title(const std::string& label) const override;
  std::optional<std::pair<long long, long long>> outer_size_physical(const std::string& label) const override;
  std::optional<double> scale_factor(const std::string& label) const override;
  result<void> set_click_through(const std::string& label, bool on) override;
  result<void> set_alpha(const std::string& label, int alpha) override;
  std::optional<bool> is_fullscreen(const std::string& label) const override;
  result<void> set_fullscreen(const std::string& label, bool on) override;
  result<void> relaunch() override;

  // scheme.gtk.cpp
  void answer_scheme(WebKitURISchemeRequest* request);
  // bridge.gtk.cpp
  void install_bridge(WebKitUserContentManager* ucm, const std::string& label);
  void handle_bridge(const std::string& label, JSCValue* msg, std::function<void(std::string)> answer);

  struct Win;
  Win* find(const std::string& label);
  const Win* find(const std::string& label) const;

  struct Win {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;  // last state requested or reported by the window system
    std::string home;         // keep_page: the page this window keeps
  };

  // A page's new-window request (or a kept window's navigation away): the handler, posted.
  void new_window(const std::string& label, const std::string& uri);

 private:
  WebKitWebContext* context();
  void on_window_destroyed(const std::string& label);

  std::thread::id ui_thread_;
  std::vector<std::string> argv_;  // the command line, for relaunch
  int exit_code_ = 0;
  bool running_ = false;
  WebKitWebContext* context_ = nullptr;
  SchemeHandler scheme_;
  BridgeHandler bridge_;
  NewWindowHandler new_window_;
  std::map<std::string, Win> windows_;
  std::unique_ptr<TaskPool> io_pool_;  // file reads and decompression for the scheme

  friend struct WindowSignals;
};

// Asserts that a UI-thread-only function runs on the UI thread.
void assert_ui_thread(const GtkBackend& b, const char* what);

}  // namespace veltra::platform

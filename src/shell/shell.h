// The shell's portable core: the backend, the command registry and the task pool, and the
// asset rules the scheme handler applies. Knows nothing of any toolkit.
#pragma once
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "assets.h"
#include "commands.h"
#include "platform/backend.h"
#include "task_pool.h"

namespace veltra {

// Thrown by run_on_ui when the event loop has ended and the function will never run.
struct UiGone : std::runtime_error {
  UiGone() : std::runtime_error("程序正在退出") {}
};

class Shell {
 public:
  explicit Shell(platform::Backend& backend);
  // Ends the UI hand-overs (waiters get UiGone), then stops the task pool, while the command
  // registry its tasks use still exists.
  ~Shell();

  platform::Backend& backend() { return backend_; }
  CommandRegistry& commands() { return commands_; }
  TaskPool& pool() { return pool_; }

  // Runs `fn` on the UI thread and waits for its value; throws UiGone when the event loop has
  // ended before `fn` ran. Background threads only: called on the UI thread it would wait for
  // itself.
  template <class F>
  auto run_on_ui(F fn) -> decltype(fn()) {
    if (backend_.on_ui_thread()) std::abort();
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    backend_.post([this, task] {
      (*task)();
      std::lock_guard hold(ui_mu_);
      ui_cv_.notify_all();
    });
    {
      std::unique_lock hold(ui_mu_);
      ui_cv_.wait(hold, [&] { return ui_gone_ || fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
      if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) throw UiGone();
    }
    return fut.get();
  }

  // The event loop has ended: functions still waiting for the UI thread give up. Any thread.
  void ui_ended();
  // Set once the event loop has ended: long transfers stop.
  const std::atomic<bool>& exiting() const { return exiting_; }

 private:
  platform::Backend& backend_;
  std::mutex ui_mu_;
  std::condition_variable ui_cv_;
  bool ui_gone_ = false;
  std::atomic<bool> exiting_{false};
  TaskPool pool_;
  CommandRegistry commands_;
};

// The asset scheme's answer for one URL: asr-runtime/ and asr-models/ from asr_folder(), else
// the web folder of the data root at this moment, then the embedded table. Any thread.
AssetResponse serve_url(const std::string& url);

// kAssetOrigin + "/" + page.
std::string asset_url(std::string_view page);

// The main window of the workbench.
platform::WindowConfig main_window_config();

// app_version.
void register_app_commands(Shell& shell);

// The window commands (window_commands.cpp).
void register_window_commands(Shell& shell);

// The web-resource and program update commands (update_commands.cpp).
void register_update_commands(Shell& shell);

}  // namespace veltra

namespace veltra {
// The set-up hook: runs once the application exists, before the event loop (setup_hook.cpp).
void run_setup_hook(Shell& shell);
}  // namespace veltra

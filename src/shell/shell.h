// The shell's portable core: the backend, the command registry and the task pool, and the
// asset rules the scheme handler applies. Knows nothing of any toolkit.
#pragma once
#include <future>
#include <string>
#include <string_view>

#include "assets.h"
#include "commands.h"
#include "platform/backend.h"
#include "task_pool.h"

namespace veltra {

class Shell {
 public:
  explicit Shell(platform::Backend& backend);

  platform::Backend& backend() { return backend_; }
  CommandRegistry& commands() { return commands_; }
  TaskPool& pool() { return pool_; }

  // Runs `fn` on the UI thread and waits for its value. Background threads only: called on the
  // UI thread it would wait for itself.
  template <class F>
  auto run_on_ui(F fn) -> decltype(fn()) {
    if (backend_.on_ui_thread()) std::abort();
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    backend_.post([task] { (*task)(); });
    return fut.get();
  }

 private:
  platform::Backend& backend_;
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

}  // namespace veltra

namespace veltra {
// The set-up hook: runs once the application exists, before the event loop (setup_hook.cpp).
void run_setup_hook(Shell& shell);
}  // namespace veltra

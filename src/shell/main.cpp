// veltra: the desktop shell. The start-up sequence, in its order, before the first window shows.
#include "crash_log.h"
#include "own_service.h"
#include "paths.h"
#include "platform/backend.h"
#include "shell.h"
#include "startup.h"

int main(int argc, char** argv) {
  using namespace veltra;
  if (auto root = data_root()) {
    startup::clear_stale_staging(*root);
    startup::recover_interrupted_switch(*root);
    startup::check_switch_marker(*root);
  }
  crash::install_handler();
  platform::prepare_environment();

  auto backend = platform::make_backend();
  if (!backend->init(&argc, &argv)) crash::fatal("Veltra 启动失败");
  Shell shell(*backend);
  backend->set_scheme_handler(serve_url);
  backend->set_bridge_handler(
      [&shell](const std::string& label, const std::string& msg, std::function<void(std::string)> reply) {
        shell.commands().dispatch_message(msg, CallContext{label}, std::move(reply));
      });
  register_app_commands(shell);
  register_window_commands(shell);
  register_update_commands(shell);
  if (auto ok = backend->create_window(main_window_config()); !ok) crash::fatal("Veltra 启动失败: " + ok.message());

  // Set-up hook: the application exists, the event loop has not started.
  run_setup_hook(shell);
  OwnService service;
  service.start();  // checks on its own thread: the window does not wait for it
  int code = backend->run();
  shell.ui_ended();  // commands still waiting for the UI thread answer nobody and end
  service.stop();
  return code;
}

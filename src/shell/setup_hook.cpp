// The set-up hook of the start-up sequence: work started once the application object exists and
// before the event loop runs. Nothing here may stop start-up.
#include "platform/process.h"
#include "selftest.h"
#include "shell.h"
#include "shortcut.h"
#include "startup.h"

namespace veltra {

void run_setup_hook(Shell& shell) {
  // The desktop shortcut, off the UI thread; start-up neither waits for it nor hears of failures.
  shell.pool().submit([] {
    auto exe = platform::executable_path();
    auto desktop = shortcut::desktop_folder();
    if (exe && desktop) shortcut::ensure(*desktop, *exe);
  });
  if (startup::selftest_requested()) start_selftest(shell);
}

}  // namespace veltra

// The set-up hook of the start-up sequence: work started once the application object exists and
// before the event loop runs. Nothing here may stop start-up.
#include "selftest.h"
#include "shell.h"
#include "startup.h"

namespace veltra {

void run_setup_hook(Shell& shell) {
  if (startup::selftest_requested()) start_selftest(shell);
}

}  // namespace veltra

// The float-window self-test (TP_SELFTEST=1): creates the float window, reads back from the
// window system whether it is really on top, writes the verdict to selftest.log in the current
// folder and ends the program with exit code 0.
#pragma once

namespace veltra {
class Shell;
// Writes the header lines and starts the test on a thread of its own; called from the set-up hook.
void start_selftest(Shell& shell);
}  // namespace veltra

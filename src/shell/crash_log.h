// The crash log: one entry per fatal internal error, appended to panic.log in
// <local app data>/com.veltra (or the current folder when there is none). Writing never fails
// loudly; an entry that cannot be written is lost.
#pragma once
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace veltra::crash {

std::filesystem::path log_path();

// "[ts=<seconds>] <description>\n<stack>\n----\n" (the stack's lines each end with "\n").
std::string format_entry(std::int64_t ts, std::string_view description, std::string_view stack);

// The calling thread's stack as text, one frame per line, symbol names where the build has them.
std::string current_stack(int skip = 0);

// Appends one entry in one write; any thread.
void append_entry(std::string_view description);

// A failure that does not end the process (a posted task or a relaunch that failed): one line
// "[ts=<seconds>] <text>" on stderr and appended to shell.log beside panic.log; any thread.
void report(std::string_view text);

// Installs the handlers for uncaught exceptions (std::terminate) and fatal signals. Call first.
void install_handler();

// Records `message` with its source location and ends the process with exit code 1.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace veltra::crash

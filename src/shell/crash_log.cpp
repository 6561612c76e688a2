/*
 * Records crashes in panic.log from three sources: an uncaught exception, a fatal signal and an
 * explicit fatal(). They share g_recorded, which keeps a later terminate or signal from adding a
 * second entry for the same crash. The terminate and fatal() routes build their text with
 * std::string, while the signal route relies on the path that install_handler() stored beforehand.
 * report() writes to shell.log instead and leaves the flag alone.
 */
#include "crash_log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>

#include "identity.h"
#include "paths.h"

namespace veltra::crash {

namespace fs = std::filesystem;

fs::path log_path() {
  auto base = local_app_data();
  if (!base) return "panic.log";
  return *base / std::string(kAppId) / "panic.log";
}

std::string format_entry(std::int64_t ts, std::string_view description, std::string_view stack) {
  // A negative time is written as 0. With ts 5, description "x" and no stack the entry is "[ts=5]
  // x\n\n----\n".
  std::string out = "[ts=" + std::to_string(ts < 0 ? 0 : ts) + "] ";
  out += description;
  out += '\n';
  out += stack;
  if (!stack.empty() && stack.back() != '\n') out += '\n';
  out += "\n----\n";
  return out;
}

namespace {

// Turns "binary(_ZN3fooEv+0x12) [0x...]" into "binary(foo()+0x12) [0x...]".
std::string demangle_frame(const char* frame) {
  std::string s(frame);
  // The search for '+' starts at the parenthesis, so a plus sign in the binary's path is not
  // mistaken for the offset.
  auto open = s.find('('), plus = s.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol, such as "bin(+0x12)", has the plus right after the parenthesis and
  // is returned unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && d) {
    s = s.substr(0, open + 1) + d + s.substr(plus);
    std::free(d);
  }
  return s;
}

std::atomic<bool> g_recorded{false};

void write_once(const std::string& entry) {
  auto path = log_path();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, entry.data(), entry.size());
  (void)n;
  ::close(fd);
}

std::int64_t now_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

void on_terminate() {
  std::string desc = "未捕获的异常";
  // The pointer is null when std::terminate was called with no exception in flight; otherwise
  // rethrowing is the way to reach its text.
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      desc += ": " + std::string(e.what());
    } catch (...) {
      desc += ": (未知类型)";
    }
  } else {
    desc = "std::terminate 被调用";
  }
  if (!g_recorded.exchange(true)) write_once(format_entry(now_seconds(), desc, current_stack(1)));
  // With the default action back in place, the abort below ends the process without entering
  // on_signal.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

// Filled by install_handler(): a signal handler may not allocate, so the path is ready beforehand.
char g_log_path[4096];

// Decimal digits of `v` into `out` (at least 21 bytes); returns the length. Async-signal-safe.
std::size_t put_decimal(char* out, std::int64_t v) {
  char tmp[24];
  std::size_t n = 0;
  if (v < 0) v = 0;
  // Digits come out lowest first, so 120 is stored as 0, 2, 1 and reversed below; the loop runs at
  // least once, so 0 gives "0".
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

void put(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    // write() may take only part of the buffer, so the rest is tried again until an error or a
    // zero return.
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}
void put(int fd, const char* s) { put(fd, s, std::strlen(s)); }

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGFPE: return "Floating point exception";
    case SIGILL: return "Illegal instruction";
    case SIGABRT: return "Aborted";
  }
  return "Signal";
}

// The entry of a fatal signal, written with async-signal-safe calls only (open, write,
// backtrace_symbols_fd, clock_gettime): the allocator itself may be what crashed.
void on_signal(int sig) {
  if (!g_recorded.exchange(true) && g_log_path[0] != '\0') {
    int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      struct timespec ts {};
      ::clock_gettime(CLOCK_REALTIME, &ts);
      char num[24];
      put(fd, "[ts=");
      put(fd, num, put_decimal(num, ts.tv_sec));
      put(fd, "] 致命信号 ");
      put(fd, num, put_decimal(num, sig));
      put(fd, " (");
      put(fd, signal_name(sig));
      put(fd, ")\n");
      void* frames[64];
      int n = ::backtrace(frames, 64);
      // Frame 0 is this handler itself and is left out.
      if (n > 1) ::backtrace_symbols_fd(frames + 1, n - 1, fd);
      put(fd, "\n----\n");
      ::close(fd);
    }
  }
  std::signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so the raised one is delivered on return and
  // ends the process with the signal's own status.
  std::raise(sig);
}

}  // namespace

std::string current_stack(int skip) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  // Frame 0 is this function and `skip` drops its callers: current_stack(1) starts at frame 2,
  // leaving out the function that asked.
  for (int i = 1 + skip; i < n; ++i) {
    out += "  ";
    // backtrace_symbols returns null when it cannot allocate; the raw addresses are then listed in
    // decimal.
    out += names ? demangle_frame(names[i]) : std::to_string(reinterpret_cast<std::uintptr_t>(frames[i]));
    out += '\n';
  }
  // The names and their array are one block, so a single free releases them.
  std::free(names);
  return out;
}

void append_entry(std::string_view description) {
  try {
    write_once(format_entry(now_seconds(), description, current_stack(1)));
  } catch (...) {
  }
}

void report(std::string_view text) {
  try {
    std::string line = "[ts=" + std::to_string(now_seconds()) + "] " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
    // When log_path() is the bare "panic.log", its parent is empty and this becomes "shell.log" in
    // the current folder.
    auto path = log_path().parent_path() / "shell.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
  } catch (...) {
  }
}

void install_handler() {
  std::set_terminate(on_terminate);
  auto path = log_path().string();
  // The extra byte is the terminator. A path that does not fit leaves the buffer empty, and
  // on_signal then writes no entry.
  if (path.size() < sizeof g_log_path) std::memcpy(g_log_path, path.c_str(), path.size() + 1);
  // backtrace() loads its unwinder on first use, which allocates: do it now, not in the handler.
  void* warm[2];
  ::backtrace(warm, 2);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // The action resets on entry, so a repeat of the same signal meets the default action and not
    // this handler again.
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

void fatal(std::string_view message, std::source_location where) {
  std::string desc(message);
  desc += "\n  位置: ";
  desc += where.file_name();
  desc += ':' + std::to_string(where.line()) + " (" + where.function_name() + ")";
  // Set before writing, so a crash during the write adds no entry of its own; append_entry does
  // not look at the flag.
  g_recorded = true;
  append_entry(desc);
  std::cerr << message << std::endl;
  // Skips static destructors and atexit handlers, which could otherwise run while other threads
  // still use those objects.
  std::_Exit(1);
}

}  // namespace veltra::crash

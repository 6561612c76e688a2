// The crash log: entry format, location, one entry per fatal error from exceptions and signals.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "crash_log.h"

namespace fs = std::filesystem;
using namespace veltra;

namespace {

// Binary mode keeps the bytes as written, so the searches below see the exact line ends.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Points LOCALAPPDATA at a folder of the test's own, so the real log is not touched. It creates
// com.veltra itself, because the log code does not.
struct TempAppData {
  fs::path dir;
  TempAppData() {
    dir = fs::temp_directory_path() / ("veltra-crash-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "com.veltra");
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable must be cleared before the next
  // test.
  ~TempAppData() {
    ::unsetenv("LOCALAPPDATA");
    fs::remove_all(dir);
  }
  fs::path log() const { return dir / "com.veltra" / "panic.log"; }
};

TEST(CrashLog, EntryFormat) {
  // Message and stack follow each other directly, then come an empty line and the dashes. With an
  // empty stack the empty line remains, and a time below zero is written as 0.
  EXPECT_EQ(crash::format_entry(1700000000, "boom\n  at a.cpp:3", "  f1\n  f2\n"),
            "[ts=1700000000] boom\n  at a.cpp:3\n  f1\n  f2\n\n----\n");
  EXPECT_EQ(crash::format_entry(-5, "x", ""), "[ts=0] x\n\n----\n");
}

TEST(CrashLog, AppendsEntriesAndNeverCreatesTheFolder) {
  TempAppData app;
  crash::append_entry("第一个错误");
  crash::append_entry("second");
  auto text = slurp(app.log());
  // A search from the end limited to position 0 finds a match only at the very start of the text.
  EXPECT_EQ(text.rfind("[ts=", 0), 0u);
  EXPECT_NE(text.find("] 第一个错误\n"), std::string::npos);
  EXPECT_NE(text.find("] second\n"), std::string::npos);
  EXPECT_NE(text.find("testing::Test::Run()"), std::string::npos) << "stack with symbol names:\n" << text;
  size_t seps = 0;
  // Each entry ends in one separator, so two separators mean that the second entry was appended
  // and did not replace the first.
  for (size_t p = 0; (p = text.find("\n----\n", p)) != std::string::npos; ++p) ++seps;
  EXPECT_EQ(seps, 2u);

  fs::remove_all(app.dir / "com.veltra");
  crash::append_entry("lost");  // the folder is not created; the entry is lost silently
  EXPECT_FALSE(fs::exists(app.dir / "com.veltra"));
}

TEST(CrashLog, FallsBackToTheCurrentFolder) {
  // With these two and HOME unset, no base folder is left and the path becomes relative to the
  // working folder.
  for (const char* v : {"LOCALAPPDATA", "XDG_DATA_HOME"}) ::unsetenv(v);
  const char* home = std::getenv("HOME");
  // Copied, because the pointer from getenv may not survive the unsetenv below.
  std::string saved = home ? home : "";
  ::unsetenv("HOME");
  EXPECT_EQ(crash::log_path(), fs::path("panic.log"));
  if (home) ::setenv("HOME", saved.c_str(), 1);
}

TEST(CrashLogDeathTest, UncaughtExceptionAndSignalLeaveOneEntryEach) {
  // Each EXPECT_EXIT body runs in a child process that inherits LOCALAPPDATA. The entries
  // therefore land in this folder, where the parent reads them once the children have ended.
  TempAppData app;
  EXPECT_EXIT(
      {
        crash::install_handler();
        std::thread([] { throw std::runtime_error("未处理的失败"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(
      {
        crash::install_handler();
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // The last argument is matched against stderr, so the message must be printed there as well as
  // logged.
  EXPECT_EXIT(crash::fatal("Veltra 启动失败"), ::testing::ExitedWithCode(1), "Veltra 启动失败");
  auto text = slurp(app.log());
  EXPECT_NE(text.find("未捕获的异常: 未处理的失败\n"), std::string::npos) << text;
  // 11 is SIGSEGV, and 6 in the check below is SIGABRT.
  EXPECT_NE(text.find("致命信号 11"), std::string::npos) << text;
  EXPECT_NE(text.find("Veltra 启动失败\n  位置: "), std::string::npos) << text;
  EXPECT_EQ(text.find("致命信号 6"), std::string::npos) << "abort after terminate must not add a second entry";
}

}  // namespace

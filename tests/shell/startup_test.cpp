// Start-up steps against a temporary data root: stale staging, the switch marker and rollback,
// the self-test trigger.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "startup.h"

namespace fs = std::filesystem;
using namespace veltra::startup;

namespace {

// Runs the start-up steps on real files in a temporary directory and checks what they leave on
// disk. A test builds its tree with put, calls a step, then reads the result back through slurp or
// fs::exists; the self-test trigger depends on the process environment instead. slurp gives an
// empty string for a file it cannot open, so a missing file fails a comparison with non-empty
// text.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Parent directories come first because ofstream does not create them. The temporary stream closes
// at the end of its statement, so the content is written out before the step under test reads it.
void put(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

struct Root {
  fs::path dir;
  Root() {
    // The process id keeps simultaneous runs apart and the test name keeps tests apart. Cases
    // looping within one test share the path, so they rely on the destructor to start empty.
    dir = fs::temp_directory_path() / ("veltra-start-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Root() { fs::remove_all(dir); }
};

TEST(Startup, StaleStagingIsRemoved) {
  Root r;
  put(r.dir / "web_staging" / "a" / "b.js", "x");
  clear_stale_staging(r.dir);
  EXPECT_FALSE(fs::exists(r.dir / "web_staging"));
  clear_stale_staging(r.dir);  // absent: nothing to do, no error
}

TEST(Startup, SwitchMarker) {
  struct Case {
    const char* marker;
    bool with_prev;
    const char* marker_after;  // nullptr: deleted
    const char* web_after;
  } cases[] = {
      // clang-format off: one case a line, with its reason
      {"1", true, "2", "new"},                                      // first start after a switch
      {"1\n", true, "2", "new"},                                    // trimmed
      {" 1 \r\n", false, "2", "new"}, {"2", true, nullptr, "old"},  // never confirmed health: roll back
      {"2", false, nullptr, "new"},                                 // nothing to roll back to: web untouched
      {"", true, nullptr, "old"},     {"3", true, nullptr, "old"}, {"11", true, nullptr, "old"},
      // clang-format on
  };
  for (const auto& c : cases) {
    Root r;
    put(r.dir / "web" / "console.html", "new");
    // Present only in the new tree: its absence after a rollback shows that web was replaced as a
    // whole, not overlaid with the old files.
    put(r.dir / "web" / "only-new.js", "x");
    if (c.with_prev) put(r.dir / "web_prev" / "console.html", "old");
    put(r.dir / "web_switched.flag", c.marker);
    check_switch_marker(r.dir);
    SCOPED_TRACE(std::string("marker \"") + c.marker + "\"");
    if (c.marker_after) EXPECT_EQ(slurp(r.dir / "web_switched.flag"), c.marker_after);
    else EXPECT_FALSE(fs::exists(r.dir / "web_switched.flag"));
    EXPECT_EQ(slurp(r.dir / "web" / "console.html"), c.web_after);
    if (std::string(c.web_after) == "old") {
      EXPECT_FALSE(fs::exists(r.dir / "web" / "only-new.js"));
      EXPECT_FALSE(fs::exists(r.dir / "web_prev"));
    }
  }
}

TEST(Startup, NoMarkerLeavesEverything) {
  Root r;
  put(r.dir / "web" / "console.html", "new");
  put(r.dir / "web_prev" / "console.html", "old");
  check_switch_marker(r.dir);
  EXPECT_EQ(slurp(r.dir / "web" / "console.html"), "new");
  EXPECT_TRUE(fs::exists(r.dir / "web_prev"));
}

TEST(Startup, SelftestOnlyForExactlyOne) {
  // The match is exact: " 1" is refused here, while the switch marker " 1 \r\n" is trimmed and
  // accepted.
  for (auto [value, want] : {std::pair{"1", true}, {"true", false}, {" 1", false}, {"1 ", false}, {"", false}}) {
    ::setenv("TP_SELFTEST", value, 1);
    EXPECT_EQ(selftest_requested(), want) << '"' << value << '"';
  }
  ::unsetenv("TP_SELFTEST");
  EXPECT_FALSE(selftest_requested());
}

}  // namespace

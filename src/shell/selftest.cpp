#include "selftest.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "shell.h"
#include "windows.h"

namespace veltra {

namespace {

// The whole text of this run; every write replaces the file with it.
struct SelftestLog {
  std::string text;
  void add(const std::string& line) { text += line + "\n"; }
  // Empty on success, else the error's text.
  std::string write() const {
    std::ofstream f("selftest.log", std::ios::binary | std::ios::trunc);
    if (!f) return std::strerror(errno);
    f << text;
    f.flush();
    if (!f) return std::strerror(errno);
    return {};
  }
};

void run(Shell& shell, SelftestLog log) {
  using namespace std::chrono_literals;
  const std::string label(windows::kFloatLabel);
  auto& ui = shell.backend();
  std::this_thread::sleep_for(4s);
  log.add("线程活着，已等 4s");
  log.write();

  bool existed = shell.run_on_ui([&] { return ui.has_window(label); });
  log.add(existed ? "前置: 已存在浮窗" : "前置: 还没有浮窗（正常，自检会自己建）");

  auto created = shell.run_on_ui([&] { return ui.create_window(windows::selftest_float_config()); });
  if (!created) {
    log.add("建窗: 失败 " + created.message());
    log.write();
    return;  // the program keeps running
  }
  log.add("建窗: 成功");
  std::this_thread::sleep_for(2s);
  auto state = shell.run_on_ui([&]() -> std::optional<std::optional<bool>> {
    if (!ui.has_window(label)) return std::nullopt;
    return ui.is_always_on_top(label);
  });
  if (!state) {
    log.add("回读: 浮窗已消失");
  } else if (!*state) {
    // Only the window manager's own report counts; the window's request proves nothing.
    log.add("回读 is_always_on_top: 窗口管理器没有报告");
    log.add("结论: FAIL 没有窗口管理器报告置顶状态");
  } else {
    bool on_top = **state;
    log.add(std::string("回读 is_always_on_top: ") + (on_top ? "true" : "false"));
    log.add(std::string("结论: ") + (on_top ? "PASS 浮窗已系统级置顶" : "FAIL 没置顶"));
  }
  log.write();
  std::this_thread::sleep_for(1s);
  ui.post([&ui] { ui.quit(0); });
}

}  // namespace

void start_selftest(Shell& shell) {
  SelftestLog log;
  log.add("=== 浮窗置顶自检 ===");
  log.add("分支已进入");
  if (auto err = log.write(); !err.empty()) std::fprintf(stderr, "selftest 初始写入失败: %s\n", err.c_str());
  try {
    std::thread([&shell, log] {
      try {
        run(shell, log);
      } catch (const UiGone&) {
        // The program ended first: nothing left to test.
      }
    }).detach();
  } catch (...) {
    // A thread that cannot start does not stop start-up.
  }
}

}  // namespace veltra

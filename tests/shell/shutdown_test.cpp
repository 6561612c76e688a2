// Shutdown of the shell core: a window command waiting for the UI thread when the event loop
// ends gives up with an answer, and the shell's destruction returns instead of joining a pool
// thread that waits forever. The toolkit is a stand-in whose loop has ended: posts never run.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell.h"

using namespace veltra;
using nlohmann::json;

namespace {

class EndedLoop final : public platform::Backend {
 public:
  bool init(int*, char***) override { return true; }
  int run() override { return 0; }
  void post(std::function<void()>) override { ++posts; }  // the loop is gone: nothing runs
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui; }
  void quit(int) override {}
  void set_scheme_handler(platform::SchemeHandler) override {}
  void set_bridge_handler(platform::BridgeHandler) override {}
  void set_new_window_handler(platform::NewWindowHandler) override {}
  result<void> open_external(const std::string&) override { return {}; }
  result<void> create_window(const platform::WindowConfig&) override { return {}; }
  bool has_window(const std::string&) const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  result<void> close_window(const std::string&) override { return {}; }
  void present(const std::string&, bool) override {}
  result<void> set_always_on_top(const std::string&, bool) override { return {}; }
  std::optional<bool> is_always_on_top(const std::string&) const override { return std::nullopt; }
  std::optional<std::string> window_title(const std::string&) const override { return std::nullopt; }
  std::optional<std::pair<long long, long long>> outer_size_physical(const std::string&) const override {
    return std::nullopt;
  }
  std::optional<double> scale_factor(const std::string&) const override { return std::nullopt; }
  result<void> set_click_through(const std::string&, bool) override { return {}; }
  result<void> set_alpha(const std::string&, int) override { return {}; }
  std::optional<bool> is_fullscreen(const std::string&) const override { return std::nullopt; }
  result<void> set_fullscreen(const std::string&, bool) override { return {}; }
  result<void> relaunch() override { return error{"no"}; }

  std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> posts{0};
};

TEST(ShellShutdown, CommandsWaitingForTheUiGiveUpAndTheShellEnds) {
  // Shared and detached: were the shell to hang, the test fails instead of hanging with it.
  auto loop = std::make_shared<EndedLoop>();
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([loop, done] {
    loop->ui = std::this_thread::get_id();  // this thread plays the UI thread
    {
      Shell shell(*loop);
      register_window_commands(shell);
      for (auto args : {json::object(), json{{"url", "/teleprompter.html"}}})
        shell.commands().dispatch("open_work_window", args, CallContext{"main"}, [](result<json>) {});
      // Both calls are in flight: their UI step was posted and will never run.
      while (loop->posts < 2) std::this_thread::yield();
      shell.ui_ended();
    }  // ~Shell: the pool stops before the registry goes
    done->set_value();
  }).detach();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the shell hung on shutdown";
  // Each call answered (with its error) through one more post: two UI steps, then two answers.
  EXPECT_EQ(loop->posts, 4);
}

}  // namespace

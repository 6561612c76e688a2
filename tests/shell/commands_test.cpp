// The command registry: every call gets one answer, checked before the body runs; background
// bodies answer through the UI-thread post.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "commands.h"

using nlohmann::json;
using namespace veltra;

namespace {

// Stands in for the UI thread: posted work is queued and run by the test thread.
struct FakeUi {
  // Guards q, which pool threads fill while the test thread empties it.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  void post(std::function<void()> f) {
    std::lock_guard l(mu);
    q.push_back(std::move(f));
    cv.notify_all();
  }
  void run_one() {
    std::unique_lock l(mu);
    // The limit turns a lost answer into a failure instead of a hang. The condition also covers
    // work that was posted before the wait began.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !q.empty(); }));
    auto f = std::move(q.front());
    q.pop_front();
    // Released before the work runs, so that the work may itself post; with the lock held, that
    // would deadlock.
    l.unlock();
    f();
  }
};

struct Fixture {
  TaskPool pool{2};
  FakeUi ui;
  // Declared after pool and ui because it uses both.
  CommandRegistry reg{pool, [this](std::function<void()> f) { ui.post(std::move(f)); }};
  std::atomic<int> body_runs{0};
  Fixture() {
    reg.add({"echo",
             {{"text", ArgType::String}},
             CommandMode::Sync,
             [this](const json& a, const CallContext& c) -> result<json> {
               // Counted before anything else, so a call that wrongly got past the argument check
               // would show in the total. The body reads a["text"] unchecked and relies on that
               // check.
               ++body_runs;
               return json{{"text", a["text"]}, {"window", c.window}};
             }});
    // Throws instead of returning an error, to show that the registry turns an exception into an
    // answer.
    reg.add({"boom", {}, CommandMode::Sync, [](const json&, const CallContext&) -> result<json> {
               throw std::runtime_error("坏了");
             }});
    reg.add({"slow_open",
             {{"index", ArgType::Integer}},
             CommandMode::Background,
             [](const json& a, const CallContext&) -> result<json> {
               return json("tp-extra-" + std::to_string(a["index"].get<int>()));
             }});
  }
  // Suits Sync commands, which answer before dispatch_message returns. A background answer would
  // come after out, captured by reference, is gone.
  std::string call(const std::string& msg) {
    std::string out;
    reg.dispatch_message(msg, CallContext{"main"}, [&](std::string s) { out = std::move(s); });
    return out;
  }
};

TEST(Commands, AnswersEveryCallWithValueOrText) {
  Fixture f;
  struct Case {
    const char* msg;
    json want;
  } cases[] = {
      {R"({"name":"echo","args":{"text":"提词"}})", {{"ok", true}, {"value", {{"text", "提词"}, {"window", "main"}}}}},
      {R"({"name":"echo","args":{}})", {{"ok", false}, {"err", "命令 echo 缺少参数 text"}}},
      {R"({"name":"echo","args":{"text":7}})", {{"ok", false}, {"err", "命令 echo 的参数 text 应为文本"}}},
      {R"({"name":"echo","args":[1]})", {{"ok", false}, {"err", "命令 echo 的参数必须是一个 JSON 对象"}}},
      {R"({"name":"nope","args":{}})", {{"ok", false}, {"err", "未知命令：nope"}}},
      {R"({"name":"boom"})", {{"ok", false}, {"err", "命令 boom 执行出错：坏了"}}},
      {R"(not json)", {{"ok", false}, {"err", "命令格式不正确"}}},
      {R"({"args":{}})", {{"ok", false}, {"err", "命令格式不正确"}}},
  };
  // Compared as parsed JSON, so the order of keys in the answer does not matter.
  for (const auto& c : cases) EXPECT_EQ(json::parse(f.call(c.msg)), c.want) << c.msg;
  // Of the four echo calls, the first alone has valid arguments.
  EXPECT_EQ(f.body_runs, 1) << "bodies run only after their arguments were accepted";
}

TEST(Commands, BackgroundCommandsAnswerOnTheUiThread) {
  Fixture f;
  std::string out;
  auto ui_thread = std::this_thread::get_id();
  std::thread::id answered_on;
  f.reg.dispatch_message(R"({"name":"slow_open","args":{"index":2}})", CallContext{"main"}, [&](std::string s) {
    out = std::move(s);
    answered_on = std::this_thread::get_id();
  });
  // This does not depend on timing: however fast the pool is, the answer waits in ui.q until
  // run_one takes it out.
  EXPECT_TRUE(out.empty()) << "the handler returns before the background work is done";
  // Blocks until the pool has posted, then runs the answer on this thread.
  f.ui.run_one();
  EXPECT_EQ(json::parse(out), (json{{"ok", true}, {"value", "tp-extra-2"}}));
  EXPECT_EQ(answered_on, ui_thread);
}

}  // namespace

// The command line and the settings file: defaults, bad values reported and ignored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/settings.h"
#include "core/watched_file.h"

using namespace veltra::svc;
namespace fs = std::filesystem;

// Runs command-line parsing, settings loading and a file watcher on good and bad input, and
// compares values, messages and warning counts. The two readers fail differently: parse_options
// returns an error with a message, while load_settings still returns usable settings and reports
// through the vector it is given. The fixture writes each text to a temporary file and clears the
// warnings first, so a count belongs to one load. The watcher test counts runs of its loader to
// tell a fresh read from a kept value.
TEST(Options, DefaultsAndValues) {
  const char* argv[] = {"veltra-service", "--port",    "9000",   "--host=0.0.0.0", "--data-dir",
                        "/tmp/d",         "--asr-dir", "/tmp/a", "--ocr-dir",      "/tmp/o"};
  auto o = parse_options(10, argv, "/repo/web");
  ASSERT_TRUE(o) << o.message();
  EXPECT_EQ(o->port, 9000);
  EXPECT_EQ(o->host, "0.0.0.0");
  EXPECT_EQ(o->data_dir, "/tmp/d");
  EXPECT_EQ(o->web_dir, "/repo/web");
  EXPECT_EQ(o->asr_dir, "/tmp/a");
  EXPECT_EQ(o->ocr_dir, "/tmp/o");

  const char* plain[] = {"veltra-service", "--data-dir", "/tmp/d"};
  auto p = parse_options(3, plain, "/repo/web");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port, 8788);
  EXPECT_FALSE(p->host);
  // Without `--asr-dir` the folder is derived from the data folder: `/tmp/d` gives `/tmp/d/asr`.
  EXPECT_EQ(p->asr_dir, "/tmp/d/asr");
  EXPECT_TRUE(p->ocr_dir.empty()) << "the program fills in the build's folder";

  // 70000 is above the highest port, 65535, and `8a` starts with a digit but is no number. A value
  // missing at the end and an empty one after `=` get the same message.
  struct Bad {
    std::vector<const char*> args;
    const char* why;
  } bad[] = {{{"x", "--port", "70000"}, "端口无效"},
             {{"x", "--port", "8a"}, "端口无效"},
             {{"x", "--port"}, "缺少取值"},
             {{"x", "--ocr-dir="}, "缺少取值"},
             {{"x", "serve"}, "未知参数"}};
  for (auto& b : bad) {
    auto r = parse_options(static_cast<int>(b.args.size()), b.args.data(), "/w");
    ASSERT_FALSE(r);
    EXPECT_NE(r.message().find(b.why), std::string::npos) << r.message();
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. The file is not created here, so a test
    // can also run without one.
    file_ = fs::temp_directory_path() / ("veltra-settings-" + std::to_string(::getpid()) + ".json");
  }
  void TearDown() override { fs::remove(file_); }
  Settings load(const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Opening truncates, so a later load replaces the earlier text.
    std::ofstream(file_) << text;
    warnings_.clear();
    return load_settings(file_, warnings_);
  }
  fs::path file_;
  std::vector<std::string> warnings_;
};

TEST_F(SettingsFile, MissingMeansDefaults) {
  // Calls load_settings directly, because the fixture's `load` would create the file.
  std::vector<std::string> w;
  auto s = load_settings(file_, w);
  EXPECT_TRUE(w.empty());
  EXPECT_TRUE(s.lan_access);
  for (const auto& n : known_features()) EXPECT_TRUE(s.features.at(n)) << n;
}

TEST_F(SettingsFile, ValuesAreReadAndWrongTypesIgnoredOneByOne) {
  auto s = load(R"({"features":{"remote":false,"live":"off"},"publicUrl":"https://x.example","publicReachable":true,
                  "lanAccess":"yes","serviceBase":42})");
  EXPECT_FALSE(s.features.at("remote"));
  // "off" is a string, not a boolean, so the default stays. With "lanAccess" that makes the two
  // warnings.
  EXPECT_TRUE(s.features.at("live"));
  EXPECT_EQ(s.public_url, "https://x.example");
  EXPECT_EQ(s.public_reachable, true);
  EXPECT_TRUE(s.lan_access);
  EXPECT_EQ(warnings_.size(), 2u);  // the page's own "serviceBase" is not the service's: ignored
}

TEST_F(SettingsFile, TheCopilotChainKeepsUsableModelsOnly) {
  auto s =
      load(R"({"copilotModels":[{"name":"qwen2.5:3b","url":"http://127.0.0.1:11434","wire":"native","timeout_ms":1500},
                  {"name":"deepseek-chat","url":"https://api.example.com/v1","key":"sk-x","timeout_ms":5},
                  {"url":"http://127.0.0.1:1"}, "x", {"name":"m","url":"http://h","wire":"grpc"}],
                  "localModelBase":"http://127.0.0.1:9999"})");
  // Of five entries, the one without a name and the bare string are dropped; index 2 is therefore
  // "m".
  ASSERT_EQ(s.copilot_models.size(), 3u);
  EXPECT_TRUE(s.copilot_models[0].native);
  EXPECT_EQ(s.copilot_models[0].timeout_ms, 1500);
  EXPECT_FALSE(s.copilot_models[1].native);
  EXPECT_EQ(s.copilot_models[1].key, "sk-x");
  EXPECT_EQ(s.copilot_models[1].timeout_ms, 3000);  // out of range: the default
  EXPECT_FALSE(s.copilot_models[2].native);         // an unknown wire: openai
  EXPECT_EQ(s.local_model_base, "http://127.0.0.1:9999");
  // One each for the timeout of 5, the missing name, the bare string and the wire "grpc".
  EXPECT_EQ(warnings_.size(), 4u);
  EXPECT_TRUE(load(R"({"copilotModels":{}})").copilot_models.empty());
  EXPECT_EQ(load("{}").local_model_base, "http://127.0.0.1:11434");
}

TEST_F(SettingsFile, MalformedIsReportedAndIgnored) {
  // Cut-off JSON, a non-object, an empty file and a JSON null each give exactly one warning.
  for (auto text : {"{", "[1]", "", "null"}) {
    auto s = load(text);
    ASSERT_EQ(warnings_.size(), 1u) << text;
    EXPECT_NE(warnings_[0].find("已使用默认设置"), std::string::npos);
    EXPECT_TRUE(s.features.at("remote"));
    EXPECT_TRUE(s.lan_access);
  }
}

TEST(WatchedFile, ReadsOnChangeOnlyAndKeepsTheLastGoodValue) {
  const fs::path dir = fs::temp_directory_path() / ("veltra-watch-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "admin.json";
  int loads = 0;
  // A number file: a number is used, anything else keeps the value in use.
  WatchedFile<int> w(file, -1, [&loads](const fs::path& f, std::vector<std::string>& warnings) -> std::optional<int> {
    ++loads;
    std::ifstream in(f);
    int n = 0;
    if (in >> n) return n;
    warnings.push_back("不是数字");
    return std::nullopt;
  });
  const auto write = [&](const std::string& text, int bump) {
    std::ofstream(file, std::ios::trunc) << text;
    // A rewrite within the clock's resolution: the time is moved on so the stamp always differs.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(bump));
  };
  EXPECT_EQ(w.get_blocking(), -1) << "missing: the initial value";
  write("7", 1);
  EXPECT_EQ(w.get_blocking(), 7);
  EXPECT_EQ(w.get_blocking(), 7);
  // The two loads are the look at the missing file and the read of 7.
  EXPECT_EQ(loads, 2) << "an unchanged file is not read again";
  write("not a number", 2);
  EXPECT_EQ(w.get_blocking(), 7) << "a bad version keeps the last good value";
  write("9", 3);
  EXPECT_EQ(w.get_blocking(), 9);

  // On the network thread: the pool reads, and a second look within `every` reads nothing.
  asio::io_context ioc;
  asio::thread_pool pool(1);
  WatchedFile<int> net(file, -1, [&loads](const fs::path& f, std::vector<std::string>&) -> std::optional<int> {
    ++loads;
    std::ifstream in(f);
    int n = 0;
    return in >> n ? std::optional<int>(n) : std::nullopt;
  });
  std::vector<int> seen;
  const int before = loads;
  // The coroutine takes references as parameters, not captures: the lambda is a temporary and is
  // gone by the time `ioc.run()` resumes the body.
  asio::co_spawn(
      ioc,
      [](WatchedFile<int>& n, asio::thread_pool& p, std::vector<int>& out) -> asio::awaitable<void> {
        out.push_back(*co_await n.get(p));
        out.push_back(*co_await n.get(p));
      }(net, pool, seen),
      asio::detached);
  ioc.run();
  EXPECT_EQ(seen, (std::vector<int>{9, 9}));
  EXPECT_EQ(loads, before + 1);
  fs::remove_all(dir);
}

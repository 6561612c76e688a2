// The update rules against a temporary data root, with the update server's answers held in a
// table (the HTTPS path itself is tested against a loopback server, tests/e2e/updates.test.mjs):
// the check, the apply and its switch, crashes between the switch's steps followed by the
// start-up steps, program installs, signatures, and the portable texts of the Windows backend.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>

#include "platform/windows/scripts.h"
#include "shortcut.h"
#include "startup.h"
#include "updater.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace veltra;
using namespace veltra::update;

namespace {

// Drives the updater and the start-up steps on real files in a temporary root, with TableNet
// answering requests from memory. A typical test installs an old web folder, fills the table,
// checks or applies, then reads the disk back to see which folder, archive, marker and manifest
// are left. The updater sees later changes to the table, so tests edit answers between calls. Root
// deletes its folder on destruction, and start_once plays one program start.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Creates missing parent folders and replaces an existing file, which lets a test overwrite
// something the code under test wrote.
void put(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// The update server: address → body; a missing address fails like a dead network.
struct TableNet : Net {
  std::map<std::string, std::string> files;
  // Tests reset this to 0 and expect 0 afterwards, to prove that an address was refused before any
  // request went out.
  int calls = 0;
  std::function<void()> on_files;  // runs inside get_files (to hold an apply in progress)
  result<std::string> get(const std::string& url, std::chrono::seconds, std::size_t max) override {
    ++calls;
    auto it = files.find(url);
    if (it == files.end()) return error{"网络错误"};
    if (it->second.size() > max) return error{"文件超过允许的大小"};
    return it->second;
  }
  // Stops at the first job that fails. Targets written by earlier jobs stay on disk, so the caller
  // has to clear them away.
  result<void> get_files(const std::vector<FileJob>& jobs, std::chrono::seconds, unsigned) override {
    ++calls;
    if (on_files) on_files();
    for (const auto& j : jobs) {
      auto it = files.find(j.url);
      if (it == files.end()) return error{"网络错误"};
      if (it->second.size() > j.max_bytes) return error{"文件超过允许的大小"};
      // Opening a stream makes no folders, so `rc/new.js` lands on disk only if the updater
      // created `rc` beforehand.
      std::ofstream(j.target, std::ios::binary) << it->second;
    }
    return {};
  }
};

struct Root {
  fs::path dir, root, web, temp;
  Root() {
    // The path depends only on the process and the test name, so every Root within one test uses
    // the same folder, and building another one wipes what is there.
    dir = fs::temp_directory_path() / ("veltra-upd-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    root = dir / "NuvraTiCi";
    web = root / "web";
    temp = dir / "updates";
    // Only the data root is made. The web and download folders stay absent, so tests can cover a
    // first update and see how the updater creates its own download folder.
    fs::create_directories(root);
  }
  ~Root() { fs::remove_all(dir); }
};

const std::string kBase = "https://upd.example/web";
const std::string kManifestUrl = "https://upd.example/dl/web-manifest.json";

json entry(const std::string& path, const std::string& body) {
  // A braced list of name and value pairs becomes a JSON object. The size is in bytes, so "new
  // page" gives 8.
  return {{"path", path}, {"md5", md5_hex(body)}, {"size", body.size()}};
}

// Installs the folder `files` as the current web folder with its local manifest.
void install(const Root& r, const std::string& version, const std::map<std::string, std::string>& files) {
  json m = {{"version", version}, {"files", json::array()}, {"installed_at", 1}};
  for (const auto& [p, b] : files) {
    put(r.web / p, b);
    m["files"].push_back({{"path", p}, {"md5", md5_hex(b)}});
  }
  // The manifest lies beside the web folder, not in it, so switching folders and recording the
  // manifest are separate steps that a crash can fall between.
  put(r.root / "web-manifest.json", m.dump());
}

// One call stands for one program start. Tests call it twice because an unconfirmed switch
// survives the first start and is undone by the second.
void start_once(const fs::path& root) {
  startup::clear_stale_staging(root);
  startup::recover_interrupted_switch(root);
  startup::check_switch_marker(root);
}

TEST(UpdateRules, PathsAddressesDigests) {
  for (auto [p, ok] : std::initializer_list<std::pair<const char*, bool>>{{"console.html", true},
                                                                          {"rc/remote.js", true},
                                                                          {"a b/文件.js", true},
                                                                          {"..", false},
                                                                          {"rc/../../x", false},
                                                                          {"/etc/passwd", false},
                                                                          {"\\x", false},
                                                                          {"rc\\x.js", false},
                                                                          {"C:x", false},
                                                                          {"c:/x", false},
                                                                          {"", false},
                                                                          {"a//b", false},
                                                                          {"./a", false},
                                                                          {"a/", false},
                                                                          {"a\nb", false}})
    EXPECT_EQ(safe_relative_path(p), ok) << p;
  // Slashes at the joint collapse into one, however many either side brings.
  EXPECT_EQ(join_url("https://h/base//", "//rc/remote.js"), "https://h/base/rc/remote.js");
  // The path is percent-encoded byte by byte in UTF-8: the space becomes %20, 文 its three bytes E6
  // 96 87, and the slash stays.
  EXPECT_EQ(join_url("https://h", "a b/文.js"), "https://h/a%20b/%E6%96%87.js");
  EXPECT_TRUE(is_https("https://x"));
  // The scheme must match exactly, in lower case and from the first character.
  for (const char* u : {"http://x", "HTTPS://x", " https://x", "ftp://x", ""}) EXPECT_FALSE(is_https(u)) << u;
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(UpdateRules, WindowsScriptsQuoteEveryQuote) {
  using platform::windows::ps_literal;
  EXPECT_EQ(ps_literal("C:\\Users\\O'Neil"), "'C:\\Users\\O''Neil'");
  // PowerShell also accepts the typographic quotes U+2018 to U+201B as single quotes, so each
  // could end the literal and is doubled with its own kind.
  EXPECT_EQ(ps_literal("a\u2018b\u2019c\u201Ad\u201Be"), "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'");
  EXPECT_EQ(ps_literal("\u201C"), "'\u201C'");  // double quotes end nothing here
  EXPECT_EQ(platform::windows::download_script("https://h/a'b", "C:\\t\\f.json", 20),
            "$ProgressPreference='SilentlyContinue'; Invoke-WebRequest -Uri 'https://h/a''b' -OutFile "
            "'C:\\t\\f.json' -UseBasicParsing -TimeoutSec 20");
  auto s = platform::windows::shortcut_script("C:\\P\\it's\\veltra.exe", "C:\\P\\it's");
  // The path holds a quote and is used twice, so both the target and the working folder need the
  // doubling.
  EXPECT_NE(s.find("$s.TargetPath='C:\\P\\it''s\\veltra.exe'; $s.WorkingDirectory='C:\\P\\it''s';"), std::string::npos);
  EXPECT_NE(s.find("if(-not (Test-Path -LiteralPath $f))"), std::string::npos);
}

TEST(UpdateCheck, ReportsWhatDiffersFromTheInstalledFolder) {
  Root r;
  install(r, "1.0", {{"console.html", "old page"}, {"rc/remote.js", "remote"}, {"gone.js", "g"}});
  fs::remove(r.web / "gone.js");  // listed in the manifest, missing on disk
  TableNet net;
  // The same digest in upper case must count as equal, otherwise an unchanged file would be
  // downloaded again.
  auto upper = md5_hex("remote");
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  net.files[kManifestUrl] = json{{"version", "1.1"},
                                 {"base_url", kBase},
                                 {"files", json::array({entry("console.html", "new page"),
                                                        {{"path", "rc/remote.js"}, {"md5", upper}, {"size", 6}},
                                                        entry("gone.js", "g"),
                                                        {{"path", "x.js"}, {"md5", "ab"}, {"size", "12"}},
                                                        {{"path", "../escape.js"}, {"md5", "ab"}, {"size", 1}},
                                                        {{"path", "nomd5.js"}, {"size", 1}}})}}
                                .dump();
  Updater u(r.root, r.temp, net);
  auto c = u.check_web_update(kManifestUrl);
  ASSERT_TRUE(c) << c.message();
  EXPECT_EQ((*c)["remote_version"], "1.1");
  EXPECT_EQ((*c)["local_version"], "1.0");
  EXPECT_EQ((*c)["base_url"], kBase);
  EXPECT_EQ((*c)["has_update"], true);
  std::vector<std::string> paths;
  for (const auto& e : (*c)["changed"]) paths.push_back(e["path"]);
  // console.html differs, gone.js has the right digest but is missing on disk, and x.js is new.
  // rc/remote.js is unchanged, and the entries with an escaping path or without a digest are left
  // out.
  EXPECT_EQ(paths, (std::vector<std::string>{"console.html", "gone.js", "x.js"}));
  EXPECT_EQ((*c)["changed"][2]["size"], 0);  // a size that is no integer counts as 0
  // 8 bytes for "new page", 1 for "g" and 0 for x.js, whose size is a string.
  EXPECT_EQ((*c)["download_bytes"], 8 + 1);

  // Nothing installed at all: everything is new.
  Root empty;
  Updater u2(empty.root, empty.temp, net);
  auto c2 = u2.check_web_update(kManifestUrl);
  ASSERT_TRUE(c2);
  // The three from before plus rc/remote.js, which now has no installed copy to match. The two
  // unusable entries stay out.
  EXPECT_EQ((*c2)["changed"].size(), 4u);
  EXPECT_EQ((*c2)["local_version"], "");
}

TEST(UpdateCheck, FailuresSayWhy) {
  Root r;
  TableNet net;
  net.files["https://h/html"] = "<!DOCTYPE html><p>维护中</p>";
  net.files["https://h/array"] = "[1,2]";
  // One byte over the limit. The expected text is the one for an invalid manifest, not the one for
  // a network failure.
  net.files["https://h/big"] = std::string(Updater::kManifestMax + 1, ' ');
  Updater u(r.root, r.temp, net);
  struct Case {
    const char* url;
    const char* web_text;
    const char* app_text;
  } cases[] = {
      {"http://h/m.json", "更新地址必须是 https", "更新地址必须是 https"},
      {"https://h/none", "拉取网页资源清单失败（网络问题或服务不可用）",
       "拉取更新清单失败（网络问题或版本服务不可用）"},
      {"https://h/html", "版本服务暂时不可用（拿到的不是有效清单）", "版本服务暂时不可用（拿到的不是有效更新清单）"},
      {"https://h/big", "版本服务暂时不可用（拿到的不是有效清单）", "版本服务暂时不可用（拿到的不是有效更新清单）"},
  };
  // Each address goes through both checks, which fail for the same reason but word it differently.
  for (const auto& c : cases) {
    net.calls = 0;
    auto w = u.check_web_update(c.url);
    auto a = u.check_update(c.url);
    ASSERT_FALSE(w) << c.url;
    ASSERT_FALSE(a) << c.url;
    EXPECT_EQ(w.message(), c.web_text);
    EXPECT_EQ(a.message(), c.app_text);
    if (std::string(c.url).starts_with("http:")) {
      EXPECT_EQ(net.calls, 0) << "no request before the https rule";
    }
  }
  EXPECT_FALSE(u.check_web_update("https://h/array"));  // a web manifest is an object
  auto any = u.check_update("https://h/array");         // any JSON document is answered as it is
  ASSERT_TRUE(any);
  EXPECT_EQ(*any, json::parse("[1,2]"));
}

struct Applied {
  Root r;
  TableNet net;
  json changed;
  Applied() {
    install(r, "1.0", {{"console.html", "old page"}, {"keep.js", "kept"}});
    // An archive from an earlier update: a successful apply must replace it, and a failed one must
    // leave it alone.
    put(r.root / "web_prev" / "ancient.js", "older archive");
    net.files[kBase + "/console.html"] = "new page";
    net.files[kBase + "/rc/new.js"] = "brand new";
    changed = json::array({entry("console.html", "new page"), entry("rc/new.js", "brand new")});
  }
};

TEST(UpdateApply, SwitchesFoldersAndRecordsTheManifest) {
  Applied a;
  Updater u(a.r.root, a.r.temp, a.net);
  // A fixed clock makes the recorded install time exact.
  u.now = [] { return std::int64_t{1700000000}; };
  // The base ends in a slash here, while the table's addresses have a single one, so the download
  // works only if the join does not double it.
  auto res = u.apply_web_update(kBase + "/", a.changed, "1.1");
  ASSERT_TRUE(res) << res.message();
  EXPECT_EQ(*res, (json{{"ok", true}, {"version", "1.1"}, {"changed_count", 2}, {"web_dir", a.r.web.string()}}));
  EXPECT_EQ(slurp(a.r.web / "console.html"), "new page");
  EXPECT_EQ(slurp(a.r.web / "rc/new.js"), "brand new");
  EXPECT_EQ(slurp(a.r.web / "keep.js"), "kept");  // not downloaded, carried over
  EXPECT_EQ(slurp(a.r.root / "web_prev" / "console.html"), "old page");
  // The archive holds just the folder that was replaced; older content is not merged into it.
  EXPECT_FALSE(fs::exists(a.r.root / "web_prev" / "ancient.js"));
  EXPECT_FALSE(fs::exists(a.r.root / "web_staging"));
  // The marker says that the page has not yet confirmed the new folder. It stays until
  // web_health_ok, and a start that finds it unconfirmed for the second time rolls back.
  EXPECT_EQ(slurp(a.r.root / "web_switched.flag"), "1");
  auto m = json::parse(slurp(a.r.root / "web-manifest.json"));
  EXPECT_EQ(m["version"], "1.1");
  EXPECT_EQ(m["installed_at"], 1700000000);
  EXPECT_EQ(m["files"].size(), 3u);
  EXPECT_EQ(u.web_status(), (json{{"dir", a.r.web.string()},
                                  {"active", true},
                                  {"version", "1.1"},
                                  {"file_count", 3},
                                  {"pending_confirm", true}}));
  // The next check finds nothing left to do.
  a.net.files[kManifestUrl] = json{{"version", "1.1"}, {"base_url", kBase}, {"files", a.changed}}.dump();
  EXPECT_EQ((*u.check_web_update(kManifestUrl))["has_update"], false);
  u.web_health_ok();
  EXPECT_FALSE(fs::exists(a.r.root / "web_switched.flag"));
}

TEST(UpdateApply, AFailedDownloadChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Applied&)> setup;
    std::string want;
  } cases[] = {
      {"wrong bytes", [](Applied& a) { a.net.files[kBase + "/rc/new.js"] = "tampered"; },
       "更新失败，已保持原样：FAIL:rc/new.js = " + md5_hex("tampered")},
      {"two wrong", [](Applied& a) { a.net.files[kBase + "/rc/new.js"] = a.net.files[kBase + "/console.html"] = "x"; },
       "更新失败，已保持原样：FAIL:console.html = " + md5_hex("x") + " | rc/new.js = " + md5_hex("x")},
      {"network", [](Applied& a) { a.net.files.erase(kBase + "/rc/new.js"); }, "更新失败，已保持原样：下载未完成"},
      {"larger than declared",
       [](Applied& a) {
         // One byte more than the declared 9 plus the slack. The digest below matches this body,
         // so the size limit alone has to stop it.
         const std::string big(Updater::kSizeSlack + 10, 'x');
         a.net.files[kBase + "/rc/new.js"] = big;
         a.changed[1] = {{"path", "rc/new.js"}, {"md5", md5_hex(big)}, {"size", 9}};
       },
       "更新失败，已保持原样：下载未完成"},
      {"no digests",
       [](Applied& a) {
         // A missing digest and an empty one are treated alike: such a file cannot be verified, so
         // it is not downloaded.
         a.changed = json::array({{{"path", "a.js"}}, {{"path", "b.js"}, {"md5", ""}}});
       },
       "没有需要下载的文件"},
      {"only escaping paths",
       [](Applied& a) {
         a.changed = json::array({{{"path", "../x.js"}, {"md5", "00"}}, {{"path", "/x"}, {"md5", "00"}}});
       },
       "没有需要下载的文件"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation for each case; the previous one is destroyed at the end of its pass,
    // before this one reuses the path.
    Applied a;
    c.setup(a);
    Updater u(a.r.root, a.r.temp, a.net);
    auto res = u.apply_web_update(kBase, a.changed, "1.1");
    ASSERT_FALSE(res);
    EXPECT_EQ(res.message(), c.want);
    EXPECT_EQ(slurp(a.r.web / "console.html"), "old page");
    // The old archive is still there, so the download and the digest check must be finished before
    // the switch touches any folder.
    EXPECT_EQ(slurp(a.r.root / "web_prev" / "ancient.js"), "older archive");
    EXPECT_FALSE(fs::exists(a.r.root / "web_staging"));
    EXPECT_FALSE(fs::exists(a.r.root / "web_switched.flag"));
    EXPECT_EQ(json::parse(slurp(a.r.root / "web-manifest.json"))["version"], "1.0");
  }
  Applied a;
  Updater u(a.r.root, a.r.temp, a.net);
  a.net.calls = 0;
  EXPECT_EQ(u.apply_web_update("http://upd.example/web", a.changed, "1.1").message(), "更新地址必须是 https");
  EXPECT_EQ(a.net.calls, 0);
  // Without a data root, applying gives an error, while the status still answers, with a null
  // folder.
  Updater nowhere(std::nullopt, a.r.temp, a.net);
  EXPECT_EQ(nowhere.apply_web_update(kBase, a.changed, "1.1").message(), "找不到数据目录（LOCALAPPDATA 缺失）");
  EXPECT_EQ(nowhere.web_status()["dir"], nullptr);
}

TEST(UpdateApply, TwoAppliesNeverOverlap) {
  Applied a;
  // `entered` reports that the first apply is inside its download, and `release` lets it go on.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  bool first = true;
  a.net.on_files = [&] {
    // Later downloads pass straight through: setting the promise a second time would throw.
    if (!first) return;
    first = false;
    entered.set_value();
    released.wait();
  };
  Updater u(a.r.root, a.r.temp, a.net);
  auto one = std::async(std::launch::async, [&] { return u.apply_web_update(kBase, a.changed, "1.1"); });
  // Without this wait the second apply could start first and the refusal would not be tested.
  entered.get_future().wait();
  // Must return at once instead of queueing. The first apply is released further down on this same
  // thread, so waiting here would deadlock.
  auto two = u.apply_web_update(kBase, a.changed, "1.1");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.message(), "已有一个网页资源更新在进行，请稍后再试");
  release.set_value();
  EXPECT_TRUE(one.get());
}

// A process killed after each step of the switch; then starts as the shell makes them. Every
// start serves either the whole old folder or the whole new one, with the manifest that
// describes it, and a switch the page never confirmed is gone after the second start.
TEST(UpdateApply, AKillAtAnyStepOfTheSwitchIsRecovered) {
  // The names are steps reported through `on_step`, in the order of the switch. "never" matches
  // none of them, so that child runs to the end.
  for (const char* at : {"archived-prev", "marker", "archived", "switched", "manifest", "never"}) {
    SCOPED_TRACE(at);
    Applied a;
    // The child inherits the path already computed in the parent, so both work on the same folder
    // and the parent can inspect what the child left.
    pid_t pid = ::fork();
    if (pid == 0) {
      Updater u(a.r.root, a.r.temp, a.net);
      u.on_step = [&](std::string_view s) {
        // SIGKILL cannot be caught, so no destructor or cleanup runs, just as in a real crash.
        if (s == at) ::raise(SIGKILL);
      };
      // The child leaves through `_exit`, which skips ~Root; a normal return would delete the
      // folder the parent is about to examine. Code 3 means the apply failed.
      auto res = u.apply_web_update(kBase, a.changed, "1.1");
      ::_exit(res ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by signal also proves that the step was reached: a misspelt step name would let the
    // child exit normally and fail here.
    if (std::string(at) == "never") ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    else ASSERT_TRUE(WIFSIGNALED(status));

    // Tells which folder is in place and checks that its files and the manifest belong together,
    // so a mixture of old and new fails whichever page is found.
    auto served = [&] {
      const auto page = slurp(a.r.web / "console.html");
      const auto version = json::parse(slurp(a.r.root / "web-manifest.json"))["version"].get<std::string>();
      if (page == "old page") {
        EXPECT_FALSE(fs::exists(a.r.web / "rc/new.js"));
        EXPECT_EQ(version, "1.0");
        return std::string("old");
      }
      EXPECT_EQ(page, "new page");
      EXPECT_EQ(slurp(a.r.web / "rc/new.js"), "brand new");
      EXPECT_EQ(slurp(a.r.web / "keep.js"), "kept");
      // Killed before the manifest: the old one stays, so the next check downloads again.
      EXPECT_EQ(version, std::string(at) == "switched" ? "1.0" : "1.1");
      return std::string("new");
    };
    start_once(a.r.root);
    const auto first = served();
    EXPECT_FALSE(fs::exists(a.r.root / "web_staging"));
    // From "switched" on, the new folder is in place and the first start keeps it. After an
    // earlier kill, the start brings the old folder back.
    const bool got_new = std::string(at) == "switched" || std::string(at) == "manifest" || std::string(at) == "never";
    EXPECT_EQ(first, got_new ? "new" : "old");
    start_once(a.r.root);  // no confirmation in between
    // `served` also expects version 1.0 for the old page, so the rollback has to bring back the
    // manifest along with the folder.
    EXPECT_EQ(served(), "old");
    EXPECT_FALSE(fs::exists(a.r.root / "web_switched.flag"));
  }
}

TEST(UpdateApply, AConfirmedSwitchStaysAndAFirstUpdateRollsBackToTheEmbeddedPages) {
  {
    Applied a;
    Updater u(a.r.root, a.r.temp, a.net);
    ASSERT_TRUE(u.apply_web_update(kBase, a.changed, "1.1"));
    start_once(a.r.root);
    u.web_health_ok();
    start_once(a.r.root);
    // More starts than an unconfirmed switch would survive, so a rollback would show.
    start_once(a.r.root);
    EXPECT_EQ(slurp(a.r.web / "console.html"), "new page");
    EXPECT_EQ(json::parse(slurp(a.r.root / "web-manifest.json"))["version"], "1.1");
  }
  Root r;  // no web folder, no manifest
  TableNet net;
  net.files[kBase + "/console.html"] = "first";
  Updater u(r.root, r.temp, net);
  ASSERT_TRUE(u.apply_web_update(kBase, json::array({entry("console.html", "first")}), "1.1"));
  EXPECT_EQ(slurp(r.web / "console.html"), "first");
  start_once(r.root);
  start_once(r.root);
  // There was no earlier folder to return to, so the rollback leaves an empty one, and the version
  // below is empty as well.
  EXPECT_TRUE(fs::is_directory(r.web));
  EXPECT_TRUE(fs::is_empty(r.web));
  EXPECT_EQ(u.web_status()["version"], "");
}

TEST(ProgramUpdate, InstallsOnlyWhatItChecked) {
  Root r;
  TableNet net;
  const std::string setup = "#!/bin/sh\necho installer\n";
  net.files["https://h/VeltraSetup.run"] = setup;
  Updater u(r.root, r.temp, net);
  std::vector<fs::path> launched;
  // The launcher is passed in, so the test records the path and runs nothing.
  auto launch = [&](const fs::path& p) -> result<void> {
    launched.push_back(p);
    return {};
  };
  auto upper = md5_hex(setup);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // The file name is the updater's own constant and does not come from the address.
  const fs::path file = r.temp / std::string(Updater::kInstallerName);
  // With no key configured, an empty digest skips the comparison; a given one may be in upper
  // case.
  for (const std::string& md5 : {std::string(), upper}) {
    auto res = u.install_update("https://h/VeltraSetup.run", md5, launch);
    ASSERT_TRUE(res) << res.message();
    EXPECT_EQ(*res, "更新已开始，程序将自动关闭并重启");
    EXPECT_EQ(slurp(file), setup);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  }
  EXPECT_EQ(launched.size(), 2u);
  // Compares all nine permission bits: the owner has full access to the download folder, group and
  // others have none.
  EXPECT_EQ((fs::status(r.temp).permissions() & fs::perms::all), fs::perms::owner_all);

  // Removed so that a file found after the failed install could only come from that install.
  fs::remove(file);
  // Has the length of a real MD5 in hex, so it is the comparison that fails and not the format.
  const std::string want(32, 'a');
  auto bad = u.install_update("https://h/VeltraSetup.run", want, launch);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), "安装包校验不通过（期望 " + want + "，实得 " + md5_hex(setup) + "），已丢弃");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(r.temp));
  EXPECT_EQ(u.install_update("https://h/missing", "", launch).message(), "下载安装包失败（网络或磁盘问题）");
  net.calls = 0;
  EXPECT_EQ(u.install_update("http://h/VeltraSetup.run", "", launch).message(), "更新地址必须是 https");
  EXPECT_EQ(net.calls, 0);
  auto refused = u.install_update("https://h/VeltraSetup.run", "",
                                  [](const fs::path&) -> result<void> { return error{"Permission denied"}; });
  EXPECT_EQ(refused.message(), "启动安装器失败: Permission denied");
  // Still the two from the loop: none of the failed installs reached this launcher.
  EXPECT_EQ(launched.size(), 2u);
}

TEST(Signatures, OnlySignedManifestsAndWhatTheyListPass) {
  // sodium_init returns 1 if the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // Signs the exact bytes of the text and returns the detached signature in hex; the buffer has
  // two characters per byte and one for the terminating zero.
  auto sign = [&](const std::string& doc) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(doc.data()), doc.size(), sk);
    char hex[2 * crypto_sign_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, sig, sizeof sig);
    return std::string(hex);
  };
  // A public key has 32 bytes, which gives 64 hex digits and the terminating zero.
  char pk_hex[65];
  sodium_bin2hex(pk_hex, sizeof pk_hex, pk, sizeof pk);
  auto key = parse_public_key(pk_hex);
  ASSERT_TRUE(key);
  EXPECT_FALSE(parse_public_key("abc"));

  Applied a;
  const std::string manifest = json{{"version", "1.1"}, {"base_url", kBase}, {"files", a.changed}}.dump();
  a.net.files[kManifestUrl] = manifest;
  Updater u(a.r.root, a.r.temp, a.net, key);
  const std::string refused = "更新清单的签名校验不通过，已拒绝";
  EXPECT_EQ(u.check_web_update(kManifestUrl).message(), refused);  // unsigned
  // One extra space is enough: the signature covers the raw bytes, not the parsed JSON.
  a.net.files[kManifestUrl + ".sig"] = sign(manifest + " ");
  EXPECT_EQ(u.check_web_update(kManifestUrl).message(), refused);  // signed something else
  // Nothing was checked yet: an apply of the same files is refused.
  EXPECT_EQ(u.apply_web_update(kBase, a.changed, "1.1").message(), "要下载的文件不在已验证的清单里，已拒绝");
  a.net.files[kManifestUrl + ".sig"] = sign(manifest);
  auto c = u.check_web_update(kManifestUrl);
  ASSERT_TRUE(c) << c.message();
  json forged = (*c)["changed"];
  // The path and address are still the listed ones, so the digest has to be compared with the
  // verified manifest as well.
  forged[0]["md5"] = md5_hex("evil");
  EXPECT_EQ(u.apply_web_update(kBase, forged, "1.1").message(), "要下载的文件不在已验证的清单里，已拒绝");
  EXPECT_TRUE(u.apply_web_update((*c)["base_url"], (*c)["changed"], "1.1"));

  // Program update: the installer and digest must come from a signed manifest; base64 works too.
  const std::string setup = "installer bytes";
  a.net.files["https://h/VeltraSetup.run"] = setup;
  const std::string doc =
      json{{"version", "2.8.0"}, {"url", "https://h/VeltraSetup.run"}, {"md5", md5_hex(setup)}}.dump();
  a.net.files["https://h/update.json"] = doc;
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(doc.data()), doc.size(), sk);
  char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
  // The trailing line break, as a text file would have, must not spoil the decoding.
  a.net.files["https://h/update.json.sig"] = std::string(b64) + "\n";
  auto ok = [](const fs::path&) -> result<void> { return {}; };
  const std::string not_listed = "安装包不在已验证的更新清单里，已拒绝";
  // Address and digest are right, but no signed manifest has been checked yet, so there is no list
  // to find them in.
  EXPECT_EQ(u.install_update("https://h/VeltraSetup.run", md5_hex(setup), ok).message(), not_listed);
  ASSERT_TRUE(u.check_update("https://h/update.json"));
  // An empty digest is accepted when no key is set; with a key it cannot match the listed one.
  EXPECT_EQ(u.install_update("https://h/VeltraSetup.run", "", ok).message(), not_listed);
  EXPECT_TRUE(u.install_update("https://h/VeltraSetup.run", md5_hex(setup), ok));
}

TEST(Shortcut, MadeOnceNeverReplaced) {
  Root r;
  const fs::path desktop = r.dir / "Desktop";
  EXPECT_FALSE(shortcut::ensure(desktop, "/opt/veltra/bin/veltra"));  // no desktop folder: none is made
  EXPECT_FALSE(fs::exists(desktop));
  fs::create_directories(desktop);
  EXPECT_TRUE(shortcut::ensure(desktop, "/opt/my $apps/100%/veltra"));
  const auto text = slurp(desktop / "Veltra.desktop");
  // Inside the quoted Exec value the dollar sign is escaped, and that backslash is escaped again
  // by the file's string rules, which gives two. A percent sign is doubled because a single one
  // starts a field code. Path, checked next, holds the folder as it is.
  EXPECT_NE(text.find("\nExec=\"/opt/my \\\\$apps/100%%/veltra\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPath=/opt/my $apps/100%\n"), std::string::npos);
  EXPECT_NE(text.find("\nComment=Veltra · 悬浮窗提词\n"), std::string::npos);
  EXPECT_EQ(fs::status(desktop / "Veltra.desktop").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  put(desktop / "Veltra.desktop", "mine");
  // An existing file is kept whatever it contains, so a shortcut the user edited survives.
  EXPECT_FALSE(shortcut::ensure(desktop, "/elsewhere/veltra"));
  EXPECT_EQ(slurp(desktop / "Veltra.desktop"), "mine");

  put(r.dir / "cfg" / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  ::setenv("XDG_CONFIG_HOME", (r.dir / "cfg").c_str(), 1);
  ::setenv("HOME", "/home/zhu", 1);
  // The folder comes from user-dirs.dirs under XDG_CONFIG_HOME, past the comment line, with
  // `$HOME` replaced from the environment. The folder itself need not exist.
  EXPECT_EQ(shortcut::desktop_folder(), fs::path("/home/zhu/桌面"));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

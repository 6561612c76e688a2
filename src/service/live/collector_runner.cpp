#include "live/collector_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "compat.h"
#include "core/log.h"
#include "text.h"

extern char** environ;

namespace veltra::svc::live {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool valid_profile(std::string_view name) {
  if (name.empty() || name.size() > 64 * 4 || utf8_chars(name) > 64) return false;
  bool only_dots = true;
  for (unsigned char c : name) {
    if (c != '.') only_dots = false;
    // Non-ASCII bytes are letters and digits of other scripts; the collector checks them again.
    if (c >= 0x80 || std::isalnum(c) || c == '_' || c == '.' || c == '-') continue;
    return false;
  }
  return !only_dots;
}

bool valid_room(std::string_view room) {
  if (room.empty() || room.size() > 1000 || room.front() == '-') return false;
  for (unsigned char c : room)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

struct CollectorRunner::Run {
  Kind kind;
  std::string room, profile;
  pid_t pid = -1;
  std::int64_t started = 0;
  bool stopping = false;
  bool ended = false;
  std::unique_ptr<asio::posix::stream_descriptor> out;
  std::unique_ptr<asio::steady_timer> kill_timer;
};

CollectorRunner::CollectorRunner(asio::io_context& ioc, RunnerConfig cfg) : ioc_(ioc), cfg_(std::move(cfg)) {}

CollectorRunner::~CollectorRunner() {
  *alive_ = false;
  for (auto& r : runs_)
    if (!r->ended) ::kill(r->pid, SIGTERM);
}

fs::path CollectorRunner::node() const {
  if (const char* v = std::getenv("VELTRA_NODE"); v && *v) {
    if (::access(v, X_OK) == 0) return v;
    return {};
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    for (const char* name : {"node", "nodejs"}) {
      fs::path p = fs::path(dir) / name;
      if (::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p)) return p;
    }
  }
  return {};
}

std::size_t CollectorRunner::alive() const {
  std::size_t n = 0;
  for (const auto& r : runs_)
    if (!r->ended) ++n;
  return n;
}

bool CollectorRunner::profile_busy(const std::string& profile) const {
  for (const auto& r : runs_)
    if (!r->ended && r->profile == profile) return true;
  return false;
}

void CollectorRunner::add_line(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  log_.push_back(utf8_cut(std::move(line), kMaxLineChars));
  while (log_.size() > kMaxLogLines) log_.pop_front();
}

std::optional<std::string> CollectorRunner::spawn(Kind kind, const std::string& room, const std::string& profile,
                                                  std::vector<std::string> args) {
  auto exe = node();
  if (exe.empty()) return "本机未检测到 Node 运行环境，采集功能不可用";
  const char* script = kind == Kind::Collect ? "collect.js" : "login.js";
  fs::path file = cfg_.collector_dir / script;
  if (!fs::is_regular_file(file)) return "找不到采集器程序（" + file.string() + "）";
  if (alive() >= kMaxRuns) return "采集器进程太多，请先停止一些";

  std::vector<std::string> argv{exe.string(), file.string()};
  for (auto& a : args) argv.push_back(std::move(a));
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The service's own environment (settings for the collector included), with the key file.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LOCAL_KEY_FILE=", 15) != 0) env.emplace_back(*e);
  env.push_back("LOCAL_KEY_FILE=" + cfg_.local_key_file.string());
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("无法启动采集器：") + std::strerror(errno);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, cfg_.collector_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group: the browser it starts is stopped with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::string("无法启动采集器：") + std::strerror(rc);
  }

  auto run = std::make_shared<Run>();
  run->kind = kind;
  run->room = room;
  run->profile = profile;
  run->pid = pid;
  run->started = now_ms();
  run->out = std::make_unique<asio::posix::stream_descriptor>(ioc_, fds[0]);
  runs_.push_back(run);
  if (kind != Kind::Check) add_line("[服务] 启动 " + std::string(script) + "（pid " + std::to_string(pid) + "）");

  asio::co_spawn(ioc_, read_output(run, alive_), asio::detached);
  return std::nullopt;
}

// Parameters, not captures: they live in the coroutine's own frame.
asio::awaitable<void> CollectorRunner::read_output(std::shared_ptr<Run> run, std::shared_ptr<bool> alive) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    auto [ec, n] = co_await run->out->async_read_some(asio::buffer(chunk), use_tuple);
    if (!*alive) co_return;
    if (n > 0 && run->kind != Kind::Check) {
      buf.append(chunk, n);
      std::size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        add_line(buf.substr(0, nl));
        buf.erase(0, nl + 1);
      }
      // A line without an end is cut rather than kept growing.
      if (buf.size() > kMaxLineChars * 4) {
        add_line(buf);
        buf.clear();
      }
    }
    if (ec) break;
  }
  if (!buf.empty()) add_line(buf);
  // Output closed: once the child has exited (still unreaped, so its group id cannot be
  // taken by another process), whatever it left in its group goes, then it is reaped.
  asio::steady_timer t(ioc_);
  for (;;) {
    siginfo_t info{};
    int w = ::waitid(P_PID, static_cast<id_t>(run->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (w < 0 || info.si_pid == run->pid) {
      ::kill(-run->pid, SIGKILL);
      int st = 0;
      pid_t r = ::waitpid(run->pid, &st, 0);
      if (*alive) finished(run, r == run->pid ? st : -1);
      co_return;
    }
    t.expires_after(std::chrono::milliseconds(100));
    co_await t.async_wait(use_tuple);
    if (!*alive) co_return;
  }
}

void CollectorRunner::finished(const std::shared_ptr<Run>& run, int status) {
  run->ended = true;
  if (run->kill_timer) run->kill_timer->cancel();
  int code = -1;
  int sig = 0;
  if (status >= 0 && WIFEXITED(status)) code = WEXITSTATUS(status);
  if (status >= 0 && WIFSIGNALED(status)) sig = WTERMSIG(status);
  std::string what = sig ? "被信号 " + std::to_string(sig) + " 结束" : "退出，代码 " + std::to_string(code);
  if (run->kind == Kind::Collect) {
    last_exit_ = {{"room", run->room}, {"profile", run->profile},  {"code", code},
                  {"signal", sig},     {"stopped", run->stopping}, {"at", now_ms()}};
    add_line("[服务] 采集器" + what);
  } else if (run->kind == Kind::Login) {
    add_line("[服务] 登录窗口" + what);
    auto& p = profiles_[run->profile];
    if (code == 0) {
      p.state = "logged";
      p.checked = Clock::now();
    } else {
      p.checked = {};  // checked again on the next status
    }
  } else {
    auto& p = profiles_[run->profile];
    p.pending = false;
    p.state = code == 0 ? "logged" : code == 1 ? "none" : "unknown";
    p.checked = Clock::now();
  }
  std::erase(runs_, run);
  if (run->kind == Kind::Collect) changed();
}

std::optional<std::string> CollectorRunner::start_collect(const std::string& room, const std::string& profile,
                                                          std::uint16_t port) {
  for (const auto& r : runs_)
    if (!r->ended && r->kind == Kind::Collect && r->room == room) return "该直播间已在采集中（房间 " + room + "）";
  if (profile_busy(profile)) return "观众号 " + profile + " 正在被另一个采集器或登录窗口使用，请先停止";
  auto err =
      spawn(Kind::Collect, room, profile, {"--room", room, "--port", std::to_string(port), "--profile", profile});
  if (!err) changed();
  return err;
}

void CollectorRunner::changed() {
  if (!cfg_.on_change) return;
  auto st = status();
  cfg_.on_change(st["running"].get<bool>(), st["room"].get<std::string>());
}

std::optional<std::string> CollectorRunner::open_login(const std::string& profile, bool force) {
  for (const auto& r : runs_)
    if (!r->ended && r->kind == Kind::Login && r->profile == profile) return "登录窗口已打开，请在窗口里扫码";
  if (profile_busy(profile)) return "观众号 " + profile + " 正在采集中，请先停止采集再登录";
  std::vector<std::string> args{"--profile", profile};
  if (force) args.insert(args.begin(), "--force");
  auto err = spawn(Kind::Login, "", profile, std::move(args));
  if (!err) profiles_[profile].checked = {};
  return err;
}

void CollectorRunner::stop(const std::string& room) {
  bool any = false;
  for (auto& r : runs_) {
    if (r->ended || r->kind != Kind::Collect || (!room.empty() && r->room != room) || r->stopping) continue;
    r->stopping = true;
    any = true;
    ::kill(r->pid, SIGTERM);
    r->kill_timer = std::make_unique<asio::steady_timer>(ioc_, cfg_.grace);
    auto alive = alive_;
    r->kill_timer->async_wait([r, alive](const boost::system::error_code& ec) {
      if (ec || !*alive || r->ended) return;
      ::kill(-r->pid, SIGKILL);
      ::kill(r->pid, SIGKILL);
    });
  }
  if (any) changed();
}

json CollectorRunner::status() const {
  json list = json::array();
  const Run* latest = nullptr;
  for (const auto& r : runs_) {
    if (r->ended || r->kind != Kind::Collect) continue;
    list.push_back({{"room", r->room},
                    {"profile", r->profile},
                    {"pid", r->pid},
                    {"started", r->started},
                    {"stopping", r->stopping}});
    if (!r->stopping) latest = r.get();
  }
  json out = {{"running", latest != nullptr},
              {"room", latest ? latest->room : ""},
              {"collectors", list},
              {"exited", last_exit_}};
  if (latest) {
    out["profile"] = latest->profile;
    out["pid"] = latest->pid;
    out["started"] = latest->started;
  }
  return out;
}

json CollectorRunner::login_status(const std::vector<std::string>& names) {
  json list = json::array();
  for (const auto& name : names) {
    auto& p = profiles_[name];
    bool fresh = p.checked != Clock::time_point{} && Clock::now() - p.checked < kCheckFresh;
    if (!fresh && !p.pending && !profile_busy(name) && !node().empty()) {
      if (!spawn(Kind::Check, "", name, {"--validate", "--profile", name})) p.pending = true;
    }
    std::string state = p.state;
    // A check under way, or a profile in use that was never checked: stored but unchecked.
    if ((p.pending || profile_busy(name)) && state != "logged") state = "unknown";
    list.push_back({{"name", name}, {"state", state}});
  }
  return {{"node", !node().empty()}, {"profiles", list}};
}

bool CollectorRunner::checking(const std::vector<std::string>& names) const {
  for (const auto& n : names)
    if (auto it = profiles_.find(n); it != profiles_.end() && it->second.pending) return true;
  return false;
}

std::vector<std::string> CollectorRunner::logs(std::size_t n) const {
  n = std::min(n, log_.size());
  return {log_.end() - static_cast<std::ptrdiff_t>(n), log_.end()};
}

}  // namespace veltra::svc::live

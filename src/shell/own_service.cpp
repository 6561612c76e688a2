#include "own_service.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "crash_log.h"
#include "paths.h"
#include "text.h"

namespace veltra {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<ServiceBase> parse_service_base(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (lower(url.substr(0, scheme.size())) != scheme) return std::nullopt;
  auto rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ServiceBase b;
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      port = rest.substr(close + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc() || p != port.data() + port.size() || v == 0 || v > 65535) return std::nullopt;
    b.port = static_cast<std::uint16_t>(v);
  }
  b.host = lower(host);
  b.local = b.host == "127.0.0.1" || b.host == "localhost" || b.host == "::1";
  return b;
}

namespace {

bool answers(const ServiceBase& b, std::chrono::milliseconds timeout) {
  auto a = platform::http_get(b.host, b.port, "/ping", timeout);
  return a && a->status == 200 && a->body.find("\"ok\":true") != std::string::npos;
}

}  // namespace

void OwnService::start() {
  const char* env = std::getenv("VELTRA_SERVICE_BASE");
  std::string url = env && *env ? env : std::string(kServiceBase);
  if (url == "off") return;  // tests of other parts: no service of their own
  auto base = parse_service_base(url);
  if (!base) {
    crash::report("本地服务地址无效：" + url);
    return;
  }
  worker_ = std::thread([this, b = *base] { run(b); });
}

void OwnService::run(ServiceBase base) {
  const std::string where = base.host + ":" + std::to_string(base.port);
  auto set = [this, where](const std::string& o) {
    std::lock_guard hold(mu_);
    if (outcome_ == o) return;  // one line per change, not per check
    std::fprintf(stderr, "veltra: 本地服务 %s：%s\n", where.c_str(), o.c_str());
    outcome_ = o;
  };
  // This thread stays until stop(): the child is tied to the thread that started it (it ends
  // when that thread does), and a service that goes away later (`make run` stopped, a crash) is
  // replaced at the next check.
  for (;;) {
    bool ours_running;
    {
      std::lock_guard hold(mu_);
      ours_running = child_ && child_->running();
    }
    if (!ours_running) {
      if (answers(base, 1500ms)) set("running");  // another instance, or `make run`
      else if (!base.local) set("remote");        // not ours to start
      else set(launch(base));
    }
    std::unique_lock hold(mu_);
    if (wake_.wait_for(hold, 5s, [this] { return stopping_.load(); })) return;
  }
}

std::string OwnService::launch(const ServiceBase& base) {
  auto dir = platform::executable_dir();
  auto exe = dir ? *dir / "veltra-service" : fs::path();
  std::error_code ec;
  if (!dir || !fs::exists(exe, ec)) {
    report_once("本地服务没有响应，也找不到 veltra-service（应在外壳程序旁边）");
    return "failed";
  }
  std::vector<std::string> args{"--port", std::to_string(base.port)};
  fs::path log = "veltra-service.log";
  if (auto root = data_root()) {
    auto data = *root / "service";
    fs::create_directories(data, ec);
    args.insert(args.end(), {"--data-dir", data.string()});
    log = data / "service.log";
  }
  auto child = platform::start_child(exe, args, log);
  if (!child) {
    report_once(child.message());
    return "failed";
  }
  {
    std::lock_guard hold(mu_);
    child_ = std::move(*child);
  }
  // Briefly: the pages retry on their own, and show "service not reachable" meanwhile.
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end && !stopping_;) {
    if (answers(base, 500ms)) return "started";
    {
      std::lock_guard hold(mu_);
      if (!child_->running()) break;  // it exited: a taken port, a newer store…
    }
    std::this_thread::sleep_for(100ms);
  }
  report_once("本地服务 veltra-service 没有启动成功，详见 " + log.string());
  return "failed";
}

void OwnService::report_once(const std::string& text) {
  if (text == last_report_) return;  // the next checks would repeat it every few seconds
  last_report_ = text;
  crash::report(text);
}

void OwnService::stop() {
  {
    std::lock_guard hold(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard hold(mu_);
  if (child_) child_->stop(3s);
  child_.reset();
}

std::string OwnService::outcome() const {
  std::lock_guard hold(mu_);
  return outcome_;
}

}  // namespace veltra

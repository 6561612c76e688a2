// The collector's control on the service, for the workbench's live view: the viewer login
// (status, the QR window) and the collectors (start, stop, status, their log). This computer
// only, with the local key; the programs run as children of the service (collector_runner.h).
#include <algorithm>

#include "core/checks.h"
#include "live/collector_runner.h"
#include "live/live.h"
#include "text.h"

namespace veltra::svc::live {

namespace {

using json = nlohmann::json;

// A text field that may be absent; empty when it is.
std::string opt_text(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::variant<std::string, Reply> profile_of(const std::string& given) {
  std::string p = given.empty() ? std::string(kDefaultProfile) : given;
  if (!valid_profile(p))
    return err_reply(http::status::bad_request, "观众号名称无效（只能用字母、数字、_ . -，最多 64 个字）");
  return p;
}

asio::awaitable<Reply> login_status(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  auto pr = profile_of(query_param(req.target(), "profile").value_or(""));
  if (auto* bad = std::get_if<Reply>(&pr)) co_return std::move(*bad);
  std::vector<std::string> names{std::get<std::string>(pr)};
  auto& runner = *svc.live->collectors;
  runner.login_status(names);
  // A profile without a cookie file is answered within moments; one being checked with the
  // platform is reported as stored but unchecked until its check ends.
  asio::steady_timer t(svc.ioc);
  for (int i = 0; i < 30 && runner.checking(names); ++i) {
    t.expires_after(std::chrono::milliseconds(50));
    co_await t.async_wait(use_tuple);
  }
  co_return ok_reply(runner.login_status(names));
}

asio::awaitable<Reply> open_login(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  auto pr = profile_of(opt_text(ctx.body, "profile"));
  if (auto* bad = std::get_if<Reply>(&pr)) co_return std::move(*bad);
  auto f = ctx.body.find("force");
  bool force = f != ctx.body.end() && f->is_boolean() && f->get<bool>();
  if (auto err = svc.live->collectors->open_login(std::get<std::string>(pr), force))
    co_return err_reply(http::status::conflict, *err);
  co_return ok_reply();
}

asio::awaitable<Reply> status(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  co_return ok_reply(svc.live->collectors->status());
}

asio::awaitable<Reply> start(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  std::string room = std::string(trim(opt_text(ctx.body, "room")));
  if (!valid_room(room))
    co_return err_reply(http::status::bad_request, "请先填写直播间号（房间号、直播间链接或分享文字）");
  auto pr = profile_of(opt_text(ctx.body, "profile"));
  if (auto* bad = std::get_if<Reply>(&pr)) co_return std::move(*bad);
  if (auto err = svc.live->collectors->start_collect(room, std::get<std::string>(pr), svc.port))
    co_return err_reply(http::status::conflict, *err);
  co_return ok_reply({{"room", room}});
}

asio::awaitable<Reply> stop(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  svc.live->collectors->stop(std::string(trim(opt_text(ctx.body, "room"))));
  co_return ok_reply();
}

asio::awaitable<Reply> logs(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  std::int64_t n = 80;
  if (auto it = ctx.body.find("lines"); it != ctx.body.end() && it->is_number_integer()) n = it->get<std::int64_t>();
  n = std::clamp<std::int64_t>(n, 1, 500);
  co_return ok_reply({{"lines", svc.live->collectors->logs(static_cast<std::size_t>(n))}});
}

constexpr ArgSpec kLoginBody[] = {{"profile", ArgType::String, false}, {"force", ArgType::Boolean, false}};
constexpr ArgSpec kStartBody[] = {{"room", ArgType::String}, {"profile", ArgType::String, false}};
constexpr ArgSpec kStopBody[] = {{"room", ArgType::String, false}};
constexpr ArgSpec kLogsBody[] = {{"lines", ArgType::Integer, false}};
constexpr std::size_t kSmallBody = 8 * 1024;

}  // namespace

}  // namespace veltra::svc::live

namespace veltra::svc {

void add_collector_routes(Service& s) {
  using namespace live;
  using V = http::verb;
  s.live->collectors =
      std::make_unique<CollectorRunner>(s.ioc, RunnerConfig{.collector_dir = s.opts.collector_dir,
                                                            .local_key_file = s.opts.local_key_file,
                                                            .on_change = [&s](bool running, const std::string& room) {
                                                              if (s.live->daemon)
                                                                s.live->daemon->set_capture(running, room);
                                                            }});
  // The daemon's own capture goes through the same rule: one collector per room and per profile.
  if (auto& d = s.live->daemon) {
    d->collect = [&s](std::string room) -> asio::awaitable<Reply> {
      if (auto err = s.live->collectors->start_collect(room, std::string(kDefaultProfile), s.port))
        co_return err_reply(http::status::conflict, *err);
      co_return ok_reply({{"room", room}});
    };
    d->profile_count = [&s] { return s.live->collectors->known_profiles(); };
  }
  const std::string base = "/api/live/collector/";
  auto add = [&](V m, const char* name, Handler h, std::optional<std::span<const ArgSpec>> body) {
    s.add_route({.method = m,
                 .path = base + name,
                 .handler = std::move(h),
                 .access = Access::Loopback,
                 .body = body,
                 .max_body = kSmallBody});
  };
  add(V::get, "login-status", login_status, std::nullopt);
  add(V::post, "open-login", open_login, std::span<const ArgSpec>(kLoginBody));
  add(V::get, "status", status, std::nullopt);
  add(V::post, "start", start, std::span<const ArgSpec>(kStartBody));
  add(V::post, "stop", stop, std::span<const ArgSpec>(kStopBody));
  add(V::post, "logs", logs, std::span<const ArgSpec>(kLogsBody));
}

}  // namespace veltra::svc

// The router and its common checks, JSON replies, settings and origin-policy caches, and the
// static files: pages (shared asset lookup), speech engine files, generated icons.
#include "service.h"

#include <algorithm>

#include "images.h"
#include "log.h"
#include "netinfo.h"

namespace veltra::svc {

namespace fs = std::filesystem;
using json = nlohmann::json;

Reply json_reply(http::status status, const json& body) {
  Reply r;
  r.res.result(status);
  r.res.set(http::field::content_type, "application/json; charset=utf-8");
  r.res.set(http::field::cache_control, "no-store");
  r.res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

Reply ok_reply(json body) {
  json out = {{"ok", true}};
  if (body.is_object()) out.update(body);
  return json_reply(http::status::ok, out);
}

Reply err_reply(http::status status, std::string_view err) {
  return json_reply(status, {{"ok", false}, {"err", std::string(err)}});
}

std::variant<json, Reply> json_body(const Request& req) {
  auto j = json::parse(req.body(), nullptr, false);
  if (j.is_discarded()) return err_reply(http::status::bad_request, "请求体不是有效的 JSON");
  if (!j.is_object()) return err_reply(http::status::bad_request, "请求体必须是 JSON 对象");
  return j;
}

Service::Service(asio::io_context& io, Options o, std::unique_ptr<Db> d, std::chrono::milliseconds heartbeat)
    : ioc(io), opts(std::move(o)), hub(io, heartbeat), db(std::move(d)) {
  assets.web_dir = opts.web_dir;
  assets.table = embedded_assets();
  hub.set_max_queued(limits.max_queued_bytes);
  settings();
}

void Service::add_route(Route r) { routes_.push_back(std::move(r)); }

const Settings& Service::settings() {
  auto now = std::chrono::steady_clock::now();
  if (settings_mtime_ && now - settings_checked_ < std::chrono::seconds(1)) return settings_;
  settings_checked_ = now;
  std::error_code ec;
  auto file = settings_file();
  auto mtime = fs::last_write_time(file, ec);
  if (ec) mtime = fs::file_time_type::min();
  if (settings_mtime_ && *settings_mtime_ == mtime) return settings_;
  std::vector<std::string> warnings;
  settings_ = load_settings(file, warnings);
  for (const auto& w : warnings) log_warn(w);
  settings_mtime_ = mtime;
  policy_.reset();
  return settings_;
}

const OriginPolicy& Service::policy() {
  const auto& s = settings();  // may reset policy_ when the settings changed
  auto now = std::chrono::steady_clock::now();
  if (!policy_ || now - policy_built_ > std::chrono::seconds(5)) {
    std::vector<std::string> hosts = {"127.0.0.1", "[::1]"};
    for (const auto& a : local_addresses()) hosts.push_back(a.address);
    policy_.emplace(port, std::move(hosts), s.public_url);
    policy_built_ = now;
  }
  return *policy_;
}

namespace {

bool state_changing(http::verb v) {
  return v == http::verb::post || v == http::verb::put || v == http::verb::patch || v == http::verb::delete_;
}

void add_cors(Response& res, std::string_view origin) {
  if (origin.empty()) return;
  res.set(http::field::access_control_allow_origin, origin);
  res.set(http::field::vary, "Origin");
}

}  // namespace

asio::awaitable<Reply> Service::dispatch(const Request& req, const asio::ip::address& peer) {
  const auto& pol = policy();
  // Two Host headers could pass the check with one and reach a route with the other.
  if (req.count(http::field::host) > 1) co_return err_reply(http::status::bad_request, "请求带有多个 Host 头");
  auto host = req[http::field::host];
  if (!pol.host_allowed(host)) co_return err_reply(http::status::forbidden, "不接受这个主机名的请求");

  // A request without Origin comes from a program or a same-origin navigation, not a foreign page.
  auto origin_it = req.find(http::field::origin);
  std::string origin;
  if (origin_it != req.end()) {
    origin = std::string(origin_it->value());
    if (!pol.origin_allowed(origin)) co_return err_reply(http::status::forbidden, "不接受来自这个网页来源的请求");
  }

  Reply rep;
  if (req.method() == http::verb::options) {
    rep.res.result(http::status::no_content);
    rep.res.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    rep.res.set(http::field::access_control_allow_headers, "Content-Type, Authorization, X-TP-Local-Key");
    rep.res.set(http::field::access_control_max_age, "600");
    // Chromium asks before a public page reaches a private address; our own origins may.
    if (req["Access-Control-Request-Private-Network"] == "true")
      rep.res.set("Access-Control-Allow-Private-Network", "true");
  } else {
    Context ctx;
    ctx.peer = peer;
    std::string_view path = target_path(req.target());
    if (path.starts_with("/teleprompter/")) {
      ctx.prefix = "/teleprompter";
      path.remove_prefix(ctx.prefix.size());
    }
    ctx.path = std::string(path);
    try {
      rep = co_await route(req, ctx);
    } catch (const std::exception& e) {
      log_error("处理 " + std::string(req.method_string()) + " " + ctx.path + " 时出错：" + e.what());
      rep = err_reply(http::status::internal_server_error, "服务内部错误，请稍后再试");
    }
  }
  add_cors(rep.res, origin);
  co_return rep;
}

asio::awaitable<Reply> Service::route(const Request& req, Context& ctx) {
  const Route* match = nullptr;
  bool path_known = false;
  for (const auto& r : routes_) {
    if (r.path != ctx.path) continue;
    path_known = true;
    if (r.method == req.method() || (r.method == http::verb::get && req.method() == http::verb::head)) {
      match = &r;
      break;
    }
  }
  if (!match) {
    if (path_known) co_return err_reply(http::status::method_not_allowed, "不支持这个请求方法");
    // Callers of the API read JSON even from a path this service lacks; no page lives there.
    const bool api = ctx.path.starts_with("/api/");
    if (!api && (req.method() == http::verb::get || req.method() == http::verb::head))
      co_return co_await serve_static(req, ctx);
    co_return err_reply(http::status::not_found, "没有这个接口");
  }
  if (match->loopback_only && !is_loopback(ctx.peer))
    co_return err_reply(http::status::forbidden, "这个接口只允许本机访问");
  // Any page can send a "simple" text/plain POST without asking first; JSON forces the check.
  if (state_changing(req.method()) && !is_json_content_type(req[http::field::content_type]))
    co_return err_reply(http::status::unsupported_media_type, "请求必须是 JSON（Content-Type: application/json）");
  co_return co_await match->handler(req, ctx, *this);
}

asio::awaitable<Reply> Service::serve_static(const Request& req, Context& ctx) {
  Reply rep;
  if (ctx.path == "/" && ctx.prefix.empty()) {
    rep.res.result(http::status::found);
    rep.res.set(http::field::location, "/console.html");
    co_return rep;
  }
  // The sub-path's own address opens the stage.
  std::string path = (ctx.path == "/" && !ctx.prefix.empty()) ? "/teleprompter.html" : ctx.path;

  for (std::string_view dir : {"/asr-runtime/", "/asr-models/"}) {
    if (!path.starts_with(dir)) continue;
    auto root = opts.asr_dir / std::string(dir.substr(1, dir.size() - 2));
    auto rel = path.substr(dir.size());
    auto find = [root, rel] { return resolve_under(root, rel); };
    auto file = co_await run_blocking(pool, find);
    if (!file) co_return err_reply(http::status::not_found, "没有这个文件");
    rep.res.result(http::status::ok);
    rep.res.set(http::field::content_type, extension_type(file->filename().string()));
    rep.res.set(http::field::cache_control, "no-cache");
    rep.file = *file;
    co_return rep;
  }

  auto lookup = [this, path] {
    auto a = serve_asset(assets, path);
    if (a.status == 404) {
      if (auto icon = icon_png(path)) {
        a.status = 200;
        a.content_type = "image/png";
        a.body = std::move(*icon);
      }
    }
    return a;
  };
  auto found = co_await run_blocking(pool, lookup);
  rep.res.result(static_cast<http::status>(found.status));
  rep.res.set(http::field::content_type, found.content_type);
  // Pages may not be framed by other sites; a meta policy cannot say so, the header can.
  if (found.content_type == "text/html") {
    rep.res.set("Content-Security-Policy", "frame-ancestors 'self'");
    rep.res.set(http::field::x_frame_options, "SAMEORIGIN");
  }
  // Pages change with hot updates: revalidate instead of trusting a stale copy.
  rep.res.set(http::field::cache_control, "no-cache");
  rep.res.body() = std::move(found.body);
  (void)req;
  co_return rep;
}

}  // namespace veltra::svc

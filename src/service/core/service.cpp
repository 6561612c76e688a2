// The router and its common checks, JSON replies, settings and origin-policy caches, and the
// static files: pages (shared asset lookup), speech engine files, generated icons.
#include "service.h"

#include <algorithm>
#include <array>

#include "identity.h"
#include "images.h"
#include "log.h"
#include "netinfo.h"
#include "text.h"

namespace veltra::svc {

namespace fs = std::filesystem;
using json = nlohmann::json;

Reply json_reply(http::status status, const json& body) {
  return json_text_reply(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

Reply json_text_reply(http::status status, std::string body) {
  Reply r;
  r.res.result(status);
  r.res.set(http::field::content_type, "application/json; charset=utf-8");
  r.res.set(http::field::cache_control, "no-store");
  r.res.body() = std::move(body);
  return r;
}

namespace {
// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (!n || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  const unsigned c1 = b(i + 1);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
    return 0;  // overlong, a surrogate, or past U+10FFFF
  return n;
}
}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (auto n = utf8_seq(s, i)) {
        out.append(s, i, n);
        i += n;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

Reply ok_reply(json body) {
  json out = {{"ok", true}};
  if (body.is_object()) out.update(body);
  return json_reply(http::status::ok, out);
}

Reply err_reply(http::status status, std::string_view err) {
  return json_reply(status, {{"ok", false}, {"err", std::string(err)}});
}

bool from_this_computer(const Request& req, const Context& ctx, Service& svc) {
  if (!is_loopback(ctx.peer)) return false;
  for (auto f : {"Forwarded", "X-Forwarded-For", "X-Real-IP"})
    if (req.find(f) != req.end()) return false;
  return !svc.policy().is_public_host(req[http::field::host]);
}

std::variant<json, Reply> json_body(const Request& req) {
  auto j = json::parse(req.body(), nullptr, false);
  if (j.is_discarded()) return err_reply(http::status::bad_request, "请求体不是有效的 JSON");
  if (!j.is_object()) return err_reply(http::status::bad_request, "请求体必须是 JSON 对象");
  return j;
}

Service::Service(asio::io_context& io, Options o, std::unique_ptr<Db> d, std::chrono::milliseconds heartbeat)
    : ioc(io),
      opts(std::move(o)),
      hub(io, heartbeat),
      db(std::move(d)),
      pairing(opts.data_dir / kPairingKeyFile),
      refresh_timer_(io) {
  assets.web_dir = opts.web_dir;
  assets.table = embedded_assets();
  hub.set_max_queued(limits.max_queued_bytes);
  std::vector<std::string> warnings;
  std::error_code ec;
  settings_mtime_ = fs::last_write_time(settings_file(), ec);
  if (ec) settings_mtime_ = fs::file_time_type::min();
  settings_ = load_settings(settings_file(), warnings);
  for (const auto& w : warnings) log_warn(w);
  if (db) db->set_disk_floor(std::uint64_t(settings_.disk_floor_mb) << 20);
}

Service::~Service() {
  // Work still queued may hold the store's lock: let it finish while the store is open.
  pool.join();
}

void Service::add_route(Route r) { routes_.push_back(std::move(r)); }

namespace {

std::vector<std::string> host_names() {
  std::vector<std::string> hosts = {"127.0.0.1", "[::1]"};
  for (const auto& a : local_addresses()) hosts.push_back(a.address);
  return hosts;
}

// What the pool found on one refresh: new settings when the file changed, the addresses when due.
struct Refreshed {
  std::optional<Settings> settings;
  fs::file_time_type mtime;
  std::vector<std::string> warnings;
  std::optional<std::vector<std::string>> hosts;
  std::optional<std::string> key;
};

}  // namespace

const Settings& Service::settings() { return settings_; }

const OriginPolicy& Service::policy() {
  if (!policy_) {
    if (local_hosts_.empty()) local_hosts_ = host_names();  // only before start(), as tests may
    policy_.emplace(port, local_hosts_, settings_.public_url);
  }
  return *policy_;
}

void Service::start() {
  local_hosts_ = host_names();
  policy_.reset();
  asio::co_spawn(ioc, refresh_loop(), asio::detached);
}

void Service::stop() {
  stopped_ = true;
  refresh_timer_.cancel();
}

asio::awaitable<void> Service::refresh_loop() {
  // The file is checked once a second, the interfaces every five; both on the pool, as a stat
  // or an interface list can block.
  for (int tick = 1; !stopped_; ++tick) {
    refresh_timer_.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await refresh_timer_.async_wait(use_tuple);
    if (ec || stopped_) co_return;
    const bool hosts_due = tick % 5 == 0;
    auto file = settings_file();
    auto known = settings_mtime_;
    auto key_file = pairing.file();
    auto key_now = pairing.value();
    auto look = [file, known, hosts_due, key_file, key_now] {
      Refreshed r;
      r.key = look_pairing_key(key_file, key_now);
      std::error_code fec;
      r.mtime = fs::last_write_time(file, fec);
      if (fec) r.mtime = fs::file_time_type::min();
      if (r.mtime != known) r.settings = load_settings(file, r.warnings);
      if (hosts_due) r.hosts = host_names();
      return r;
    };
    Refreshed r = co_await run_blocking(pool, look);
    if (stopped_) co_return;
    for (const auto& w : r.warnings) log_warn(w);
    if (r.settings) {
      settings_ = std::move(*r.settings);
      settings_mtime_ = r.mtime;
      db->set_disk_floor(std::uint64_t(settings_.disk_floor_mb) << 20);
      policy_.reset();
    }
    if (pairing.take(r.key)) {
      auto n = hub.drop_paired();
      log_info("配对密钥已更换，断开了 " + std::to_string(n) + " 个已配对的手机连接");
    }
    if (r.hosts && *r.hosts != local_hosts_) {
      local_hosts_ = std::move(*r.hosts);
      policy_.reset();
    }
  }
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

namespace {
// A request from the deployment's TLS proxy: the client it names (the last X-Forwarded-For
// entry, the one it added) becomes the caller, so that limits count each internet user on
// their own; `via_tls` when it says the client spoke https. From anyone else these headers
// mean nothing.
void through_proxy(const Request& req, const Settings& s, Context& ctx) {
  if (!s.behind_tls()) return;
  boost::system::error_code ec;
  auto proxy = asio::ip::make_address(s.trusted_proxy, ec);
  auto same = [](asio::ip::address a, asio::ip::address b) {
    auto v4 = [](asio::ip::address x) {
      return x.is_v6() && x.to_v6().is_v4_mapped()
                 ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, x.to_v6()))
                 : x;
    };
    return v4(a) == v4(b);
  };
  if (ec || !same(ctx.peer, proxy)) return;
  std::string_view xff = req["X-Forwarded-For"];
  if (auto comma = xff.rfind(','); comma != std::string_view::npos) xff.remove_prefix(comma + 1);
  xff = trim(xff);
  if (auto client = asio::ip::make_address(std::string(xff), ec); !ec) ctx.peer = client;
  const std::string proto = lower(std::string(trim(req["X-Forwarded-Proto"])));
  const std::string fwd = lower(std::string(req["Forwarded"]));
  ctx.via_tls = proto == "https" || fwd.find("proto=https") != std::string::npos;
}
}  // namespace

asio::awaitable<Reply> Service::dispatch(const Request& req, const asio::ip::address& peer, bool daemon) {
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
    if (!pol.origin_allowed(origin)) {
      bool known = false;
      const Route* r = find_route(target_path(req.target()), req.method(), daemon, known);
      if (!r || !r->any_origin) co_return err_reply(http::status::forbidden, "不接受来自这个网页来源的请求");
      origin.clear();
    }
  }

  Reply rep;
  if (req.method() == http::verb::options) {
    rep.res.result(http::status::no_content);
    rep.res.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    // Only the shell's pages call the service from another origin with a session (and the local
    // key); a page served by the service sends its token to its own origin, without asking first.
    // The daemon's port is always another origin to the pages, and it reads no session: the
    // pages' usual headers pass there.
    rep.res.set(http::field::access_control_allow_headers, daemon ? "Content-Type, Authorization"
                                                           : origin == kAssetOrigin
                                                               ? "Content-Type, Authorization, X-TP-Local-Key"
                                                               : "Content-Type");
    rep.res.set(http::field::access_control_max_age, "600");
    // Chromium asks before a public page reaches a private address; our own origins may.
    if (req["Access-Control-Request-Private-Network"] == "true")
      rep.res.set("Access-Control-Allow-Private-Network", "true");
  } else {
    Context ctx;
    ctx.peer = peer;
    ctx.daemon = daemon;
    ctx.local = from_this_computer(req, ctx, *this);
    if (!ctx.local) through_proxy(req, settings(), ctx);
    std::string_view path = target_path(req.target());
    if (path.starts_with("/teleprompter/")) {
      ctx.prefix = "/teleprompter";
      path.remove_prefix(ctx.prefix.size());
    }
    ctx.path = std::string(path);
    try {
      rep = co_await route(req, ctx);
    } catch (const DiskFull& e) {
      log_warn("磁盘空间不足，拒绝了 " + std::string(req.method_string()) + " " + ctx.path);
      rep = err_reply(http::status::insufficient_storage, e.what());
    } catch (const std::exception& e) {
      log_error("处理 " + std::string(req.method_string()) + " " + ctx.path + " 时出错：" + e.what());
      rep = err_reply(http::status::internal_server_error, "服务内部错误，请稍后再试");
    }
  }
  add_cors(rep.res, origin);
  // No answer is read as another type than it says, and no address leaves in a Referer.
  rep.res.set("X-Content-Type-Options", "nosniff");
  rep.res.set("Referrer-Policy", "no-referrer");
  co_return rep;
}

const Route* Service::find_route(std::string_view path, http::verb method, bool daemon, bool& path_known) const {
  path_known = false;
  for (const auto& r : routes_) {
    if (r.path != path || r.daemon != daemon) continue;
    path_known = true;
    if (r.method == method || (r.method == http::verb::get && method == http::verb::head)) return &r;
  }
  return nullptr;
}

std::size_t Service::body_limit(http::verb method, std::string_view target, bool daemon) const {
  std::string_view path = target_path(target);
  if (path.starts_with("/teleprompter/")) path.remove_prefix(std::string_view("/teleprompter").size());
  bool known = false;
  const Route* r = find_route(path, method, daemon, known);
  return r ? r->max_body : kMaxBodyBytes;
}

asio::awaitable<Reply> Service::route(const Request& req, Context& ctx) {
  bool path_known = false;
  const Route* match = find_route(ctx.path, req.method(), ctx.daemon, path_known);
  if (!match) {
    if (path_known) co_return err_reply(http::status::method_not_allowed, "不支持这个请求方法");
    if (ctx.daemon) co_return err_reply(http::status::not_found, "采集内核没有这个接口");
    // Callers of the API read JSON even from a path this service lacks; no page lives there.
    const bool api = ctx.path.starts_with("/api/");
    if (!api && (req.method() == http::verb::get || req.method() == http::verb::head))
      co_return co_await serve_static(req, ctx);
    co_return err_reply(http::status::not_found, "没有这个接口");
  }
  co_return co_await admit_and_run(req, ctx, *match);
}

namespace {

// The token of an `Authorization: Bearer <token>` header; empty when absent or malformed.
std::string_view bearer_token(std::string_view header) {
  header = trim(header);
  constexpr std::string_view scheme = "bearer ";
  if (header.size() <= scheme.size() || lower(header.substr(0, scheme.size())) != scheme) return {};
  auto token = trim(header.substr(scheme.size()));
  if (token.size() > kMaxTokenChars) return {};
  for (char c : token)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return {};
  return token;
}

}  // namespace

// The route's own checks, in order: the caller (403), JSON content (415), the session (401), the
// body against its fields (400); then the handler, in the same coroutine. Only a user route leaves
// the network thread here (for the session).
asio::awaitable<Reply> Service::admit_and_run(const Request& req, Context& ctx, const Route& r) {
  if (r.access == Access::Loopback && !ctx.local)
    co_return err_reply(http::status::forbidden, "这个接口只允许本机访问");
  // Passwords, codes and tokens cross no network in clear.
  const bool secure = ctx.local || ctx.via_tls;
  if ((r.account || r.access == Access::User) && !secure)
    co_return err_reply(http::status::forbidden, std::string(kLogInOnComputer));
  // Any page can send a "simple" text/plain POST without asking first; JSON forces the check.
  if (state_changing(req.method()) && !is_json_content_type(req[http::field::content_type]))
    co_return err_reply(http::status::unsupported_media_type, "请求必须是 JSON（Content-Type: application/json）");
  if (r.access == Access::User || (r.access == Access::MaybeUser && secure)) {
    auto token = std::string(bearer_token(req[http::field::authorization]));
    std::string ended;
    if (!token.empty() && sessions) {
      const bool refusing = r.access == Access::User;  // only a refusal passes the word on
      auto find = [this, token, refusing](Db& d) {
        auto u = sessions->find(d, token);
        return std::make_pair(u, u || !refusing ? std::string() : sessions->ended(d, token));
      };
      auto found = co_await store(find);
      ctx.user = std::move(found.first);
      ended = std::move(found.second);
    }
    if (!ctx.user && r.access == Access::User) {
      Reply rep = err_reply(http::status::unauthorized, ended.empty() ? std::string(kSessionExpired) : ended);
      rep.res.set(http::field::www_authenticate, "Bearer");
      co_return rep;
    }
  }
  if (r.body) {
    auto parsed = json_body(req);
    if (auto* bad = std::get_if<Reply>(&parsed)) co_return std::move(*bad);
    ctx.body = std::move(std::get<nlohmann::json>(parsed));
    if (auto ok = check_fields(*r.body, ctx.body); !ok) co_return err_reply(http::status::bad_request, ok.message());
  }
  co_return co_await r.handler(req, ctx, *this);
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

  // The speech engine and model, and the OCR engine: large files served from their folders,
  // never embedded.
  struct Folder {
    std::string_view prefix;
    std::filesystem::path root;  // empty: not served
  };
  const std::array<Folder, 3> folders{
      Folder{"/asr-runtime/", opts.asr_dir / "asr-runtime"}, Folder{"/asr-models/", opts.asr_dir / "asr-models"},
      Folder{"/vendor/tesseract/", opts.ocr_dir.empty() ? std::filesystem::path() : opts.ocr_dir / "tesseract"}};
  for (const auto& f : folders) {
    const std::string_view dir = f.prefix;
    if (!path.starts_with(dir) || f.root.empty()) continue;
    auto root = f.root;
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

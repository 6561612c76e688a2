// The service's shared state and the request model: what a route handler gets, what it answers,
// the router that applies the common checks in one place, and the hop to the worker pool.
//
// Threads: the io_context runs on one network thread; everything here is used on it, except
// work handed to `pool` through run_blocking().
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "assets.h"
#include "checks.h"
#include "compat.h"
#include "db.h"
#include "guard.h"
#include "hub.h"
#include "json_args.h"
#include "relay/pairing.h"
#include "settings.h"

namespace veltra::svc {

namespace live {
struct Live;
}

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;  // a route's body limit unless it names one
inline constexpr std::size_t kMaxTokenChars = 512;
// Relay posts carry whole scripts: 200 000 characters of Chinese fit.
inline constexpr std::size_t kMaxRelayBodyBytes = 1 << 20;

inline constexpr std::string_view kSessionExpired = "登录已过期，请重新登录";

// Who may call a route. The router checks it before the handler runs.
enum class Access {
  Anyone,     // any caller the origin policy lets in
  User,       // a live session: `Authorization: Bearer <token>`, else 401 kSessionExpired
  MaybeUser,  // anyone; ctx.user is set when a live session is sent (a void one counts as none)
  Loopback,   // only this computer (from_this_computer), else 403
};

// The account behind a session, as the sessions store reports it.
struct User {
  std::int64_t id = 0;
  std::string name;
  std::string nickname;
  bool sms = false;          // an account made by SMS login (no password)
  std::int64_t session = 0;  // the session's own id (logout, renewal)
  std::int64_t expires = 0;  // the session's end, seconds since the epoch
  bool notice = false;       // the account has news for this session (session/check gives it)
};

// Resolves bearer tokens to users. The accounts store implements it; the router calls find()
// once per request on a user route, on the worker pool with the store's lock held.
class Sessions {
 public:
  virtual ~Sessions() = default;
  // The user of a live session for `token`, nothing for an unknown, expired or revoked one.
  virtual std::optional<User> find(Db& db, std::string_view token) = 0;
  // Why a token that find() refused ended, when the account left word for it (the password was
  // changed elsewhere); empty for the plain expiry. Asked once, then forgotten.
  virtual std::string ended(Db&, std::string_view) { return {}; }
};

// What a handler sees besides the request.
struct Context {
  // The caller's address: the socket's peer, or the client the trusted proxy names for it.
  boost::asio::ip::address peer;
  bool local = false;        // this computer (from_this_computer)
  bool via_tls = false;      // another machine through the deployment's TLS proxy
  std::string prefix;        // "" or "/teleprompter": the sub-path the request came in under
  std::string path;          // the request path with the prefix removed, not decoded
  std::optional<User> user;  // set on Access::User routes (always present there), MaybeUser when logged in
  bool daemon = false;       // the request came in on the collector daemon's port
  nlohmann::json body;       // the checked JSON object on routes that name body fields, else null
};

struct StreamSpec {
  std::string channel;
  Role role = Role::Main;
  bool own = false;     // opened by one of our pages (see Hub::can_open)
  bool paired = false;  // opened from another machine with the pairing key
};

// Writes the answer itself on the connection (a relayed model answer), given the headers the
// router set in `res`; the connection closes after it.
using Takeover = std::function<asio::awaitable<void>(std::shared_ptr<boost::beast::tcp_stream>, Response head)>;

// A handler's answer: a response, a file to stream (its headers taken from `res`), an event
// stream to open on the connection, or a takeover of the connection.
struct Reply {
  Response res;
  std::optional<std::filesystem::path> file;
  std::optional<StreamSpec> stream;
  Takeover takeover;
};

// JSON replies: `ok` true with `body`'s fields, or `ok` false with a Chinese `err`.
Reply json_reply(http::status status, const nlohmann::json& body);
Reply ok_reply(nlohmann::json body = nlohmann::json::object());
Reply err_reply(http::status status, std::string_view err);
// A JSON reply whose body the handler wrote itself (a long list written straight to text).
Reply json_text_reply(http::status status, std::string body);
// Appends `s` as a JSON string, escaped as json_reply's would be (invalid UTF-8 becomes U+FFFD).
void append_json_string(std::string& out, std::string_view s);

// The JSON object in a request body, or the 400 reply to send.
std::variant<nlohmann::json, Reply> json_body(const Request& req);

class Service;

// This computer is a loopback peer that is not a proxy's: a tunnel or reverse proxy on this
// machine connects from loopback too, but on behalf of anyone on the internet. So a request with
// Forwarded, X-Forwarded-For or X-Real-IP, or whose Host is the public address, is another machine's.
bool from_this_computer(const Request& req, const Context& ctx, Service& svc);

using Handler = std::function<asio::awaitable<Reply>(const Request&, Context&, Service&)>;

// Body fields for a route that wants a JSON object and names no fields.
inline constexpr std::span<const ArgSpec> kAnyObject{};

struct Route {
  http::verb method;
  std::string path;  // exact, without the /teleprompter prefix
  Handler handler;
  Access access = Access::Anyone;
  // When set, the body must be one JSON object whose fields match (check_fields); the handler
  // finds it in ctx.body. Unset: the handler reads req.body() itself.
  std::optional<std::span<const ArgSpec>> body = std::nullopt;
  std::size_t max_body = kMaxBodyBytes;  // larger bodies are refused with 413 before they are read
  // An account path (login, registration, codes): like every user route, it carries passwords,
  // codes or tokens, so other machines reach it only through a TLS deployment.
  bool account = false;
  // Served on the collector daemon's port only; the other routes on the service's port only.
  bool daemon = false;
  // A page of any origin may call it: the route authenticates every caller itself (the daemon's
  // WebSocket, which the collect viewer opens from a file or from any static server). Such a
  // caller gets no CORS header.
  bool any_origin = false;
};

// The refusal of account and user paths to other machines without TLS.
inline constexpr std::string_view kLogInOnComputer =
    "请在电脑上登录：局域网连接没有加密，账号、密码和登录状态不能从其他设备发送";

namespace detail {

// Posts `fn` to `pool`; completes on the awaiting coroutine's executor with its value (held in
// an optional, so that T needs no default constructor) or its exception.
template <class F, class T = std::invoke_result_t<F>>
auto post_blocking(asio::thread_pool& pool, const F& f) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<T>)>(
      [&pool](auto handler, F fn) {
        auto ex = asio::get_associated_executor(handler);
        asio::post(pool, [handler = std::move(handler), fn = std::move(fn), ex]() mutable {
          std::exception_ptr ep;
          std::optional<T> value;
          try {
            value.emplace(fn());
          } catch (...) {
            ep = std::current_exception();
          }
          asio::post(ex, [handler = std::move(handler), ep, value = std::move(value)]() mutable {
            std::move(handler)(ep, std::move(value));
          });
        });
      },
      asio::use_awaitable, f);
}

}  // namespace detail

// Runs `f` on the worker pool and resumes the awaiting coroutine on its own executor with f's
// result (or rethrows its exception there). `f` is copied into the posted work; pass a named
// lambda: GCC 12 destroys a lambda temporary with captures inside a co_await expression twice.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::thread_pool& pool, F f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    auto unit = [f = std::move(f)]() {
      f();
      return true;
    };
    co_await detail::post_blocking(pool, unit);
  } else {
    auto value = co_await detail::post_blocking(pool, f);
    co_return std::move(*value);
  }
}

class Service {
 public:
  Service(asio::io_context& ioc, Options opts, std::unique_ptr<Db> db, std::chrono::milliseconds heartbeat);
  ~Service();  // joins the pool before the store closes

  asio::io_context& ioc;
  asio::thread_pool pool{3};
  Options opts;
  std::uint16_t port = 0;            // the bound port, set by main once listening
  std::uint16_t collector_port = 0;  // the collector daemon's bound port; 0 while it does not listen
  bool collector_lan = false;        // the daemon listens beyond loopback
  bool lan_listening = false;
  std::string bound_host;  // set when bound to one non-loopback address (as a URL spells it)
  Hub hub;
  std::unique_ptr<Db> db;
  AssetSource assets;
  PairingKey pairing;  // re-read with the settings; a renewed key drops paired streams
  // Relay posts from other machines, per address: a dragged slider sends a command per
  // movement, so bursts pass; the byte budget keeps one address from fanning out megabytes.
  RateLimit relay_posts{100, 50};
  RateLimit relay_bytes{4 << 20, 2 << 20};
  std::unique_ptr<Sessions> sessions;  // set by the accounts store; without it user routes answer 401
  Limits limits = limits_from_env();
  Connections conns{limits};
  RateLimit qr_rate{20, 5};          // QR images per address: a page shows a few, a flood gets 429
  std::shared_ptr<live::Live> live;  // the live assistant: comments, local key, the collector daemon

  void add_route(Route r);

  // Runs `f(Db&)` on the worker pool holding the store's lock and resumes the awaiting coroutine
  // on the network thread with its result (or its exception). A handler writes
  //   auto load = [id](Db& db) { ... return row; };
  //   auto row = co_await svc.store(load);
  template <class F>
  asio::awaitable<std::invoke_result_t<F, Db&>> store(F f) {
    auto locked = [this, f = std::move(f)]() {
      std::lock_guard hold(db->lock());
      return f(*db);
    };
    co_return co_await run_blocking(pool, locked);
  }

  // The body limit of the route a request head names (kMaxBodyBytes for unknown paths).
  std::size_t body_limit(http::verb method, std::string_view target, bool daemon = false) const;

  // Starts the periodic re-read of the settings file and the interface list (on the pool), once
  // the port is known; stop() ends it.
  void start();
  void stop();

  // Every request goes through here: Host and Origin checks, CORS, the /teleprompter prefix,
  // method and loopback checks, JSON-only state changes, then the route or the static files.
  // `daemon`: the request came in on the collector daemon's port, which has routes of its own.
  asio::awaitable<Reply> dispatch(const Request& req, const boost::asio::ip::address& peer, bool daemon = false);

  // Settings, re-read when the file changes (checked at most once a second).
  const Settings& settings();
  std::filesystem::path settings_file() const { return opts.data_dir / "settings.json"; }

  // The origin policy for the current addresses and settings (rebuilt every few seconds).
  const OriginPolicy& policy();

 private:
  asio::awaitable<Reply> route(const Request& req, Context& ctx);
  asio::awaitable<Reply> admit_and_run(const Request& req, Context& ctx, const Route& r);
  asio::awaitable<Reply> serve_static(const Request& req, Context& ctx);
  asio::awaitable<void> refresh_loop();
  const Route* find_route(std::string_view path, http::verb method, bool daemon, bool& path_known) const;

  std::vector<Route> routes_;
  Settings settings_;
  std::filesystem::file_time_type settings_mtime_ = std::filesystem::file_time_type::min();
  std::optional<OriginPolicy> policy_;
  std::vector<std::string> local_hosts_;  // the machine's addresses as Host spells them
  asio::steady_timer refresh_timer_;
  bool stopped_ = false;
};

// The routes of this service, by area.
void add_core_routes(Service& s);
void add_relay_routes(Service& s);
void add_account_routes(Service& s);
void add_script_routes(Service& s);
void add_ai_routes(Service& s);
void add_site_routes(Service& s);
void add_writing_routes(Service& s);  // ai-prompt, ai-records, link/extract
// The banned-word lists' file (banned.json) is returned for the areas that screen texts with it.
template <class T>
class WatchedFile;
std::shared_ptr<WatchedFile<nlohmann::json>> add_banned_routes(Service& s);
// The co-pilot (/api/solvane/persona, reply, models): personas and the model chain.
void add_copilot_routes(Service& s, std::shared_ptr<WatchedFile<nlohmann::json>> banned_lists);
void add_live_routes(Service& s);       // local key, comment push and stream, share links, helper login
void add_kb_routes(Service& s);         // the live view's knowledge base, one text per account
void add_collector_routes(Service& s);  // the collector's control; after the daemon's routes

}  // namespace veltra::svc

// The service's shared state and the request model: what a route handler gets, what it answers,
// the router that applies the common checks in one place, and the hop to the worker pool.
//
// Threads: the io_context runs on one network thread; everything here is used on it, except
// work handed to `pool` through run_blocking().
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assets.h"
#include "checks.h"
#include "compat.h"
#include "db.h"
#include "hub.h"
#include "settings.h"

namespace veltra::svc {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// What a handler sees besides the request.
struct Context {
  boost::asio::ip::address peer;
  std::string prefix;  // "" or "/teleprompter": the sub-path the request came in under
  std::string path;    // the request path with the prefix removed, not decoded
};

struct StreamSpec {
  std::string channel;
  Role role = Role::Main;
};

// A handler's answer: a response, a file to stream (its headers taken from `res`), or an event
// stream to open on the connection.
struct Reply {
  Response res;
  std::optional<std::filesystem::path> file;
  std::optional<StreamSpec> stream;
};

// JSON replies: `ok` true with `body`'s fields, or `ok` false with a Chinese `err`.
Reply json_reply(http::status status, const nlohmann::json& body);
Reply ok_reply(nlohmann::json body = nlohmann::json::object());
Reply err_reply(http::status status, std::string_view err);

// The JSON object in a request body, or the 400 reply to send.
std::variant<nlohmann::json, Reply> json_body(const Request& req);

class Service;
using Handler = std::function<asio::awaitable<Reply>(const Request&, Context&, Service&)>;

struct Route {
  http::verb method;
  std::string path;  // exact, without the /teleprompter prefix
  Handler handler;
  bool loopback_only = false;  // only this machine may call it (peer address checked)
};

// Runs `f` on the worker pool and resumes the awaiting coroutine on its own executor with f's
// result (or rethrows its exception there). Not a coroutine itself: `f` is copied straight into
// the posted work. Pass a named lambda: GCC 12 destroys a lambda temporary with captures inside
// a co_await expression twice.
template <class F>
auto run_blocking(asio::thread_pool& pool, const F& f) {
  using T = std::invoke_result_t<F>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
      [&pool](auto handler, F fn) {
        auto ex = asio::get_associated_executor(handler);
        asio::post(pool, [handler = std::move(handler), fn = std::move(fn), ex]() mutable {
          std::exception_ptr ep;
          T value{};
          try {
            value = fn();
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

class Service {
 public:
  Service(asio::io_context& ioc, Options opts, std::unique_ptr<Db> db, std::chrono::milliseconds heartbeat);

  asio::io_context& ioc;
  asio::thread_pool pool{3};
  Options opts;
  std::uint16_t port = 0;  // the bound port, set by main once listening
  bool lan_listening = false;
  std::string bound_host;  // set when bound to one non-loopback address (as a URL spells it)
  Hub hub;
  std::unique_ptr<Db> db;
  AssetSource assets;

  void add_route(Route r);

  // Every request goes through here: Host and Origin checks, CORS, the /teleprompter prefix,
  // method and loopback checks, JSON-only state changes, then the route or the static files.
  asio::awaitable<Reply> dispatch(const Request& req, const boost::asio::ip::address& peer);

  // Settings, re-read when the file changes (checked at most once a second).
  const Settings& settings();
  std::filesystem::path settings_file() const { return opts.data_dir / "settings.json"; }

  // The origin policy for the current addresses and settings (rebuilt every few seconds).
  const OriginPolicy& policy();

 private:
  asio::awaitable<Reply> route(const Request& req, Context& ctx);
  asio::awaitable<Reply> serve_static(const Request& req, Context& ctx);

  std::vector<Route> routes_;
  Settings settings_;
  std::optional<std::filesystem::file_time_type> settings_mtime_;
  std::chrono::steady_clock::time_point settings_checked_{};
  std::optional<OriginPolicy> policy_;
  std::chrono::steady_clock::time_point policy_built_{};
};

// The routes of this service, by area.
void add_core_routes(Service& s);
void add_relay_routes(Service& s);
void add_site_routes(Service& s);

}  // namespace veltra::svc

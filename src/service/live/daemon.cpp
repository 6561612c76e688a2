// The collector daemon: pairing codes, connections and their messages, the daemon's HTTP paths.
#include "live/daemon.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "accounts/secrets.h"
#include "core/images.h"
#include "core/log.h"
#include "core/netinfo.h"
#include "core/websocket_session.h"
#include "live/comment_hub.h"
#include "live/daemon_store.h"
#include "live/live.h"
#include "text.h"

namespace veltra::svc::live {

namespace {

using json = nlohmann::ordered_json;
namespace websocket = boost::beast::websocket;

std::chrono::milliseconds ms_from_env(const char* name, std::chrono::milliseconds fallback) {
  if (const char* v = std::getenv(name)) {
    long ms = std::strtol(v, nullptr, 10);
    if (ms > 0) return std::chrono::milliseconds(ms);
  }
  return fallback;
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool room_id(std::string_view s) {
  return s.size() >= 5 && s.size() <= 25 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// One page's connection: waits for `auth`, then receives comments (of the rooms it subscribed
// to, or all) and status.
class DaemonConnection : public WsHandler, public CommentSink {
 public:
  DaemonConnection(Daemon& d, boost::asio::ip::address peer, bool local)
      : d_(d), peer_(peer), local_(local), deadline_(d.svc.ioc) {}
  ~DaemonConnection() override { deadline_.cancel(); }

  const boost::asio::ip::address& peer() const { return peer_; }
  bool local() const { return local_; }
  bool authed() const { return authed_; }
  void push(const Message& m) {
    if (ws_) ws_->send(m);
  }

  void on_open(WebSocketSession& ws) override {
    ws_ = ws.shared_from_this();
    d_.opened(this);
    deadline_.expires_after(d_.auth_deadline());
    deadline_.async_wait([this, keep = ws_](boost::system::error_code ec) {
      if (ec || authed_) return;
      keep->send(dump({{"type", "auth_err"}, {"reason", "超时未认证，连接已关闭"}}));
      keep->close(websocket::close_code::policy_error, "auth timeout");
    });
  }

  void on_text(WebSocketSession& ws, std::string_view text) override {
    auto j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j["type"].is_string()) return;  // dropped
    const auto& type = j["type"].get_ref<const std::string&>();
    if (type == "ping") {
      ws.send(dump({{"type", "pong"}}));
    } else if (type == "auth") {
      auth(ws, j);
    } else if (type == "subscribe") {
      subscribe(j);
    }
    // Anything else is not ours: dropped, the connection stays.
  }

  void on_close(WebSocketSession&) override {
    deadline_.cancel();
    if (authed_) d_.svc.live->comments.remove(this);
    d_.closed(this);
    ws_.reset();
  }

  std::int64_t token_id() const { return token_id_; }
  // The token this connection authenticated with was revoked by the administrator.
  void revoked() {
    if (!ws_) return;
    ws_->send(dump({{"type", "auth_err"}, {"reason", "配对已被撤销，请重新配对"}}));
    ws_->close(websocket::close_code::policy_error, "token revoked");
  }

  void offer(const Outgoing& c) override {
    if (!authed_ || !ws_) return;
    if (!rooms_.empty() && !c.room.empty() && !rooms_.count(c.room)) return;
    ws_->send(c.danmaku);
  }

 private:
  void auth(WebSocketSession& ws, const json& j) {
    if (authed_ || checking_) return;
    if (!d_.guesses.take(ws.peer(), std::chrono::steady_clock::now())) {
      ws.send(dump({{"type", "auth_err"}, {"reason", "尝试太频繁，请稍后再试"}}));
      return;
    }
    std::string code;
    if (auto c = j.find("pair_code"); c != j.end()) {
      if (c->is_string()) code = c->get<std::string>().substr(0, 16);
      else if (c->is_number_unsigned()) code = std::to_string(c->get<std::uint64_t>());
    }
    if (!code.empty()) {
      if (!d_.code_matches(code)) {
        ws.send(dump({{"type", "auth_err"}, {"reason", "配对码不对或已过期"}}));
        return;
      }
      // A fresh token for this page; only its digest is kept.
      auto token = random_token();
      auto digest = secret_digest(token);
      auto peer = ws.peer().to_string();
      checking_ = true;
      auto self = ws.shared_from_this();
      auto save = [digest, peer](Db& db) { return add_token(db, digest, peer, now_secs()); };
      asio::co_spawn(d_.svc.ioc, d_.svc.store(save), [this, self, token](std::exception_ptr e, std::int64_t id) {
        checking_ = false;
        token_id_ = id;
        if (!ws_) return;  // closed meanwhile
        if (e) {
          ws_->send(dump({{"type", "auth_err"}, {"reason", "配对失败：服务暂时无法保存配对，请重试"}}));
          return;
        }
        welcome(token);
      });
      return;
    }
    auto t = j.find("token");
    if (t == j.end() || !t->is_string() || t->get_ref<const std::string&>().empty() ||
        t->get_ref<const std::string&>().size() > kMaxTokenChars) {
      ws.send(dump({{"type", "auth_err"}, {"reason", "需要配对码或令牌"}}));
      return;
    }
    auto digest = secret_digest(t->get<std::string>());
    checking_ = true;
    auto self = ws.shared_from_this();
    auto look = [digest](Db& db) {
      auto row = use_token(db, digest, now_secs());
      return row ? row->id : std::int64_t(0);
    };
    asio::co_spawn(d_.svc.ioc, d_.svc.store(look), [this, self](std::exception_ptr e, std::int64_t id) {
      checking_ = false;
      if (!ws_) return;
      token_id_ = id;
      if (e || !id) {
        ws_->send(dump({{"type", "auth_err"}, {"reason", "令牌已失效，请重新配对"}}));
        return;
      }
      welcome("");
    });
  }

  void welcome(const std::string& token) {
    authed_ = true;
    deadline_.cancel();
    json ok = {{"type", "auth_ok"}};
    if (!token.empty()) ok["token"] = token;
    ws_->send(dump(ok));
    ws_->send(d_.hello_message());
    d_.svc.live->comments.add(this);
    d_.authenticated(this);  // sends status to everyone, this page included
  }

  void subscribe(const json& j) {
    auto r = j.find("rooms");
    if (r == j.end() || !r->is_array()) return;
    std::set<std::string> rooms;
    for (const auto& v : *r) {
      std::string id = v.is_string()            ? v.get<std::string>()
                       : v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                                : "";
      if (room_id(id)) rooms.insert(id);
      if (rooms.size() >= kMaxSubscribedRooms) break;
    }
    // An empty list takes the filter away again: every room.
    rooms_ = std::move(rooms);
  }

  Daemon& d_;
  boost::asio::ip::address peer_;
  bool local_;
  bool authed_ = false, checking_ = false;
  std::int64_t token_id_ = 0;
  std::set<std::string> rooms_;
  asio::steady_timer deadline_;
  std::shared_ptr<WebSocketSession> ws_;  // while open; reset on close (breaks the cycle)
};

Daemon::Daemon(Service& s)
    : svc(s),
      period_(ms_from_env("VELTRA_PAIR_CODE_MS", std::chrono::minutes(5))),
      auth_deadline_(ms_from_env("VELTRA_COLLECTOR_AUTH_MS", std::chrono::seconds(10))),
      revoke_timer_(s.ioc) {}

void Daemon::start() { asio::co_spawn(svc.ioc, watch_revocations(), asio::detached); }

void Daemon::stop() {
  stopped_ = true;
  revoke_timer_.cancel();
}

asio::awaitable<void> Daemon::watch_revocations() {
  // The administrator revokes tokens from another process: the store is asked every two seconds
  // which of the connected pages' tokens are still there.
  while (!stopped_) {
    revoke_timer_.expires_after(std::chrono::seconds(2));
    auto [ec] = co_await revoke_timer_.async_wait(use_tuple);
    if (ec || stopped_) co_return;
    std::vector<std::int64_t> ids;
    for (auto* c : authed_)
      if (c->token_id()) ids.push_back(c->token_id());
    if (ids.empty()) continue;
    auto look = [ids](Db& db) {
      std::vector<std::int64_t> gone;
      for (auto id : ids)
        if (!token_exists(db, id)) gone.push_back(id);
      return gone;
    };
    auto gone = co_await svc.store(look);
    if (stopped_ || gone.empty()) continue;
    std::vector<DaemonConnection*> drop;
    for (auto* c : authed_)
      if (std::find(gone.begin(), gone.end(), c->token_id()) != gone.end()) drop.push_back(c);
    for (auto* c : drop) c->revoked();
  }
}

const std::string& Daemon::pair_code(Clock::time_point now) {
  if (code_.empty() || now - code_at_ >= period_) {
    code_ = random_digits(8);
    code_at_ = now;
  }
  return code_;
}

bool Daemon::code_matches(std::string_view code, Clock::time_point now) {
  return code.size() == 8 && secret_equal(code, pair_code(now));
}

std::string Daemon::device_name() const {
  const auto& set = svc.settings().collector_name;
  if (!set.empty()) return utf8_cut(set, 40);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "本机";
  return utf8_cut(host, 40);
}

bool Daemon::can_open(const boost::asio::ip::address& peer) const {
  if (all_.size() >= kMaxDaemonConnections) return false;
  return std::count_if(all_.begin(), all_.end(), [&](auto* c) { return c->peer() == peer; }) <
         static_cast<std::ptrdiff_t>(kMaxDaemonPerAddress);
}

void Daemon::opened(DaemonConnection* c) { all_.insert(c); }

void Daemon::authenticated(DaemonConnection* c) {
  authed_.insert(c);
  broadcast_status();
}

void Daemon::closed(DaemonConnection* c) {
  all_.erase(c);
  if (authed_.erase(c)) broadcast_status();
}

void Daemon::set_capture(bool collecting, std::string room) {
  collecting_ = collecting;
  room_ = std::move(room);
  svc.live->comments.set_room(room_);
  broadcast_status();
}

std::string Daemon::status_message() const {
  std::size_t main = 0, remote = 0;
  for (auto* c : authed_) ++(c->local() ? main : remote);
  return dump({{"type", "status"},
               {"room", room_},
               {"collecting", collecting_},
               {"online", {{"main", main}, {"remote", remote}}}});
}

std::string Daemon::hello_message() const {
  return dump({{"type", "hello"},
               {"proto", kProto},
               {"collector", {{"name", device_name()}, {"profiles", profile_count()}, {"proto", kProto}}}});
}

void Daemon::broadcast_status() {
  auto msg = svc.hub.make_message(status_message());
  for (auto* c : authed_) c->push(msg);
}

namespace {

// ---- the daemon's HTTP paths

asio::awaitable<Reply> features(const Request&, Context&, Service& svc) {
  auto& d = *svc.live->daemon;
  const auto name = d.device_name();
  co_return ok_reply({{"name", name},
                      {"device", name},
                      {"proto", kProto},
                      {"collector", {{"name", name}, {"device", name}, {"proto", kProto}}}});
}

asio::awaitable<Reply> pair(const Request&, Context&, Service& svc) {
  std::string lan;
  if (!svc.bound_host.empty() && svc.bound_host.front() != '[') {
    lan = svc.bound_host;  // bound to one address: the others lead a phone nowhere
  } else if (svc.collector_lan) {
    auto list = [] { return local_addresses(); };
    auto addrs = co_await run_blocking(svc.pool, list);
    if (!addrs.empty()) lan = addrs.front().address;  // the primary one comes first
  }
  co_return ok_reply({{"pair_code", svc.live->daemon->pair_code()}, {"lan_ip", lan}, {"port", svc.collector_port}});
}

asio::awaitable<Reply> qr(const Request& req, Context& ctx, Service& svc) {
  auto text = query_param(req.target(), "text").value_or("");
  if (text.empty()) co_return err_reply(http::status::bad_request, "缺少二维码内容（text）");
  if (text.size() > kMaxQrTextBytes)
    co_return err_reply(http::status::bad_request,
                        "二维码内容太长（最多 " + std::to_string(kMaxQrTextBytes) + " 字节）");
  int scale = 7;
  if (auto s = query_param(req.target(), "scale"); s && !s->empty()) {
    scale = 0;
    for (char c : *s) {
      if (c < '0' || c > '9' || scale > 100) {
        scale = -1;
        break;
      }
      scale = scale * 10 + (c - '0');
    }
    if (scale < 1 || scale > 16) co_return err_reply(http::status::bad_request, "scale 应为 1 到 16 的整数");
  }
  // Encoding runs on the pool: the relay's QR allowance per address applies here too.
  if (!svc.qr_rate.take(ctx.peer, std::chrono::steady_clock::now()))
    co_return err_reply(http::status::too_many_requests, "二维码请求太频繁，请稍后再试");
  auto encode = [text, scale] { return std::optional(qr_png(text, scale)); };
  auto png = co_await run_blocking(svc.pool, encode);
  if (!*png) co_return err_reply(http::status::bad_request, png->message());
  Reply rep;
  rep.res.result(http::status::ok);
  rep.res.set(http::field::content_type, "image/png");
  rep.res.set(http::field::cache_control, "no-store");
  rep.res.body() = std::move(png->value());
  co_return rep;
}

asio::awaitable<Reply> collect(const Request& req, Context&, Service& svc) {
  auto room = query_param(req.target(), "room").value_or("");
  if (!room_id(room)) co_return err_reply(http::status::bad_request, "房间号应为 5 到 25 位数字");
  auto& d = *svc.live->daemon;
  if (!d.collect)
    co_return err_reply(http::status::not_implemented,
                        "采集内核还不能自己采集直播间：请在工作台点「开始采集弹幕」启动采集器");
  co_return co_await d.collect(room);
}

asio::awaitable<Reply> socket(const Request& req, Context& ctx, Service& svc) {
  if (!websocket::is_upgrade(req)) {
    auto r = err_reply(http::status::upgrade_required, "这里只接受 WebSocket 连接");
    r.res.set(http::field::upgrade, "websocket");
    co_return r;
  }
  auto& d = *svc.live->daemon;
  if (!d.can_open(ctx.peer)) co_return err_reply(http::status::too_many_requests, "采集内核的连接已满，请稍后再试");
  const bool local = from_this_computer(req, ctx, svc);
  auto* dp = &d;
  auto peer = ctx.peer;
  co_return websocket_reply(
      req, [dp, peer, local] { return std::make_unique<DaemonConnection>(*dp, peer, local); }, ctx.peer, svc.hub);
}

}  // namespace

void add_daemon_routes(Service& s) {
  using V = http::verb;
  s.live->daemon = std::make_unique<Daemon>(s);
  s.add_route({.method = V::get, .path = "/api/features", .handler = features, .daemon = true});
  s.add_route({.method = V::get, .path = "/solvane/pair", .handler = pair, .access = Access::Loopback, .daemon = true});
  s.add_route({.method = V::get, .path = "/solvane/qr", .handler = qr, .daemon = true});
  s.add_route({.method = V::post,
               .path = "/solvane/collect",
               .handler = collect,
               .access = Access::Loopback,
               .max_body = 1024,
               .daemon = true});
  // The socket pairs or checks a token before it gives anything, so the collect viewer may open
  // it from a file (Origin null) or from whatever static server a phone loaded it from.
  s.add_route({.method = V::get, .path = "/solvane", .handler = socket, .daemon = true, .any_origin = true});
}

}  // namespace veltra::svc::live

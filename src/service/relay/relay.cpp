// The relay between devices under /rc (and /teleprompter/rc): post, event stream, presence,
// the phone's addresses and QR images of them. Callers on this computer use it freely; other
// machines show the pairing key (`k`), and their posts are rate-limited per address.
#include <algorithm>

#include "core/images.h"
#include "core/log.h"
#include "core/netinfo.h"
#include "core/service.h"

namespace veltra::svc {

using json = nlohmann::json;

namespace {

// The checked `chan` parameter, or the 400 reply.
std::variant<std::string, Reply> channel_of(const Request& req) {
  auto chan = query_param(req.target(), "chan");
  if (!chan) return err_reply(http::status::bad_request, "缺少频道名（chan）");
  if (auto ok = check_channel(*chan); !ok) return err_reply(http::status::bad_request, ok.message());
  return *chan;
}

std::string uri_component(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Nothing for this computer and for a caller with the current key; else the 403 to send.
// Sets `paired` for a caller from another machine that showed the key.
std::optional<Reply> check_pairing(const Request& req, const Context& ctx, Service& svc, bool* paired = nullptr) {
  if (ctx.local) return std::nullopt;
  auto k = query_param(req.target(), "k");
  if (k && svc.pairing.matches(*k)) {
    if (paired) *paired = true;
    return std::nullopt;
  }
  return err_reply(http::status::forbidden,
                   k && !k->empty()
                       ? "配对已失效（电脑上的配对密钥已更换）：请用手机重新扫描电脑上「手机遥控」里的二维码"
                       : "这台手机还没有配对：请用手机扫描电脑上「手机遥控」里的二维码");
}

// A new pairing key from the workbench (the same as `veltra-service renew-pairing-key`): every
// paired phone is dropped at once and must scan the new QR code. This computer only: a phone
// that could renew the key could lock the others out.
asio::awaitable<Reply> renew_key(const Request&, Context&, Service& svc) {
  auto renew = [file = svc.opts.data_dir / kPairingKeyFile] { return renew_pairing_key(file); };
  auto made = co_await run_blocking(svc.pool, renew);
  if (!made) {
    log_error(made.message());
    co_return err_reply(http::status::internal_server_error, "无法更换配对密钥，请稍后再试");
  }
  if (svc.pairing.take(*made)) {
    auto n = svc.hub.drop_paired();
    log_info("配对密钥已更换，断开了 " + std::to_string(n) + " 个已配对的手机连接");
  }
  co_return ok_reply();
}

asio::awaitable<Reply> post_cmd(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_pairing(req, ctx, svc)) co_return std::move(*refused);
  const auto now = std::chrono::steady_clock::now();
  if (!ctx.local &&
      !(svc.relay_posts.take(ctx.peer, now) && svc.relay_bytes.take(ctx.peer, now, double(req.body().size())))) {
    auto r = err_reply(http::status::too_many_requests, "发送太频繁：请稍等一秒再按");
    r.res.set(http::field::retry_after, "1");
    co_return r;
  }
  auto chan = channel_of(req);
  if (auto* r = std::get_if<Reply>(&chan)) co_return std::move(*r);
  // Written out again below, recursively: deep nesting is refused before it is parsed.
  if (json_nesting(req.body()) > kMaxJsonNesting) co_return err_reply(http::status::bad_request, "消息的嵌套层次太深");
  auto body = nlohmann::ordered_json::parse(req.body(), nullptr, false);
  if (body.is_discarded()) co_return err_reply(http::status::bad_request, "消息不是有效的 JSON");
  if (!body.is_object()) co_return err_reply(http::status::bad_request, "消息必须是 JSON 对象");
  // Sent on one line in the order it came: white space (line breaks would each become a
  // "data:" line) cannot make an event larger than the body.
  auto n = svc.hub.publish(std::get<std::string>(chan), body.dump(-1, ' ', false, json::error_handler_t::replace));
  co_return ok_reply({{"delivered", n}});
}

// Whether a browser made this request for a frame, an object or a navigation rather than as an
// EventSource: a foreign page can do that without sending Origin.
bool foreign_fetch(const Request& req) {
  auto dest = req["Sec-Fetch-Dest"], mode = req["Sec-Fetch-Mode"];
  return (!dest.empty() && dest != "empty") || mode == "navigate" || mode == "no-cors";
}

// Opened by one of our pages: an allowed Origin (the router refused the others) or a request of
// this origin's own page.
bool own_fetch(const Request& req) {
  return req.count(http::field::origin) > 0 || req["Sec-Fetch-Site"] == "same-origin";
}

asio::awaitable<Reply> get_events(const Request& req, Context& ctx, Service& svc) {
  bool paired = false;
  if (auto refused = check_pairing(req, ctx, svc, &paired)) co_return std::move(*refused);
  auto chan = channel_of(req);
  if (auto* r = std::get_if<Reply>(&chan)) co_return std::move(*r);
  auto role = query_param(req.target(), "role").value_or("");
  StreamSpec wanted{std::get<std::string>(chan), Role::Main};
  wanted.paired = paired;
  if (role == "remote") wanted.role = Role::Remote;
  else if (!role.empty() && role != "main") co_return err_reply(http::status::bad_request, "角色只能是 main 或 remote");
  if (foreign_fetch(req))
    co_return err_reply(http::status::forbidden, "事件流只能由页面的脚本打开，不能嵌入或直接打开");
  wanted.own = own_fetch(req);
  Reply rep;
  if (req.method() == http::verb::head) {
    // Headers only: a HEAD must not open (and count) a stream.
    rep.res.result(http::status::ok);
    rep.res.set(http::field::content_type, "text/event-stream; charset=utf-8");
    rep.res.set(http::field::cache_control, "no-store");
    co_return rep;
  }
  if (auto ok = svc.hub.can_open(ctx.peer, wanted.own); !ok)
    co_return err_reply(http::status::too_many_requests, ok.message());
  rep.stream = std::move(wanted);
  co_return rep;
}

asio::awaitable<Reply> get_status(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_pairing(req, ctx, svc)) co_return std::move(*refused);
  auto chan = channel_of(req);
  if (auto* r = std::get_if<Reply>(&chan)) co_return std::move(*r);
  auto c = svc.hub.counts(std::get<std::string>(chan));
  co_return ok_reply({{"main", c.main}, {"remote", c.remote}});
}

asio::awaitable<Reply> get_net(const Request& req, Context& ctx, Service& svc) {
  // The pages' own rule: trimmed, "default" when empty.
  auto code = query_param(req.target(), "code").value_or("");
  code.erase(0, code.find_first_not_of(" \t\r\n"));
  code.erase(code.find_last_not_of(" \t\r\n") + 1);
  if (code.empty()) code = "default";
  if (auto ok = check_channel("teleprompter-" + code); !ok)
    co_return err_reply(http::status::bad_request, "配对码无效：" + ok.message());
  std::string page = ctx.prefix + "/rc/remote.html?code=" + uri_component(code);
  // The key goes only to this computer's pages: the stage puts it into the QR code.
  if (ctx.local) page += "&k=" + svc.pairing.value();

  json lan = json::array();
  const auto at = [&](const std::string& host) { return "http://" + host + ":" + std::to_string(svc.port) + page; };
  if (!svc.bound_host.empty()) {
    // Bound to one address: the other interfaces would lead a phone nowhere.
    lan.push_back({{"url", at(svc.bound_host)}, {"primary", true}, {"name", ""}});
  } else if (svc.lan_listening) {
    auto list = [] { return local_addresses(); };
    auto addrs = co_await run_blocking(svc.pool, list);
    for (const auto& a : addrs)
      lan.push_back({{"url", at(a.address)}, {"primary", a.primary}, {"name", a.interface_name}});
  }
  const auto& s = svc.settings();
  json wan = {{"ok", nullptr}, {"url", ""}};
  if (auto origin = url_origin(s.public_url); !origin.empty()) {
    wan["url"] = origin + page;
    if (s.public_reachable) wan["ok"] = *s.public_reachable;
  } else {
    wan["ok"] = false;  // no public address is configured: known to be unreachable
  }
  co_return ok_reply({{"lan", lan}, {"wan", wan}, {"code", code}, {"lanAccess", svc.lan_listening}});
}

// The last few QR images: a page asks again for the same addresses on every refresh.
class QrCache {
 public:
  const std::string* find(const std::string& text) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i.first == text; });
    if (it == items_.end()) return nullptr;
    std::rotate(items_.begin(), it, it + 1);  // most recent first
    return &items_.front().second;
  }
  void add(std::string text, std::string png) {
    if (items_.size() >= 8) items_.pop_back();
    items_.emplace(items_.begin(), std::move(text), std::move(png));
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

asio::awaitable<Reply> get_qr(const Request& req, Context& ctx, Service& svc) {
  static QrCache cache;  // network thread only
  auto u = query_param(req.target(), "u").value_or("");
  Reply rep;
  rep.res.result(http::status::ok);
  rep.res.set(http::field::content_type, "image/png");
  rep.res.set(http::field::cache_control, "no-store");
  if (auto* hit = cache.find(u)) {
    rep.res.body() = *hit;
    co_return rep;
  }
  // Encoding runs on the pool that also serves the pages: a flood must not take it over.
  if (!svc.qr_rate.take(ctx.peer, std::chrono::steady_clock::now()))
    co_return err_reply(http::status::too_many_requests, "二维码请求太频繁，请稍后再试");
  auto encode = [u] { return std::optional(qr_png(u)); };
  auto png = co_await run_blocking(svc.pool, encode);
  if (!*png) co_return err_reply(http::status::bad_request, png->message());
  cache.add(u, png->value());
  rep.res.body() = std::move(png->value());
  co_return rep;
}

}  // namespace

void add_relay_routes(Service& s) {
  s.add_route({.method = http::verb::post, .path = "/rc/cmd", .handler = post_cmd, .max_body = kMaxRelayBodyBytes});
  s.add_route({http::verb::get, "/rc/events", get_events});
  s.add_route({http::verb::get, "/rc/status", get_status});
  s.add_route({http::verb::get, "/rc/net", get_net});
  s.add_route({http::verb::get, "/rc/qr.png", get_qr});
  s.add_route({.method = http::verb::post, .path = "/rc/key/renew", .handler = renew_key, .access = Access::Loopback});
}

}  // namespace veltra::svc

// The relay between devices under /rc (and /teleprompter/rc): post, event stream, presence,
// the phone's addresses and QR images of them. Callers on this computer use it freely; other
// machines show the pairing key (`k`), and their posts are rate-limited per address.
#include "images.h"
#include "netinfo.h"
#include "service.h"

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

// This computer is a loopback peer that is not a proxy's: a tunnel or reverse proxy on this
// machine connects from loopback too, but on behalf of anyone on the internet.
bool from_this_computer(const Request& req, const Context& ctx, Service& svc) {
  if (!is_loopback(ctx.peer)) return false;
  for (auto f : {"Forwarded", "X-Forwarded-For", "X-Real-IP"})
    if (req.find(f) != req.end()) return false;
  return !svc.policy().is_public_host(req[http::field::host]);
}

// Nothing for this computer and for a caller with the current key; else the 403 to send.
// Sets `paired` for a caller from another machine that showed the key.
std::optional<Reply> check_pairing(const Request& req, const Context& ctx, Service& svc, bool* paired = nullptr) {
  if (from_this_computer(req, ctx, svc)) return std::nullopt;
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

asio::awaitable<Reply> post_cmd(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_pairing(req, ctx, svc)) co_return std::move(*refused);
  if (!from_this_computer(req, ctx, svc) && !svc.post_limits.take(ctx.peer, req.body().size())) {
    auto r = err_reply(http::status::too_many_requests, "发送太频繁：请稍等一秒再按");
    r.res.set(http::field::retry_after, "1");
    co_return r;
  }
  auto chan = channel_of(req);
  if (auto* r = std::get_if<Reply>(&chan)) co_return std::move(*r);
  auto body = json::parse(req.body(), nullptr, false);
  if (body.is_discarded()) co_return err_reply(http::status::bad_request, "消息不是有效的 JSON");
  if (!body.is_object()) co_return err_reply(http::status::bad_request, "消息必须是 JSON 对象");
  // The body goes out as it came; parsing only proves it is one JSON object.
  auto n = svc.hub.publish(std::get<std::string>(chan), req.body());
  co_return ok_reply({{"delivered", n}});
}

asio::awaitable<Reply> get_events(const Request& req, Context& ctx, Service& svc) {
  bool paired = false;
  if (auto refused = check_pairing(req, ctx, svc, &paired)) co_return std::move(*refused);
  auto chan = channel_of(req);
  if (auto* r = std::get_if<Reply>(&chan)) co_return std::move(*r);
  auto role = query_param(req.target(), "role").value_or("");
  StreamSpec wanted{std::get<std::string>(chan), Role::Main, paired};
  if (role == "remote") wanted.role = Role::Remote;
  else if (!role.empty() && role != "main") co_return err_reply(http::status::bad_request, "角色只能是 main 或 remote");
  if (auto ok = svc.hub.can_open(ctx.peer); !ok) co_return err_reply(http::status::too_many_requests, ok.message());
  Reply rep;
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
  if (from_this_computer(req, ctx, svc)) page += "&k=" + svc.pairing.value();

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

asio::awaitable<Reply> get_qr(const Request& req, Context&, Service& svc) {
  auto u = query_param(req.target(), "u").value_or("");
  auto encode = [u] { return std::optional(qr_png(u)); };
  auto png = co_await run_blocking(svc.pool, encode);
  if (!*png) co_return err_reply(http::status::bad_request, png->message());
  Reply rep;
  rep.res.result(http::status::ok);
  rep.res.set(http::field::content_type, "image/png");
  rep.res.set(http::field::cache_control, "no-store");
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
}

}  // namespace veltra::svc

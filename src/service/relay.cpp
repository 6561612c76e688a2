// The relay between devices under /rc (and /teleprompter/rc): post, event stream, presence,
// the phone's addresses and QR images of them.
#include "images.h"
#include "netinfo.h"
#include "service.h"

namespace veltra::svc {

using json = nlohmann::json;

namespace {

// The checked `chan` parameter, or the 400 reply.
std::variant<std::string, Reply> channel_of(const Request& req) {
  // A missing parameter and a name that check_channel refuses both end as a 400, but with
  // different texts. Callers test the variant for Reply first, so their later std::get of the
  // string cannot throw.
  auto chan = query_param(req.target(), "chan");
  if (!chan) return err_reply(http::status::bad_request, "缺少频道名（chan）");
  if (auto ok = check_channel(*chan); !ok) return err_reply(http::status::bad_request, ok.message());
  return *chan;
}

// Percent-encodes byte by byte: letters, digits and "-_.~" pass through, any other byte becomes
// "%" and two upper-case hex digits. The loop variable is unsigned so that bytes from 0x80 up give
// an index of 0 to 15 into `hex`; 0xE4 gives 14 and 4, hence "%E4".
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

asio::awaitable<Reply> post_cmd(const Request& req, Context&, Service& svc) {
  auto chan = channel_of(req);
  if (auto* r = std::get_if<Reply>(&chan)) co_return std::move(*r);
  // With exceptions turned off, malformed or empty input comes back as a discarded value, which
  // the next test turns into a 400.
  auto body = json::parse(req.body(), nullptr, false);
  if (body.is_discarded()) co_return err_reply(http::status::bad_request, "消息不是有效的 JSON");
  if (!body.is_object()) co_return err_reply(http::status::bad_request, "消息必须是 JSON 对象");
  // The body goes out as it came; parsing only proves it is one JSON object.
  auto n = svc.hub.publish(std::get<std::string>(chan), req.body());
  co_return ok_reply({{"delivered", n}});
}

asio::awaitable<Reply> get_events(const Request& req, Context& ctx, Service& svc) {
  auto chan = channel_of(req);
  if (auto* r = std::get_if<Reply>(&chan)) co_return std::move(*r);
  // An absent role and an empty one both mean main; any other unknown word is refused.
  auto role = query_param(req.target(), "role").value_or("");
  StreamSpec wanted{std::get<std::string>(chan), Role::Main};
  if (role == "remote") wanted.role = Role::Remote;
  else if (!role.empty() && role != "main") co_return err_reply(http::status::bad_request, "角色只能是 main 或 remote");
  // Asked last, once the channel and role are known to be valid. The handler subscribes to nothing
  // itself: the reply carries the channel and role in `stream`.
  if (auto ok = svc.hub.can_open(ctx.peer); !ok) co_return err_reply(http::status::too_many_requests, ok.message());
  Reply rep;
  rep.stream = std::move(wanted);
  co_return rep;
}

asio::awaitable<Reply> get_status(const Request& req, Context&, Service& svc) {
  auto chan = channel_of(req);
  if (auto* r = std::get_if<Reply>(&chan)) co_return std::move(*r);
  auto c = svc.hub.counts(std::get<std::string>(chan));
  co_return ok_reply({{"main", c.main}, {"remote", c.remote}});
}

asio::awaitable<Reply> get_net(const Request& req, Context& ctx, Service& svc) {
  // The pages' own rule: trimmed, "default" when empty.
  auto code = query_param(req.target(), "code").value_or("");
  // A code of blanks only is cleared here, since npos erases to the end; the next line then finds
  // npos, and npos + 1 wraps to 0, which is harmless on an empty string.
  code.erase(0, code.find_first_not_of(" \t\r\n"));
  code.erase(code.find_last_not_of(" \t\r\n") + 1);
  if (code.empty()) code = "default";
  if (auto ok = check_channel("teleprompter-" + code); !ok)
    co_return err_reply(http::status::bad_request, "配对码无效：" + ok.message());
  const std::string page = ctx.prefix + "/rc/remote.html?code=" + uri_component(code);

  json lan = json::array();
  // Adds no brackets, so an IPv6 host must arrive with them, as main stores it in `bound_host`.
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
  // Fetched after the wait above, so the reference is not held across a suspension.
  const auto& s = svc.settings();
  json wan = {{"ok", nullptr}, {"url", ""}};
  if (auto origin = url_origin(s.public_url); !origin.empty()) {
    wan["url"] = origin + page;
    // Without a recorded result `ok` stays null, meaning unknown, as distinct from false.
    if (s.public_reachable) wan["ok"] = *s.public_reachable;
  } else {
    wan["ok"] = false;  // no public address is configured: known to be unreachable
  }
  // `lanAccess` reports how the listener was really bound, not the saved setting; on loopback
  // `lan` is an empty array.
  co_return ok_reply({{"lan", lan}, {"wan", wan}, {"code", code}, {"lanAccess", svc.lan_listening}});
}

asio::awaitable<Reply> get_qr(const Request& req, Context&, Service& svc) {
  auto u = query_param(req.target(), "u").value_or("");
  // The lambda owns a copy of the text, as it runs on the pool. An absent `u` is encoded as an
  // empty string, and a failure of qr_png becomes a 400 with its message.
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
  s.add_route({http::verb::post, "/rc/cmd", post_cmd});
  s.add_route({http::verb::get, "/rc/events", get_events});
  s.add_route({http::verb::get, "/rc/status", get_status});
  s.add_route({http::verb::get, "/rc/net", get_net});
  s.add_route({http::verb::get, "/rc/qr.png", get_qr});
}

}  // namespace veltra::svc

// The live assistant's paths on the service: the local key (this computer only), comments in
// (collect/push, with the local key) and out (the local comment stream), the companion-window
// reader, share links resolved to a room id (live/connect) and the local assistant's login flag.
//
// Sections: state and checks, local key and comments, companion, share links, helper login, routes.
#include <sys/stat.h>

#include <algorithm>

#include "core/log.h"
#include "live/live.h"
#include "live/room_link.h"
#include "outbound.h"
#include "text.h"

namespace veltra::svc::live {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The local stream's subscribers are the relay hub's streams on kStreamChannel.
class StreamSink : public CommentSink {
 public:
  // Keeps only a reference, so the hub must outlive this sink.
  explicit StreamSink(Hub& hub) : hub_(hub) {}
  void offer(const Outgoing& c) override { hub_.publish(channel_, c.dm); }

 private:
  Hub& hub_;
  const std::string channel_{kStreamChannel};
};

}  // namespace

// ---- state and checks

Live::Live(Service& svc)
    : local_key(svc.opts.local_key_file, "本机密钥"),
      comments([&hub = svc.hub](std::string s) { return hub.make_message(std::move(s)); }),
      stream_sink(std::make_unique<StreamSink>(svc.hub)) {
  // The hub of comments gets a raw pointer while stream_sink stays the owner, so stream_sink must
  // not be reset or replaced while comments can still publish.
  comments.add(stream_sink.get());
}

Live::~Live() = default;

bool valid_sid(std::string_view sid) {
  if (sid.empty() || sid.size() > 64) return false;
  // Compares plain ASCII ranges, so the result doesn't depend on the locale: "ab9" passes, "AB9"
  // and "ab-9" don't.
  return std::all_of(sid.begin(), sid.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

void HelperLogins::sweep(Clock::time_point now) {
  // A report exactly kLifetime old is already dropped. Both report and logged sweep first, so no
  // timer is needed.
  std::erase_if(sids_, [now](const auto& e) { return now - e.second.at >= kLifetime; });
}

void HelperLogins::report(const std::string& sid, bool logged, Clock::time_point now) {
  sweep(now);
  // A sid already in the map is overwritten below without growing it, so it pushes nobody out. For
  // a new sid at 1000 entries, one is erased and one added, which keeps the map at kMaxSids.
  if (sids_.size() >= kMaxSids && !sids_.count(sid)) {
    // Full: the oldest report goes first.
    auto oldest = std::min_element(sids_.begin(), sids_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    sids_.erase(oldest);
  }
  // Replaces an earlier flag and restarts the sid's lifetime; reading the flag doesn't extend it.
  sids_[sid] = {logged, now};
}

bool HelperLogins::logged(const std::string& sid, Clock::time_point now) {
  sweep(now);
  auto it = sids_.find(sid);
  // False covers three cases the caller can't tell apart: never reported, expired, and reported as
  // not logged in.
  return it != sids_.end() && it->second.logged;
}

// The machine is checked before the key, so a caller elsewhere gets the same 403 whether or not
// its key is right. Handlers return the refusal as it is and go on only when the result is empty.
std::optional<Reply> check_local_key(const Request& req, const Context& ctx, Service& svc) {
  if (!from_this_computer(req, ctx, svc)) return err_reply(http::status::forbidden, "这个接口只允许本机访问");
  auto it = req.find(kLocalKeyHeader);
  if (it == req.end() || it->value().empty())
    return err_reply(http::status::unauthorized, "缺少本机密钥：请刷新页面后重试");
  if (!svc.live->local_key.matches(trim(it->value())))
    return err_reply(http::status::unauthorized, "本机密钥不匹配：请重启采集器或刷新页面");
  return std::nullopt;
}

namespace {

// ---- local key and comments

asio::awaitable<Reply> get_local_key(const Request&, Context&, Service& svc) {
  // The handler makes no check of its own: the Access::Loopback on its route is what limits who is
  // given the key.
  co_return ok_reply({{"key", svc.live->local_key.value()}});
}

// A text field of `body` that may be absent: its value, or the 400 reply when it is not a text
// or longer than `max_bytes`.
std::variant<std::string, Reply> text_field(const json& body, const char* name, std::size_t max_bytes) {
  auto it = body.find(name);
  // Absent, null and "" all come back as an empty string, so callers can't tell them apart.
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string()) return err_reply(http::status::bad_request, std::string("字段 ") + name + " 应为文本");
  // Works on a reference into `body`, so an overlong text is refused before it is copied; the
  // return makes the copy.
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > max_bytes) return err_reply(http::status::bad_request, std::string("字段 ") + name + " 太长");
  return s;
}

std::int64_t now_secs() {
  // Uses the wall clock, not the steady one, because push_comment compares the result with a
  // timestamp from another program.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Checks the key, then the fields, and hands one finished Comment to the comment hub, whose
// verdict decides the reply. A duplicate is answered as a success with taken=false, so a sender
// that repeats a comment sees no error. A bad room or platform refuses the whole comment, whereas
// an unusable time or badge is merely left out.
asio::awaitable<Reply> push_comment(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  const json& b = ctx.body;
  // An absent or null type counts as a comment. A value that isn't a string, such as 5, compares
  // unequal to "dm" and is refused.
  if (auto t = b.find("type"); t != b.end() && !t->is_null() && *t != "dm")
    co_return err_reply(http::status::bad_request, "只接受弹幕（type 应为 dm）");
  Comment c;
  // Bytes first (a UTF-8 character is at most 4), characters after cleaning.
  for (auto [name, max, out] :
       {std::tuple{"user", kMaxNameChars * 4 * 2, &c.user}, std::tuple{"text", kMaxCommentChars * 4 * 2, &c.text},
        std::tuple{"room", kMaxRoomChars, &c.room}, std::tuple{"plat", kMaxPlatChars, &c.plat}}) {
    auto v = text_field(b, name, max);
    // kPushBody declares text as a string, so length is the reason left for refusing it, and the
    // reply can name the limit in characters instead of the field.
    if (auto* bad = std::get_if<Reply>(&v)) {
      if (std::string_view(name) == "text")
        co_return err_reply(http::status::bad_request, "弹幕太长（最多 " + std::to_string(kMaxCommentChars) + " 字）");
      co_return std::move(*bad);
    }
    // An empty plat leaves the value Comment starts with; the other fields take the empty string.
    if (!std::get<std::string>(v).empty() || std::string_view(name) != "plat")
      *out = std::move(std::get<std::string>(v));
  }
  // The room may be left out. Only the lower bound is tested here, since text_field has already
  // applied kMaxRoomChars.
  if (!c.room.empty() &&
      (c.room.size() < 5 || !std::all_of(c.room.begin(), c.room.end(), [](char ch) { return ch >= '0' && ch <= '9'; })))
    co_return err_reply(http::status::bad_request, "房间号应为 5 到 25 位数字");
  if (!std::all_of(c.plat.begin(), c.plat.end(),
                   [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; }))
    co_return err_reply(http::status::bad_request, "平台代号只能是小写字母和数字");
  // Set before the source's time is looked at: it is both the fallback and the centre of the
  // window below.
  c.ts = now_secs();
  if (auto ts = b.find("ts"); ts != b.end() && ts->is_number_integer()) {
    // The source's clock, when it is near ours.
    const auto t = ts->get<std::int64_t>();
    // Less than a day either way is accepted: with our clock at 1000000, that is 913601 to
    // 1086399. A current time sent in milliseconds falls far outside, and our own time stands.
    if (t > c.ts - 86400 && t < c.ts + 86400) c.ts = t;
  }
  if (auto badge = b.find("badge"); badge != b.end() && badge->is_object()) {
    // A name over 128 bytes is skipped without refusing the comment. Cleaning and trimming come
    // before the cut, so what they remove doesn't use up the limit of 32.
    if (auto n = badge->find("name");
        n != badge->end() && n->is_string() && n->get_ref<const std::string&>().size() <= 128)
      c.badge_name = utf8_cut(std::string(trim(clean_text(n->get<std::string>()))), 32);
    // Out-of-range levels are pulled to the nearest bound: -3 becomes 0 and 5000 becomes 1000.
    if (auto l = badge->find("level"); l != badge->end() && l->is_number_integer())
      c.badge_level = std::clamp<std::int64_t>(l->get<std::int64_t>(), 0, 1000);
  }
  // `c` is moved from here, so nothing below may read it.
  switch (svc.live->comments.publish(std::move(c))) {
    case Intake::Taken: co_return ok_reply({{"taken", true}});
    case Intake::Duplicate: co_return ok_reply({{"taken", false}, {"reason", "duplicate"}});
    case Intake::Empty: co_return err_reply(http::status::bad_request, "弹幕内容为空");
    case Intake::TooLong:
      co_return err_reply(http::status::bad_request, "弹幕太长（最多 " + std::to_string(kMaxCommentChars) + " 字）");
    case Intake::Flood: {
      auto r = err_reply(http::status::too_many_requests, "弹幕进入太快，这条已丢弃");
      r.res.set(http::field::retry_after, "1");
      co_return r;
    }
  }
  // Reached only if publish returns a value that has no case above.
  co_return err_reply(http::status::internal_server_error, "服务内部错误，请稍后再试");
}

asio::awaitable<Reply> comment_stream(const Request& req, Context& ctx, Service& svc) {
  // Viewers' names and words stay on this computer; another device pairs with the daemon.
  if (!from_this_computer(req, ctx, svc))
    co_return err_reply(http::status::forbidden, "弹幕流只对本机开放：其他设备请连接局域网采集端并配对");
  if (auto token = query_param(req.target(), "token"); token && token->size() > kMaxTokenChars)
    co_return err_reply(http::status::bad_request, "token 太长");
  // Browsers send these headers themselves. A script's EventSource or fetch has the destination
  // "empty"; an image or frame names its own kind, and an address typed in arrives as "navigate".
  // Clients that send no such headers pass this test.
  auto dest = req["Sec-Fetch-Dest"], mode = req["Sec-Fetch-Mode"];
  if ((!dest.empty() && dest != "empty") || mode == "navigate" || mode == "no-cors")
    co_return err_reply(http::status::forbidden, "事件流只能由页面的脚本打开，不能嵌入或直接打开");
  const bool own = req.count(http::field::origin) > 0 || req["Sec-Fetch-Site"] == "same-origin";
  Reply rep;
  // HEAD gets the headers of the stream without opening one, so it is answered before can_open and
  // isn't refused when the limit is reached.
  if (req.method() == http::verb::head) {
    rep.res.result(http::status::ok);
    rep.res.set(http::field::content_type, "text/event-stream; charset=utf-8");
    rep.res.set(http::field::cache_control, "no-store");
    co_return rep;
  }
  // Asked before the stream is described, so that a refusal still goes out as an ordinary 429
  // reply.
  if (auto ok = svc.hub.can_open(ctx.peer, own); !ok)
    co_return err_reply(http::status::too_many_requests, ok.message());
  rep.stream = StreamSpec{std::string(kStreamChannel), Role::Main, own, false};
  co_return rep;
}

// ---- companion

asio::awaitable<Reply> companion_start(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  // Reading another program's window needs the Windows UI Automation of that program; this
  // build has no such reader, and says so instead of pretending to listen.
  co_return err_reply(http::status::not_implemented,
                      "这台电脑上无法读取直播伴侣窗口（仅 Windows 版支持）：请改用「自动采集」或「云端采集」");
}

asio::awaitable<Reply> companion_stop(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  // companion_start never starts a reader, so there is nothing to stop, and the call succeeds
  // however often it is made.
  co_return ok_reply();
}

// ---- share links

constexpr int kMaxHops = 6;
// The budget for the whole chain of redirects, not for each hop.
constexpr auto kConnectTime = std::chrono::seconds(10);
// 1 MiB, applied to each fetched page separately.
constexpr std::size_t kPageBytes = 1u << 20;
// Counted over all callers together, whereas per_address limits a single peer.
constexpr int kConnectsAtOnce = 8;

// One instance is made in add_live_routes and shared by every live/connect request. `running` is a
// plain int, which relies on the handlers running on the network thread.
struct ConnectState {
  Fetcher fetcher;
  RateLimit per_address{10, 1};
  int running = 0;
};

// Lower-cased because room_link looks for the hosts in lower-cased text. The values are
// positional, so their order must follow the fields of PlatformHosts: the live host, the
// short-link host, the main host.
PlatformHosts hosts_of(const Settings& s) {
  return {lower(s.live_web_host), lower(s.live_short_host), lower(s.live_main_host)};
}

Reply connect_error(http::status st, const std::string& why) {
  // The pages read `error`; the service's own convention is `err`.
  return json_reply(st, {{"ok", false}, {"err", why}, {"error", why}});
}

// `state` is held by the coroutine: a fetch suspended at shutdown must not outlive it.
asio::awaitable<Reply> connect_room(const Request&, Context& ctx, Service& svc, std::shared_ptr<ConnectState> state) {
  // Turns a pasted text into a room id. A bare id is answered at once; a link is followed hop by
  // hop, testing each address for an id before fetching it, until an address or a page yields one.
  // Every failure goes through connect_error, so the page always finds its `error` field.
  ConnectState& st = *state;
  const auto& url_in = ctx.body["url"].get_ref<const std::string&>();
  if (url_in.size() > 4096) co_return connect_error(http::status::bad_request, "分享内容太长（最多 4096 字节）");
  if (auto p = ctx.body.find("platform"); p != ctx.body.end() && p->is_string() &&
                                          !p->get_ref<const std::string&>().empty() && *p != "抖音" && *p != "douyin")
    co_return connect_error(http::status::bad_request, "暂时只支持解析抖音的分享链接");
  // Read anew for each request, and kept as a copy so that the whole chain works with the same
  // hosts.
  const auto hosts = hosts_of(svc.settings());
  auto start = share_start(url_in, hosts);
  if (!start) co_return connect_error(http::status::bad_request, "没有找到抖音的分享链接或房间号");
  // Answered before the rate limit and the slot count, as a bare id costs no network access.
  if (!start->room.empty()) co_return ok_reply({{"room_id", start->room}});
  if (!st.per_address.take(ctx.peer, std::chrono::steady_clock::now()))
    co_return connect_error(http::status::too_many_requests, "解析太频繁，请稍后再试");
  if (st.running >= kConnectsAtOnce) co_return connect_error(http::status::service_unavailable, "解析繁忙，请稍后再试");
  // Nothing suspends between the test above and this line, so two requests on the network thread
  // can't both take the last slot.
  ++st.running;
  // Gives the slot back on every co_return below, and also when the coroutine is destroyed while
  // suspended. The reference stays valid because `state`, a parameter, outlives the locals.
  struct Release {
    int& n;
    ~Release() { --n; }
  } release{st.running};

  const Reach reach = svc.opts.live_loopback_for_tests ? Reach::PublicOrLoopback : Reach::Public;
  // Fixed once, before the first hop, so that a long chain of redirects can't stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + kConnectTime;
  std::string url = start->url;
  // At most kMaxHops fetches. A redirect straight to a room's address is settled by the first test
  // of the next round, without loading that page.
  for (int hop = 0; hop < kMaxHops; ++hop) {
    if (auto room = room_in_url(url, hosts)) co_return ok_reply({{"room_id", *room}});
    auto target = parse_target(url);
    if (!target) co_return connect_error(http::status::bad_request, "分享链接的地址无效");
    // Every hop goes through the relay's address rules: a link must not reach this computer or the LAN.
    const auto found = co_await resolve_target(*target, reach);
    if (found.found.empty())
      co_return connect_error(http::status::bad_gateway, "找不到分享链接的网站（" + target->host.substr(0, 100) + "）");
    if (!found.allowed) co_return connect_error(http::status::forbidden, "分享链接指向本机或内网地址，已拒绝");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return connect_error(http::status::gateway_timeout, "解析分享链接超时");
    FetchRequest fr;
    fr.target = *target;
    // Hands over the address that has just passed the check, along with the reach, so the fetch
    // has both the approved address and the rule it was judged by.
    fr.address = *found.allowed;
    fr.reach = reach;
    fr.post = false;
    fr.headers = {
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 "
        "Safari/537.36"};
    // Connecting gets at most 5 seconds, and less when the budget is shorter: with 8 seconds left
    // it gets 5, with 3 left it gets 3. The other limits take all that is left.
    fr.limits.connect = std::min<std::chrono::milliseconds>(std::chrono::seconds(5), left);
    fr.limits.first_byte = fr.limits.idle = fr.limits.total = left;
    fr.limits.max_bytes = kPageBytes;
    auto job = st.fetcher.start(co_await asio::this_coro::executor, std::move(fr));
    std::string body;
    while (job->end == FetchEnd::Running) {
      co_await job->wait();
      body += job->take();
    }
    // Collects what arrived together with the end. When the job has finished before the first
    // test, the loop never runs and this call fetches the whole body.
    body += job->take();
    // Only Done goes on to the status below; each other ending replies here, and what was read so
    // far is dropped.
    switch (job->end) {
      case FetchEnd::Done: break;
      case FetchEnd::Refused: co_return connect_error(http::status::forbidden, "分享链接指向本机或内网地址，已拒绝");
      case FetchEnd::Timeout:
      case FetchEnd::FirstByteTimeout:
      case FetchEnd::IdleTimeout: co_return connect_error(http::status::gateway_timeout, "解析分享链接超时");
      case FetchEnd::TooLarge: co_return connect_error(http::status::bad_gateway, "分享链接的页面太大");
      default: co_return connect_error(http::status::bad_gateway, "打不开分享链接：" + job->error);
    }
    // Redirects are followed by this loop so that each new address passes the room test and the
    // address rules again.
    if (job->status >= 300 && job->status < 400) {
      if (job->location.empty()) co_return connect_error(http::status::bad_gateway, "分享链接跳转到了无效的地址");
      url = job->location;
      continue;
    }
    // Any status outside 300 to 399 ends the chain, and its page is searched even when it is an
    // error page.
    if (auto room = room_in_page(body, hosts)) co_return ok_reply({{"room_id", *room}});
    co_return connect_error(http::status::unprocessable_entity,
                            "分享链接里没有找到房间号：链接可能已失效或直播间未开播");
  }
  co_return connect_error(http::status::bad_gateway, "分享链接跳转次数太多");
}

// ---- helper login

asio::awaitable<Reply> helper_login_flag(const Request& req, Context&, Service& svc) {
  // A missing sid becomes "", which valid_sid refuses, so it gets the same 400 as a malformed one.
  auto sid = query_param(req.target(), "sid").value_or("");
  if (!valid_sid(sid)) co_return err_reply(http::status::bad_request, "sid 无效");
  co_return ok_reply({{"logged", svc.live->helper.logged(sid)}});
}

// Setting a flag needs the local key, while helper_login_flag reads one with just the sid.
asio::awaitable<Reply> helper_login_report(const Request& req, Context& ctx, Service& svc) {
  if (auto refused = check_local_key(req, ctx, svc)) co_return std::move(*refused);
  const auto& sid = ctx.body["sid"].get_ref<const std::string&>();
  // Checked before report, so the map only ever holds keys of at most 64 characters.
  if (!valid_sid(sid)) co_return err_reply(http::status::bad_request, "sid 无效");
  svc.live->helper.report(sid, ctx.body["logged"].get<bool>());
  co_return ok_reply();
}

// ---- routes

constexpr ArgSpec kPushBody[] = {{"text", ArgType::String}};
// `platform` may be left out, and connect_room then goes on as if it named the supported one.
constexpr ArgSpec kConnectBody[] = {{"url", ArgType::String}, {"platform", ArgType::String, false}};
constexpr ArgSpec kReportBody[] = {{"sid", ArgType::String}, {"logged", ArgType::Boolean}};
// Leaves room around the 4096 bytes connect_room accepts for `url`, so a text slightly too long
// still gets that handler's own message.
constexpr std::size_t kSmallBody = 8 * 1024;

}  // namespace

}  // namespace veltra::svc::live

namespace veltra::svc {

void add_live_routes(Service& s) {
  using namespace live;
  using V = http::verb;
  // Must come before the routes are used: the handlers dereference svc.live without testing it.
  s.live = std::make_shared<Live>(s);
  s.add_route({.method = V::get, .path = "/api/live/local-key", .handler = get_local_key, .access = Access::Loopback});
  s.add_route({.method = V::post,
               .path = "/api/live/collect/push",
               .handler = push_comment,
               .access = Access::Loopback,
               .body = kPushBody,
               .max_body = 4 * 1024});
  // No access level is given here; comment_stream calls from_this_computer itself and words its
  // own refusal.
  s.add_route({http::verb::get, "/api/live/companion/stream", comment_stream});
  s.add_route({.method = V::post,
               .path = "/api/live/companion/start",
               .handler = companion_start,
               .access = Access::Loopback,
               .max_body = kSmallBody});
  s.add_route({.method = V::post,
               .path = "/api/live/companion/stop",
               .handler = companion_stop,
               .access = Access::Loopback,
               .max_body = kSmallBody});
  // The lambda below keeps this alive as long as the route exists, and each call passes a copy of
  // the pointer into its coroutine.
  auto connect = std::make_shared<ConnectState>();
  s.add_route({.method = V::post,
               .path = "/api/live/connect",
               .handler = [connect](const Request& req, Context& ctx,
                                    Service& svc) { return connect_room(req, ctx, svc, connect); },
               .access = Access::Anyone,
               .body = kConnectBody,
               .max_body = kSmallBody});
  s.add_route({http::verb::get, "/api/solvane/helper-login", helper_login_flag});
  s.add_route({.method = V::post,
               .path = "/api/solvane/helper-login",
               .handler = helper_login_report,
               .access = Access::Loopback,
               .body = kReportBody,
               .max_body = kSmallBody});
}

}  // namespace veltra::svc

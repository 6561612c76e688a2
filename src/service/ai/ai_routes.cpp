// The model relay: POST /api/ai-byok forwards a logged-in user's chat request, with the user's
// own key, to a provider on the public internet and streams its answer back as it arrives;
// POST /api/ai-local and /api/ai-local-models do the same for model servers on this machine,
// for callers on this machine (pages whose web view refuses the direct request).
//
// Sections: limits and texts, request checks, the connection hand-over, routes.
// The user's key goes only into the upstream request's Authorization header: it is never
// logged, stored or echoed, and no error text is built from the request's headers.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <utility>

#include "ai/model_call.h"
#include "core/log.h"
#include "core/service.h"
#include "outbound.h"

namespace veltra::svc {

namespace beast = boost::beast;
using json = nlohmann::json;

namespace {

// ---- limits and texts

constexpr int kPerMinute = 60;                              // answers one account may start a minute
constexpr int kPerAccountAtOnce = 8;                        // answers one account may stream at once
constexpr int kAllAtOnce = 256;                             // answers streaming at once in all
constexpr int kAccountShare = 2;                            // an account's share when the relay is busy
constexpr std::chrono::milliseconds kOverShareIdle{15000};  // between pieces, past the share
constexpr std::size_t kMaxQueued = 1 << 20;                 // bytes waiting for a client that does not read
constexpr std::size_t kErrorBodyBytes = 64 * 1024;
constexpr std::size_t kMaxMessages = 400;
constexpr std::size_t kMaxKeyChars = 512;
constexpr std::size_t kMaxModelChars = 200;
constexpr std::size_t kModelListBytes = 1 << 20;
constexpr auto kWriteStall = std::chrono::seconds(60);

std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  const long n = std::atol(v);
  return n > 0 ? std::chrono::milliseconds(n) : def;
}

// Tests shorten the answer clocks and the size cap through the environment.
FetchLimits limits_from_env() {
  FetchLimits l;
  l.first_byte = env_ms("VELTRA_AI_FIRST_BYTE_MS", l.first_byte);
  l.idle = env_ms("VELTRA_AI_IDLE_MS", l.idle);
  if (const char* v = std::getenv("VELTRA_AI_MAX_BYTES"); v && std::atol(v) > 0)
    l.max_bytes = static_cast<std::size_t>(std::atol(v));
  return l;
}

// Who is asking, for the texts: a provider through the relay, or a model server on this machine.
struct Texts {
  bool local = false;
  bool native = false;
  std::string key;  // the user's key, to be kept out of everything the provider sends back
};

constexpr std::string_view kHidden = "****";

bool key_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }

// `s` without `key` and without anything that looks like a key: a run of key characters of 20
// or more holding letters and digits, or one of 10 or more that begins the way keys do. Some
// providers repeat the key they were sent in their error message.
std::string hide_keys(std::string s, std::string_view key) {
  if (!key.empty())
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + kHidden.size()))
      s.replace(at, key.size(), kHidden);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    bool letter = false, digit = false;
    while (j < s.size() && key_char(static_cast<unsigned char>(s[j]))) {
      letter = letter || std::isalpha(static_cast<unsigned char>(s[j]));
      digit = digit || std::isdigit(static_cast<unsigned char>(s[j]));
      ++j;
    }
    if (j == i) {
      out += s[i++];
      continue;
    }
    const std::string_view run(s.data() + i, j - i);
    const bool prefixed = run.size() >= 10 && (run.starts_with("sk-") || run.starts_with("sk_") ||
                                               run.starts_with("gsk_") || run.starts_with("bce-v3"));
    if ((run.size() >= 20 && letter && digit) || prefixed) out += kHidden;
    else out += run;
    i = j;
  }
  return out;
}

// The user's key taken out of a provider's stream, also when it arrives split between pieces:
// the longest tail of a piece that could begin the key waits for the next one.
class KeyFilter {
 public:
  explicit KeyFilter(std::string key) : key_(std::move(key)) {}
  std::string pass(std::string data) {
    if (key_.empty()) return data;
    data = std::exchange(held_, std::string()) + data;
    for (auto at = data.find(key_); at != std::string::npos; at = data.find(key_, at + kHidden.size()))
      data.replace(at, key_.size(), kHidden);
    for (std::size_t n = std::min(key_.size() - 1, data.size()); n > 0; --n)
      if (data.compare(data.size() - n, n, key_, 0, n) == 0) {
        held_ = data.substr(data.size() - n);
        data.resize(data.size() - n);
        break;
      }
    return data;
  }
  std::string rest() { return std::exchange(held_, std::string()); }

 private:
  std::string key_, held_;
};

std::string local_hint(bool native) {
  return native ? "确认 Ollama 已启动（ollama serve）并已 pull 模型（ollama pull qwen2.5:14b）"
                : "确认本地服务（LM Studio / vLLM 等）已启动并在该地址提供 OpenAI 兼容接口，且已加载模型";
}

Reply err_hint(http::status status, const std::string& err, const std::string& hint, long upstream = 0) {
  json body = {{"ok", false}, {"err", err}};
  if (!hint.empty()) body["hint"] = hint;
  if (upstream) body["status"] = upstream;
  return json_reply(status, body);
}

// The provider's own words from an error body, cut short; markup stays text on the pages.
std::string provider_message(const std::string& body) {
  auto j = json::parse(body, nullptr, false);
  std::string msg;
  if (j.is_object()) {
    if (j.contains("error") && j["error"].is_object() && j["error"].value("message", json()).is_string())
      msg = j["error"]["message"].get<std::string>();
    else if (j.contains("error") && j["error"].is_string()) msg = j["error"].get<std::string>();
    else if (j.contains("message") && j["message"].is_string()) msg = j["message"].get<std::string>();
    else if (j.contains("msg") && j["msg"].is_string()) msg = j["msg"].get<std::string>();
  }
  if (msg.size() > 300) {
    std::size_t cut = 300;
    while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    msg = msg.substr(0, cut) + "…";
  }
  return msg;
}

// The reply for an upstream error status. A provider's 401 (a wrong key) leaves as 502: our own
// 401 means the user's session ended, and the page would log the user out.
// Seconds of a Retry-After given in seconds (a date is not read), at most a day; else 0.
long retry_secs(const std::string& v) {
  if (v.empty() || v.size() > 6 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::min(std::atol(v.c_str()), 86400L);
}

Reply status_reply(long status, const std::string& body, const Texts& t, const std::string& retry_after = "") {
  const auto out = static_cast<http::status>(status == 401 ? 502 : (status >= 300 && status < 600 ? status : 502));
  const std::string st = std::to_string(status);
  if (t.local) return err_hint(out, "本地模型不可用（" + st + "）", local_hint(t.native), status);
  std::string err, hint;
  if (status == 401 || status == 403) {
    err = "AI 服务商拒绝了你的 API Key（" + st + "）";
    hint = "检查 API Key 是否填对、是否过期，账户是否还有余额";
  } else if (status == 404) {
    err = "AI 接口地址或模型名不对（404）";
    hint = "检查「高级设置」里的服务地址和模型名是否与服务商文档一致";
  } else if (status == 429) {
    err = "AI 服务商限流或额度已用完（429）";
    if (const long secs = retry_secs(retry_after)) err += "，" + std::to_string(secs) + " 秒后可再试";
    hint = "稍等再试，或到服务商后台查看额度";
  } else if (status >= 300 && status < 400) {
    err = "AI 接口返回 " + st + "（要求跳转，中转不跟随跳转）";
    hint = "请填写服务商文档里的完整接口地址";
  } else if (status >= 500) {
    err = "AI 服务商暂时出错（" + st + "）";
    hint = "稍后再试";
  } else {
    err = "AI 接口返回 " + st;
  }
  if (auto said = hide_keys(provider_message(body), t.key); !said.empty()) err += "：" + said;
  Reply r = err_hint(out, err, hint, status);
  if (const long secs = retry_secs(retry_after)) r.res.set(http::field::retry_after, std::to_string(secs));
  return r;
}

// The reply for a transfer that ended before any answer came.
Reply failure_reply(const FetchJob& job, const Texts& t, const std::string& where) {
  const std::string who = t.local ? "本地模型" : "AI 服务商";
  const std::string hint = t.local ? local_hint(t.native) : "检查服务地址是否正确、网络是否可用";
  switch (job.end) {
    case FetchEnd::Refused:
      return err_hint(
          http::status::forbidden,
          t.local ? "本地模型地址只能是本机（127.0.0.1 / localhost）" : "不能连接这个地址：它指向本机或内网", "");
    case FetchEnd::Timeout:
    case FetchEnd::FirstByteTimeout:
    case FetchEnd::IdleTimeout:
      return err_hint(http::status::gateway_timeout, who + "响应超时", "稍后再试，或换一个更快的模型");
    case FetchEnd::TooLarge: return err_hint(http::status::bad_gateway, who + "的回答太长，已中止", "");
    default: return err_hint(http::status::bad_gateway, "连不上" + who + "（" + where + "）：" + job.error, hint);
  }
}

// ---- request checks

// The chat messages, each {role, content} with a known role; anything else is refused.
result<json> check_messages(const json& in) {
  if (!in.is_array() || in.empty()) return error{"messages 不能为空"};
  if (in.size() > kMaxMessages) return error{"messages 太多（最多 " + std::to_string(kMaxMessages) + " 条）"};
  json out = json::array();
  for (const auto& m : in) {
    if (!m.is_object() || !m.value("role", json()).is_string() || !m.value("content", json()).is_string())
      return error{"messages 的每一条都要有 role 和 content 文本"};
    const auto role = m["role"].get<std::string>();
    if (role != "system" && role != "user" && role != "assistant") return error{"未知的 role：" + role.substr(0, 20)};
    out.push_back({{"role", role}, {"content", m["content"]}});
  }
  return out;
}

result<std::string> check_key(const std::string& key) {
  if (key.size() > kMaxKeyChars) return error{"API Key 太长"};
  for (unsigned char c : key)
    if (c <= 0x20 || c >= 0x7f) return error{"API Key 里有空格或不可见字符，请重新粘贴"};
  return key;
}

double temperature_of(const json& body) {
  const auto t = body.value("temperature", json());
  if (!t.is_number()) return 0.85;
  return std::clamp(t.get<double>(), 0.0, 2.0);
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string trim_slashes(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Resolves the target's host once and keeps the first address `reach` allows; a reply when
// none is allowed or the name does not resolve.
asio::awaitable<std::variant<std::string, Reply>> pick_address(const Target& t, Reach reach, const Texts& texts) {
  const auto r = co_await resolve_target(t, reach);
  if (r.allowed) co_return *r.allowed;
  if (r.found.empty()) {
    const std::string who = texts.local ? "本地模型" : "AI 服务商";
    co_return err_hint(http::status::bad_gateway, "找不到" + who + "的地址（" + t.host.substr(0, 100) + "）",
                       "检查服务地址是否拼写正确，或稍后再试");
  }
  if (texts.local) co_return err_hint(http::status::forbidden, "本地模型地址只能是本机（127.0.0.1 / localhost）", "");
  co_return err_hint(
      http::status::forbidden,
      "不能连接这个地址：" + r.found.front().to_string() + " 是本机或内网地址，AI 中转只连接公网上的服务商",
      "本地模型请在「AI 模型设置」里选「本地模型」，由本机直接连接");
}

// ---- the connection hand-over

struct AiState {
  Fetcher fetcher;
  AccountLimit per_account{
      {.per_minute = kPerMinute, .at_once = kPerAccountAtOnce, .all = kAllAtOnce, .share = kAccountShare}};
  FetchLimits limits = limits_from_env();
};

// Holds one account's place among the running answers until it is destroyed.
using Running = AccountLimit::Slot;

struct Relay {
  std::shared_ptr<beast::tcp_stream> conn;
  std::shared_ptr<FetchJob> job;
  std::shared_ptr<AiState> st;
  bool gone = false;  // the client went away or stopped reading
  bool done = false;
};

// Reads (and drops) whatever the client sends until it closes: then the upstream request ends.
asio::awaitable<void> watch_client(std::shared_ptr<Relay> r) {
  char sink[1024];
  for (;;) {
    auto [ec, n] = co_await r->conn->socket().async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
  }
  if (!r->done) {
    r->gone = true;
    r->st->fetcher.cancel(r->job);
    r->job->notify();
  }
}

asio::awaitable<bool> write_all(Relay& r, std::string data) {
  r.conn->expires_after(kWriteStall);
  auto [ec, n] = co_await asio::async_write(r.conn->socket(), asio::buffer(data), use_tuple);
  r.conn->expires_never();
  if (ec) r.gone = true;
  co_return !ec;
}

std::string head_text(const Response& head, const std::string& content_type) {
  std::string out = "HTTP/1.1 200 OK\r\n";
  for (const auto& f : head) {
    if (f.name() == http::field::content_type || f.name() == http::field::content_length) continue;
    out += std::string(f.name_string()) + ": " + std::string(f.value()) + "\r\n";
  }
  std::string ct = content_type.empty() ? "text/event-stream" : content_type;
  for (char& c : ct)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  out += "Content-Type: " + ct +
         "\r\nCache-Control: no-store\r\nX-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n"
         "Connection: close\r\n\r\n";
  return out;
}

// The record that ends a stream the upstream broke off: an event for an event stream, a line
// for NDJSON; the leading line feed closes a line the cut left half written.
std::string cut_record(const FetchJob& job, const Texts& t) {
  const std::string who = t.local ? "本地模型" : "AI 服务商";
  std::string why = who + "的回答中途断开";
  if (job.end == FetchEnd::IdleTimeout || job.end == FetchEnd::Timeout) why = who + "长时间没有继续回答，已中止";
  if (job.end == FetchEnd::TooLarge) why = who + "的回答太长，已中止";
  const std::string rec = json{{"error", {{"message", why}}}}.dump();
  if (job.content_type.find("event-stream") != std::string::npos || job.content_type.empty())
    return "\n\ndata: " + rec + "\n\n";
  return "\n" + rec + "\n";
}

// Streams the transfer's answer to the client as it arrives: the provider's status and body
// unchanged on success (chunked; a cut upstream ends with one error record), a JSON error
// otherwise. Network thread.
asio::awaitable<void> relay_answer(std::shared_ptr<Relay> r, Response head, Texts texts, std::string where) {
  auto& job = *r->job;
  asio::co_spawn(r->conn->get_executor(), watch_client(r), asio::detached);
  while (!job.has_head && job.end == FetchEnd::Running && !r->gone) co_await job.wait();

  auto send_reply = [&](Reply rep) -> asio::awaitable<void> {
    for (const auto& f : head)
      if (f.name() != http::field::content_type && f.name() != http::field::content_length)
        rep.res.set(f.name_string(), f.value());
    rep.res.keep_alive(false);
    rep.res.prepare_payload();
    r->conn->expires_after(kWriteStall);
    co_await http::async_write(*r->conn, rep.res, use_tuple);
  };

  if (r->gone) {
    // nothing to answer: the client left
  } else if (!job.has_head) {
    co_await send_reply(failure_reply(job, texts, where));
  } else if (job.status < 200 || job.status > 299) {
    std::string body;
    while (job.end == FetchEnd::Running && !r->gone && body.size() < kErrorBodyBytes) {
      co_await job.wait();
      body += job.take();
    }
    body += job.take();
    if (job.end == FetchEnd::Running) r->st->fetcher.cancel(r->job);
    if (!r->gone)
      co_await send_reply(status_reply(job.status, body.substr(0, kErrorBodyBytes), texts, job.retry_after));
  } else {
    // The head leaves with the first piece: one write, one packet, for the first byte's sake.
    std::string pending = head_text(head, job.content_type);
    KeyFilter filter(texts.key);
    auto chunk = [](const std::string& data) {
      char size[20];
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      return data.empty() ? std::string() : size + data + "\r\n";
    };
    for (;;) {
      if (job.queued > kMaxQueued) {
        log_info("模型中转：客户端读得太慢，已断开");
        r->gone = true;
      }
      if (r->gone) break;
      if (job.queued > 0) {
        pending += chunk(filter.pass(job.take()));
        if (!pending.empty() && !co_await write_all(*r, std::exchange(pending, std::string()))) break;
        continue;
      }
      if (job.end == FetchEnd::Done) {
        co_await write_all(*r, pending + chunk(filter.rest()) + "0\r\n\r\n");
        break;
      }
      if (job.end != FetchEnd::Running) {
        // Cut, too long or too slow: one error record in the stream's own format says so and the
        // body ends properly, so that a browser hands over what arrived before it.
        co_await write_all(*r, pending + chunk(filter.rest()) + chunk(cut_record(job, texts)) + "0\r\n\r\n");
        break;
      }
      co_await job.wait();
    }
  }
  r->done = true;
  if (job.end == FetchEnd::Running) r->st->fetcher.cancel(r->job);
  beast::error_code ec;
  r->conn->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  r->conn->socket().close(ec);
}

Reply takeover_reply(std::shared_ptr<AiState> st, FetchRequest req, Texts texts, std::shared_ptr<Running> slot,
                     std::string where) {
  Reply rep;
  rep.res.result(http::status::ok);
  rep.takeover = [st, req = std::move(req), texts, slot, where](std::shared_ptr<beast::tcp_stream> conn,
                                                                Response head) mutable -> asio::awaitable<void> {
    auto r = std::make_shared<Relay>();
    r->conn = std::move(conn);
    r->st = st;
    r->job = st->fetcher.start(r->conn->get_executor(), std::move(req));
    auto keep = slot;  // the account's place is held until the answer ends
    co_await relay_answer(r, std::move(head), texts, where);
  };
  return rep;
}

// ---- routes

const ArgSpec kByokFields[] = {{"url", ArgType::String},
                               {"key", ArgType::String, false},
                               {"model", ArgType::String},
                               {"messages", ArgType::Array},
                               {"temperature", ArgType::Number, false}};

const ArgSpec kLocalFields[] = {{"url", ArgType::String},
                                {"model", ArgType::String, false},
                                {"messages", ArgType::Array},
                                {"temperature", ArgType::Number, false},
                                {"native", ArgType::Boolean, false}};

const ArgSpec kLocalModelFields[] = {{"url", ArgType::String}, {"native", ArgType::Boolean, false}};

Reply too_many(const std::string& err, std::int64_t secs) {
  Reply r = err_reply(http::status::too_many_requests, err);
  if (secs > 0) r.res.set(http::field::retry_after, std::to_string(secs));
  return r;
}

asio::awaitable<Reply> byok(const Request&, Context& ctx, Service& svc, std::shared_ptr<AiState> st) {
  const json& b = ctx.body;
  auto messages = check_messages(b["messages"]);
  if (!messages) co_return err_reply(http::status::bad_request, messages.message());
  auto key = check_key(veltra::text_field(b, "key"));
  if (!key) co_return err_reply(http::status::bad_request, key.message());
  const std::string model = trim_slashes(b["model"].get<std::string>());
  if (model.empty()) co_return err_reply(http::status::bad_request, "还没填模型名");
  if (model.size() > kMaxModelChars) co_return err_reply(http::status::bad_request, "模型名太长");
  std::string url = trim_slashes(b["url"].get<std::string>());
  const auto l = lower(url);
  if (!ends_with(l, "/chat/completions") && !ends_with(l, "/api/chat")) url += "/chat/completions";
  auto target = parse_target(url);
  if (!target) co_return err_reply(http::status::bad_request, target.message());

  const std::int64_t uid = ctx.user->id;
  auto taken = st->per_account.take(uid);
  using Refused = AccountLimit::Refused;
  if (taken.why == Refused::All) co_return err_reply(http::status::service_unavailable, "AI 中转繁忙，请稍后再试");
  if (taken.why == Refused::AtOnce) co_return too_many("同时进行的 AI 请求太多，请等前面的回答结束再试", 0);
  if (taken.why == Refused::Minute)
    co_return too_many("AI 请求太频繁，请 " + std::to_string(std::max<std::int64_t>(taken.wait_secs, 1)) + " 秒后再试",
                       taken.wait_secs);
  // Past its share an account's answers get a shorter idle limit (AccountLimit keeps a quarter
  // of the places for the others once the relay is busy).
  const int mine = st->per_account.running(uid) - 1;
  auto slot = std::make_shared<Running>(std::move(*taken.slot));  // held through the name lookup too

  // Shorter strings are no secret worth hiding and would blot out ordinary words.
  const Texts texts{.key = key->size() >= 8 ? *key : std::string()};
  const Reach reach = svc.opts.ai_loopback_for_tests ? Reach::PublicOrLoopback : Reach::Public;
  auto picked = co_await pick_address(*target, reach, texts);
  if (auto* refusal = std::get_if<Reply>(&picked)) co_return std::move(*refusal);

  FetchRequest req;
  req.target = *target;
  req.address = std::get<std::string>(picked);
  req.reach = reach;
  req.limits = st->limits;
  if (mine >= kAccountShare) req.limits.idle = std::min(req.limits.idle, kOverShareIdle);
  req.body =
      json{{"model", model}, {"messages", *messages}, {"temperature", temperature_of(b)}, {"stream", true}}.dump();
  // A stream asked for uncompressed: a provider compressing it may hold pieces back.
  req.headers = {"Content-Type: application/json", "Accept: text/event-stream, application/json",
                 "Accept-Encoding: identity"};
  if (!key->empty()) req.headers.push_back("Authorization: Bearer " + *key);
  co_return takeover_reply(st, std::move(req), texts, slot, target->host);
}

asio::awaitable<Reply> local_chat(const Request&, Context& ctx, Service&, std::shared_ptr<AiState> st) {
  const json& b = ctx.body;
  const bool native = b.contains("native") && b["native"].is_boolean() && b["native"].get<bool>();
  const Texts texts{.local = true, .native = native, .key = {}};
  auto messages = check_messages(b["messages"]);
  if (!messages) co_return err_reply(http::status::bad_request, messages.message());
  auto target = ai::local_model_target(ai::chat_url(b["url"].get<std::string>(), native, true));
  if (!target) co_return err_hint(http::status::forbidden, target.message(), "");
  std::string model = veltra::text_field(b, "model");
  if (model.size() > kMaxModelChars) co_return err_reply(http::status::bad_request, "模型名太长");
  if (model.empty() && native) model = "qwen2.5:14b";
  auto picked = co_await pick_address(*target, Reach::Loopback, texts);
  if (auto* refusal = std::get_if<Reply>(&picked)) co_return std::move(*refusal);

  FetchRequest req;
  req.target = *target;
  req.address = std::get<std::string>(picked);
  req.reach = Reach::Loopback;
  req.limits = st->limits;
  const double temp = temperature_of(b);
  json body = native ? json{{"model", model},
                            {"messages", *messages},
                            {"stream", true},
                            {"think", false},
                            {"options", {{"temperature", temp}}}}
                     : json{{"model", model}, {"messages", *messages}, {"stream", true}, {"temperature", temp}};
  req.body = body.dump();
  req.headers = {"Content-Type: application/json", "Accept-Encoding: identity"};
  co_return takeover_reply(st, std::move(req), texts, nullptr, target->host + ":" + std::to_string(target->port));
}

asio::awaitable<Reply> local_models(const Request&, Context& ctx, Service&, std::shared_ptr<AiState> st) {
  const json& b = ctx.body;
  const bool native = b.contains("native") && b["native"].is_boolean() && b["native"].get<bool>();
  const Texts texts{.local = true, .native = native, .key = {}};
  auto target = ai::local_model_target(ai::models_url(b["url"].get<std::string>(), native));
  if (!target) co_return err_hint(http::status::forbidden, target.message(), "");
  auto picked = co_await pick_address(*target, Reach::Loopback, texts);
  if (auto* refusal = std::get_if<Reply>(&picked)) co_return std::move(*refusal);

  FetchRequest req;
  req.target = *target;
  req.address = std::get<std::string>(picked);
  req.reach = Reach::Loopback;
  req.post = false;
  req.limits.connect = std::chrono::milliseconds(3000);
  req.limits.first_byte = req.limits.idle = std::chrono::milliseconds(5000);
  req.limits.total = std::chrono::milliseconds(10000);
  req.limits.max_bytes = kModelListBytes;
  auto job = st->fetcher.start(co_await asio::this_coro::executor, std::move(req));
  std::string body;
  while (job->end == FetchEnd::Running) {
    co_await job->wait();
    body += job->take();
  }
  body += job->take();
  if (job->end != FetchEnd::Done)
    co_return failure_reply(*job, texts, target->host + ":" + std::to_string(target->port));
  if (job->status < 200 || job->status > 299) co_return status_reply(job->status, body, texts);
  json names = json::array();
  auto j = json::parse(body, nullptr, false);
  auto collect = [&names](const json& list, const char* a, const char* b2) {
    if (!list.is_array()) return;
    for (const auto& m : list) {
      if (!m.is_object()) continue;
      if (m.value(a, json()).is_string()) names.push_back(m[a]);
      else if (b2 && m.value(b2, json()).is_string()) names.push_back(m[b2]);
    }
  };
  if (j.is_object()) {
    if (native) collect(j.value("models", json()), "name", nullptr);
    else collect(j.value("data", json()), "id", "name");
  }
  co_return ok_reply({{"models", names}});
}

}  // namespace

void add_ai_routes(Service& s) {
  auto st = std::make_shared<AiState>();
  using Fn = asio::awaitable<Reply> (*)(const Request&, Context&, Service&, std::shared_ptr<AiState>);
  auto bind = [st](Fn fn) {
    return [st, fn](const Request& req, Context& ctx, Service& svc) { return fn(req, ctx, svc, st); };
  };
  s.add_route({.method = http::verb::post,
               .path = "/api/ai-byok",
               .handler = bind(byok),
               .access = Access::User,
               .body = kByokFields,
               .max_body = 512 * 1024});
  s.add_route({.method = http::verb::post,
               .path = "/api/ai-local",
               .handler = bind(local_chat),
               .access = Access::Loopback,
               .body = kLocalFields,
               .max_body = 512 * 1024});
  s.add_route({.method = http::verb::post,
               .path = "/api/ai-local-models",
               .handler = bind(local_models),
               .access = Access::Loopback,
               .body = kLocalModelFields,
               .max_body = 8 * 1024});
}

}  // namespace veltra::svc

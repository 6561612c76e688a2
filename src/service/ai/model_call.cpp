// Whole answers from a model and a local server's model list, through the outbound wrapper's
// fetch thread (model_call.h).
#include "ai/model_call.h"

#include <boost/asio/this_coro.hpp>
#include <regex>

#include "text.h"

namespace veltra::svc::ai {

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

// Compares bytes with case, so callers that must ignore case lower `s` first. The length test
// comes first because the subtraction would wrap around for a shorter `s`.
bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string trim_slashes(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// Whether `url`'s path is a model server's: /api/chat, /api/tags (native) or /v1/... (OpenAI
// style), plain segments only (no dots, escapes, query or fragment), so that a loopback target
// cannot be pointed at any other service or page of this computer.
bool model_server_path(std::string_view url) {
  // A dot may stand inside a segment but not begin one: /v1/models/a.b matches, /v1/../x does not.
  // A bare /v1 fails too, since at least one segment must follow it.
  static const std::regex kShape("^/(api/(chat|tags)|v1(/[A-Za-z0-9_-][A-Za-z0-9._-]*)+)$");
  auto at = url.find("://");
  if (at == std::string_view::npos) return false;
  // Starting three past the "://" skips the scheme's own slashes, so the first one found begins
  // the path.
  auto slash = url.find('/', at + 3);
  if (slash == std::string_view::npos) return false;
  const std::string path(url.substr(slash));
  return std::regex_match(path, kShape);
}

bool loopback_host(const std::string& host) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(host, ec);
  // A name counts only when the host is not a literal address; a literal is judged by its value
  // alone.
  if (ec) return lower(host) == "localhost" || ends_with(lower(host), ".localhost");
  return is_loopback_address(a);
}

// The text of one answer object: native chat, OpenAI chat (whole or a streamed delta), or
// native generate.
std::string content_of(const json& j) {
  // Also catches the discarded value of a failed parse, so callers can pass unchecked parse
  // results.
  if (!j.is_object()) return {};
  // The null default makes a missing key fail is_string() like a wrongly typed one, without an
  // exception.
  if (auto m = j.find("message"); m != j.end() && m->is_object() && m->value("content", json()).is_string())
    return (*m)["content"].get<std::string>();
  if (auto c = j.find("choices"); c != j.end() && c->is_array() && !c->empty() && (*c)[0].is_object()) {
    const auto& first = (*c)[0];
    for (const char* k : {"message", "delta"})
      if (first.contains(k) && first[k].is_object() && first[k].value("content", json()).is_string())
        return first[k]["content"].get<std::string>();
    if (first.value("text", json()).is_string()) return first["text"].get<std::string>();
  }
  if (j.value("response", json()).is_string()) return j["response"].get<std::string>();
  return {};
}

// The whole text of a body: one JSON answer, else NDJSON or event-stream lines put together.
// A thinking model's <think> part is left out.
std::string answer_text(const std::string& body) {
  std::string text;
  // Parsing without exceptions: several NDJSON or event-stream lines are not one JSON value, so
  // they come back discarded and go to the line loop.
  auto whole = json::parse(body, nullptr, false);
  if (whole.is_object()) {
    text = content_of(whole);
  } else {
    std::size_t at = 0;
    while (at < body.size()) {
      auto nl = body.find('\n', at);
      // A last line without a newline runs to the end of the body; `at` then becomes size + 1 and
      // the loop stops.
      if (nl == std::string::npos) nl = body.size();
      std::string_view line = trim(std::string_view(body).substr(at, nl - at));
      at = nl + 1;
      if (line.starts_with("data:")) line = trim(line.substr(5));
      if (line.empty() || line == "[DONE]") continue;
      // Lines that are not JSON, such as an event-stream "event:" line, add nothing.
      text += content_of(json::parse(line, nullptr, false));
    }
  }
  // Done after the pieces are joined, because a stream may split a tag between lines. The 8 is the
  // length of "</think>": in "<think>a</think>b" the close is at 8, so 16 characters go and "b"
  // stays. An unclosed <think> drops the rest.
  for (auto open = text.find("<think>"); open != std::string::npos; open = text.find("<think>")) {
    auto close = text.find("</think>", open);
    text.erase(open, close == std::string::npos ? std::string::npos : close + 8 - open);
  }
  return std::string(trim(text));
}

std::string end_text(const FetchJob& job) {
  switch (job.end) {
    case FetchEnd::Timeout:
    case FetchEnd::FirstByteTimeout:
    case FetchEnd::IdleTimeout: return "超时";
    case FetchEnd::TooLarge: return "回答太长，已中止";
    case FetchEnd::Refused: return "地址不允许连接";
    case FetchEnd::Cancelled: return "已取消";
    default: return job.error.empty() ? "连接失败" : job.error;
  }
}

// Runs `req` to its end; the body read up to the request's size cap.
asio::awaitable<std::string> run_to_end(Fetcher& fetcher, FetchRequest req, std::shared_ptr<FetchJob>& job) {
  // `job` is handed back through the reference so that the caller can read how the fetch ended and
  // its status.
  job = fetcher.start(co_await asio::this_coro::executor, std::move(req));
  std::string body;
  while (job->end == FetchEnd::Running) {
    co_await job->wait();
    body += job->take();
  }
  // Takes what arrived after the loop's last take, or the whole body if the job had ended before
  // the loop began.
  body += job->take();
  co_return body;
}

}  // namespace

result<Target> local_model_target(const std::string& url) {
  auto t = parse_target(url);
  if (!t) return t;
  if (!model_server_path(t->url)) return error{"本地模型地址只能是模型服务的接口（/api/chat、/api/tags 或 /v1/…）"};
  if (!loopback_host(t->host)) return error{"本地模型地址只能是本机（127.0.0.1 / localhost）"};
  return t;
}

// Accepts a base that is already the full endpoint and returns it unchanged apart from trimming.
// The lowered copy is only for comparing, so the result keeps the caller's case.
std::string chat_url(std::string base, bool native, bool local) {
  base = trim_slashes(base);
  const auto l = lower(base);
  if (native) return ends_with(l, "/api/chat") ? base : base + "/api/chat";
  if (ends_with(l, "/chat/completions")) return base;
  if (!local || ends_with(l, "/v1")) return base + "/chat/completions";
  return base + "/v1/chat/completions";
}

std::string models_url(std::string base, bool native) {
  base = trim_slashes(base);
  if (native) {
    // 9 is the length of "/api/chat"; below, 17 is that of "/chat/completions".
    if (ends_with(lower(base), "/api/chat")) base.resize(base.size() - 9);
    return base + "/api/tags";
  }
  if (ends_with(lower(base), "/chat/completions")) base.resize(base.size() - 17);
  // Cutting the endpoint can expose another slash, as in "/v1//chat/completions", which would hide
  // the "/v1" ending from the next test.
  base = trim_slashes(base);
  return ends_with(lower(base), "/v1") ? base + "/models" : base + "/v1/models";
}

asio::awaitable<ModelAnswer> ask_model(Fetcher& fetcher, const ModelSpec& m, const json& messages, double temperature,
                                       int max_tokens, bool loopback_ok) {
  using clock = std::chrono::steady_clock;
  // The clock starts before the address lookup, so the lookup's time counts against m.limit.
  const auto start = clock::now();
  // The base is parsed first only to learn its host: whether that is local decides both the
  // endpoint and the checks on it.
  auto base = parse_target(trim_slashes(m.url));
  if (!base) co_return ModelAnswer{false, {}, base.message()};
  const bool local = loopback_host(base->host);
  const std::string url = chat_url(m.url, m.native, local);
  auto target = local ? local_model_target(url) : parse_target(url);
  if (!target) co_return ModelAnswer{false, {}, target.message()};
  const Reach reach = local ? Reach::Loopback : (loopback_ok ? Reach::PublicOrLoopback : Reach::Public);
  const auto resolved = co_await resolve_target(*target, reach);
  // An empty `found` means the lookup gave no address; otherwise there were addresses but none
  // within `reach`.
  if (!resolved.allowed)
    co_return ModelAnswer{false, {}, resolved.found.empty() ? "找不到模型的地址" : "不能连接这个地址"};
  // With a limit of 3000 ms and a lookup of 400 ms, 2600 ms remain for the fetch.
  const auto left = m.limit - std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
  if (left.count() <= 0) co_return ModelAnswer{false, {}, "超时"};

  FetchRequest req;
  req.target = *target;
  req.address = *resolved.allowed;
  req.reach = reach;
  req.limits.connect = req.limits.first_byte = req.limits.idle = req.limits.total = left;
  req.limits.max_bytes = kMaxAnswerBytes;
  // The native form nests its settings under "options" and calls the token cap num_predict; the
  // other form keeps both at the top level.
  req.body = m.native ? json{{"model", m.name},
                             {"messages", messages},
                             {"stream", false},
                             {"think", false},
                             {"options", {{"temperature", temperature}, {"num_predict", max_tokens}}}}
                            .dump()
                      : json{{"model", m.name},
                             {"messages", messages},
                             {"stream", false},
                             {"temperature", temperature},
                             {"max_tokens", max_tokens}}
                            .dump();
  // The body is parsed as it arrives, with no decompression here, so an unencoded one is asked
  // for.
  req.headers = {"Content-Type: application/json", "Accept: application/json", "Accept-Encoding: identity"};
  if (!m.key.empty()) req.headers.push_back("Authorization: Bearer " + m.key);
  std::shared_ptr<FetchJob> job;
  const std::string body = co_await run_to_end(fetcher, std::move(req), job);
  if (job->end != FetchEnd::Done) co_return ModelAnswer{false, {}, end_text(*job)};
  if (job->status < 200 || job->status > 299) co_return ModelAnswer{false, {}, "返回 " + std::to_string(job->status)};
  std::string text = answer_text(body);
  // An answer holding nothing but a <think> part also ends here, as a failure.
  if (text.empty()) co_return ModelAnswer{false, {}, "没有读到回答"};
  co_return ModelAnswer{true, std::move(text), {}};
}

asio::awaitable<std::optional<std::vector<LocalModel>>> local_models(Fetcher& fetcher, const std::string& base,
                                                                     std::chrono::milliseconds limit) {
  auto target = local_model_target(models_url(base, true));
  if (!target) co_return std::nullopt;
  const auto resolved = co_await resolve_target(*target, Reach::Loopback);
  if (!resolved.allowed) co_return std::nullopt;
  FetchRequest req;
  req.target = *target;
  req.address = *resolved.allowed;
  req.reach = Reach::Loopback;
  req.post = false;
  req.limits.connect = req.limits.first_byte = req.limits.idle = req.limits.total = limit;
  req.limits.max_bytes = 1 << 20;
  std::shared_ptr<FetchJob> job;
  const std::string body = co_await run_to_end(fetcher, std::move(req), job);
  // Failures give nullopt, while a server that lists no models gives an empty vector, so callers
  // can tell the two apart.
  if (job->end != FetchEnd::Done || job->status < 200 || job->status > 299) co_return std::nullopt;
  auto j = json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("models") || !j["models"].is_array()) co_return std::nullopt;
  std::vector<LocalModel> out;
  for (const auto& m : j["models"]) {
    // An unusable entry is skipped rather than failing the whole list.
    if (!m.is_object() || !m.value("name", json()).is_string()) continue;
    const auto name = m["name"].get<std::string>();
    if (name.empty() || name.size() > 200) continue;
    const auto size = m.value("size", json());
    out.push_back({name, size.is_number_integer() ? size.get<std::int64_t>() : 0});
    // Counts kept entries only, so skipped ones do not use up the 200.
    if (out.size() >= 200) break;
  }
  co_return out;
}

}  // namespace veltra::svc::ai

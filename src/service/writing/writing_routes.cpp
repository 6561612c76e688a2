// The AI writing paths: the prompt for a writing request (POST /api/ai-prompt, anyone: the
// pages send the token only when logged in, and the model may be the user's local one), the
// account's history of generations (POST /api/ai-records, /add, /delete; login required, every
// query bound to the caller's account) and the text of a web page (POST /api/link/extract,
// login required), fetched under the model relay's address rules and with its fetch thread.
//
// Sections: prompt, history, link extraction, routes.
#include <chrono>

#include "ai_records.h"
#include "core/service.h"
#include "link_extract.h"
#include "outbound.h"
#include "prompts.h"
#include "text.h"

namespace veltra::svc {

namespace {

using json = nlohmann::json;
using veltra::lower;
using veltra::trim;

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- prompt

asio::awaitable<Reply> ai_prompt(const Request&, Context& ctx, Service&) {
  auto r = prompts::parse(ctx.body);
  if (!r) co_return err_reply(http::status::bad_request, r.message());
  co_return ok_reply({{"messages", prompts::build(*r)}});
}

// ---- history

json record_json(const ai_records::Record& r) {
  return {{"id", r.id}, {"title", r.title}, {"text", r.text}, {"time", r.time}, {"meta", r.meta}};
}

asio::awaitable<Reply> list_records(const Request&, Context& ctx, Service& svc) {
  const auto uid = ctx.user->id;
  auto read = [uid](Db& db) { return ai_records::list(db, uid); };
  auto records = co_await svc.store(read);
  json out = {{"ok", true}, {"records", json::array()}};
  for (const auto& r : records) out["records"].push_back(record_json(r));
  co_return json_reply(http::status::ok, out);
}

asio::awaitable<Reply> add_record(const Request&, Context& ctx, Service& svc) {
  const auto uid = ctx.user->id;
  const auto& b = ctx.body;
  std::string title = veltra::text_field(b, "title");
  std::string text = b["text"].get<std::string>();
  json meta = b.value("meta", json());
  auto save = [uid, title, text, meta](Db& db) { return ai_records::add(db, uid, title, text, meta, now_secs()); };
  auto r = co_await svc.store(save);
  if (!r) co_return err_reply(http::status::bad_request, r.message());
  co_return ok_reply({{"id", r->id}, {"time", r->time}});
}

asio::awaitable<Reply> delete_record(const Request&, Context& ctx, Service& svc) {
  const auto uid = ctx.user->id;
  const auto id = ctx.body["id"].get<std::int64_t>();
  auto del = [uid, id](Db& db) { return ai_records::remove(db, uid, id); };
  if (!co_await svc.store(del)) co_return err_reply(http::status::not_found, "没有这条记录（可能已删除）");
  co_return ok_reply();
}

// ---- link extraction

constexpr int kHops = 5;                              // redirects followed, each one checked
constexpr auto kLinkTime = std::chrono::seconds(10);  // in all: the pages give up after 12 s
constexpr std::size_t kPageBytes = 3u << 20;
constexpr int kLinksPerAccount = 2;  // fetches running at once
constexpr int kLinksAtOnce = 32;
constexpr int kLinkShare = 1;        // an account's share of kLinksAtOnce when the service is busy
constexpr int kLinksPerMinute = 30;  // per account

struct LinkState {
  // Parsing runs here, never on the network thread: a page may take the parse's whole budget
  // (seconds, tens of MiB). Two at once, so that those budgets stay small in all; the others wait.
  asio::thread_pool parsers{2};
  Fetcher fetcher;
  AccountLimit per_account{
      {.per_minute = kLinksPerMinute, .at_once = kLinksPerAccount, .all = kLinksAtOnce, .share = kLinkShare}};
};

constexpr std::string_view kBadLink = "链接格式不对：需要 http:// 或 https:// 开头的网页地址";

// The link in what the user pasted: the text itself, or the first http(s) address inside it
// (a share text from an app carries words around its link), up to a blank or a non-ASCII byte.
std::string link_in(std::string_view pasted) {
  const std::string low = lower(pasted);
  auto at = low.find("http://");
  if (auto s = low.find("https://"); s != std::string::npos && (at == std::string::npos || s < at)) at = s;
  if (at == std::string::npos) return std::string(trim(pasted));
  std::size_t end = at;
  while (end < pasted.size()) {
    const unsigned char c = static_cast<unsigned char>(pasted[end]);
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\'' || c == '<' || c == '>') break;
    ++end;
  }
  return std::string(pasted.substr(at, end - at));
}

Reply fetch_failure(const FetchJob& job) {
  switch (job.end) {
    case FetchEnd::Refused: return err_reply(http::status::forbidden, "不能抓取这个地址：它指向本机或内网");
    case FetchEnd::Timeout:
    case FetchEnd::FirstByteTimeout:
    case FetchEnd::IdleTimeout: return err_reply(http::status::gateway_timeout, "网页响应太慢，没有抓到正文");
    case FetchEnd::TooLarge: return err_reply(http::status::bad_gateway, "网页太大（超过 3 MB），没有抓取");
    default: return err_reply(http::status::bad_gateway, "打不开这个链接：" + job.error);
  }
}

// `keep` holds the state for as long as this coroutine lives (it may outlive the routes at shutdown).
asio::awaitable<Reply> extract_link(const Request&, Context& ctx, Service& svc, std::shared_ptr<LinkState> keep) {
  LinkState& st = *keep;
  const auto uid = ctx.user->id;
  const std::string url = link_in(ctx.body["url"].get<std::string>());
  if (url.empty()) co_return err_reply(http::status::bad_request, "先粘贴商品页或文章链接");
  auto target = parse_target(url);
  if (!target) co_return err_reply(http::status::bad_request, kBadLink);
  auto taken = st.per_account.take(uid);
  using Refused = AccountLimit::Refused;
  if (taken.why == Refused::Minute) co_return err_reply(http::status::too_many_requests, "抓取太频繁，请稍后再试");
  if (taken.why == Refused::All) co_return err_reply(http::status::service_unavailable, "抓取繁忙，请稍后再试");
  if (taken.why == Refused::AtOnce)
    co_return err_reply(http::status::too_many_requests, "正在抓取别的链接，请等它完成再试");

  const Reach reach = svc.opts.link_loopback_for_tests ? Reach::PublicOrLoopback : Reach::Public;
  const auto deadline = std::chrono::steady_clock::now() + kLinkTime;
  for (int hop = 0; hop <= kHops; ++hop) {
    // Every hop, redirects included, goes through the same address check.
    const auto found = co_await resolve_target(*target, reach);
    if (found.found.empty())
      co_return err_reply(http::status::bad_gateway, "找不到这个网站（" + target->host.substr(0, 100) + "）");
    if (!found.allowed) co_return err_reply(http::status::forbidden, "不能抓取这个地址：它指向本机或内网");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return err_reply(http::status::gateway_timeout, "网页响应太慢，没有抓到正文");

    FetchRequest req;
    req.target = *target;
    req.address = *found.allowed;
    req.reach = reach;
    req.post = false;
    req.headers = {"User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Veltra",
                   "Accept: text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5",
                   "Accept-Language: zh-CN,zh;q=0.9,en;q=0.5"};
    req.limits.connect = std::min<std::chrono::milliseconds>(std::chrono::seconds(5), left);
    req.limits.first_byte = req.limits.idle = req.limits.total = left;
    req.limits.max_bytes = kPageBytes;
    auto job = st.fetcher.start(co_await asio::this_coro::executor, std::move(req));
    std::string body;
    while (job->end == FetchEnd::Running) {
      co_await job->wait();
      body += job->take();
    }
    body += job->take();
    if (job->end != FetchEnd::Done) co_return fetch_failure(*job);

    const long status = job->status;
    if (status >= 300 && status < 400) {
      auto next = parse_target(job->location);
      if (job->location.empty() || !next) co_return err_reply(http::status::bad_gateway, "网页跳转到了无效的地址");
      target = std::move(next);
      continue;
    }
    const std::string code = "（HTTP " + std::to_string(status) + "）";
    if (status == 401 || status == 403)
      co_return err_reply(http::status::bad_gateway, "网页拒绝了访问或需要登录" + code);
    if (status == 404 || status == 410) co_return err_reply(http::status::bad_gateway, "网页不存在" + code);
    if (status < 200 || status >= 300) co_return err_reply(http::status::bad_gateway, "网页打不开" + code);

    const std::string type = lower(job->content_type);
    const auto charset = link::charset_from_type(type);
    const bool html = type.empty() || type.starts_with("text/html") || type.starts_with("application/xhtml");
    if (!html && !type.starts_with("text/plain"))
      co_return err_reply(http::status::unprocessable_entity,
                          "这个链接不是网页（" + type.substr(0, type.find(';')).substr(0, 60) + "），抓不到正文");
    auto read = [html, charset, body = std::move(body)] {
      return html ? link::extract_html(body, charset) : link::extract_plain(body, charset);
    };
    const link::Page page = co_await run_blocking(st.parsers, read);
    if (page.too_complex) co_return err_reply(http::status::unprocessable_entity, "这个网页结构太复杂，没有抓到正文");
    if (page.text.empty())
      co_return err_reply(http::status::unprocessable_entity,
                          "这个网页里没有可提取的正文（可能需要登录，或内容由 JS 生成）");
    co_return ok_reply({{"title", page.title}, {"text", page.text}, {"url", target->url}});
  }
  co_return err_reply(http::status::bad_gateway, "网页跳转次数太多，没有抓到正文");
}

// ---- routes

constexpr ArgSpec kPromptBody[] = {{"mode", ArgType::String},           {"product", ArgType::String, false},
                                   {"selling", ArgType::String, false}, {"platform", ArgType::String, false},
                                   {"style", ArgType::String, false},   {"length", ArgType::String, false},
                                   {"topic", ArgType::String, false},   {"text", ArgType::String, false},
                                   {"words", ArgType::Array, false},    {"danmaku", ArgType::String, false},
                                   {"persona", ArgType::String, false}, {"card", ArgType::String, false},
                                   {"offer", ArgType::String, false}};
constexpr ArgSpec kAddBody[] = {
    {"title", ArgType::String, false}, {"text", ArgType::String}, {"meta", ArgType::Object, false}};
constexpr ArgSpec kIdBody[] = {{"id", ArgType::Integer}};
constexpr ArgSpec kLinkBody[] = {{"url", ArgType::String}};

constexpr std::size_t kSmallBody = 8 * 1024;

}  // namespace

void add_writing_routes(Service& s) {
  using V = http::verb;
  s.add_route({.method = V::post,
               .path = "/api/ai-prompt",
               .handler = ai_prompt,
               .access = Access::Anyone,
               .body = kPromptBody,
               .max_body = prompts::kMaxBodyBytes});
  s.add_route({.method = V::post,
               .path = "/api/ai-records",
               .handler = list_records,
               .access = Access::User,
               .body = kAnyObject,
               .max_body = kSmallBody});
  s.add_route({.method = V::post,
               .path = "/api/ai-records/add",
               .handler = add_record,
               .access = Access::User,
               .body = kAddBody,
               .max_body = ai_records::kMaxBodyBytes});
  s.add_route({.method = V::post,
               .path = "/api/ai-records/delete",
               .handler = delete_record,
               .access = Access::User,
               .body = kIdBody,
               .max_body = kSmallBody});
  auto links = std::make_shared<LinkState>();
  s.add_route({.method = V::post,
               .path = "/api/link/extract",
               .handler = [links](const Request& req, Context& ctx,
                                  Service& svc) { return extract_link(req, ctx, svc, links); },
               .access = Access::User,
               .body = kLinkBody,
               .max_body = kSmallBody});
}

}  // namespace veltra::svc

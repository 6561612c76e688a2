// The site's paths: GET /api/public-config answers the administrator's site configuration
// (site.json in the data folder, re-read when it changes, checked at most once a second);
// POST /api/feedback stores one visitor's feedback.
#include <memory>

#include "core/log.h"
#include "core/service.h"
#include "site_store.h"

namespace veltra::svc {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The configuration as last read; used on the network thread only.
struct SiteCache {
  fs::path file;
  json config = json::object();
  std::optional<fs::file_time_type> mtime;
  std::chrono::steady_clock::time_point checked{};
};

// What the pool found: nothing new, or the file's new time and content.
struct SiteRead {
  bool changed = false;
  fs::file_time_type mtime{};
  json config;
  std::vector<std::string> warnings;
};

asio::awaitable<const json*> site_config(SiteCache& cache, Service& svc) {
  auto now = std::chrono::steady_clock::now();
  if (cache.mtime && now - cache.checked < std::chrono::seconds(1)) co_return &cache.config;
  cache.checked = now;
  auto read = [file = cache.file, old = cache.mtime] {
    SiteRead r;
    std::error_code ec;
    r.mtime = fs::last_write_time(file, ec);
    if (ec) r.mtime = fs::file_time_type::min();
    if (old && *old == r.mtime) return r;
    r.changed = true;
    r.config = load_site_config(file, r.warnings);
    return r;
  };
  auto r = co_await run_blocking(svc.pool, read);
  if (r.changed) {
    for (const auto& w : r.warnings) log_warn(w);
    cache.config = std::move(r.config);
    cache.mtime = r.mtime;
  }
  co_return &cache.config;
}

std::string text_field(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void add_site_routes(Service& s) {
  auto cache = std::make_shared<SiteCache>();
  cache->file = s.opts.data_dir / "site.json";

  s.add_route({http::verb::get, "/api/public-config",
               [cache](const Request&, Context&, Service& svc) -> asio::awaitable<Reply> {
                 const json* cfg = co_await site_config(*cache, svc);
                 co_return ok_reply(*cfg);
               }});

  static constexpr ArgSpec kFeedbackBody[] = {
      {"text", ArgType::String, false}, {"type", ArgType::String, false}, {"contact", ArgType::String, false}};
  Route feedback{http::verb::post, "/api/feedback",
                 [](const Request&, Context& ctx, Service& svc) -> asio::awaitable<Reply> {
                   Feedback f;
                   f.text = text_field(ctx.body, "text");
                   f.type = text_field(ctx.body, "type");
                   f.contact = text_field(ctx.body, "contact");
                   f.address = ctx.peer.to_string();
                   if (ctx.user) f.account_id = ctx.user->id;
                   auto save = [f](Db& d) { return add_feedback(d, f); };
                   auto out = co_await svc.store(save);
                   switch (out.kind) {
                     case FeedbackOutcome::ok: co_return ok_reply({{"id", out.id}});
                     case FeedbackOutcome::invalid: co_return err_reply(http::status::bad_request, out.err);
                     case FeedbackOutcome::too_often:
                     case FeedbackOutcome::busy: co_return err_reply(http::status::too_many_requests, out.err);
                     case FeedbackOutcome::failed: break;
                   }
                   co_return err_reply(http::status::internal_server_error, out.err);
                 }};
  feedback.access = Access::MaybeUser;
  feedback.body = kFeedbackBody;
  feedback.max_body = 32 * 1024;  // 2000 characters even as \u escapes
  s.add_route(std::move(feedback));
}

}  // namespace veltra::svc

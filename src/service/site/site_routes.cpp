// The site's paths: GET /api/public-config answers the administrator's site configuration
// (site.json in the data folder, re-read when it changes, checked at most once a second);
// GET /api/templates the administrator's phrase templates (templates.json, watched the same
// way); POST /api/feedback stores one visitor's feedback.
#include <memory>

#include "core/log.h"
#include "core/service.h"
#include "core/watched_file.h"
#include "site_store.h"
#include "templates_store.h"

namespace veltra::svc {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using SiteConfig = WatchedFile<json>;

}  // namespace

void add_site_routes(Service& s) {
  // A file that cannot be used gives the defaults (load_site_config says so in the log).
  auto cache = std::make_shared<SiteConfig>(s.opts.data_dir / "site.json", json::object(),
                                            [](const fs::path& file, std::vector<std::string>& warnings) {
                                              return std::optional<json>(load_site_config(file, warnings));
                                            });

  s.add_route({http::verb::get, "/api/public-config",
               [cache](const Request&, Context&, Service& svc) -> asio::awaitable<Reply> {
                 const json* cfg = co_await cache->get(svc.pool);
                 co_return ok_reply(*cfg);
               }});

  // No file, or none usable, gives an empty list: the page keeps its own templates.
  auto templates = std::make_shared<WatchedFile<json>>(s.opts.data_dir / "templates.json", json::array(),
                                                       [](const fs::path& file, std::vector<std::string>& warnings) {
                                                         return std::optional<json>(load_templates(file, warnings));
                                                       });
  s.add_route({http::verb::get, "/api/templates",
               [templates](const Request&, Context&, Service& svc) -> asio::awaitable<Reply> {
                 const json* list = co_await templates->get(svc.pool);
                 co_return ok_reply({{"templates", *list}});
               }});

  static constexpr ArgSpec kFeedbackBody[] = {
      {"text", ArgType::String, false}, {"type", ArgType::String, false}, {"contact", ArgType::String, false}};
  Route feedback{http::verb::post, "/api/feedback",
                 [](const Request&, Context& ctx, Service& svc) -> asio::awaitable<Reply> {
                   Feedback f;
                   f.text = veltra::text_field(ctx.body, "text");
                   f.type = veltra::text_field(ctx.body, "type");
                   f.contact = veltra::text_field(ctx.body, "contact");
                   f.address = ctx.peer.to_string();
                   f.sender = sender_of(ctx.peer);
                   f.local = ctx.local;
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

// The AI writing paths: the prompt for a writing request (POST /api/ai-prompt, anyone: the
// pages send the token only when logged in, and the model may be the user's local one) and the
// account's history of generations (POST /api/ai-records, /add, /delete; login required, every
// query bound to the caller's account).
#include "prompts.h"
#include "service.h"

namespace veltra::svc {

namespace {

using json = nlohmann::json;

asio::awaitable<Reply> ai_prompt(const Request&, Context& ctx, Service&) {
  auto r = prompts::parse(ctx.body);
  if (!r) co_return err_reply(http::status::bad_request, r.message());
  co_return ok_reply({{"messages", prompts::build(*r)}});
}

constexpr ArgSpec kPromptBody[] = {{"mode", ArgType::String},           {"product", ArgType::String, false},
                                   {"selling", ArgType::String, false}, {"platform", ArgType::String, false},
                                   {"style", ArgType::String, false},   {"length", ArgType::String, false},
                                   {"topic", ArgType::String, false},   {"text", ArgType::String, false},
                                   {"words", ArgType::Array, false},    {"danmaku", ArgType::String, false},
                                   {"persona", ArgType::String, false}};
}  // namespace

void add_writing_routes(Service& s) {
  using V = http::verb;
  s.add_route({.method = V::post,
               .path = "/api/ai-prompt",
               .handler = ai_prompt,
               .access = Access::Anyone,
               .body = kPromptBody,
               .max_body = prompts::kMaxBodyBytes});
}

}  // namespace veltra::svc

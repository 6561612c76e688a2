// The AI writing paths: the prompt for a writing request (POST /api/ai-prompt, anyone: the
// pages send the token only when logged in, and the model may be the user's local one) and the
// account's history of generations (POST /api/ai-records, /add, /delete; login required, every
// query bound to the caller's account).
#include <chrono>

#include "ai_records.h"
#include "prompts.h"
#include "service.h"

namespace veltra::svc {

namespace {

using json = nlohmann::json;

// Whole seconds since the Unix epoch; the cast drops the fraction, so 12.9 s gives 12. Two calls
// within one second return the same value, and a changed system clock can make a later call return
// less.
std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Open to callers without an account, so it must not read ctx.user. The Service stays unnamed
// because no store call is made here.
asio::awaitable<Reply> ai_prompt(const Request&, Context& ctx, Service&) {
  auto r = prompts::parse(ctx.body);
  if (!r) co_return err_reply(http::status::bad_request, r.message());
  co_return ok_reply({{"messages", prompts::build(*r)}});
}

json record_json(const ai_records::Record& r) {
  return {{"id", r.id}, {"title", r.title}, {"text", r.text}, {"time", r.time}, {"meta", r.meta}};
}

asio::awaitable<Reply> list_records(const Request&, Context& ctx, Service& svc) {
  const auto uid = ctx.user->id;
  // The lambda holds its own copy of the account id, so the store job doesn't reach back into the
  // request context.
  auto read = [uid](Db& db) { return ai_records::list(db, uid); };
  auto records = co_await svc.store(read);
  // An explicit empty array makes an account with no records answer "records": [] rather than
  // null.
  json out = {{"ok", true}, {"records", json::array()}};
  for (const auto& r : records) out["records"].push_back(record_json(r));
  co_return json_reply(http::status::ok, out);
}

asio::awaitable<Reply> add_record(const Request&, Context& ctx, Service& svc) {
  const auto uid = ctx.user->id;
  const auto& b = ctx.body;
  // A missing title reads as null, fails is_string() and becomes "". The second read, b["title"],
  // is reached only when the key exists, which operator[] on a const json requires.
  std::string title = b.value("title", json()).is_string() ? b["title"].get<std::string>() : "";
  // No fallback here: this relies on kAddBody listing text as a string without the false that
  // marks title and meta.
  std::string text = b["text"].get<std::string>();
  // Without a meta key this is a JSON null, which is passed on as it is.
  json meta = b.value("meta", json());
  // now_secs() is called when the job runs, not when the request is read.
  auto save = [uid, title, text, meta](Db& db) { return ai_records::add(db, uid, title, text, meta, now_secs()); };
  auto r = co_await svc.store(save);
  if (!r) co_return err_reply(http::status::bad_request, r.message());
  co_return ok_reply({{"id", r->id}, {"time", r->time}});
}

asio::awaitable<Reply> delete_record(const Request&, Context& ctx, Service& svc) {
  const auto uid = ctx.user->id;
  const auto id = ctx.body["id"].get<std::int64_t>();
  auto del = [uid, id](Db& db) { return ai_records::remove(db, uid, id); };
  // A false result becomes 404; the account id goes along with the record id.
  if (!co_await svc.store(del)) co_return err_reply(http::status::not_found, "没有这条记录（可能已删除）");
  co_return ok_reply();
}

constexpr ArgSpec kPromptBody[] = {{"mode", ArgType::String},           {"product", ArgType::String, false},
                                   {"selling", ArgType::String, false}, {"platform", ArgType::String, false},
                                   {"style", ArgType::String, false},   {"length", ArgType::String, false},
                                   {"topic", ArgType::String, false},   {"text", ArgType::String, false},
                                   {"words", ArgType::Array, false},    {"danmaku", ArgType::String, false},
                                   {"persona", ArgType::String, false}};
constexpr ArgSpec kAddBody[] = {
    {"title", ArgType::String, false}, {"text", ArgType::String}, {"meta", ArgType::Object, false}};
constexpr ArgSpec kIdBody[] = {{"id", ArgType::Integer}};

// 8192 bytes, for the list and delete routes, whose handlers read nothing or a single id.
constexpr std::size_t kSmallBody = 8 * 1024;

}  // namespace

// The three record handlers dereference ctx.user unchecked, so their routes must keep
// Access::User.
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
}

}  // namespace veltra::svc

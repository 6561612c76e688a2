// GET and POST /api/kb: the live view's knowledge base, one text per account (table
// knowledge_base, migration 12). Every query names the caller's account; deleting the account
// removes its row through the foreign key's cascade.
#include <chrono>
#include <stdexcept>

#include "core/service.h"
#include "text.h"

namespace veltra::svc {

namespace {

using json = nlohmann::json;

// Product facts, prices and answers: a few pages of notes. The reply prompt takes only the first
// 800 characters, the comment judging reads it all on every comment.
constexpr std::size_t kMaxKbChars = 20000;

asio::awaitable<Reply> get_kb(const Request&, Context& ctx, Service& svc) {
  const auto uid = ctx.user->id;
  auto read = [uid](Db& db) {
    Stmt q(db.handle(), "SELECT text FROM knowledge_base WHERE account_id = ?");
    q.bind(1, uid);
    return q.step() ? q.text(0) : std::string();
  };
  std::string text = co_await svc.store(read);
  co_return ok_reply({{"text", text}});
}

asio::awaitable<Reply> save_kb(const Request&, Context& ctx, Service& svc) {
  const auto uid = ctx.user->id;
  auto text = ctx.body["text"].get<std::string>();
  if (utf8_chars(text) > kMaxKbChars)
    co_return err_reply(http::status::bad_request,
                        "知识库太长（最多 " + std::to_string(kMaxKbChars) + " 字），没有保存");
  auto save = [uid, text](Db& db) {
    auto w = db.write([&](Db& d) {
      Stmt up(d.handle(),
              "INSERT INTO knowledge_base (account_id, text, updated) VALUES (?, ?, ?)"
              " ON CONFLICT(account_id) DO UPDATE SET text = excluded.text, updated = excluded.updated");
      const auto now =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      up.bind(1, uid).bind(2, text).bind(3, static_cast<std::int64_t>(now)).step();
    });
    if (!w) throw std::runtime_error(w.message());
    return true;
  };
  co_await svc.store(save);
  co_return ok_reply();
}

constexpr ArgSpec kSaveBody[] = {{"text", ArgType::String}};

}  // namespace

void add_kb_routes(Service& s) {
  s.add_route({.method = http::verb::get, .path = "/api/kb", .handler = get_kb, .access = Access::User});
  // Characters are counted after the read: 20 000 Chinese characters are 60 000 bytes.
  s.add_route({.method = http::verb::post,
               .path = "/api/kb",
               .handler = save_kb,
               .access = Access::User,
               .body = kSaveBody,
               .max_body = 96 * 1024});
}

}  // namespace veltra::svc

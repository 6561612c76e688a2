// The AI writing history's store: prepared statements on the ai_records table, every query
// bound to the caller's account.
#include "ai_records.h"

#include <stdexcept>

#include "text.h"

namespace veltra::svc::ai_records {

namespace {

using json = nlohmann::json;

}  // namespace

std::vector<Record> list(Db& db, std::int64_t account) {
  Stmt q(db.handle(), "SELECT id, title, text, meta, created FROM ai_records WHERE account_id = ? ORDER BY id DESC");
  q.bind(1, account);
  std::vector<Record> out;
  while (q.step()) {
    // Parsed without exceptions: a meta that is not valid JSON comes back discarded, which is no
    // object, so the next line makes it {} and the rest of the history still loads.
    Record r{q.int64(0), q.text(1), q.text(2), json::parse(q.text(3), nullptr, false), q.int64(4)};
    if (!r.meta.is_object()) r.meta = json::object();
    out.push_back(std::move(r));
  }
  return out;
}

// Every check on the input comes before the write, so a refused record changes nothing. Bad input
// is returned as an error, while a failed write throws.
result<Record> add(Db& db, std::int64_t account, std::string title, std::string text, const json& meta,
                   std::int64_t now) {
  // Trimmed for this test only; the text is stored with its outer white space.
  if (trim(text).empty()) return error{"生成的内容是空的，没有保存"};
  if (utf8_chars(text) > kMaxTextChars)
    return error{"内容太长（最多 " + std::to_string(kMaxTextChars) + " 字），没有保存"};
  title = utf8_cut(std::string(trim(title)), kMaxTitleChars);
  for (auto& c : title)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (title.empty()) title = "AI 生成稿";
  json kept = json::object();
  if (!meta.is_null() && !meta.is_object()) return error{"字段 meta 应为对象"};
  for (const char* k : kMetaFields) {
    // `contains` must come before the indexing: `meta` is const, and operator[] on a const object
    // requires the key to exist. A null field counts as absent.
    if (!meta.is_object() || !meta.contains(k) || meta[k].is_null()) continue;
    if (!meta[k].is_string()) return error{std::string("meta 的 ") + k + " 应为文本"};
    const auto v = meta[k].get<std::string>();
    if (utf8_chars(v) > kMaxMetaChars) return error{std::string("meta 的 ") + k + " 太长"};
    kept[k] = v;
  }
  Record r{0, title, text, kept, now};
  auto w = db.write([&](Db& d) {
    d.require_room();
    Stmt ins(d.handle(), "INSERT INTO ai_records (account_id, title, text, meta, created) VALUES (?, ?, ?, ?, ?)");
    ins.bind(1, account).bind(2, r.title).bind(3, r.text).bind(4, kept.dump()).bind(5, now).step();
    r.id = sqlite3_last_insert_rowid(d.handle());
    // The oldest beyond kKeep go: ids only grow, so the newest are the highest.
    Stmt trim_old(d.handle(),
                  "DELETE FROM ai_records WHERE account_id = ? AND id NOT IN "
                  "(SELECT id FROM ai_records WHERE account_id = ? ORDER BY id DESC LIMIT ?)");
    // The account is bound twice. Without the outer condition, the rows of other accounts, whose
    // ids are not in the subquery, would be deleted too. With ids 1 to 100 kept, adding 101
    // removes id 1.
    trim_old.bind(1, account).bind(2, account).bind(3, kKeep).step();
  });
  if (!w) throw std::runtime_error(w.message());
  return r;
}

// Another account's `id` matches no row, so the answer is the same false as for an id that does
// not exist.
bool remove(Db& db, std::int64_t account, std::int64_t id) {
  bool gone = false;
  auto w = db.write([&](Db& d) {
    Stmt del(d.handle(), "DELETE FROM ai_records WHERE account_id = ? AND id = ?");
    del.bind(1, account).bind(2, id).step();
    // Read straight after the delete, since sqlite3_changes reports on the latest completed
    // statement of the connection.
    gone = sqlite3_changes(d.handle()) > 0;
  });
  if (!w) throw std::runtime_error(w.message());
  return gone;
}

void remove_account(Db& db, std::int64_t account) {
  Stmt del(db.handle(), "DELETE FROM ai_records WHERE account_id = ?");
  del.bind(1, account).step();
}

}  // namespace veltra::svc::ai_records

// SQLite wrapper and the migration runner.
#include "db.h"

#include <sys/statvfs.h>

#include <stdexcept>

namespace veltra::svc {

namespace fs = std::filesystem;

namespace {
// Call this straight after the failing SQLite call: the code and message it reads belong to the
// connection's latest call, so another call in between could replace them.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  if (sqlite3_errcode(db) == SQLITE_FULL) throw DiskFull(std::string(kDiskFullText));
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}
}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  // The null tail pointer means only the first statement in `sql` is compiled; scripts go through
  // Db::exec. The explicit length lets the view lack a terminating zero.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) fail(db, "prepare");
}
Stmt::~Stmt() { sqlite3_finalize(st_); }

Stmt& Stmt::bind(int i, std::string_view t) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go before
  // step(). Indexes start at 1, and binding must precede the first step().
  if (sqlite3_bind_text(st_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail(db_, "bind");
  return *this;
}
Stmt& Stmt::bind(int i, std::int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail(db_, "bind");
  return *this;
}
Stmt& Stmt::bind_null(int i) {
  if (sqlite3_bind_null(st_, i) != SQLITE_OK) fail(db_, "bind");
  return *this;
}
bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}
std::string Stmt::text(int col) const {
  auto* p = sqlite3_column_text(st_, col);
  // NULL becomes an empty string, so use is_null() to tell them apart. The byte count keeps text
  // with embedded zeros whole.
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col)) : std::string();
}
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Db::~Db() { sqlite3_close_v2(db_); }

void Db::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string s(sql);
  char* msg = nullptr;
  if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    if (sqlite3_errcode(db_) == SQLITE_FULL) {
      sqlite3_free(msg);
      throw DiskFull(std::string(kDiskFullText));
    }
    // Copied first, because the next line frees SQLite's buffer.
    std::string m = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    throw std::runtime_error(m);
  }
}

void Db::require_room() {
  const std::uint64_t floor = floor_;
  if (floor == 0) return;
  struct statvfs fs {};
  if (statvfs(file_.parent_path().c_str(), &fs) != 0) return;  // unknown: SQLITE_FULL still guards
  // Widened before multiplying: 1000 free blocks of 4096 bytes give 4096000, which a floor of
  // 5000000 refuses.
  if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < floor) throw DiskFull(std::string(kDiskFullText));
}

result<void> Db::write(const std::function<void(Db&)>& f) {
  try {
    // Takes the write lock before `f` runs. It has its own try because a failed BEGIN opened
    // nothing to roll back; a nested write() fails here and leaves the outer transaction open.
    exec("BEGIN IMMEDIATE");
  } catch (const DiskFull&) {
    throw;
  } catch (const std::exception& e) {
    return error{std::string("无法开始写入事务：") + e.what()};
  }
  try {
    f(*this);
    exec("COMMIT");
    return {};
  } catch (const DiskFull&) {
    // Called raw rather than through exec(), so a failing rollback cannot throw and hide the first
    // error.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  } catch (const std::exception& e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error{e.what()};
  }
}

// Returns 0 for a missing or empty version table, which makes every migration pending.
int Db::schema_version() {
  Stmt has(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
  if (!has.step()) return 0;
  Stmt v(db_, "SELECT version FROM schema_version LIMIT 1");
  return v.step() ? static_cast<int>(v.int64(0)) : 0;
}

result<std::unique_ptr<Db>> Db::open(const fs::path& file, std::span<const Migration> migrations) {
  const std::string where = "数据库 " + file.string();
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string m = raw ? sqlite3_errmsg(raw) : "out of memory";
    // A failed open can still leave a handle that must be closed.
    sqlite3_close_v2(raw);
    return error{where + " 无法打开：" + m};
  }
  std::unique_ptr<Db> db(new Db(raw, file));
  sqlite3_busy_timeout(raw, 5000);
  // Relies on `migrations` being in ascending order.
  const int latest = migrations.empty() ? 0 : migrations.back().version;
  try {
    // Read-only until the version is known: a store from a newer program stays exactly as it is.
    int current = db->schema_version();
    if (current > latest)
      return error{where + " 的结构版本是 " + std::to_string(current) + "，比本程序支持的 " + std::to_string(latest) +
                   " 新：请使用更新版本的 veltra-service。数据库未做任何改动。"};
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = NORMAL");
    db->exec("PRAGMA foreign_keys = ON");
    // Deleted rows are overwritten, not left in free pages: a deleted account stays deleted.
    db->exec("PRAGMA secure_delete = ON");
    for (const auto& m : migrations) {
      // With a store at 2 and steps 1 to 4, only 3 and 4 run; if 4 fails, the store stays at 3 and
      // the next open retries 4.
      if (m.version <= current) continue;
      auto r = db->write([&](Db& d) {
        d.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        if (!m.sql.empty()) d.exec(m.sql);
        if (m.code) m.code(d);
        // Replacing the row in the step's own transaction keeps the recorded version and the
        // schema in agreement.
        d.exec("DELETE FROM schema_version");
        Stmt(d.handle(), "INSERT INTO schema_version (version) VALUES (?)").bind(1, std::int64_t{m.version}).step();
      });
      if (!r)
        return error{where + " 升级到版本 " + std::to_string(m.version) + "（" + std::string(m.name) + "）失败：" +
                     r.message()};
      current = m.version;
    }
  } catch (const std::exception& e) {
    // DiskFull rethrown by write() also lands here and becomes an ordinary error result.
    return error{where + " 无法读取：" + e.what()};
  }
  return db;
}

}  // namespace veltra::svc

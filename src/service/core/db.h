// The service's store: one SQLite file in the data folder, opened in one place that also runs
// the ordered migrations. Prepared statements with bound parameters only; writes in
// BEGIN IMMEDIATE transactions.
//
// Tables (see migrations.cpp for their history):
//   schema_version  one row: the number of the last migration applied
//   meta            key → value facts about this store (when and by which version it was made)
//   feedback        visitors' feedback: time, type, text, contact, account (if logged in), address
//
// Thread safety: a Db is one connection; callers hold lock() around use from the worker pool.
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "result.h"

namespace veltra::svc {

class Db;

// A write refused for want of disk space: below the floor (Db::require_room) or SQLite's own
// SQLITE_FULL. The router answers it with 507 and its text; the transaction is rolled back, so
// nothing already stored changes.
struct DiskFull : std::runtime_error {
  using std::runtime_error::runtime_error;
};
inline constexpr std::string_view kDiskFullText =
    "磁盘空间不足：为保护已保存的数据，服务暂停保存新内容（已保存的内容都在）。请清理这台电脑的磁盘后再试";

// One step of the schema. Versions start at 1 and rise by one; a step is never edited once
// shipped, only followed by a new one.
struct Migration {
  int version;
  std::string_view name;
  std::string_view sql;                // run as one script inside the step's transaction
  std::function<void(Db&)> code = {};  // optional data work after `sql`; throws on failure
};

// The service's migrations, in order.
std::span<const Migration> service_migrations();

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);  // throws std::runtime_error on a bad statement
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind_null(int index);
  bool step();  // true while a row is available; throws on error
  std::string text(int col) const;
  std::int64_t int64(int col) const;
  bool is_null(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class Db {
 public:
  // Opens (creating when missing) `file`, refuses a store newer than `migrations` knows without
  // changing it, then switches to WAL with a busy timeout and applies the missing steps, each in
  // its own transaction. The error text is Chinese.
  static result<std::unique_ptr<Db>> open(const std::filesystem::path& file, std::span<const Migration> migrations);

  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() { return db_; }
  std::mutex& lock() { return mu_; }

  // Runs `f` inside BEGIN IMMEDIATE … COMMIT; rolls back and returns the error when f throws
  // (DiskFull is rolled back and rethrown: the router answers it).
  result<void> write(const std::function<void(Db&)>& f);
  // Free bytes the store's disk keeps: writes that add what users send (texts, accounts,
  // feedback) call require_room() first, which throws DiskFull below it. Deletions never do,
  // so that space can always be freed. 0: no floor. Any thread.
  void set_disk_floor(std::uint64_t bytes) { floor_ = bytes; }
  void require_room();
  void exec(std::string_view sql);  // throws std::runtime_error
  int schema_version();

 private:
  explicit Db(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}
  sqlite3* db_;
  std::filesystem::path file_;
  std::atomic<std::uint64_t> floor_{0};
  std::mutex mu_;
};

// The service's store in its data folder (`service.db`), migrated: the one place the service
// and its administrator commands open it.
result<std::unique_ptr<Db>> open_service_store(const std::filesystem::path& data_dir);

}  // namespace veltra::svc

// The store's migration runner on real SQLite files: fresh creation, upgrade of an old store,
// a failing step rolled back, a newer store refused and left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/db.h"
#include "identity.h"

using namespace veltra::svc;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder, named by process id and test name, so that tests running in
// parallel processes do not share a store.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("veltra-db-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a folder with the same name; its store would already carry a
    // schema version and spoil the test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "service.db";
  }
  // The test body's own handles are destroyed before this runs, so the store is closed when its
  // folder goes.
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the main database file only. Pages still in a write-ahead log are not seen, so a caller
  // that compares contents must leave WAL mode first.
  std::string bytes() {
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // First column of the first row as text. No row also gives "", so a caller cannot tell a missing
  // row from an empty value.
  static std::string one(Db& db, const char* sql) {
    Stmt s(db.handle(), sql);
    return s.step() ? s.text(0) : "";
  }

  fs::path dir_, file_;
};

const Migration kV1{1, "notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"};
// The SQL must run before the function, which fills the column the SQL adds. substr counts
// characters in text, so '第一条笔记' gets the title '第一'.
const Migration kV2{2, "notes.title", "ALTER TABLE notes ADD COLUMN title TEXT NOT NULL DEFAULT '';",
                    [](Db& d) { d.exec("UPDATE notes SET title = substr(body, 1, 2)"); }};

}  // namespace

TEST_F(Store, TheServiceMigrationsBuildAFreshStore) {
  auto db = Db::open(file_, service_migrations());
  ASSERT_TRUE(db) << db.message();
  // Holds only while the migrations are numbered from 1 without gaps; a new one must take the next
  // number.
  EXPECT_EQ((*db)->schema_version(), static_cast<int>(service_migrations().size()));
  EXPECT_EQ(one(**db, "SELECT value FROM meta WHERE key = 'created_by'"), std::string(veltra::kVersion));
  EXPECT_EQ(one(**db, "PRAGMA journal_mode"), "wal");
}

TEST_F(Store, AnOldStoreIsUpgradedInOrderAndKeepsItsRows) {
  const Migration v1[] = {kV1};
  {
    // This handle lives in an inner scope, so the old store is closed before the second open
    // upgrades it.
    auto db = Db::open(file_, v1);
    ASSERT_TRUE(db) << db.message();
    (*db)->exec("INSERT INTO notes (body) VALUES ('第一条笔记')");
  }
  const Migration v2[] = {kV1, kV2};
  auto db = Db::open(file_, v2);
  ASSERT_TRUE(db) << db.message();
  EXPECT_EQ((*db)->schema_version(), 2);
  EXPECT_EQ(one(**db, "SELECT title || '|' || body FROM notes"), "第一|第一条笔记");
}

TEST_F(Store, AFailingStepIsRolledBackAndReported) {
  const Migration v1[] = {kV1};
  ASSERT_TRUE(Db::open(file_, v1));
  // The first statement of version 2 succeeds and the second fails because notes already exists.
  // Only a rollback of the whole step removes the table half again.
  const Migration broken[] = {kV1, {2, "broken", "CREATE TABLE half (x); CREATE TABLE notes (dup);"}};
  auto r = Db::open(file_, broken);
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("升级到版本 2（broken）失败"), std::string::npos) << r.message();
  // Opening with version 1 alone also proves that the version number was rolled back, since a
  // store newer than the given migrations is refused.
  auto db = Db::open(file_, v1);
  ASSERT_TRUE(db);
  EXPECT_EQ((*db)->schema_version(), 1);
  EXPECT_EQ(one(**db, "SELECT count(*) FROM sqlite_master WHERE name = 'half'"), "0");
}

TEST_F(Store, ANewerStoreIsRefusedUntouched) {
  const Migration v2[] = {kV1, kV2};
  ASSERT_TRUE(Db::open(file_, v2));
  // Back to a rollback journal so that the file alone is the whole store.
  {
    // Leaving WAL mode writes the log back into the main file and removes it, so bytes() then sees
    // everything.
    auto db = Db::open(file_, v2);
    (*db)->exec("PRAGMA journal_mode = DELETE");
  }
  const std::string before = bytes();
  const Migration v1[] = {kV1};
  auto r = Db::open(file_, v1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("结构版本是 2，比本程序支持的 1 新"), std::string::npos) << r.message();
  // Switching to WAL rewrites bytes in the file's header, so the version has to be checked before
  // the journal mode is set, or this comparison fails.
  EXPECT_EQ(bytes(), before);
}

TEST_F(Store, WritesRollBackWhenTheirWorkThrows) {
  const Migration v1[] = {kV1};
  auto db = Db::open(file_, v1);
  ASSERT_TRUE(db);
  // An ordinary exception does not leave write(): it comes back as a failed result carrying the
  // exception's text, after the insert has been undone.
  auto r = (*db)->write([](Db& d) {
    d.exec("INSERT INTO notes (body) VALUES ('a')");
    throw std::runtime_error("中途失败");
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(r.message(), "中途失败");
  EXPECT_EQ(one(**db, "SELECT count(*) FROM notes"), "0");
  // The same connection must take a new write after the failure, which it could not if the failed
  // transaction were still open.
  EXPECT_TRUE((*db)->write(
      [](Db& d) { Stmt(d.handle(), "INSERT INTO notes (body) VALUES (?)").bind(1, std::string_view("b")).step(); }));
  EXPECT_EQ(one(**db, "SELECT body FROM notes"), "b");
}

TEST_F(Store, ScriptUsageIsCountedForAnOldStoreAndFollowsEveryWrite) {
  const auto all = service_migrations();
  // Looked up by name, so migrations added later do not shift the point where the old store stops.
  // The end of the range is exclusive: the old store lacks this migration itself.
  const auto before =
      std::find_if(all.begin(), all.end(), [](const Migration& m) { return m.name == "usage_and_senders"; });
  ASSERT_NE(before, all.end());
  {
    auto db = Db::open(file_, std::span<const Migration>(all.begin(), before));
    ASSERT_TRUE(db) << db.message();
    (*db)->exec(
        "INSERT INTO accounts (id, acct, created) VALUES (1, 'a', 0), (2, 'b', 0);"
        "INSERT INTO scripts (account_id, title, text, created, updated, size, preview) VALUES"
        " (1, '标题', '正文', 0, 0, 2, ''), (2, 'x', 'yy', 0, 0, 2, '');"
        "INSERT INTO script_revisions (account_id, title, text, folder, origin, source, updated, kept, reason)"
        " VALUES (1, '标题', '旧的', '', 0, '', 0, 0, 'edit');");
  }
  // The rows were inserted before usage was tracked, so this upgrade has to count them itself.
  auto db = Db::open(file_, all);
  ASSERT_TRUE(db) << db.message();
  // The temporary query string lives until the whole call to one() has finished, so its c_str()
  // stays valid throughout.
  auto usage = [&](int id) {
    return one(**db, ("SELECT bytes FROM script_usage WHERE account_id = " + std::to_string(id)).c_str());
  };
  EXPECT_EQ(usage(1), "24");  // two titles and two texts of 6 bytes each
  EXPECT_EQ(usage(2), "3");
  (*db)->exec("UPDATE scripts SET text = '更长的正文', title = 't' WHERE account_id = 1");
  // The script now has 15 bytes of text and 1 of title; the untouched revision still adds 12,
  // which makes 28.
  EXPECT_EQ(usage(1), "28");
  (*db)->exec("DELETE FROM script_revisions; DELETE FROM scripts WHERE account_id = 1");
  EXPECT_EQ(usage(1), "0");
  // Account 2 had no part in the update or the deletes, so its sum must not move.
  EXPECT_EQ(usage(2), "3");
}

TEST_F(Store, BelowTheFloorRequireRoomRefusesAndTheWriteRollsBack) {
  const Migration v1[] = {kV1};
  auto db = Db::open(file_, v1);
  ASSERT_TRUE(db);
  (*db)->set_disk_floor(std::uint64_t{1} << 62);
  // The floor of 2^62 bytes is beyond any real disk, so require_room() throws after the insert.
  // Unlike the runtime_error above, DiskFull passes through write() to the caller, and the insert
  // is still rolled back.
  EXPECT_THROW((void)(*db)->write([](Db& d) {
    d.exec("INSERT INTO notes (body) VALUES ('a')");
    d.require_room();
  }),
               DiskFull);
  EXPECT_EQ(one(**db, "SELECT count(*) FROM notes"), "0");
  (*db)->set_disk_floor(0);
  EXPECT_TRUE((*db)->write([](Db& d) {
    d.require_room();
    d.exec("INSERT INTO notes (body) VALUES ('b')");
  }));
}

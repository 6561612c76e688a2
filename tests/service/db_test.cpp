// The store's migration runner on real SQLite files: fresh creation, upgrade of an old store,
// a failing step rolled back, a newer store refused and left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/db.h"
#include "identity.h"

using namespace veltra::svc;
namespace fs = std::filesystem;

namespace {

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("veltra-db-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "service.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string bytes() {
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::string one(Db& db, const char* sql) {
    Stmt s(db.handle(), sql);
    return s.step() ? s.text(0) : "";
  }

  fs::path dir_, file_;
};

const Migration kV1{1, "notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"};
const Migration kV2{2, "notes.title", "ALTER TABLE notes ADD COLUMN title TEXT NOT NULL DEFAULT '';",
                    [](Db& d) { d.exec("UPDATE notes SET title = substr(body, 1, 2)"); }};

}  // namespace

TEST_F(Store, TheServiceMigrationsBuildAFreshStore) {
  auto db = Db::open(file_, service_migrations());
  ASSERT_TRUE(db) << db.message();
  EXPECT_EQ((*db)->schema_version(), static_cast<int>(service_migrations().size()));
  EXPECT_EQ(one(**db, "SELECT value FROM meta WHERE key = 'created_by'"), std::string(veltra::kVersion));
  EXPECT_EQ(one(**db, "PRAGMA journal_mode"), "wal");
}

TEST_F(Store, AnOldStoreIsUpgradedInOrderAndKeepsItsRows) {
  const Migration v1[] = {kV1};
  {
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
  const Migration broken[] = {kV1, {2, "broken", "CREATE TABLE half (x); CREATE TABLE notes (dup);"}};
  auto r = Db::open(file_, broken);
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("升级到版本 2（broken）失败"), std::string::npos) << r.message();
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
    auto db = Db::open(file_, v2);
    (*db)->exec("PRAGMA journal_mode = DELETE");
  }
  const std::string before = bytes();
  const Migration v1[] = {kV1};
  auto r = Db::open(file_, v1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("结构版本是 2，比本程序支持的 1 新"), std::string::npos) << r.message();
  EXPECT_EQ(bytes(), before);
}

TEST_F(Store, WritesRollBackWhenTheirWorkThrows) {
  const Migration v1[] = {kV1};
  auto db = Db::open(file_, v1);
  ASSERT_TRUE(db);
  auto r = (*db)->write([](Db& d) {
    d.exec("INSERT INTO notes (body) VALUES ('a')");
    throw std::runtime_error("中途失败");
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(r.message(), "中途失败");
  EXPECT_EQ(one(**db, "SELECT count(*) FROM notes"), "0");
  EXPECT_TRUE((*db)->write(
      [](Db& d) { Stmt(d.handle(), "INSERT INTO notes (body) VALUES (?)").bind(1, std::string_view("b")).step(); }));
  EXPECT_EQ(one(**db, "SELECT body FROM notes"), "b");
}

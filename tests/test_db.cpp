#include <gtest/gtest.h>

#include <fstream>

#include "core/db.hpp"
#include "core/jobs.hpp"
#include "history/rebuild.hpp"
#include "testutil.hpp"

using testutil::DataTest;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

class DbConn : public DataTest {};

TEST_F(DbConn, ChangingStatementBeginsATransactionThatCloseRollsBack) {
  {
    db::Conn c = db::connect();
    c.executescript("CREATE TABLE t(x)");
    EXPECT_FALSE(c.in_transaction());
    c.execute("INSERT INTO t VALUES(?)", {1});
    EXPECT_TRUE(c.in_transaction());
  }
  db::Conn c = db::connect();
  EXPECT_EQ(c.scalar("SELECT count(*) FROM t"), 0);
}

TEST_F(DbConn, ReadsAndPragmasStartNoTransaction) {
  db::Conn c = db::connect();
  c.all("SELECT * FROM settings");
  c.scalar("PRAGMA user_version");
  c.execute("  -- note\n  /* c */ SELECT 1");
  EXPECT_FALSE(c.in_transaction());
}

TEST_F(DbConn, ScriptCommitsAnOpenTransactionFirst) {
  {
    db::Conn c = db::connect();
    c.executescript("CREATE TABLE t(x)");
    c.execute("INSERT INTO t VALUES(1)");
    c.executescript("CREATE TABLE u(y)");
    EXPECT_FALSE(c.in_transaction());
  }
  db::Conn c = db::connect();
  EXPECT_EQ(c.scalar("SELECT count(*) FROM t"), 1);
}

TEST_F(DbConn, RowsByPositionAndName) {
  db::Conn c = db::connect();
  auto r = c.one("SELECT 1 AS a, 'x' AS b, 2.5 AS c, NULL AS d, x'0102' AS e");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], 1);
  EXPECT_EQ((*r)["b"], "x");
  EXPECT_DOUBLE_EQ(r->num("c"), 2.5);
  EXPECT_TRUE((*r)["d"].is_null());
  EXPECT_EQ((*r)["e"].get_binary().size(), 2u);
  EXPECT_THROW((*r)["zz"], std::out_of_range);
}

TEST_F(DbConn, SettingsStoreTextAndReadDefaults) {
  db::Conn c = db::connect();
  EXPECT_EQ(db::get_setting(c, "missing", "x"), "x");
  EXPECT_EQ(db::get_setting(c, "missing"), std::nullopt);
  db::set_setting(c, "k", 5);
  EXPECT_EQ(db::get_setting(c, "k"), "5");
  EXPECT_DOUBLE_EQ(db::getf(c, "k"), 5.0);
  db::set_setting(c, "k", "abc");
  EXPECT_DOUBLE_EQ(db::getf(c, "k", 2), 2.0);
  c.execute("INSERT OR REPLACE INTO settings VALUES('n', NULL)");
  EXPECT_EQ(db::get_setting(c, "n", "d"), std::nullopt);
}

TEST_F(DbConn, LedgerCounterAndBump) {
  db::Conn c = db::connect();
  c.execute("DELETE FROM ledger_rev");
  EXPECT_EQ(db::ledger_rev(c), 0);
  c.execute("INSERT INTO ledger_rev VALUES(4)");
  db::bump_rev(c);
  db::bump_rev(c, true);
  EXPECT_EQ(db::ledger_rev(c), 6);
  EXPECT_EQ(rebuild::ledger_at(db::DB_PATH.string()), 4);
  EXPECT_TRUE(jobs::pending().count("rebuild"));
}

TEST_F(DbConn, SampleMarkerChoosesTheSampleFile) {
  EXPECT_EQ(db::active_path(), db::DB_PATH);
  db::connect().close();
  std::ofstream(db::DATA / "sample.on") << "";
  EXPECT_EQ(db::active_path(), db::DATA / "sample.db");
  db::Conn c = db::connect();
  EXPECT_EQ(c.path(), db::DATA / "sample.db");
  EXPECT_TRUE(c.table_exists("settings"));
}

TEST_F(DbConn, DeletedFileIsPreparedAgain) {
  db::connect().close();
  std::filesystem::remove(db::DB_PATH);
  db::Conn c = db::connect();
  EXPECT_TRUE(c.table_exists("ledger_rev"));
}

TEST_F(DbConn, NewerFileIsRefusedUntouchedEveryTime) {
  std::filesystem::create_directories(db::DATA);
  {
    db::Conn raw(db::DB_PATH);
    raw.executescript("PRAGMA user_version=3; CREATE TABLE keep(x)");
  }
  for (int i = 0; i < 2; ++i) EXPECT_THROW(db::connect(), db::NewerDatabase);
  db::Conn raw(db::DB_PATH, db::Conn::Mode::ReadOnly);
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), 3);
  EXPECT_FALSE(raw.table_exists("settings"));
}

TEST_F(DbConn, DataFolderIsOwnerOnly) {
  db::connect().close();
  auto p = std::filesystem::status(db::DATA).permissions();
  EXPECT_EQ(p & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

}  // namespace

TEST(Files, ReplaceIsWholeOrNothingAndNeverFollowsALink) {
  TempDir t;
  fs::path f = t.path() / "state.json";
  ASSERT_TRUE(db::replace_file(f, "first", 0600));
  EXPECT_EQ(db::read_file(f), "first");
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(db::replace_file(f, "", 0644));
  EXPECT_EQ(db::read_file(f), "");
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // A link at the name is replaced; the file it pointed at keeps its text.
  fs::path other = t.path() / "other";
  std::ofstream(other) << "keep";
  fs::path link = t.path() / "link";
  fs::create_symlink(other, link);
  ASSERT_TRUE(db::replace_file(link, "new", 0600));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(db::read_file(link), "new");
  EXPECT_EQ(db::read_file(other), "keep");

  // A name that cannot be written leaves nothing behind.
  fs::create_directory(t.path() / "dir");
  std::ofstream(t.path() / "dir" / "x") << "x";
  EXPECT_FALSE(db::replace_file(t.path() / "dir", "text", 0600));
  EXPECT_FALSE(db::replace_file(t.path() / "missing" / "f", "text", 0600));
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(t.path())) entries += e.path().extension() == ".tmp";
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(db::read_file(t.path() / "missing"), std::nullopt);
}

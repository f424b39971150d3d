#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST_F(DbConn, SettingReadsAsANumberTheWayTypedNumbersRead) {
  db::Conn c = db::connect();
  struct Case { const char* stored; double want; };
  for (const Case& k : std::initializer_list<Case>{{"+5", 5.0},
                                                   {" 5 ", 5.0},
                                                   {"-2.5", -2.5},
                                                   {"1e3", 1000.0},
                                                   {".5", 0.5},
                                                   {"abc", 7.0},
                                                   {"", 7.0},
                                                   {"1,5", 7.0},
                                                   {"5x", 7.0},
                                                   {"0x10", 7.0}}) {
    db::set_setting(c, "k", k.stored);
    EXPECT_DOUBLE_EQ(db::getf(c, "k", 7), k.want) << k.stored;
  }
  db::set_setting(c, "k", "+12.5");
  EXPECT_DOUBLE_EQ(c.one("SELECT value FROM settings WHERE key='k'")->num("value"), 12.5);
}

TEST_F(DbConn, StatementsThatChangeRowsBeginATransactionAlsoBehindWith) {
  struct Case { const char* sql; bool begins; };
  for (const Case& k : std::initializer_list<Case>{
           {"INSERT INTO t VALUES(1)", true},
           {"REPLACE INTO t VALUES(1)", true},
           {"WITH v(x) AS (SELECT 1) INSERT INTO t SELECT x FROM v", true},
           {"with v(x) as (select 2) update t set x = (select x from v)", true},
           {"  /* c */ WITH v(x) AS (SELECT 1) DELETE FROM t WHERE x IN v", true},
           {"WITH v(x) AS (SELECT 1) SELECT x FROM v", false},
           {"SELECT * FROM t", false},
           {"PRAGMA user_version", false},
           {"CREATE TABLE IF NOT EXISTS u(y)", false}}) {
    {
      db::Conn c = db::connect();
      c.executescript("CREATE TABLE IF NOT EXISTS t(x); DELETE FROM t; INSERT INTO t VALUES(1)");
      c.execute(k.sql);
      EXPECT_EQ(c.in_transaction(), k.begins) << k.sql;
    }
    // Closed without a commit: a change made behind WITH is undone too.
    db::Conn c = db::connect();
    EXPECT_EQ(c.scalar("SELECT group_concat(x) FROM t"), "1") << k.sql;
  }
}

TEST_F(DbConn, AStatementThatFailsBeforeRunningOpensNoTransaction) {
  db::Conn c = db::connect();
  c.executescript("CREATE TABLE t(x)");
  EXPECT_THROW(c.execute("INSERT INTO missing VALUES(1)"), db::Error);
  EXPECT_FALSE(c.in_transaction());
  EXPECT_THROW(c.execute("INSERT INTO t VALUES(?)", {}), db::Error);
  EXPECT_FALSE(c.in_transaction());
  EXPECT_THROW(c.execute("WITH v(x) AS (SELECT ?) INSERT INTO t SELECT x FROM v", {1, 2}), db::Error);
  EXPECT_FALSE(c.in_transaction());
  // Not pinned to an old snapshot: another connection's write shows at once.
  EXPECT_EQ(c.scalar("SELECT count(*) FROM t"), 0);
  {
    db::Conn other = db::connect();
    other.execute("INSERT INTO t VALUES(5)");
    other.commit();
  }
  EXPECT_EQ(c.scalar("SELECT count(*) FROM t"), 1);
}

TEST_F(DbConn, WholeNumbersBeyondSixtyFourBitsAreRefusedNotWrapped) {
  db::Conn c = db::connect();
  c.executescript("CREATE TABLE t(x INTEGER)");
  const uint64_t top = static_cast<uint64_t>(INT64_MAX);
  c.execute("INSERT INTO t VALUES(?)", {db::json(top)});
  EXPECT_EQ(c.scalar("SELECT x FROM t"), INT64_MAX);
  for (uint64_t big : {top + 1, UINT64_MAX}) {
    EXPECT_THROW(c.execute("INSERT INTO t VALUES(?)", {db::json(big)}), checks::Refusal) << big;
    // Refused before anything began.
    EXPECT_EQ(c.scalar("SELECT count(*) FROM t"), 1);
  }
  auto parsed = db::json::parse("18446744073709551615");
  EXPECT_THROW(c.one("SELECT ?", {parsed}), checks::Refusal);
  c.commit();
  EXPECT_EQ(c.scalar("SELECT group_concat(x) FROM t"), std::to_string(INT64_MAX));
}

TEST_F(DbConn, KeptStatementsTakeTheirColumnNamesFromTheChangedSchema) {
  db::Conn c = db::connect();
  c.executescript("CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 2)");
  const char* sql = "SELECT * FROM t";
  EXPECT_EQ(c.one(sql)->object(), (db::json{{"a", 1}, {"b", 2}}));

  db::Conn other = db::connect();
  other.executescript("ALTER TABLE t ADD COLUMN z DEFAULT 3");
  auto r = c.one(sql);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["z"], 3);
  EXPECT_EQ(r->object(), (db::json{{"a", 1}, {"b", 2}, {"z", 3}}));

  c.executescript("ALTER TABLE t DROP COLUMN a");
  std::vector<db::Row> rows;
  c.each(sql, {}, [&](const db::Row& row) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].has("a"));
  EXPECT_THROW(rows[0]["a"], std::out_of_range);
  EXPECT_EQ(rows[0].object(), (db::json{{"b", 2}, {"z", 3}}));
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

// Mode bits of a file, or -1 when it is missing.
int mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST_F(DbConn, DatabaseFilesAreOwnerOnlyAlsoInAnExistingFolder) {
  for (bool existing : {false, true}) {
    db::set_data_folder(tmp_.path() / (existing ? "existing" : "new"));
    if (existing) fs::create_directory(db::DATA);
    db::Conn c = db::connect();
    c.execute("INSERT INTO settings VALUES('server_token', 'secret')");
    c.commit();
    for (const char* end : {"", "-wal", "-shm"})
      EXPECT_EQ(mode_of(db::DB_PATH.string() + end), 0600) << existing << end;
    db::reset();
  }
  // The sample file too.
  std::ofstream(db::DATA / "sample.on") << "";
  db::Conn s = db::connect();
  s.execute("INSERT INTO settings VALUES('k', 'v')");
  s.commit();
  EXPECT_EQ(mode_of(db::DATA / "sample.db"), 0600);
  EXPECT_EQ(mode_of(db::DATA / "sample.db-wal"), 0600);
}

TEST_F(DbConn, ADatabaseFileLeftReadableByOthersIsMadeOwnerOnly) {
  fs::create_directories(db::DATA);
  { db::Conn raw(db::DB_PATH); }
  ASSERT_EQ(::chmod(db::DB_PATH.c_str(), 0644), 0);
  db::Conn c = db::connect();
  c.execute("INSERT INTO settings VALUES('k', 'v')");
  c.commit();
  EXPECT_EQ(mode_of(db::DB_PATH), 0600);
  EXPECT_EQ(mode_of(db::DB_PATH.string() + "-wal"), 0600);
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

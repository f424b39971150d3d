#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "ledger/accounts.hpp"
#include "core/db.hpp"
#include "cloud/devsync.hpp"
#include "ledger/invacct.hpp"
#include "plans/retire.hpp"
#include "cloud/stats.hpp"
#include "cloud/syncmap.hpp"
#include "money/taxhome.hpp"
#include "testutil.hpp"
#include "plans/usplan.hpp"

using testutil::DataTest;
namespace fs = std::filesystem;
using db::json;

namespace {

class Schema : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    fs::create_directories(db::DATA);
  }
  // A connection to a file of its own in the data folder, not prepared.
  // Preparing commits once per schema statement; without waiting for the
  // disk on each, the tests stay quick.
  db::Conn raw(const std::string& name) {
    db::Conn c(db::DATA / name);
    c.execute("PRAGMA synchronous=OFF");
    return c;
  }
  db::Conn prepared(const std::string& name) {
    db::Conn c = raw(name);
    db::prepare(c);
    return c;
  }
};

// Everything that makes up a file's layout: every entry of sqlite_master with
// its SQL text, every table's columns, and the data format number.
std::map<std::string, std::string> layout(db::Conn& c) {
  std::map<std::string, std::string> out;
  for (const auto& r : c.all("SELECT type, name, tbl_name, sql FROM sqlite_master"))
    out[r.str("type") + " " + r.str("name")] = r.str("tbl_name") + " | " + r.str("sql");
  for (const auto& t : c.all("SELECT name FROM sqlite_master WHERE type='table'")) {
    std::string cols;
    for (const auto& i : c.all("SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                               {t.str("name")}))
      cols += i.str("cid") + ":" + i.str("name") + " " + i.str("type") + " nn=" + i.str("notnull") +
              " d=" + i.str("dflt_value") + " pk=" + i.str("pk") + "; ";
    out["columns " + t.str("name")] = cols;
  }
  out["user_version"] = c.scalar("PRAGMA user_version").dump();
  return out;
}

// The entries in which two layouts differ, one a line; empty when they match.
std::string diff(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got) {
  std::string out;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) out += "missing " + k + "\n";
    else if (it->second != v) out += "differs " + k + "\n  want " + v + "\n  got  " + it->second + "\n";
  }
  for (const auto& [k, v] : got)
    if (!want.count(k)) out += "extra " + k + " = " + v + "\n";
  return out;
}

// Every row of every table as text, to see that nothing changed.
std::string contents(db::Conn& c) {
  std::string out;
  for (const auto& t : c.all("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    out += "# " + t.str("name") + "\n";
    // Table names come from sqlite_master itself.
    for (const auto& r : c.all("SELECT * FROM \"" + t.str("name") + "\" ORDER BY rowid"))
      out += r.object().dump() + "\n";
  }
  return out;
}

std::vector<std::string> columns(db::Conn& c, const std::string& table) { return c.columns(table); }

std::vector<std::string> names(db::Conn& c, const std::string& type, const std::string& like = "%") {
  std::vector<std::string> out;
  for (const auto& r : c.all("SELECT name FROM sqlite_master WHERE type=? AND name LIKE ? ORDER BY name",
                             {type, like}))
    out.push_back(r.str("name"));
  return out;
}

bool is_stamp(const std::string& s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool is_uid(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

int64_t rev(db::Conn& c) { return db::ledger_rev(c); }

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- A new file ------------------------------------------------------------

TEST_F(Schema, NewFileHasEveryTableIndexAndTrigger) {
  db::Conn c = prepared("new.db");
  auto tables = names(c, "table");
  EXPECT_EQ(tables.size(), 69u);  // 63 + ledger_rev + prices_rev + three sync tables + sqlite_sequence
  for (const auto& t : db::TABLES) EXPECT_TRUE(c.table_exists(t.name)) << t.name;
  for (const char* t : {"ledger_rev", "prices_rev", "sync_outbox", "sync_rows", "sync_held"})
    EXPECT_TRUE(c.table_exists(t)) << t;

  EXPECT_EQ(columns(c, "trades"),
            (std::vector<std::string>{"id", "market", "date", "ticker", "qty", "price", "note", "date_approx", "fee",
                                      "adjusted_through", "income", "tax", "acquired", "moved", "created", "updated",
                                      "account_id", "cash_out", "uid"}));
  EXPECT_EQ(columns(c, "dividends"),
            (std::vector<std::string>{"id", "market", "ticker", "year", "amount", "month", "pay_date", "gross",
                                      "withholding", "source", "note", "created", "updated", "uid", "split"}));
  EXPECT_EQ(columns(c, "account_tx"),
            (std::vector<std::string>{"id", "account_id", "date", "amount", "price", "note", "auto", "created",
                                      "rule_id", "kind", "gross", "withholding", "updated", "link", "rate", "uid"}));
  auto debts = columns(c, "debts");
  ASSERT_EQ(debts.size(), 21u);
  EXPECT_EQ(std::vector<std::string>(debts.begin() + 11, debts.end()),
            (std::vector<std::string>{"auto_from", "auto_how", "auto_amount", "auto_node", "auto_since", "auto_last",
                                      "due_day", "property_id", "due_date", "uid"}));
  EXPECT_EQ(columns(c, "properties").size(), 12u);
  EXPECT_EQ(columns(c, "pay_changes").size(), 12u);
  EXPECT_EQ(columns(c, "list_stats").size(), 16u);
  auto symbols = columns(c, "symbols");
  EXPECT_EQ(std::vector<std::string>(symbols.end() - 2, symbols.end()), (std::vector<std::string>{"kind", "exchange"}));

  std::set<std::string> idx;
  for (const auto& n : names(c, "index")) idx.insert(n);
  for (const char* n : {"ix_trades_mkt", "ix_trades_date", "trades_account", "ix_acctx_acc", "ix_div_mkt",
                        "ix_div_src", "ix_lblref", "ix_alerts_ts", "ix_ca_mkt", "ix_sync_outbox"})
    EXPECT_TRUE(idx.count(n)) << n;
  for (auto t : syncmap::UID) EXPECT_TRUE(idx.count("uid_" + std::string(t))) << t;

  EXPECT_EQ(names(c, "trigger", "rev_%").size(), 21u);
  EXPECT_EQ(names(c, "trigger", "prices_rev_%").size(), 3u);
  EXPECT_EQ(names(c, "trigger", "stamp_%"),
            (std::vector<std::string>{"stamp_account_tx_u", "stamp_dividends_i", "stamp_dividends_u", "stamp_fees_i",
                                      "stamp_fees_u", "stamp_trades_i", "stamp_trades_u"}));
  EXPECT_EQ(names(c, "trigger", "uid_%").size(), 22u);
  EXPECT_EQ(names(c, "trigger", "trades_account_default").size(), 1u);
  EXPECT_TRUE(names(c, "trigger", "sync_%").empty());  // capture starts only when sync is switched on

  EXPECT_EQ(c.all("SELECT n FROM ledger_rev").size(), 1u);
  EXPECT_EQ(rev(c), 0);
  EXPECT_EQ(c.scalar("PRAGMA user_version"), db::DB_VERSION);
  EXPECT_EQ(c.scalar("PRAGMA journal_mode"), "wal");
  EXPECT_FALSE(c.in_transaction());
}

TEST_F(Schema, StoredStatementsAreTheScriptsText) {
  db::Conn c = prepared("new.db");
  auto sql = [&](const std::string& name) { return c.scalar("SELECT sql FROM sqlite_master WHERE name=?", {name}); };
  EXPECT_EQ(sql("rev_trades_i"), "CREATE TRIGGER rev_trades_i AFTER INSERT ON trades BEGIN UPDATE ledger_rev SET n=n+1; END");
  EXPECT_EQ(sql("rev_instruments_d"),
            "CREATE TRIGGER rev_instruments_d AFTER DELETE ON instruments BEGIN UPDATE ledger_rev SET n=n+1; END");
  EXPECT_EQ(sql("stamp_trades_u"),
            "CREATE TRIGGER stamp_trades_u AFTER UPDATE OF market,date,ticker,qty,price,fee,tax,note,income ON trades "
            "WHEN NEW.updated IS OLD.updated BEGIN UPDATE trades SET "
            "updated=strftime('%Y-%m-%dT%H:%M:%S','now','localtime') WHERE id=NEW.id; END");
  EXPECT_EQ(sql("uid_money_rules_i"),
            "CREATE TRIGGER uid_money_rules_i AFTER INSERT ON money_rules WHEN NEW.uid IS NULL BEGIN UPDATE "
            "money_rules SET uid=lower(hex(randomblob(16))) WHERE rowid=NEW.rowid; END");
  EXPECT_EQ(sql("trades_account_default"),
            "CREATE TRIGGER trades_account_default AFTER INSERT ON trades WHEN NEW.account_id IS NULL BEGIN\n"
            "      UPDATE trades SET account_id=(SELECT id FROM inv_accounts WHERE market_hint=NEW.market AND "
            "closed IS NULL ORDER BY id LIMIT 1) WHERE id=NEW.id; END");
  EXPECT_EQ(sql("ix_trades_mkt"), "CREATE INDEX ix_trades_mkt ON trades(market, ticker, date)");
  EXPECT_EQ(db::REVS.substr(0, 51), "CREATE TABLE IF NOT EXISTS ledger_rev(n INTEGER);\nC");
}

// ---- Older files -----------------------------------------------------------

// Statements that build an older file by hand.
void base_tables(db::Conn& c, const std::set<std::string>& only = {}) {
  for (const auto& t : db::TABLES)
    if (only.empty() || only.count(std::string(t.name))) c.executescript(std::string(t.sql) + ";");
}
void migrations_up_to(db::Conn& c, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto& m = db::MIGRATIONS[i];
    if (!c.table_exists(m.table)) continue;
    c.executescript("ALTER TABLE " + std::string(m.table) + " ADD COLUMN " + std::string(m.column) + " " +
                    std::string(m.decl) + ";");
  }
}
void some_rows(db::Conn& c) {
  c.executescript(
      "INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND', 'Bank', 'TRY', 100);"
      "INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2023-05-02', 'THYAO', 10, 250);"
      "INSERT INTO account_tx(account_id, date, amount, note) VALUES(1, '2023-01-02', 100, 'Opening balance');");
}

// An older file, built by hand with what its version had.
struct OldLayout {
  const char* name;
  std::function<void(db::Conn&)> build;
};

const std::vector<OldLayout> OLD_LAYOUTS = {
    {"tables as first made, nothing else",
     [](db::Conn& c) {
       base_tables(c);
       some_rows(c);
     }},
    {"an early file with a few tables",
     [](db::Conn& c) {
       base_tables(c, {"settings", "quotes", "balances", "trades", "dividends", "snapshots", "monthly"});
       c.executescript(
           "INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2021-01-04', 'AAPL', 1, 130);");
     }},
    {"halfway through the migrations",
     [](db::Conn& c) {
       base_tables(c);
       migrations_up_to(c, 30);
       some_rows(c);
     }},
    {"format 1, before uids and sync tables",
     [](db::Conn& c) {
       base_tables(c);
       migrations_up_to(c, 62);
       c.executescript(db::INDEXES + db::REVS + db::STAMPS + "PRAGMA user_version=1;");
       some_rows(c);
     }},
    {"format 1 with uids but no investment account repair yet",
     [](db::Conn& c) {
       base_tables(c);
       migrations_up_to(c, 84);
       c.executescript(db::INDEXES + db::REVS + db::STAMPS + syncmap::schema() + syncmap::SYNC_TABLES +
                       "PRAGMA user_version=1;");
       some_rows(c);
     }},
    {"saved points without a key",
     [](db::Conn& c) {
       base_tables(c);
       c.executescript(
           "DROP TABLE snapshots_saved;"
           "CREATE TABLE snapshots_saved(date TEXT, total_try REAL, total_usd REAL, tr_stock_value REAL, "
           "bist100 REAL, source TEXT);"
           "INSERT INTO snapshots_saved VALUES('2020-01-01', 1, 2, 3, 4, 'weekly');");
     }},
    {"older plan tables",
     [](db::Conn& c) {
       base_tables(c);
       migrations_up_to(c, 62);
       c.executescript(
           "CREATE TABLE pension_plans(account_id INTEGER PRIMARY KEY, entry_date TEXT, updated TEXT);"
           "CREATE TABLE pension_funds(account_id INTEGER, code TEXT, pct REAL, units REAL);"
           "CREATE TABLE pension_history(id INTEGER PRIMARY KEY, account_id INTEGER, date TEXT, own REAL, "
           "state REAL);"
           "CREATE TABLE bes_holders(account_id INTEGER PRIMARY KEY, holder TEXT, birth_year INTEGER, oks INTEGER);"
           "CREATE TABLE us_plan_setup(account_id INTEGER PRIMARY KEY, data TEXT, updated TEXT);"
           "CREATE TABLE us_ret_plans(account_id INTEGER PRIMARY KEY, plan TEXT, employer TEXT);");
     }},
};

class OldLayouts : public Schema, public ::testing::WithParamInterface<size_t> {};

TEST_P(OldLayouts, ComeOutLikeANewFile) {
  const OldLayout& old = OLD_LAYOUTS[GetParam()];
  auto want = [&] {
    db::Conn c = prepared("new.db");
    return layout(c);
  }();
  {
    db::Conn c = raw("old.db");
    old.build(c);
    c.commit();
  }
  db::Conn c = prepared("old.db");
  EXPECT_EQ(diff(want, layout(c)), "") << old.name;
  EXPECT_EQ(c.all("SELECT n FROM ledger_rev").size(), 1u) << old.name;
  EXPECT_TRUE(c.all("SELECT 1 FROM trades WHERE uid IS NULL OR account_id IS NULL").empty()) << old.name;
}

INSTANTIATE_TEST_SUITE_P(Schema, OldLayouts, ::testing::Range<size_t>(0, OLD_LAYOUTS.size()));

TEST_F(Schema, OlderFileKeepsItsRowsAndGainsDefaults) {
  {
    db::Conn c = raw("old.db");
    base_tables(c);
    migrations_up_to(c, 14);  // trades has no fee yet
    c.executescript("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2023-05-02', 'X', 1, 2);");
  }
  db::Conn c = prepared("old.db");
  auto t = c.one("SELECT * FROM trades");
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["fee"], 0);
  EXPECT_EQ((*t)["moved"], 0);
  EXPECT_EQ((*t)["ticker"], "X");
  EXPECT_TRUE(is_uid(t->str("uid")));
}

TEST_F(Schema, MigrationsSkipTablesTheFileDoesNotHave) {
  db::Conn c = raw("t.db");
  base_tables(c, {"trades"});
  db::detail::migrate(c);
  auto cols = columns(c, "trades");
  EXPECT_EQ(cols.size(), 19u);
  EXPECT_EQ(cols.back(), "uid");
  EXPECT_FALSE(c.table_exists("debts"));
}

// ---- Preparing again -------------------------------------------------------

TEST_F(Schema, PreparingTwiceChangesNothing) {
  {
    db::Conn c = raw("t.db");
    base_tables(c);
    some_rows(c);
    c.executescript(
        "INSERT INTO debts(kind, name, balance, as_of) VALUES('card', 'Card', 500, '2024-01-01');"
        "INSERT INTO quotes(market, symbol, price, manual) VALUES('FN', 'AFT', 1.5, 1);"
        "INSERT INTO snapshots VALUES('2023-06-01', 1, 1, 0, 0, 'weekly');"
        "INSERT INTO alert_dismissed(key, ts) VALUES('cash_negative:1', '2024-01-01');"
        "INSERT INTO settings VALUES('cash_follows', '{\"TR\": \"2023-01-01\"}');");
  }
  db::Conn first = prepared("t.db");
  std::string before = contents(first);
  auto shape = layout(first);
  first.close();

  db::Conn watcher(db::DATA / "t.db", db::Conn::Mode::ReadOnly);
  json seen = watcher.scalar("PRAGMA data_version");
  db::Conn again = raw("t.db");
  db::prepare(again);
  EXPECT_EQ(sqlite3_total_changes64(again.raw()), 0);
  EXPECT_EQ(watcher.scalar("PRAGMA data_version"), seen);  // nothing was written, not even the format number
  EXPECT_EQ(contents(again), before);
  EXPECT_EQ(diff(shape, layout(again)), "");
}

// ---- A newer file ----------------------------------------------------------

TEST_F(Schema, NewerFileIsRefusedUntouchedEveryTime) {
  {
    db::Conn c(db::DB_PATH);
    c.executescript("CREATE TABLE keep(x); INSERT INTO keep VALUES(1); PRAGMA user_version=3;");
  }
  std::string bytes = file_bytes(db::DB_PATH);
  for (int i = 0; i < 2; ++i) {
    try {
      db::connect();
      ADD_FAILURE() << "a newer file was opened";
    } catch (const db::NewerDatabase& e) {
      EXPECT_EQ(std::string(e.what()), db::newer_message(3));
      EXPECT_EQ(e.status(), 409);
      EXPECT_EQ(e.code(), "newer_database");
    }
  }
  db::Conn c(db::DB_PATH);
  EXPECT_THROW(db::prepare(c), db::NewerDatabase);
  c.close();
  EXPECT_EQ(file_bytes(db::DB_PATH), bytes);
  EXPECT_FALSE(fs::exists(db::DB_PATH.string() + "-wal"));
  EXPECT_NE(db::newer_message(3).find('3'), std::string::npos);
  EXPECT_NE(db::newer_message(3).find(std::to_string(db::DB_VERSION)), std::string::npos);
}

TEST_F(Schema, FormatNumberIsWrittenAfterEveryRepair) {
  {
    db::Conn c = raw("v1.db");
    c.executescript("PRAGMA user_version=1;");
  }
  db::Conn c = prepared("v1.db");
  EXPECT_EQ(c.scalar("PRAGMA user_version"), 2);
}

// ---- Triggers ----------------------------------------------------------------

TEST_F(Schema, LedgerTablesRaiseTheCounterForEveryRowChange) {
  db::Conn c = prepared("t.db");
  struct Case {
    const char* table;
    const char* insert;
    const char* update;
  };
  for (const Case& k : std::initializer_list<Case>{
           {"trades", "INSERT INTO trades(market, ticker, qty) VALUES('TR', 'A', 1)", "UPDATE trades SET qty=2"},
           {"account_tx", "INSERT INTO account_tx(account_id, amount) VALUES(1, 5)", "UPDATE account_tx SET amount=6"},
           {"dividends", "INSERT INTO dividends(market, ticker, amount) VALUES('US', 'A', 1)",
            "UPDATE dividends SET amount=2"},
           {"fees", "INSERT INTO fees(date, amount) VALUES('2024-01-01', 1)", "UPDATE fees SET amount=2"},
           {"corporate_actions", "INSERT INTO corporate_actions(market, ticker, ratio) VALUES('TR', 'A', 2)",
            "UPDATE corporate_actions SET ratio=3"},
           {"bonds", "INSERT INTO bonds(ticker) VALUES('EB1')", "UPDATE bonds SET coupon_rate=5"},
           {"instruments", "INSERT INTO instruments VALUES('TR', 'A', 'stock')", "UPDATE instruments SET kind='etf'"},
       }) {
    int64_t n = rev(c);
    c.execute(k.insert);
    EXPECT_GT(rev(c), n) << k.table << " insert";
    n = rev(c);
    c.execute(k.update);
    EXPECT_GT(rev(c), n) << k.table << " update";
    n = rev(c);
    c.execute("DELETE FROM " + std::string(k.table));
    EXPECT_EQ(rev(c), n + 1) << k.table << " delete";
  }
  int64_t n = rev(c);
  c.execute("INSERT INTO calendar(market, ticker) VALUES('TR', 'A')");
  c.execute("UPDATE calendar SET note='x'");
  db::set_setting(c, "k", "v");
  EXPECT_EQ(rev(c), n);
}

TEST_F(Schema, StampTriggersMarkCreationAndEdits) {
  db::Conn c = prepared("t.db");
  c.execute("INSERT INTO trades(market, ticker, qty) VALUES('TR', 'A', 1)");
  auto t = c.one("SELECT created, updated FROM trades WHERE id=1");
  EXPECT_TRUE(is_stamp(t->str("created"))) << t->str("created");
  EXPECT_TRUE((*t)["updated"].is_null());

  c.execute("INSERT INTO trades(market, ticker, qty, created) VALUES('TR', 'B', 1, 'given')");
  EXPECT_EQ(c.scalar("SELECT created FROM trades WHERE id=2"), "given");

  c.execute("UPDATE trades SET account_id=99 WHERE id=2");
  EXPECT_TRUE(c.scalar("SELECT updated FROM trades WHERE id=2").is_null());
  c.execute("UPDATE trades SET note='why' WHERE id=2");
  EXPECT_TRUE(is_stamp(c.scalar("SELECT updated FROM trades WHERE id=2").get<std::string>()));
  c.execute("UPDATE trades SET note='again', updated='mine' WHERE id=2");
  EXPECT_EQ(c.scalar("SELECT updated FROM trades WHERE id=2"), "mine");

  // Account entries keep the `created` their writer gives, empty or not.
  c.execute("INSERT INTO account_tx(account_id, amount) VALUES(1, 5)");
  EXPECT_TRUE(c.scalar("SELECT created FROM account_tx").is_null());
  c.execute("UPDATE account_tx SET amount=6");
  EXPECT_TRUE(is_stamp(c.scalar("SELECT updated FROM account_tx").get<std::string>()));

  for (const char* ins : {"INSERT INTO dividends(market, ticker, amount) VALUES('US', 'A', 1)",
                          "INSERT INTO fees(date, amount) VALUES('2024-01-01', 1)"}) {
    c.execute(ins);
  }
  EXPECT_TRUE(is_stamp(c.scalar("SELECT created FROM dividends").get<std::string>()));
  EXPECT_TRUE(is_stamp(c.scalar("SELECT created FROM fees").get<std::string>()));
  c.execute("UPDATE fees SET note='n'");
  EXPECT_TRUE(is_stamp(c.scalar("SELECT updated FROM fees").get<std::string>()));
}

TEST_F(Schema, NewTradeGoesIntoItsMarketsLowestOpenAccount) {
  db::Conn c = prepared("t.db");
  c.execute("INSERT INTO inv_accounts(id, name, market_hint, closed) VALUES(1, 'Old', 'TR', '2024-01-01')");
  c.execute("INSERT INTO inv_accounts(id, name, market_hint) VALUES(3, 'Second', 'TR')");
  c.execute("INSERT INTO inv_accounts(id, name, market_hint) VALUES(2, 'First', 'TR')");
  c.execute("INSERT INTO trades(market, ticker, qty) VALUES('TR', 'A', 1)");
  c.execute("INSERT INTO trades(market, ticker, qty) VALUES('US', 'B', 1)");
  c.execute("INSERT INTO trades(market, ticker, qty, account_id) VALUES('TR', 'C', 1, 3)");
  EXPECT_EQ(c.scalar("SELECT account_id FROM trades WHERE ticker='A'"), 2);
  EXPECT_TRUE(c.scalar("SELECT account_id FROM trades WHERE ticker='B'").is_null());
  EXPECT_EQ(c.scalar("SELECT account_id FROM trades WHERE ticker='C'"), 3);
}

TEST_F(Schema, RowsGetAUniqueUid) {
  db::Conn c = prepared("t.db");
  c.execute("INSERT INTO labels(name) VALUES('a')");
  c.execute("INSERT INTO labels(name, uid) VALUES('b', 'given')");
  EXPECT_TRUE(is_uid(c.scalar("SELECT uid FROM labels WHERE name='a'").get<std::string>()));
  EXPECT_EQ(c.scalar("SELECT uid FROM labels WHERE name='b'"), "given");
  EXPECT_THROW(c.execute("INSERT INTO labels(name, uid) VALUES('c', 'given')"), db::Error);
}

TEST_F(Schema, NamesDifferingOnlyInCaseCannotBothBeStored) {
  db::Conn c = prepared("t.db");
  for (const char* t : {"labels", "fav_lists", "reports", "list_presets"}) {
    c.execute("INSERT INTO " + std::string(t) + "(name) VALUES('Growth')");
    EXPECT_THROW(c.execute("INSERT INTO " + std::string(t) + "(name) VALUES('gROWTH')"), db::Error) << t;
  }
}

// ---- Repairs -----------------------------------------------------------------

TEST_F(Schema, SavedPointsGetTheirKeyKeepingTheFirstRowOfADay) {
  {
    db::Conn c = raw("t.db");
    c.executescript(
        "CREATE TABLE snapshots_saved(date TEXT, total_try REAL, total_usd REAL, tr_stock_value REAL, "
        "bist100 REAL, source TEXT);"
        "INSERT INTO snapshots_saved VALUES('2020-01-01', 1, 1, 0, 0, 'weekly');"
        "INSERT INTO snapshots_saved VALUES('2020-01-01', 2, 2, 0, 0, 'daily');"
        "INSERT INTO snapshots_saved VALUES('2020-01-02', 3, 3, 0, 0, 'daily');");
  }
  db::Conn c = prepared("t.db");
  auto rows = c.all("SELECT date, total_try FROM snapshots_saved ORDER BY date");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["total_try"], 1.0);
  EXPECT_EQ(c.scalar("SELECT pk FROM pragma_table_info('snapshots_saved') WHERE name='date'"), 1);
  EXPECT_FALSE(c.table_exists("snapshots_saved_old"));
}

TEST_F(Schema, KeyRepairThatFailsLeavesTheSavedPointsAsTheyWere) {
  {
    db::Conn c = raw("t.db");
    c.executescript(
        "CREATE TABLE snapshots_saved(date TEXT, total_try REAL, total_usd REAL, source TEXT);"
        "INSERT INTO snapshots_saved VALUES('2020-01-01', 1, 1, 'weekly');");
    EXPECT_THROW(db::prepare(c), db::Error);  // the copy finds no bist100
  }
  db::Conn c = raw("t.db");
  EXPECT_FALSE(c.table_exists("snapshots_saved_old"));
  EXPECT_EQ(c.columns("snapshots_saved").size(), 4u);
  EXPECT_EQ(c.scalar("SELECT count(*) FROM snapshots_saved"), 1);
}

TEST_F(Schema, CardsGetAFirstStatementOnce) {
  {
    db::Conn c = raw("t.db");
    base_tables(c);
    migrations_up_to(c, 62);
    c.executescript(
        "INSERT INTO debts(id, kind, name, balance, as_of, updated, due_date) VALUES(1, 'card', 'A', 500, "
        "'2024-01-31', '2024-02-01T10:00:00', '2024-02-10');"
        "INSERT INTO debts(id, kind, name, balance, as_of) VALUES(2, 'card', 'B', 300, '2024-01-31');"
        "INSERT INTO debts(id, kind, name, balance, as_of) VALUES(3, 'loan', 'C', 9000, '2024-01-31');"
        "INSERT INTO debt_statements(debt_id, closing, amount) VALUES(2, '2023-12-31', 250);");
  }
  db::Conn c = prepared("t.db");
  auto s = c.all("SELECT debt_id, closing, due, amount, created FROM debt_statements ORDER BY debt_id, id");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].object().dump(),
            R"({"debt_id":1,"closing":"2024-01-31","due":"2024-02-10","amount":500.0,"created":"2024-02-01T10:00:00"})");
  EXPECT_EQ(s[1]["closing"], "2023-12-31");
}

TEST_F(Schema, QuoteRepairsTouchOnlyTheirRows) {
  {
    db::Conn c = raw("t.db");
    base_tables(c, {"quotes"});
    c.executescript(
        "INSERT INTO quotes(market, symbol, price, manual) VALUES('METAL', 'GOLD_GRAM', 1, 0);"
        "INSERT INTO quotes(market, symbol, price, manual) VALUES('METAL', 'GOLD_', 1, 0);"
        "INSERT INTO quotes(market, symbol, price, manual) VALUES('METAL', 'GOLDX', 1, 0);"
        "INSERT INTO quotes(market, symbol, price, manual) VALUES('US', 'GOLD_X', 1, 0);"
        "INSERT INTO quotes(market, symbol, price, manual) VALUES('FN', 'AFT', 1, 1);"
        "INSERT INTO quotes(market, symbol, price, manual) VALUES('TR', 'THYAO', 1, 1);");
  }
  db::Conn c = prepared("t.db");
  std::vector<std::string> left;
  for (const auto& r : c.all("SELECT market || ':' || symbol || ':' || manual AS k FROM quotes ORDER BY rowid"))
    left.push_back(r.str("k"));
  EXPECT_EQ(left, (std::vector<std::string>{"METAL:GOLDX:0", "US:GOLD_X:0", "FN:AFT:0", "TR:THYAO:1"}));
}

TEST_F(Schema, PointsCoveredByTheLedgerAreSetAside) {
  db::Conn c = prepared("t.db");
  EXPECT_EQ(db::set_aside_snapshots(c), 0);  // no ledger at all
  c.execute("INSERT INTO snapshots VALUES('2023-11-20', 10, 1, 0, 0, 'weekly')");
  EXPECT_EQ(db::set_aside_snapshots(c), 0);  // still no trade and no entry
  c.execute("INSERT INTO trades(market, date, ticker, qty) VALUES('TR', '2024-03-05', 'A', 1)");
  c.execute("INSERT INTO account_tx(account_id, date, amount) VALUES(1, '2023-11-20T09:00:00', 5)");
  c.execute("INSERT INTO snapshots VALUES('2023-11-19', 9, 1, 0, 0, 'manual')");
  c.execute("INSERT INTO snapshots VALUES('2024-01-01', 11, 1, 0, 0, 'ledger')");
  c.execute("INSERT INTO snapshots VALUES('2024-02-01', 12, 1, 0, 0, 'daily')");
  c.execute("INSERT INTO snapshot_buckets VALUES('2023-11-20', 'cash', 10, 1)");
  c.execute("INSERT INTO snapshot_buckets VALUES('2023-11-19', 'cash', 9, 1)");
  c.execute("INSERT INTO snapshot_buckets VALUES('2024-01-01', 'cash', 11, 1)");
  EXPECT_EQ(db::set_aside_snapshots(c), 2);
  auto dates = [&](const char* sql) {
    std::vector<std::string> out;
    for (const auto& r : c.all(sql)) out.push_back(r.str("date"));
    return out;
  };
  EXPECT_EQ(dates("SELECT date FROM snapshots ORDER BY date"), (std::vector<std::string>{"2023-11-19", "2024-01-01"}));
  EXPECT_EQ(dates("SELECT date FROM snapshots_saved ORDER BY date"),
            (std::vector<std::string>{"2023-11-20", "2024-02-01"}));
  EXPECT_EQ(dates("SELECT date FROM snapshot_buckets ORDER BY date"),
            (std::vector<std::string>{"2023-11-19", "2024-01-01"}));
  EXPECT_EQ(dates("SELECT date FROM snapshot_buckets_saved"), (std::vector<std::string>{"2023-11-20"}));
  EXPECT_EQ(c.one("SELECT * FROM snapshots_saved WHERE date='2023-11-20'")->object().dump(),
            R"({"date":"2023-11-20","total_try":10.0,"total_usd":1.0,"tr_stock_value":0.0,"bist100":0.0,"source":"weekly"})");
  EXPECT_EQ(db::set_aside_snapshots(c), 0);
}

TEST_F(Schema, AnInstallWithDataBecomesTurkish) {
  {
    db::Conn c = raw("old.db");
    base_tables(c);
    c.executescript("INSERT INTO debts(kind) VALUES('loan');");
  }
  db::Conn c = prepared("old.db");
  EXPECT_EQ(db::get_setting(c, "tax_home"), "\"TR\"");

  struct Case {
    const char* table;  // the one table holding a row; nullptr for none
    const char* stored; // tax_home before; nullptr for no row
    const char* want;   // nullptr: still no row
  };
  for (const Case& k : std::initializer_list<Case>{
           {nullptr, nullptr, nullptr},
           {"fees", nullptr, "\"TR\""},
           {"balances", nullptr, "\"TR\""},
           {"trades", "\"US\"", "\"US\""},
           {"trades", "not json", "\"TR\""},
           {"trades", "null", "\"TR\""},
       }) {
    for (auto t : taxhome::DATA_TABLES) c.execute("DELETE FROM " + std::string(t));
    c.execute("DELETE FROM settings WHERE key='tax_home'");
    if (k.table) c.execute("INSERT INTO " + std::string(k.table) + "(id) VALUES(1)");
    if (k.stored) db::set_setting(c, "tax_home", k.stored);
    taxhome::settle_existing(c);
    auto v = db::get_setting(c, "tax_home");
    EXPECT_EQ(v ? json(*v) : json(nullptr), k.want ? json(k.want) : json(nullptr))
        << (k.table ? k.table : "-") << " " << (k.stored ? k.stored : "-");
  }
}

TEST_F(Schema, UsHomesLeaveTheOldWithholdingDefaultOnce) {
  // Preparation asks only files of an older format.
  for (int fmt : {1, 2}) {
    db::Conn c = raw("f" + std::to_string(fmt) + ".db");
    c.executescript("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT); PRAGMA user_version=" +
                    std::to_string(fmt) + ";");
    db::set_setting(c, "tax_home", "\"US\"");
    db::set_setting(c, "us_withholding", "0.2");
    db::prepare(c);
    EXPECT_EQ(db::get_setting(c, "us_withholding"), fmt == 1 ? "0.0" : "0.2") << fmt;
  }

  db::Conn c = prepared("w.db");
  struct Case {
    const char* home;
    const char* wh;  // nullptr: no row
    const char* want;
    bool marked;
  };
  for (const Case& k : std::initializer_list<Case>{
           {"\"US\"", "0.2", "0.0", true},
           {"\"US\"", "\"0.2\"", "0.0", true},
           {"\"US\"", "0.2000000000001", "0.0", true},
           {"\"TR\"", "0.2", "0.2", false},
           {"\"US\"", "0.15", "0.15", false},
           {"\"US\"", "oops", "oops", false},
           {"\"US\"", nullptr, nullptr, false},
       }) {
    c.execute("DELETE FROM settings WHERE key IN ('us_withholding', 'us_wh_v0384')");
    db::set_setting(c, "tax_home", k.home);
    if (k.wh) db::set_setting(c, "us_withholding", k.wh);
    taxhome::migrate_us_withholding(c);
    auto v = db::get_setting(c, "us_withholding");
    EXPECT_EQ(v ? json(*v) : json(nullptr), k.want ? json(k.want) : json(nullptr)) << k.home << (k.wh ? k.wh : "-");
    EXPECT_EQ(db::get_setting(c, "us_wh_v0384").has_value(), k.marked) << k.home << (k.wh ? k.wh : "-");
  }
  // Once marked, a US home that goes back to 0.2 keeps it.
  db::set_setting(c, "us_wh_v0384", "1");
  db::set_setting(c, "tax_home", "\"US\"");
  db::set_setting(c, "us_withholding", "0.2");
  taxhome::migrate_us_withholding(c);
  EXPECT_EQ(db::get_setting(c, "us_withholding"), "0.2");
}

TEST_F(Schema, FirstRunDayIsTheOldestDayTheDataShows) {
  {
    db::Conn c = raw("old.db");
    base_tables(c);
    c.executescript(
        "INSERT INTO trades(market, date) VALUES('TR', '2021-06-01');"
        "INSERT INTO account_tx(account_id, date) VALUES(1, '2020-01-05T10:00:00');"
        "INSERT INTO labels(name, created) VALUES('x', '2022-01-01T00:00:00');");
  }
  db::Conn c = prepared("old.db");
  EXPECT_EQ(db::get_setting(c, "stats_first_run"), "2020-01-05");

  db::Conn fresh = prepared("new.db");
  EXPECT_FALSE(db::get_setting(fresh, "stats_first_run").has_value());
  fresh.execute("INSERT INTO trades(market, date) VALUES('TR', '2999-01-01')");
  stats::settle_first_run(fresh);
  EXPECT_FALSE(db::get_setting(fresh, "stats_first_run").has_value());  // nothing before today
  fresh.execute("INSERT INTO trades(market, date) VALUES('TR', 'garbage')");
  EXPECT_EQ(stats::first_day(fresh, checks::today()), checks::today());
  db::set_setting(fresh, "stats_first_run", "2019-02-02");
  fresh.execute("INSERT INTO trades(market, date) VALUES('TR', '2010-01-01')");
  fresh.execute("DELETE FROM trades WHERE date='garbage'");
  stats::settle_first_run(fresh);
  EXPECT_EQ(db::get_setting(fresh, "stats_first_run"), "2019-02-02");
}

TEST_F(Schema, HoldersStoredAsNoneAreCleared) {
  db::Conn c = prepared("t.db");
  c.execute("INSERT INTO ret_plans(account_id, country, kind, holder) VALUES(1, 'TR', 'BES', 'None')");
  c.execute("INSERT INTO ret_plans(account_id, country, kind, holder) VALUES(2, 'TR', 'BES', 'Ayşe')");
  db::set_setting(c, "ret_birth_years", R"({"None": 1984, "Ayşe": 1990})");
  EXPECT_EQ(retire::heal_none(c), 1);
  EXPECT_TRUE(c.scalar("SELECT holder FROM ret_plans WHERE account_id=1").is_null());
  EXPECT_EQ(db::get_setting(c, "ret_birth_years"), R"({"Ay\u015fe": 1990})");
  EXPECT_EQ(db::get_setting(c, "birth_year"), "1984");
  EXPECT_EQ(retire::heal_none(c), 0);

  c.execute("UPDATE ret_plans SET holder='None' WHERE account_id=1");
  db::set_setting(c, "ret_birth_years", R"({"None": 1970})");
  db::set_setting(c, "birth_year", "1979");
  retire::heal_none(c);
  EXPECT_EQ(db::get_setting(c, "birth_year"), "1979");

  c.execute("UPDATE ret_plans SET holder='None' WHERE account_id=1");
  db::set_setting(c, "ret_birth_years", "not json");
  retire::heal_none(c);
  EXPECT_EQ(db::get_setting(c, "ret_birth_years"), "{}");
}

TEST_F(Schema, OlderPlanTablesMoveIntoRecordsAndGo) {
  {
    db::Conn c = raw("t.db");
    base_tables(c);
    migrations_up_to(c, 84);
    c.executescript(syncmap::SYNC_TABLES);
    c.executescript(
        "INSERT INTO balances(id, bucket) VALUES(3, 'BES'), (4, 'BES'), (5, 'US_RET'), (6, 'US_RET'), "
        "(7, 'TRY_DEMAND'), (8, 'BES');"
        "INSERT INTO ret_plans(account_id, country, kind, data, updated) VALUES(4, 'TR', 'BES', '{}', "
        "'2024-04-30T09:00:00');"
        "INSERT INTO ret_plans(account_id, country, kind, data, updated) VALUES(8, 'TR', 'BES', '{}', "
        "'2024-06-01T00:00:00');"
        "CREATE TABLE pension_plans(account_id INTEGER, entry_date TEXT, stmt_date TEXT, monthly_amount REAL, "
        "emp_vest TEXT, ytd_paid REAL, updated TEXT);"
        "INSERT INTO pension_plans VALUES(3, '2015-01-01', '2024-03-31', 1000, '[[3, 50], [5, 100]]', 4000, "
        "'2024-05-01T10:00:00');"
        "INSERT INTO pension_plans VALUES(4, '2016-01-01', '', 500, 'not json', NULL, '2024-05-01T10:00:00');"
        "INSERT INTO pension_plans VALUES(7, '2016-01-01', '', 500, NULL, NULL, '2024-05-01T10:00:00');"
        "INSERT INTO pension_plans VALUES(8, '2016-01-01', '', 500, NULL, NULL, '2024-05-01T10:00:00');"
        "CREATE TABLE pension_funds(account_id INTEGER, code TEXT, pct REAL, units REAL);"
        "INSERT INTO pension_funds VALUES(3, 'AAA', 30, NULL), (3, 'BBB', 70, 12.5);"
        "CREATE TABLE pension_history(id INTEGER PRIMARY KEY, account_id INTEGER, date TEXT, own REAL, "
        "state REAL, state_typed INTEGER);"
        "INSERT INTO pension_history VALUES(2, 3, '2024-02-01', 1000, 300, 1), (1, 3, '2024-01-01', 1000, 300, NULL);"
        "CREATE TABLE bes_holders(account_id INTEGER, holder TEXT, birth_year INTEGER, oks INTEGER);"
        "INSERT INTO bes_holders VALUES(3, 'Ali', 1980, 1);"
        "CREATE TABLE us_ret_plans(account_id INTEGER, plan TEXT, employer TEXT);"
        "INSERT INTO us_ret_plans VALUES(5, '401K', 'Acme');"
        "CREATE TABLE us_plan_setup(account_id INTEGER, data TEXT, updated TEXT);"
        "INSERT INTO us_plan_setup VALUES(6, '[1, 2]', '2023-01-01T00:00:00');"
        "INSERT INTO sync_rows VALUES('pension_plans', 'k', 'h', 0), ('trades', 'k', 'h', 0);"
        "INSERT INTO sync_outbox(tbl, key, ms) VALUES('us_ret_plans', 'k', 1);"
        "INSERT INTO settings VALUES('ret_birth_years', '{\"Ali\": 1975}');");
  }
  db::Conn c = prepared("t.db");
  for (auto t : retire::OLD_TABLES) EXPECT_FALSE(c.table_exists(t)) << t;
  EXPECT_EQ(c.scalar("SELECT count(*) FROM sync_rows"), 1);
  EXPECT_EQ(c.scalar("SELECT count(*) FROM sync_outbox WHERE tbl='us_ret_plans'"), 0);

  auto r3 = retire::get(c, 3);
  ASSERT_TRUE(r3);
  EXPECT_EQ((*r3)["kind"], "OKS");
  EXPECT_EQ((*r3)["holder"], "Ali");
  const json& d = (*r3)["data"];
  EXPECT_EQ(d["joined"], "2015-01-01");
  EXPECT_EQ(d["ytd"], (json{{"year", 2024}, {"own", 4000.0}}));
  EXPECT_EQ(d["vest"]["steps"], json::parse("[[3, 50], [5, 100]]"));
  EXPECT_EQ(d["pay"]["how"], "fixed");
  EXPECT_EQ(d["funds"], json::parse(R"([{"code":"BBB","pct":70.0,"units":12.5},{"code":"AAA","pct":30.0,"units":null}])"));
  EXPECT_EQ(d["history"][0]["date"], "2024-01-01");
  EXPECT_EQ(d["history"][0]["state_typed"], false);
  EXPECT_EQ(d["history"][1]["state_typed"], true);
  EXPECT_EQ(c.scalar("SELECT updated FROM ret_plans WHERE account_id=3"), "2024-05-01T10:00:00");

  auto r4 = retire::get(c, 4);  // older copy replaced by the newer old row
  EXPECT_EQ((*r4)["data"]["vest"]["steps"], json::array());
  EXPECT_EQ(c.scalar("SELECT updated FROM ret_plans WHERE account_id=4"), "2024-05-01T10:00:00");
  EXPECT_EQ(retire::get(c, 8)->at("data"), json::object());  // the record was newer
  EXPECT_FALSE(retire::get(c, 7));                            // not a pension account

  auto r5 = retire::get(c, 5);
  EXPECT_EQ((*r5)["kind"], "401K");
  EXPECT_EQ((*r5)["data"], (json{{"employer_name", "Acme"}}));
  EXPECT_EQ(c.scalar("SELECT updated FROM ret_plans WHERE account_id=5"), "");
  auto r6 = retire::get(c, 6);
  EXPECT_EQ((*r6)["kind"], "OTHER");
  EXPECT_EQ((*r6)["data"], json::object());
  EXPECT_EQ(db::get_setting(c, "ret_birth_years"), R"({"Ali": 1975})");  // a kept year is never replaced
}

TEST_F(Schema, StrayCashLinesLeaveUsPlans) {
  db::Conn c = prepared("t.db");
  c.execute("INSERT INTO balances(id, bucket) VALUES(5, 'US_RET'), (6, 'US_RET')");
  retire::put(c, 5, "US", "401K", nullptr,
              json::parse(R"({"stmt_date": "2024-01-01", "funds": [{"name": "Uninvested", "value": 300},
                 {"ticker": "VTI", "shares": 10}, {"name": "Uninvested", "ticker": "SPAXX"}],
                 "cash_base": 100, "employer_name": "Acme"})"),
              "2024-01-01T00:00:00");
  retire::put(c, 6, "US", "IRA", nullptr,
              json::parse(R"({"funds": [{"name": "Uninvested", "value": 1}, {"name": "Uninvested", "cash": true, "value": 5}],
                 "cash_base": 7})"));
  usplan::repair(c);
  auto d5 = retire::get(c, 5)->at("data");
  EXPECT_EQ(d5["funds"], json::parse(R"([{"ticker": "VTI", "shares": 10}, {"name": "Uninvested", "ticker": "SPAXX"}])"));
  EXPECT_FALSE(d5.contains("cash_base"));
  EXPECT_EQ(d5["employer_name"], "Acme");
  EXPECT_EQ(retire::get(c, 5)->at("kind"), "401K");
  auto d6 = retire::get(c, 6)->at("data");
  EXPECT_EQ(d6["funds"].size(), 1u);
  EXPECT_EQ(d6["cash_base"], 7);
  std::string before = contents(c);
  usplan::repair(c);
  EXPECT_EQ(contents(c), before);
}

TEST_F(Schema, TradesWithoutAccountsGetDefaultAccounts) {
  {
    db::Conn c = raw("t.db");
    base_tables(c);
    migrations_up_to(c, 62);
    c.executescript(
        "INSERT INTO balances(id, bucket, label) VALUES(4, 'TR_CASH', 'Broker'), (9, 'TRY_DEMAND', 'Bank');"
        "INSERT INTO trades(market, ticker, qty) VALUES('TR', 'A', 1), ('US', 'B', 1), ('TR', 'C', 1), "
        "('ZZ', 'D', 1);"
        "INSERT INTO settings VALUES('cash_pay', '{\"TR\": {\"account\": 9, \"since\": \"2024-01-01\"}, "
        "\"US\": {\"account\": null, \"since\": \"2024-01-01\"}}');");
  }
  db::Conn c = prepared("t.db");
  auto acc = c.all("SELECT id, name, market_hint, tax, pays_from, created FROM inv_accounts ORDER BY id");
  ASSERT_EQ(acc.size(), 3u);
  std::map<std::string, db::Row> by;
  for (const auto& r : acc) by[r.str("market_hint")] = r;
  EXPECT_EQ(by["TR"]["name"], "BIST stocks");
  EXPECT_EQ(by["US"]["name"], "US stocks");
  EXPECT_EQ(by["ZZ"]["name"], "ZZ");
  EXPECT_EQ(by["TR"]["tax"], "taxable");
  EXPECT_TRUE(is_stamp(by["TR"].str("created")));
  EXPECT_EQ(by["TR"]["pays_from"], 9);
  EXPECT_TRUE(by["US"]["pays_from"].is_null());
  EXPECT_TRUE(c.all("SELECT 1 FROM trades WHERE account_id IS NULL").empty());
  EXPECT_EQ(c.scalar("SELECT count(DISTINCT account_id) FROM trades WHERE market='TR'"), 1);
  EXPECT_EQ(invacct::settle(c), 0);

  // An account's own choice wins over its market's; others pay from nothing.
  c.execute("INSERT INTO inv_accounts(name, market_hint, pays_from) VALUES('Second', 'TR', 4)");
  int64_t second = c.last_insert_rowid();
  int64_t tr = by["TR"].integer("id");
  db::set_setting(c, "cash_pay", R"({"TR": {"account": 9, "since": "2024-01-01"}, "a)" + std::to_string(tr) +
                                     R"(": {"account": 4, "since": "2024-02-01"}})");
  invacct::mirror_pays(c);
  EXPECT_EQ(c.scalar("SELECT pays_from FROM inv_accounts WHERE id=?", {tr}), 4);
  EXPECT_TRUE(c.scalar("SELECT pays_from FROM inv_accounts WHERE id=?", {second}).is_null());
}

TEST_F(Schema, FirstOpeningBalanceEntriesBecomeOpenings) {
  {
    db::Conn c = raw("t.db");
    base_tables(c);
    migrations_up_to(c, 62);
    c.executescript(
        // account 1: first entry qualifies, the second with the same note does not
        "INSERT INTO account_tx(id, account_id, date, amount, note, auto) VALUES(1, 1, '2024-02-01', 5, "
        "'Opening balance', 0);"
        "INSERT INTO account_tx(id, account_id, date, amount, note, auto) VALUES(2, 1, '2024-01-01', 5, "
        "'Opening balance', 0);"
        // account 2: automatic; account 3: already a kind; account 4: NULL auto; account 5: small letters
        "INSERT INTO account_tx(id, account_id, note, auto) VALUES(3, 2, 'Opening balance', 1);"
        "INSERT INTO account_tx(id, account_id, note, auto, kind) VALUES(4, 3, 'Opening balance', 0, 'interest');"
        "INSERT INTO account_tx(id, account_id, note, auto) VALUES(5, 4, 'Opening balance', NULL);"
        "INSERT INTO account_tx(id, account_id, note, auto) VALUES(6, 5, 'opening balance 2019', 0);"
        "INSERT INTO account_tx(id, account_id, note, auto) VALUES(7, 6, ' Opening balance', 0);");
  }
  db::Conn c = prepared("t.db");
  std::vector<int64_t> marked;
  for (const auto& r : c.all("SELECT id FROM account_tx WHERE kind='opening' ORDER BY id")) marked.push_back(r.integer("id"));
  EXPECT_EQ(marked, (std::vector<int64_t>{1, 6}));
  EXPECT_EQ(db::get_setting(c, "openings_v0384"), "1");

  db::Conn other = prepared("n.db");
  db::set_setting(other, "openings_v0384", "0");
  other.execute("INSERT INTO account_tx(account_id, note, auto) VALUES(1, 'Opening balance', 0)");
  accounts::migrate_openings(other);
  EXPECT_TRUE(other.scalar("SELECT kind FROM account_tx").is_null());
}

TEST_F(Schema, OlderCashForTradesSettingIsCarriedForward) {
  struct Case {
    const char* follows;
    const char* cash_pay;  // nullptr: no row
    const char* want_pay;  // nullptr: no row afterwards
    bool follows_left;
  };
  db::Conn c = prepared("c.db");
  c.execute("INSERT INTO balances(id, bucket) VALUES(7, 'US_CASH'), (8, 'US_CASH')");
  for (const Case& k : std::initializer_list<Case>{
           {R"({"US": "2024-01-02T10:00:00", "XX": "2024-01-01"})", nullptr,
            R"({"US": {"account": 7, "since": "2024-01-02"}})", false},
           {R"({"TR": "2024-01-02"})", nullptr, R"({"TR": {"account": null, "since": "2024-01-02"}})", false},
           {R"({"TR": ""})", nullptr, nullptr, true},
           {"[1, 2]", nullptr, nullptr, true},
           {R"({"US": "2024-01-02"})", R"({})", R"({})", true},
       }) {
    c.execute("DELETE FROM settings WHERE key IN ('cash_pay', 'cash_follows')");
    db::set_setting(c, "cash_follows", k.follows);
    if (k.cash_pay) db::set_setting(c, "cash_pay", k.cash_pay);
    accounts::migrate(c);
    auto pay = db::get_setting(c, "cash_pay");
    if (k.want_pay) EXPECT_EQ(pay, k.want_pay) << k.follows;
    else EXPECT_FALSE(pay) << k.follows;
    EXPECT_EQ(db::get_setting(c, "cash_follows").has_value(), k.follows_left) << k.follows;
  }
}

TEST_F(Schema, SettleChoiceReadsOnlyWholeIds) {
  db::Conn c = prepared("t.db");
  c.execute("INSERT INTO balances(id, bucket) VALUES(2, 'TR_CASH'), (7, 'TR_CASH'), (9, 'US_CASH')");
  db::set_setting(c, "settle_accounts", R"({"TR_CASH": "7", "US_CASH": 2.5, "X": 1})");
  EXPECT_EQ(accounts::settle_choice(c), (std::map<std::string, int64_t>{{"TR_CASH", 7}}));
  EXPECT_EQ(accounts::linked_account(c, "TR_CASH")->integer("id"), 7);
  EXPECT_EQ(accounts::linked_account(c, "US_CASH")->integer("id"), 9);
  c.execute("DELETE FROM balances WHERE id=7");
  EXPECT_EQ(accounts::linked_account(c, "TR_CASH")->integer("id"), 2);
  db::set_setting(c, "settle_accounts", "not json");
  EXPECT_TRUE(accounts::settle_choice(c).empty());
}

TEST_F(Schema, DismissedAlertsNameRowsByUid) {
  db::Conn c = prepared("t.db");
  c.execute("INSERT INTO balances(id, bucket, uid) VALUES(12, 'TRY_TIME', 'U12')");
  c.execute("INSERT INTO debts(id, kind, uid) VALUES(5, 'card', 'D5')");
  c.execute("INSERT INTO balances(id, bucket) VALUES(13, 'TRY_TIME')");
  c.execute("UPDATE balances SET uid=NULL WHERE id=13");
  for (const char* k : {"deposit_soon:12:2026-03-01", "deposit_soon:12", "nw_move:12", "deposit_soon:abc",
                        "deposit_soon", "deposit_soon:U12x", "card_due:5", "card_due:D5", "cash_negative:13",
                        "cash_negative:99"})
    c.execute("INSERT INTO alert_dismissed(key, ts) VALUES(?, ?)", {k, std::string("ts ") + k});
  syncmap::alert_keys(c);
  std::vector<std::string> keys;
  for (const auto& r : c.all("SELECT key FROM alert_dismissed ORDER BY key")) keys.push_back(r.str("key"));
  EXPECT_EQ(keys, (std::vector<std::string>{"card_due:D5", "cash_negative:13", "cash_negative:99", "deposit_soon",
                                            "deposit_soon:U12", "deposit_soon:U12:2026-03-01", "deposit_soon:U12x",
                                            "deposit_soon:abc", "nw_move:12"}));
  EXPECT_EQ(c.scalar("SELECT ts FROM alert_dismissed WHERE key='card_due:D5'"), "ts card_due:5");
}

TEST_F(Schema, UidsAreGivenOnceToOlderRows) {
  {
    db::Conn c = raw("t.db");
    base_tables(c);
    migrations_up_to(c, 62);
    c.executescript("INSERT INTO fees(amount) VALUES(1), (2), (3);");
  }
  db::Conn c = prepared("t.db");
  std::set<std::string> uids;
  for (const auto& r : c.all("SELECT uid FROM fees")) {
    EXPECT_TRUE(is_uid(r.str("uid")));
    uids.insert(r.str("uid"));
  }
  EXPECT_EQ(uids.size(), 3u);
}

TEST_F(Schema, NodeNameIsMadeOnceAndKept) {
  db::Conn c = prepared("t.db");
  std::string n = db::get_setting(c, "sync_node").value_or("");
  EXPECT_EQ(n.size(), 16u);
  EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(devsync::node(c), n);
  db::set_setting(c, "sync_node", "");
  EXPECT_NE(devsync::node(c), "");
}

// ---- Device sync ------------------------------------------------------------

TEST_F(Schema, CaptureTriggerTextsAreExact) {
  std::string all = devsync::triggers();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 131);
  EXPECT_EQ(all.substr(0, all.find('\n')),
            "CREATE TRIGGER IF NOT EXISTS sync_trades_i AFTER INSERT ON trades BEGIN INSERT INTO "
            "sync_outbox(tbl,rid,ms) VALUES('trades',NEW.rowid,CAST((julianday('now') - 2440587.5) * 86400000 AS "
            "INTEGER)); END;");
  EXPECT_NE(all.find("CREATE TRIGGER IF NOT EXISTS sync_quotes_i AFTER INSERT ON quotes WHEN (NEW.manual=1 OR "
                     "EXISTS(SELECT 1 FROM sync_rows WHERE tbl='quotes' AND key=json_array(NEW.market,NEW.symbol) AND "
                     "deleted=0)) BEGIN INSERT INTO sync_outbox(tbl,key,ms) VALUES('quotes',json_array(NEW.market,"
                     "NEW.symbol),CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)); END;"),
            std::string::npos);
  EXPECT_EQ(devsync::key_sql("label_links", "NEW"),
            "json_array((SELECT uid FROM labels WHERE id=NEW.label_id),CASE WHEN substr(NEW.ref,1,2)='a:' THEN "
            "'a:'||(SELECT uid FROM balances WHERE id=CAST(substr(NEW.ref,3) AS INTEGER)) ELSE NEW.ref END)");
  EXPECT_EQ(devsync::key_sql("favorites", "OLD"),
            "json_array((SELECT uid FROM fav_lists WHERE id=OLD.list_id),OLD.market,OLD.symbol)");
  std::string dev = devsync::device_sql("NEW");
  EXPECT_EQ(dev.substr(dev.find(") AND ") + 6),
            "substr(NEW.key,1,5)<>'last_' AND substr(NEW.key,1,8)<>'catalog_' AND substr(NEW.key,1,11)<>'acct_edits:' "
            "AND substr(NEW.key,1,7)<>'update_' AND substr(NEW.key,1,9)<>'telemetry' AND "
            "substr(NEW.key,1,7)<>'server_' AND substr(NEW.key,1,5)<>'sync_' AND substr(NEW.key,1,6)<>'stats_'");
  EXPECT_EQ(dev.substr(0, 40), "NEW.key NOT IN ('auto_backup','chart_pat");
}

TEST_F(Schema, SettingsTriggersAreMadeAgainOnlyWhileSyncIsOn) {
  db::Conn c = prepared("t.db");
  const std::string changed =
      "CREATE TRIGGER sync_settings_u AFTER UPDATE ON settings BEGIN INSERT INTO sync_outbox(tbl,key,ms) "
      "VALUES('settings',json_array(NEW.key),0); END";
  c.executescript(changed + ";");
  devsync::settings_triggers(c);  // sync is off: left alone
  EXPECT_EQ(c.scalar("SELECT sql FROM sqlite_master WHERE name='sync_settings_u'"), changed);

  c.executescript(devsync::triggers());
  c.executescript("DROP TRIGGER sync_settings_d;");
  devsync::settings_triggers(c);
  std::string all = devsync::triggers();
  for (const char* name : {"sync_settings_i", "sync_settings_u", "sync_settings_d"}) {
    size_t a = all.find(std::string("CREATE TRIGGER IF NOT EXISTS ") + name);
    std::string want = all.substr(a, all.find('\n', a) - a);
    want.erase(want.find("IF NOT EXISTS "), 14);
    want.pop_back();  // the final semicolon
    EXPECT_EQ(c.scalar("SELECT sql FROM sqlite_master WHERE name=?", {name}), want) << name;
  }
  c.commit();

  // With the triggers in place, device settings stay out of the outbox.
  c.execute("DELETE FROM sync_outbox");
  db::set_setting(c, "theme", "dark");
  db::set_setting(c, "last_seen", "x");
  db::set_setting(c, "fire_inputs", "{}");
  auto notes = c.all("SELECT tbl, key FROM sync_outbox");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["key"], "[\"fire_inputs\"]");
}

// ---- JSON text ---------------------------------------------------------------

TEST(JsonText, WritesLikeTheStoredTexts) {
  struct Case {
    json v;
    const char* want;
  };
  for (const Case& k : std::initializer_list<Case>{
           {json::parse(R"({"a": 1, "b": [true, null, "x"]})"), R"({"a": 1, "b": [true, null, "x"]})"},
           {"Ayşe 😀", R"("Ay\u015fe \ud83d\ude00")"},
           {"q\"\\\n\x01", R"("q\"\\\n\u0001")"},
           {100.0, "100.0"},
           {0.2, "0.2"},
           {-0.0, "-0.0"},
           {1e-05, "1e-05"},
           {0.0001, "0.0001"},
           {1e16, "1e+16"},
           {123456789012345.6, "123456789012345.6"},
           {1.5e300, "1.5e+300"},
           {json::object(), "{}"},
       }) {
    EXPECT_EQ(db::json_text(k.v), k.want) << k.want;
  }
}

}  // namespace

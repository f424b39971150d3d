// The walk of sale money kept at the broker over seeded random ledgers
// against the rows kept in tests/data, so a faster walk cannot drift from the
// rows it replaced: ties on a day, times of day, odd day texts, dividends
// split over accounts, own entries, euro Eurobonds, a start moment.
// VORN_WRITE_FIXTURES=1 writes the file afresh.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "test_accounts_fixture.hpp"

namespace accounts_test {
namespace {

namespace fs = std::filesystem;

const fs::path FIXTURE = fs::path(VORN_SOURCE_DIR) / "tests" / "data" / "kept_walk.txt";

std::string line_of(unsigned seed, const accounts::KeptRow& r) {
  std::string key = std::holds_alternative<int64_t>(r.key) ? std::to_string(std::get<int64_t>(r.key))
                                                            : std::get<std::string>(r.key);
  char amount[40];
  std::snprintf(amount, sizeof amount, "%.17g", r.amount);
  return std::to_string(seed) + "|" + key + "|" + r.day + "|" + amount + "|" + r.what + "|" + r.ticker;
}

class KeptSameTest : public AccountsTest {};

TEST_F(KeptSameTest, TheWalkKeepsItsRowsOnSeededLedgers) {
  const char* markets[] = {"TR", "US", "CR", "EB", "FN", "XX"};
  const char* tickers[] = {"AAA", "BBB", "EUB", "USB", "ÇAY"};
  conn.execute("INSERT INTO bonds(ticker,currency) VALUES('EUB','EUR'),('USB','USD')");
  std::vector<std::string> got;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Mostly plain days, some with a time of day; odd texts in every other
    // ledger only, so both ways of ordering days are walked.
    const bool odd = seed % 2 == 0;
    auto day = [&]() -> std::string {
      std::string d = "2024-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10));
      int k = pick(20);
      if (k == 0) return d + "T0" + std::to_string(pick(10)) + ":30:00";
      if (odd && k == 1) return "2024-" + std::to_string(1 + pick(9)) + "-5";
      if (odd && k == 2) return d.substr(0, 7);
      return d;
    };
    conn.executescript(
        "DELETE FROM trades; DELETE FROM dividends; DELETE FROM balances; DELETE FROM account_tx;"
        "DELETE FROM inv_accounts; DELETE FROM settings;");
    int64_t tr = 0, us = 0;
    if (pick(3)) {
      conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('TR_CASH','tr broker','TRY',0)");
      tr = conn.last_insert_rowid();
    }
    if (pick(3)) {
      conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('US_CASH','us broker','USD',0)");
      us = conn.last_insert_rowid();
    }
    for (int64_t a : {tr, us})
      for (int i = 0; a && i < pick(4); ++i)
        conn.execute("INSERT INTO account_tx(account_id,date,amount) VALUES(?,?,?)", {a, day(), double(pick(400) - 100)});
    std::vector<int64_t> inv;
    for (int i = 0; i < 3; ++i) {
      conn.execute("INSERT INTO inv_accounts(name,market_hint,created) VALUES(?,?,'2024-01-01T00:00:00')",
                   {"inv" + std::to_string(i), markets[pick(5)]});
      inv.push_back(conn.last_insert_rowid());
    }
    const int n = 20 + pick(300);
    for (int i = 0; i < n; ++i) {
      json acct = pick(4) == 0 ? json(nullptr) : json(inv[size_t(pick(3))]);
      conn.execute(
          "INSERT INTO trades(market,date,ticker,qty,price,fee,tax,income,moved,cash_out,created,account_id) "
          "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
          {markets[pick(6)], day(), tickers[pick(5)], double(pick(21) - 9) / (pick(4) ? 1.0 : 3.0),
           pick(12) ? json(1.0 + pick(50) + pick(100) / 100.0) : json(nullptr), pick(3) ? json(0.5) : json(nullptr),
           pick(4) == 0 ? json(0.25) : json(nullptr), pick(10) == 0 ? 1 : 0, pick(12) == 0 ? 1 : 0,
           pick(6) == 0 ? 1 : 0, pick(5) ? json("2024-0" + std::to_string(1 + pick(9)) + "-01T12:00:00") : json(nullptr),
           acct});
    }
    for (int i = 0; i < pick(15); ++i) {
      json split = pick(3) == 0 ? json("{\"" + std::to_string(inv[0]) + "\": 2, \"" + std::to_string(inv[1]) + "\": 1}")
                                : json(nullptr);
      conn.execute(
          "INSERT INTO dividends(market,ticker,pay_date,amount,source,split,created) VALUES(?,?,?,?,?,?,?)",
          {markets[pick(6)], tickers[pick(5)], pick(8) ? json(day()) : json(""), double(pick(40)),
           pick(6) ? "manual" : "auto", split, "2024-05-01T00:00:00"});
    }
    json pay = json::object();
    if (pick(3) == 0) pay[markets[pick(5)]] = {{"account", nullptr}, {"since", day()}};
    if (pick(3) == 0 && (tr || us)) pay["a" + std::to_string(inv[size_t(pick(3))])] = {{"account", tr ? tr : us}, {"since", day()}};
    if (!pay.empty()) accounts::save_pay(conn, pay);
    if (pick(10) == 0) db::set_setting(conn, "sale_cash", "\"off\"");
    if (pick(4) == 0) db::set_setting(conn, "sale_cash_from", "\"2024-0" + std::to_string(1 + pick(9)) + "-01\"");
    conn.commit();
    auto walk = accounts::kept_walk(conn);
    std::set<accounts::FlowKey> keys;
    for (const auto& r : *walk) {
      got.push_back(line_of(seed, r));
      keys.insert(r.key);
    }
    EXPECT_EQ(accounts::kept_keys(conn), keys) << "seed " << seed;
  }
  ASSERT_GT(got.size(), 1000u) << "the ledgers should keep money often";

  if (std::getenv("VORN_WRITE_FIXTURES")) {
    std::ofstream out(FIXTURE);
    for (const auto& l : got) out << l << "\n";
    GTEST_SKIP() << "wrote " << FIXTURE;
  }
  std::ifstream in(FIXTURE);
  ASSERT_TRUE(in) << FIXTURE;
  std::vector<std::string> want;
  for (std::string l; std::getline(in, l);) want.push_back(l);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "row " << i;
}

// The keys without the walk: a kind with only money out has rows only when
// its own entries put money there before a buy.
TEST_F(KeptSameTest, KeysOfKindsWithOnlyMoneyOut) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> entries;  // TR_CASH own entries
    bool sale;                                           // a US sale as well
    size_t keys;
  };
  for (const Case& c : std::vector<Case>{
           {"buys only", {}, false, 0},
           {"money put in before the buy", {{"2024-01-01", 1000}}, false, 1},
           {"money put in after the buy", {{"2024-06-01", 1000}}, true, 1},
           {"money taken out only", {{"2024-01-01", -50}}, false, 0},
           {"a sale elsewhere", {}, true, 1},
       }) {
    conn.executescript("DELETE FROM trades; DELETE FROM balances; DELETE FROM account_tx; DELETE FROM settings;");
    conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('TR_CASH','tr broker','TRY',0)");
    const int64_t tr = conn.last_insert_rowid();
    for (const auto& [day, amount] : c.entries)
      conn.execute("INSERT INTO account_tx(account_id,date,amount) VALUES(?,?,?)", {tr, day, amount});
    conn.execute("INSERT INTO trades(market,date,ticker,qty,price) VALUES('TR','2024-03-01','AAA',10,20)");
    if (c.sale) conn.execute("INSERT INTO trades(market,date,ticker,qty,price) VALUES('US','2024-03-01','BBB',-1,5)");
    conn.commit();
    std::set<accounts::FlowKey> keys;
    auto walk = accounts::kept_walk(conn);
    for (const auto& r : *walk) keys.insert(r.key);
    EXPECT_EQ(accounts::kept_keys(conn), keys) << c.name;
    EXPECT_EQ(keys.size(), c.keys) << c.name;
  }
}

}  // namespace
}  // namespace accounts_test

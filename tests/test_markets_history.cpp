// The price history store's own rules: wanted series, the daily plan over a
// fixed clock, split rescaling and refills, today's point, the reads and the
// coverage summary.
#include <gtest/gtest.h>

#include <cmath>

#include "core/checks.hpp"
#include "markets/history.hpp"
#include "testutil.hpp"

namespace {

using json = history::json;
using history::Day;
using history::Key;

Day D(const std::string& s) { return checks::day(s); }
history::Now T(const std::string& s) { return *history::read_stamp(s); }
std::string iso(Day d) { return checks::iso(d); }

class Hist : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    today(D("2025-06-16"));  // a Monday
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    providers::REBASED.take();
    ConnTest::TearDown();
  }
  void today(Day d) { checks::detail::set_today(d); }
  void run(const std::string& sql, const db::Params& p = {}) {
    conn().execute(sql, p);
    conn().commit();
  }
  void trade(const std::string& m, const std::string& t, const std::string& date, double qty = 1,
             double price = 10, int approx = 0) {
    run("INSERT INTO trades(market, date, ticker, qty, price, date_approx) VALUES(?,?,?,?,?,?)",
        {m, date, t, qty, price, approx});
  }
  void close(const std::string& m, const std::string& s, const std::string& date, double c,
             const std::string& source = "server") {
    run("INSERT OR REPLACE INTO price_history VALUES(?,?,?,?,?)", {m, s, date, c, source});
  }
  int64_t account(const std::string& bucket, const std::string& ccy) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES(?, 'a', ?, 0)", {bucket, ccy});
    int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  void entry(int64_t acct, const std::string& date) {
    run("INSERT INTO account_tx(account_id, date, amount) VALUES(?,?,1)", {acct, date});
  }
  void tried(const json& t) { run("INSERT OR REPLACE INTO settings VALUES('ph_tried', ?)", {t.dump()}); }
  std::map<std::string, double> closes(const std::string& m, const std::string& s) {
    std::map<std::string, double> out;
    for (auto& [d, c] : history::series(conn(), m, s)) out[d] = c;
    return out;
  }
  // The plan as "MARKET:TICKER@start" texts.
  std::vector<std::string> planned(const std::string& now, bool force = false) {
    std::vector<std::string> out;
    for (auto& e : history::plan(conn(), T(now), force)) out.push_back(e.market + ":" + e.ticker + "@" + iso(e.start));
    return out;
  }
};

// ---- Wanted series --------------------------------------------------------------------

TEST_F(Hist, EmptyLedgerWantsOnlyPlansAndDebtLegs) {
  run("INSERT INTO ret_plans(account_id, country, data) VALUES(7, 'TR', ?)",
      {R"({"stmt_date": "2023-05-01", "funds": [{"code": "AEA"}]})"});
  run("INSERT INTO debts(currency, start, as_of) VALUES('GBP', '2024-02-01', '')");
  auto w = history::wanted(conn());
  std::map<Key, Day> want = {{{"PF", "AEA"}, D("2023-05-01")}, {{"FX", "GBPTRY"}, D("2024-02-01")}};
  EXPECT_EQ(w, want);
}

TEST_F(Hist, SoldHoldingStaysWantedAndCountsAsClosed) {
  trade("US", "SOLD", "2024-03-05T10:30:00", 2);
  trade("US", "SOLD", "2024-04-01", -2);
  trade("US", "DUST", "2024-03-01", 1);
  trade("US", "DUST", "2024-03-02", -(1 - 3e-9));
  trade("TR", "SHORT", "2024-05-01", -1);
  auto w = history::wanted(conn());
  EXPECT_EQ(w.at({"US", "SOLD"}), D("2024-03-05"));
  EXPECT_EQ(w.at({"FX", "USDTRY"}), D("2024-03-01"));
  EXPECT_EQ(w.at({"FX", "EURTRY"}), D("2024-03-01"));
  EXPECT_EQ(w.at({"BENCH", "BIST100"}), D("2024-03-01"));
  auto gone = history::closed(conn());
  EXPECT_EQ(gone, (std::set<Key>{{"US", "DUST"}, {"US", "SOLD"}}));
}

TEST_F(Hist, AccountCurrencyAndDebtMoveTheRateStart) {
  trade("TR", "AAA", "2024-01-10");
  int64_t gbp = account("BANK", "GBP");
  entry(gbp, "2024-03-01");
  // Without an earlier debt the rate starts with the first GBP entry.
  EXPECT_EQ(history::wanted(conn()).at({"FX", "GBPTRY"}), D("2024-03-01"));
  run("INSERT INTO debts(currency, start, as_of) VALUES('GBP', '2023-12-01', '2024-06-01')");
  EXPECT_EQ(history::wanted(conn()).at({"FX", "GBPTRY"}), D("2023-12-01"));
}

TEST_F(Hist, OunceAccountsAndPensionMixes) {
  trade("TR", "AAA", "2024-01-10");
  int64_t oz = account("GOLD_OZ", "USD");
  entry(oz, "2023-07-01");
  int64_t silver = account("SILVER_OZ", "USD");
  entry(silver, "2024-08-01");
  int64_t p1 = account("BES", "TRY"), p2 = account("BES", "TRY");
  entry(p1, "2022-01-05");
  run("INSERT INTO ret_plans(account_id, country, data) VALUES(?, 'TR', ?)",
      {p1, R"({"funds": [{"code": "NEW"}], "mixes": [["", [["OLD", 100]]]]})"});
  run("INSERT INTO ret_plans(account_id, country, data) VALUES(?, 'TR', ?)",
      {p2, R"({"stmt_date": "2023-01-01", "funds": [{"code": "NEW"}]})"});
  auto w = history::wanted(conn());
  EXPECT_EQ(w.at({"MOZ", "GOLD"}), D("2022-01-05"));  // the ledger began earlier
  EXPECT_EQ(w.at({"MOZ", "SILVER"}), D("2024-08-01"));
  EXPECT_EQ(w.at({"PF", "NEW"}), D("2022-01-05"));
  EXPECT_EQ(w.at({"PF", "OLD"}), D("2022-01-05"));
}

TEST(HistDays, TradingDayMovesOnlySharesOffTheWeekend) {
  struct Case {
    const char* market;
    const char* day;
    const char* want;
  } cases[] = {
      {"TR", "2025-06-14", "2025-06-13"},  // Saturday
      {"US", "2025-06-15", "2025-06-13"},  // Sunday
      {"CR", "2025-06-14", "2025-06-14"},
      {"FX", "2025-06-15", "2025-06-15"},
      {"US", "2025-06-16", "2025-06-16"},  // Monday
  };
  for (const auto& c : cases)
    EXPECT_EQ(iso(history::trading_day(c.market, D(c.day))), c.want) << c.market << " " << c.day;
}

// ---- The daily plan ---------------------------------------------------------------------

TEST_F(Hist, FirstPlanReachesBackToEachSeriesFirstDay) {
  trade("TR", "NEWB", "2025-05-17");   // 30 days ago: a year of chart
  trade("FN", "OLDF", "2018-06-01");   // seven years ago: five years of funds
  auto p = planned("2025-06-16T09:00:00");
  auto has = [&](const std::string& s) { return std::find(p.begin(), p.end(), s) != p.end(); };
  EXPECT_TRUE(has("TR:NEWB@" + iso(history::add_days(D("2025-06-16"), -371)))) << testing::PrintToString(p);
  EXPECT_TRUE(has("FN:OLDF@" + iso(history::add_days(D("2025-06-16"), -1821))));
  EXPECT_TRUE(has("FX:USDTRY@2018-05-27"));  // rates are not charted: from the ledger's first day
}

TEST_F(Hist, TopUpStartsFollowTheLastStoredDay) {
  trade("US", "AAA", "2024-01-02");
  trade("US", "BBB", "2024-01-02");
  trade("US", "CCC", "2024-01-02");
  for (const char* t : {"AAA", "BBB", "CCC"}) close("US", t, "2023-12-28", 1);
  close("US", "AAA", "2025-06-15", 1);
  close("US", "BBB", "2025-06-16", 1);
  close("US", "CCC", "2025-03-16", 1);
  auto p = planned("2025-06-16T09:00:00");
  for (const char* want : {"US:AAA@2025-06-08", "US:BBB@2025-06-09", "US:CCC@2025-03-09"})
    EXPECT_NE(std::find(p.begin(), p.end(), want), p.end()) << want << " " << testing::PrintToString(p);
}

TEST_F(Hist, HistoryStartingLateCountsAsCompleteUpToTenDays) {
  trade("US", "TEN", "2024-01-02");
  trade("US", "ELEVEN", "2024-01-02");
  close("US", "TEN", "2024-01-12", 1);
  close("US", "ELEVEN", "2024-01-13", 1);
  auto p = planned("2025-06-16T09:00:00");
  EXPECT_NE(std::find(p.begin(), p.end(), "US:TEN@2024-01-05"), p.end()) << testing::PrintToString(p);
  EXPECT_NE(std::find(p.begin(), p.end(), "US:ELEVEN@2023-12-28"), p.end());
}

// The plan's states over a fixed clock, for one series.
TEST_F(Hist, PlanStatesOverTheClock) {
  trade("US", "AAA", "2024-01-02");
  trade("US", "GONE", "2024-01-02");
  trade("US", "GONE", "2024-02-02", -1);
  close("US", "AAA", "2024-01-02", 1);
  close("US", "AAA", "2025-06-13", 1);
  auto listed = [&](const std::string& key, const std::string& now, bool force = false) {
    for (auto& s : planned(now, force))
      if (s.rfind(key + "@", 0) == 0) return true;
    return false;
  };
  struct Case {
    json rec;
    const char* now;
    bool force;
    bool want;
    const char* what;
  } cases[] = {
      {{{"ts", "2025-06-16T09:00:00"}, {"ok", true}, {"from", "2024-01-01"}}, "2025-06-16T23:59:00", false, false, "fetched today"},
      {{{"ts", "2025-06-16T09:00:00"}, {"ok", true}, {"from", "2024-01-01"}}, "2025-06-17T00:00:00", false, true, "next day"},
      {{{"ts", "2025-06-16T09:00:00"}, {"ok", true}, {"from", "2024-01-01"}}, "2025-06-16T09:01:00", true, true, "forced"},
      {{{"ts", "2025-06-16T09:00:00"}, {"ok", false}, {"from", "2024-01-01"}}, "2025-06-16T09:59:59", false, false, "failed, within the hour"},
      {{{"ts", "2025-06-16T09:00:00"}, {"ok", false}, {"from", "2024-01-01"}}, "2025-06-16T10:00:00", false, true, "failed, an hour on"},
  };
  for (const auto& c : cases) {
    tried({{"US:AAA", c.rec}});
    EXPECT_EQ(listed("US:AAA", c.now, c.force), c.want) << c.what;
  }
  // A sold asset whose fetch failed waits a week, counted in calendar days.
  tried({{"US:GONE", {{"ts", "2025-06-16T09:00:00"}, {"ok", false}, {"from", "2024-01-01"}}}});
  EXPECT_FALSE(listed("US:GONE", "2025-06-22T23:00:00"));
  EXPECT_TRUE(listed("US:GONE", "2025-06-23T00:00:00"));
  // A sold asset fetched fine yesterday is listed like any other.
  tried({{"US:GONE", {{"ts", "2025-06-15T09:00:00"}, {"ok", true}, {"from", "2024-01-01"}}}});
  EXPECT_TRUE(listed("US:GONE", "2025-06-16T08:00:00"));
}

TEST_F(Hist, EarlierPurchaseIsListedAtOnceAfterASuccessToday) {
  trade("US", "AAA", "2024-06-03");
  close("US", "AAA", "2024-06-03", 1);
  close("US", "AAA", "2025-06-13", 1);
  tried({{"US:AAA", {{"ts", "2025-06-16T09:00:00"}, {"ok", true}, {"from", "2024-05-29"}}}});
  for (auto& e : planned("2025-06-16T10:00:00")) EXPECT_NE(e.rfind("US:AAA@", 0), 0u) << "fetched today already";
  trade("US", "AAA", "2023-01-10");  // an older purchase typed afterwards
  auto p = planned("2025-06-16T10:00:00");
  EXPECT_NE(std::find(p.begin(), p.end(), "US:AAA@2023-01-05"), p.end()) << testing::PrintToString(p);
}

TEST_F(Hist, StartsLateFindingIsFreshForSixDays) {
  history::Coverage c{"2024-03-01", "2025-06-13", 300};
  struct Case {
    const char* ts;
    const char* from;
    bool want;
  } cases[] = {
      {"2025-06-10T09:00:00", "2023-12-28", true},   // 6 days old
      {"2025-06-09T09:00:00", "2023-12-28", false},  // 7 days old
      {"2025-06-10T09:00:00", "2024-01-05", false},  // asked from after the first day
  };
  for (const auto& k : cases) {
    json t = {{"ts", k.ts}, {"ok", true}, {"from", k.from}, {"starts", "2024-02-25"}};
    auto got = history::starts_late(&t, D("2024-01-02"), &c, D("2025-06-16"));
    EXPECT_EQ(got.has_value(), k.want) << k.ts << " " << k.from;
  }
  json bad = {{"ts", "yesterday"}, {"ok", true}, {"from", "2023-12-28"}, {"starts", "2024-02-25"}};
  EXPECT_FALSE(history::starts_late(&bad, D("2024-01-02"), &c, D("2025-06-16")));
}

TEST_F(Hist, TradePointsGiveNoCoverageAndBadTriedReadsAsEmpty) {
  trade("FN", "FND", "2024-01-02");
  close("FN", "FND", "2024-01-02", 1, "trade");
  run("INSERT OR REPLACE INTO settings VALUES('ph_tried', 'not json')");
  EXPECT_TRUE(history::coverage(conn()).empty());
  auto p = planned("2025-06-16T09:00:00");
  EXPECT_NE(std::find(p.begin(), p.end(), "FN:FND@2023-12-28"), p.end()) << testing::PrintToString(p);
  EXPECT_TRUE(history::due(conn(), T("2025-06-16T09:00:00")));
}

// ---- Splits ------------------------------------------------------------------------------

TEST_F(Hist, SplitAddAndRemoveRoundTrip) {
  close("US", "ABC", "2025-06-06", 102);
  close("US", "ABC", "2025-06-09", 100);
  close("US", "ABC", "2025-06-10", 50);
  EXPECT_TRUE(history::rescale(conn(), "US", "ABC", "2025-06-10", 2));
  conn().commit();
  EXPECT_EQ(closes("US", "ABC"), (std::map<std::string, double>{{"2025-06-06", 51}, {"2025-06-09", 50}, {"2025-06-10", 50}}));
  EXPECT_TRUE(history::rescale(conn(), "US", "ABC", "2025-06-10", 2, true));
  conn().commit();
  EXPECT_EQ(closes("US", "ABC"), (std::map<std::string, double>{{"2025-06-06", 102}, {"2025-06-09", 100}, {"2025-06-10", 50}}));
}

// A source that had already adjusted the closes: adding changes nothing, and
// so removing must change nothing either.
TEST_F(Hist, RemovingASplitTheSourceAdjustedLeavesClosesAlone) {
  close("US", "ABC", "2025-06-09", 50);
  close("US", "ABC", "2025-06-10", 50);
  EXPECT_FALSE(history::rescale(conn(), "US", "ABC", "2025-06-10", 2));
  EXPECT_FALSE(history::rescale(conn(), "US", "ABC", "2025-06-10", 2, true));
  conn().commit();
  EXPECT_EQ(closes("US", "ABC"), (std::map<std::string, double>{{"2025-06-09", 50}, {"2025-06-10", 50}}));
}

TEST_F(Hist, SplitWithoutLaterCloseCountsAsJumpAndUndoes) {
  close("US", "ABC", "2025-06-09", 100);
  EXPECT_TRUE(history::rescale(conn(), "US", "ABC", "2025-06-10", 2));
  EXPECT_DOUBLE_EQ(closes("US", "ABC").at("2025-06-09"), 50);
  EXPECT_TRUE(history::rescale(conn(), "US", "ABC", "2025-06-10", 2, true));
  EXPECT_DOUBLE_EQ(closes("US", "ABC").at("2025-06-09"), 100);
}

TEST_F(Hist, SmallRatioForgetsAndBadRatiosChangeNothing) {
  close("US", "ABC", "2025-06-09", 100);
  close("US", "ABC", "2025-06-10", 80);
  close("US", "KEEP", "2025-06-09", 1);
  tried({{"US:ABC", {{"ts", "2025-06-16T09:00:00"}, {"ok", true}}}, {"US:KEEP", {{"ok", true}}}});
  for (json r : {json(1), json(0), json(-2), json(nullptr)})
    EXPECT_FALSE(history::rescale(conn(), "US", "ABC", "2025-06-10", r)) << r;
  EXPECT_FALSE(history::rescale(conn(), "US", "ABC", "2025-06-01", 2)) << "no close before the day";
  EXPECT_EQ(closes("US", "ABC").size(), 2u);
  // 1.25 lies just above the threshold: the jump test decides (100 -> 80 is a 1.25 jump).
  EXPECT_TRUE(history::rescale(conn(), "US", "ABC", "2025-06-10", 1.25));
  EXPECT_DOUBLE_EQ(closes("US", "ABC").at("2025-06-09"), 80);
  EXPECT_TRUE(history::rescale(conn(), "US", "ABC", "2025-06-10", 1.2));
  conn().commit();
  EXPECT_TRUE(closes("US", "ABC").empty());
  json t = history::_tried(conn());
  EXPECT_FALSE(t.contains("US:ABC"));
  EXPECT_TRUE(t.contains("US:KEEP"));
}

TEST_F(Hist, RebaseForgetsEachRefillOnce) {
  close("TR", "ABC", "2025-01-02", 1);
  close("US", "XYZ", "2025-01-02", 1);
  run("INSERT OR REPLACE INTO settings VALUES('ph_rebased', ?)", {R"({"US:XYZ": "2025-06-01"})"});
  // Nothing reported: nothing read or written.
  EXPECT_TRUE(history::rebase(conn()).empty());
  providers::REBASED.set({{"TR:ABC", "2025-06-01"}, {"US:XYZ", "2025-06-01"}});
  EXPECT_EQ(history::rebase(conn()), (std::vector<Key>{{"TR", "ABC"}}));
  EXPECT_TRUE(closes("TR", "ABC").empty());
  EXPECT_EQ(closes("US", "XYZ").size(), 1u);
  providers::REBASED.set({{"US:XYZ", "2025-06-10"}});
  EXPECT_EQ(history::rebase(conn()), (std::vector<Key>{{"US", "XYZ"}}));
  EXPECT_TRUE(closes("US", "XYZ").empty());
}

TEST_F(Hist, RebaseReplacesUnreadableSettingAndPrunesOldPairs) {
  for (const char* stored : {"[1,2]", "not json"}) {
    run("INSERT OR REPLACE INTO settings VALUES('ph_rebased', ?)", {stored});
    providers::REBASED.set({{"US:OLD", "2024-11-27"}, {"US:NEW", "2024-11-28"}});  // 201 and 200 days back
    auto got = history::rebase(conn(), D("2025-06-16"));
    EXPECT_EQ(got.size(), 2u) << stored;
    EXPECT_EQ(db::get_setting(conn(), "ph_rebased").value_or(""), R"({"US:NEW":"2024-11-28"})") << stored;
  }
}

// ---- Today's point and trade prices -----------------------------------------------------

TEST_F(Hist, TodaysPointOnASaturdaySkipsSharesOnly) {
  today(D("2025-06-14"));
  for (const char* m : {"TR", "US", "CR", "EB", "FN"}) trade(m, "X", "2025-01-02");
  run("INSERT INTO ret_plans(account_id, country, data) VALUES(1, 'TR', ?)", {R"({"funds": [{"code": "X"}]})"});
  for (const char* m : {"TR", "US", "CR", "EB", "FN", "PF"})
    run("INSERT INTO quotes VALUES(?, 'X', 5, '2025-06-14T10:00:00', 'server', 0)", {m});
  run("INSERT INTO quotes VALUES('FX', 'USDTRY', 38, '2025-06-14T10:00:00', 'manual', 1)");
  EXPECT_EQ(history::record_today(conn()), 5);
  conn().commit();
  std::set<std::string> got;
  for (auto& r : conn().all("SELECT market, source FROM price_history WHERE date='2025-06-14'"))
    got.insert(r.str("market") + "/" + r.str("source"));
  EXPECT_EQ(got, (std::set<std::string>{"CR/live", "EB/live", "FN/live", "PF/live", "FX/live"}));
}

TEST_F(Hist, TodaysPointNeedsAFreshPriceOfAHeldCode) {
  trade("US", "OLD", "2025-01-02");
  trade("US", "ZERO", "2025-01-02");
  trade("US", "SOLD", "2025-01-02");
  trade("US", "SOLD", "2025-02-02", -1);
  trade("US", "MINE", "2025-01-02");
  run("INSERT INTO quotes VALUES('US','OLD',5,'2025-06-13T10:00:00','server',0),('US','ZERO',0,'2025-06-16T10:00:00','server',0),"
      "('US','SOLD',5,'2025-06-16T10:00:00','server',0),('US','MINE',7,'2025-06-16T10:00:00','manual',1),"
      "('US','NULLTS',5,NULL,'server',0)");
  close("US", "MINE", "2025-06-16", 1, "server");
  EXPECT_EQ(history::record_today(conn()), 1);
  auto r = conn().one("SELECT close, source FROM price_history WHERE symbol='MINE' AND date='2025-06-16'");
  EXPECT_DOUBLE_EQ(r->num("close"), 7);
  EXPECT_EQ(r->str("source"), "manual");
}

TEST_F(Hist, TradePointsFollowTheLedger) {
  trade("FN", "AAA", "2025-03-03T09:00:00", 1, 1.5);
  trade("FN", "AAA", "2025-03-03", 1, 1.6);  // entered last: wins
  trade("FN", "AAA", "2025-03-04", 1, 0);
  trade("FN", "AAA", "2025-03-05", 1, 1.7, 1);
  trade("FN", "BBB", "2025-03-03", 1, 2.0);
  trade("PF", "PPP", "2025-03-03", 1, 3.0);
  close("FN", "BBB", "2025-03-03", 1.99, "tefas");
  history::sync_trade_prices(conn());
  auto trade_rows = [&] {
    std::map<std::string, double> out;
    for (auto& r : conn().all("SELECT market, symbol, date, close FROM price_history WHERE source='trade'"))
      out[r.str("market") + ":" + r.str("symbol") + "@" + r.str("date")] = r.num("close");
    return out;
  };
  EXPECT_EQ(trade_rows(), (std::map<std::string, double>{{"FN:AAA@2025-03-03", 1.6}}));
  EXPECT_DOUBLE_EQ(closes("FN", "BBB").at("2025-03-03"), 1.99);
  run("UPDATE trades SET date='2025-03-10', price=1.8 WHERE price=1.6");
  history::sync_trade_prices(conn());
  EXPECT_EQ(trade_rows(), (std::map<std::string, double>{{"FN:AAA@2025-03-03", 1.5}, {"FN:AAA@2025-03-10", 1.8}}));
  run("DELETE FROM trades WHERE market='FN' AND ticker='AAA'");
  history::sync_trade_prices(conn());
  EXPECT_TRUE(trade_rows().empty());
}

// ---- Reads --------------------------------------------------------------------------------

TEST_F(Hist, DayChangeAgainstTheCloseBeforeTheTradingDay) {
  close("US", "A", "2025-06-12", 100);
  close("US", "A", "2025-06-13", 200);  // Friday: the trading day of a weekend price
  close("US", "Z", "2025-06-12", 0);
  close("US", "N", "2025-06-12", -5);
  close("CR", "C", "2025-06-14", 50);
  close("US", "G", "2025-06-06", 100);
  close("US", "H", "2025-06-05", 100);
  struct Case {
    const char* market;
    const char* ticker;
    json price;
    json ts;
    std::optional<double> want;
  } cases[] = {
      {"US", "A", 110, "2025-06-14T12:00:00", 0.1},   // Saturday -> Friday, compared with Thursday
      {"US", "A", 220, "2025-06-16T12:00:00", 0.1},   // Monday, compared with Friday
      {"CR", "C", 55, "2025-06-15T08:00:00", 0.1},    // a coin keeps its Sunday
      {"US", "G", 110, "2025-06-13T12:00:00", 0.1},   // 7 days back
      {"US", "H", 110, "2025-06-13T12:00:00", {}},    // 8 days back
      {"US", "Z", 110, "2025-06-13T12:00:00", {}},    // reference of zero
      {"US", "N", 110, "2025-06-13T12:00:00", {}},    // reference below zero
      {"US", "A", 110, "2025-06-12T12:00:00", {}},    // nothing before
      {"US", "A", 0, "2025-06-16T12:00:00", {}},
      {"US", "A", 110, "", {}},
      {"US", "A", 110, nullptr, {}},
  };
  for (const auto& c : cases) {
    auto got = history::day_change(conn(), c.market, c.ticker, c.price, c.ts);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.ticker << " " << c.ts;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-12) << c.ticker << " " << c.ts;
    }
  }
}

TEST_F(Hist, FundDayChangeUsesTheCloseBeforeAnEqualPrice) {
  close("FN", "F", "2025-06-12", 10);
  close("FN", "F", "2025-06-13", 11);
  close("FN", "F", "2025-06-16", 99, "trade");  // ignored
  close("FN", "ONE", "2025-06-13", 11);
  close("FN", "OLD", "2025-06-07", 10);
  close("FN", "OLD", "2025-06-08", 11);
  struct Case {
    const char* ticker;
    double price;
    std::optional<double> want;
  } cases[] = {
      {"F", 11.0000000000001, 0.1},  // equal within tolerance: against the close before
      {"F", 12.1, 0.1},              // newer than the history: against the newest
      {"ONE", 11, {}},
      {"OLD", 12.1, {}},             // reference 8 days before today
      {"F", 0, {}},
  };
  for (const auto& c : cases) {
    auto got = history::fund_day_change(conn(), c.ticker, c.price);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.ticker;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.ticker;
    }
  }
}

TEST_F(Hist, HoldingRowDayChange) {
  close("US", "A", "2025-06-13", 100);
  close("FN", "F", "2025-06-13", 10);
  close("EB", "B", "2025-06-13", 1);
  struct Case {
    json row;
    bool has;
  } cases[] = {
      {{{"market", "EB"}, {"ticker", "B"}, {"price", 1.1}, {"price_ts", "2025-06-16T10:00:00"}}, false},
      {{{"market", "FN"}, {"ticker", "F"}, {"price", 11}, {"price_source", "manual"}}, false},
      {{{"market", "FN"}, {"ticker", "F"}, {"price", 11}, {"price_source", "trade"}}, false},
      {{{"market", "FN"}, {"ticker", "F"}, {"price", 11}}, false},
      {{{"market", "FN"}, {"ticker", "F"}, {"price", 11}, {"price_source", "tefas"}}, true},
      {{{"market", "US"}, {"ticker", "A"}, {"price", 101}}, false},
      {{{"market", "US"}, {"ticker", "A"}, {"price", nullptr}, {"price_ts", "2025-06-16T10:00:00"}}, false},
      {{{"market", "US"}, {"ticker", "A"}, {"price", 101}, {"price_ts", "2025-06-16T10:00:00"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(history::holding_day_change(conn(), c.row).has_value(), c.has) << c.row;
}

TEST_F(Hist, SeriesAndSparksWindows) {
  close("US", "A", "2025-03-17", 1);  // exactly 91 days before today
  close("US", "A", "2025-03-18", 2);  // exactly 90 days before today
  close("US", "A", "2025-06-16", 3, "live");
  close("FX", "USDTRY", "2025-06-16", 38, "live");
  auto s = history::series(conn(), "US", "A", "2025-03-18");
  EXPECT_EQ(s, (std::vector<std::pair<std::string, double>>{{"2025-03-18", 2}, {"2025-06-16", 3}}));
  EXPECT_EQ(history::series(conn(), "US", "A").size(), 3u);
  EXPECT_TRUE(history::series(conn(), "US", "NONE").empty());
  auto sp = history::sparks(conn());
  EXPECT_EQ(sp.at({"US", "A"}), (std::vector<double>{2, 3}));
  EXPECT_EQ(sp.at({"FX", "USDTRY"}), (std::vector<double>{38}));
}

// ---- Summary ---------------------------------------------------------------------------------

TEST_F(Hist, SummaryOfNothingWanted) {
  json s = history::summary(conn());
  EXPECT_EQ(s, (json{{"holdings", 0}, {"with_history", 0}, {"complete", 0}, {"rows", json::array()}}));
}

TEST_F(Hist, SummaryRowsAndCounts) {
  trade("US", "TEN", "2024-01-02");
  trade("US", "ELEVEN", "2024-01-02");
  trade("US", "NONE", "2024-01-02");
  trade("TR", "ONE", "2024-01-02");
  close("US", "TEN", "2024-01-12", 1);
  close("US", "TEN", "2024-02-12", 1);
  close("US", "ELEVEN", "2024-01-13", 1);
  close("US", "ELEVEN", "2024-02-13", 1);
  close("US", "NONE", "2024-01-02", 1, "trade");
  close("TR", "ONE", "2024-01-02", 1);
  tried({{"US:ELEVEN", {{"ts", "2025-06-16T09:00:00"}, {"ok", false}, {"from", "2023-12-28"}}}});
  json s = history::summary(conn());
  EXPECT_EQ(s["holdings"], 4);
  EXPECT_EQ(s["with_history"], 2);
  EXPECT_EQ(s["complete"], 2);
  std::vector<std::string> order;
  for (auto& r : s["rows"]) order.push_back(r["market"].get<std::string>() + ":" + r["ticker"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"TR:ONE", "US:ELEVEN", "US:NONE", "US:TEN", "BENCH:BIST100", "BENCH:SP500",
                                             "FX:EURTRY", "FX:USDTRY", "MOZ:GOLD"}));
  const json& eleven = s["rows"][1];
  EXPECT_EQ(eleven["complete"], false);
  EXPECT_EQ(eleven["last_ok"], false);
  EXPECT_EQ(eleven["last_try"], "2025-06-16T09:00:00");
  const json& none = s["rows"][2];
  EXPECT_EQ(none["from"], nullptr);
  EXPECT_EQ(none["days"], 0);
  EXPECT_EQ(none["last_try"], nullptr);
  EXPECT_EQ(none["last_ok"], nullptr);
  EXPECT_EQ(s["rows"][4]["label"], "Benchmark");
  EXPECT_EQ(s["rows"][6]["label"], "Exchange rate");
  EXPECT_EQ(s["rows"][0]["label"], nullptr);
}

}  // namespace

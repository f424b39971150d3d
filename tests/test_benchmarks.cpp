// The reference series, the person's choice of them, and the comparison on
// the same money, worked by hand on a small ledger.
#include <gtest/gtest.h>

#include <cmath>

#include "history/benchmarks_compare.hpp"
#include "markets/benchmarks.hpp"
#include "test_ledger_fixture.hpp"

namespace {

using json = benchmarks::json;

// Today is 2024-06-30, one dollar 32 lira.
class Bench : public ledger_test::LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',32,'2024-06-30')");
    conn().commit();
  }
  void series(const char* market, const char* sym, const std::vector<std::pair<const char*, json>>& pts) {
    for (const auto& [d, v] : pts)
      conn().execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close) VALUES(?,?,?,?)",
                     {market, sym, d, v});
    conn().commit();
  }
  void set(const char* k, const std::string& v) {
    db::set_setting(conn(), k, v);
    conn().commit();
  }
  void point(const char* day, double t) {
    conn().execute("INSERT INTO snapshots(date, total_try, total_usd, source) VALUES(?,?,?,'ledger')", {day, t, t / 32});
  }
  int64_t bank(double balance) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',?)",
                   {balance});
    return conn().last_insert_rowid();
  }
  void entry(int64_t acct, const char* date, double amount, const json& kind = nullptr, const json& price = nullptr) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount, kind, price) VALUES(?,?,?,?,?)",
                   {acct, date, amount, kind, price});
  }
  // The hand-worked ledger: 1000 lira on 1 January, 1000 more on 1 February,
  // 500 taken out on 1 April, 2000 today.
  void small_ledger() {
    int64_t b = bank(2000);
    entry(b, "2024-02-01", 1000);
    entry(b, "2024-04-01", -500);
    point("2024-01-01", 1000);
    point("2024-03-01", 2200);
    point("2024-05-01", 1800);
    conn().commit();
  }
  static const json* entry_of(const json& c, const char* id) {
    for (const auto& e : c["benchmarks"])
      if (e["id"] == id) return &e;
    return nullptr;
  }
};

TEST_F(Bench, SeriesValueIsTheLastPointOnOrBefore) {
  series("BENCH", "SP500", {{"2024-03-01", 100.0}, {"2024-03-05", nullptr}, {"2024-04-01", 110.0}});
  benchmarks::Series s(conn(), "SP500");
  EXPECT_EQ(s.first(), "2024-03-01");
  EXPECT_EQ(s.last(), "2024-04-01");
  EXPECT_FALSE(s.value("2024-02-29"));
  EXPECT_EQ(s.value("2024-03-01T23:59:00"), 100.0);
  EXPECT_EQ(s.value("2024-03-31"), 100.0);  // the NULL close is no point
  EXPECT_EQ(s.value("2030-01-01"), 110.0);
  benchmarks::Series none(conn(), "NASDAQ");
  EXPECT_TRUE(none.d().empty());
  EXPECT_FALSE(none.first());
  EXPECT_FALSE(none.last());
}

TEST_F(Bench, DepositRateBecomesTheValueOfOneLira) {
  checks::detail::set_today(checks::day("2024-01-05"));
  series("BENCH", "DEPOSIT", {{"2024-01-01", 36.5}, {"2024-01-03", 73.0}});
  benchmarks::Series s(conn(), "DEPOSIT");
  ASSERT_EQ(s.d().size(), 5u);
  const double want[] = {1.0, 1.001, 1.002001, 1.004005002, 1.004005002 * 1.002};
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(s.v()[i], want[i], 1e-12) << i;
  EXPECT_EQ(s.last(), "2024-01-03");  // the last published rate, not today
  EXPECT_EQ(s.d().back(), "2024-01-05");
}

TEST_F(Bench, PicksKeepAllowedIdsOnceAndRefuseTooMany) {
  json p = benchmarks::set_picks(conn(), json{"SP500", "SP500", "GOLD", "NOPE", 7});
  EXPECT_EQ(p["picked"], (json{"SP500", "GOLD"}));
  EXPECT_EQ(db::get_setting(conn(), "bench_ids"), R"(["SP500", "GOLD"])");
  p = benchmarks::set_picks(conn(), nullptr);
  EXPECT_EQ(db::get_setting(conn(), "bench_ids"), "");
  EXPECT_EQ(p["picked"], p["default"]);
  EXPECT_EQ(p["max"], 6);
  EXPECT_THROW(benchmarks::set_picks(conn(), "GOLD"), checks::Refusal);
  json seven = {"BIST100", "SP500", "GOLD", "CPI", "DEPOSIT", "USCPI", "NASDAQ"};
  EXPECT_THROW(benchmarks::set_picks(conn(), seven), checks::Refusal);
  seven[6] = "SP500";  // six distinct
  EXPECT_EQ(benchmarks::set_picks(conn(), seven)["picked"].size(), 6u);
}

TEST_F(Bench, ChoicesFollowTheTaxHomeAndTurkishHoldings) {
  EXPECT_EQ(benchmarks::choices(conn()),
            (std::vector<std::string>{"BIST100", "SP500", "GOLD", "CPI", "DEPOSIT", "USCPI", "NASDAQ"}));
  EXPECT_EQ(benchmarks::cpi_id(conn()), "CPI");
  set("tax_home", "\"US\"");
  EXPECT_EQ(benchmarks::choices(conn()), (std::vector<std::string>{"SP500", "NASDAQ", "GOLD", "USCPI"}));
  EXPECT_EQ(benchmarks::cpi_id(conn()), "USCPI");
  // A stored pick not allowed now is kept but not shown.
  set("bench_ids", R"(["BIST100"])");
  EXPECT_EQ(benchmarks::order(conn()), (std::vector<std::string>{"SP500", "NASDAQ", "GOLD", "USCPI"}));
  set("bench_ids", "{not json");
  EXPECT_TRUE(benchmarks::saved(conn()).empty());
}

TEST_F(Bench, KeyStateNamesTheWayNotTheKey) {
  json k = benchmarks::key_state(conn());
  EXPECT_EQ(k, (json{{"set", false}, {"via", nullptr}, {"last", nullptr}}));
  set("evds_key", "  secret-key  ");
  series("BENCH", "CPI", {{"2024-05-01", 3000.0}});
  k = benchmarks::key_state(conn());
  EXPECT_EQ(k, (json{{"set", true}, {"via", "key"}, {"last", "2024-05-01"}}));
  EXPECT_EQ(k.dump().find("secret"), std::string::npos);
}

TEST_F(Bench, UsInflationStartsEarlyEnoughForTheLedgerAndAUsProperty) {
  conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('PROPERTY','Flat','USD',1)");
  conn().commit();
  struct Case { const char* d0; const char* want; };
  for (const Case& c : {Case{"2012-05-01", "2010-01-01"}, Case{"2008-05-01", "2008-02-29"}}) {
    auto w = benchmarks::wanted(conn(), checks::day(c.d0));
    EXPECT_EQ(checks::iso(w.at({"BENCH", "USCPI"})), c.want) << c.d0;
  }
  // A saved pick is wanted; a statistics pick is not without a way to fetch it.
  set("bench_ids", R"(["NASDAQ", "CPI"])");
  auto w = benchmarks::wanted(conn(), checks::day("2020-03-03"));
  EXPECT_EQ(checks::iso(w.at({"BENCH", "NASDAQ"})), "2020-01-01");
  EXPECT_FALSE(w.count({"BENCH", "CPI"}));
}

TEST_F(Bench, SameMoneyReplayWorkedByHand) {
  small_ledger();
  set("bench_ids", R"(["BIST100", "CPI"])");
  // A rising index; and inflation with a zero (a gap) and no value after April.
  series("BENCH", "BIST100", {{"2024-01-01", 100.0}, {"2024-02-01", 125.0}, {"2024-04-01", 150.0}, {"2024-06-28", 160.0}});
  series("BENCH", "CPI", {{"2024-01-01", 200.0}, {"2024-02-01", 0.0}, {"2024-03-01", 210.0}, {"2024-04-01", 220.0}});
  set("evds_key", "k");
  json c = benchmarks::compare(conn(), "2024-01-01");
  ASSERT_TRUE(c["ok"].get<bool>()) << c.dump();
  EXPECT_EQ(c["since"], "2024-01-01");
  EXPECT_EQ(c["to"], "2024-06-30");
  EXPECT_EQ(c["days"], 181);
  EXPECT_DOUBLE_EQ(c["start_value"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(c["end_value"].get<double>(), 2000);
  EXPECT_DOUBLE_EQ(c["money_in"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(c["money_out"].get<double>(), 500);
  EXPECT_DOUBLE_EQ(c["you"]["gain"].get<double>(), 500);
  EXPECT_NEAR(c["you"]["twr"].get<double>(), 1.2 * (2300.0 / 2200) * (2000.0 / 1800) - 1, 1e-12);

  // 10 units at 100, 8 more at 125, 3⅓ sold at 150, worth 160 each at the end.
  const json* b = entry_of(c, "BIST100");
  ASSERT_TRUE(b);
  const double units = 10 + 8 - 500.0 / 150;
  EXPECT_NEAR((*b)["end_value"].get<double>(), units * 160, 1e-9);
  EXPECT_NEAR((*b)["diff"].get<double>(), 2000 - units * 160, 1e-9);
  EXPECT_NEAR((*b)["level"].get<double>(), 0.6, 1e-12);
  EXPECT_TRUE((*b)["gap"].is_null());
  EXPECT_EQ((*b)["path"][1], (json{"2024-03-01", 0.25, 18 * 125.0}));
  EXPECT_NEAR((*b)["path"].back()[2].get<double>(), units * 160, 1e-9);

  // The zero on 1 February buys at the last good level, 200; flat after April.
  const json* i = entry_of(c, "CPI");
  ASSERT_TRUE(i);
  EXPECT_NEAR((*i)["end_value"].get<double>(), (5 + 5 - 500.0 / 220) * 220, 1e-9);
  EXPECT_EQ((*i)["gap"], (json{{"from", "2024-04-01"}, {"to", "2024-06-30"}}));
  ASSERT_TRUE(c.contains("real"));
  EXPECT_NEAR(c["real"]["pct"].get<double>(),
              (1 + c["you"]["pct"].get<double>()) / (1 + (*i)["pct"].get<double>()) - 1, 1e-12);
  EXPECT_EQ(c["real"]["against"], "CPI");
}

TEST_F(Bench, SeriesThatCannotBeMeasuredSayWhy) {
  small_ledger();
  set("bench_ids", R"(["BIST100", "SP500", "CPI"])");
  series("BENCH", "BIST100", {{"2024-01-09", 100.0}});  // 8 days after the start
  json c = benchmarks::compare(conn(), "2024-01-01");
  EXPECT_EQ((*entry_of(c, "BIST100"))["missing"], "start");
  EXPECT_EQ((*entry_of(c, "SP500"))["missing"], "history");
  EXPECT_EQ((*entry_of(c, "CPI"))["missing"], "server");
  EXPECT_FALSE(c.contains("real"));
  // Seven days late still measures, the first value standing in before it.
  series("BENCH", "BIST100", {{"2024-01-08", 100.0}});
  EXPECT_TRUE(entry_of(benchmarks::compare(conn(), "2024-01-01"), "BIST100")->contains("pct"));
}

TEST_F(Bench, CompareRefusals) {
  EXPECT_THROW(benchmarks::compare(conn(), "2024-01-01", "", "XYZ"), checks::Refusal);
  json c = benchmarks::compare(conn(), "2024-01-01");
  EXPECT_EQ(c, (json{{"ok", false},
                     {"why", "Not enough history yet: the chart needs history points, which are built from your "
                             "ledger."}}));
  small_ledger();
  c = benchmarks::compare(conn(), "2024-06-30");
  EXPECT_EQ(c["why"], "Choose a longer range: there is no history point after the start.");
  c = benchmarks::compare(conn(), "2024-01-01", "", "GBP");
  EXPECT_EQ(c["why"], "No exchange rate for GBP yet. Refresh prices to get it.");
}

TEST_F(Bench, SameMoneyAgainstPriceLines) {
  small_ledger();
  auto flat = [](std::string_view) -> std::optional<double> { return 5.0; };
  auto hole = [](std::string_view d) -> std::optional<double> {
    if (d == "2024-04-01") return std::nullopt;
    return 5.0;
  };
  auto zero = [](std::string_view) -> std::optional<double> { return 0.0; };
  json r = benchmarks::same_money(conn(), "2024-02-15", "TRY", {{"flat", flat}, {"hole", hole}, {"zero", zero}});
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["since"], "2024-01-01");
  // A flat price ends at the start value plus the net flows; its diff is the gain.
  EXPECT_DOUBLE_EQ(r["rows"]["flat"]["end_value"].get<double>(), 1000 + 1000 - 500);
  EXPECT_DOUBLE_EQ(r["rows"]["flat"]["diff"].get<double>(), r["you"]["gain"].get<double>());
  EXPECT_TRUE(r["rows"]["hole"].is_null());
  EXPECT_TRUE(r["rows"]["zero"].is_null());
  EXPECT_TRUE(benchmarks::same_money(conn(), "2024-06-30", "TRY", {}).is_null());
}

TEST_F(Bench, LabelFlowsOfTradesDividendsAndAccounts) {
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee, tax) VALUES('US','2024-01-10','AAPL',10,5,1,NULL),"
                 "('US','2024-02-10','AAPL',-10,5,1,0.5),('US','2024-02-11','AAPL',1,5,0,0)");
  conn().execute("UPDATE trades SET income=1 WHERE date='2024-02-11'");  // a reward: no flow
  conn().execute("INSERT INTO dividends(market, ticker, amount, pay_date, source) VALUES('US','AAPL',120,'2024-02-20',"
                 "'manual'),('US','AAPL',50,'2024-02-21','import'),('US','AAPL',9,NULL,'manual')");
  int64_t b = bank(0);
  entry(b, "2024-03-01", 100);
  entry(b, "2024-03-02", 7, "interest");
  conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('GOLD','Gold','TRY',0)");
  int64_t g = conn().last_insert_rowid();
  entry(g, "2024-03-03", 10, nullptr, 2500.0);
  entry(g, "2024-03-04", 2, nullptr, nullptr);  // no price: the day's gold price
  series("MOZ", "GOLD", {{"2024-03-01", 2000.0}});
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY','2024-03-01',31)");
  conn().commit();
  auto f = benchmarks::label_flows(conn(), {"h:US/AAPL", "a:" + std::to_string(b), "a:" + std::to_string(g), "a:999"});
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], (benchmarks::LabelFlow{"2024-01-10", 51.0, "USD"}));
  EXPECT_EQ(f[1], (benchmarks::LabelFlow{"2024-02-10", -48.5, "USD"}));
  EXPECT_EQ(f[2], (benchmarks::LabelFlow{"2024-02-20", -120.0, "USD"}));
  EXPECT_EQ(f[3], (benchmarks::LabelFlow{"2024-03-01", 100.0, "TRY"}));
  EXPECT_EQ(f[4], (benchmarks::LabelFlow{"2024-03-03", 25000.0, "TRY"}));
  EXPECT_EQ(f[5].day, "2024-03-04");
  EXPECT_GT(f[5].amount, 0.0);  // never zero: that would show the grams as pure gain
}

}  // namespace

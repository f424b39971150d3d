// Returns over fixed periods and ranges, and the change in net worth explained,
// measured from stored history points.
#include <gtest/gtest.h>

#include "history/returns.hpp"
#include "test_ledger_fixture.hpp"
#include "valuation/calc.hpp"

namespace {

using returns::json;

// Today is 2024-06-30 unless a test says otherwise.
class RangeTest : public ledger_test::LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',32,'2024-06-30')");
  }
  void rate(const char* day, double usd) {
    conn().execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY',?,?)",
                   {day, usd});
  }
  void point(const char* day, double t, double u, const char* source = "ledger") {
    conn().execute("INSERT INTO snapshots(date, total_try, total_usd, source) VALUES(?,?,?,?)", {day, t, u, source});
  }
  void bucket(const char* day, const char* name, double t, double u) {
    conn().execute("INSERT INTO snapshot_buckets(date, bucket, value_try, value_usd) VALUES(?,?,?,?)",
                   {day, name, t, u});
  }
  int64_t account(const char* kind, const char* cur, double amount = 0) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES(?,?,?,?)", {kind, kind, cur, amount});
    return conn().last_insert_rowid();
  }
  void entry(int64_t acct, const char* date, double amount, const json& kind = nullptr) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?,?,?,?)",
                   {acct, date, amount, kind});
  }
  static calc::NetWorth worth(double total_try, double usdtry, double property = 0, bool counted = true) {
    calc::NetWorth nw;
    nw.fx.usdtry = usdtry;
    nw.fx.ok = true;
    nw.total_try = total_try;
    nw.total_usd = total_try / usdtry;
    nw.property_try = property;
    nw.property_counted = counted;
    return nw;
  }
  void commit() { conn().commit(); }
};

TEST_F(RangeTest, PeriodsStartAtTheLastPointOnOrBeforeEachFirstDay) {
  struct Case {
    const char* today;
    std::vector<const char*> points;  // dated before today unless noted
    const char *d1, *w1, *m1, *ytd, *y1, *all;
  };
  for (const Case& c : std::vector<Case>{
           // 29 February: a year back is 28 February; today's own stored point never starts a period.
           {"2024-02-29",
            {"2023-02-24", "2023-02-28", "2023-12-29", "2023-12-31", "2024-01-29", "2024-02-22", "2024-02-28",
             "2024-02-29"},
            "2024-02-28", "2024-02-22", "2024-01-29", "2023-12-31", "2023-02-28", "2023-02-24"},
           // 31 March: a month back is the last day of February.
           {"2024-03-31",
            {"2023-03-31", "2023-12-29", "2024-02-23", "2024-02-29", "2024-03-22", "2024-03-29"},
            "2024-03-29", "2024-03-22", "2024-02-29", "2023-12-29", "2023-03-31", "2023-03-31"},
           // A Monday: 1D starts at Friday's point; a short history starts every period at its first point.
           {"2024-01-08", {"2023-12-01", "2024-01-05"}, "2024-01-05", "2023-12-01", "2023-12-01", "2023-12-01",
            "2023-12-01", "2023-12-01"},
       }) {
    conn().execute("DELETE FROM snapshots");
    for (const char* d : c.points) point(d, 1000, 1000 / 32.0);
    commit();
    calc::NetWorth nw = worth(1100, 32);
    json r = returns::periods(conn(), checks::day(c.today), &nw);
    std::vector<std::string> since;
    for (const auto& [k, v] : r.items()) since.push_back(v["since"]);
    EXPECT_EQ(since, (std::vector<std::string>{c.d1, c.w1, c.m1, c.ytd, c.y1, c.all})) << c.today;
    EXPECT_EQ(r["1D"]["to"], c.today);
  }
}

TEST_F(RangeTest, PeriodsLeavePensionsAndPropertyOutOfBothEnds) {
  int64_t plan = account("BES", "TRY", 300);
  entry(plan, "2024-01-01", 200);
  entry(plan, "2024-06-01", 100);
  point("2024-06-28", 1500, 1500 / 32.0);  // 300 of it paid into the plan, 200 the property
  bucket("2024-06-28", "property", 200, 200 / 32.0);
  commit();
  // Today: 1300 of stocks, 300 in the plan, 400 of property.
  calc::NetWorth nw = worth(2000, 32, 400);
  json r = returns::periods(conn(), checks::day("2024-06-30"), &nw);
  json d = r["1D"];
  EXPECT_EQ(d["since"], "2024-06-28");
  EXPECT_DOUBLE_EQ(d["try"]["gain"].get<double>(), 1300 - 1000);
  EXPECT_NEAR(d["try"]["pct"].get<double>(), 0.3, 1e-9);
  EXPECT_NEAR(d["usd"]["pct"].get<double>(), 0.3, 1e-9);
  // Property that does not count: only the plan comes off today's value.
  calc::NetWorth off = worth(1600, 32, 400, false);
  EXPECT_DOUBLE_EQ(returns::end_value(conn(), off).first, 1300);
  EXPECT_DOUBLE_EQ(returns::prop_now(off), 0);
}

TEST_F(RangeTest, PeriodsNeedAPointAndADollarRate) {
  calc::NetWorth nw = worth(1000, 32);
  EXPECT_EQ(returns::periods(conn(), checks::day("2024-06-30"), &nw), json::object());
  point("2024-06-28", 1000, 31.25);
  commit();
  nw.fx.ok = false;
  EXPECT_EQ(returns::periods(conn(), checks::day("2024-06-30"), &nw), json::object());
}

// The lira and dollar sides each take their amounts at their own day's rates.
TEST_F(RangeTest, BetweenPastPointsTakesEachFlowAtItsDaysRate) {
  rate("2024-01-05", 30);
  rate("2024-01-10", 31);
  rate("2024-02-02", 32);
  int64_t bank = account("TRY_DEMAND", "TRY");
  entry(bank, "2024-01-05", 999);  // on the start day: inside the start value
  entry(bank, "2024-01-10", 310);
  entry(bank, "2024-02-02", 64);   // on the end day: a flow of the range
  point("2024-01-05", 3000, 100);
  point("2024-02-02", 3500, 3500 / 32.0);
  commit();
  json r = returns::between(conn(), "2024-01-07", "2024-02-05");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["since"], "2024-01-05");
  EXPECT_EQ(r["to"], "2024-02-02");
  EXPECT_EQ(r["days"], 28);
  EXPECT_DOUBLE_EQ(r["try"]["flows"].get<double>(), 374);
  EXPECT_DOUBLE_EQ(r["usd"]["flows"].get<double>(), 10 + 2);
  EXPECT_NEAR(r["try"]["gain"].get<double>(), 3500 - 3000 - 374, 1e-9);
  EXPECT_NEAR(r["usd"]["gain"].get<double>(), 3500 / 32.0 - 100 - 12, 1e-9);
  EXPECT_EQ(r["try"]["method"], "money-weighted");
  EXPECT_FALSE(r.contains("x"));
}

TEST_F(RangeTest, BetweenEndsTodayOrGivesNull) {
  EXPECT_TRUE(returns::between(conn(), "2024-01-01").is_null());  // nothing stored
  account("TRY_DEMAND", "TRY", 1600);
  point("2024-01-05", 1000, 1000 / 32.0);
  point("2024-03-01", 1200, 1200 / 32.0);
  commit();
  // An end after today, or none, is today's value.
  for (const char* end : {"", "2025-01-01"}) {
    json r = returns::between(conn(), "2024-02-01", end);
    ASSERT_TRUE(r.is_object()) << end;
    EXPECT_EQ(r["since"], "2024-01-05");
    EXPECT_EQ(r["to"], "2024-06-30");
    EXPECT_DOUBLE_EQ(r["try"]["gain"].get<double>(), 600);
  }
  // A start after the last point starts there; an end before the first point
  // ends on the start point.
  EXPECT_EQ(returns::between(conn(), "2024-05-01")["since"], "2024-03-01");
  EXPECT_TRUE(returns::between(conn(), "2023-01-01", "2023-06-01").is_null());
  EXPECT_TRUE(returns::between(conn(), "2024-01-10", "2024-02-20").is_null());  // one gap between points
}

TEST_F(RangeTest, ThirdCurrencyOfThePairGivesX) {
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','EURTRY','2024-01-05',33),"
                 "('FX','EURTRY','2024-02-02',35)");
  point("2024-01-05", 3300, 110);
  point("2024-02-02", 3500, 3500 / 32.0);
  conn().execute("INSERT OR REPLACE INTO settings(key, value) VALUES('ccy_pair', ?)",
                 {R"({"main": "TRY", "beside": "EUR"})"});
  commit();
  json r = returns::between(conn(), "2024-01-05", "2024-02-02");
  ASSERT_TRUE(r.contains("x")) << r.dump();
  EXPECT_NEAR(r["x"]["pct"].get<double>(), (3500 / 35.0) / (3300 / 33.0) - 1, 1e-9);
}

// ---- The change explained -------------------------------------------------------------

class ExplainTest : public RangeTest {
 protected:
  void SetUp() override {
    RangeTest::SetUp();
    rate("2024-01-05", 30);
    rate("2024-01-10", 30);
    rate("2024-01-11", 30);
    rate("2024-02-02", 32);
    bank_ = account("TRY_DEMAND", "TRY");
    point("2024-01-05", 3000, 100);
    bucket("2024-01-05", "us", 1500, 50);
    bucket("2024-01-05", "tr", 600, 20);
    bucket("2024-01-05", "cash", 900, 30);
    point("2024-02-02", 3600, 3600 / 32.0);
  }
  int64_t bank_ = 0;
};

void expect_adds_up(const json& side) {
  double lines = 0;
  for (const char* k : {"market", "flows", "income", "currency", "bes", "property", "debts"})
    lines += side[k].get<double>();
  EXPECT_NEAR(lines, side["change"].get<double>(), 1e-9) << side.dump();
}

TEST_F(ExplainTest, SplitsTheChangeIntoItsLines) {
  entry(bank_, "2024-01-05", 777);               // on the start day: in the start value
  entry(bank_, "2024-01-10", 300);               // money added
  entry(bank_, "2024-01-11", 3000, "opening");   // already mine, no money added
  entry(bank_, "2024-01-11", -150);              // money taken out
  entry(bank_, "2024-02-02", 20, "interest");    // income, not a flow
  entry(bank_, "2024-02-02", 64);                // on the end day: counted
  commit();
  json e = returns::explain(conn(), "2024-01-05", "2024-02-02");
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e["since"], "2024-01-05");
  EXPECT_EQ(e["to"], "2024-02-02");
  EXPECT_EQ(e["approx"], true);
  EXPECT_EQ(e["rates"], (json{{"from", 30.0}, {"to", 32.0}}));
  EXPECT_EQ(e["pair_rates"]["name"], "USD/TRY");
  EXPECT_EQ(e["split_known"], true);
  const json& t = e["try"];
  EXPECT_DOUBLE_EQ(t["change"].get<double>(), 600);
  EXPECT_DOUBLE_EQ(t["flows"].get<double>(), 300 + 2850 + 64);
  EXPECT_DOUBLE_EQ(t["added"].get<double>(), 364);
  EXPECT_DOUBLE_EQ(t["taken"].get<double>(), -150);
  EXPECT_DOUBLE_EQ(t["opened"].get<double>(), 3000);
  EXPECT_DOUBLE_EQ(t["income"].get<double>(), 20);
  EXPECT_EQ(t["by_kind"], (json{{"interest", 20.0}}));
  // No cash account today: the cash bucket moves with the lira.
  EXPECT_NEAR(t["currency"].get<double>(), 1500 * (32.0 / 30 - 1), 1e-9);
  EXPECT_NEAR(e["usd"]["currency"].get<double>(), (20 + 30) * (30.0 / 32 - 1), 1e-9);
  expect_adds_up(t);
  expect_adds_up(e["usd"]);
}

TEST_F(ExplainTest, CashShareFollowsTodaysCashAccounts) {
  account("USD_DEMAND", "USD", 100);  // 3200 lira today
  account("TRY_DEMAND", "TRY", 800);
  commit();
  EXPECT_NEAR(returns::cash_usd_share(conn()), 0.8, 1e-9);
  json e = returns::explain(conn(), "2024-01-05", "2024-02-02");
  EXPECT_NEAR(e["try"]["currency"].get<double>(), (1500 + 900 * 0.8) * (32.0 / 30 - 1), 1e-9);
}

TEST_F(ExplainTest, WithoutAStoredSplitTheMarketHoldsTheWholeMove) {
  conn().execute("DELETE FROM snapshot_buckets");
  commit();
  json e = returns::explain(conn(), "2024-01-05", "2024-02-02");
  EXPECT_EQ(e["split_known"], false);
  EXPECT_EQ(e["try"]["currency"], 0.0);
  EXPECT_EQ(e["usd"]["currency"], 0.0);
  EXPECT_DOUBLE_EQ(e["try"]["market"].get<double>(), 600);
  EXPECT_EQ(e["try"]["by_kind"], json::object());
}

TEST_F(ExplainTest, DebtsOwedAtBothEndsHaveTheirLine) {
  // One owed all along, one taken on inside the range.
  conn().execute(
      "INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) VALUES"
      "('other','Loan','TRY',900,'2024-01-01',0,0),('other','Friend','TRY',260,'2024-01-20',0,0)");
  commit();
  json e = returns::explain(conn(), "2024-01-05", "2024-02-02");
  EXPECT_DOUBLE_EQ(e["try"]["start"].get<double>(), 2100);
  EXPECT_DOUBLE_EQ(e["try"]["debts_start"].get<double>(), 900);
  EXPECT_DOUBLE_EQ(e["try"]["debts_end"].get<double>(), 1160);
  EXPECT_DOUBLE_EQ(e["try"]["debts"].get<double>(), -260);
  EXPECT_DOUBLE_EQ(e["usd"]["debts_end"].get<double>(), 1160 / 32.0);
  expect_adds_up(e["try"]);
  expect_adds_up(e["usd"]);
}

TEST_F(ExplainTest, PensionAndPropertyHaveLinesOfTheirOwn) {
  int64_t plan = account("BES", "TRY");
  entry(plan, "2024-01-01", 300);
  entry(plan, "2024-01-20", 100);
  bucket("2024-01-05", "property", 500, 500 / 30.0);
  bucket("2024-02-02", "property", 800, 25);
  commit();
  json e = returns::explain(conn(), "2024-01-05", "2024-02-02");
  const json& t = e["try"];
  EXPECT_DOUBLE_EQ(t["start"].get<double>(), 3000);
  EXPECT_DOUBLE_EQ(t["end"].get<double>(), 3600);
  EXPECT_DOUBLE_EQ(t["bes"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(t["property"].get<double>(), 300);
  EXPECT_DOUBLE_EQ(t["flows"].get<double>(), 0);  // neither plan nor property entries are flows
  EXPECT_NEAR(e["usd"]["property"].get<double>(), 25 - 500 / 30.0, 1e-9);
  expect_adds_up(t);
  expect_adds_up(e["usd"]);
}

TEST_F(ExplainTest, RangesThatCannotBeExplained) {
  point("2024-03-01", 4000, 125);
  commit();
  EXPECT_TRUE(returns::explain(conn(), "2024-02-10", "2024-02-20").is_null());  // one gap
  EXPECT_TRUE(returns::explain(conn(), "2024-03-01", "2024-01-10").is_null());  // end before start
  // A start before every point explains from the first one.
  EXPECT_EQ(returns::explain(conn(), "2020-01-01", "2024-02-02")["since"], "2024-01-05");
  // Ending today: today's net worth, and today's flows count.
  entry(bank_, "2024-06-30", 50);
  commit();
  json e = returns::explain(conn(), "2024-03-05");
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e["since"], "2024-03-01");
  EXPECT_EQ(e["to"], "2024-06-30");
  EXPECT_DOUBLE_EQ(e["try"]["flows"].get<double>(), 50);
  EXPECT_EQ(e["rates"]["to"], 32.0);
  expect_adds_up(e["try"]);
}

// ---- Income and opening values -----------------------------------------------------------

TEST_F(RangeTest, IncomeListTakesEachKindInItsCurrency) {
  rate("2024-03-01", 40);
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','EURTRY','2024-03-01',44)");
  conn().execute("INSERT INTO bonds(ticker, currency) VALUES('EUB','EUR'),('USB','USD')");
  conn().execute(
      "INSERT INTO dividends(market, ticker, pay_date, amount, source) VALUES"
      "('TR','AAA','2024-03-01',100,'auto'),('EB','EUB','2024-03-01',10,'manual'),"
      "('EB','USB','2024-03-01',10,'manual'),('EB','NOBOND','2024-03-01T10:00',1,'manual'),"
      "('XX','ZZ','2024-03-01',40,'manual'),('TR','BBB','',5,'manual'),('TR','CCC',NULL,5,'manual'),"
      "('TR','DDD','2024-03-01',NULL,'manual')");
  int64_t bank = account("USD_DEMAND", "USD"), bes = account("BES", "TRY"), ret = account("US_RET", "USD");
  entry(bank, "2024-03-01", 2, "interest");
  entry(bes, "2024-03-01", 9, "interest");
  entry(ret, "2024-03-01", 9, "interest");
  conn().execute("INSERT INTO trades(market, ticker, date, qty, price, income) VALUES"
                 "('CR','ETH','2024-03-01',0.5,2,1),('CR','ETH','2024-02-01',1,NULL,1),('ZZ','Q','2024-03-01',1,1,1)");
  commit();
  auto got = returns::income_list(conn());
  std::vector<std::tuple<std::string, double, std::string>> want = {
      {"2024-03-01", 100, "dividend"}, {"2024-03-01", 440, "coupon"}, {"2024-03-01", 400, "coupon"},
      {"2024-03-01", 40, "coupon"},    {"2024-03-01", 40, "dividend"}, {"2024-03-01", 80, "interest"},
      {"2024-03-01", 40, "staking"},   {"2024-03-01", 40, "staking"}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].date, std::get<0>(want[i])) << i;
    EXPECT_DOUBLE_EQ(got[i].amount_try, std::get<1>(want[i])) << i;
    EXPECT_DOUBLE_EQ(got[i].amount_usd, std::get<1>(want[i]) / 40) << i;
    EXPECT_EQ(got[i].what, std::get<2>(want[i])) << i;
  }
}

TEST_F(RangeTest, OpeningValuesFromTheRegisterAndFromOutsideIt) {
  rate("2024-03-01", 40);
  int64_t bank = account("TRY_DEMAND", "TRY"), house = account("PROPERTY", "TRY");
  int64_t valued = account("BES", "TRY"), paid = account("BES", "TRY");
  account("BES", "TRY", 700);  // no entry and no plan record: nothing
  entry(bank, "2024-03-01", 1000, "opening");
  entry(house, "2024-03-01", 4000, "opening");
  entry(house, "2024-03-05", 0, "opening");
  entry(valued, "2024-02-01", 50000, "opening");
  entry(paid, "2024-02-01", 100);  // first a payment: its later opening is no opening value
  entry(paid, "2024-02-02", 500, "opening");
  commit();
  auto outside = returns::outside_openings(conn());
  ASSERT_EQ(outside.size(), 3u);
  EXPECT_EQ(outside[0].date, "2024-02-01");
  EXPECT_DOUBLE_EQ(outside[0].amount_try, 50000);
  EXPECT_EQ(outside[1].date, "2024-03-01");
  EXPECT_DOUBLE_EQ(outside[1].amount_usd, 100);
  EXPECT_DOUBLE_EQ(outside[2].amount_try, 0);  // a property opened at nothing still counts
  // Where the plan's value path knows the day, the plan's value counts.
  returns::ValuePath path = [&](db::Conn&, int64_t id) -> returns::PlanValue {
    if (id != valued) return {};
    return [](std::string_view) -> std::optional<double> { return 53000.0; };
  };
  EXPECT_DOUBLE_EQ(returns::outside_openings(conn(), std::nullopt, path)[0].amount_try, 53000);
  // Summed by day with the register's openings.
  auto days = returns::openings(conn());
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[1], (returns::DayNet{"2024-03-01", 5000, 125}));
  // Property that does not count in net worth gives no opening value.
  conn().execute("INSERT OR REPLACE INTO settings(key, value) VALUES('realestate_nw','\"off\"')");
  commit();
  EXPECT_EQ(returns::outside_openings(conn()).size(), 1u);
}

}  // namespace

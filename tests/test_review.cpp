// The review of a month or a year on a hand-worked ledger, its periods and
// side sums, and the fees summary with the funds' yearly fees.
#include <gtest/gtest.h>

#include "analysis/fees.hpp"
#include "analysis/holdinfo.hpp"
#include "analysis/review.hpp"
#include "test_ledger_fixture.hpp"

namespace {

using json = review::json;

// Today is 2024-06-30, one dollar 32 lira.
class Review : public ledger_test::LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',32,'2024-06-30')");
    conn().commit();
  }
  void close(const char* ticker, const char* day, double c) {
    conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('US',?,?,?)", {ticker, day, c});
  }
  void quote(const char* ticker, double p) {
    conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('US',?,?,'2024-06-30T10:00:00')", {ticker, p});
  }
  void point(const char* day, double t) {
    conn().execute("INSERT INTO snapshots(date, total_try, total_usd, source) VALUES(?,?,?,'ledger')", {day, t, t / 32});
  }
  std::string refusal(std::string_view kind, std::optional<std::string> key) {
    try {
      review::period(conn(), kind, key);
    } catch (const checks::Refusal& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(Review, PeriodBounds) {
  using review::detail::range;
  struct Case { const char* kind; const char* key; const char* today; const char* d0; const char* d1; };
  for (const Case& c : std::initializer_list<Case>{
           {"month", "2024-02", "2025-06-01", "2024-01-31", "2024-02-29"},
           {"month", "2025-06", "2025-06-10", "2025-05-31", "2025-06-10"},
           {"month", "2024-3", "2025-06-10", "2024-02-29", "2024-03-31"},
           {"month", "202403", "2025-06-10", "2024-02-29", "2024-03-31"},
           {"year", "2024", "2025-01-05", "2023-12-31", "2024-12-31"},
           {"year", "2025", "2025-01-05", "2024-12-31", "2025-01-05"}}) {
    auto [d0, d1] = range(c.kind, c.key, checks::day(c.today));
    EXPECT_EQ(checks::iso(d0), c.d0) << c.key;
    EXPECT_EQ(checks::iso(d1), c.d1) << c.key;
  }
  for (const char* k : {"2024-13", "March", "0001-01", ""}) EXPECT_ANY_THROW(range("month", k, checks::day("2025-01-01"))) << k;
  for (const char* k : {"1", "10000", "123456789012"}) EXPECT_ANY_THROW(range("year", k, checks::day("2025-01-01"))) << k;
  EXPECT_EQ(review::last_month(checks::day("2025-01-31")), "2024-12");
}

TEST_F(Review, RefusalsComeBeforeAnyRead) {
  EXPECT_EQ(refusal("week", "2024-01"), "A review is of a month or a year");
  EXPECT_EQ(refusal("Month", std::nullopt), "A review is of a month or a year");
  EXPECT_EQ(refusal("month", "2024-13"), "Give the month as YYYY-MM or the year as YYYY");
  EXPECT_EQ(refusal("month", "2024-07"), "That period has not started yet");
  EXPECT_EQ(refusal("year", "2099"), "That period has not started yet");
}

TEST_F(Review, MonthWorkedByHand) {
  conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',100)");
  const int64_t bank = conn().last_insert_rowid();
  conn().execute("INSERT INTO account_tx(account_id, date, amount) VALUES(?,'2024-04-30',999),(?,'2024-05-10',300)",
                 {bank, bank});
  point("2024-04-30", 1500);
  point("2024-05-31", 2000);
  trade("Buy", "AAPL", 10, "2024-01-10", 100.0);
  trade("Buy", "MSFT", 5, "2024-01-10", 200.0);
  trade("Buy", "GOOG", 1, "2024-01-10", 10.0);
  trade("Buy", "NVDA", 1, "2024-06-01", 10.0);  // bought after the month
  close("AAPL", "2024-04-30", 100);
  close("AAPL", "2024-05-31", 120);
  close("MSFT", "2024-04-26", 200);  // Friday before: within the look-back
  close("MSFT", "2024-05-31", 190);
  close("GOOG", "2024-03-01", 10);  // months old: no price of the month's start
  close("GOOG", "2024-05-31", 30);
  close("NVDA", "2024-04-30", 1);
  close("NVDA", "2024-05-31", 50);
  quote("AAPL", 125);
  quote("MSFT", 195);
  quote("GOOG", 30);
  quote("NVDA", 50);
  conn().commit();
  json r = review::period(conn(), "month", std::string("2024-05"));
  EXPECT_EQ(r["title"], "May 2024");
  EXPECT_EQ(r["from"], "2024-04-30");
  EXPECT_EQ(r["to"], "2024-05-31");
  EXPECT_EQ(r["partial"], false);
  EXPECT_EQ(r["start"], (json{{"try", 1500.0}, {"usd", 1500.0 / 32}, {"date", "2024-04-30"}}));
  EXPECT_EQ(r["end"]["try"], 2000.0);
  // The deposit on the start day belongs to the month before.
  EXPECT_DOUBLE_EQ(r["added"]["try"].get<double>(), 300);
  EXPECT_FALSE(r["added"].contains("x"));
  EXPECT_TRUE(r["debts"].is_null());
  EXPECT_NEAR(r["return"]["try"]["gain"].get<double>(), 2000 - 1500 - 300, 1e-9);
  EXPECT_TRUE(r["inflation"].is_null());
  EXPECT_EQ(r["counts"]["buys"], 0);
  // AAPL rose 20 %, MSFT fell 5 %; GOOG's only close before the month is too old.
  EXPECT_EQ(r["best"]["ticker"], "AAPL");
  EXPECT_NEAR(r["best"]["pct"].get<double>(), 0.2, 1e-12);
  EXPECT_NEAR(r["best"]["try"].get<double>(), 10 * 125 * 32 * (20.0 / 125), 1e-6);
  EXPECT_EQ(r["worst"]["ticker"], "MSFT");
  EXPECT_NEAR(r["worst"]["pct"].get<double>(), -0.05, 1e-12);
  EXPECT_EQ(r["months"].front(), "2024-06");
  EXPECT_EQ(r["first_month"], "2024-01");
  EXPECT_EQ(r["this_month"], "2024-06");
}

TEST_F(Review, InflationAndRealReturn) {
  conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',1100)");
  point("2024-04-30", 1000);
  point("2024-05-31", 1100);
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('BENCH','CPI','2024-04-01',100)");
  conn().commit();
  // May's index is not out, and May is over: no inflation yet.
  json r = review::period(conn(), "month", std::string("2024-05"));
  EXPECT_TRUE(r["inflation"].is_null());
  EXPECT_TRUE(r["real"].is_null());
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('BENCH','CPI','2024-05-01',104)");
  conn().commit();
  r = review::period(conn(), "month", std::string("2024-05"));
  EXPECT_NEAR(r["inflation"].get<double>(), 0.04, 1e-12);
  EXPECT_NEAR(r["return"]["try"]["pct"].get<double>(), 0.1, 1e-9);
  EXPECT_NEAR(r["real"].get<double>(), 1.1 / 1.04 - 1, 1e-9);
  EXPECT_EQ(r["evds_on"], false);
}

TEST_F(Review, CloseLooksBackOnlyAFewDays) {
  close("AAPL", "2024-03-20", 12.5);
  close("AAPL", "2024-03-28", 0);
  conn().commit();
  EXPECT_EQ(review::detail::close(conn(), "US", "AAPL", "2024-03-30"), 12.5);
  EXPECT_EQ(review::detail::close(conn(), "US", "AAPL", "2024-03-30T10:00"), 12.5);
  EXPECT_FALSE(review::detail::close(conn(), "US", "AAPL", "2024-04-01"));  // 12 days old
  EXPECT_FALSE(review::detail::close(conn(), "US", "AAPL", "2024-03-19"));
}

TEST_F(Review, DebtPaid) {
  using review::detail::debt_paid;
  EXPECT_EQ(debt_paid({{"debts_try", 1000.0}, {"debts_usd", 35.0}}, {{"debts_try", 400.0}, {"debts_usd", 12.0}}),
            (json{{"try", 600.0}, {"usd", 23.0}}));
  EXPECT_EQ(debt_paid({{"date", "x"}}, {{"debts_try", 500.0}, {"debts_usd", 15.0}}), (json{{"try", -500.0}, {"usd", -15.0}}));
  EXPECT_TRUE(debt_paid({{"debts_try", 0.0}}, {{"date", "x"}}).is_null());
  EXPECT_TRUE(debt_paid({{"debts_try", 5.0}}, nullptr).is_null());
}

TEST_F(Review, FeesByYearAndFundCosts) {
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY','2024-03-05',31)");
  trade("Buy", "AAPL", 1, "2024-03-05", 100.0, {{"fee", 10.0}});
  conn().execute("INSERT INTO fees(date, amount, currency) VALUES('2023-02-01',50,''),('2023-02-02',-5,'TRY'),"
                 "('2023-02-03',0,'TRY')");
  conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',0)");
  conn().execute("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?,'2023-05-01',-25,'fee')",
                 {conn().last_insert_rowid()});
  conn().commit();
  json s = fees::summary(conn());
  ASSERT_EQ(s["years"].size(), 2u);
  EXPECT_EQ(s["years"][0]["year"], 2024);
  EXPECT_DOUBLE_EQ(s["years"][0]["trade_try"].get<double>(), 310);
  EXPECT_DOUBLE_EQ(s["years"][0]["trade_usd"].get<double>(), 10);
  EXPECT_EQ(s["years"][1]["year"], 2023);
  EXPECT_DOUBLE_EQ(s["years"][1]["other_try"].get<double>(), 75);
  EXPECT_FALSE(s["years"][0].contains("trade_x"));
  EXPECT_TRUE(s["funds"].empty());
  EXPECT_EQ(s["funds_total_try"], 0.0);
}

TEST_F(Review, FundFeeIsAFractionUpToATwentieth) {
  EXPECT_EQ(fees::set_fund_fee(conn(), " tefx ", "0.02"), (json{{"ticker", "TEFX"}, {"fee", 0.02}}));
  EXPECT_EQ(fees::set_fund_fee(conn(), "AAA", 0.2)["fee"], 0.2);
  EXPECT_EQ(fees::set_fund_fee(conn(), "BBB", 0)["fee"], 0.0);
  struct Case { json fee; const char* why; };
  for (const Case& c : std::initializer_list<Case>{{2.5, "A fund's fee a year is between 0% and 20%"},
                                                   {-0.01, "A fund's fee a year is between 0% and 20%"},
                                                   {0.21, "A fund's fee a year is between 0% and 20%"},
                                                   {"abc", "Enter the fee a year as a number, such as 2.5 for 2.5%"},
                                                   {"nan", "A fund's fee a year is between 0% and 20%"}}) {
    try {
      fees::set_fund_fee(conn(), "TEFX", c.fee);
      ADD_FAILURE() << c.fee;
    } catch (const checks::Refusal& e) {
      EXPECT_EQ(std::string(e.what()), c.why) << c.fee;
    }
  }
  EXPECT_THROW(fees::set_fund_fee(conn(), "  ", 0.01), checks::Refusal);
  EXPECT_EQ(fees::fund_fees(conn())["TEFX"], 0.02);
  EXPECT_EQ(fees::set_fund_fee(conn(), "tefx", "")["fee"], nullptr);
  EXPECT_FALSE(fees::fund_fees(conn()).contains("TEFX"));
  // A text value in the setting is ignored and dropped at the next save.
  db::set_setting(conn(), "fund_fees", R"({"X": 0.01, "Y": "bad"})");
  conn().commit();
  EXPECT_EQ(fees::fund_fees(conn()).size(), 1u);
  fees::set_fund_fee(conn(), "Z", 0.03);
  EXPECT_EQ(db::get_setting(conn(), "fund_fees"), R"({"X": 0.01, "Z": 0.03})");
}

}  // namespace

// Money in and out netted by day and added up by month.
#include <gtest/gtest.h>

#include "history/returns.hpp"
#include "test_ledger_fixture.hpp"

namespace {

using returns::Flow;
using returns::json;

TEST(ReturnsDaily, NetsByDayAndDropsDaysWithoutATryFlow) {
  returns::Register rows = {
      {"2024-01-02", 1000, 25, "trade"},   {"2024-01-02", -1000, -25, "settled"},  // paid from broker cash
      {"2024-01-03", 0.004, 3.0, "cash"},                                            // dust in lira, whatever the dollar
      {"2024-01-04", 0.005, 0.0, "cash"},  {"2024-01-05", 0.0051, 0.0, "cash"},
      {"2024-01-06", -250, -6, "cash"},    {"2024-01-01", 40, 1, "cash"},
  };
  EXPECT_EQ(returns::daily(rows), (std::vector<returns::DayNet>{
                                      {"2024-01-01", 40, 1}, {"2024-01-05", 0.0051, 0}, {"2024-01-06", -250, -6}}));
  EXPECT_TRUE(returns::daily({}).empty());
}

TEST(ReturnsSplit, NamesOpeningsAndIncomeKeptOutside) {
  struct Case {
    const char* name;
    returns::Register rows;
    double total, opening, outside;
  };
  for (const Case& c : std::vector<Case>{
           {"income alone", {{"d", -100, -2, "income"}}, -100, 0, -100},
           {"income beside a deposit", {{"d", -100, -2, "income"}, {"d", 300, 6, "cash"}}, 200, 0, 0},
           {"income beside a withdrawal", {{"d", -100, -2, "income"}, {"d", -50, -1, "cash"}}, -150, 0, -100},
           {"income partly paid in", {{"d", -100, -2, "income"}, {"d", 40, 1, "cash"}}, -60, 0, -60},
           {"income paid into broker cash", {{"d", -100, -2, "income"}, {"d", 100, 2, "settled"}}, 0, 0, 0},
           {"positive income", {{"d", 20, 0.5, "income"}}, 20, 0, 0},
           {"opening beside a deposit", {{"d", 5000, 100, "opening"}, {"d", 200, 4, "cash"}}, 5200, 5000, 0},
           {"in and out on one day", {{"d", 1000, 20, "trade"}, {"d", -1000, -20, "settled"}}, 0, 0, 0},
       }) {
    auto s = returns::split(c.rows);
    ASSERT_EQ(s.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(s[0].second.t, c.total) << c.name;
    EXPECT_DOUBLE_EQ(s[0].second.open_t, c.opening) << c.name;
    EXPECT_DOUBLE_EQ(s[0].second.out_t, c.outside) << c.name;
  }
  // Each currency is split on its own figures; days keep the order of their first row.
  auto s = returns::split(returns::Register{
      {"2024-01-02", -100, -2, "income"}, {"2024-01-01", 1, 1, "cash"}, {"2024-01-02", 99, 3, "cash"}});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].first, "2024-01-02");
  EXPECT_DOUBLE_EQ(s[0].second.out_t, -1);
  EXPECT_DOUBLE_EQ(s[0].second.out_u, 0);
}

TEST(ReturnsRowsBetween, TakesDaysAfterTheStartUpToTheEnd) {
  returns::Register reg = {{"2024-01-15", 1, 1, "cash"}, {"2024-01-16", 2, 2, "cash"},
                           {"2024-03-02", 3, 3, "cash"}, {"2024-03-03", 4, 4, "cash"}};
  auto r = returns::rows_between(reg, "2024-01-15", "2024-03-02");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].date, "2024-01-16");
  EXPECT_EQ(r[1].date, "2024-03-02");
  EXPECT_TRUE(returns::rows_between(reg, "2024-03-03", "2024-12-31").empty());
}

// Today is 2024-06-30 and the dollar 30 lira on every day used here.
class MonthlyFlows : public ledger_test::LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    for (const char* d : {"2023-11-28", "2023-12-29", "2024-01-12", "2024-01-19", "2024-01-26", "2024-02-23", "2024-03-01",
                          "2024-06-28"})
      conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY',?,30)", {d});
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',0)");
    acct_ = conn().last_insert_rowid();
  }
  void entry(const char* date, double amount, const json& kind = nullptr) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?,?,?,?)",
                   {acct_, date, amount, kind});
  }
  void manual_dividend(const char* day, double amount) {
    conn().execute("INSERT INTO dividends(market, ticker, pay_date, amount, source) VALUES('TR','AAA',?,?,'manual')",
                   {day, amount});
  }
  json months(const char* start, const char* end = "") {
    conn().commit();
    return returns::monthly_flows(conn(), start, end);
  }
  int64_t acct_ = 0;
};

TEST_F(MonthlyFlows, EveryMonthOfTheRangeWithItsFlows) {
  entry("2024-01-15", 999);             // on the start day: not counted
  entry("2024-01-16", 5000, "opening");  // neither in nor out
  entry("2024-01-16", 300);
  entry("2024-01-21", -250);
  manual_dividend("2024-01-20", 100);   // paid into broker cash: counts nowhere
  entry("2024-03-02", 60);              // on the end day: counted
  entry("2024-03-03", 70);
  json m = months("2024-01-15", "2024-03-02");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], (json{{"month", "2024-01"}, {"in_try", 300.0}, {"out_try", -250.0}, {"in_usd", 10.0},
                        {"out_usd", -250.0 / 30}, {"kept_try", 0.0}, {"kept_usd", 0.0}}));
  EXPECT_EQ(m[1], (json{{"month", "2024-02"}, {"in_try", 0.0}, {"out_try", 0.0}, {"in_usd", 0.0},
                        {"out_usd", 0.0}, {"kept_try", 0.0}, {"kept_usd", 0.0}}));
  EXPECT_DOUBLE_EQ(m[2]["in_try"].get<double>(), 60);
}

TEST_F(MonthlyFlows, MonthsOfTheRangeAcrossAYearEnd) {
  entry("2023-11-30", 10);
  json m = months("2023-11-30", "2024-02-01");
  std::vector<std::string> names;
  for (const auto& r : m) names.push_back(r["month"]);
  EXPECT_EQ(names, (std::vector<std::string>{"2023-11", "2023-12", "2024-01", "2024-02"}));
  EXPECT_EQ(m[0]["in_try"], 0.0);
  EXPECT_EQ(months("2024-03-01", "2024-02-28"), json::array());
  EXPECT_EQ(months("2024-03-20", "2024-03-02").size(), 1u);
  // Without an end the range runs to today.
  entry("2024-06-30", 5);
  json open = months("2024-05-01");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_DOUBLE_EQ(open[1]["in_try"].get<double>(), 5);
}

}  // namespace

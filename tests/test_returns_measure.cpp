#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/checks.hpp"
#include "history/returns.hpp"

namespace {

using returns::Flows;
using returns::json;

double days_between(const char* a, const char* b) {
  return (std::chrono::sys_days(checks::day(b)) - std::chrono::sys_days(checks::day(a))).count();
}

// The spreadsheet documentation's worked example: 10,000 paid on 2008-01-01
// and four receipts give 37.3362535 % a year.
TEST(ReturnsMeasure, AgreesWithThePublishedYearlyRateExample) {
  const char* start = "2008-01-01";
  Flows flows = {{days_between(start, "2008-03-01"), -2750.0},
                 {days_between(start, "2008-10-30"), -4250.0},
                 {days_between(start, "2009-02-15"), -3250.0}};
  double days = days_between(start, "2009-04-01");
  ASSERT_EQ(days, 456);
  json r = returns::measure(10000.0, flows, 2750.0, days);
  EXPECT_EQ(r["method"], "money-weighted");
  ASSERT_TRUE(r["annual"].is_number());
  EXPECT_NEAR(r["annual"].get<double>(), 0.373362535, 1e-6);
  EXPECT_NEAR(r["flows"].get<double>(), -10250.0, 1e-9);
  EXPECT_NEAR(r["gain"].get<double>(), 2750.0 - 10000.0 + 10250.0, 1e-9);
}

// 100 at the start, +50 on day 10 and -30 on day 20 of 30, 130 at the end:
// capital 100 + 50 x 2/3 - 30 x 1/3 = 123.333..., gain 10, so 10 / 123.333.
TEST(ReturnsMeasure, ModifiedDietzMatchesTheHandWorkedCase) {
  Flows flows = {{10, 50.0}, {20, -30.0}};
  auto d = returns::detail::dietz(100.0, flows, 130.0, 30);
  ASSERT_TRUE(d);
  EXPECT_NEAR(*d, 10.0 / (100.0 + 50.0 * 2 / 3 - 30.0 / 3), 1e-12);
  EXPECT_NEAR(*d, 0.081081, 1e-6);
  // The equation itself answers the same period a little higher.
  json r = returns::measure(100.0, flows, 130.0, 30);
  EXPECT_EQ(r["method"], "money-weighted");
  EXPECT_NEAR(r["pct"].get<double>(), 0.0812, 1e-4);
  EXPECT_GT(r["pct"].get<double>(), *d);
}

TEST(ReturnsMeasure, MoneyWeightedCases) {
  struct Case {
    double v0;
    Flows flows;
    double v1, days, pct;
  };
  for (const Case& c : std::initializer_list<Case>{
           {100, {}, 110, 100, 0.1},
           // In for half the period: 10 % over half is 21 % over the whole.
           {0, {{15, 100}}, 110, 30, 0.21},
           {100, {}, 121, 400, 0.21},
       }) {
    json r = returns::measure(c.v0, c.flows, c.v1, c.days);
    EXPECT_EQ(r["method"], "money-weighted") << c.v1;
    EXPECT_NEAR(r["pct"].get<double>(), c.pct, 1e-8) << c.v1;
  }
}

TEST(ReturnsMeasure, YearlyRateOnlyForPeriodsLongerThanAYear) {
  json r = returns::measure(100, {}, 121, 400);
  EXPECT_NEAR(r["annual"].get<double>(), std::pow(1.21, 365.0 / 400) - 1, 1e-8);
  EXPECT_TRUE(returns::measure(100, {}, 110, 365)["annual"].is_null());
  EXPECT_TRUE(returns::measure(100, {}, 110, 366)["annual"].is_number());
  EXPECT_TRUE(returns::measure(100, {}, 110, 100)["annual"].is_null());
}

TEST(ReturnsMeasure, FallsBackToModifiedDietzWhereTheEquationHasNoAnswer) {
  // Everything lost: npv is negative everywhere.
  json lost = returns::measure(100, {}, 0, 400);
  EXPECT_EQ(lost["method"], "Modified Dietz");
  EXPECT_DOUBLE_EQ(lost["pct"].get<double>(), -1.0);
  EXPECT_TRUE(lost["annual"].is_null());
  // Growth beyond the search range.
  json big = returns::measure(1, {}, 200000, 30);
  EXPECT_EQ(big["method"], "Modified Dietz");
  EXPECT_NEAR(big["pct"].get<double>(), 199999.0, 1e-6);
}

TEST(ReturnsMeasure, NoRateWithoutLengthOrWithoutAnyAnswer) {
  for (double days : {0.0, -5.0}) {
    json r = returns::measure(100, {{0, 10}}, 130, days);
    EXPECT_TRUE(r["pct"].is_null());
    EXPECT_TRUE(r["method"].is_null());
    EXPECT_TRUE(r["annual"].is_null());
    EXPECT_DOUBLE_EQ(r["gain"].get<double>(), 20.0);
    EXPECT_DOUBLE_EQ(r["flows"].get<double>(), 10.0);
  }
  json none = returns::measure(0, {}, 0, 30);
  EXPECT_TRUE(none["pct"].is_null());
  EXPECT_TRUE(none["method"].is_null());
  EXPECT_DOUBLE_EQ(none["gain"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(none["flows"].get<double>(), 0.0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : none.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"pct", "gain", "flows", "method", "annual"}));
}

}  // namespace

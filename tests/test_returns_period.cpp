#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "history/returns.hpp"
#include "testutil.hpp"

namespace {

using returns::json;

TEST(ReturnsStarts, FirstDayOfEachPeriod) {
  struct Case {
    const char* today;
    const char *d1, *w1, *m1, *ytd, *y1;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"2024-03-31", "2024-03-30", "2024-03-24", "2024-02-29", "2023-12-31", "2023-03-31"},
           {"2023-03-31", "2023-03-30", "2023-03-24", "2023-02-28", "2022-12-31", "2022-03-31"},
           {"2024-05-31", "2024-05-30", "2024-05-24", "2024-04-30", "2023-12-31", "2023-05-31"},
           {"2024-01-15", "2024-01-14", "2024-01-08", "2023-12-15", "2023-12-31", "2023-01-15"},
           {"2024-02-29", "2024-02-28", "2024-02-22", "2024-01-29", "2023-12-31", "2023-02-28"},
           {"2025-01-01", "2024-12-31", "2024-12-25", "2024-12-01", "2024-12-31", "2024-01-01"},
       }) {
    json s = returns::starts(checks::day(c.today));
    EXPECT_EQ(s, (json{{"1D", c.d1}, {"1W", c.w1}, {"1M", c.m1}, {"YTD", c.ytd}, {"1Y", c.y1}, {"ALL", nullptr}}))
        << c.today;
  }
  EXPECT_EQ(returns::starts(checks::day("2024-03-31"), "2020-05-05")["ALL"], "2020-05-05");
}

class PointsTest : public testutil::ConnTest {
 protected:
  void point(const char* date, double t, double u, const char* source = "ledger") {
    conn().execute("INSERT INTO snapshots(date, total_try, total_usd, source) VALUES(?,?,?,?)", {date, t, u, source});
  }
  int64_t bes() {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('BES','Plan','TRY',0)");
    return conn().last_insert_rowid();
  }
  void paid(int64_t acct, const char* date, double amount) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount) VALUES(?,?,?)", {acct, date, amount});
  }
};

TEST_F(PointsTest, PointsLeaveOutPensionsAndRealEstate) {
  point("2024-01-01", 1000, 100);
  point("2024-01-02", 0, 0);
  point("2024-01-03", 2000, 200);
  point("2024-01-04", 3000, 300);
  point("2024-01-05", 9999, 999, "typed");
  point("2024-01-06", 5000, 500);
  int64_t valued = bes(), typed = bes();
  paid(valued, "2024-01-02T12:00:00", 100);
  paid(typed, "2024-01-03", 50);
  paid(valued, "2024-01-04", -100);
  conn().execute("INSERT INTO snapshot_buckets(date, bucket, value_try, value_usd) VALUES"
                 "('2024-01-03','property',400,40),('2024-01-03','tr',7,7)");
  conn().commit();
  int asked = 0;
  returns::ValuePath path = [&](db::Conn&, int64_t id) -> returns::PlanValue {
    ++asked;
    if (id != valued) return {};
    return [](std::string_view day) -> std::optional<double> {
      if (day == "2024-01-02") return std::nullopt;
      return 150.0;  // own savings and state contribution together
    };
  };
  auto pts = returns::points(conn(), "2024-01-06", path);
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(pts.size(), 4u);  // today's point and another source's are left out
  EXPECT_DOUBLE_EQ(pts[0].bt, 0);
  // A day the plan cannot value counts what was paid in; a stored total of 0 gives bu 0.
  EXPECT_DOUBLE_EQ(pts[1].bt, 100);
  EXPECT_DOUBLE_EQ(pts[1].bu, 0);
  // Valued plan 150 plus the typed plan's 50 paid in; real estate taken off.
  EXPECT_DOUBLE_EQ(pts[2].bt, 200);
  EXPECT_DOUBLE_EQ(pts[2].bu, 20);
  EXPECT_DOUBLE_EQ(pts[2].total_try, 1600);
  EXPECT_DOUBLE_EQ(pts[2].total_usd, 160);
  EXPECT_DOUBLE_EQ(pts[2].pt, 400);
  // A plan back at zero adds its holding, never an estimate.
  EXPECT_DOUBLE_EQ(pts[3].bt, 50);
  EXPECT_DOUBLE_EQ(pts[3].pt, 0);
  EXPECT_DOUBLE_EQ(pts[3].total_try, 3000);
  // Without a value path every plan counts what was paid in.
  EXPECT_DOUBLE_EQ(returns::points(conn(), "2024-01-06")[2].bt, 150);
}

TEST(ReturnsOnOrBefore, PicksTheStartPoint) {
  std::vector<returns::Point> pts = {{"2024-01-10"}, {"2024-02-10"}, {"2024-03-10"}};
  EXPECT_EQ(returns::on_or_before(pts, "2024-02-15")->date, "2024-02-10");
  EXPECT_EQ(returns::on_or_before(pts, "2024-02-10")->date, "2024-02-10");
  EXPECT_EQ(returns::on_or_before(pts, "2023-01-01")->date, "2024-01-10");
  EXPECT_EQ(returns::on_or_before(pts, "2025-01-01")->date, "2024-03-10");
  EXPECT_EQ(returns::on_or_before({}, "2024-01-01"), nullptr);
}

TEST(ReturnsOne, NetsTheRegisterByDayInsideThePeriod) {
  returns::Point p{"2024-01-01", 1100, 110, 100, 10};
  returns::Register reg = {
      {"2024-01-01", 500, 50, "cash"},    // the start day's flow belongs to the start value
      {"2024-01-16", 300, 30, "trade"},   // in and out on one day net to nothing
      {"2024-01-16", -300, -30, "settled"},
      {"2024-01-16", 1e-10, 1e-10, "cash"},
      {"2024-01-21", 200, 20, "cash"},
      {"2024-01-21", -100, -10, "fee"},
      {"2024-01-31", 50, 5, "cash"},      // the end day's flow belongs to the period
      {"2024-02-01", 999, 99, "cash"},
  };
  json r = returns::one(reg, p, checks::day("2024-01-31"), 1300, 130);
  EXPECT_EQ(r["since"], "2024-01-01");
  EXPECT_EQ(r["to"], "2024-01-31");
  EXPECT_EQ(r["days"], 30);
  EXPECT_FALSE(r.contains("x"));
  json want = returns::measure(1000, {{20, 100}, {30, 50}}, 1300, 30);
  EXPECT_EQ(r["try"]["flows"], want["flows"]);
  EXPECT_NEAR(r["try"]["pct"].get<double>(), want["pct"].get<double>(), 1e-12);
  EXPECT_NEAR(r["usd"]["pct"].get<double>(), returns::measure(100, {{20, 10}, {30, 5}}, 130, 30)["pct"].get<double>(),
              1e-12);
}

TEST(ReturnsOne, ThirdCurrencyFromTheLiraFiguresAtEachDaysRate) {
  returns::Point p{"2024-01-01", 1000, 100};
  returns::Register reg = {{"2024-01-11", 400, 40, "cash"}};
  returns::ThirdRate eur = [](std::string_view day) { return day == "2024-01-11" ? 40.0 : 50.0; };
  json r = returns::one(reg, p, checks::day("2024-01-31"), 1600, 160, eur);
  json want = returns::measure(1000.0 / 50, {{10, 400.0 / 40}}, 1600.0 / 50, 30);
  EXPECT_NEAR(r["x"]["pct"].get<double>(), want["pct"].get<double>(), 1e-12);
  EXPECT_DOUBLE_EQ(r["x"]["flows"].get<double>(), 10);
}

}  // namespace

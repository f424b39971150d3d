// The Dashboard's history figures, net worth less debts, and what a debt owed
// on a day.
#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "ledger/debts.hpp"
#include "testutil.hpp"
#include "valuation/calc.hpp"

namespace {

using calc::json;

class History : public testutil::ConnTest {
 protected:
  void point(const char* date, double lira, double usd, const char* source = "ledger") {
    conn().execute("INSERT INTO snapshots(date, total_try, total_usd, source) VALUES(?,?,?,?)",
                   {date, lira, usd, source});
    conn().commit();
  }
  void bucket(const char* date, const char* b, double usd, double lira) {
    conn().execute("INSERT INTO snapshot_buckets(date, bucket, value_usd, value_try) VALUES(?,?,?,?)",
                   {date, b, usd, lira});
    conn().commit();
  }
  json stats(double usd, double lira, const char* today, json classes = json::array()) {
    return calc::history_stats(conn(), {{"total_usd", usd}, {"total_try", lira}, {"classes", classes}},
                               checks::day(today));
  }
};

TEST_F(History, NoPointGivesAnEmptyRecord) { EXPECT_EQ(stats(10, 100, "2025-07-15"), json::object()); }

TEST_F(History, FiguresAgainstTheStoredPoints) {
  point("2023-06-02", 100, 10);  // the earliest day
  point("2023-12-31", 200, 20);  // a year end
  point("2024-12-27", 300, 30);  // a Friday
  point("2024-12-31", 310, 25);
  point("2025-06-13", 400, 40);
  point("2025-07-08", 420, 41);  // weekdays the weekly set leaves out
  point("2025-07-14", 430, 42);
  bucket("2023-12-31", "tr", 5, 50);
  bucket("2024-12-31", "us", 10, 100);
  bucket("2024-12-31", "cash", 15, 210);
  json classes = {{{"name", "TRY"}, {"usd", 5.0}, {"try", 50.0}}, {{"name", "US Stocks"}, {"usd", 40.0}, {"try", 400.0}}};
  json s = stats(45, 450, "2025-07-15", classes);

  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"peak", "peak_try", "ytd", "vs_yesterday", "vs_last", "vs_month", "window_2y",
                                            "window_1y", "yearly"}));
  EXPECT_EQ(s["peak"], json({{"date", "2025-07-15"}, {"usd", 45.0}, {"diff_usd", 0.0}, {"diff_pct", 0.0}}));
  EXPECT_EQ(s["ytd"], json({{"since", "2024-12-31"}, {"usd", 20.0}, {"try", 140.0}, {"pct_usd", 0.8},
                            {"pct_try", 140.0 / 310}}));
  EXPECT_EQ(s["vs_yesterday"]["date"], "2025-07-14");
  EXPECT_EQ(s["vs_yesterday"]["usd"], 3.0);
  EXPECT_EQ(s["vs_last"]["date"], "2025-07-08");
  EXPECT_EQ(s["vs_last"]["try"], 30.0);
  EXPECT_EQ(s["vs_month"]["date"], "2025-06-13");
  EXPECT_EQ(s["vs_month"]["usd"], 5.0);

  EXPECT_EQ(s["window_1y"], json({{"since", "2024-12-27"}, {"days", 200}, {"usd", 15.0}, {"try", 150.0},
                                  {"weekly_usd", 15 / (200 / 7.0)}, {"monthly_usd", 15 / (200 / 30.0)},
                                  {"weekly_try", 150 / (200 / 7.0)}, {"monthly_try", 150 / (200 / 30.0)},
                                  {"pct_usd", 0.5}}));
  EXPECT_EQ(s["window_2y"]["since"], "2023-12-31");
  EXPECT_EQ(s["window_2y"]["days"], 562);

  ASSERT_EQ(s["yearly"].size(), 2u);
  const json& y24 = s["yearly"][0];
  EXPECT_EQ(y24["year"], 2024);
  EXPECT_EQ(y24["usd"], 5.0);
  EXPECT_EQ(y24["try"], 110.0);
  EXPECT_EQ(y24["pct"], 0.25);
  EXPECT_EQ(y24["pct_usd"], 0.25);
  EXPECT_EQ(y24["since"], "2023-12-31");
  EXPECT_EQ(y24["to"], "2024-12-31");
  EXPECT_EQ(y24["held"]["us"], json({{"usd", 10.0}, {"try", 100.0}}));
  EXPECT_EQ(y24["held"]["cash"], json({{"usd", 15.0}, {"try", 210.0}}));
  EXPECT_EQ(y24["held"].size(), 2u);
  EXPECT_EQ(y24["buckets"]["tr"], json({{"usd", -5.0}, {"try", -50.0}}));
  EXPECT_EQ(y24["buckets"]["cash"], json({{"usd", 15.0}, {"try", 210.0}}));
  const json& y25 = s["yearly"][1];
  EXPECT_EQ(y25["to"], "2025-07-15");
  EXPECT_EQ(y25["usd"], 20.0);
  EXPECT_EQ(y25["held"], json({{"cash", {{"usd", 5.0}, {"try", 50.0}}}, {"us", {{"usd", 40.0}, {"try", 400.0}}}}));
  EXPECT_EQ(y25["buckets"]["cash"], json({{"usd", -10.0}, {"try", -160.0}}));
  EXPECT_EQ(y25["buckets"]["us"], json({{"usd", 30.0}, {"try", 300.0}}));
}

TEST_F(History, LiraHasAPeakOfItsOwn) {
  point("2025-01-03", 100, 50);
  point("2025-04-04", 500, 40);  // lira's high, not the dollar's
  json s = stats(45, 400, "2025-07-15");
  EXPECT_EQ(s["peak"], json({{"date", "2025-01-03"}, {"usd", 50.0}, {"diff_usd", -5.0}, {"diff_pct", -0.1}}));
  EXPECT_EQ(s["peak_try"], json({{"date", "2025-04-04"}, {"try", 500.0}, {"diff_try", -100.0}, {"diff_pct", -0.2}}));
  // Today above every stored point is the peak.
  EXPECT_EQ(stats(45, 600, "2025-07-15")["peak_try"]["date"], "2025-07-15");
}

TEST_F(History, PeakKeepsTheEarliestOfEqualHighs) {
  point("2025-01-03", 100, 50);
  point("2025-02-07", 100, 50);
  point("2025-03-07", 100, 0);
  json s = stats(50, 100, "2025-07-15");
  EXPECT_EQ(s["peak"], json({{"date", "2025-01-03"}, {"usd", 50.0}, {"diff_usd", 0.0}, {"diff_pct", 0.0}}));
  // A zero base gives no fraction, the difference all the same.
  point("2025-07-08", 0, 0, "manual");
  json z = stats(50, 100, "2025-07-15");
  EXPECT_EQ(z["vs_last"]["usd"], 50.0);
  EXPECT_EQ(z["vs_last"]["pct_usd"], nullptr);
  EXPECT_EQ(z["vs_last"]["pct_try"], nullptr);
  EXPECT_EQ(z["yearly"], json::array());  // one calendar year
}

TEST_F(History, NothingBeforeTodayLooksInTheWeeklySet) {
  point("2025-07-15", 100, 10);
  json s = stats(12, 120, "2025-07-15");
  EXPECT_EQ(s["vs_yesterday"], nullptr);
  EXPECT_EQ(s["vs_last"]["date"], "2025-07-15");
  EXPECT_EQ(s["vs_month"]["date"], "2025-07-15");
  EXPECT_EQ(s["window_1y"]["days"], 1);
}

TEST_F(History, MonthAndYearReferenceDays) {
  conn().execute(
      "WITH RECURSIVE d(x) AS (SELECT '2022-02-20' UNION ALL SELECT date(x, '+1 day') FROM d WHERE x < '2025-03-31') "
      "INSERT INTO snapshots(date, total_try, total_usd, source) SELECT x, 1, 1, 'manual' FROM d");
  conn().commit();
  struct Case {
    const char* today;
    const char* month;
    const char* y1;
    const char* y2;
  } cases[] = {
      {"2025-03-31", "2025-02-28", "2024-03-31", "2023-03-31"},
      {"2025-01-15", "2024-12-15", "2024-01-15", "2023-01-15"},
      {"2024-02-29", "2024-01-29", "2023-02-28", "2022-02-28"},
  };
  for (const Case& c : cases) {
    json s = stats(1, 1, c.today);
    EXPECT_EQ(s["vs_month"]["date"], c.month) << c.today;
    EXPECT_EQ(s["window_1y"]["since"], c.y1) << c.today;
    EXPECT_EQ(s["window_2y"]["since"], c.y2) << c.today;
  }
}

TEST_F(History, LessDebtsTakesOffWhatWasOwedThatDay) {
  std::vector<json> pts = {{{"date", "2024-01-01"}, {"total_try", 1000.0}, {"total_usd", 50.0}, {"source", "x"}},
                           {{"date", "2024-04-15"}, {"total_try", 100000.0}, {"total_usd", 3000.0}}};
  EXPECT_EQ(calc::less_debts(conn(), pts), pts);
  EXPECT_TRUE(calc::less_debts(conn(), {}).empty());

  conn().execute("INSERT INTO price_history(market,symbol,date,close) VALUES('FX','USDTRY','2024-04-15',32)");
  conn().execute("INSERT INTO price_history(market,symbol,date,close) VALUES('FX','USDTRY','2024-01-01',30)");
  conn().execute(
      "INSERT INTO debts(kind,name,currency,balance,as_of,rate,payment,start) "
      "VALUES('loan','Car','TRY',12000,'2024-01-15',0,1000,'2024-01-15')");
  conn().commit();
  auto got = calc::less_debts(conn(), pts);
  ASSERT_EQ(got.size(), 2u);
  // Started after the first point: nothing owed there, the keys added all the same.
  EXPECT_EQ(got[0], json({{"date", "2024-01-01"}, {"total_try", 1000.0}, {"total_usd", 50.0}, {"source", "x"},
                          {"debts_try", 0.0}, {"debts_usd", 0.0}}));
  EXPECT_DOUBLE_EQ(got[1]["total_try"].get<double>(), 91000);
  EXPECT_DOUBLE_EQ(got[1]["debts_usd"].get<double>(), 9000 / 32.0);
  EXPECT_DOUBLE_EQ(got[1]["total_usd"].get<double>(), 3000 - 9000 / 32.0);
  EXPECT_FALSE(pts[1].contains("debts_try"));

  // A property's debt leaves net worth while real estate does not count.
  conn().execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('PROPERTY','Flat','TRY',0)");
  conn().execute("UPDATE debts SET property_id=?", {conn().last_insert_rowid()});
  conn().execute("INSERT INTO settings(key,value) VALUES('realestate_nw','\"off\"')");
  conn().commit();
  EXPECT_EQ(calc::less_debts(conn(), pts), pts);
}

TEST(DebtBalance, OnADay) {
  json loan = {{"kind", "loan"},   {"balance", 12000.0},     {"as_of", "2024-01-15"}, {"rate", 0.12},
               {"payment", 1000.0}, {"start", "2023-06-01"}, {"due_day", nullptr},   {"payments", json::array()}};
  json flat = loan;
  flat["rate"] = 0.0;
  json unstarted = flat;
  unstarted["start"] = nullptr;
  json paid = loan;
  paid["payments"] = {{{"date", "2024-02-14"}, {"amount", 1000.0}}, {{"date", "2024-04-20"}, {"amount", 1500.0}}};
  json card = {{"kind", "card"},
               {"balance", 0.0},
               {"as_of", "2024-03-01"},
               {"payments", {{{"date", "2024-02-28"}, {"amount", 700.0}}, {{"date", "2024-03-10"}, {"amount", 2000.0}}}},
               {"statements", {{{"closing", "2024-03-01"}, {"amount", 5000.0}}}}};
  struct Case {
    const char* name;
    const json& d;
    const char* day;
    double want;
  } cases[] = {
      {"three steps", loan, "2024-04-15", 9333.512},
      {"on the balance date", loan, "2024-01-15", 12000},
      {"built back", loan, "2023-11-15", 13733.947652190962},
      {"before its start", loan, "2023-05-31", 0},
      {"paid off", loan, "2025-02-15", 0},
      {"no interest", flat, "2024-04-15", 9000},
      {"no interest back", flat, "2023-11-15", 14000},
      {"no start", unstarted, "2023-11-15", 0},
      {"recorded payments", paid, "2024-05-20", 9956.94712},
      {"card after a payment", card, "2024-03-20", 3000},
      {"card before the payment", card, "2024-03-05", 5000},
      {"card before its first statement", card, "2024-02-20", 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(debts::balance_on(c.d, c.day), c.want, 1e-6) << c.name;
  EXPECT_EQ(debts::months_left(loan), 13);
  EXPECT_EQ(debts::months_left(flat), 12);
}

}  // namespace

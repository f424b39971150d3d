#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "valuation/calc.hpp"
#include "money/fxrates.hpp"
#include "testutil.hpp"

namespace {

class Fx : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    conn_->executescript(
        "CREATE TABLE IF NOT EXISTS quotes(market TEXT, symbol TEXT, price REAL, ts TEXT, source TEXT, manual INTEGER DEFAULT 0, PRIMARY KEY(market, symbol));"
        "CREATE TABLE IF NOT EXISTS price_history(market TEXT, symbol TEXT, date TEXT, close REAL, source TEXT, PRIMARY KEY(market, symbol, date));"
        "CREATE TABLE IF NOT EXISTS monthly(month TEXT PRIMARY KEY, start_value REAL, end_value REAL, usdtry REAL, dividend REAL, net_saving REAL);");
  }
  void close(const char* sym, const char* date, db::json v) {
    conn_->execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close) VALUES('FX',?,?,?)",
                   {sym, date, v});
  }
  void quote(const char* market, const char* sym, db::json v) {
    conn_->execute("INSERT OR REPLACE INTO quotes(market, symbol, price) VALUES(?,?,?)", {market, sym, v});
  }
  void month(const char* m, double usdtry) {
    conn_->execute("INSERT OR REPLACE INTO monthly(month, usdtry) VALUES(?,?)", {m, usdtry});
  }
  // Dollar and euro history around March 2024, today's dollar at 40 and euro at 44.
  void history() {
    quote("FX", "USDTRY", 40.0);
    quote("FX", "EURTRY", 44.0);
    close("USDTRY", "2024-03-01", 31.0);  // a Friday
    close("USDTRY", "2024-03-04", 32.0);
    close("USDTRY", "2024-04-01", 33.0);
    close("EURTRY", "2024-03-01", 33.5);
    close("EURTRY", "2024-05-02", 35.0);
    close("GBPTRY", "2024-03-01", 39.0);
    month("2024-03", 31.5);
    month("2020-01", 5.9);
    month("2019-07", 0.0);
    conn_->commit();
  }
};

TEST_F(Fx, TodaysRatesFromQuotesElseNewestStoredClose) {
  quote("FX", "USDTRY", 0.0);
  close("EURTRY", "2024-01-02", 35.0);
  close("EURTRY", "2024-01-03", 0.0);
  close("EURTRY", "2024-01-04", -1.0);
  close("GBPTRY", "2024-01-02", 41.0);
  quote("FX", "CHFTRY", 38.0);
  quote("METAL", "GOLD", 2500.0);
  calc::FxSnapshot f = calc::fx(conn());
  EXPECT_EQ(f.usdtry, 1.0);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.eurtry, 35.0);  // newest positive close, later zero and negative passed over
  EXPECT_EQ(f.eurusd, 35.0);
  EXPECT_EQ(f.find("GBP"), 41.0);
  EXPECT_EQ(f.find("CHF"), 38.0);
  EXPECT_EQ(f.find("JPY"), 0.0);
  EXPECT_EQ(f.gold_gram, 2500.0);
  ASSERT_EQ(f.rates.size(), 10u);
  EXPECT_EQ(f.rates[0], (std::pair<std::string, double>{"TRY", 1.0}));
  EXPECT_EQ(f.rates[3].first, "GBP");
  EXPECT_EQ(calc::rate(f, "JPY"), 0.0);
  EXPECT_EQ(calc::rate(f, "XYZ"), 1.0);
  EXPECT_EQ(calc::rate(f, "TRY"), 1.0);

  close("USDTRY", "2024-01-02", 34.5);
  f = calc::fx(conn());
  EXPECT_EQ(f.usdtry, 34.5);
  EXPECT_TRUE(f.ok);
}

TEST_F(Fx, NoEuroRateFollowsTheDollar) {
  quote("FX", "USDTRY", 40.0);
  calc::FxSnapshot f = calc::fx(conn());
  EXPECT_EQ(f.eurtry, 40.0);
  EXPECT_EQ(f.eurusd, 1.0);
  EXPECT_TRUE(f.ok);
}

TEST_F(Fx, DollarChain) {
  history();
  fxrates::Rates r(conn());
  struct Case { const char* day; double rate; bool approx; };
  for (const Case& c : std::initializer_list<Case>{
           {"2024-03-02", 31.0, false},           // Saturday: Friday's rate
           {"2024-03-01", 31.0, false},           // the day's own rate wins over later ones
           {"2024-03-02T10:00:00", 31.0, false},  // a stamp stands for its day
           {"2024-03-14", 32.0, false},           // exactly LOOKBACK days after
           {"2024-03-15", 31.5, false},           // 11 days after: the month's rate
           {"2024-04-12", 40.0, true},            // 11 days after, no month: today's
           {"2020-01-15", 5.9, false},            // before the first stored day
           {"2019-06-01", 40.0, true},
           {"2019-07-10", 40.0, true},            // a month stored with 0 counts as none
           {"2030-01-01", 40.0, true},            // the future
           {"not a day", 40.0, true}}) {
    auto [rate, approx] = r.usd(c.day);
    EXPECT_EQ(rate, c.rate) << c.day;
    EXPECT_EQ(approx, c.approx) << c.day;
    EXPECT_EQ(r.rate("USD", c.day), r.usd(c.day)) << c.day;
  }
  EXPECT_EQ(r.u(), 40.0);
  EXPECT_EQ(r.e(), 44.0);
}

TEST_F(Fx, OtherCurrenciesTakeTheirOwnRateElseTheDollarTimesTodaysCross) {
  history();
  fxrates::Rates r(conn());
  struct Case { const char* cur; const char* day; double rate; bool approx; };
  for (const Case& c : std::initializer_list<Case>{
           {"TRY", "1999-01-01", 1.0, false},
           {"EUR", "2024-03-02", 33.5, false},
           {"EUR", "2024-03-11", 33.5, false},
           // No euro rate near, the day's own dollar rate: approximate all the same.
           {"EUR", "2024-03-12", 32.0 * 44.0 / 40.0, true},
           // No monthly fallback for the euro: the month's dollar rate times the cross.
           {"EUR", "2024-03-20", 31.5 * 44.0 / 40.0, true},
           {"GBP", "2024-03-05", 39.0, false},
           // Today's pound is its newest stored close.
           {"GBP", "2024-04-12", 40.0 * 39.0 / 40.0, true},
           {"JPY", "2024-03-05", 0.0, true},  // no rate anywhere
           {"XYZ", "2024-03-05", 0.0, true}}) {
    auto [rate, approx] = r.rate(c.cur, c.day);
    EXPECT_DOUBLE_EQ(rate, c.rate) << c.cur << " " << c.day;
    EXPECT_EQ(approx, c.approx) << c.cur << " " << c.day;
  }
  EXPECT_EQ(r.eur("2024-03-02"), r.rate("EUR", "2024-03-02"));
}

TEST_F(Fx, BothConvertsAtTheDaysRates) {
  history();
  close("USDTRY", "2024-06-03", 32.0);
  conn().commit();
  fxrates::Rates r(conn());
  struct Case { double amount; const char* cur; const char* day; double lira, usd; bool approx; };
  for (const Case& c : std::initializer_list<Case>{
           {100, "TRY", "2024-06-03", 100, 3.125, false},
           {100, "USD", "2024-06-03", 3200, 100, false},
           // Euro rate of its own, dollar rate approximate: flagged.
           {10, "EUR", "2024-05-02", 350, 350.0 / 40.0, true},
           {10, "EUR", "2024-03-01", 335, 335.0 / 31.0, false},
           {10, "XYZ", "2024-03-01", 0, 0, true}}) {
    fxrates::Both b = r.both(c.amount, c.cur, c.day);
    EXPECT_DOUBLE_EQ(b.lira, c.lira) << c.cur << " " << c.day;
    EXPECT_DOUBLE_EQ(b.usd, c.usd) << c.cur << " " << c.day;
    EXPECT_EQ(b.approx, c.approx) << c.cur << " " << c.day;
  }
}

TEST_F(Fx, GuessTakesTheYearsAverageOnlyForApproximateDays) {
  history();
  fxrates::Rates r(conn());
  struct Case { const char* day; double rate; bool approx; };
  for (const Case& c : std::initializer_list<Case>{{"2019-06-01", 5.67, true},
                                                    {"2030-06-01", 40.0, true},
                                                    {"2003-06-01", 40.0, true},
                                                    {"2024-03-02", 31.0, false},
                                                    {"2024-03-20", 31.5, false}}) {
    EXPECT_EQ(r.usd_guess(c.day), (fxrates::Answer{c.rate, c.approx})) << c.day;
  }
}

TEST_F(Fx, NoDollarRateAtAllAnswersOneApproximate) {
  fxrates::Rates r(conn());
  EXPECT_EQ(r.usd("2024-03-02"), (fxrates::Answer{1.0, true}));
  EXPECT_EQ(r.u(), 1.0);
}

TEST_F(Fx, OutlivesItsConnectionAndSeesNothingStoredLater) {
  history();
  auto r = std::make_unique<fxrates::Rates>(conn());
  close("GBPTRY", "2024-03-20", 50.0);
  conn().commit();
  conn_.reset();  // the connection it was made with is gone
  // The pound was never asked while the connection was open.
  EXPECT_EQ(r->rate("GBP", "2024-03-05"), (fxrates::Answer{39.0, false}));
  EXPECT_TRUE(r->rate("GBP", "2024-03-20").second);
}

TEST_F(Fx, SharedBetweenThreadsGivesTheSameAnswers) {
  history();
  fxrates::Rates shared(conn());
  fxrates::Rates alone(conn());
  std::vector<std::string> days;
  for (int d = 1; d <= 28; ++d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "2024-03-%02d", d);
    days.push_back(buf);
  }
  std::vector<std::thread> threads;
  std::vector<std::vector<fxrates::Answer>> got(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (const auto& d : days) got[t].push_back(shared.rate(t % 2 ? "EUR" : "GBP", d));
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (size_t i = 0; i < got[t].size(); ++i)
      ASSERT_EQ(got[t][i], alone.rate(t % 2 ? "EUR" : "GBP", days[i % days.size()]));
}

TEST(FxNear, LooksBackAtMostTenDays) {
  auto n = [](const char* d) { return *fxrates::detail::day_number(d); };
  std::vector<int32_t> days{n("2024-02-28"), n("2024-03-01")};
  std::vector<double> vals{1.0, 2.0};
  struct Case { const char* day; std::optional<double> want; };
  for (const Case& c : std::initializer_list<Case>{{"2024-02-27", std::nullopt},
                                                    {"2024-02-28", 1.0},
                                                    {"2024-02-29", 1.0},
                                                    {"2024-03-01", 2.0},
                                                    {"2024-03-11", 2.0},
                                                    {"2024-03-12", std::nullopt},
                                                    {"2024/03/05", std::nullopt}}) {
    EXPECT_EQ(fxrates::detail::near(days, vals, c.day), c.want) << c.day;
  }
  EXPECT_EQ(fxrates::detail::near({}, {}, "2024-03-01"), std::nullopt);
}

}  // namespace

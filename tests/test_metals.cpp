// Precious metals: the kinds, the price of one unit held, the price series
// and the day change.
#include <gtest/gtest.h>

#include <optional>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "money/metals.hpp"
#include "testutil.hpp"

namespace {

using Series = std::vector<std::pair<std::string, double>>;

class MetalsTest : public testutil::DataTest {
 protected:
  void SetUp() override {
    testutil::DataTest::SetUp();
    conn_.emplace(db::connect());
    conn().executescript(
        "CREATE TABLE IF NOT EXISTS quotes(market TEXT, symbol TEXT, price REAL, ts TEXT, source TEXT, "
        "manual INTEGER DEFAULT 0, PRIMARY KEY(market, symbol));"
        "CREATE TABLE IF NOT EXISTS price_history(market TEXT, symbol TEXT, date TEXT, close REAL, source TEXT, "
        "PRIMARY KEY(market, symbol, date));");
    today("2025-03-18");
  }
  void TearDown() override {
    conn_.reset();
    checks::detail::set_today(std::nullopt);
    testutil::DataTest::TearDown();
  }
  db::Conn& conn() { return *conn_; }
  void today(const char* d) { checks::detail::set_today(checks::day(std::string_view(d))); }
  void close(const char* market, const char* sym, const char* day, db::json v) {
    conn().execute("INSERT OR REPLACE INTO price_history(market,symbol,date,close) VALUES(?,?,?,?)",
                   {market, sym, day, v});
  }
  void quote(const char* market, const char* sym, db::json v) {
    conn().execute("INSERT OR REPLACE INTO quotes(market,symbol,price) VALUES(?,?,?)", {market, sym, v});
  }
  std::optional<db::Conn> conn_;
};

}  // namespace

TEST(Metals, KindsAndTheirTables) {
  EXPECT_EQ(metals::for_home("TR"),
            (std::vector<std::string_view>{"GOLD", "SILVER", "PLATINUM", "PALLADIUM", "GOLD_CEYREK", "GOLD_YARIM",
                                           "GOLD_TAM", "GOLD_ATA", "GOLD_YARIM_ATA", "GOLD_CEYREK_ATA",
                                           "GOLD_IKIBUCUK", "GOLD_BESLI"}));
  const std::vector<std::string_view> oz = {"GOLD_OZ", "SILVER_OZ", "PLATINUM_OZ", "PALLADIUM_OZ"};
  for (const char* home : {"US", "OTHER", "tr", ""}) EXPECT_EQ(metals::for_home(home), oz) << home;
  EXPECT_EQ(metals::ALL.size(), 16u);
  EXPECT_EQ(metals::ALL[4], "GOLD_CEYREK");
  EXPECT_EQ(metals::ALL[15], "PALLADIUM_OZ");
  EXPECT_EQ(metals::moz_of("GOLD_BESLI"), "GOLD");
  EXPECT_EQ(metals::moz_of("SILVER_OZ"), "SILVER");
  EXPECT_EQ(metals::moz_of("PLATINUM"), "PLATINUM");
  EXPECT_EQ(metals::moz_of("TRY"), "");
  EXPECT_EQ(metals::base("GOLD_ATA"), "GOLD");
  EXPECT_FALSE(metals::is_metal("USD_DEMAND"));
}

TEST(Metals, CoinWeightsAndUnitFactors) {
  struct Case {
    const char* code;
    double gross, fine;
  };
  for (const Case& c : std::initializer_list<Case>{{"GOLD_CEYREK", 1.754, 1.608},
                                                   {"GOLD_YARIM", 3.508, 3.217},
                                                   {"GOLD_TAM", 7.016, 6.43},
                                                   {"GOLD_ATA", 7.216, 6.615},
                                                   {"GOLD_YARIM_ATA", 3.608, 3.307},
                                                   {"GOLD_CEYREK_ATA", 1.804, 1.654},
                                                   {"GOLD_IKIBUCUK", 17.54, 16.079},
                                                   {"GOLD_BESLI", 35.08, 32.157}}) {
    const metals::Coin* coin = metals::coin(c.code);
    ASSERT_NE(coin, nullptr) << c.code;
    EXPECT_EQ(coin->gross, c.gross) << c.code;
    EXPECT_EQ(metals::fine(c.code), c.fine) << c.code;
    EXPECT_EQ(metals::history_factor(c.code), c.fine) << c.code;
    // A coin is worth the pure gold in it at the gram price, never its gross weight.
    EXPECT_DOUBLE_EQ(metals::unit_price(c.code, {{"GOLD", 3100.0}}), c.fine * 3100.0) << c.code;
  }
  EXPECT_EQ(metals::history_factor("GOLD_OZ"), 31.1034768);
  EXPECT_EQ(metals::history_factor("GOLD"), 1.0);
  EXPECT_EQ(metals::history_factor("TRY"), 1.0);
  EXPECT_EQ(metals::fine("GOLD"), std::nullopt);
}

TEST(Metals, UnitPricesFromTheLatestQuotes) {
  metals::Quotes q = {{"GOLD", 3100.0}};
  EXPECT_DOUBLE_EQ(metals::unit_price("GOLD_CEYREK", q), 4984.8);
  EXPECT_DOUBLE_EQ(metals::unit_price("GOLD_OZ", q), 96420.77808);
  EXPECT_EQ(metals::unit_price("GOLD", q), 3100.0);
  EXPECT_EQ(metals::unit_price("SILVER", q), 0.0);
  EXPECT_EQ(metals::unit_price("SILVER_OZ", q), 0.0);
  EXPECT_EQ(metals::unit_price("GOLD_TAM", {{"GOLD", 0.0}}), 0.0);
  EXPECT_EQ(metals::unit_price("XAU", {{"XAU", 7.0}}), 7.0);
}

TEST_F(MetalsTest, QuotesStoredEmptyCountAsNoPrice) {
  quote("METAL", "GOLD", nullptr);
  quote("METAL", "SILVER", 40.5);
  auto q = metals::metal_quotes(conn());
  EXPECT_EQ(metals::unit_price("GOLD_CEYREK", q), 0.0);
  EXPECT_EQ(metals::unit_price("SILVER_OZ", q), 40.5 * metals::OZ);
}

TEST_F(MetalsTest, HistoryPerUnitHeld) {
  close("FX", "USDTRY", "2025-03-10", 48.0);
  close("MOZ", "GOLD", "2025-03-09", 1900);  // before the first rate: no point
  close("MOZ", "GOLD", "2025-03-10", 2000);
  close("MOZ", "GOLD", "2025-03-11", 0);  // no close: no point
  close("MOZ", "GOLD", "2025-03-12", 2100);
  const double gram = 2000 * 48.0 / 31.1034768;
  Series g = metals::history(conn(), "GOLD");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].first, "2025-03-10");
  EXPECT_DOUBLE_EQ(g[0].second, gram);
  EXPECT_NEAR(gram, 3086.4716705882, 1e-9);
  EXPECT_DOUBLE_EQ(metals::history(conn(), "GOLD_BESLI")[0].second, gram * 32.157);
  // Ounces are in dollars and need no rate.
  Series oz = metals::history(conn(), "GOLD_OZ");
  ASSERT_EQ(oz.size(), 3u);
  EXPECT_EQ(oz[0], (std::pair<std::string, double>{"2025-03-09", 1900}));
  EXPECT_TRUE(metals::history(conn(), "SILVER").empty());
  EXPECT_TRUE(metals::history(conn(), "TRY").empty());
}

TEST_F(MetalsTest, HistoryEndsWithTodaysLivePrice) {
  close("FX", "USDTRY", "2025-03-01", 48.0);
  close("MOZ", "GOLD", "2025-03-17", 2000);
  quote("METAL", "GOLD", 3100.0);
  Series g = metals::history(conn(), "GOLD");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1], (std::pair<std::string, double>{"2025-03-18", 3100.0}));
  close("MOZ", "GOLD", "2025-03-18", 2000);
  g = metals::history(conn(), "GOLD");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1].second, 3100.0);  // today's close gives way to the live price
  // The ounce series turns the live lira price into dollars; without a dollar quote it adds nothing.
  EXPECT_EQ(metals::history(conn(), "GOLD_OZ").back().second, 2000.0);
  quote("FX", "USDTRY", 40.0);
  EXPECT_DOUBLE_EQ(metals::history(conn(), "GOLD_OZ").back().second, 3100.0 * metals::OZ / 40.0);
  quote("METAL", "GOLD", 0.0);
  EXPECT_EQ(metals::history(conn(), "GOLD").back().second, 2000 * 48.0 / metals::OZ);
}

TEST_F(MetalsTest, HistoryUsesNoOlderRateWhenTheNewestIsZero) {
  close("FX", "USDTRY", "2025-03-01", 48.0);
  close("FX", "USDTRY", "2025-03-05", 0);
  close("MOZ", "GOLD", "2025-03-04", 2000);
  close("MOZ", "GOLD", "2025-03-06", 2000);
  Series g = metals::history(conn(), "GOLD");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].first, "2025-03-04");
}

TEST_F(MetalsTest, DayChangeAgainstTheLastClose) {
  close("FX", "USDTRY", "2025-03-14", 48.0);
  close("MOZ", "GOLD", "2025-03-14", 2000);
  metals::Quotes q = {{"GOLD", 3100.0}};
  today("2025-03-17");  // a Monday
  auto g = metals::day_change(conn(), "GOLD", q);
  ASSERT_TRUE(g);
  EXPECT_NEAR(*g, 0.004383105, 1e-9);
  EXPECT_NEAR(*metals::day_change(conn(), "GOLD_CEYREK", q), *g, 1e-12);
  EXPECT_NEAR(*metals::day_change(conn(), "GOLD_OZ", q), *g, 1e-12);
  EXPECT_FALSE(metals::day_change(conn(), "GOLD", {{"GOLD", 0.0}}));
  EXPECT_FALSE(metals::day_change(conn(), "SILVER", q));
  EXPECT_FALSE(metals::day_change(conn(), "TRY", q));
  // A close dated the reference day itself is never the basis.
  EXPECT_FALSE(metals::day_change(conn(), "GOLD", q, "2025-03-14"));
}

TEST_F(MetalsTest, DayChangeAtTheWeekendComparesWithFriday) {
  close("FX", "USDTRY", "2025-03-01", 48.0);
  metals::Quotes q = {{"GOLD", 3100.0}};
  close("MOZ", "GOLD", "2025-03-07", 2000);
  // Saturday 15 and Sunday 16 March 2025 stand for Friday 14 March: 7 days still count.
  EXPECT_TRUE(metals::day_change(conn(), "GOLD", q, "2025-03-15"));
  EXPECT_TRUE(metals::day_change(conn(), "GOLD", q, "2025-03-16"));
  conn().execute("DELETE FROM price_history WHERE market='MOZ'");
  close("MOZ", "GOLD", "2025-03-06", 2000);
  EXPECT_FALSE(metals::day_change(conn(), "GOLD", q, "2025-03-15"));
  // No dollar rate on or before the close's day.
  conn().execute("DELETE FROM price_history WHERE market='FX'");
  close("FX", "USDTRY", "2025-03-10", 48.0);
  EXPECT_FALSE(metals::day_change(conn(), "GOLD", q, "2025-03-10"));
}

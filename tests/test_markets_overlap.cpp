// The ETF look-through of a stock and the company block over a small
// ledger: a direct holding, two held ETFs (one whose facts cannot be had),
// a Turkish fund, and the BIST sector list filling missing facts.
#include <gtest/gtest.h>

#include "core/jobs.hpp"
#include "markets/fundamentals.hpp"
#include "markets/sectors.hpp"
#include "test_providers_fixture.hpp"

namespace {

using json = fundamentals::json;

class Overlap : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    use_fake();
    checks::detail::set_today(checks::day("2025-07-15"));
    fundamentals::detail::set_now("2025-07-15T09:00:00");
    sectors::detail::reset();
    jobs::pause(0);
    jobs::resume();
    quote("FX", "USDTRY", 30.0);
    conn().execute("INSERT INTO symbols(market, symbol, name, kind) VALUES('US','SPY','S','etf'),"
                   "('US','QQQ','Q','etf'),('TR','GLDTR','G BYF','etf')");
    hold("US", "AAPL", 10, 150.0);  // 1,500 $
    hold("US", "SPY", 1, 350.0);    // 350 $
    hold("US", "QQQ", 1, 700.0);    // 700 $
    hold("FN", "AFT", 100, 1.0);
    conn().commit();
  }
  void TearDown() override {
    fundamentals::detail::set_now("");
    checks::detail::set_today(std::nullopt);
    sectors::detail::reset();
    jobs::pause(0);
    jobs::resume();
    Net::TearDown();
  }
  void quote(const char* market, const char* sym, double price) {
    conn().execute("INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source) VALUES(?,?,?,'t','s')",
                   {market, sym, price});
  }
  void hold(const char* market, const char* ticker, double qty, double price) {
    conn().execute("INSERT INTO trades(market, ticker, date, qty, price) VALUES(?,?,'2025-01-02',?,?)",
                   {market, ticker, qty, price});
    quote(market, ticker, price);
  }
  size_t looks() { return ps_.requests("/v1/facts").size(); }
};

TEST_F(Overlap, DirectAndThroughHeldEtfs) {
  ps_.facts("US:SPY", {{"holdings", {{"msft", "Microsoft", 0.08}, {"aapl", "Apple", 0.07}, {"X", "x", 0.0}}}},
            {"server"});
  // With refresh off nothing is fetched: both ETFs are unknown.
  json quiet = fundamentals::overlap(conn(), "US", "AAPL", false);
  EXPECT_EQ(quiet["unknown"], json::array({"QQQ", "SPY"}));  // the holdings table's order
  EXPECT_EQ(looks(), 0u);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM company_facts"), 0);

  json o = fundamentals::overlap(conn(), "US", "AAPL");
  EXPECT_EQ(looks(), 2u);
  EXPECT_NEAR(o["direct_usd"].get<double>(), 1500, 1e-9);
  EXPECT_NEAR(o["direct_try"].get<double>(), 45000, 1e-6);
  ASSERT_EQ(o["via"].size(), 1u);
  json row = o["via"][0];
  EXPECT_EQ(row["ticker"], "SPY");
  EXPECT_EQ(row["weight"], 0.07);
  EXPECT_NEAR(row["value_usd"].get<double>(), 24.5, 1e-9);
  EXPECT_NEAR(row["of_try"].get<double>(), 10500, 1e-6);
  EXPECT_NEAR(o["total_usd"].get<double>(), 1524.5, 1e-9);
  EXPECT_EQ(o["etfs"], 2);
  EXPECT_EQ(o["unknown"], json::array({"QQQ"}));  // its first look failed
  EXPECT_EQ(o["tefas_funds"], 1);
  auto q = conn().one("SELECT ok, data, message FROM company_facts WHERE symbol='QQQ'");
  EXPECT_EQ(q->integer("ok"), 0);
  EXPECT_TRUE(q->operator[]("data").is_null());
  EXPECT_EQ(q->str("message"), "price server: no company facts");

  // Fresh rows: no fetch, no write. A weight of zero names nothing.
  fundamentals::overlap(conn(), "US", "AAPL");
  EXPECT_EQ(looks(), 2u);
  json x = fundamentals::overlap(conn(), "US", "X");
  EXPECT_TRUE(x["via"].empty());
  EXPECT_EQ(x["unknown"], json::array({"QQQ"}));
}

TEST_F(Overlap, FailedLookKeepsEarlierHoldingsAndAnEtfIsNotItsOwnHolding) {
  ps_.facts("US:QQQ", {{"holdings", {{"SPY", "fund", 0.5}}}}, {"server"});
  fundamentals::overlap(conn(), "US", "SPY");
  fundamentals::detail::set_now("2025-07-16T09:00:01");
  ps_.then("/v1/facts", fakes::Reply{500, {}, "{}"});
  ps_.then("/v1/facts", fakes::Reply{500, {}, "{}"});
  json o = fundamentals::overlap(conn(), "US", "SPY");
  EXPECT_EQ(o["direct_usd"], 0.0);  // SPY is an ETF: no direct holding
  EXPECT_EQ(o["etfs"], 1);          // only QQQ is looked through
  ASSERT_EQ(o["via"].size(), 1u);
  EXPECT_NEAR(o["via"][0]["value_usd"].get<double>(), 350, 1e-9);
  json kept = fundamentals::stored(conn(), "US", "QQQ");
  EXPECT_EQ(kept["ok"], false);
  EXPECT_EQ(kept["ts"], "2025-07-16T09:00:01");
  EXPECT_EQ(kept["facts"]["holdings"][0][0], "SPY");
}

TEST_F(Overlap, CompanyBlockFillsFromTheSectorList) {
  sectors::refresh_sectors(conn(), json{{"THYAO", {{"sector", "Ulaştırma"}, {"market_cap", 5e11}, {"pe", 4.0}}}});
  ps_.facts("TR:THYAO", {{"name", "THY"}, {"market_cap", 0}}, {"server"});
  json b = fundamentals::company(conn(), "TR", "THYAO");
  EXPECT_EQ(b["facts"], (json{{"name", "THY"}, {"market_cap", 5e11}, {"sector_tr", "Ulaştırma"}, {"pe", 4.0},
                              {"currency", "TRY"}}));
  EXPECT_EQ(b["sources"], json::array({"server", "İş Yatırım"}));
  EXPECT_EQ(b["kind"], "stock");
  EXPECT_EQ(b["ok"], true);
  EXPECT_EQ(b["message"], nullptr);
  EXPECT_EQ(b["held_by"], json::array());
  EXPECT_EQ(b["mine"], json::array());
  EXPECT_EQ(b["overlap"]["etfs"], 2);
  EXPECT_FALSE(jobs::active("sectors"));  // the list is fresh
}

TEST_F(Overlap, CompanyBlockOfAnEtfListsHeldTopHoldings) {
  hold("TR", "THYAO", 1, 300.0);
  conn().commit();
  ps_.facts("TR:GLDTR", {{"holdings", {{"THYAO.IS", "T", 0.1}, {"AKBNK.IS", "A", 0.1}, {"AAPL", "A", 0.1}}},
                         {"kind", "etf"},
                         {"market_cap", 10.0},
                         {"currency", "EUR"}},
            {"server"});
  json b = fundamentals::company(conn(), "TR", "GLDTR");
  EXPECT_EQ(b["kind"], "etf");
  EXPECT_EQ(b["overlap"], nullptr);
  EXPECT_EQ(b["mine"], json::array({"AAPL", "THYAO"}));
  EXPECT_EQ(b["facts"]["currency"], "EUR");
  EXPECT_TRUE(jobs::active("sectors"));  // an empty list is kicked
}

TEST_F(Overlap, CompanyBlockRefusesOtherMarketsBeforeReading) {
  EXPECT_THROW(fundamentals::company(conn(), "CR", "BTC"), checks::Refusal);
  EXPECT_EQ(looks(), 0u);
  json b = fundamentals::company(conn(), "US", "NOPE");
  EXPECT_EQ(b["ok"], false);
  EXPECT_EQ(b["ts"], "2025-07-15T09:00:00");
  EXPECT_EQ(b["facts"], json::object());
}

}  // namespace

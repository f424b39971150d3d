// A refresh and a history backfill with no price server: every holding is
// priced from the public sources (served by the fake sources) and gets a
// day change once its series is filled.
#include <gtest/gtest.h>

#include "testutil.hpp"
#include "cloud/cloudbackup.hpp"
#include "core/checks.hpp"
#include "fakes/web_sources.hpp"
#include "markets/history.hpp"
#include "money/metals.hpp"
#include "prices/prices.hpp"
#include "prices/sources.hpp"
#include "test_providers_fixture.hpp"

namespace {

using json = prices::json;

class DirectRefresh : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    cloudbackup::set_server_url("");
    providers::detail::set_web_base(web_.base());
    providers::MYNET_INFO.take();
    checks::detail::set_today(checks::day("2024-06-07"));
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    providers::detail::set_web_base(testutil::NO_WEB);
    providers::MYNET_INFO.take();
    Net::TearDown();
  }
  void buy(const std::string& market, const std::string& ticker) {
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2024-06-03', ?, 1, 1)",
                   {market, ticker});
    conn().commit();
  }
  json quote(const std::string& market, const std::string& symbol) {
    auto r = conn().one("SELECT price, source FROM quotes WHERE market=? AND symbol=?", {market, symbol});
    return r ? json::array({(*r)["price"], (*r)["source"]}) : json(nullptr);
  }
  fakes::WebSources web_;
};

TEST_F(DirectRefresh, EveryHoldingGetsAPriceAndADayChange) {
  buy("US", "AAPL");
  buy("TR", "THYAO");
  buy("FN", "TTE");
  buy("CR", "BTC");
  conn().execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('GOLD','Gold','GR',10)");
  conn().commit();

  json res = prices::refresh(conn());
  EXPECT_EQ(res["counts"]["failed"], 0) << res.dump();
  EXPECT_TRUE(res["critical_ok"]);
  EXPECT_EQ(quote("FX", "USDTRY"), json::array({32.2685, "tcmb"}));
  EXPECT_EQ(quote("TR", "THYAO"), json::array({295.5, "mynet"}));
  EXPECT_EQ(quote("US", "AAPL"), json::array({196.89, "yahoo"}));
  EXPECT_EQ(quote("CR", "BTC"), json::array({69300.2, "coingecko"}));
  EXPECT_EQ(quote("FN", "TTE"), json::array({0.421098, "tefas"}));
  EXPECT_EQ(quote("INDEX", "BIST100"), json::array({10455.7, "mynet"}));
  EXPECT_NEAR(quote("METAL", "GOLD")[0].get<double>(), 2310.8 * 32.2685 / 31.1034768, 1e-9);
  // The whole BIST list came with the one page: quiet prices of codes not held.
  EXPECT_EQ(quote("TR", "ASELS"), json::array({6.01, "mynet"}));
  // Whole-market and batched answers: one request each, nothing per code.
  EXPECT_EQ(web_.count("finans.mynet.com/borsa/hisseler/"), 1u);
  EXPECT_EQ(web_.count("api.coingecko.com"), 1u);
  EXPECT_EQ(web_.count("query1.finance.yahoo.com/v7/finance/spark"), 1u);
  EXPECT_EQ(web_.count("api.nasdaq.com"), 0u);
  EXPECT_EQ(web_.count("api.binance.com"), 0u);

  auto done = history::backfill(conn(), true);
  EXPECT_EQ(done.failed, 0) << done.to_json().dump();
  for (const auto& [m, t] : std::vector<std::pair<std::string, std::string>>{
           {"US", "AAPL"}, {"TR", "THYAO"}, {"CR", "BTC"}, {"FN", "TTE"}}) {
    EXPECT_GE(history::series(conn(), m, t).size(), 4u) << m << " " << t;
    auto r = conn().one("SELECT price, ts, source FROM quotes WHERE market=? AND symbol=?", {m, t});
    json row = {{"market", m}, {"ticker", t}, {"price", (*r)["price"]}, {"price_source", (*r)["source"]},
                {"price_ts", (*r)["ts"]}};
    EXPECT_TRUE(history::holding_day_change(conn(), row).has_value()) << m << " " << t;
  }
  EXPECT_NEAR(*history::holding_day_change(
                  conn(), {{"market", "US"}, {"ticker", "AAPL"}, {"price", 196.89}, {"price_source", "yahoo"},
                           {"price_ts", "2024-06-07T12:00:00"}}),
              196.89 / 194.48 - 1, 1e-12);
  EXPECT_TRUE(metals::day_change(conn(), "GOLD", metals::metal_quotes(conn())).has_value());
}

TEST_F(DirectRefresh, ASourceThatFailsHandsOverAndAFailedCodeStoresNothing) {
  buy("US", "AAPL");
  buy("CR", "ETH");
  buy("FN", "NOPE");
  web_.set("query1.finance.yahoo.com/v7/finance/spark", fakes::Reply(503, {}, ""));
  web_.set("api.coingecko.com", fakes::Reply(429, {{"Retry-After", "30"}}, ""));
  web_.set("www.tcmb.gov.tr", fakes::Reply(200, {}, "<html>maintenance</html>"));

  json res = prices::refresh(conn());
  EXPECT_EQ(quote("US", "AAPL"), json::array({196.89, "nasdaq"}));  // spark down: Nasdaq by code
  EXPECT_EQ(quote("CR", "ETH"), json::array({3681.2, "binance"}));   // CoinGecko busy: Binance
  EXPECT_EQ(quote("FX", "USDTRY"), json::array({32.4, "yahoo"}));    // central bank unreadable: Yahoo
  EXPECT_EQ(quote("FN", "NOPE"), nullptr);
  json failed = json::array();
  for (const auto& r : res["results"])
    if (r["status"] == "failed") failed.push_back({r["group"], r["symbol"], r["error"]});
  EXPECT_EQ(failed, json::array({json::array({"FN", "NOPE", "tefas NOPE: no prices"})}));
  auto logged = conn().all("SELECT grp, provider, status FROM fetch_log WHERE status='fail' ORDER BY id");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].str("provider"), "tcmb");
  EXPECT_EQ(logged[1].str("provider"), "coingecko");
}

// A background refresh and backfill of many codes with every source on a
// closed port: the address is tried once with its one retry, then no more in
// that pass, and every code still fails with the connection's own failure.
TEST_F(DirectRefresh, AnAddressThatCannotBeReachedIsTriedOncePerPass) {
  for (const char* t : {"AAPL", "MSFT", "NVDA", "AMZN", "GOOG", "META"}) buy("US", t);
  for (const char* t : {"THYAO", "ASELS", "GARAN", "AKBNK"}) buy("TR", t);
  for (const char* t : {"TTE", "AFT", "IPB", "MAC"}) buy("FN", t);
  for (const char* t : {"BTC", "ETH"}) buy("CR", t);
  providers::detail::set_web_base(testutil::NO_WEB);
  providers::background(true);

  for (int pass = 0; pass < 2; ++pass) {
    const size_t before = providers::detail::tries();
    json res = prices::refresh(conn());
    EXPECT_EQ(providers::detail::tries() - before, 2u) << "pass " << pass;
    EXPECT_EQ(waits(), std::vector<double>(pass + 1, providers::RETRY_WAIT));
    size_t unreached = 0;
    for (const auto& r : res["results"])
      if (r["status"] == "failed" && r["error"].get<std::string>().find("URLError") != std::string::npos) ++unreached;
    EXPECT_EQ(unreached, 19u) << res.dump();  // and the gold, for want of the dollar rate
  }
  // The backfill asks on a pool of four: each worker's first request may
  // still be under way when another finds the address unreachable.
  const size_t before = providers::detail::tries();
  auto done = history::backfill(conn(), true);
  EXPECT_GE(done.failed, 16) << done.to_json().dump();
  EXPECT_LE(providers::detail::tries() - before, 2u * 4);
}

// A source that answers, even with a failure, keeps its one background retry
// for every code.
TEST_F(DirectRefresh, ASourceThatAnswersKeepsItsRetryForEveryCode) {
  for (const char* t : {"AAPL", "MSFT", "NVDA"}) buy("US", t);
  web_.set("query1.finance.yahoo.com/v7/finance/spark", fakes::Reply(404, {}, ""));
  web_.set("api.nasdaq.com", fakes::Reply(500, {}, ""));
  prices::refresh(conn());
  const size_t once = web_.count("api.nasdaq.com");
  ASSERT_GE(once, 3u);
  providers::background(true);
  prices::refresh(conn());
  EXPECT_EQ(web_.count("api.nasdaq.com") - once, 2 * once);
  EXPECT_EQ(quote("US", "AAPL"), nullptr);
}

}  // namespace

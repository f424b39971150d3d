// The holdings, sold, dashboard and asset window routes through the real
// request pipeline, on a small ledger worked by hand.
#include <gtest/gtest.h>

#include "cloud/cloudbackup.hpp"
#include "core/cache.hpp"
#include "core/checks.hpp"
#include "prices/providers.hpp"
#include "valuation/calc.hpp"
#include "test_holdroutes_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class HoldRoutes : public holdtest::RouteTest {
 protected:
  // 40 lira to the dollar. ABC: 10 bought at 100, 4 sold at 150, quoted 120.
  // XYZ: 100 bought at 10 and all sold at 12 (sale fee 5), no quote. One lira
  // demand account of 1000.
  void ledger() {
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'USDTRY', 40, '2025-06-02T10:00:00', 'test')");
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'EURTRY', 44, '2025-06-02T10:00:00', 'test')");
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-01-02', 'ABC', 10, 100)");
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-03-03', 'ABC', -4, 150)");
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('US', 'ABC', 120, '2025-06-02T10:00:00', 'test')");
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2025-01-06', 'XYZ', 100, 10)");
    sql("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('TR', '2025-02-03', 'XYZ', -100, 12, 5)");
    sql("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES('TRY_DEMAND', 'Bank', 'TRY', 1000, "
        "'2025-01-01')");
  }
  void start_all() {
    start();
  }
};

TEST_F(HoldRoutes, HoldingsTotalsAndAddedKeys) {
  ledger();
  start_all();
  json h = ok("/api/holdings");
  // 6 ABC at 120 dollars at 40 lira, and the 1000 lira account.
  EXPECT_DOUBLE_EQ(h["total_try"].get<double>(), 6 * 120 * 40 + 1000);
  ASSERT_EQ(h["rows"].size(), 2u);
  const json* stock = nullptr;
  const json* bank = nullptr;
  for (const auto& r : h["rows"]) (r["kind"] == "stock" ? stock : bank) = &r;
  ASSERT_TRUE(stock && bank);
  EXPECT_EQ((*stock)["ticker"], "ABC");
  EXPECT_DOUBLE_EQ((*stock)["qty"].get<double>(), 6);
  EXPECT_TRUE((*stock).contains("day_pct"));
  EXPECT_EQ((*stock)["spark"], json::array());
  EXPECT_FALSE((*stock).contains("interest_ok"));
  EXPECT_EQ((*bank)["interest_ok"], true);
  EXPECT_FALSE((*bank).contains("spark"));
  EXPECT_FALSE((*bank).contains("day_pct"));
  EXPECT_EQ(h["has_debts"], false);
  EXPECT_EQ(h["sold_count"], 2);
}

TEST_F(HoldRoutes, EmptyLedgerAnswersEmptyTable) {
  start_all();
  json h = ok("/api/holdings");
  EXPECT_EQ(h["rows"], json::array());
  EXPECT_EQ(h["has_debts"], false);
  EXPECT_EQ(h["sold_count"], 0);
  EXPECT_TRUE(h["by_account"].is_null());
  json s = ok("/api/holdings/sold");
  EXPECT_EQ(s["rows"], json::array());
}

TEST_F(HoldRoutes, SparkNeedsTwoClosesAndIsRounded) {
  ledger();
  sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('US', 'ABC', '2025-05-29', 118.1234567, 'x')");
  sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('US', 'ABC', '2025-05-30', 119.5, 'x')");
  sql("INSERT INTO staking(ticker, enabled, since) VALUES('BTC', 1, '2025-01-01')");
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('CR', '2025-01-02', 'BTC', 1, 100)");
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('CR', '2025-01-02', 'ETH', 1, 10)");
  start_all();
  json h = ok("/api/holdings");
  std::map<std::string, json> by;
  for (const auto& r : h["rows"])
    if (r["kind"] == "stock") by[r["ticker"].get<std::string>()] = r;
  EXPECT_EQ(by["ABC"]["spark"], (json{118.123457, 119.5}));
  EXPECT_EQ(by["BTC"]["staking"], true);
  EXPECT_EQ(by["ETH"]["staking"], false);
  EXPECT_FALSE(by["ABC"].contains("staking"));
}

TEST_F(HoldRoutes, HoldingsLeavesTheSharedTableUnchanged) {
  ledger();
  start_all();
  auto a = get("/api/holdings");
  auto b = get("/api/holdings");
  EXPECT_EQ(a.body, b.body);
  // The table of the valuation core holds none of the route's keys.
  auto c = db::connect();
  cache::reading r(cache::version());
  auto shared = calc::holdings(c);
  for (const auto& row : shared->rows) {
    EXPECT_FALSE(row.contains("spark"));
    EXPECT_FALSE(row.contains("interest_ok"));
  }
}

TEST_F(HoldRoutes, SoldRowsCarryWouldAndSince) {
  ledger();
  start_all();
  json s = ok("/api/holdings/sold");
  ASSERT_EQ(s["rows"].size(), 2u);
  // Newest sale first: the part sale of ABC, then XYZ.
  const json& abc = s["rows"][0];
  EXPECT_EQ(abc["ticker"], "ABC");
  EXPECT_EQ(abc["held"], true);
  EXPECT_DOUBLE_EQ(abc["sold"].get<double>(), 600);
  EXPECT_DOUBLE_EQ(abc["would"].get<double>(), 4 * 120);  // only the units sold
  EXPECT_DOUBLE_EQ(abc["since"].get<double>(), 480.0 / 600 - 1);
  const json& xyz = s["rows"][1];
  EXPECT_EQ(xyz["ticker"], "XYZ");
  EXPECT_DOUBLE_EQ(xyz["sold"].get<double>(), 1195);
  ASSERT_TRUE(xyz.contains("would"));
  ASSERT_TRUE(xyz.contains("since"));
  EXPECT_TRUE(xyz["would"].is_null());  // no price today
  EXPECT_TRUE(xyz["since"].is_null());
}

TEST_F(HoldRoutes, SoldUnitsCountLaterSplits) {
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2025-01-06', 'SPL', 100, 10)");
  sql("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('TR', '2025-02-03', 'SPL', -100, 10, 5)");
  sql("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('TR', 'SPL', '2025-03-03', 2)");
  sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('TR', 'SPL', 6, '2025-06-02T10:00:00', 'test')");
  start_all();
  json s = ok("/api/holdings/sold");
  ASSERT_EQ(s["rows"].size(), 1u);
  EXPECT_DOUBLE_EQ(s["rows"][0]["would"].get<double>(), 1200);
  EXPECT_DOUBLE_EQ(s["rows"][0]["since"].get<double>(), 1200.0 / 995 - 1);
}

TEST_F(HoldRoutes, DashboardNetWorthAndCards) {
  ledger();
  start_all();
  json d = ok("/api/dashboard");
  EXPECT_DOUBLE_EQ(d["networth"]["total_try"].get<double>(), 6 * 120 * 40 + 1000);
  EXPECT_DOUBLE_EQ(d["networth"]["total_usd"].get<double>(), (6 * 120 * 40 + 1000) / 40.0);
  EXPECT_FALSE(d["networth"].contains("assets_try"));
  EXPECT_FALSE(d["networth"].contains("debts"));
  for (const char* q : {"", "?want=debts", "?want=goals", "?want=", "?want=Debts", "?want=debts,%20goals"}) {
    json c = ok(std::string("/api/dashboard/cards") + q);
    EXPECT_EQ(c, (json{{"debts", nullptr}, {"goals", nullptr}})) << q;
  }
}

TEST_F(HoldRoutes, DashboardNetWorthLessDebts) {
  ledger();
  // 1000 lira and 30 dollars owed, neither paid down by plan.
  sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) "
      "VALUES('other', 'Family', 'TRY', 1000, '2025-01-01', 0, 0)");
  sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) "
      "VALUES('other', 'Friend', 'USD', 30, '2025-01-01', 0, 0)");
  start_all();
  const double assets = 6 * 120 * 40 + 1000;
  json n = ok("/api/dashboard")["networth"];
  EXPECT_DOUBLE_EQ(n["assets_try"].get<double>(), assets);
  EXPECT_DOUBLE_EQ(n["assets_usd"].get<double>(), assets / 40);
  EXPECT_DOUBLE_EQ(n["total_try"].get<double>(), assets - 1000 - 30 * 40);
  EXPECT_DOUBLE_EQ(n["total_usd"].get<double>(), assets / 40 - 1000.0 / 40 - 30);
  EXPECT_DOUBLE_EQ(n["total_eur"].get<double>(), assets / 44 - (1000 + 30 * 40) / 44.0);
  EXPECT_EQ(n["debts"]["count"], 2);
  EXPECT_EQ(ok("/api/holdings")["has_debts"], true);
  json c = ok("/api/dashboard/cards?want=goals");
  EXPECT_TRUE(c["debts"].is_null());
}

// The history figures count after debts; the returns and liquid assets before.
TEST_F(HoldRoutes, DashboardFiguresFromTheStoredLine) {
  ledger();
  sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) "
      "VALUES('other', 'Family', 'TRY', 1000, '2025-01-01', 0, 0)");
  const double assets = 6 * 120 * 40 + 1000;
  // Friday's stored point, 2,000 lira below today's assets.
  sql("INSERT INTO snapshots(date, total_try, total_usd, source) VALUES('2025-05-30', " +
      std::to_string(assets - 2000) + ", " + std::to_string((assets - 2000) / 40) + ", 'ledger')");
  start_all();
  json d = ok("/api/dashboard");
  // Both ends less the 1,000 lira owed: 2,000 on a base of assets - 3,000.
  EXPECT_DOUBLE_EQ(d["stats"]["vs_yesterday"]["try"].get<double>(), 2000);
  EXPECT_DOUBLE_EQ(d["stats"]["vs_yesterday"]["pct_try"].get<double>(), 2000 / (assets - 3000));
  EXPECT_EQ(d["stats"]["vs_yesterday"]["date"], "2025-05-30");
  // Before debts: 2,000 gained on the stored assets - 2,000.
  EXPECT_DOUBLE_EQ(d["returns"]["1D"]["try"]["gain"].get<double>(), 2000);
  EXPECT_NEAR(d["returns"]["1D"]["try"]["pct"].get<double>(), 2000 / (assets - 2000), 1e-9);
  EXPECT_DOUBLE_EQ(d["returns"]["1D"]["usd"]["gain"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(d["liquid"]["try"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(d["liquid"]["share"].get<double>(), 1000 / assets);
}

TEST_F(HoldRoutes, AssetWindowOfAHeldStock) {
  ledger();
  sql("INSERT INTO symbols(market, symbol, name) VALUES('US', 'ABC', '  Abc Corp  ')");
  start_all();
  json a = ok("/api/asset/US/abc");
  EXPECT_EQ(a["ticker"], "ABC");
  EXPECT_EQ(a["name"], "Abc Corp");
  EXPECT_EQ(a["instrument"], "stock");
  EXPECT_EQ(a["price_source"], "test");
  EXPECT_EQ(a["quote"]["price"], 120);
  EXPECT_EQ(a["drip"], false);
  EXPECT_EQ(a["in_accounts"], json::array());
  EXPECT_EQ(a["history"], json::array());
  EXPECT_DOUBLE_EQ(a["rates"]["USD"].get<double>(), 40);
  EXPECT_EQ(a["exposure"], (json{{"exposure", "equity"},
                                 {"chosen", nullptr},
                                 {"default", "equity"},
                                 {"settable", {"equity", "fixed_income", "money_market", "metals", "mixed"}},
                                 {"name", nullptr},
                                 {"suggested", nullptr},
                                 {"report", nullptr}}));
  for (const char* k : {"fund_fee", "price_date", "fund", "bond", "bond_prices", "staking"})
    EXPECT_FALSE(a.contains(k)) << k;
}

TEST_F(HoldRoutes, AssetWindowFallsBackToTheLastClose) {
  ledger();
  sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('TR', 'XYZ', '2025-05-29', 11, 'x')");
  sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('TR', 'XYZ', '2025-05-30', 11.5, 'x')");
  start_all();
  json a = ok("/api/asset/TR/XYZ");
  EXPECT_TRUE(a["position"].is_null());
  EXPECT_EQ(a["history"], json::array({json::array({"2025-05-29", 11}), json::array({"2025-05-30", 11.5})}));
  EXPECT_EQ(a["quote"], (json{{"market", "TR"}, {"symbol", "XYZ"}, {"price", 11.5}, {"ts", "2025-05-30T00:00:00"},
                               {"source", "last_close"}}));
  EXPECT_EQ(a["price_source"], "last_close");
  EXPECT_TRUE(a["day_pct"].is_null());
}

TEST_F(HoldRoutes, AssetWindowExploreHistoryAndBondsKeepNoQuote) {
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('EB', '2025-01-06', 'BOND1', 1000, 1)");
  sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('EB', 'BOND1', '2025-05-30', 0.98, 'x')");
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('FN', '2025-01-06', 'AAA', 10, 1)");
  sql("INSERT INTO explore_history(market, symbol, date, close) VALUES('FN', 'AAA', '2025-05-30', 1.2)");
  sql("INSERT INTO explore_history(market, symbol, date, close) VALUES('FN', 'AAA', '2025-05-29', 0)");
  sql("INSERT INTO explore_history(market, symbol, date, close) VALUES('FN', 'AAA', '2025-05-28', 1.1)");
  start_all();
  json b = ok("/api/asset/EB/BOND1");
  EXPECT_TRUE(b["quote"].is_null());
  EXPECT_TRUE(b["price_source"].is_null());
  EXPECT_TRUE(b.contains("bond"));
  EXPECT_TRUE(b.contains("bond_prices"));
  json f = ok("/api/asset/FN/AAA");
  EXPECT_EQ(f["history"], json::array({json::array({"2025-05-28", 1.1}), json::array({"2025-05-30", 1.2})}));
  EXPECT_EQ(f["quote"]["source"], "last_close");
  for (const char* k : {"fund_fee", "price_date", "fund"}) EXPECT_TRUE(f.contains(k)) << k;
  EXPECT_EQ(b["exposure"]["exposure"], "fixed_income");
  EXPECT_EQ(b["exposure"]["settable"], json::array());
}

TEST_F(HoldRoutes, AssetWindowOfAFundWithItsNameFeeAndChoice) {
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('FN', '2025-01-06', 'PPF', 10, 1)");
  sql("INSERT INTO fund_names(ticker, name) VALUES('PPF', 'ÖRNEK PARA PİYASASI SERBEST FON')");
  sql("INSERT OR REPLACE INTO settings(key, value) VALUES('fund_fees', ?)", {R"({"PPF": 0.012, "XX": "a"})"});
  start_all();
  json f = ok("/api/asset/FN/PPF");
  EXPECT_EQ(f["name"], "ÖRNEK PARA PİYASASI SERBEST FON");
  EXPECT_EQ(f["fund_fee"], 0.012);
  EXPECT_EQ(f["exposure"]["suggested"], "money_market");
  EXPECT_TRUE(f["exposure"]["exposure"].is_null());
  sql("INSERT INTO exposures(market, ticker, exposure, updated) VALUES('FN', 'PPF', 'mixed', '2025-06-01T10:00:00')");
  json g = ok("/api/asset/FN/PPF");
  EXPECT_EQ(g["exposure"]["exposure"], "mixed");
  EXPECT_EQ(g["exposure"]["chosen"], "mixed");
}

TEST_F(HoldRoutes, AssetWindowRefusesAnUnknownAsset) {
  ledger();
  start_all();
  auto r = get("/api/asset/US/NOPE");
  EXPECT_EQ(r.status, 400);
  json e = json::parse(r.body);
  EXPECT_EQ(e["error"], "Unknown asset");
  EXPECT_EQ(e["code"], "invalid");
  EXPECT_EQ(get("/api/asset/XX/ABC").status, 404);
}

// Each route's answer is kept per data version: the same ETag again, 304
// when the page holds it, a new answer after a change.
TEST_F(HoldRoutes, AnswersAreKeptWithTheirETag) {
  ledger();
  start_all();
  for (const char* path : {"/api/holdings", "/api/holdings/sold", "/api/dashboard", "/api/dashboard/cards",
                           "/api/asset/US/ABC"}) {
    auto a = get(path);
    ASSERT_EQ(a.status, 200) << path;
    ASSERT_FALSE(a.header("ETag").empty()) << path;
    auto b = get(path, "If-None-Match: " + a.header("ETag") + "\r\n");
    EXPECT_EQ(b.status, 304) << path;
    EXPECT_EQ(b.header("ETag"), a.header("ETag")) << path;
  }
  auto before = get("/api/holdings");
  sql("UPDATE quotes SET price=130 WHERE market='US' AND symbol='ABC'");
  auto after = get("/api/holdings", "If-None-Match: " + before.header("ETag") + "\r\n");
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.header("ETag"), before.header("ETag"));
  EXPECT_DOUBLE_EQ(json::parse(after.body)["total_try"].get<double>(), 6 * 130 * 40 + 1000);
}

}  // namespace

namespace {

// The logo prefix follows the price server in force, and only the maker's.
TEST(LogoBase, OnlyTheMakersServerGivesAPrefix) {
  const providers::Server saved = providers::server();
  cloudbackup::set_server_url("https://maker.example");
  struct Case {
    const char* url;
    json want;
  };
  for (const Case& c : std::initializer_list<Case>{{"https://maker.example/", "https://maker.example/v1/logo/"},
                                                   {"https://maker.example", "https://maker.example/v1/logo/"},
                                                   {"https://other.example", nullptr},
                                                   {"", nullptr}}) {
    providers::update_server([&](providers::Server& s) { s.url = c.url; });
    EXPECT_EQ(server::logo_base(), c.want) << c.url;
  }
  providers::update_server([&](providers::Server& s) { s = saved; });
  cloudbackup::set_server_url("");
}

}  // namespace

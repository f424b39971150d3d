// The public web sources against their recorded answers, served by the fake
// sources on 127.0.0.1: what each fetcher asks, what it reads, and how it
// fails.
#include <gtest/gtest.h>

#include <cmath>

#include "testutil.hpp"
#include "core/checks.hpp"
#include "prices/sources.hpp"
#include "test_sources_fixture.hpp"

namespace {

using json = providers::json;
using providers::ProviderError;
using sources_test::Sources;

TEST(ParseTr, ReadsTurkishAndPlainNumbers) {
  struct Case { const char* text; bool turkish; std::optional<double> want; };
  for (const Case& c : std::initializer_list<Case>{
           {"6.616,27", false, 6616.27}, {"$4.173,69", false, 4173.69}, {"41.2345", false, 41.2345},
           {"1.234", false, 1.234}, {"1.234.567", false, 1234567}, {"%-0,57", false, -0.57},
           {"1e5", false, 15}, {"-", false, std::nullopt}, {"", false, std::nullopt},
           // In a Turkish column a point before exactly three digits groups thousands.
           {"1.234", true, 1234}, {"1.012", true, 1012}, {"41.23", true, 41.23}, {"1.2345", true, 1.2345},
           {"295,50", true, 295.5}}) {
    EXPECT_EQ(providers::parse_tr(std::string_view(c.text), c.turkish), c.want) << c.text << " " << c.turkish;
  }
  EXPECT_EQ(providers::parse_tr(json(12)), 12.0);
  EXPECT_EQ(providers::parse_tr(json(nullptr)), std::nullopt);
}

TEST(UsDate, OnlyRealDaysWithAFourDigitYear) {
  struct Case { const char* text; std::optional<std::string> want; };
  for (const Case& c : std::initializer_list<Case>{{"3/7/2024", "2024-03-07"},
                                                   {" 12 / 31 / 2023 ", "2023-12-31"},
                                                   {"2/29/2024", "2024-02-29"},
                                                   {"2/29/2023", std::nullopt},
                                                   {"13/45/2024", std::nullopt},
                                                   {"12/31/99", std::nullopt},
                                                   {"12/31/0099", std::nullopt},
                                                   {"N/A", std::nullopt},
                                                   {"2024-03-07", std::nullopt}}) {
    EXPECT_EQ(providers::us_date(json(c.text)), c.want) << c.text;
  }
  EXPECT_EQ(providers::us_date(json(nullptr)), std::nullopt);
}

TEST(FindTable, HeaderInTheFirstThreeRowsOnly) {
  providers::Table late = {{"x"}, {"y"}, {"z"}, {"Hisseler", "Son"}, {"A", "1"}};
  providers::Table good = {{"menu"}, {" HİSSELER ", "Son", "% Fark"}, {"THYAO", "295,50", "1,2"}};
  auto [head, rows] = providers::find_table({late, good}, {"Hisseler", "Son"});
  EXPECT_EQ(head, (std::vector<std::string>{"hisseler", "son", "% fark"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "THYAO");
  EXPECT_THROW(providers::find_table({late}, {"Hisseler", "Son"}), ProviderError);
  providers::Table near = {std::vector<std::string>{"Son Fiyat", "Hisseler"}};
  EXPECT_THROW(providers::find_table({near}, {"Hisseler", "Son"}), ProviderError);
}

TEST_F(Sources, CentralBankRatesPerOneUnitOfEachAccountCurrency) {
  auto rates = providers::tcmb_fx();
  EXPECT_DOUBLE_EQ(rates.at("USDTRY"), 32.2685);
  EXPECT_DOUBLE_EQ(rates.at("EURTRY"), 35.0443);
  EXPECT_NEAR(rates.at("JPYTRY"), 0.20743, 1e-12);  // quoted per 100 yen
  EXPECT_FALSE(rates.count("AUDTRY"));              // not an account currency
  EXPECT_FALSE(rates.count("XDRTRY"));
  ASSERT_EQ(web_.count("www.tcmb.gov.tr/kurlar/today.xml"), 1u);

  const char* no_eur = R"(<Tarih_Date><Currency CurrencyCode="USD"><Unit>1</Unit>)"
                       R"(<ForexSelling>32,10</ForexSelling></Currency></Tarih_Date>)";
  EXPECT_EQ(error_of([&] { providers::tcmb_parse(no_eur); }), "USD/EUR rates missing in TCMB response");
  // A broken document is the source's failure, never an untyped error.
  EXPECT_THROW(providers::tcmb_parse("<Tarih_Date><Currency"), ProviderError);
  web_.set("www.tcmb.gov.tr", fakes::Reply(404, {}, "gone"));
  EXPECT_EQ(error_of([] { providers::tcmb_fx(); }), "tcmb: HTTPError");
}

TEST_F(Sources, YahooQuotesSpellTheSymbolAndCheckTheCurrency) {
  EXPECT_DOUBLE_EQ(providers::yahoo_bist("thyao"), 295.5);
  EXPECT_EQ(web_.requests("query1.finance.yahoo.com/v8/finance/chart/").back().target,
            "/query1.finance.yahoo.com/v8/finance/chart/THYAO.IS?range=5d&interval=1d");
  EXPECT_DOUBLE_EQ(providers::yahoo_us("brk.b"), 408.5);
  auto fx = providers::yahoo_fx({"GBP", "SAR"});  // Yahoo has no SAR answer here: left out
  EXPECT_EQ(fx.size(), 3u);
  EXPECT_DOUBLE_EQ(fx.at("GBPTRY"), 41.3);
  EXPECT_EQ(web_.requests("query1.finance.yahoo.com/v8/finance/chart/USDTRY%3DX").size(), 1u);

  // THYAO answered in dollars is refused before its price is looked at.
  EXPECT_EQ(error_of([] { providers::yahoo_price("THYAO.IS", "USD"); }), "yahoo THYAO.IS: currency TRY, expected USD");
  EXPECT_EQ(error_of([] { providers::yahoo_bist("NOPE"); }), "yahoo NOPE.IS: HTTPError");
  web_.set("query1.finance.yahoo.com/v8/finance/chart/ZERO",
           fakes::Reply(200, {}, R"({"chart":{"result":[{"meta":{"currency":"USD","regularMarketPrice":0}}]}})"));
  EXPECT_EQ(error_of([] { providers::yahoo_us("ZERO"); }), "yahoo ZERO: bad price");
  web_.set("query1.finance.yahoo.com/v8/finance/chart/JUNK", fakes::Reply(200, {}, "<html>busy</html>"));
  EXPECT_EQ(error_of([] { providers::yahoo_us("JUNK"); }), "yahoo JUNK: JSONDecodeError");
  web_.set("query1.finance.yahoo.com/v8/finance/chart/EMPTY", fakes::Reply(200, {}, R"({"chart":{"result":[]}})"));
  EXPECT_EQ(error_of([] { providers::yahoo_us("EMPTY"); }), "yahoo EMPTY: KeyError");
}

TEST_F(Sources, ATooManyRequestsAnswerIsWaitedForOnBackgroundWork) {
  int calls = 0;
  web_.set("query1.finance.yahoo.com/v8/finance/chart/AAPL", fakes::Handler([&](const fakes::Received&) {
             if (++calls <= 2) return fakes::Reply(429, {{"Retry-After", "5"}}, "slow down");
             return fakes::Reply(200, {}, R"({"chart":{"result":[{"meta":{"currency":"USD","regularMarketPrice":196.5}}]}})");
           }));
  EXPECT_EQ(error_of([] { providers::yahoo_us("AAPL"); }), "yahoo AAPL: HTTPError");  // the page's thread does not wait
  providers::background(true);
  EXPECT_DOUBLE_EQ(providers::yahoo_us("AAPL"), 196.5);
  EXPECT_EQ(waits(), (std::vector<double>{5.0}));
  web_.set("www.tefas.gov.tr", fakes::Reply(503, {{"Retry-After", "3"}}, ""));
  EXPECT_EQ(error_of([] { providers::tefas_price("TTE"); }), "tefas TTE: HTTPError");
  EXPECT_EQ(waits(), (std::vector<double>{5.0, 3.0, 3.0}));  // busy: waited twice, then given up
}

TEST_F(Sources, DerivedMetalRefusesABadRateBeforeAsking) {
  for (double rate : {0.0, -32.4, std::nan(""), double(INFINITY)})
    EXPECT_EQ(error_of([&] { providers::derived_metal("GOLD", rate); }), "USDTRY unavailable") << rate;
  EXPECT_EQ(web_.count(), 0u);
  EXPECT_NEAR(providers::derived_metal("GOLD", 32.4), 2310.8 * 32.4 / 31.1034768, 1e-9);
  EXPECT_EQ(web_.requests().back().target, "/query1.finance.yahoo.com/v8/finance/chart/GC%3DF?range=5d&interval=1d");
}

TEST_F(Sources, SparkMovesInChunksAndKeepsTheProgramsCodes) {
  std::vector<std::string> codes = {"AAPL", "msft", "BRK.B"};
  for (int i = 0; i < 38; ++i) codes.push_back("X" + std::to_string(i));
  auto moves = providers::yahoo_moves(codes);
  EXPECT_EQ(web_.count("query1.finance.yahoo.com/v7/finance/spark"), 3u);  // 20, 20 and 1 codes
  EXPECT_EQ(moves.at("AAPL"), std::make_pair(196.89, 194.48));
  EXPECT_EQ(moves.at("MSFT"), std::make_pair(423.85, 424.52));
  EXPECT_EQ(moves.at("BRK.B"), std::make_pair(408.5, 407.9));  // zero chart close: the previous close
  bool asked_dash = false;
  for (const auto& r : web_.requests("query1.finance.yahoo.com/v7/finance/spark"))
    asked_dash |= r.target.find("BRK-B") != std::string::npos;
  EXPECT_TRUE(asked_dash);
  web_.set("query1.finance.yahoo.com/v7/finance/spark", fakes::Reply(500, {}, ""));
  EXPECT_TRUE(providers::yahoo_moves({"AAPL"}).empty());
}

TEST_F(Sources, MynetListReadsTheSavedPage) {
  providers::MYNET_INFO.set({{"OLD", json::array({"Old Co", 0.01})}});
  auto prices = providers::mynet_bist();
  EXPECT_EQ(prices.size(), 55u);
  EXPECT_DOUBLE_EQ(prices.at("THYAO"), 295.5);
  EXPECT_DOUBLE_EQ(prices.at("FROTO"), 1034.75);
  EXPECT_DOUBLE_EQ(prices.at("PGSUS"), 1012);  // "1.012" in the Turkish price column
  auto info = providers::MYNET_INFO.get();
  EXPECT_FALSE(info.count("OLD"));
  EXPECT_EQ(info.at("THYAO"), json::array({"TURK HAVA YOLLARI", 0.0155}));
  EXPECT_EQ(providers::mynet_index(), (std::map<std::string, double>{{"BIST100", 10455.7}}));
}

TEST_F(Sources, MynetListIsReplacedOnlyWhenReadWhole) {
  providers::MYNET_INFO.set({{"OLD", json::array({"Old Co", 0.01})}});
  std::string page = "<table><tr><th>Hisseler</th><th>Son</th></tr>";
  for (int i = 0; i < 49; ++i) page += "<tr><td>C" + std::to_string(i) + " Co</td><td>1,5</td></tr>";
  page += "</table>";
  web_.set("finans.mynet.com/borsa/hisseler/", fakes::Reply(200, {}, page));
  EXPECT_EQ(error_of([] { providers::mynet_bist(); }), "only 49 stocks parsed from mynet");
  EXPECT_TRUE(providers::MYNET_INFO.get().count("OLD"));

  // The price server's copy: a price that fails the sanity test is not
  // taken, and one bad entry leaves the table as it was.
  use_fake();
  ps_.list("bist", {{"AAA", json::array({1.5, "A", 0.01})}, {"NEG", json::array({-2, "N", 0.01})}});
  EXPECT_EQ(providers::mynet_bist(), (std::map<std::string, double>{{"AAA", 1.5}}));
  providers::MYNET_INFO.set({{"OLD", json::array({"Old Co", 0.01})}});
  ps_.list("bist", {{"AAA", json::array({1.5, "A", 0.01})}, {"BAD", json::array({1.5, "B"})}});
  EXPECT_THROW(providers::mynet_bist(), ProviderError);
  EXPECT_TRUE(providers::MYNET_INFO.get().count("OLD"));
}

TEST_F(Sources, NasdaqAsksTheLikelierClassFirst) {
  EXPECT_DOUBLE_EQ(providers::nasdaq_us("AAPL"), 196.89);
  EXPECT_EQ(web_.count("api.nasdaq.com/api/quote/AAPL/info?assetclass=stocks"), 1u);
  EXPECT_EQ(web_.count("api.nasdaq.com/api/quote/AAPL/info?assetclass=etf"), 0u);
  // No ETF list yet: stocks first answers nothing, the ETF class answers.
  EXPECT_DOUBLE_EQ(providers::nasdaq_us("SCHD"), 77.92);
  EXPECT_EQ(web_.count("api.nasdaq.com/api/quote/SCHD/info"), 2u);
  providers::US_ETFS.set({"SCHD"});
  providers::nasdaq_us("schd");
  EXPECT_EQ(web_.requests("api.nasdaq.com/api/quote/SCHD/info").back().target,
            "/api.nasdaq.com/api/quote/SCHD/info?assetclass=etf");
  EXPECT_EQ(web_.requests("api.nasdaq.com/api/quote/SCHD/info").back().header("origin"), "https://www.nasdaq.com");
  EXPECT_EQ(error_of([] { providers::nasdaq_us("NONE"); }), "nasdaq NONE: no price");
  web_.set("api.nasdaq.com/api/quote/DOWN/", fakes::Reply(500, {}, ""));
  EXPECT_EQ(error_of([] { providers::nasdaq_us("DOWN"); }), "nasdaq DOWN: HTTPError");
}

TEST_F(Sources, TefasSeriesSortedWithTheFundsName) {
  auto s = providers::tefas_series(" tte ", 12);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s.front(), (std::pair<std::string, double>{"2024-06-03", 0.412345}));
  EXPECT_EQ(s.back().first, "2024-06-07");
  EXPECT_EQ(json::parse(web_.requests("www.tefas.gov.tr").back().body),
            (json{{"fonKodu", "TTE"}, {"dil", "TR"}, {"periyod", 12}}));
  EXPECT_EQ(providers::TEFAS_NAMES.get().at("TTE").rfind("İŞ PORTFÖY BIST TEKNOLOJİ", 0), 0u);

  EXPECT_THROW(providers::tefas_price("NOPE"), providers::NoData);  // an empty list
  web_.set("www.tefas.gov.tr", fakes::Reply(200, {}, "[1, 2]"));
  EXPECT_EQ(error_of([] { providers::tefas_price("TTE"); }), "tefas TTE: unexpected response");
  web_.set("www.tefas.gov.tr", fakes::Reply(200, {}, "<html>"));
  EXPECT_EQ(error_of([] { providers::tefas_price("TTE"); }), "tefas TTE: JSONDecodeError");
}

TEST(TefasMonths, ShortestPeriodReachingBack) {
  struct Case { const char* start; int want; };
  for (const Case& c : std::initializer_list<Case>{{"2024-06-07", 1}, {"2024-05-08", 3}, {"2024-04-08", 3},
                                                   {"2024-04-07", 6}, {"2021-07-23", 36}, {"2021-07-22", 60},
                                                   {"2010-01-01", 60}, {"2024-06-08", 1}})
    EXPECT_EQ(providers::tefas_months(c.start, "2024-06-07"), c.want) << c.start;
}

TEST_F(Sources, CoinPricesInOneRequestAndBinanceByCoin) {
  auto p = providers::coingecko_prices({"DOGE", "BTC", "FOO", "BTC"});
  EXPECT_EQ(p, (std::map<std::string, double>{{"BTC", 69300.2}, {"DOGE", 0.1597}}));
  EXPECT_EQ(web_.requests("api.coingecko.com").back().target,
            "/api.coingecko.com/api/v3/simple/price?ids=dogecoin,bitcoin&vs_currencies=usd");
  EXPECT_EQ(error_of([] { providers::coingecko_prices({"btc", "FOO"}); }), "coingecko: no known symbols");
  EXPECT_EQ(web_.count("api.coingecko.com"), 1u);
  EXPECT_DOUBLE_EQ(providers::binance_price("btc"), 69310.01);
  EXPECT_EQ(web_.requests("api.binance.com").back().target, "/api.binance.com/api/v3/ticker/price?symbol=BTCUSDT");
  EXPECT_EQ(error_of([] { providers::binance_price("FOO"); }), "binance FOO: HTTPError");
  web_.set("api.coingecko.com", fakes::Reply(200, {}, R"({"bitcoin":{"usd":0}})"));
  EXPECT_EQ(error_of([] { providers::coingecko_prices({"BTC"}); }), "coingecko: unexpected response");
  web_.set("api.coingecko.com", fakes::Reply(429, {}, "{}"));
  EXPECT_EQ(error_of([] { providers::coingecko_prices({"BTC"}); }), "coingecko: HTTPError");
}

TEST_F(Sources, DailyHistoryOfEachSource) {
  auto y = providers::yahoo_history("THYAO.IS", "2024-06-03", "TRY", "2024-06-07");
  ASSERT_EQ(y.size(), 5u);
  EXPECT_EQ(y.front(), (std::pair<std::string, double>{"2024-06-03", 290.0}));
  EXPECT_EQ(web_.requests("query1.finance.yahoo.com").back().target,
            "/query1.finance.yahoo.com/v8/finance/chart/THYAO.IS?period1=1717372800&period2=1717804800&interval=1d");
  // A bar at 23:00 UTC of an exchange an hour ahead belongs to the next day.
  EXPECT_EQ(providers::yahoo_history("USDTRY=X", "2024-06-03", "TRY", "2024-06-07").front().first, "2024-06-04");

  auto n = providers::nasdaq_history("AAPL", "2024-06-03", "2024-06-07");
  EXPECT_EQ(n, (providers::Points{{"2024-06-03", 194.03}, {"2024-06-05", 195.87}, {"2024-06-06", 194.48},
                                  {"2024-06-07", 196.89}}));  // N/A and 13/45/2024 left out
  auto b = providers::binance_history("BTC", "2024-06-03", "2024-06-07");
  EXPECT_EQ(b.size(), 5u);
  EXPECT_DOUBLE_EQ(b.back().second, 69310.2);
  auto c = providers::coingecko_history("BTC", "2024-06-03", "2024-06-07");
  EXPECT_EQ(c.size(), 5u);
  EXPECT_DOUBLE_EQ(c.back().second, 69412.5);  // the later point of the day wins
  EXPECT_EQ(error_of([] { providers::coingecko_history("btc", "2024-06-03"); }), "coingecko: unknown symbol btc");
  web_.set("api.binance.com", fakes::Reply(200, {}, "{}"));
  EXPECT_EQ(error_of([] { providers::binance_history("BTC", "2024-06-03"); }), "binance BTC: unexpected response");
  web_.set("query1.finance.yahoo.com", fakes::Reply(200, {}, R"({"chart":{"result":[{"meta":{"currency":"TRY"}}]}})"));
  EXPECT_THROW(providers::yahoo_history("THYAO.IS", "2024-06-03", "TRY"), providers::NoData);
}

TEST_F(Sources, HistoryChainWithoutServerGoesStraightToTheSources) {
  struct Case { const char* market; const char* ticker; std::vector<std::string> names; };
  for (const Case& c : std::initializer_list<Case>{
           {"US", "AAPL", {"yahoo-history", "nasdaq-history"}},
           {"CR", "BTC", {"binance-history", "coingecko-history", "yahoo-history"}},
           {"TR", "THYAO", {"yahoo-history"}}, {"FN", "TTE", {"tefas-history"}}, {"PF", "AFT", {"tefas-history"}},
           {"FX", "USDTRY", {"yahoo-history"}}, {"MOZ", "GOLD", {"yahoo-history"}},
           {"BENCH", "SP500", {"yahoo-history"}}, {"BENCH", "GOLD", {}}, {"METAL", "GOLD", {}}, {"EB", "X", {}}}) {
    std::vector<std::string> names;
    for (const auto& [n, fn] : providers::history_chain(c.market, c.ticker, "2024-06-03")) names.push_back(n);
    EXPECT_EQ(names, c.names) << c.market << " " << c.ticker;
  }
  EXPECT_EQ(web_.count(), 0u);  // building a chain asks nobody

  // A failing source hands over to the next one.
  web_.set("api.binance.com", fakes::Reply(451, {}, ""));
  auto chain = providers::history_chain("CR", "btc", "2024-06-03");
  EXPECT_EQ(error_of([&] { chain[0].second(); }), "binance BTC: HTTPError");
  EXPECT_EQ(chain[1].second().back().second, 69412.5);
  auto us = providers::history_chain("US", "brk.b", "2024-06-03");
  EXPECT_EQ(us[0].second().back().second, 408.5);
  EXPECT_EQ(web_.requests("query1.finance.yahoo.com").back().target.substr(0, 48),
            "/query1.finance.yahoo.com/v8/finance/chart/BRK-B");
}

}  // namespace

namespace {

TEST_F(Sources, CompanyFactsKeepOneYahooSessionAndRenewItOnARefusal) {
  providers::detail::forget_yahoo_session();
  json msft = providers::yahoo_company("MSFT");
  EXPECT_EQ(msft["name"], "Microsoft Corporation");
  EXPECT_EQ(msft["kind"], "stock");
  EXPECT_EQ(msft["sector"], "Technology");
  EXPECT_EQ(msft["employees"], 221000.0);
  EXPECT_EQ(msft["pe"], 36.4);
  EXPECT_EQ(msft.size(), 23u);
  // Cookie page, crumb, summary; the second code costs one request.
  EXPECT_EQ(web_.count("fc.yahoo.com"), 1u);
  EXPECT_EQ(web_.count("finance.yahoo.com"), 0u);  // the cookie page left a cookie
  EXPECT_EQ(web_.count("query2.finance.yahoo.com/v1/test/getcrumb"), 1u);
  json schd = providers::yahoo_company("SCHD");
  EXPECT_EQ(web_.count("query2.finance.yahoo.com/v1/test/getcrumb"), 1u);
  EXPECT_EQ(schd["kind"], "etf");
  EXPECT_EQ(schd["pe"], nullptr);  // zero means no figure
  EXPECT_EQ(schd["dividend_yield"], 0.0356);
  EXPECT_EQ(schd["expense_ratio"], 0.0006);
  EXPECT_EQ(schd["holdings"], json::parse(R"([["HD","The Home Depot Inc",0.0431],["ABBV","AbbVie Inc",0.0422]])"));
  EXPECT_EQ(schd["sectors"], json::parse(R"([["healthcare",0.16],["financial_services",0.16],["technology",0.12]])"));
  EXPECT_EQ(schd["mix"], json::parse(R"([["equity",0.9978],["cash",0.0019],["other",0.0003]])"));

  // A crumb gone stale: one renewal and one more request.
  int refused = 0;
  web_.set("query2.finance.yahoo.com/v10/finance/quoteSummary/MSFT", fakes::Handler([&](const fakes::Received&) {
             if (++refused == 1) return fakes::Reply(401, {}, R"({"finance":{"error":{"code":"Unauthorized"}}})");
             return fakes::Reply(200, {}, R"({"quoteSummary":{"result":[{"price":{"longName":"Renewed"}}]}})");
           }));
  EXPECT_EQ(providers::yahoo_company("MSFT")["name"], "Renewed");
  EXPECT_EQ(web_.count("query2.finance.yahoo.com/v1/test/getcrumb"), 2u);
  for (const auto& r : web_.requests("query2.finance.yahoo.com/v10/"))
    EXPECT_NE(r.header("cookie").find("A3=d=AQABBK8iYWYCEHm1"), std::string::npos);

  EXPECT_EQ(error_of([] { providers::yahoo_company("NOPE"); }), "yahoo NOPE: HTTPError");
  web_.set("query2.finance.yahoo.com/v1/test/getcrumb", fakes::Reply(200, {}, "<html>consent</html>"));
  web_.set("query2.finance.yahoo.com/v10/finance/quoteSummary/MSFT", fakes::Reply(403, {}, ""));
  EXPECT_EQ(error_of([] { providers::yahoo_company("MSFT"); }), "yahoo: no crumb");
}

TEST_F(Sources, TheCookieJarIsSharedSafelyAcrossThePoolsThreads) {
  // Many codes at once on the fetch pool, all needing the one session.
  providers::detail::forget_yahoo_session();
  std::vector<std::string> codes(16, "MSFT");
  auto got = providers::pool(4).map([](const std::string& c) { return providers::yahoo_company(c)["name"]; }, codes);
  for (const auto& n : got) EXPECT_EQ(n, "Microsoft Corporation");
  EXPECT_GE(web_.count("query2.finance.yahoo.com/v1/test/getcrumb"), 1u);
}

TEST_F(Sources, DividendsKeepTheirSignAndRealDays) {
  json ev = providers::nasdaq_dividends("aapl");
  EXPECT_EQ(web_.requests("api.nasdaq.com").back().target, "/api.nasdaq.com/api/quote/aapl/dividends?assetclass=stocks");
  // "-$0.24" and "$0.00" are skipped, not paid; "12/31/0099" is no day.
  EXPECT_EQ(ev, json::parse(R"([{"ex_date":"2024-02-09","pay_date":"2024-02-15","amount":0.24},
                                 {"ex_date":"2024-05-10","pay_date":"2024-05-16","amount":0.25}])"));
  json y = providers::yahoo_dividends("MSFT", "USD");
  ASSERT_EQ(y.size(), 3u);  // the zero amount is skipped
  EXPECT_EQ(y[0]["ex_date"], "2023-11-15");
  EXPECT_EQ(y[1]["ex_date"], "2024-02-14");  // stamped 23:30 UTC: that UTC day
  EXPECT_EQ(y[1]["pay_date"], nullptr);
  EXPECT_EQ(error_of([] { providers::yahoo_dividends("THYAO.IS", "USD"); }), "yahoo THYAO.IS: currency TRY, expected USD");
  EXPECT_THROW(providers::nasdaq_dividends("NONE"), providers::NoData);

  std::vector<std::string> names;
  for (const auto& [n, f] : providers::dividends_chain("US", "AAPL")) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"nasdaq", "yahoo"}));
  providers::US_ETFS.set({"SCHD"});
  providers::US_EXCHANGE.set({{"SCHD", "NYSE Arca"}});
  names.clear();
  for (const auto& [n, f] : providers::dividends_chain("US", "SCHD")) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"yahoo"}));
  providers::US_EXCHANGE.take();
  EXPECT_TRUE(providers::dividends_chain("CR", "BTC").empty());
  auto tr = providers::dividends_chain("TR", "thyao");
  ASSERT_EQ(tr.size(), 2u);
  EXPECT_EQ(tr[0].first, "isyatirim");
  EXPECT_EQ(tr[0].second().back()["amount"], 3.76);
  EXPECT_EQ(tr[1].second()[0]["amount"], 3.76);
}

}  // namespace

// The whole-market lists of the public sources against their recorded
// answers: the US symbol list and its fallback, the screeners' sector map,
// the TEFAS fund list, İş Yatırım's sector table and the coin movers.
#include <gtest/gtest.h>

#include "test_sources_fixture.hpp"

namespace {

using json = providers::json;
using providers::ProviderError;
using sources_test::Sources;

// `n` screener rows of sound US companies, as the screener writes them.
std::string screener_rows(int n, const std::string& prefix = "Q") {
  json rows = json::array();
  for (int i = 0; i < n; ++i)
    rows.push_back({{"symbol", prefix + std::string(1, char('A' + i / 26)) + std::string(1, char('A' + i % 26))},
                    {"name", "Company " + std::to_string(i) + " Common Stock"},
                    {"marketCap", std::to_string(1000 + i)},
                    {"country", "United States"},
                    {"sector", "Energy"}});
  return json{{"data", {{"rows", rows}}}}.dump();
}

TEST(UsName, DropsTheShareClassTail) {
  struct Case { json in; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {json(nullptr), ""},
           {"   ", ""},
           {"Apple Inc. - Common Stock", "Apple Inc."},
           {"Alphabet Inc. - Class A Common Stock", "Alphabet Inc."},
           {"Baidu, Inc. - American Depositary Shares, each representing 8 Class A", "Baidu, Inc."},
           {"Foo Ltd - Class B Ordinary Shares (Cayman)", "Foo Ltd"},
           {"Coca-Cola Company (The) Common Stock", "Coca-Cola Company (The)"},
           {"Bar Corp Common Shares", "Bar Corp"},
           {"Baz Inc -Common Stock", "Baz Inc -Common Stock"},
           {"Qux Inc. - common stock", "Qux Inc. - common stock"}}) {
    EXPECT_EQ(providers::us_name(c.in), c.want) << c.in;
  }
  EXPECT_EQ(providers::us_name(json(std::string(200, 'x') + " Common Stock")), std::string(120, 'x'));
}

TEST(SignedNum, KeepsTheSign) {
  struct Case { json in; std::optional<double> want; };
  for (const Case& c : std::initializer_list<Case>{{"$1,234.50", 1234.5}, {"-0.45%", -0.45}, {"+1.20%", 1.2},
                                                   {"NA", std::nullopt}, {"UNCH", std::nullopt}, {"1.2.3", std::nullopt},
                                                   {"1-2", std::nullopt}, {json(nullptr), std::nullopt}, {json(3), 3.0}})
    EXPECT_EQ(providers::signed_num(c.in), c.want) << c.in;
}

TEST(RowsWithSymbol, FoundWhereverTheyAreNested) {
  json doc = json::parse(R"({"a":{"b":[{"x":1}],"c":{"rows":[{"symbol":"A"},{"symbol":"B"}]}}})");
  const json* rows = providers::rows_with_symbol(doc);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_EQ(providers::rows_with_symbol(json::parse(R"({"a":[1,2],"b":"x"})")), nullptr);
}

TEST_F(Sources, UsSymbolsFromTheDirectoryOverHttpsOnly) {
  json all = providers::nasdaq_symbols();
  EXPECT_EQ(web_.count("www.nasdaqtrader.com/dynamic/SymDir/"), 2u);
  EXPECT_EQ(all["AAPL"], json::array({"Apple Inc.", "stock", "Nasdaq"}));
  EXPECT_EQ(all["QQQ"], json::array({"Invesco QQQ Trust, Series 1", "etf", "Nasdaq"}));
  EXPECT_EQ(all["BRK.B"], json::array({"Berkshire Hathaway Inc. New", "stock", "NYSE"}));
  EXPECT_EQ(all["SCHD"][1], "etf");
  EXPECT_EQ(all["SCHD"][2], "NYSE Arca");
  EXPECT_EQ(all["CBOE"][2], "Cboe");
  EXPECT_EQ(all["XIEX"][2], "IEX");
  EXPECT_EQ(all["WXYZ"][2], nullptr);   // an exchange letter the table lacks
  EXPECT_FALSE(all.contains("ZVZZT"));  // a test issue
  EXPECT_FALSE(all.contains("BAC$K"));
  for (const auto& [k, v] : all.items()) EXPECT_EQ(k.find("File"), std::string::npos);

  // A web page instead of the file: no cleartext copy is tried, the reason is told.
  web_.set("www.nasdaqtrader.com/dynamic/SymDir/otherlisted.txt",
           fakes::Reply(200, {}, "\n\n<!DOCTYPE html><html>Service unavailable</html>"));
  EXPECT_EQ(error_of([] { providers::nasdaq_symbols(); }),
            "nasdaq symbol file: unexpected header (Nasdaq Trader sent a web page instead of the file)");
  EXPECT_EQ(web_.count(), 4u);
}

TEST(NasdaqSymbols, ReadsTheFilesColumnsByName) {
  // Header after a byte-order mark and a title line, columns in another
  // order, "act symbol" in odd capitals, no exchange column: Nasdaq.
  std::string file = "\xEF\xBB\xBFSymbol directory\n\n ETF | Security Name | Test Issue |  ACT Symbol \n";
  for (int i = 0; i < 99; ++i) file += "N|Co " + std::to_string(i) + " Common Stock|N|c" + std::to_string(i) + "\n";
  file += "N|Short\nY|Fund|N|FND\nN|Test|Y|TST\nN|Digit first|N|1AB\nN|Too long|N|ABCDEFGHIJK\n";
  file += "File Creation Time: 0607202421:31|||\n";
  json m = providers::nasdaq_symbols(std::vector<std::string>{file});
  EXPECT_EQ(m.size(), 100u);
  EXPECT_EQ(m["C0"], json::array({"Co 0", "stock", "Nasdaq"}));
  EXPECT_EQ(m["FND"], json::array({"Fund", "etf", "Nasdaq"}));
  // One fewer: the floor, with the count.
  std::string short_file = file;
  short_file.replace(short_file.find("Y|Fund|N|FND\n"), 13, "");
  try {
    providers::nasdaq_symbols(std::vector<std::string>{short_file});
    ADD_FAILURE();
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "only 99 US symbols parsed");
  }
  // A header past the tenth line, and an empty answer.
  struct Case { std::string raw; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {std::string(10, '\n') + "Symbol|Security Name\nA|B\n",
            "nasdaq symbol file: unexpected header (starts with Symbol|Security Name)"},
           {"Line 1 $$ weird <b>\n" + std::string(10, '\n') + "Symbol|Security Name\n",
            "nasdaq symbol file: unexpected header (starts with Line 1  weird b)"},
           {"", "nasdaq symbol file: unexpected header (empty answer)"}}) {
    try {
      providers::nasdaq_symbols(std::vector<std::string>{c.raw});
      ADD_FAILURE() << c.raw;
    } catch (const ProviderError& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

TEST_F(Sources, UsSymbolsFallBackToTheScreenersAndThenSayWhy) {
  web_.set("www.nasdaqtrader.com", fakes::Reply(503, {}, ""));
  json m = providers::us_symbols();
  EXPECT_EQ(web_.count("api.nasdaq.com/api/screener/"), 4u);
  EXPECT_EQ(m["BRK.B"], json::array({"Berkshire Hathaway Inc. Class B", "stock", "NYSE"}));
  EXPECT_EQ(m["BAC-PK"][2], "NYSE");    // a preferred share
  EXPECT_EQ(m["ABCD1"][2], "Nasdaq");   // a digit stays in the symbol list
  EXPECT_EQ(m["LONGCODE"][1], "stock");
  // Listed as a stock on NYSE and in the ETF screener: an ETF on NYSE.
  EXPECT_EQ(m["SCHD"], json::array({"Schwab US Dividend Equity ETF", "etf", "NYSE"}));
  EXPECT_EQ(m["VWO"], json::array({"Vanguard FTSE Emerging Markets ETF", "etf", nullptr}));

  web_.set("api.nasdaq.com/api/screener/", fakes::Reply(403, {}, "denied"));
  EXPECT_EQ(error_of([] { providers::us_symbols(); }),
            "US list: Nasdaq Trader HTTPError, Nasdaq.com only 0 US symbols from the Nasdaq.com screener");

  // With the price server, its copy or a plain failure; the web is not asked.
  const size_t asked = web_.count();
  use_fake();
  EXPECT_EQ(error_of([] { providers::us_symbols(); }), "US list: price server: no answer");
  ps_.list("us_symbols", {{"AAPL", json::array({"Apple Inc.", "stock", "Nasdaq"})}});
  EXPECT_EQ(providers::us_symbols()["AAPL"][0], "Apple Inc.");
  EXPECT_EQ(web_.count(), asked);
}

TEST_F(Sources, UsSectorMapLargestFirstWithoutForeignOrPreferred) {
  json m = providers::us_sectors();
  EXPECT_EQ(web_.count("api.nasdaq.com/api/screener/etf"), 0u);
  EXPECT_EQ(web_.count("api.nasdaq.com/api/screener/stocks"), 3u);
  EXPECT_EQ(m.begin().key(), "MSFT");
  EXPECT_EQ(m["AAPL"]["pct"], 0.0124);
  EXPECT_EQ(m["NVDA"]["pct"], nullptr);  // UNCH
  EXPECT_EQ(m["KO"]["pct"], 0.012);
  EXPECT_EQ(m["XOM"]["market_cap"], 505e9);
  EXPECT_EQ(m["XOM"]["sector"], "Other");
  EXPECT_EQ(m["BRK.B"]["sector"], "Financials");
  EXPECT_EQ(m["T"]["sector"], "Communications");
  EXPECT_EQ(m["T"]["industry"], nullptr);
  EXPECT_EQ(m["MISC"]["sector"], "Other");
  EXPECT_EQ(m["KO"]["name"], "Coca-Cola Company (The)");
  for (const char* gone : {"ASML", "IMO", "ZERO", "ABCD1", "BAC-PK", "BAC^K", "LONGCODE", "SCHD"})
    EXPECT_FALSE(m.contains(gone)) << gone;
  double last = 1e300;
  for (const auto& [k, v] : m.items()) {
    EXPECT_LE(v["market_cap"].get<double>(), last) << k;
    last = v["market_cap"].get<double>();
  }
  EXPECT_EQ(providers::us_sectors(std::nullopt, 5).size(), 5u);

  // One exchange down: the others still count, up to the floor.
  const std::string hundred = screener_rows(100);
  json two = providers::us_sectors(std::vector<std::string>{hundred, "not json"}, std::nullopt);
  EXPECT_EQ(two.size(), 100u);
  EXPECT_EQ(error_of([] { providers::us_sectors(std::vector<std::string>{screener_rows(99)}); }),
            "only 99 US companies from the Nasdaq.com screener");

  // The price server's copy, or its plain failure with no request to Nasdaq.
  const size_t asked = web_.count();
  use_fake();
  EXPECT_EQ(error_of([] { providers::us_sectors(); }), "price server: no US sector list");
  EXPECT_EQ(providers::us_sectors(std::vector<std::string>{hundred}).size(), 100u);  // answers given: read
  EXPECT_EQ(web_.count(), asked);
}

TEST_F(Sources, TefasFundListFromTheReturnsService) {
  json funds = providers::tefas_funds();
  EXPECT_EQ(web_.count("www.tefas.gov.tr/api/funds/fonFiyatBilgiGetir"), 0u);
  EXPECT_EQ(json::parse(web_.requests("www.tefas.gov.tr").back().body),
            json::parse(R"({"fonTipi":"YAT","dil":"TR","calismaTipi":2,"donemGetiri1a":"1","donemGetiri3a":"1",
                            "donemGetiri6a":"1","donemGetiriyb":"1","donemGetiri1y":"1","donemGetiri3y":"1",
                            "donemGetiri5y":"1"})"));
  EXPECT_EQ(funds.size(), 23u);
  EXPECT_EQ(funds["AB1"], nullptr);  // trimmed, in capitals, no name
  EXPECT_EQ(funds["TTE"].get<std::string>().rfind("İŞ PORTFÖY BIST TEKNOLOJİ", 0), 0u);  // a later nameless row
  EXPECT_FALSE(funds.contains("ÇAK"));
  EXPECT_FALSE(funds.contains("AB-C"));
  EXPECT_TRUE(providers::TEFAS_NAMES.get().empty());

  // The first fails, the second gives too few: both reasons.
  json seven = json::array();
  for (int i = 0; i < 7; ++i) seven.push_back({{"fonKodu", "F0" + std::to_string(i)}, {"fonUnvan", "Fund"}});
  web_.set("www.tefas.gov.tr/api/funds/fonGetiriBazliBilgiGetir", fakes::Reply(500, {}, ""));
  web_.set("www.tefas.gov.tr/api/funds/fonFiyatBilgiGetir", fakes::Reply(200, {}, json{{"resultList", seven}}.dump()));
  EXPECT_EQ(error_of([] { providers::tefas_funds(); }), "tefas list: HTTPError, 7 funds");
  EXPECT_THROW(providers::tefas_funds(), providers::NoData);
  EXPECT_EQ(json::parse(web_.requests("www.tefas.gov.tr/api/funds/fonFiyatBilgiGetir").back().body),
            (json{{"fonKodu", ""}, {"dil", "TR"}, {"periyod", 1}}));

  use_fake();
  EXPECT_EQ(error_of([] { providers::tefas_funds(); }), "tefas list: price server: no answer");
}

TEST_F(Sources, IsYatirimSectorTableReadsTheSavedPage) {
  json m = providers::isyatirim_sectors();
  EXPECT_EQ(web_.count("www.isyatirim.com.tr"), 1u);
  EXPECT_EQ(m.size(), 54u);
  EXPECT_EQ(m.begin().key(), "THYAO");
  // Both tables fill one company; Turkish figures, millions of lira.
  EXPECT_EQ(m["THYAO"], (json{{"sector", "Ulaştırma"}, {"name", "TÜRK HAVA YOLLARI"}, {"market_cap", 407790e6},
                              {"pe", 4.12}, {"pb", 1.05}}));
  EXPECT_EQ(m["ASELS"]["market_cap"], 289332.5e6);
  EXPECT_FALSE(m["SASA"].contains("pe"));   // a loss: no P/E
  EXPECT_FALSE(m["ENJSA"].contains("pe"));  // A/D
  EXPECT_EQ(m["EKGYO"]["name"], "EMLAK KONUT GMYO");  // the code before the blank, in capitals
  EXPECT_FALSE(m["EKGYO"].contains("market_cap"));    // 0
  for (const char* gone : {"AB", "A.BC", "NOSEC"}) EXPECT_FALSE(m.contains(gone)) << gone;

  // A table whose header is its fourth row is not read; the floor names the count.
  std::string page = "<table><tr><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr>"
                     "<tr><th>Kod</th><th>Sektör</th></tr><tr><td>THYAO</td><td>Ulaştırma</td></tr></table>";
  EXPECT_EQ(error_of([&] { providers::isyatirim_sectors(page); }), "isyatirim: only 0 companies with a sector");
  EXPECT_EQ(error_of([] { providers::isyatirim_sectors(std::string()); }), "isyatirim: only 0 companies with a sector");

  use_fake();
  EXPECT_EQ(error_of([] { providers::isyatirim_sectors(); }), "price server: no BIST sector list");
  EXPECT_EQ(web_.count("www.isyatirim.com.tr"), 1u);
}

TEST_F(Sources, CoinMoversLargestFirstWithoutStablecoins) {
  json m = providers::coingecko_markets();
  EXPECT_EQ(web_.requests("api.coingecko.com").back().target,
            "/api.coingecko.com/api/v3/coins/markets?vs_currency=usd&order=market_cap_desc&per_page=100&page=1"
            "&price_change_percentage=24h");
  EXPECT_EQ(m.begin().key(), "BTC");
  EXPECT_EQ(m["BTC"], json::array({"Bitcoin", 69310.0, 0.0152}));  // the first BTC, the larger one, stays
  EXPECT_EQ(m["SOL"][2], -0.0325);
  for (const char* gone : {"USDT", "USDC", "DAI", "TON", "X-Y"}) EXPECT_FALSE(m.contains(gone)) << gone;
  EXPECT_EQ(m.size(), 15u);

  json nine = json::array();
  for (int i = 0; i < 9; ++i)
    nine.push_back({{"symbol", "c" + std::to_string(i)}, {"current_price", 1.5}, {"price_change_percentage_24h", 1}});
  EXPECT_EQ(error_of([&] { providers::coingecko_markets(nine.dump()); }), "coingecko markets: only 9 coins");
  nine.push_back({{"symbol", "last"}, {"current_price", 2}, {"price_change_percentage_24h", -1}});
  EXPECT_EQ(providers::coingecko_markets(nine.dump())["LAST"], json::array({"LAST", 2.0, -0.01}));
  web_.set("api.coingecko.com", fakes::Reply(429, {{"Retry-After", "30"}}, ""));
  EXPECT_EQ(error_of([] { providers::coingecko_markets(); }), "coingecko markets: HTTPError");

  use_fake();
  ps_.list("coins", {{"USDT", json::array({"Tether", 1.0, 0.0})}});
  EXPECT_EQ(providers::coingecko_markets()["USDT"][0], "Tether");  // the server's copy as it stands
}

}  // namespace

namespace {

using json = providers::json;
using sources_test::Sources;

TEST_F(Sources, IsYatirimDividendsThroughOneSession) {
  double now = 1000;
  providers::detail::forget_isy_session([&] { return now; });
  json ev = providers::isyatirim_dividends("thyao.is");
  // Two cash rows of one day add up; the day is Türkiye's; bonus issues,
  // a numeric kind, a comma rate, no date and a zero rate give nothing.
  EXPECT_EQ(ev, json::parse(R"([{"ex_date":"2023-11-15","pay_date":"2023-11-15","amount":0.75},
                                 {"ex_date":"2024-06-03","pay_date":"2024-06-03","amount":3.76}])"));
  auto post = web_.requests("www.isyatirim.com.tr/_layouts/").back();
  EXPECT_EQ(json::parse(post.body), json::parse(R"({"hisseKodu":"THYAO","hisseTanimKodu":"","yil":0,"zaman":"HEPSI",
                                                     "endeksKodu":"09","sektorKodu":""})"));
  EXPECT_NE(post.header("referer").find("sirket-karti.aspx?hisse=THYAO"), std::string::npos);
  EXPECT_EQ(post.header("x-requested-with"), "XMLHttpRequest");
  EXPECT_NE(post.header("cookie").find("ASP.NET_SessionId=isy1session"), std::string::npos);

  // The card page once per half hour, whatever the number of shares.
  now += 1800;
  EXPECT_THROW(providers::isyatirim_dividends("ASELS"), providers::NoData);
  EXPECT_EQ(web_.count("www.isyatirim.com.tr/tr-tr/analiz/hisse/Sayfalar/sirket-karti.aspx"), 1u);
  now += 1;
  providers::isyatirim_dividends("THYAO");
  EXPECT_EQ(web_.count("www.isyatirim.com.tr/tr-tr/analiz/hisse/Sayfalar/sirket-karti.aspx"), 2u);

  // The same list given as JSON itself reads alike; "d" null or missing: nothing.
  std::string raw = R"({"d":[{"SHT_KODU":"04","SHHE_TARIH":"1699995600000","SHHE_NAKIT_TM_ORAN":125}]})";
  EXPECT_EQ(providers::isyatirim_dividends("X", raw)[0]["amount"], 1.25);
  for (const char* none : {R"({"d":null})", R"({"d":"[]"})", "{}"})
    EXPECT_EQ(error_of([&] { providers::isyatirim_dividends("X", std::string(none)); }), "isyatirim X: no cash dividends");
  EXPECT_EQ(error_of([] { providers::isyatirim_dividends("X", std::string("<html>")); }), "isyatirim X: JSONDecodeError");
  EXPECT_EQ(error_of([] { providers::isyatirim_dividends("X", std::string("[1]")); }), "isyatirim X: KeyError");

  // A code that is no plain share code never reaches an address.
  const size_t asked = web_.count();
  EXPECT_EQ(error_of([] { providers::isyatirim_dividends("AB&C=1"); }), "isyatirim AB&C=1: ProviderError");
  EXPECT_EQ(web_.count(), asked);
  web_.set("www.isyatirim.com.tr/_layouts/", fakes::Reply(500, {}, ""));
  EXPECT_EQ(error_of([] { providers::isyatirim_dividends("THYAO"); }), "isyatirim THYAO: HTTPError");
  providers::detail::forget_isy_session();
}

}  // namespace

namespace {

using json = providers::json;
using sources_test::Sources;

TEST(Nq, ReadsNasdaqFigures) {
  struct Case { json in; std::optional<double> want; };
  for (const Case& c : std::initializer_list<Case>{
           {"$3,105,000,000,000", 3.105e12}, {"35.2", 35.2}, {"0.72%", 0.0072}, {"-1.5%", -0.015},
           {"N/A", std::nullopt}, {"--", std::nullopt}, {"na", std::nullopt}, {json(0), std::nullopt},
           {json{{"value", nullptr}}, std::nullopt}, {json{{"value", 0}}, 0.0}, {json{{"value", "1.2.3"}}, std::nullopt}})
    EXPECT_EQ(providers::nq(c.in), c.want) << c.in;
}

TEST_F(Sources, NasdaqSummaryFillsWhatYahooLeftEmpty) {
  json msft = providers::nasdaq_company("msft");
  EXPECT_EQ(msft, (json{{"sector", "Technology"}, {"industry", "Computer Software: Prepackaged Software"},
                        {"market_cap", 3150234567890.0}, {"pe", 36.4}, {"forward_pe", 32.1},
                        {"dividend_yield", 0.71 / 100}, {"beta", 0.89}, {"low52", 309.45}, {"high52", 433.6}}));
  providers::US_ETFS.set({"SCHD"});
  json schd = providers::nasdaq_company("SCHD");
  EXPECT_EQ(web_.count("api.nasdaq.com/api/quote/SCHD/summary"), 1u);  // the ETF class first
  EXPECT_EQ(schd["sector"], nullptr);  // N/A
  EXPECT_EQ(schd["dividend_yield"], 0.0356);
  EXPECT_EQ(schd["high52"], 81.1);     // written low first: put right
  EXPECT_EQ(schd["low52"], 70.22);
  EXPECT_EQ(schd["beta"], nullptr);
  // A range cut at the slash: the low only; an empty summary: the next answer.
  json cut = providers::nasdaq_company(
      "X", std::vector<json>{json{{"summaryData", json::object()}},
                             json(R"({"data":{"summaryData":{"FiftyTwoWeekHighLow":{"value":"$199.62/"}}}})")});
  EXPECT_EQ(cut["low52"], 199.62);
  EXPECT_EQ(cut["high52"], nullptr);
  EXPECT_EQ(error_of([] { providers::nasdaq_company("NONE"); }), "nasdaq NONE: no summary");

  // The merge: Yahoo first, Nasdaq only where Yahoo left nothing.
  providers::detail::forget_yahoo_session();
  auto [facts, sources] = providers::company_facts("US", "SCHD", {"pe", "dividend_yield", "high52", "sector"});
  EXPECT_EQ(sources, json::array({"Yahoo Finance", "Nasdaq.com"}));
  EXPECT_EQ(facts["dividend_yield"], 0.0356);
  EXPECT_EQ(facts["high52"], 81.1);  // Nasdaq's, Yahoo gave none
  EXPECT_FALSE(facts.contains("pe"));
  auto [only, named] = providers::company_facts("US", "MSFT", {"sector"});
  EXPECT_EQ(named, json::array({"Yahoo Finance"}));  // Nasdaq added nothing wanted
  EXPECT_EQ(only, (json{{"sector", "Technology"}}));
  const size_t asked = web_.count("api.nasdaq.com");
  auto [tr, tr_sources] = providers::company_facts("TR", "thyao", {"name", "pe"});
  EXPECT_EQ(tr, (json{{"name", "Türk Hava Yollari Anonim Ortakligi"}, {"pe", 3.21}}));
  EXPECT_EQ(web_.requests("query2.finance.yahoo.com/v10/finance/quoteSummary/THYAO.IS?").size(), 1u);
  EXPECT_EQ(web_.count("api.nasdaq.com"), asked);  // never for a BIST share
  EXPECT_EQ(error_of([] { providers::company_facts("US", "NONE", {"name"}); }),
            "yahoo NONE: HTTPError; nasdaq NONE: no summary");
}

}  // namespace

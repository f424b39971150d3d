// Explore: names and keys, the index and search, the series and figures of
// the instrument window, the history queue against the fake price server,
// watch lists and the catalog job.
#include <gtest/gtest.h>

#include <cmath>

#include "cloud/cloudbackup.hpp"
#include "core/checks.hpp"
#include "core/jobs.hpp"
#include "explore/explore.hpp"
#include "fakes/price_server.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "testutil.hpp"

namespace {

using json = nlohmann::ordered_json;
using explore::Points;

std::string day_plus(int i) {
  return checks::iso(std::chrono::sys_days(checks::day("2024-01-01")) + std::chrono::days(i));
}

std::string refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const checks::Refusal& e) {
    return e.what();
  }
  return "";
}

class Explore : public testutil::DayTest {
 protected:
  void SetUp() override {
    testutil::DayTest::SetUp();
    explore::detail::reset_queue();
    explore::forget_index();
  }
  void TearDown() override {
    explore::detail::reset_queue();
    explore::forget_index();
    testutil::DayTest::TearDown();
  }
  void symbol(const std::string& m, const std::string& s, const std::string& name, const std::string& kind = "") {
    conn().execute("INSERT INTO symbols(market, symbol, name, source, updated, kind) VALUES(?,?,?,'list','2025-07-01T00:00:00',?)",
                   {m, s, name, kind.empty() ? json(nullptr) : json(kind)});
    conn().commit();
  }
  void trade(const std::string& m, const std::string& t, double qty) {
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2025-01-02', ?, ?, 10)", {m, t, qty});
    conn().commit();
  }
  void close(const std::string& m, const std::string& s, const std::string& d, double c) {
    conn().execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close, source) VALUES(?,?,?,?,'x')",
                   {m, s, d, c});
    conn().commit();
  }
  std::vector<std::string> codes(const json& ans) {
    std::vector<std::string> out;
    for (const auto& r : ans["results"])
      if (r["type"] == "instrument") out.push_back(r["market"].get<std::string>() + ":" + r["symbol"].get<std::string>());
    return out;
  }
};

// ---- Names and keys --------------------------------------------------------------

TEST(ExploreNames, PairQueries) {
  using V = std::vector<std::string>;
  struct Case {
    const char* q;
    V want;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"   ", {}},
           {"tl", {"USDTRY", "EURTRY", "GBPTRY", "TRYUSD"}},
           {"Türk Lirası", {"USDTRY", "EURTRY", "GBPTRY", "TRYUSD"}},
           {"₺", {"USDTRY", "EURTRY", "GBPTRY", "TRYUSD"}},
           {"dol", {"USDTRY", "USDEUR", "EURUSD"}},
           {"amerikan doları", {"USDTRY", "USDEUR", "EURUSD"}},
           {"$", {"USDTRY", "USDEUR", "EURUSD"}},
           {"do", {}},
           {"us", {}},
           {"usd/try", {"USDTRY", "TRYUSD"}},
           {"usd-try", {"USDTRY", "TRYUSD"}},
           {"eurusd", {"EURUSD", "USDEUR"}},
           {"doltry", {}},
           {"usd usd", {}},
           {"usd try eur", {}},
           {"sterlin", {"GBPTRY", "GBPUSD", "GBPEUR"}},
           {"fra", {"CHFTRY", "CHFUSD", "CHFEUR"}},
       })
    EXPECT_EQ(explore::fx_query(c.q), c.want) << c.q;
  EXPECT_EQ(explore::fx_name("USDTRY"), "US dollar");
  EXPECT_EQ(explore::fx_name("USDEUR"), "US dollar in euros");
  EXPECT_EQ(explore::fx_name("USDJPY"), "US dollar in yen");
  EXPECT_EQ(explore::fx_pairs().size(), 90u);
}

TEST(ExploreNames, KeyCheck) {
  struct Case {
    const char* market;
    std::string symbol;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"tr", "THYAO", "unknown market"},
           {"TR", "", "unknown code"},
           {"TR", "AB C", "unknown code"},
           {"TR", std::string(25, 'A'), "unknown code"},
           {"US", "BRK.B", ""},
           {"US", "BRK-B", ""},
           {"CR", "ŞEKER", ""},
           {"IDX", "BIST100", ""},
           {"IDX", "XU999", "unknown code"},
       })
    EXPECT_EQ(refusal([&] { explore::check_key(c.market, c.symbol); }), c.want) << c.market << " " << c.symbol;
}

TEST(ExploreNames, TurkishTitleCaseFundCategoryAndCompany) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"TÜRK HAVA YOLLARI A.O.", "Türk Hava Yolları A.O."},
           {"İŞ PORTFÖY BIST TEKNOLOJİ", "İş Portföy BIST Teknoloji"},
           {"(HİSSE", "(Hisse"},
           {"IŞIKLAR", "Işıklar"},
           {"DEMİR VE ÇELİK", "Demir ve Çelik"},
           {"ÖZEL SEKTÖR/KAMU", "Özel Sektör/kamu"},
           {"FON (TL)", "Fon (TL)"},
           {"A  B", "A  B"},
           {"Mixed Case", "Mixed Case"},
       })
    EXPECT_EQ(explore::tr_title(c.in), c.want) << c.in;
  EXPECT_EQ(explore::fund_category("AK PORTFÖY PARA PİYASASI FONU"), "money_market");
  EXPECT_EQ(explore::fund_category("KATILIM HİSSE SENEDİ FONU"), "participation");
  EXPECT_EQ(explore::fund_category("ALTIN ENDEKS"), "gold");
  EXPECT_EQ(explore::fund_category("ROBOT"), std::nullopt);
  EXPECT_EQ(explore::fund_founder("İŞ PORTFÖY BIST TEKNOLOJİ FONU"), "İş Portföy");
  EXPECT_EQ(explore::fund_founder("PORTFÖY ONE"), std::nullopt);
  EXPECT_EQ(explore::fund_founder("A B C D E PORTFÖY"), std::nullopt);
  EXPECT_EQ(explore::fund_founder("AK PORTFÖYÜ"), std::nullopt);
}

// ---- Index and search -----------------------------------------------------------------

TEST_F(Explore, EmptyTablesGiveTheFixedInstruments) {
  auto rows = explore::index(conn());
  EXPECT_EQ(rows->size(), 24u + 12u + 90u + 10u);
  const explore::Row* g = explore::find(rows, "METAL", "GOLD_CEYREK");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->kind, "coin_gold");
  EXPECT_EQ(explore::find(rows, "METAL", "GOLD")->kind, "metal");
  EXPECT_EQ(explore::find(rows, "CR", "BCH")->name, "Bitcoin Cash");
}

TEST_F(Explore, SearchRanksByClosenessThenHeldFollowedAndRecent) {
  symbol("TR", "THYAO", "TÜRK HAVA YOLLARI");
  symbol("TR", "THYAOX", "X");
  symbol("US", "THY", "Thy Holdings");
  symbol("FN", "GMS", "GÜMÜŞ FONU");
  symbol("FN", "GRM", "GRAM GÜMÜŞ FONU");
  symbol("FN", "KGM", "KGÜMÜŞLÜ FON");
  symbol("TR", "AAA", "ALPHA BANK");
  symbol("US", "AAB", "Alpha Corp");
  symbol("US", "AC", "Alpha Capital");
  trade("US", "AAB", 5);
  conn().execute("INSERT INTO favorites(list_id, market, symbol, pos, added) VALUES(1, 'US', 'AC', 0, 'x')");
  conn().commit();
  explore::add_recent(conn(), "TR", "AAA");
  struct Case {
    const char* q;
    std::vector<std::string> head;
  };
  for (const Case& c : std::vector<Case>{
           // Exact code, then codes beginning with it, then names.
           {"thyao", {"TR:THYAO", "TR:THYAOX"}},
           {"THY", {"US:THY", "TR:THYAO", "TR:THYAOX"}},
           // Folded Turkish letters: a name or a word of it that begins with
           // the text first, one that holds it inside a word after.
           {"gumus", {"FN:GMS", "FN:GRM", "FN:KGM"}},
           {"Gümüş", {"FN:GMS", "FN:GRM", "FN:KGM"}},
           // Equal closeness: held, then followed, then opened lately.
           {"alpha", {"US:AAB", "US:AC", "TR:AAA"}},
       }) {
    auto got = codes(explore::search(conn(), c.q, 20));
    ASSERT_GE(got.size(), c.head.size()) << c.q;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + c.head.size()), c.head) << c.q;
  }
  json a = explore::search(conn(), "alpha", 20);
  EXPECT_EQ(a["results"][0]["held"], true);
  EXPECT_EQ(a["results"][1]["followed"], true);
  EXPECT_EQ(a["lookup"]["symbol"], "ALPHA");
  EXPECT_TRUE(explore::search(conn(), "thyao", 20)["lookup"].is_null());
  // Pairs come first and offer no lookup.
  json d = explore::search(conn(), "dolar", 20);
  auto dc = codes(d);
  ASSERT_GE(dc.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(dc.begin(), dc.begin() + 3),
            (std::vector<std::string>{"FX:USDTRY", "FX:USDEUR", "FX:EURUSD"}));
  EXPECT_TRUE(d["lookup"].is_null());
  EXPECT_EQ(codes(explore::search(conn(), "alpha", 1)).size(), 1u);
  EXPECT_EQ(codes(explore::search(conn(), "alpha", 0)).size(), 0u);
  // Nothing typed: what was opened lately and what is followed.
  EXPECT_EQ(codes(explore::search(conn(), "", 20)), (std::vector<std::string>{"US:AC", "TR:AAA"}));
}

TEST_F(Explore, SearchFindsAccountsAndLabelsAndOffersALookup) {
  conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND', 'Maaş hesabı', 'TRY', 0)");
  conn().execute("INSERT INTO labels(name, color) VALUES('Maaşlar', 'sky')");
  conn().commit();
  json a = explore::search(conn(), "maaş", 20);
  ASSERT_EQ(a["results"].size(), 2u);
  EXPECT_EQ(a["results"][0]["type"], "account");
  EXPECT_EQ(a["results"][1]["type"], "label");
  for (const char* q : {"1234", "BRK.B", "ABCDEFGHIJKLM"})
    EXPECT_TRUE(explore::search(conn(), q, 20)["lookup"].is_null()) << q;
  EXPECT_EQ(explore::search(conn(), "ab c", 20)["lookup"]["symbol"], "ABC");
  json cat = explore::catalog_state(conn());
  EXPECT_TRUE(cat["at"].is_null());
  EXPECT_EQ(cat["TR"], 0);
}

TEST_F(Explore, RecentListKeepsTwelveNewestFirst) {
  conn().execute("INSERT INTO settings(key, value) VALUES('explore_recent', 'not json')");
  conn().commit();
  EXPECT_TRUE(explore::recent(conn()).empty());
  for (int i = 0; i < 13; ++i) explore::add_recent(conn(), "TR", "C" + std::to_string(i));
  explore::add_recent(conn(), "TR", "C5");
  auto r = explore::recent(conn());
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r[0].second, "C5");
  EXPECT_EQ(r[1].second, "C12");
  EXPECT_EQ(refusal([&] { explore::add_recent(conn(), "XX", "A"); }), "unknown market");
  explore::clear_recent(conn());
  EXPECT_TRUE(explore::recent(conn()).empty());
}

// ---- Series and figures ----------------------------------------------------------------

TEST(ExploreFigures, ReturnsWorkedByHand) {
  // A lira series from 100 to 121 while the dollar goes from 30 to 33 and
  // inflation from 200 to 220.
  Points pts = {{"2024-01-10", 100}, {"2024-06-10", 110}, {"2025-01-10", 121}};
  Points fx = {{"2024-01-10", 30}, {"2025-01-10", 33}};
  Points cpi = {{"2024-01-01", 200}, {"2025-01-01", 220}};
  json r = explore::returns(pts, fx, "TRY", cpi, "TRY");
  ASSERT_TRUE(r["1Y"].is_object());
  EXPECT_EQ(r["1Y"]["from"], "2024-01-10");
  EXPECT_NEAR(r["1Y"]["TRY"].get<double>(), 0.21, 1e-12);
  EXPECT_NEAR(r["1Y"]["USD"].get<double>(), 0.10, 1e-12);
  EXPECT_NEAR(r["1Y"]["real"].get<double>(), 0.10, 1e-12);
  EXPECT_NEAR(r["1D"]["TRY"].get<double>(), 0.10, 1e-12);  // the last two points
  EXPECT_TRUE(r["1M"]["real"].is_null());
  EXPECT_TRUE(r["3Y"].is_null());  // the history does not reach
  // A dollar series: USD is its own change, TRY goes through each day's rate.
  json u = explore::returns({{"2024-01-10", 10}, {"2025-01-10", 11}}, fx, "USD");
  EXPECT_NEAR(u["1Y"]["USD"].get<double>(), 0.1, 1e-12);
  EXPECT_NEAR(u["1Y"]["TRY"].get<double>(), 11.0 * 33 / (10.0 * 30) - 1, 1e-12);
  // A history that begins 7 days after the start counts, 8 days does not.
  EXPECT_TRUE(explore::returns({{"2024-01-17", 1}, {"2025-01-10", 2}}, fx, "TRY")["1Y"].is_object());
  EXPECT_TRUE(explore::returns({{"2024-01-18", 1}, {"2025-01-10", 2}}, fx, "TRY")["1Y"].is_null());
  EXPECT_EQ(explore::months_back("2024-03-31", 1), "2024-02-29");
  EXPECT_EQ(explore::months_back("2024-02-29", 12), "2023-02-28");
  EXPECT_EQ(explore::period_start("YTD", "2025-01-03"), "2024-12-31");
}

TEST(ExploreFigures, RiskOverTheLastYear) {
  Points pts;
  std::vector<double> v;
  for (int i = 0; i < 10; ++i) v.push_back(100 - 2 * i);     // 100 .. 82
  v.push_back(80);                                          // the low
  for (int i = 1; i <= 10; ++i) v.push_back(80 + 4 * i);    // .. 120
  for (size_t i = 0; i < v.size(); ++i)
    pts.push_back({day_plus(static_cast<int>(i)), v[i]});
  json r = explore::risk(pts);
  ASSERT_TRUE(r.is_object());
  EXPECT_NEAR(r["worst_fall"].get<double>(), -0.2, 1e-12);
  EXPECT_EQ(r["high"], 120.0);
  EXPECT_EQ(r["low"], 80.0);
  pts.pop_back();
  pts.erase(pts.begin());
  EXPECT_TRUE(explore::risk(Points(pts.begin(), pts.begin() + 19)).is_null());
  Points flat;
  for (int i = 0; i < 20; ++i) flat.push_back({day_plus(i), 5});
  EXPECT_EQ(explore::risk(flat)["volatility"], 0.0);
  EXPECT_EQ(explore::risk(flat)["worst_fall"], 0.0);
}

TEST(ExploreFigures, StepLooksBackToTheLastValue) {
  explore::Step s({{"2024-01-02", 5}, {"2024-01-05", 7}});
  EXPECT_FALSE(s.at("2024-01-01"));
  EXPECT_EQ(s.at("2024-01-02"), 5);
  EXPECT_EQ(s.at("2024-01-04"), 5);
  EXPECT_EQ(s.at("2030-01-01"), 7);
  EXPECT_EQ(s.first(), "2024-01-02");
  EXPECT_FALSE(explore::Step({}).first());
}

TEST_F(Explore, SeriesOfCoinsAndCrossPairsFromTheirBaseSeries) {
  close("MOZ", "GOLD", "2024-01-02", 2000);
  close("MOZ", "GOLD", "2024-01-03", 2100);
  close("FX", "USDTRY", "2024-01-03", 30);
  close("FX", "EURTRY", "2024-01-03", 33);
  close("FX", "EURTRY", "2024-01-04", 36);
  explore::Points c = explore::series(conn(), "METAL", "GOLD_CEYREK");
  ASSERT_EQ(c.size(), 1u);  // the ounce day before the first dollar rate is left out
  EXPECT_NEAR(c[0].second, 2100.0 * 30 / 31.1034768 * 1.608, 1e-9);
  explore::Points e = explore::series(conn(), "FX", "EURUSD");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NEAR(e[1].second, 36.0 / 30, 1e-12);
  EXPECT_EQ(explore::currency("FX", "EURUSD"), "USD");
  EXPECT_EQ(explore::currency("IDX", "DAX"), "EUR");
  EXPECT_EQ(explore::hist_key("METAL", "GOLD_USD"), (explore::Key{"MOZ", "GOLD"}));
  EXPECT_EQ(explore::hist_key("IDX", "SP500"), (explore::Key{"BENCH", "SP500"}));
  // The holdings' close wins over Explore's on the same day.
  conn().execute("INSERT INTO explore_history(market, symbol, date, close, source) VALUES('TR','AAA','2024-01-02',10,'s')");
  conn().commit();
  close("TR", "AAA", "2024-01-02", 11);
  EXPECT_EQ(explore::series(conn(), "TR", "AAA"), (Points{{"2024-01-02", 11}}));
}

TEST_F(Explore, InstrumentWindowOnASyntheticSeries) {
  // Tax home Türkiye: figures in lira.
  conn().execute("INSERT OR REPLACE INTO settings(key, value) VALUES('tax_home', '\"TR\"')");
  symbol("TR", "AAA", "ALFA SANAYİ");
  close("FX", "USDTRY", "2024-07-15", 30);
  close("FX", "USDTRY", "2025-07-11", 33);
  close("TR", "AAA", "2024-07-15", 100);
  close("TR", "AAA", "2025-07-10", 115);
  close("TR", "AAA", "2025-07-11", 120);
  // A live price stamped on Saturday belongs to Friday 2025-07-11 and
  // replaces that close.
  conn().execute("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('TR','AAA',121,'2025-07-12T10:00:00','mynet')");
  conn().commit();
  json w = explore::instrument(conn(), "TR", "AAA");
  EXPECT_EQ(w.size(), 27u);
  EXPECT_EQ(w["name"], "Alfa Sanayi");
  EXPECT_EQ(w["known"], true);
  EXPECT_EQ(w["price"], 121.0);
  EXPECT_EQ(w["price_source"], "mynet");
  EXPECT_EQ(w["history"].back(), json::array({"2025-07-11", 121.0}));
  EXPECT_NEAR(w["returns"]["1Y"]["TRY"].get<double>(), 0.21, 1e-12);
  EXPECT_NEAR(w["returns"]["1Y"]["USD"].get<double>(), 0.10, 1e-12);
  EXPECT_NEAR(w["day_pct"].get<double>(), 121.0 / 115 - 1, 1e-12);
  EXPECT_NEAR(w["own_try"]["1Y"].get<double>(), 0.21, 1e-12);
  EXPECT_NEAR(w["own_try"]["ALL"].get<double>(), 0.21, 1e-12);
  EXPECT_EQ(w["since"], "2024-07-15");
  EXPECT_EQ(w["held"], false);
  EXPECT_EQ(w["asset_window"], false);
  EXPECT_TRUE(w["risk"].is_null());  // 3 points
  // Not held, history stale: the window queued it and says so.
  EXPECT_EQ(w["pending"], true);
  EXPECT_EQ(explore::detail::queued().front(), (explore::Key{"TR", "AAA"}));
  // The compared references leave none out for a share; each has its rets.
  ASSERT_GE(w["compared"].size(), 3u);
  EXPECT_EQ(w["compared"][2]["symbol"], "USDTRY");
  EXPECT_NEAR(w["compared"][2]["ret"].get<double>(), 0.1, 1e-12);
  // An instrument the index does not know still answers.
  json u = explore::instrument(conn(), "US", "ZZZQ");
  EXPECT_EQ(u["known"], false);
  EXPECT_TRUE(u["name"].is_null());
  EXPECT_TRUE(u["history"].empty());
}

TEST_F(Explore, PeriodComparisonRefusesAndMeasuresInTheHomeCurrency) {
  conn().execute("INSERT OR REPLACE INTO settings(key, value) VALUES('tax_home', '\"TR\"')");
  conn().commit();
  close("FX", "USDTRY", "2024-01-01", 30);
  close("FX", "USDTRY", "2024-06-01", 33);
  close("US", "XYZ", "2024-01-01", 10);
  close("US", "XYZ", "2024-06-01", 11);
  EXPECT_EQ(refusal([&] { explore::period_compare(conn(), "US", "XYZ", "2024-06-01", "2024-06-01"); }),
            "The end of the period must be after its start");
  EXPECT_NE(refusal([&] { explore::period_compare(conn(), "US", "XYZ", "2024-02-30", "2024-06-01"); }), "");
  EXPECT_NE(refusal([&] { explore::period_compare(conn(), "US", "XYZ", "", "2024-06-01"); }), "");
  json p = explore::period_compare(conn(), "US", "XYZ", "2024-01-01", "2024-06-01");
  EXPECT_EQ(p["ccy"], "TRY");
  EXPECT_NEAR(p["own"].get<double>(), 0.21, 1e-12);
}

// ---- History queue --------------------------------------------------------------------

class ExploreQueue : public Explore {
 protected:
  void SetUp() override {
    Explore::SetUp();
    cloudbackup::set_server_url(ps_.url());
    prices::apply_server(conn());
  }
  void TearDown() override {
    cloudbackup::set_server_url("");
    providers::update_server([](providers::Server& s) { s = providers::Server{}; });
    Explore::TearDown();
  }
  fakes::PriceServer ps_;
};

TEST_F(ExploreQueue, PlanFromWhatIsStoredAndTried) {
  const std::string now = "2025-07-15T12:00:00";
  // Nothing stored: the whole range; a fund never more than 1816 days back.
  EXPECT_EQ(explore::plan_one(conn(), "CR", "BTC", now), "2020-07-15");
  EXPECT_EQ(explore::plan_one(conn(), "FN", "AFT", now), "2020-07-25");
  EXPECT_EQ(explore::plan_one(conn(), "BENCH", "CPI", now), std::nullopt);
  // A failed try blocks for an hour.
  conn().execute("INSERT INTO explore_tried(market, symbol, ts, ok, message) VALUES('CR','ETH','2025-07-15T11:30:00',0,'no')");
  conn().commit();
  EXPECT_EQ(explore::plan_one(conn(), "CR", "ETH", now), std::nullopt);
  EXPECT_EQ(explore::plan_one(conn(), "CR", "ETH", "2025-07-15T12:31:00"), "2020-07-15");
  // A full history whose end is stale is topped up from a week before its
  // end. Whether it is full is the stored marker, not the message's words,
  // which are translated.
  conn().execute("INSERT INTO explore_history(market, symbol, date, close, source) VALUES('CR','SOL','2020-07-15',1,'s'),('CR','SOL','2025-07-10',2,'s')");
  conn().execute("INSERT INTO explore_tried(market, symbol, ts, ok, message) VALUES('CR','SOL','2025-07-14T09:00:00',2,'tam: 10 gün')");
  conn().execute("INSERT INTO explore_tried(market, symbol, ts, ok, message) VALUES('CR','ADA','2025-07-14T09:00:00',1,'full: 10 days')");
  conn().execute("INSERT INTO explore_history(market, symbol, date, close, source) VALUES('CR','ADA','2023-01-01',1,'s'),('CR','ADA','2025-07-10',2,'s')");
  conn().commit();
  EXPECT_EQ(explore::plan_one(conn(), "CR", "SOL", now), "2025-07-03");
  EXPECT_EQ(explore::plan_one(conn(), "CR", "ADA", now), "2020-07-15");
  // A cross pair plans its lira legs.
  EXPECT_EQ(explore::plan_one(conn(), "FX", "EURUSD", now), "2020-07-15");
}

TEST_F(ExploreQueue, RequestQueuesTheReferencesOnceAndTheJobStoresThemInBatches) {
  conn().execute("INSERT OR REPLACE INTO settings(key, value) VALUES('tax_home', '\"TR\"')");
  conn().commit();
  ps_.series("CR:BTC", json::array({json::array({"2020-07-15", 9000}), json::array({"2025-07-14", 60000})}));
  ps_.series("FX:USDTRY", json::array({json::array({"2020-07-15", 7}), json::array({"2025-07-14", 40})}));
  ps_.series("FX:EURTRY", json::array({json::array({"2025-07-14", 47}), json::array({"2025-07-15", 0})}));
  ps_.series("BENCH:BIST100", json::array({json::array({"2025-07-14", 10000})}));
  int n = explore::request(conn(), "CR", "BTC");
  // BTC, then USDTRY, BIST100, SP500, GOLD, and the Turkish CPI.
  EXPECT_EQ(n, 6);
  EXPECT_EQ(explore::detail::queued().back(), (explore::Key{"BENCH", "CPI"}));
  EXPECT_EQ(explore::request(conn(), "CR", "BTC"), 0);  // already waiting
  EXPECT_TRUE(explore::pending("CR", "BTC"));
  EXPECT_EQ(explore::request(conn(), "FX", "EURUSD", false), 1);  // USDTRY waits already
  std::vector<std::pair<int, int>> steps;
  json r = explore::run_queue(conn(), [&](int d, int t) { steps.push_back({d, t}); });
  EXPECT_FALSE(explore::pending("CR", "BTC"));
  EXPECT_EQ(r["ok"], 4);
  EXPECT_EQ(r["failed"], 3);  // SP500, GOLD and CPI: the server has no such series
  EXPECT_EQ(steps.size(), 2u);  // two batches of at most four
  EXPECT_EQ(steps.back().first, 7);
  auto tried = conn().one("SELECT ok, message FROM explore_tried WHERE market='CR' AND symbol='BTC'");
  ASSERT_TRUE(tried);
  EXPECT_EQ(tried->integer("ok"), explore::OK_FULL);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM explore_history WHERE market='CR' AND symbol='BTC'"), 2);
  // Indexes are kept under BENCH; a zero close is not stored.
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM explore_history WHERE market='BENCH' AND symbol='BIST100'"), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM explore_history WHERE market='FX' AND symbol='EURTRY'"), 1);
  auto failed = conn().one("SELECT ok, message FROM explore_tried WHERE market='MOZ' AND symbol='GOLD'");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->integer("ok"), 0);
  // Tried a moment ago: the window no longer queues it.
  EXPECT_EQ(explore::request(conn(), "CR", "BTC"), 0);
}

// ---- Watch lists ------------------------------------------------------------------------

TEST_F(Explore, FollowMakesTheFirstListAndListIdsSetTheLists) {
  EXPECT_TRUE(explore::lists(conn()).empty());
  json f = explore::follow(conn(), "US", "AAPL");
  ASSERT_EQ(f["followed"].size(), 1u);
  json ls = explore::lists(conn());
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0]["name"], "Favorites");
  EXPECT_EQ(ls[0]["items"][0], (json{{"market", "US"}, {"symbol", "AAPL"}}));
  explore::follow(conn(), "US", "AAPL");  // twice: one row
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM favorites"), 1);
  long long second = explore::create_list(conn(), "  Tech   names ")["id"];
  EXPECT_EQ(explore::lists(conn())[1]["name"], "Tech names");
  json both = explore::follow(conn(), "US", "AAPL", true, nullptr, json::array({1, std::to_string(second)}));
  EXPECT_EQ(both["followed"].size(), 2u);
  struct Case {
    std::function<void()> fn;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {[&] { explore::follow(conn(), "US", "AAPL", true, nullptr, json::array({true})); }, "lists must be list numbers"},
           {[&] { explore::follow(conn(), "US", "AAPL", true, nullptr, json::array({1, 99})); }, "That list no longer exists"},
           {[&] { explore::follow(conn(), "US", "AAPL", true, "x"); }, "list must be a list number"},
           {[&] { explore::follow(conn(), "US", "AAPL", true, "0"); }, "That list no longer exists"},
           {[&] { explore::follow(conn(), "xx", "AAPL"); }, "unknown market"},
           {[&] { explore::create_list(conn(), "favorites"); }, "You already have a list called favorites"},
           {[&] { explore::create_list(conn(), std::string(41, 'a')); }, "A list name is at most 40 characters"},
           {[&] { explore::create_list(conn(), "   "); }, "Give the list a name"},
           {[&] { explore::update_list(conn(), second, json{{"name", "New"}, {"columns", json::array()}}); },
            "Pick at least one column"},
       })
    EXPECT_EQ(refusal(c.fn), c.want);
  EXPECT_EQ(explore::lists(conn())[1]["name"], "Tech names");  // the refused rename was undone
  explore::update_list(conn(), second, json{{"columns", {"last", "day", "1M", "1Y", "spark"}}});
  EXPECT_TRUE(explore::lists(conn())[1]["columns"].is_null());
  explore::update_list(conn(), second, json{{"columns", {"spark", "spark", "zzz"}}});
  EXPECT_EQ(explore::lists(conn())[1]["columns"], json::array({"spark"}));
  json off = explore::follow(conn(), "US", "AAPL", false);
  EXPECT_TRUE(off["followed"].empty());
  explore::delete_list(conn(), second);
  EXPECT_EQ(explore::lists(conn()).size(), 1u);
}

// ---- The catalog ------------------------------------------------------------------------

TEST_F(ExploreQueue, CatalogFromTheServerAndNotChangedOnlyWhileItsRowsAreHere) {
  json rows = json::array();
  for (int i = 0; i < 120; ++i) rows.push_back(json::array({"US", "C" + std::to_string(i), "Co " + std::to_string(i), "Stock"}));
  rows.push_back(json::array({"FN", "AFT", "AK PORTFÖY", "Fund"}));
  ps_.catalog({"market", "symbol", "name", "kind"}, rows, "\"v1\"");
  json r = explore::refresh_catalog(conn());
  EXPECT_EQ(r["server US"], 120);
  EXPECT_EQ(db::get_setting(conn(), "catalog_etag"), "\"v1\"");
  EXPECT_EQ(conn().scalar("SELECT kind FROM symbols WHERE symbol='C1'"), "stock");
  EXPECT_EQ(conn().scalar("SELECT name FROM fund_names WHERE ticker='AFT'"), "AK PORTFÖY");
  EXPECT_FALSE(explore::catalog_due(conn()));
  EXPECT_EQ(explore::refresh_catalog(conn())["server"], "unchanged");
  // After a clean-up lost the server's rows, the whole list is asked again.
  conn().execute("DELETE FROM symbols");
  conn().commit();
  json again = explore::refresh_catalog(conn());
  EXPECT_EQ(again["server US"], 120);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM symbols"), 121);
  // Fewer than 100 usable rows: nothing written, tried again in an hour.
  ps_.catalog({"market", "symbol"}, json::array({json::array({"US", "ONE"})}), "\"v2\"");
  json small = explore::refresh_catalog(conn());
  EXPECT_EQ(small["server"].get<std::string>().rfind("failed: ProviderError", 0), 0u);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM symbols"), 121);
  EXPECT_NE(db::get_setting(conn(), "catalog_retry").value_or(""), "");
}

TEST_F(Explore, CatalogDueFromTheSettings) {
  EXPECT_TRUE(explore::catalog_due(conn()));
  std::string now = checks::stamp();
  db::set_setting(conn(), "catalog_at", now);
  db::set_setting(conn(), "catalog_retry", std::string(""));
  conn().commit();
  EXPECT_FALSE(explore::catalog_due(conn()));
  db::set_setting(conn(), "catalog_at", std::string("nonsense"));
  conn().commit();
  EXPECT_TRUE(explore::catalog_due(conn()));
  db::set_setting(conn(), "catalog_retry", std::string("2999-01-01T00:00:00"));
  conn().commit();
  EXPECT_FALSE(explore::catalog_due(conn()));
}

}  // namespace

// The data-source self-test: `vorn --diagnose` run as a person runs it
// against the fake public sources, the two tables in their order, the price
// rows' one shared request, and the statistics rows built from the settings.
#include <gtest/gtest.h>

#include <sstream>

#include "core/checks.hpp"
#include "fakes/web_sources.hpp"
#include "prices/diagnose.hpp"
#include "prices/sources.hpp"
#include "program.hpp"
#include "test_providers_fixture.hpp"
#include "testutil.hpp"

namespace {

using json = providers::json;

std::vector<std::string> labels(const std::vector<diagnose::Check>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.label);
  return out;
}

TEST(Diagnose, EveryDirectSourceAnswersTheFakeOneRowEach) {
  fakes::WebSources web;
  testutil::TempDir tmp;
  program::Child child({"vorn", "--diagnose"},
                       {{"VORN_DATA", (tmp.path() / "data").string()}, {"VORN_WEB_SOURCES", web.base()}},
                       tmp.path() / "stderr.txt");
  child.close_in();
  std::string out = child.rest();
  auto status = child.wait();
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) rows.push_back(l);
  // No server address: the public sources' 44 rows, then the statistics
  // row, which says plainly what it lacks.
  ASSERT_EQ(rows.size(), 45u) << out << child.err();
  for (size_t i = 0; i < 44; ++i) EXPECT_NE(rows[i].find(" | OK "), std::string::npos) << rows[i];
  EXPECT_EQ(rows[0].rfind("TCMB USD/EUR | OK {\"CHFTRY\":36.1859,", 0), 0u) << rows[0];
  EXPECT_EQ(rows[40].rfind("Is Yatirim BIST dividends (FROTO) | OK {\"dividends\":2,", 0), 0u) << rows[40];
  EXPECT_EQ(rows[44].rfind("TCMB EVDS | FAIL ProviderError: comes through Vorn's price server, which is off", 0), 0u);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(web.count("www.tcmb.gov.tr"), 1u);
  EXPECT_EQ(web.count("www.isyatirim.com.tr/tr-tr/analiz/hisse/Sayfalar/sirket-karti.aspx"), 1u);
}

TEST(Diagnose, TheTablesInTheirOrder) {
  auto server = labels(diagnose::server_checks());
  ASSERT_EQ(server.size(), 30u);
  EXPECT_EQ(server[0], "Price FX USDTRY");
  EXPECT_EQ(server[9], "Price PF GEV");
  EXPECT_EQ(server[10], "Price history FX USDTRY (400 days)");
  EXPECT_EQ(server[18], "Dividends TR THYAO");
  EXPECT_EQ(server[21], "Symbol list (Explore)");
  EXPECT_EQ(server[22], "List bist");
  EXPECT_EQ(server[28], "List list_stats_TR");
  EXPECT_EQ(server[29], "Movers (Explore)");
  auto direct = labels(diagnose::direct_checks());
  ASSERT_EQ(direct.size(), 44u);
  EXPECT_EQ(direct[2], "Yahoo gold, silver, platinum (ounce)");
  EXPECT_EQ(direct[33], "Nasdaq.com US screener (Explore, second source)");
  EXPECT_EQ(direct[39], "Nasdaq.com company summary (MSFT)");
  EXPECT_EQ((std::vector<std::string>(direct.begin() + 40, direct.end())),
            (std::vector<std::string>{"Is Yatirim BIST dividends (FROTO)", "Is Yatirim BIST dividends (TUPRS)",
                                      "Is Yatirim BIST dividends (THYAO)", "Is Yatirim BIST sectors (Explore)"}));
}

class DiagnoseServer : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    diagnose::detail::forget_memo();
    providers::detail::set_web_base(web_.base());
  }
  void TearDown() override {
    diagnose::detail::forget_memo();
    providers::detail::set_web_base(testutil::NO_WEB);
    Net::TearDown();
  }
  fakes::WebSources web_;
};

TEST_F(DiagnoseServer, PriceRowsShareOneRequestAndSayWhyOneIsMissing) {
  use_fake();
  ps_.quote("FX", "USDTRY", {{"price", 32.4}, {"source", "tcmb"}, {"day", "2024-06-07"}});
  ps_.quote("US", "MSFT", {{"price", 423.85}, {"source", "nasdaq"}, {"ts", "2024-06-07T20:00:00Z"}});
  ps_.missing_reason("not listed");
  std::ostringstream out;
  auto checks = diagnose::server_checks();
  auto got = diagnose::run(std::vector<diagnose::Check>(checks.begin(), checks.begin() + 10), out);
  EXPECT_EQ(ps_.requests("/v1/quotes").size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].detail, R"({"price":32.4,"source":"tcmb","at":"2024-06-07"})");
  EXPECT_EQ(got[5].detail, R"({"price":423.85,"source":"nasdaq","at":"2024-06-07T20:00:00Z"})");
  EXPECT_EQ(got[4].detail, "ProviderError: not listed");
  // The lists: a "list_stats" list the server lacks says it is not there yet.
  auto list = diagnose::run({checks[28], checks[25]}, out);
  EXPECT_EQ(list[0].detail, "ProviderError: the server has no such list yet (Lists' returns, 0.55.7)");
  EXPECT_EQ(list[1].detail, "ProviderError: the server has no such list");
  ps_.movers({{"enabled", false}});
  EXPECT_EQ(checks[29].run(), (json{{"enabled", false}, {"cards", json::array()}}));
}

TEST_F(DiagnoseServer, StatisticsRowsFollowTheSettings) {
  diagnose::EvdsSettings s;
  s.key = "  SECRET-KEY  ";
  s.area = "TR10";
  s.codes = {{"CPI", "TP.GENENDEKS.T1"}, {"DEPOSIT", "TP.TRY.MT02"}, {"HPI", "TP.KFE.TR"},
             {"RENT", "TP.YKKE.TR"},     {"POLICY", "TP.APIFON4"},  {"PPI", "TP.TUFE1YI.T1"}};
  auto rows = diagnose::evds_checks(s);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{
                              "TCMB EVDS inflation (TP.GENENDEKS.T1)", "TCMB EVDS deposit rate (TP.TRY.MT02)",
                              "TCMB EVDS house prices (TP.KFE.TR10)", "TCMB EVDS rents (TP.YKKE.TR)",
                              "TCMB EVDS policy rate (TP.APIFON4)", "TCMB EVDS Yİ-ÜFE (tax year) (TP.TUFE1YI.T1)"}));
  std::ostringstream out;
  auto got = diagnose::run({rows[0], rows[4]}, out);
  EXPECT_TRUE(got[0].ok) << got[0].detail;
  EXPECT_EQ(web_.requests("evds2.tcmb.gov.tr").back().header("key"), "SECRET-KEY");
  EXPECT_EQ(out.str().find("SECRET"), std::string::npos);

  s.key = "   ";
  rows = diagnose::evds_checks(s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "TCMB EVDS");
  use_fake();
  rows = diagnose::evds_checks(s);
  EXPECT_EQ(rows[2].label, "TCMB EVDS house prices via the price server");
  ps_.series("BENCH:HPI_TR10", json::array({json::array({checks::iso(checks::today()), 1500.5})}));
  EXPECT_EQ(rows[2].run()["days"], 1);
  s.error = "database is locked";
  rows = diagnose::evds_checks(s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(diagnose::run(rows, out)[0].detail, "ProviderError: could not read your settings: database is locked");
}

TEST(Diagnose, AFailingSourceIsOneFailedRowWithItsKind) {
  fakes::WebSources web;
  providers::detail::set_web_base(web.base());
  web.set("www.tcmb.gov.tr", fakes::Reply(404, {}, ""));
  std::ostringstream out;
  auto got = diagnose::run({diagnose::direct_checks()[0], diagnose::direct_checks()[6]}, out);
  providers::detail::set_web_base(testutil::NO_WEB);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].detail, "ProviderError: tcmb: HTTPError");
  EXPECT_TRUE(got[1].ok);
  EXPECT_NE(out.str().find("TCMB USD/EUR | FAIL ProviderError: tcmb: HTTPError | "), std::string::npos);
}

}  // namespace

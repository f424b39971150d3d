// The statistics series of the central bank (EVDS) and of FRED against
// their recorded answers: what each asks, how each date and value reads,
// and how a failure is told.
#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "test_sources_fixture.hpp"

namespace {

using json = providers::json;
using providers::Points;
using sources_test::Sources;

TEST(EvdsDay, EachFormOfTheServicesDates) {
  struct Case { const char* text; std::optional<std::string> want; };
  for (const Case& c : std::initializer_list<Case>{
           {"2020-1", "2020-01-15"},       {"2020-12", "2020-12-15"},   {"5-1-2020", "2020-01-05"},
           {"15-01-2020", "2020-01-15"},   {"2020-Q1", "2020-02-15"},  {"2020-Q4", "2020-11-15"},
           {"2020-01-31", "2020-01-31"},   {"2020-01-31T00:00:00", "2020-01-31"},
           {" 2024-2 ", "2024-02-15"},     {"2020", std::nullopt},      {"2020-13", std::nullopt},
           {"2020-Q5", std::nullopt},      {"31-02-2020", std::nullopt}, {"None", std::nullopt},
           {"2020-02-30", std::nullopt},   {"", std::nullopt}}) {
    EXPECT_EQ(providers::evds_day(c.text), c.want) << c.text;
  }
}

TEST_F(Sources, EvdsAsksWithTheKeyInAHeaderAndReadsTheSeries) {
  // No key anywhere: refused before any request.
  EXPECT_EQ(error_of([] { providers::evds_series("TP.APIFON4", "2024-01-05"); }),
            "EVDS: comes through Vorn's price server, which is off (Settings → Account)");
  providers::EVDS.set({std::string(""), {}});
  EXPECT_THROW(providers::evds_series("TP.APIFON4", "2024-01-05"), providers::ProviderError);
  EXPECT_EQ(web_.count(), 0u);

  providers::EVDS.set({std::string("k-from-settings"), {}});
  Points p = providers::evds_series("TP.APIFON4", "2024-01-05", std::nullopt, "2024-02-29");
  // Days without a value (weekends, null) are left out.
  EXPECT_EQ(p, (Points{{"2024-01-05", 42.5}, {"2024-01-08", 42.5}, {"2024-01-26", 45.0}}));
  ASSERT_EQ(web_.count(), 1u);
  auto r = web_.requests().back();
  EXPECT_EQ(r.target,
            "/evds2.tcmb.gov.tr/igmevdsms-dis/series=TP.APIFON4&startDate=05-01-2024&endDate=29-02-2024&type=json");
  EXPECT_EQ(r.header("key"), "k-from-settings");
  // A key passed wins over the table's.
  providers::evds_series("TP.APIFON4", "2024-01-05", std::string("passed"));
  EXPECT_EQ(web_.requests().back().header("key"), "passed");
  // No end: today is the end date.
  const std::string today = checks::iso(checks::today());
  const std::string dmy = today.substr(8, 2) + "-" + today.substr(5, 2) + "-" + today.substr(0, 4);
  EXPECT_NE(web_.requests().back().target.find("&endDate=" + dmy + "&"), std::string::npos);

  // Monthly values on the 15th, the unpublished month left out.
  Points cpi = providers::evds_series("TP.GENENDEKS.T1", "2023-10-01", std::string("k"));
  ASSERT_EQ(cpi.size(), 5u);
  EXPECT_EQ(cpi.front(), (std::pair<std::string, double>{"2023-10-15", 1691.04}));
  EXPECT_EQ(cpi.back(), (std::pair<std::string, double>{"2024-02-15", 2073.91}));
}

TEST_F(Sources, EvdsReadsValuesOneByOneAndKeepsTheLaterOfADay) {
  web_.set("evds2.tcmb.gov.tr/igmevdsms-dis/",
           fakes::Reply(200, {}, R"({"items":[
             {"Tarih":"2020-1","TP_X_Y":"12,5"},
             {"Tarih":"15-01-2020","TP_X_Y":"12.75"},
             {"Tarih":"2020-2","TP_X_Y":12.5},
             {"Tarih":"2020-3","TP_X_Y":""},
             {"Tarih":"2020-4","TP_X_Y":"null"},
             {"Tarih":"2020-5"},
             {"Tarih":"2020-6","TP_X_Y":"1.234,5"},
             {"Tarih":"2020-7","TP_X_Y":"nan"},
             {"Tarih":"2020","TP_X_Y":"1"},
             {"TP_X_Y":"1"},
             {"Tarih":"2019-12","TP_X_Y":"11"}]})"));
  Points p = providers::evds_series("TP.X.Y", "2019-12-01", std::string("k"));
  EXPECT_EQ(p, (Points{{"2019-12-15", 11.0}, {"2020-01-15", 12.75}, {"2020-02-15", 12.5}}));
  EXPECT_EQ(web_.count("evds2.tcmb.gov.tr/service/evds/"), 0u);  // the first address answered
}

TEST_F(Sources, EvdsTriesTheSecondAddressAndSaysWhyEachFailed) {
  const std::string key = "SECRET-EVDS-KEY-1234";
  // The first address down, the second answers.
  web_.set("evds2.tcmb.gov.tr/igmevdsms-dis/", fakes::Reply(503, {}, "busy"));
  EXPECT_EQ(providers::evds_series("TP.APIFON4", "2024-01-05", key).size(), 3u);
  EXPECT_EQ(web_.count("evds2.tcmb.gov.tr/service/evds/series=TP.APIFON4&"), 1u);

  // The first without values, the second failing: both reasons, in order.
  web_.set("evds2.tcmb.gov.tr/igmevdsms-dis/", fakes::Reply(200, {}, R"({"totalCount":0,"items":[]})"));
  web_.set("evds2.tcmb.gov.tr/service/evds/", fakes::Reply(200, {}, "<html>maintenance</html>"));
  const std::string msg = error_of([&] { providers::evds_series("TP.APIFON4", "2024-01-05", key); });
  EXPECT_EQ(msg, "EVDS evds2.tcmb.gov.tr: no values for TP.APIFON4; evds2.tcmb.gov.tr: JSONDecodeError");
  web_.set("evds2.tcmb.gov.tr/service/evds/", fakes::Reply(401, {}, key));
  const std::string msg2 = error_of([&] { providers::evds_series("TP.APIFON4", "2024-01-05", key); });
  EXPECT_EQ(msg2, "EVDS evds2.tcmb.gov.tr: no values for TP.APIFON4; evds2.tcmb.gov.tr: HTTPError");
  // The key is never in an address or an error text.
  for (const auto& r : web_.requests()) EXPECT_EQ(r.target.find(key), std::string::npos);

  // An answer of the wrong shape ends the call, typed.
  web_.set("evds2.tcmb.gov.tr/igmevdsms-dis/", fakes::Reply(200, {}, R"({"items":[1,2]})"));
  EXPECT_EQ(error_of([&] { providers::evds_series("TP.APIFON4", "2024-01-05", key); }),
            "EVDS evds2.tcmb.gov.tr: unexpected response");
}

TEST_F(Sources, EvdsCodesThatAreNoPlainCodeAreNotAsked) {
  for (const char* code : {"TP.X&type=csv", "TP X", "../admin", "TP.X\r\nkey: y", ""})
    EXPECT_EQ(error_of([&] { providers::evds_series(code, "2024-01-05", std::string("k")); }),
              "EVDS: not a series code")
        << code;
  EXPECT_EQ(web_.count(), 0u);
}

TEST_F(Sources, FredReadsTheCsvFromTheStartDay) {
  Points p = providers::fred_series("DGS10", "2024-06-04");
  // The day before the start and the day without a value are left out.
  EXPECT_EQ(p, (Points{{"2024-06-04", 4.33}, {"2024-06-05", 4.29}, {"2024-06-06", 4.29},
                       {"2024-06-07", 4.43}, {"2024-06-20", 4.25}}));
  EXPECT_EQ(web_.requests().back().target, "/fred.stlouisfed.org/graph/fredgraph.csv?id=DGS10&cosd=2024-06-04");
  EXPECT_EQ(providers::fred_series("CPIAUCSL", "2023-01-01").size(), 5u);

  // Line by line: CR LF or LF, a first line dropped whatever it holds, odd
  // lines skipped, rows out of order sorted and a repeated day kept once.
  web_.set("fred.stlouisfed.org/graph/fredgraph.csv?id=ODD",
           fakes::Reply(200, {}, "2024-02-28,9\r\n2024-03-02,4.5,x\r\n2024-03-01,.\n2024-03-01,\n"
                                 "2024-1-1,4.5\n2024-02-29,3\n2024-03-01,5\n2024-13-45,7\n0099-12-31,7\n"
                                 "2024-03-01,5.5\n 2024-03-03, 6 \n"));
  EXPECT_EQ(providers::fred_series("ODD", "2024-03-01"),
            (Points{{"2024-03-01", 5.5}, {"2024-03-02", 4.5}, {"2024-03-03", 6.0}}));

  web_.set("fred.stlouisfed.org/graph/fredgraph.csv?id=EMPTY", fakes::Reply(200, {}, "observation_date,EMPTY\n"));
  EXPECT_EQ(error_of([] { providers::fred_series("EMPTY", "2024-01-01"); }), "FRED EMPTY: no values");
  EXPECT_EQ(error_of([] { providers::fred_series("NOPE", "2024-01-01"); }), "FRED NOPE: HTTPError");
  error_of([] { providers::fred_series("A B/C", "2024-01-01"); });
  EXPECT_EQ(web_.requests().back().target, "/fred.stlouisfed.org/graph/fredgraph.csv?id=A%20B/C&cosd=2024-01-01");
}

TEST_F(Sources, StatisticsInTheBenchmarkChain) {
  auto names = [](const providers::Chain<Points>& c) {
    std::vector<std::string> out;
    for (const auto& [n, f] : c) out.push_back(n);
    return out;
  };
  // Before the codes are filled CPI has no source.
  EXPECT_TRUE(providers::history_chain("BENCH", "CPI", "2023-10-01").empty());
  providers::EVDS.set({std::string("k"), {{"CPI", "TP.GENENDEKS.T1"}, {"POLICY", "TP.APIFON4"}}});
  auto cpi = providers::history_chain("BENCH", "cpi", "2023-10-01");
  ASSERT_EQ(names(cpi), (std::vector<std::string>{"evds"}));
  auto us = providers::history_chain("BENCH", "USCPI", "2023-10-01");
  ASSERT_EQ(names(us), (std::vector<std::string>{"fred"}));
  EXPECT_EQ(web_.count(), 0u);  // building asks nobody
  EXPECT_EQ(cpi[0].second().back(), (std::pair<std::string, double>{"2024-02-15", 2073.91}));
  EXPECT_EQ(us[0].second().back(), (std::pair<std::string, double>{"2024-02-01", 311.054}));
  EXPECT_EQ(web_.requests().back().target, "/fred.stlouisfed.org/graph/fredgraph.csv?id=CPIAUCSL&cosd=2023-10-01");
  // The code is read when the entry is asked: a table emptied meanwhile fails typed.
  providers::EVDS.set({std::string("k"), {}});
  EXPECT_EQ(error_of([&] { cpi[0].second(); }), "'CPI'");
}

}  // namespace

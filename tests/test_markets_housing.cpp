// Housing areas, the stored index series and the housing page: area
// choices on both tables, changes over rows, inflation and prices
// against rents (also with a zero base).
#include <gtest/gtest.h>

#include "core/jobs.hpp"
#include "markets/benchmarks.hpp"
#include "markets/housing.hpp"
#include "prices/providers.hpp"
#include "testutil.hpp"

namespace {

using json = housing::json;

class Housing : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    jobs::pause(0);
    jobs::resume();
  }
  void TearDown() override {
    jobs::pause(0);
    jobs::resume();
    ConnTest::TearDown();
  }
  void set(const std::string& k, const std::string& v) {
    db::set_setting(conn(), k, v);
    conn().commit();
  }
  void home(const char* h) { set("tax_home", std::string("\"") + h + "\""); }
  void series(const std::string& sym, const std::vector<std::pair<std::string, double>>& pts) {
    for (const auto& [d, v] : pts)
      conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('BENCH', ?, ?, ?)", {sym, d, v});
    conn().commit();
  }
  // `n` monthly rows from 2020-01-15, level from `f`.
  static housing::Points monthly(int n, double (*f)(int), int day = 15) {
    housing::Points out;
    for (int i = 0; i < n; ++i) {
      char d[16];
      std::snprintf(d, sizeof d, "%04d-%02d-%02d", 2020 + i / 12, i % 12 + 1, day);
      out.emplace_back(d, f(i));
    }
    return out;
  }
};

TEST(HousingSeries, EveryUsAreaHasItsHousePriceSeries) {
  for (const auto& a : housing::US_AREAS) {
    const std::string sym = std::string("USHPI_") + a.code;
    auto chain = providers::history_direct("BENCH", sym, "2010-01-01");
    ASSERT_FALSE(chain.empty()) << sym << " has no source";
    EXPECT_EQ(chain.front().first, "fred") << sym;
    ASSERT_NE(housing::us_fred(a.code), nullptr) << sym;
  }
  EXPECT_STREQ(housing::us_fred("SF"), "SFXRNSA");
  EXPECT_STREQ(housing::us_fred("US"), "CSUSHPINSA");
  EXPECT_EQ(housing::us_fred("TR"), nullptr);
}

TEST_F(Housing, StoredAreasReadThroughGroupsAndFallBack) {
  struct Case {
    const char* stored;
    const char* tr;
  } cases[] = {{"TR72", "TR7"}, {"TRC3", "TRC"}, {"", "TR"}, {"XX", "TR"}, {"TR10", "TR10"}, {"US", "TR"}};
  EXPECT_EQ(housing::area(conn()), "TR");
  for (const auto& c : cases) {
    set("housing_area", c.stored);
    EXPECT_EQ(housing::area(conn()), c.tr) << c.stored;
  }
  EXPECT_EQ(housing::us_area(conn()), "US");
  set("housing_area_us", "sf");
  EXPECT_EQ(housing::us_area(conn()), "US");
  set("housing_area_us", "SF");
  EXPECT_EQ(housing::us_area(conn()), "SF");
}

TEST_F(Housing, SetAreaChecksTheListThatApplies) {
  struct Case {
    const char* home;
    const char* code;
    bool ok;
    const char* key;
  } cases[] = {{"OTHER", "TR10", false, ""},        {"OTHER", "SF", true, "housing_area_us"},
               {"TR", "US", false, ""},             {"TR", "TR71", false, ""},
               {"TR", "TR7", true, "housing_area"}, {"TR", "", false, ""},
               {"TR", "tr10", false, ""},           {"US", "12", false, ""}};
  for (const auto& c : cases) {
    home(c.home);
    jobs::pause(0);
    jobs::resume();
    if (!c.ok) {
      EXPECT_THROW(housing::set_area(conn(), c.code), checks::Refusal) << c.home << " " << c.code;
      EXPECT_FALSE(jobs::active("history")) << c.code;
      continue;
    }
    EXPECT_EQ(housing::set_area(conn(), c.code), (json{{"area", c.code}}));
    EXPECT_FALSE(conn().in_transaction());
    EXPECT_EQ(db::get_setting(conn(), c.key).value_or(""), c.code);
    EXPECT_TRUE(jobs::active("history"));
  }
  EXPECT_EQ(db::get_setting(conn(), "housing_area").value_or(""), "TR7");
}

TEST_F(Housing, CodesOfTheChosenArea) {
  std::map<std::string, std::string> c = {{"HPI", "MY.HPI"}, {"RENT", "MY.RENT"}};
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(housing::codes(conn(), c), (M{{"HPI_TR", "MY.HPI"}, {"RENT", "MY.RENT"}}));
  set("housing_area", "TR10");
  EXPECT_EQ(housing::codes(conn(), c), (M{{"HPI_TR10", "TP.KFE.TR10"}, {"RENT", "MY.RENT"}}));
  set("housing_area", "TR71");
  EXPECT_EQ(housing::codes(conn(), c), (M{{"HPI_TR7", "TP.KFE.TR7"}, {"RENT", "MY.RENT"}}));
}

TEST_F(Housing, HistoryKeepsTheSeriesOfTheChosenAreas) {
  const checks::Day d0 = checks::day("2024-05-01"), from = checks::day("2010-01-01");
  auto w = benchmarks::wanted(conn(), d0);
  EXPECT_FALSE(w.count({"BENCH", "HPI_TR"}));  // no statistics source yet
  set("evds_key", "k");
  set("housing_area", "TR10");
  w = benchmarks::wanted(conn(), d0);
  EXPECT_EQ(w.at({"BENCH", "HPI_TR10"}), from);
  EXPECT_EQ(w.at({"BENCH", "RENT"}), from);
  EXPECT_FALSE(w.count({"BENCH", "USHPI_US"}));
  home("OTHER");
  set("housing_area_us", "SEA");
  w = benchmarks::wanted(conn(), d0);
  EXPECT_EQ(w.at({"BENCH", "USHPI_SEA"}), from);
  EXPECT_EQ(w.at({"BENCH", "USRENT"}), from);
}

TEST_F(Housing, ChangesCountRows) {
  auto up = [](int i) { return 100.0 + i; };
  auto p13 = monthly(13, up);
  EXPECT_DOUBLE_EQ(*housing::_chg(p13, 12), 112.0 / 100 - 1);
  EXPECT_DOUBLE_EQ(*housing::_chg(p13, 1), 112.0 / 111 - 1);
  EXPECT_FALSE(housing::_chg(monthly(12, up), 12));
  EXPECT_FALSE(housing::_chg(housing::Points{{"2020-01-01", 5}}, 1));
  auto zero = monthly(13, [](int i) { return i == 0 ? 0.0 : 1.0; });
  EXPECT_FALSE(housing::_chg(zero, 12));
}

TEST_F(Housing, SeriesSkipsMissingClosesInDateOrder) {
  series("RENT", {{"2020-02-01", 2}, {"2020-01-01", 1}});
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('BENCH', 'RENT', '2020-03-01', NULL)");
  conn().commit();
  EXPECT_EQ(housing::_series(conn(), "RENT"), (housing::Points{{"2020-01-01", 1}, {"2020-02-01", 2}}));
  EXPECT_TRUE(housing::_series(conn(), "HPI_TR").empty());
}

TEST_F(Housing, FreshDatabaseGivesEmptyBlocksAndNoRatio) {
  json p = housing::page(conn());
  EXPECT_FALSE(p.contains("home"));
  EXPECT_EQ(p["area"], "TR");
  EXPECT_EQ(p["areas"].size(), 20u);
  EXPECT_EQ(p["hpi"], (json{{"label", "House prices, Türkiye"},
                            {"code", "TP.KFE.TR"},
                            {"source", "TCMB house price index (KFE, 2017=100), monthly, via EVDS"},
                            {"points", json::array()}}));
  EXPECT_EQ(p["rent"]["code"], "TP.YKKE.TR");
  EXPECT_FALSE(p.contains("ratio"));
  EXPECT_EQ(p["evds"]["last"], nullptr);
}

TEST_F(Housing, LabelsTakeTheAreaNameUpToItsColon) {
  set("housing_area", "TR7");
  EXPECT_EQ(housing::page(conn())["hpi"]["label"], "House prices, Central Anatolia");
  set("housing_area", "TR42");
  json p = housing::page(conn());
  EXPECT_EQ(p["hpi"]["label"], "House prices, Kocaeli, Sakarya, Düzce, Bolu, Yalova");
  EXPECT_EQ(p["area_name"], "Kocaeli, Sakarya, Düzce, Bolu, Yalova");
}

TEST_F(Housing, FiguresAndPricesAgainstRents) {
  // House prices +20 % and rents +50 % from the first common month: 80.
  series("HPI_TR", {{"2024-01-01", 100}, {"2024-02-01", 110}, {"2024-03-01", 120}});
  series("RENT", {{"2023-12-01", 50}, {"2024-01-01", 100}, {"2024-03-01", 150}});
  json p = housing::page(conn());
  EXPECT_EQ(p["ratio"], (json::parse(R"([["2024-01-01", 100.0], ["2024-03-01", 80.0]])")));
  EXPECT_EQ(p["hpi"]["last"], "2024-03-01");
  EXPECT_EQ(p["hpi"]["level"], 120.0);
  EXPECT_DOUBLE_EQ(p["hpi"]["m1"].get<double>(), 120.0 / 110 - 1);
  EXPECT_EQ(p["hpi"]["y1"], nullptr);
  EXPECT_EQ(p["hpi"]["real_y1"], nullptr);
}

TEST_F(Housing, ZeroBaseOrRentLeavesTheRatioOut) {
  struct Case {
    double h0, r0, r1;
  } cases[] = {{0, 100, 150}, {100, 0, 150}, {100, 100, 0}};
  int n = 0;
  for (const auto& c : cases) {
    conn().execute("DELETE FROM price_history");
    conn().commit();
    series("HPI_TR", {{"2024-01-01", c.h0}, {"2024-02-01", 110}});
    series("RENT", {{"2024-01-01", c.r0}, {"2024-02-01", c.r1}});
    json p = housing::page(conn());
    EXPECT_FALSE(p.contains("ratio")) << ++n;
    EXPECT_TRUE(p["hpi"].contains("level"));
  }
}

TEST_F(Housing, DifferentDaysPairOnlyInTheUsForm) {
  series("HPI_TR", {{"2024-01-15", 100}});
  series("RENT", {{"2024-01-01", 100}});
  EXPECT_FALSE(housing::page(conn()).contains("ratio"));
  home("US");
  series("USHPI_US", {{"2024-01-31", 100}, {"2024-02-28", 120}});
  series("USRENT", {{"2024-01-01", 90}, {"2024-01-20", 100}, {"2024-02-01", 150}});
  json p = housing::page(conn());
  EXPECT_EQ(p["home"], "US");
  EXPECT_EQ(p["ratio"], (json::parse(R"([["2024-01-31", 100.0], ["2024-02-28", 80.0]])")));
}

TEST_F(Housing, UsFormCodesAndRealChange) {
  home("OTHER");
  set("housing_area_us", "C20");
  auto hp = monthly(13, [](int i) { return i == 12 ? 110.0 : 100.0; });
  series("USHPI_C20", hp);
  // Inflation of 21 % over the same twelve rows.
  series("USCPI", monthly(13, [](int i) { return i == 12 ? 121.0 : 100.0; }, 1));
  json p = housing::page(conn());
  EXPECT_EQ(p["areas"].size(), 22u);
  EXPECT_EQ(p["hpi"]["code"], "SPCS20RNSA");
  EXPECT_EQ(p["rent"]["code"], "CUUR0000SEHA");
  EXPECT_EQ(p["evds"], (json{{"set", true}, {"via", "fred"}, {"last", nullptr}}));
  EXPECT_NEAR(p["hpi"]["real_y1"].get<double>(), 1.10 / 1.21 - 1, 1e-12);
  // Inflation a month short of the series: no real change.
  conn().execute("DELETE FROM price_history WHERE symbol='USCPI' AND date=(SELECT MAX(date) FROM price_history "
                 "WHERE symbol='USCPI')");
  conn().commit();
  p = housing::page(conn());
  EXPECT_EQ(p["hpi"]["real_y1"], nullptr);
  EXPECT_DOUBLE_EQ(p["hpi"]["y1"].get<double>(), 110.0 / 100 - 1);
}

}  // namespace

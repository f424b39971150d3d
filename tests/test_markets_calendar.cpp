// Exchange holidays against the published calendars of Borsa Istanbul and
// the US exchanges, and the latest close that has happened.
#include <gtest/gtest.h>

#include <cstdlib>

#include "markets/marketcal.hpp"
#include "testutil.hpp"
#include "text/i18n.hpp"

namespace {

using marketcal::Day;
using marketcal::DayTable;
using marketcal::Special;
using json = marketcal::json;

Day D(const char* s) { return checks::day(s); }

TEST(MarketCal, UsYear2026) {
  DayTable want = {
      {"2026-01-01", {"closed", "New Year's Day"}},   {"2026-01-19", {"closed", "Martin Luther King Jr. Day"}},
      {"2026-02-16", {"closed", "Presidents' Day"}},  {"2026-04-03", {"closed", "Good Friday"}},
      {"2026-05-25", {"closed", "Memorial Day"}},     {"2026-06-19", {"closed", "Juneteenth"}},
      {"2026-07-03", {"closed", "Independence Day"}}, {"2026-09-07", {"closed", "Labor Day"}},
      {"2026-11-26", {"closed", "Thanksgiving"}},     {"2026-11-27", {"early", "Day after Thanksgiving"}},
      {"2026-12-24", {"early", "Christmas Eve"}},     {"2026-12-25", {"closed", "Christmas"}},
  };
  EXPECT_EQ(marketcal::us_days(2026), want);
}

// The exchanges' published calendars of two more years: a New Year's Day
// moved off a Sunday, early closes on 3 July and Christmas Eve on weekdays.
TEST(MarketCal, UsYears2023And2024) {
  DayTable y2023 = {
      {"2023-01-02", {"closed", "New Year's Day"}},   {"2023-01-16", {"closed", "Martin Luther King Jr. Day"}},
      {"2023-02-20", {"closed", "Presidents' Day"}},  {"2023-04-07", {"closed", "Good Friday"}},
      {"2023-05-29", {"closed", "Memorial Day"}},     {"2023-06-19", {"closed", "Juneteenth"}},
      {"2023-07-03", {"early", "Day before Independence Day"}},
      {"2023-07-04", {"closed", "Independence Day"}}, {"2023-09-04", {"closed", "Labor Day"}},
      {"2023-11-23", {"closed", "Thanksgiving"}},     {"2023-11-24", {"early", "Day after Thanksgiving"}},
      {"2023-12-25", {"closed", "Christmas"}},
  };
  DayTable y2024 = {
      {"2024-01-01", {"closed", "New Year's Day"}},   {"2024-01-15", {"closed", "Martin Luther King Jr. Day"}},
      {"2024-02-19", {"closed", "Presidents' Day"}},  {"2024-03-29", {"closed", "Good Friday"}},
      {"2024-05-27", {"closed", "Memorial Day"}},     {"2024-06-19", {"closed", "Juneteenth"}},
      {"2024-07-03", {"early", "Day before Independence Day"}},
      {"2024-07-04", {"closed", "Independence Day"}}, {"2024-09-02", {"closed", "Labor Day"}},
      {"2024-11-28", {"closed", "Thanksgiving"}},     {"2024-11-29", {"early", "Day after Thanksgiving"}},
      {"2024-12-24", {"early", "Christmas Eve"}},     {"2024-12-25", {"closed", "Christmas"}},
  };
  EXPECT_EQ(marketcal::us_days(2023), y2023);
  EXPECT_EQ(marketcal::us_days(2024), y2024);
}

TEST(MarketCal, UsWeekendRules) {
  for (int y : {2022, 2028}) {
    auto t = marketcal::us_days(y);
    for (const auto& [d, s] : t) EXPECT_NE(s.name, "New Year's Day") << y;
    EXPECT_FALSE(marketcal::us_days(y - 1).count(std::to_string(y - 1) + "-12-31")) << y;
  }
  auto t27 = marketcal::us_days(2027);
  EXPECT_EQ(t27.at("2027-07-05"), (Special{"closed", "Independence Day"}));
  EXPECT_EQ(t27.at("2027-12-24"), (Special{"closed", "Christmas"}));
  EXPECT_FALSE(t27.count("2027-07-03"));
  for (const auto& [d, s] : marketcal::us_days(2021)) EXPECT_NE(s.name, "Juneteenth");
  EXPECT_EQ(marketcal::us_days(2022).at("2022-06-20"), (Special{"closed", "Juneteenth"}));
  EXPECT_EQ(marketcal::us_days(2025).at("2025-07-03"), (Special{"early", "Day before Independence Day"}));
}

TEST(MarketCal, BorsaIstanbul2025) {
  DayTable want = {
      {"2025-01-01", {"closed", "New Year's Day"}},
      {"2025-03-29", {"early", "Ramazan Bayramı eve"}},
      {"2025-03-30", {"closed", "Ramazan Bayramı"}},
      {"2025-03-31", {"closed", "Ramazan Bayramı"}},
      {"2025-04-01", {"closed", "Ramazan Bayramı"}},
      {"2025-04-23", {"closed", "National Sovereignty and Children's Day"}},
      {"2025-05-01", {"closed", "Labour Day"}},
      {"2025-05-19", {"closed", "Youth and Sports Day"}},
      {"2025-06-05", {"early", "Kurban Bayramı eve"}},
      {"2025-06-06", {"closed", "Kurban Bayramı"}},
      {"2025-06-07", {"closed", "Kurban Bayramı"}},
      {"2025-06-08", {"closed", "Kurban Bayramı"}},
      {"2025-06-09", {"closed", "Kurban Bayramı"}},
      {"2025-07-15", {"closed", "Democracy and National Unity Day"}},
      {"2025-08-30", {"closed", "Victory Day"}},
      {"2025-10-28", {"early", "Republic Day eve"}},
      {"2025-10-29", {"closed", "Republic Day"}},
  };
  EXPECT_EQ(marketcal::tr_days(2025), want);
}

TEST(MarketCal, BayramOverlapsAndYearsBeyondTheTable) {
  EXPECT_EQ(marketcal::tr_days(2027).at("2027-05-19"), (Special{"closed", "Kurban Bayramı"}));
  EXPECT_EQ(marketcal::tr_days(2029).at("2029-04-23"), (Special{"closed", "National Sovereignty and Children's Day"}));
  EXPECT_EQ(marketcal::known_until(), D("2029-12-31"));
  auto t = marketcal::tr_days(2030);
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(t.at("2030-10-28").kind, "early");
}

TEST(MarketCal, WeekdayArithmetic) {
  EXPECT_EQ(marketcal::_nth(2025, 11, 3, 4), D("2025-11-27"));
  EXPECT_EQ(marketcal::_nth(2025, 5, 0, -1), D("2025-05-26"));
  EXPECT_EQ(marketcal::_nth(2025, 12, 4, -1), D("2025-12-26"));
  EXPECT_EQ(marketcal::easter(2025), D("2025-04-20"));
  EXPECT_EQ(marketcal::easter(2026), D("2026-04-05"));
  EXPECT_EQ(marketcal::easter(2027), D("2027-03-28"));
  EXPECT_EQ(marketcal::easter(2038), D("2038-04-25"));  // the latest possible date
  EXPECT_EQ(marketcal::weekday(D("2025-06-16")), 0);
  EXPECT_EQ(marketcal::weekday(D("2025-06-15")), 6);
}

TEST(MarketCal, OpenDays) {
  struct Case {
    const char* market;
    const char* day;
    bool open;
  } cases[] = {
      {"TR", "2025-03-29", false},  // Saturday arife
      {"TR", "2025-06-05", true},   // arife: a half day
      {"TR", "2025-06-06", false},
      {"US", "2025-11-28", true},   // day after Thanksgiving
      {"US", "2025-07-04", false},
      {"CR", "2025-07-04", false},  // judged by the US rules
      {"US", "2025-07-05", false},  // Saturday
  };
  for (const auto& c : cases) EXPECT_EQ(marketcal::is_open(c.market, D(c.day)), c.open) << c.market << " " << c.day;
}

TEST(MarketCal, ClosuresAcrossTheYearEnd) {
  auto got = marketcal::closures(D("2025-12-20"), D("2026-01-05"));
  json want = json::array({
      {{"date", "2025-12-24"}, {"market", "US"}, {"kind", "early"}, {"name", "Christmas Eve"}},
      {{"date", "2025-12-25"}, {"market", "US"}, {"kind", "closed"}, {"name", "Christmas"}},
      {{"date", "2026-01-01"}, {"market", "TR"}, {"kind", "closed"}, {"name", "New Year's Day"}},
      {{"date", "2026-01-01"}, {"market", "US"}, {"kind", "closed"}, {"name", "New Year's Day"}},
  });
  EXPECT_EQ(got, want);
  for (const auto& c : marketcal::closures(D("2025-03-20"), D("2025-04-02"))) EXPECT_NE(c["date"], "2025-03-29");
  EXPECT_TRUE(marketcal::closures(D("2026-01-05"), D("2025-12-20")).empty());
}

TEST(MarketCal, LastClose) {
  struct Case {
    const char* market;
    const char* now;
    std::optional<const char*> want;
  } cases[] = {
      {"US", "2025-07-07T20:59:00Z", "2025-07-03"},
      {"US", "2025-07-07T21:00:00Z", "2025-07-07"},
      {"TR", "2025-06-10T15:09:00Z", "2025-06-05"},
      {"TR", "2025-06-10T15:10:00Z", "2025-06-10"},
      {"TR", "2025-06-10T18:09:00+03:00", "2025-06-05"},
      {"TR", "2025-06-10T18:10:00+03:00", "2025-06-10"},
      {"CR", "2025-06-10T18:10:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = marketcal::last_close(c.market, std::string(c.now));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.now;
    if (got) {
      EXPECT_EQ(checks::iso(*got), *c.want) << c.market << " " << c.now;
    }
  }
}

TEST(MarketCal, NowWithoutZoneIsLocalTime) {
  std::optional<Day> ist, utc;
  {
    testutil::EnvGuard env;
    env.set("TZ", "Europe/Istanbul");
    tzset();
    ist = marketcal::last_close("TR", std::string("2025-06-10T18:10:00"));
    env.set("TZ", "UTC");
    tzset();
    utc = marketcal::last_close("TR", std::string("2025-06-10T15:09:00"));
  }
  tzset();
  EXPECT_EQ(ist, D("2025-06-10"));
  EXPECT_EQ(utc, D("2025-06-05"));
}

TEST(MarketCal, EveNamesUseTheTemplate) {
  EXPECT_EQ(marketcal::_name("Republic Day eve"), "Republic Day eve");
  EXPECT_EQ(marketcal::_name("Christmas Eve"), "Christmas Eve");
  i18n::use("tr");
  std::string tr = marketcal::_name("Republic Day eve");
  i18n::use(i18n::DEFAULT);
  EXPECT_EQ(tr, "Cumhuriyet Bayramı arifesi");
}

}  // namespace

// The markets calendar around Bayram and US holidays: closures of the named
// markets, whether each trades today and when it next does.
#include <gtest/gtest.h>

#include "markets/marketcal.hpp"
#include "testutil.hpp"

namespace {

using json = marketcal::json;

class CalPage : public testutil::ConnTest {
 protected:
  void home(const char* h) {
    db::set_setting(conn(), "tax_home", std::string("\"") + h + "\"");
    conn().commit();
  }
  json page(const char* day, int days = 45) { return marketcal::calendar(conn(), days, checks::day(day)); }
};

TEST_F(CalPage, FirstDayOfKurbanBayrami) {
  json p = page("2025-06-06");
  EXPECT_EQ(p["from"], "2025-06-06");
  EXPECT_EQ(p["to"], "2025-07-21");
  std::vector<std::string> got;
  for (const auto& c : p["closures"])
    got.push_back(c["date"].get<std::string>() + " " + c["market"].get<std::string>() + " " +
                  c["kind"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"2025-06-06 TR closed", "2025-06-09 TR closed", "2025-06-19 US closed",
                                           "2025-07-03 US early", "2025-07-04 US closed", "2025-07-15 TR closed"}));
  EXPECT_EQ(p["open_today"], (json{{"TR", false}, {"US", true}}));
  EXPECT_EQ(p["next_open"], (json{{"TR", "2025-06-10"}, {"US", "2025-06-06"}}));
  EXPECT_EQ(p["known_until"], "2029-12-31");
  EXPECT_EQ(p["events"], json::array());
}

TEST_F(CalPage, UsHomeWithNothingTurkishNamesOnlyTheUs) {
  home("US");
  json p = page("2025-06-06");
  EXPECT_EQ(p["closures"].size(), 3u);
  for (const auto& c : p["closures"]) EXPECT_EQ(c["market"], "US");
  EXPECT_EQ(p["open_today"], (json{{"US", true}}));
  EXPECT_EQ(p["next_open"], (json{{"US", "2025-06-06"}}));
  // Anything Turkish in the ledger names TR again.
  conn().execute("INSERT INTO trades(market, ticker, date, qty, price) VALUES('TR','A','2025-01-02',1,1)");
  conn().commit();
  EXPECT_EQ(page("2025-06-06")["open_today"], (json{{"TR", false}, {"US", true}}));
}

TEST_F(CalPage, OpenTodayAndNextOpen) {
  struct Case {
    const char* day;
    bool tr, us;
    const char *tr_next, *us_next;
  } cases[] = {
      {"2025-06-07", false, false, "2025-06-10", "2025-06-09"},  // Saturday inside the Bayram
      {"2025-11-28", true, true, "2025-11-28", "2025-11-28"},    // the US closes early: open
      {"2025-12-25", true, false, "2025-12-25", "2025-12-26"},
  };
  for (const auto& c : cases) {
    json p = page(c.day);
    EXPECT_EQ(p["open_today"], (json{{"TR", c.tr}, {"US", c.us}})) << c.day;
    EXPECT_EQ(p["next_open"], (json{{"TR", c.tr_next}, {"US", c.us_next}})) << c.day;
  }
}

TEST_F(CalPage, ShortSpansEndOnTheirLastDay) {
  json p = page("2025-07-03", 1);
  EXPECT_EQ(p["to"], "2025-07-04");
  EXPECT_EQ(p["closures"].size(), 2u);
  EXPECT_EQ(page("2025-07-03", 0)["closures"].size(), 1u);
}

}  // namespace

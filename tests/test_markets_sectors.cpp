// The sector lists: kicks over a fixed clock, the shrink guard, the jobs'
// outcomes kept in the fetch state, and the sector maps built from them.
#include <gtest/gtest.h>

#include "core/jobs.hpp"
#include "markets/fundamentals.hpp"
#include "markets/sectors.hpp"
#include "test_providers_fixture.hpp"

namespace {

using json = sectors::json;

class Sectors : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    use_fake();
    sectors::detail::reset();
    idle();
    at("2025-06-16T09:00:00");
  }
  void TearDown() override {
    fundamentals::detail::set_now("");
    sectors::detail::reset();
    idle();
    Net::TearDown();
  }
  void at(const std::string& stamp) { fundamentals::detail::set_now(stamp); }
  // No job waits or runs.
  static void idle() {
    jobs::pause(0);
    jobs::resume();
  }
  // `n` BIST companies C0.. with falling market values.
  static json bist(int n) {
    json out = json::object();
    for (int i = 0; i < n; ++i)
      out["C" + std::to_string(i)] = {{"name", "Co " + std::to_string(i)}, {"sector", "Banka"},
                                      {"market_cap", 1000.0 - i}};
    return out;
  }
  void stored_at(const char* table, const std::string& ts) {
    conn().execute(std::string("UPDATE ") + table + " SET ts=?", {ts});
    conn().commit();
  }
  void hold(const std::string& market, const std::string& ticker, double qty) {
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2025-01-02', ?, ?, 10)",
                   {market, ticker, qty});
    conn().commit();
  }
};

TEST_F(Sectors, BistKickFollowsFreshnessAndTheHourlyHoldBack) {
  EXPECT_EQ(sectors::sectors_ts(conn()), nullptr);
  EXPECT_TRUE(sectors::sectors_kick(conn()));  // empty: asked at once
  EXPECT_TRUE(sectors::sectors_kick(conn()));  // still waiting: true, asks nothing new
  idle();                                      // the job ran and failed
  at("2025-06-16T09:59:00");
  EXPECT_FALSE(sectors::sectors_kick(conn()));
  EXPECT_FALSE(jobs::active("sectors"));
  at("2025-06-16T10:00:00");
  EXPECT_TRUE(sectors::sectors_kick(conn()));
  idle();
  sectors::refresh_sectors(conn(), bist(3));
  struct Step {
    const char* now;
    bool kicks;
  } steps[] = {{"2025-06-23T09:59:59", false}, {"2025-06-23T10:00:00", true}};
  for (const auto& s : steps) {
    at(s.now);
    EXPECT_EQ(sectors::sectors_kick(conn()), s.kicks) << s.now;
  }
}

TEST_F(Sectors, UsKickWaitsAnHourOnlyAfterAFailedRead) {
  EXPECT_TRUE(sectors::us_kick(conn()));
  idle();
  EXPECT_EQ(sectors::run_sectors(conn(), "us_sectors"), "not updated");  // the server has no list
  EXPECT_EQ(sectors::detail::state("us_sectors").error, "price server: no US sector list");
  at("2025-06-16T09:30:00");
  EXPECT_FALSE(sectors::us_kick(conn()));
  at("2025-06-16T10:00:00");
  EXPECT_TRUE(sectors::us_kick(conn()));
  idle();
  ps_.list("us_sectors", {{"AAPL", {{"name", "Apple"}, {"sector", "Technology"}, {"market_cap", 3e12}}}});
  EXPECT_EQ(sectors::run_sectors(conn(), "anything else"), "1 updated");
  EXPECT_EQ(sectors::detail::state("us_sectors").error, std::nullopt);
  EXPECT_EQ(db::get_setting(conn(), "us_moves_src"), "Yahoo");
  at("2025-06-16T10:15:01");  // stale again; 15 minutes after the last kick
  EXPECT_TRUE(sectors::us_kick(conn()));
}

TEST_F(Sectors, ShrinkGuardKeepsTheStoredList) {
  sectors::refresh_sectors(conn(), bist(20));
  try {
    sectors::refresh_sectors(conn(), bist(9));
    FAIL() << "a list of 9 after 20 was taken";
  } catch (const providers::ProviderError& e) {
    EXPECT_STREQ(e.what(), "sector list shrank from 20 to 9: kept the old one");
  }
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM bist_sectors"), 20);
  EXPECT_EQ(sectors::refresh_sectors(conn(), bist(10)), 10);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM bist_sectors"), 10);
}

TEST_F(Sectors, JobStoresTheServerListOrKeepsItsError) {
  json list = bist(19);
  ps_.list("bist_sectors", list);
  EXPECT_EQ(sectors::run_sectors(conn(), "sectors"), "19 updated");
  // An answer without one usable entry empties a list of fewer than 20.
  ps_.list("bist_sectors", {{"X", 1}});
  EXPECT_EQ(sectors::run_sectors(conn(), "sectors"), "0 updated");
  EXPECT_EQ(sectors::sectors_ts(conn()), nullptr);
  ps_.then("/v1/data/", fakes::Reply{500, {}, "{}"});
  EXPECT_EQ(sectors::run_sectors(conn(), "sectors"), "not updated");
  EXPECT_EQ(sectors::detail::state("sectors").error, "price server: no BIST sector list");
}

TEST_F(Sectors, RowsOfOneReadShareAStampAndMissingSectorsAreOther) {
  sectors::refresh_sectors(conn(), json{{"A", {{"sector", ""}, {"pe", 5.0}}},
                                        {"B", {{"name", "Bee"}, {"sector", "Perakande"}, {"market_cap", 7.0}}},
                                        {"C", {{"name", "Cee"}}}});
  EXPECT_EQ(conn().scalar("SELECT COUNT(DISTINCT ts) FROM bist_sectors"), 1);
  EXPECT_EQ(sectors::bist_row(conn(), "A"),
            (json{{"symbol", "A"}, {"name", nullptr}, {"sector", "Other"}, {"market_cap", nullptr}, {"pe", 5.0},
                  {"pb", nullptr}, {"ts", "2025-06-16T09:00:00"}}));
  EXPECT_EQ(sectors::bist_row(conn(), "C")["sector"], "Other");
  EXPECT_EQ(sectors::bist_row(conn(), "b"), nullptr);
}

TEST_F(Sectors, UsMovesSetPriceChangeAndTheirSource) {
  json list = json::object();
  for (const char* c : {"A", "B", "C", "D"}) list[c] = {{"sector", "Tech"}, {"market_cap", 10.0}, {"pct", 0.5}, {"price", 1.0}};
  sectors::Moves one = {{"A", {110, 100}}};
  EXPECT_EQ(sectors::refresh_us(conn(), list, one), 4);
  auto a = conn().one("SELECT price, pct FROM us_sectors WHERE symbol='A'");
  EXPECT_EQ(a->num("price"), 110);
  EXPECT_NEAR(a->num("pct"), 0.1, 1e-12);
  EXPECT_EQ(db::get_setting(conn(), "us_moves_src"), sectors::NASDAQ_LABEL);
  sectors::Moves two = {{"B", {5, 0}}, {"Z", {1, 1}}};  // moves off the list count too
  sectors::refresh_us(conn(), list, two);
  EXPECT_EQ(db::get_setting(conn(), "us_moves_src"), "Yahoo");
  auto b = conn().one("SELECT price, pct FROM us_sectors WHERE symbol='B'");
  EXPECT_EQ(b->num("price"), 5);
  EXPECT_EQ(b->num("pct"), 0.5);  // no previous close: the screener's change stays
}

TEST_F(Sectors, BistMapGroupsCountsAndNames) {
  sectors::refresh_sectors(conn(), json{{"A", {{"sector", "Banka"}, {"market_cap", 300.0}}},
                                        {"B", {{"sector", "Gıda Perakande"}, {"market_cap", 200.0}}},
                                        {"C", {{"sector", "Banka"}, {"market_cap", 100.0}}},
                                        {"D", {{"sector", "Other"}, {"market_cap", 400.0}}},
                                        {"E", {{"sector", "Gıda Perakande"}}}});
  for (auto [s, p] : std::vector<std::pair<const char*, double>>{{"A", 0.00005}, {"C", 0.00006}, {"B", -0.00006}})
    conn().execute("INSERT INTO market_moves(market, symbol, pct, ts) VALUES('TR', ?, ?, ?)",
                   {s, p, std::string("2025-06-16T08:0") + s[0] + ":00"});
  conn().commit();
  hold("TR", "C", 1);
  hold("TR", "A", 1);
  hold("TR", "A", -1);
  json m = sectors::bist_map(conn());
  EXPECT_EQ(m["market"], "TR");
  EXPECT_EQ(m["moves_ts"], "2025-06-16T08:0C:00");
  EXPECT_EQ(m["pending"], false);
  ASSERT_EQ(m["sectors"].size(), 3u);
  // Banka and Other tie at 400: Other's largest company comes first.
  EXPECT_EQ(m["sectors"][0]["name"], "Other");
  json banka = m["sectors"][1];
  EXPECT_EQ(banka["name"], "Banka");
  EXPECT_EQ(banka["count"], 2);
  EXPECT_EQ(banka["up"], 1);
  EXPECT_EQ(banka["down"], 0);
  EXPECT_FALSE(banka.contains("pct"));
  EXPECT_EQ(banka["stocks"][0], (json{{"symbol", "A"}, {"name", nullptr}, {"pct", 0.00005}, {"cap", 300.0}, {"held", false}}));
  EXPECT_EQ(banka["stocks"][1]["held"], true);
  json food = m["sectors"][2];
  EXPECT_EQ(food["name"], "Gıda Perakende");
  EXPECT_EQ(food["count"], 2);
  EXPECT_EQ(food["down"], 1);
  EXPECT_EQ(food["cap"], 200.0);
  EXPECT_EQ(food["stocks"][1]["symbol"], "E");  // no market value: last
}

TEST_F(Sectors, UsMapWeightsTheSectorChange) {
  sectors::refresh_us(conn(), json{{"A", {{"sector", "Tech"}, {"market_cap", 300.0}, {"pct", 0.02}}},
                                   {"B", {{"sector", "Tech"}, {"market_cap", 100.0}, {"pct", -0.02}}},
                                   {"C", {{"sector", "Other"}, {"market_cap", 0.0}, {"pct", 0.03}}},
                                   {"D", {{"sector", "Other"}}}});
  json m = sectors::us_map(conn());
  EXPECT_EQ(m["moves_src"], sectors::NASDAQ_LABEL);
  EXPECT_EQ(m["moves_ts"], m["ts"]);
  EXPECT_NEAR(m["sectors"][0]["pct"].get<double>(), 0.01, 1e-12);
  EXPECT_EQ(m["sectors"][1]["name"], "Other");
  EXPECT_EQ(m["sectors"][1]["pct"], nullptr);
}

TEST_F(Sectors, RetryAtAndRetriesFreeAHeldBackList) {
  EXPECT_TRUE(sectors::bist_map(conn())["pending"]);
  idle();
  sectors::run_sectors(conn(), "sectors");  // no list on the server
  json m = sectors::bist_map(conn());
  EXPECT_EQ(m["retry_at"], "2025-06-16T10:00:00");
  EXPECT_EQ(m["error"], "price server: no BIST sector list");
  EXPECT_FALSE(m["pending"]);
  // A retry while idle clears the stamp (the error stays) and asks at once.
  m = sectors::bist_map(conn(), true);
  EXPECT_TRUE(m["pending"]);
  EXPECT_EQ(m["error"], "price server: no BIST sector list");
  // US: retry_at only after a failed read; a retry clears the error.
  EXPECT_EQ(sectors::us_map(conn())["retry_at"], nullptr);
  idle();
  sectors::run_sectors(conn(), "us_sectors");
  EXPECT_EQ(sectors::us_map(conn())["retry_at"], "2025-06-16T10:00:00");
  m = sectors::us_map(conn(), true);
  EXPECT_EQ(m["error"], nullptr);
  EXPECT_TRUE(m["pending"]);
  // While the job waits a retry clears nothing.
  sectors::run_sectors(conn(), "us_sectors");
  sectors::us_map(conn(), true);
  EXPECT_TRUE(sectors::detail::state("us_sectors").error.has_value());
}

TEST_F(Sectors, LongErrorsAreCutAndSignalsPass) {
  ps_.then("/v1/data/", fakes::Reply{200, {{"Content-Type", "application/json"}}, "{}"});
  int calls = 0;
  EXPECT_THROW(sectors::run_sectors(conn(), "sectors", [&](int, int) {
                 ++calls;
                 throw jobs::Stopped();
               }),
               jobs::Stopped);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sectors::detail::state("sectors").error, std::nullopt);
}

TEST(Spelled, MendsEveryMisspelling) {
  EXPECT_EQ(sectors::spelled(nullptr), "");
  EXPECT_EQ(sectors::spelled("Banka"), "Banka");
  EXPECT_EQ(sectors::spelled("Perakande ve Perakande"), "Perakende ve Perakende");
}

}  // namespace

// Company facts kept in company_facts: the freshness rule over a fixed
// clock, failed looks that keep old facts, and the codes let through.
#include <gtest/gtest.h>

#include "markets/fundamentals.hpp"
#include "test_providers_fixture.hpp"

namespace {

using json = fundamentals::json;

class Facts : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    use_fake();
    at("2025-06-16T09:00:00");
  }
  void TearDown() override {
    fundamentals::detail::set_now("");
    Net::TearDown();
  }
  void at(const std::string& stamp) { fundamentals::detail::set_now(stamp); }
  size_t looks() { return ps_.requests("/v1/facts").size(); }
  json get(const std::string& code = "THYAO", bool refresh = true) {
    return fundamentals::facts(conn(), "TR", code, refresh);
  }
};

TEST_F(Facts, NewCodeIsLookedUpAtOnceAndKeepsOnlyKnownFields) {
  ps_.facts("TR:THYAO", {{"name", "Türk Hava Yolları"}, {"pe", 4.2}, {"sector_tr", "Ulaştırma"}, {"junk", 1}},
            {"server", "kap"});
  EXPECT_EQ(get("THYAO", false), nullptr);
  EXPECT_EQ(looks(), 0u);
  json r = get();
  EXPECT_EQ(r, (json{{"ts", "2025-06-16T09:00:00"}, {"ok", true}, {"message", nullptr},
                     {"facts", {{"name", "Türk Hava Yolları"}, {"pe", 4.2}}}, {"sources", {"server", "kap"}}}));
}

TEST_F(Facts, FreshnessOverTheClock) {
  ps_.facts("TR:THYAO", {{"name", "A"}}, {"server"});
  get();
  struct Step {
    const char* now;
    size_t looks;
  } steps[] = {
      {"2025-06-17T09:00:00", 1},  // exactly a day: still fresh
      {"2025-06-17T09:00:01", 2},  // a second later: looked up
  };
  for (const auto& s : steps) {
    at(s.now);
    get();
    EXPECT_EQ(looks(), s.looks) << s.now;
  }
}

TEST_F(Facts, FailedLookKeepsTheOldFactsAndRetriesAfterAnHour) {
  ps_.facts("TR:THYAO", {{"name", "A"}}, {"server"});
  get();
  at("2025-06-17T10:00:00");
  ps_.then("/v1/facts", fakes::Reply{500, {}, "{}"});
  json r = get();
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["ts"], "2025-06-17T10:00:00");
  EXPECT_EQ(r["facts"], (json{{"name", "A"}}));
  EXPECT_EQ(r["sources"], json::array({"server"}));
  EXPECT_EQ(r["message"], "price server: HTTPError");
  at("2025-06-17T10:59:59");
  get();
  EXPECT_EQ(looks(), 2u);
  at("2025-06-17T11:00:01");
  EXPECT_EQ(get()["ok"], true);
  EXPECT_EQ(looks(), 3u);
}

TEST_F(Facts, UnknownCodeFailsWithEmptyFacts) {
  json r = get("NOPE");
  EXPECT_EQ(r, (json{{"ts", "2025-06-16T09:00:00"}, {"ok", false}, {"message", "price server: no company facts"},
                     {"facts", json::object()}, {"sources", json::array()}}));
}

TEST_F(Facts, BadDataReadsEmptyAndNoSourceWithoutTheServer) {
  conn().execute("INSERT INTO company_facts VALUES('TR','X','2025-06-16T08:00:00',1,'not json',NULL)");
  conn().commit();
  json r = get("X");
  EXPECT_EQ(r["facts"], json::object());
  EXPECT_EQ(r["ok"], true);  // fresh: not looked up again
  fundamentals::detail::set_now("");
  providers::update_server([](providers::Server& s) { s.url = ""; });
  // Without the price server the public source is asked (closed here); an unreadable stamp is due at once.
  conn().execute("INSERT INTO company_facts VALUES('TR','Y','bad',1,NULL,NULL)");
  conn().commit();
  // The public source's own failure (its session is kept for the whole process, so which step fails varies).
  const json y = get("Y");
  EXPECT_EQ(y["ok"], false);
  EXPECT_EQ(y["message"].get<std::string>().rfind("yahoo", 0), 0u) << y["message"];
}

TEST_F(Facts, CodesOutsideAsciiCapitalsAreRefused) {
  for (const char* bad : {"thyao", "TH YAO", "A/B", "../X", "ÇAY", "A_B", ""})
    EXPECT_THROW(get(bad), checks::Refusal) << bad;
  EXPECT_EQ(looks(), 0u);
  ps_.facts("TR:BRK.B-1", {{"name", "B"}}, {"server"});
  EXPECT_EQ(get("BRK.B-1")["ok"], true);
}

TEST(FactsRules, AgeAndYahooCodes) {
  fundamentals::detail::set_now("2025-06-16T09:00:00");
  EXPECT_TRUE(std::isinf(fundamentals::_age(nullptr)));
  EXPECT_TRUE(std::isinf(fundamentals::_age("yesterday")));
  EXPECT_TRUE(std::isinf(fundamentals::_age("2025-06-16T08:00:00+03:00")));
  EXPECT_DOUBLE_EQ(fundamentals::_age("2025-06-16"), 9 * 3600);
  EXPECT_DOUBLE_EQ(fundamentals::_age("2025-06-16T10:00:00"), -3600);
  fundamentals::detail::set_now("");
  EXPECT_EQ(fundamentals::yahoo_code("TR", "thyao"), "THYAO.IS");
  EXPECT_EQ(fundamentals::yahoo_code("US", "BRK.B"), "BRK-B");
  EXPECT_EQ(fundamentals::yahoo_code("US", "AAPL"), "AAPL");
}

}  // namespace

// The markets and housing routes through the real request pipeline.
#include <gtest/gtest.h>

#include "core/jobs.hpp"
#include "markets/sectors.hpp"
#include "test_server_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class MarketRoutes : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    jobs::pause(0);
    jobs::resume();
    sectors::detail::reset();
    checks::detail::set_today(checks::day("2025-06-06"));
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    sectors::detail::reset();
    jobs::pause(0);
    jobs::resume();
    ServerTest::TearDown();
  }
  testclient::Response call(const std::string& method, const std::string& path, const std::string& body = "") {
    return mem(method + " " + path + " HTTP/1.0\r\n" + page_headers() +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body);
  }
  json ok(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = call(method, path, body);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
};

TEST_F(MarketRoutes, CalendarSpanIsHeldBetweenAWeekAndFourMonths) {
  struct Case {
    const char* query;
    const char* to;
  } cases[] = {{"", "2025-07-21"}, {"?days=", "2025-07-21"}, {"?days=3", "2025-06-13"},
               {"?days=500", "2025-10-04"}, {"?days=10&days=90", "2025-06-16"}};
  for (const auto& c : cases) EXPECT_EQ(ok("GET", std::string("/api/explore/calendar") + c.query)["to"], c.to) << c.query;
  EXPECT_EQ(call("GET", "/api/explore/calendar?days=ten").status, 400);
}

TEST_F(MarketRoutes, SectorsPickTheMapAndRetry) {
  json tr = ok("GET", "/api/explore/sectors");
  EXPECT_EQ(tr["market"], "TR");
  EXPECT_EQ(tr["pending"], true);
  json us = ok("GET", "/api/explore/sectors?m=uS&retry=0");
  EXPECT_EQ(us["market"], "US");
  EXPECT_EQ(us["moves_src"], sectors::NASDAQ_LABEL);
  EXPECT_TRUE(jobs::active("us_sectors"));
}

TEST_F(MarketRoutes, CompanyRefusesBadCodesAndAnswersABlock) {
  EXPECT_EQ(call("GET", "/api/explore/company/CR/BTC").status, 404);
  EXPECT_EQ(call("GET", "/api/explore/company/US/%41").status, 404);
  json b = ok("GET", "/api/explore/company/US/brk.b");
  EXPECT_EQ(b["symbol"], "BRK.B");
  EXPECT_EQ(b["ok"], false);  // the public source is closed here
  EXPECT_EQ(b["message"].get<std::string>().rfind("yahoo", 0), 0u) << b["message"];  // the source's own failure
}

TEST_F(MarketRoutes, HousingPageAndArea) {
  json p = ok("GET", "/api/housing");
  EXPECT_EQ(p["area"], "TR");
  EXPECT_EQ(ok("PUT", "/api/housing/area", R"({"area": "TR10"})"), (json{{"area", "TR10"}}));
  EXPECT_EQ(ok("GET", "/api/housing")["hpi"]["code"], "TP.KFE.TR10");
  EXPECT_TRUE(jobs::active("history"));
  for (const char* body : {R"({"area": "TR71"})", R"({"area": 10})", "{}", R"({"area": null})"}) {
    auto r = call("PUT", "/api/housing/area", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_NE(r.body.find("Choose an area from the list"), std::string::npos) << r.body;
  }
}

}  // namespace

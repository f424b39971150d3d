// The Explore routes through the real request pipeline: what each reads
// from its request and what it answers.
#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "explore/explore.hpp"
#include "test_server_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class ExploreRoutes : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    explore::detail::reset_queue();
    explore::forget_index();
  }
  void TearDown() override {
    explore::detail::reset_queue();
    explore::forget_index();
    ServerTest::TearDown();
  }
  std::pair<int, json> call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = keyed(method, path, body);
    return {r.status, json::parse(r.body, nullptr, false)};
  }
};

TEST_F(ExploreRoutes, SearchReadsItsTextAndLimit) {
  auto [s, b] = call("GET", "/api/explore/search?q=dolar&limit=2");
  ASSERT_EQ(s, 200) << b;
  ASSERT_EQ(b["results"].size(), 2u);
  EXPECT_EQ(b["results"][0]["symbol"], "USDTRY");
  EXPECT_TRUE(b["catalog"]["at"].is_null());
  auto [s2, b2] = call("GET", "/api/explore/search?q=dolar&limit=five");
  EXPECT_EQ(s2, 400);
  EXPECT_EQ(b2["error"], "That isn't a number");
  auto [s3, b3] = call("GET", "/api/explore/search");
  EXPECT_EQ(s3, 200);
  EXPECT_TRUE(b3["results"].empty());
}

TEST_F(ExploreRoutes, InstrumentAndPeriodTakeTheCodeInCapitals) {
  auto [s, b] = call("GET", "/api/explore/inst/IDX/bist100");
  ASSERT_EQ(s, 200) << b;
  EXPECT_EQ(b["symbol"], "BIST100");
  EXPECT_EQ(b["currency"], "TRY");
  EXPECT_EQ(call("GET", "/api/explore/inst/PF/AAA").first, 404);
  EXPECT_EQ(call("GET", "/api/explore/inst/tr/AAA").first, 404);
  auto [s2, b2] = call("GET", "/api/explore/inst/IDX/XU999");
  EXPECT_EQ(s2, 400);
  EXPECT_EQ(b2["error"], "unknown code");
  EXPECT_EQ(call("GET", "/api/explore/period/US/aapl?from=2024-01-01").first, 400);
  auto [s3, b3] = call("GET", "/api/explore/period/US/aapl?from=2024-02-01&to=2024-01-01");
  EXPECT_EQ(s3, 400);
  EXPECT_EQ(b3["error"], "The end of the period must be after its start");
  auto [s4, b4] = call("GET", "/api/explore/period/US/aapl?from=2024-01-01&to=2024-06-01");
  EXPECT_EQ(s4, 200) << b4;
  EXPECT_TRUE(b4["own"].is_null());
}

TEST_F(ExploreRoutes, RecentAndFollowWrite) {
  EXPECT_EQ(call("POST", "/api/explore/recent", R"({"market":"TR","symbol":"thyao"})").first, 200);
  auto c = db::connect();
  EXPECT_EQ(explore::recent(c).front(), (explore::Key{"TR", "THYAO"}));
  auto [s, b] = call("POST", "/api/explore/recent", R"({"market":5,"symbol":"A"})");
  EXPECT_EQ(s, 400);
  EXPECT_EQ(b["error"], "unknown market");
  EXPECT_EQ(call("POST", "/api/explore/recent", R"({"clear":true,"market":"TR","symbol":"X"})").first, 200);
  EXPECT_TRUE(explore::recent(c).empty());

  auto [fs, fb] = call("POST", "/api/explore/follow", R"({"market":"IDX","symbol":"sp500"})");
  ASSERT_EQ(fs, 200) << fb;
  EXPECT_EQ(fb["followed"].size(), 1u);
  auto [ls, lb] = call("GET", "/api/explore/lists");
  ASSERT_EQ(ls, 200);
  EXPECT_EQ(lb[0]["items"][0]["symbol"], "SP500");
  auto [us, ub] = call("POST", "/api/explore/follow", R"({"market":"IDX","symbol":"SP500","lists":[]})");
  EXPECT_EQ(us, 200);
  EXPECT_TRUE(ub["followed"].empty());
  auto [es, eb] = call("POST", "/api/explore/follow", R"({"market":"IDX","symbol":"SP500","list_id":"x"})");
  EXPECT_EQ(es, 400);
  EXPECT_EQ(eb["error"], "list must be a list number");
}

}  // namespace

// The benchmark, group, review and fee routes through the real request
// pipeline.
#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "test_server_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class BenchRoutes : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    checks::detail::set_today(checks::day("2024-06-30"));
    auto c = db::connect();
    c.execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',32,'2024-06-30')");
    c.execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',2000)");
    c.execute("INSERT INTO account_tx(account_id, date, amount) VALUES(?,'2024-02-01',1000)", {c.last_insert_rowid()});
    for (auto [d, v] : std::initializer_list<std::pair<const char*, double>>{{"2024-01-01", 1000}, {"2024-03-01", 2200}})
      c.execute("INSERT INTO snapshots(date, total_try, total_usd, source) VALUES(?,?,?,'ledger')", {d, v, v / 32});
    c.execute("INSERT INTO price_history(market, symbol, date, close) VALUES('BENCH','BIST100','2024-01-01',100),"
              "('BENCH','BIST100','2024-06-28',150)");
    c.commit();
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ServerTest::TearDown();
  }
  std::pair<int, json> call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = keyed(method, path, body);
    return {r.status, json::parse(r.body, nullptr, false)};
  }
};

TEST_F(BenchRoutes, BenchmarkChecksItsDaysFirst) {
  for (const char* q : {"", "?from=2024-1-1", "?from=2024-01-01&to=2024-6-1", "?to=2024-01-01"}) {
    auto [s, b] = call("GET", std::string("/api/benchmark") + q);
    EXPECT_EQ(s, 400) << q;
    EXPECT_EQ(b["error"], "Give from (and optionally to) as YYYY-MM-DD") << q;
  }
  // The date is checked before the group.
  auto [s, b] = call("GET", "/api/benchmark/group/nope?from=bad");
  EXPECT_EQ(b["error"], "Give from (and optionally to) as YYYY-MM-DD");
  std::tie(s, b) = call("GET", "/api/benchmark/group/nope?from=2024-01-01");
  EXPECT_EQ(s, 400);
  EXPECT_EQ(b["error"], "Choose one of the asset groups");
  std::tie(s, b) = call("GET", "/api/benchmark/group/crypto?from=2024-01-01");
  EXPECT_EQ(s, 200);
  EXPECT_EQ(b, (json{{"ok", false}, {"why", "Nothing is in this group yet."}}));
}

TEST_F(BenchRoutes, BenchmarkComparesTheWholePortfolio) {
  auto [s, b] = call("GET", "/api/benchmark?from=2024-01-01T09:00");
  ASSERT_EQ(s, 200);
  EXPECT_EQ(b["ok"], true);
  EXPECT_EQ(b["currency"], "TRY");
  EXPECT_EQ(b["since"], "2024-01-01");
  EXPECT_EQ(b["benchmarks"][0]["id"], "BIST100");
  EXPECT_NEAR(b["benchmarks"][0]["end_value"].get<double>(), (10 + 1000.0 / 100) * 150, 1e-9);
  std::tie(s, b) = call("GET", "/api/benchmark?from=2024-01-01&ccy=XYZ");
  EXPECT_EQ(s, 400);
  EXPECT_EQ(b["error"], "Choose a currency Vorn has rates for");
}

TEST_F(BenchRoutes, PicksRoundTrip) {
  auto [s, b] = call("PUT", "/api/benchmark/picks", R"({"ids": ["GOLD", "GOLD", "BIST100"]})");
  ASSERT_EQ(s, 200) << b.dump();
  EXPECT_EQ(b["picked"], (json{"GOLD", "BIST100"}));
  std::tie(s, b) = call("GET", "/api/benchmark/picks");
  EXPECT_EQ(b["picked"], (json{"GOLD", "BIST100"}));
  std::tie(s, b) = call("PUT", "/api/benchmark/picks", R"({"ids": "GOLD"})");
  EXPECT_EQ(b["error"], "Choose benchmarks from the list");
  std::tie(s, b) = call("PUT", "/api/benchmark/picks", "{}");
  EXPECT_EQ(b["picked"], b["default"]);
}

TEST_F(BenchRoutes, GroupWindow) {
  auto [s, b] = call("GET", "/api/group/Cash");
  EXPECT_EQ(s, 400);
  EXPECT_EQ(b["error"], "Choose one of the asset groups");
  std::tie(s, b) = call("GET", "/api/group/cash");
  ASSERT_EQ(s, 200) << b.dump();
  EXPECT_EQ(b["bucket"], "cash");
  EXPECT_EQ(b["accounts"], 1);
  EXPECT_DOUBLE_EQ(b["value"]["try"].get<double>(), 2000);
  EXPECT_DOUBLE_EQ(b["put_in"]["try"].get<double>(), 1000);
  EXPECT_TRUE(b["day"]["try"].is_null());
}

TEST_F(BenchRoutes, ReviewAndFees) {
  auto [s, b] = call("GET", "/api/review");
  ASSERT_EQ(s, 200) << b.dump();
  EXPECT_EQ(b["key"], "2024-05");
  EXPECT_FALSE(b.contains("profile"));
  std::tie(s, b) = call("GET", "/api/review?kind=year&key=2023");
  EXPECT_TRUE(b.contains("profile"));
  std::tie(s, b) = call("GET", "/api/review?kind=Month");
  EXPECT_EQ(b["error"], "A review is of a month or a year");
  std::tie(s, b) = call("PUT", "/api/fund-fee/tefx", R"({"fee": "0.025"})");
  EXPECT_EQ(b, (json{{"ticker", "TEFX"}, {"fee", 0.025}}));
  std::tie(s, b) = call("PUT", "/api/fund-fee/tefx", R"({"fee": 2.5})");
  EXPECT_EQ(b["error"], "A fund's fee a year is between 0% and 20%");
  std::tie(s, b) = call("PUT", "/api/fund-fee/tefx", "{}");
  EXPECT_EQ(b["fee"], nullptr);
  std::tie(s, b) = call("GET", "/api/fees-summary");
  EXPECT_EQ(s, 200);
  EXPECT_TRUE(b.contains("funds_total_usd"));
}

}  // namespace

// One live quote and a past close for the entry panel, against the fake
// price server: refusals, the reuse windows and the answers.
#include <gtest/gtest.h>

#include "cloud/cloudbackup.hpp"
#include "prices/prices.hpp"
#include "test_providers_fixture.hpp"

namespace {

using json = prices::json;

class One : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    cloudbackup::set_server_url(ps_.url());
    prices::detail::forget_one();
  }
  void TearDown() override {
    prices::detail::forget_one();
    Net::TearDown();
  }
  size_t quote_calls() { return ps_.requests("/v1/quotes").size(); }
  size_t history_calls() { return ps_.requests("/v1/history").size(); }
  void points(const std::string& key, std::vector<std::pair<std::string, double>> pts) {
    json a = json::array();
    for (auto& [d, c] : pts) a.push_back({d, c});
    ps_.series(key, a);
  }
  static constexpr double T0 = 1'800'000'000;
};

TEST_F(One, RefusesMarketsAndCodesItDoesNotTake) {
  struct Case {
    const char* market;
    std::string code;
  } cases[] = {{"EB", "XS123"}, {"FX", "USDTRY"}, {"US", "abc"}, {"US", std::string(21, 'A')},
               {"US", ".AB"},   {"US", "-AB"},    {"US", ""},    {"US", "A B"}, {"US", "ÇAY"}};
  for (const auto& c : cases) {
    EXPECT_THROW(prices::quote_one(conn(), c.market, c.code, T0), checks::Refusal) << c.market << " " << c.code;
    EXPECT_THROW(prices::close_on(conn(), c.market, c.code, "2026-10-14", T0), checks::Refusal) << c.code;
  }
  EXPECT_EQ(quote_calls() + history_calls(), 0u);
  EXPECT_NO_THROW(prices::quote_one(conn(), "US", std::string(20, 'A'), T0));
  EXPECT_NO_THROW(prices::quote_one(conn(), "TR", "BRK.B-1", T0));
}

TEST_F(One, PriceIsReusedForFiveMinutes) {
  ps_.quote("US", "ABC", {{"price", 12.5}, {"source", "nasdaq"}, {"ts", "2026-10-14T15:00:00"}});
  json want = {{"price", 12.5}, {"source", "nasdaq"}, {"ts", "2026-10-14T15:00:00"}, {"currency", "USD"}};
  EXPECT_EQ(prices::quote_one(conn(), "US", "ABC", T0), want);
  EXPECT_EQ(prices::quote_one(conn(), "US", "ABC", T0 + 299), want);
  EXPECT_EQ(quote_calls(), 1u);
  prices::quote_one(conn(), "US", "ABC", T0 + 300);
  EXPECT_EQ(quote_calls(), 2u);
  json body = json::parse(ps_.requests("/v1/quotes")[0].body);
  EXPECT_EQ(body, (json{{"items", {{{"market", "US"}, {"symbol", "ABC"}}}}}));
}

TEST_F(One, NoPriceIsReusedForTwentySeconds) {
  json a = prices::quote_one(conn(), "TR", "NOPE", T0);
  EXPECT_EQ(a, (json{{"price", nullptr}, {"error", "price server: unknown symbol"}, {"currency", "TRY"}}));
  prices::quote_one(conn(), "TR", "NOPE", T0 + 19);
  EXPECT_EQ(quote_calls(), 1u);
  prices::quote_one(conn(), "TR", "NOPE", T0 + 20);
  EXPECT_EQ(quote_calls(), 2u);
}

TEST_F(One, UnusablePricesReadAsNoPrice) {
  ps_.missing_reason("");
  struct Case {
    json price;
    const char* code;
  } cases[] = {{0, "Z0"}, {-3, "Z1"}, {"12", "Z2"}, {nullptr, "Z3"}};
  for (const auto& c : cases) {
    ps_.quote("CR", c.code, {{"price", c.price}});
    json a = prices::quote_one(conn(), "CR", c.code, T0);
    EXPECT_EQ(a, (json{{"price", nullptr}, {"error", "price server: no price"}, {"currency", "USD"}})) << c.price;
  }
}

TEST_F(One, MissingSourceAndStampAreFilledIn) {
  ps_.quote("FN", "AFT", {{"price", 1.25}});
  json a = prices::quote_one(conn(), "FN", "AFT", T0);
  EXPECT_EQ(a["source"], "server");
  EXPECT_EQ(a["currency"], "TRY");
  EXPECT_EQ(a["ts"].get<std::string>().size(), 19u);
}

TEST_F(One, FailuresAreNamedByKind) {
  ps_.then("/v1/quotes", fakes::Reply{500, {}, "boom"});
  EXPECT_EQ(prices::quote_one(conn(), "US", "ERR", T0)["error"], "price server: HTTPError");
  ps_.then("/v1/quotes", fakes::Reply{200, {}, "{not json"});
  EXPECT_EQ(prices::quote_one(conn(), "US", "BAD", T0)["error"], "price server: JSONDecodeError");
}

TEST_F(One, FullMapIsEmptiedWhole) {
  for (int i = 0; i < 501; ++i) prices::quote_one(conn(), "US", "C" + std::to_string(i), T0);
  EXPECT_EQ(prices::detail::one_size(), 501u);
  prices::quote_one(conn(), "US", "NEW", T0);
  EXPECT_EQ(prices::detail::one_size(), 1u);
}

TEST_F(One, CloseOfAPastDay) {
  points("US:ABC", {{"2026-10-05", 90}, {"2026-10-09", 100}, {"2026-10-16", 101}});
  struct Case {
    const char* day;
    json want;
  } cases[] = {
      {"2026-10-14T09:30:00", {{"price", 100}, {"date", "2026-10-09"}}},
      {"2026-10-17", {{"price", 101}, {"date", "2026-10-16"}}},  // a Saturday gives the Friday
      {"2026-10-23", {{"price", 101}, {"date", "2026-10-16"}}},  // exactly 7 days back
      {"2026-10-24", {{"price", nullptr}, {"error", "no close near that day"}}},  // 8 days back
  };
  for (const auto& c : cases) EXPECT_EQ(prices::close_on(conn(), "US", "ABC", c.day, T0), c.want) << c.day;
  // 2026-10-14 asked from 10-04; the later days reuse that window.
  EXPECT_EQ(history_calls(), 1u);
  EXPECT_EQ(json::parse(ps_.requests("/v1/history")[0].body)["items"][0]["start"], "2026-10-04");
}

TEST_F(One, NoCloseNearTheDay) {
  points("US:ABC", {{"2026-10-05", 90}, {"2026-10-06", 95}});
  EXPECT_EQ(prices::close_on(conn(), "US", "ABC", "2026-10-14", T0),
            (json{{"price", nullptr}, {"error", "no close near that day"}}));
  points("US:OLD", {{"2026-09-01", 90}});
  EXPECT_EQ(prices::close_on(conn(), "US", "OLD", "2026-08-25", T0)["error"], "no close near that day");
}

TEST_F(One, EarlierDayWidensTheWindow) {
  points("US:ABC", {{"2026-09-25", 80}, {"2026-10-09", 100}});
  prices::close_on(conn(), "US", "ABC", "2026-10-14", T0);
  prices::close_on(conn(), "US", "ABC", "2026-10-20", T0 + 10);
  EXPECT_EQ(history_calls(), 1u);
  EXPECT_EQ(prices::close_on(conn(), "US", "ABC", "2026-10-01", T0 + 20)["price"], 80);
  EXPECT_EQ(history_calls(), 2u);
  EXPECT_EQ(json::parse(ps_.requests("/v1/history")[1].body)["items"][0]["start"], "2026-09-21");
  prices::close_on(conn(), "US", "ABC", "2026-10-14", T0 + 30);
  EXPECT_EQ(history_calls(), 2u);
}

TEST_F(One, BadDaysAndServerWithoutPrices) {
  for (const char* d : {"14.10.2026", "1989-12-31", "", "2026-13-01"})
    EXPECT_THROW(prices::close_on(conn(), "US", "ABC", d, T0), checks::Refusal) << d;
  EXPECT_EQ(prices::close_on(conn(), "US", "NONE", "2026-10-14", T0),
            (json{{"price", nullptr}, {"error", "price server: ProviderError"}}));
  prices::close_on(conn(), "US", "NONE", "2026-10-14", T0 + 1);
  EXPECT_EQ(history_calls(), 2u);  // a failure is not remembered
}

}  // namespace

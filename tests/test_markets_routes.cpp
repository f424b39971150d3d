// The price-history routes through the real request pipeline, and the
// spacing of fetches asked for by hand.
#include <gtest/gtest.h>

#include "core/jobs.hpp"
#include "http/server_tables.hpp"
#include "markets/history.hpp"
#include "test_server_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class HistoryRoutes : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    jobs::pause(0);
    jobs::resume();
    server::ASKED.set("history", -1e9);
    history::detail::set_chain([](const std::string&, const std::string&, const std::string& start) {
      return providers::Chain<history::Points>{{"test", [start] { return history::Points{{start, 5.0}}; }}};
    });
  }
  void TearDown() override {
    history::detail::set_chain(nullptr);
    jobs::pause(0);
    jobs::resume();
    ServerTest::TearDown();
  }
  json call(const std::string& method, const std::string& path) {
    auto r = mem(method + " " + path + " HTTP/1.0\r\n" + page_headers() + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  void trade() {
    auto c = db::connect();
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-01-02', 'ABC', 1, 10)");
    c.commit();
  }
};

TEST_F(HistoryRoutes, StatusAnswersTheSummary) {
  trade();
  json s = call("GET", "/api/price-history");
  EXPECT_EQ(s["holdings"], 1);
  EXPECT_EQ(s["rows"][0]["ticker"], "ABC");
  EXPECT_EQ(s["rows"][0]["days"], 0);
}

TEST_F(HistoryRoutes, WaitFetchesAndAnswersWithTheSummary) {
  trade();
  json r = call("POST", "/api/price-history/refresh?wait=1");
  EXPECT_GE(r["ok"].get<int>(), 1);
  EXPECT_EQ(r["failed"], 0);
  EXPECT_EQ(r["errors"], json::array());
  EXPECT_EQ(r["summary"]["with_history"], 0);  // one day stored
  EXPECT_EQ(r["summary"]["rows"][0]["days"], 1);
  EXPECT_TRUE(jobs::pending().empty()) << "the waiting path queues nothing";
}

TEST_F(HistoryRoutes, BackgroundPathQueuesOnceThenReportsBusy) {
  EXPECT_EQ(call("POST", "/api/price-history/refresh"), (json{{"queued", true}}));
  EXPECT_TRUE(jobs::pending().count("history_all"));
  EXPECT_TRUE(jobs::pending().count("rebuild"));
  EXPECT_EQ(call("POST", "/api/price-history/refresh?wait=yes"),
            (json{{"queued", false}, {"busy", true}, {"retry_in", 60}}));
}

// The gate over a clock the test moves; each case under its own name so no
// test sees another's asks.
TEST(HandGate, SpacesAsksByTheMinute) {
  jobs::pause(0);
  jobs::resume();
  struct Ask {
    double at;
    std::optional<json> want;
  };
  const std::vector<Ask> asks = {
      {1000, std::nullopt},
      {1010, json{{"queued", false}, {"busy", false}, {"retry_in", 51}}},
      {1030, json{{"queued", false}, {"busy", false}, {"retry_in", 31}}},  // refused asks move nothing
      {1059.5, json{{"queued", false}, {"busy", false}, {"retry_in", 1}}},
      {1060, std::nullopt},
  };
  for (const auto& a : asks) EXPECT_EQ(server::gate("gate-test", "gate_job", a.at), a.want) << a.at;
  // Another name is not held back by the first.
  EXPECT_EQ(server::gate("gate-other", "gate_job", 1061), std::nullopt);
  jobs::request({"history_all"});  // the queue takes only the names it knows
  EXPECT_EQ(server::gate("gate-third", "history_all", 5000), (json{{"queued", false}, {"busy", true}, {"retry_in", 60}}));
  jobs::pause(0);
  jobs::resume();
}

}  // namespace

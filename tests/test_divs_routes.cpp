// The dividend refresh route through the real request pipeline, against the
// fake price server.
#include <gtest/gtest.h>

#include "core/jobs.hpp"
#include "fakes/price_server.hpp"
#include "http/server_tables.hpp"
#include "prices/providers.hpp"
#include "test_server_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class DivsRoutes : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    jobs::pause(0);
    jobs::resume();
    server::ASKED.set("dividends", -1e9);
    providers::update_server([&](providers::Server& s) { s.url = ps_.url(); });
  }
  void TearDown() override {
    providers::update_server([](providers::Server& s) { s = providers::Server{}; });
    jobs::pause(0);
    jobs::resume();
    ServerTest::TearDown();
  }
  json call(const std::string& method, const std::string& path) {
    auto r = mem(method + " " + path + " HTTP/1.0\r\n" + page_headers() + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  fakes::PriceServer ps_;
};

TEST_F(DivsRoutes, WaitRefreshesOnTheRequestElseTheJobIsQueuedOnce) {
  {
    auto c = db::connect();
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-01-02', 'KO', 10, 60)");
    c.commit();
  }
  ps_.dividends("US:KO", json::parse(R"([{"ex_date":"2025-03-14","pay_date":"2025-04-01","amount":0.51}])"));
  EXPECT_EQ(call("POST", "/api/dividends/refresh?wait=1"),
            json::parse(R"({"ok":1,"none":0,"failed":0,"events":1})"));
  EXPECT_TRUE(jobs::pending().empty()) << "the waiting path queues nothing";
  auto c = db::connect();
  EXPECT_EQ(c.scalar("SELECT amount FROM dividend_history WHERE ticker='KO'"), 0.51);

  EXPECT_EQ(call("POST", "/api/dividends/refresh"), (json{{"queued", true}}));
  EXPECT_TRUE(jobs::pending().count("dividends_all"));
  EXPECT_EQ(call("POST", "/api/dividends/refresh")["queued"], false);
}

TEST_F(DivsRoutes, BistBasisVotesWithThePersonsOwnDividends) {
  // 1,000 shares into each ex-date, 2.00 a share from the source, 10% withheld:
  // a gross of 2,222.22 says the source's amounts are net; 1,800 (the net
  // typed as gross) says nothing.
  auto c = db::connect();
  c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2023-01-02', 'T', 1000, 10)");
  for (const char* ex : {"2023-05-02", "2023-08-01", "2023-11-01"})
    c.execute("INSERT INTO dividend_history VALUES('TR','T',?,NULL,2.0,'server','x')", {ex});
  c.execute("INSERT INTO dividends(market, ticker, source, pay_date, amount, gross) VALUES('TR','T','manual','2023-05-05',2000,2222.22)");
  c.execute("INSERT INTO dividends(market, ticker, source, pay_date, amount, gross) VALUES('TR','T','manual','2023-08-04',1620,1800)");
  c.execute("INSERT INTO dividends(market, ticker, source, pay_date, amount, gross) VALUES('TR','T','manual','2023-11-03',2000,2222.22)");
  c.commit();
  EXPECT_EQ(call("GET", "/api/dividends/bist-basis"),
            json::parse(R"({"basis":"net","checked":2,"gross_votes":0,"net_votes":2})"));
  // Entries the program added from the history do not vote.
  c.execute("INSERT INTO dividend_review VALUES('TR','T','2023-05-02','auto',1,'x')");
  c.execute("INSERT INTO dividend_review VALUES('TR','T','2023-11-01','auto',3,'x')");
  c.execute("INSERT INTO dividends(market, ticker, source, pay_date, amount, gross) VALUES('TR','T','manual','2023-11-03',1800,2000)");
  c.commit();
  EXPECT_EQ(call("GET", "/api/dividends/bist-basis")["basis"], "gross");
}

}  // namespace

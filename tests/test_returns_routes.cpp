// The returns, net-worth line and metal price routes through the real
// request pipeline.
#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "test_server_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class ReturnsRoutes : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    checks::detail::set_today(checks::day("2024-06-30"));
    auto c = db::connect();
    c.execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',32,'2024-06-30')");
    c.execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY','2024-01-05',30),"
              "('FX','USDTRY','2024-03-01',32)");
    c.execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',1600)");
    int64_t bank = c.last_insert_rowid();
    c.execute("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?,'2024-01-05',100,'opening'),"
              "(?,'2024-02-10',50,'opening'),(?,'2024-03-01',200,NULL),(?,'2024-05-01',7,'opening')",
              {bank, bank, bank, bank});
    for (const char* d : {"2024-01-05", "2024-02-02", "2024-03-01"})
      c.execute("INSERT INTO snapshots(date, total_try, total_usd, source) VALUES(?,1000,31.25,'ledger')", {d});
    c.commit();
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ServerTest::TearDown();
  }
  testclient::Response get(const std::string& target, const std::string& extra = "") {
    return mem("GET " + target + " HTTP/1.0\r\n" + page_headers() + extra + "\r\n");
  }
  json ok(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
};

TEST_F(ReturnsRoutes, ReturnsRefusesDaysOfTheWrongForm) {
  for (const char* q : {"", "?from=", "?from=2024-3-1", "?from=2024-03-01&to=2024-3-1", "?from=20240301"}) {
    auto r = get(std::string("/api/returns") + q);
    EXPECT_EQ(r.status, 400) << q;
    json b = json::parse(r.body, nullptr, false);
    EXPECT_EQ(b["code"], "invalid") << q;
    EXPECT_EQ(b["error"], "Give from (and optionally to) as YYYY-MM-DD") << q;
  }
}

TEST_F(ReturnsRoutes, ReturnsAnswersTheRangeItsExplanationAndMonths) {
  json r = ok("/api/returns?from=2024-02-02T10:00&to=2024-03-01");
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"range", "real", "explain", "months"}));
  EXPECT_EQ(r["range"]["since"], "2024-02-02");
  EXPECT_EQ(r["range"]["to"], "2024-03-01");
  EXPECT_DOUBLE_EQ(r["explain"]["try"]["flows"].get<double>(), 250);
  EXPECT_DOUBLE_EQ(r["explain"]["try"]["added"].get<double>(), 200);
  EXPECT_DOUBLE_EQ(r["explain"]["try"]["opened"].get<double>(), 50);
  ASSERT_EQ(r["months"].size(), 2u);
  EXPECT_DOUBLE_EQ(r["months"][1]["in_try"].get<double>(), 200);
  // An empty `to` ends today; an `only` other than "range" gives the whole answer.
  EXPECT_EQ(ok("/api/returns?from=2024-03-01&to=&only=Range")["range"]["to"], "2024-06-30");
}

TEST_F(ReturnsRoutes, TheExplanationCountsDebts) {
  auto c = db::connect();
  c.execute("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) "
            "VALUES('other','Loan','TRY',50000,'2024-01-01',0,0)");
  c.commit();
  json e = ok("/api/returns?from=2024-02-02&to=2024-03-01")["explain"];
  EXPECT_DOUBLE_EQ(e["try"]["debts_start"].get<double>(), 50000);
  EXPECT_DOUBLE_EQ(e["try"]["start"].get<double>(), 1000 - 50000);
  EXPECT_DOUBLE_EQ(e["try"]["end"].get<double>(), 1000 - 50000);
}

TEST_F(ReturnsRoutes, OnlyRangeStartsAYearBeforeToday) {
  json r = ok("/api/returns?from=2024-03-01&only=range");
  EXPECT_EQ(r.size(), 2u);
  EXPECT_TRUE(r.contains("real"));
  EXPECT_EQ(r["range"]["since"], "2024-01-05");  // 2023-06-30 lies before the first point
  EXPECT_EQ(get("/api/returns?from=bad&only=range").status, 400);
}

TEST_F(ReturnsRoutes, ReturnsAnswerRevalidates) {
  auto a = get("/api/returns?from=2024-01-05");
  ASSERT_EQ(a.status, 200);
  std::string tag = a.header("ETag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(get("/api/returns?from=2024-01-05", "If-None-Match: " + tag + "\r\n").status, 304);
  EXPECT_NE(get("/api/returns?from=2024-01-06").header("ETag"), "");
}

TEST_F(ReturnsRoutes, HistoryCarriesOpeningValuesUpToEachPoint) {
  json h = ok("/api/history");
  ASSERT_EQ(h.size(), 4u);  // three stored points and today's live one
  std::vector<double> op;
  for (const auto& p : h) op.push_back(p["op_try"].get<double>());
  EXPECT_EQ(op, (std::vector<double>{100, 100, 150, 157}));
  EXPECT_EQ(h[3]["source"], "live");
  EXPECT_EQ(h[3]["date"], "2024-06-30");
  EXPECT_DOUBLE_EQ(h[3]["buckets"]["cash"]["try"].get<double>(), 1600);
  EXPECT_FALSE(h[0].contains("debts_try"));
}

TEST_F(ReturnsRoutes, HistoryWithALabelFilterAnswersThatLabelsOwnLine) {
  {
    auto c = db::connect();
    int64_t bank = c.one("SELECT id FROM balances")->integer("id");
    c.execute("INSERT INTO labels(id, name, color, created) VALUES(3,'Rainy day','blue','x'),(4,'Other','red','x')");
    c.execute("INSERT INTO label_links(label_id, ref) VALUES(3,?),(4,'h:US/ZZZ')", {"a:" + std::to_string(bank)});
    c.execute("INSERT INTO reports(id, name, labels, mode, created) VALUES(9,'Savings','[3, 4]','all','x')");
    c.commit();
  }
  json line = ok("/api/history?labels=3");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back()["source"], "live");
  EXPECT_DOUBLE_EQ(line.back()["total_try"].get<double>(), 1600);
  for (const auto& p : line) EXPECT_FALSE(p.contains("op_try")) << p.dump();
  // The bank account held 350 lira (openings of 100 and 50, 200 paid in) by 2024-03-01.
  for (const auto& p : line) {
    if (p["date"] == "2024-03-01") {
      EXPECT_DOUBLE_EQ(p["total_try"].get<double>(), 350);
    }
  }
  // With "all" nothing carries both labels; "any" takes the account again.
  json both = ok("/api/history?labels=4,3&mode=all");
  ASSERT_FALSE(both.empty());
  for (const auto& p : both) EXPECT_DOUBLE_EQ(p["total_try"].get<double>(), 0.0) << p["date"];
  EXPECT_DOUBLE_EQ(ok("/api/history?labels=%203%20,x,3&mode=any").back()["total_try"].get<double>(), 1600);
  // A saved report answers as its labels and mode.
  EXPECT_DOUBLE_EQ(ok("/api/history?report=9&labels=3").back()["total_try"].get<double>(), 0.0);
  // Labels of letters only, or none, mean no filter: the whole line.
  EXPECT_TRUE(ok("/api/history?labels=abc").back().contains("op_try"));
  EXPECT_TRUE(ok("/api/history?labels=").back().contains("op_try"));

  auto bad = get("/api/history?report=x1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body, nullptr, false)["error"], "That isn't a number");
  auto gone = get("/api/history?report=77");
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(json::parse(gone.body, nullptr, false)["error"], "Report not found");
}

TEST_F(ReturnsRoutes, MetalHistoryOfAnUnknownCodeIsEmpty) {
  EXPECT_EQ(ok("/api/metal-history/XYZ"), json::array());
}

}  // namespace

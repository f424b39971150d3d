// The price refresh against the fake price server: what is asked, what is
// written in the one transaction, and what is never overwritten.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/cloudbackup.hpp"
#include "core/db.hpp"
#include "prices/prices.hpp"
#include "test_providers_fixture.hpp"

namespace {

using json = prices::json;
using Key = prices::Key;

class Refresh : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    cloudbackup::set_server_url(ps_.url());
    providers::MYNET_INFO.take();
  }
  void TearDown() override {
    providers::MYNET_INFO.take();
    Net::TearDown();
  }
  void buy(const std::string& market, const std::string& ticker, double qty = 1) {
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2024-01-02', ?, ?, 1)",
                   {market, ticker, qty});
    conn().commit();
  }
  void stored(const std::string& market, const std::string& symbol, double price, int manual = 0,
              const std::string& source = "server") {
    conn().execute("INSERT OR REPLACE INTO quotes VALUES(?,?,?,'2024-01-02T10:00:00',?,?)",
                   {market, symbol, price, source, manual});
    conn().commit();
  }
  // The stored price, or null.
  json price(const std::string& market, const std::string& symbol) {
    return conn().scalar("SELECT price FROM quotes WHERE market=? AND symbol=?", {market, symbol});
  }
  // The (market, symbol) pairs of every quote request, in order.
  std::vector<std::vector<Key>> asked() {
    std::vector<std::vector<Key>> out;
    for (const auto& r : ps_.requests("/v1/quotes")) {
      std::vector<Key> batch;
      json body = json::parse(r.body);
      for (const auto& i : body["items"]) batch.emplace_back(i["market"], i["symbol"]);
      out.push_back(batch);
    }
    return out;
  }
  void rates() {
    ps_.quote("FX", "USDTRY", {{"price", 34.5}});
    ps_.quote("FX", "EURTRY", {{"price", 37.0}});
    ps_.quote("METAL", "GOLD", {{"price", 2900.0}});
    ps_.quote("INDEX", "BIST100", {{"price", 9800.0}});
  }
  std::vector<json> log_rows() {
    std::vector<json> out;
    for (const auto& r : conn().all("SELECT grp, symbol, provider, status, message FROM fetch_log ORDER BY id"))
      out.push_back(r.object());
    return out;
  }
};

TEST_F(Refresh, FullRunPricesHoldingsAndRecordsItself) {
  rates();
  buy("TR", "AKBNK");
  buy("US", "AAPL");
  ps_.quote("TR", "AKBNK", {{"price", 55.2}, {"source", "bist"}, {"ts", "2026-03-03T17:30:00+03:00"}});
  ps_.quote("US", "AAPL", {{"price", 190.5}});
  json res = prices::refresh(conn());

  EXPECT_EQ(res["counts"], (json{{"ok", 6}, {"failed", 0}, {"manual", 0}}));
  EXPECT_TRUE(res["critical_ok"]);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0], (std::vector<Key>{{"FX", "USDTRY"}, {"FX", "EURTRY"}, {"METAL", "GOLD"},
                                          {"INDEX", "BIST100"}, {"TR", "AKBNK"}, {"US", "AAPL"}}));
  EXPECT_EQ(price("TR", "AKBNK"), 55.2);
  auto row = conn().one("SELECT ts, source, manual FROM quotes WHERE market='TR' AND symbol='AKBNK'");
  EXPECT_EQ(row->str("source"), "bist");
  EXPECT_EQ(row->integer("manual"), 0);
  EXPECT_EQ(row->str("ts"), *prices::stamp_of("2026-03-03T14:30:00Z"));
  EXPECT_EQ(conn().scalar("SELECT source FROM quotes WHERE market='US'"), "server");
  EXPECT_EQ(db::get_setting(conn(), "last_refresh_critical_ok"), "1");
  EXPECT_TRUE(db::get_setting(conn(), "last_good_refresh_ts"));
  EXPECT_EQ(json::parse(*db::get_setting(conn(), "last_results")), res["results"]);
  EXPECT_EQ(log_rows(), (std::vector<json>{{{"grp", "SERVER"}, {"symbol", "all"}, {"provider", "server"},
                                            {"status", "ok"}, {"message", ""}}}));
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(Refresh, PartialRunNarrowsToNamedHoldingsAndKeepsTheRecord) {
  rates();
  buy("TR", "AKBNK");
  buy("TR", "THYAO");
  ps_.quote("TR", "AKBNK", {{"price", 55.2}});
  // A code that is not held is never asked for.
  json res = prices::refresh(conn(), json{{"TR", {"AKBNK", "NOTHELD"}}, {"US", {"AKBNK"}}});
  EXPECT_EQ(asked(), (std::vector<std::vector<Key>>{{{"TR", "AKBNK"}}}));
  EXPECT_EQ(res["counts"]["ok"], 1);
  EXPECT_FALSE(res["critical_ok"]);  // no exchange rate in the run
  EXPECT_FALSE(db::get_setting(conn(), "last_refresh_ts"));
  EXPECT_FALSE(db::get_setting(conn(), "last_results"));
  EXPECT_TRUE(ps_.requests("/v1/data/").empty());

  // An empty map asks for nothing and logs nothing.
  prices::refresh(conn(), json::object());
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_EQ(log_rows().size(), 1u);
}

TEST_F(Refresh, ManyCodesGoInBatchesAndAFailedBatchStoresNothing) {
  rates();
  for (int i = 0; i < 450; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "C%03d", i);
    buy("US", code);
    ps_.quote("US", code, {{"price", 10.0 + i}});
  }
  prices::refresh(conn());
  auto batches = asked();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 200u);
  EXPECT_EQ(batches[1].size(), 200u);
  EXPECT_EQ(batches[2].size(), 54u);  // 4 rates and metals first
  EXPECT_EQ(price("US", "C000"), 10.0);

  // Second batch of the next run breaks: nothing of the first is stored.
  ps_.quote("US", "C000", {{"price", 11.0}});
  ps_.then("/v1/quotes", fakes::Reply(0));
  ps_.then("/v1/quotes", fakes::Reply{200, {}, "", {}, 0, true});
  json res = prices::refresh(conn());
  EXPECT_EQ(asked().size(), 5u);  // the third batch is not sent
  EXPECT_EQ(price("US", "C000"), 10.0);
  EXPECT_EQ(res["counts"], (json{{"ok", 0}, {"failed", 454}, {"manual", 0}}));
  EXPECT_EQ(res["results"][0]["error"], prices::NO_ANSWER);
  EXPECT_FALSE(res["critical_ok"]);
  EXPECT_EQ(db::get_setting(conn(), "last_refresh_critical_ok"), "0");
  auto logs = log_rows();
  EXPECT_EQ(logs.back()["status"], "fail");
  EXPECT_EQ(logs.back()["message"].get<std::string>().rfind("ConnectionError: ", 0), 0u);
}

TEST_F(Refresh, AFailedRequestNamesItsReason) {
  struct Case {
    int status;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{{503, "price server: busy"},
                                         {401, "price server: sign in"},
                                         {403, "price server: sign in"},
                                         {500, "price server: no answer"},
                                         {404, "price server: no answer"}}) {
    // A 503 must outlast the busy waits; the others are not asked again.
    if (c.status == 503) ps_.busy(10);
    else ps_.then("/v1/quotes", fakes::Reply{c.status, {}, "{}"});
    json res = prices::refresh(conn());
    ps_.busy(0);
    EXPECT_EQ(res["results"][0]["error"], std::string(c.reason)) << c.status;
    EXPECT_EQ(res["counts"]["failed"], 4) << c.status;
  }
}

TEST_F(Refresh, ReasonsForCodesTheServerDidNotPrice) {
  rates();
  buy("TR", "BAD");
  buy("TR", "NEG");
  buy("TR", "GONE");
  ps_.quote("TR", "BAD", {{"price", "12"}});
  ps_.quote("TR", "NEG", {{"price", -1}});
  ps_.missing_reason("delisted");
  json res = prices::refresh(conn());
  std::map<std::string, std::string> why;
  for (const auto& r : res["results"])
    if (r["status"] == "failed") why[r["symbol"]] = r["error"];
  EXPECT_EQ(why, (std::map<std::string, std::string>{{"BAD", "price server: no price"},
                                                     {"NEG", "price server: no price"},
                                                     {"GONE", "price server: delisted"}}));
  // 3 of 3 shares failed: the critical prices did not come.
  EXPECT_FALSE(res["critical_ok"]);
  EXPECT_TRUE(db::get_setting(conn(), "last_refresh_ts"));
}

TEST_F(Refresh, ALargeMoveIsLoggedAndStillStored) {
  rates();
  buy("TR", "JUMP");
  buy("TR", "EDGE");
  stored("TR", "JUMP", 10.0);
  stored("TR", "EDGE", 10.0);
  ps_.quote("TR", "JUMP", {{"price", 15.2}});
  ps_.quote("TR", "EDGE", {{"price", 14.0}});
  prices::refresh(conn());
  EXPECT_EQ(price("TR", "JUMP"), 15.2);
  auto warn = conn().all("SELECT symbol, message FROM fetch_log WHERE status='warn'");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].str("symbol"), "JUMP");
  EXPECT_EQ(warn[0].str("message"), "price moved +52% vs previous (10.0 -> 15.2)");
}

TEST_F(Refresh, ATypedPriceIsNeverReplaced) {
  rates();
  buy("TR", "MINE");
  buy("TR", "LATE");
  buy("FN", "AFT");
  stored("TR", "MINE", 5.0, 1, "manual");
  ps_.quote("TR", "MINE", {{"price", 50.0}});
  ps_.quote("TR", "LATE", {{"price", 20.0}});
  ps_.quote("FN", "AFT", {{"price", 1.5}, {"day", "2024-01-05"}});
  ps_.list("bist", {{"LATE", {21.0, "Late", 0.01}}, {"MINE", {22.0, "Mine", 0.02}}});

  // The person types LATE's and AFT's prices while the run is on the network.
  prices::Refresher r(conn());
  auto all = [](const std::string&, const std::vector<std::string>& s) { return s; };
  ASSERT_TRUE(prices::fetch_from_server(conn(), r, false, all));
  stored("TR", "LATE", 7.0, 1, "manual");
  stored("FN", "AFT", 1.2, 1, "manual");
  json res = prices::write(conn(), r, false);

  EXPECT_EQ(price("TR", "MINE"), 5.0);
  EXPECT_EQ(price("TR", "LATE"), 7.0);
  EXPECT_EQ(price("FN", "AFT"), 1.2);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM price_history WHERE market='FN' AND source='tefas'"), 0);
  EXPECT_EQ(res["counts"]["manual"], 1);
  EXPECT_EQ(res["results"][5],
            (json{{"group", "TR"}, {"symbol", "MINE"}, {"status", "manual"}, {"price", 5.0}, {"source", "manual"}}));
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM fetch_log WHERE status='warn'"), 0);
}

TEST_F(Refresh, FundPricesAreFiledUnderTheirOwnDay) {
  rates();
  buy("FN", "AFT");
  buy("FN", "BGT");
  buy("FN", "CXT");
  buy("US", "DAY");
  ps_.quote("FN", "AFT", {{"price", 1.5}, {"day", "2024-01-05"}});
  ps_.quote("FN", "BGT", {{"price", 2.5}, {"date", "2024-01-04"}});
  ps_.quote("FN", "CXT", {{"price", 3.5}, {"day", "2999-01-01"}});
  ps_.quote("US", "DAY", {{"price", 4.5}, {"day", "2024-01-05"}});
  prices::refresh(conn());
  std::vector<json> rows;
  for (const auto& r : conn().all("SELECT symbol, date, close FROM price_history WHERE source='tefas' ORDER BY symbol"))
    rows.push_back(r.object());
  EXPECT_EQ(rows, (std::vector<json>{{{"symbol", "AFT"}, {"date", "2024-01-05"}, {"close", 1.5}},
                                     {{"symbol", "BGT"}, {"date", "2024-01-04"}, {"close", 2.5}}}));
}

TEST_F(Refresh, WholeMarketListGivesQuietPricesNamesAndMoves) {
  rates();
  buy("TR", "HELD");
  ps_.quote("TR", "HELD", {{"price", 10.0}});
  stored("TR", "TYPED", 3.0, 1, "manual");
  ps_.list("bist", {{"HELD", {99.0, "Held AŞ", 0.01}},
                    {"OTHER", {12.5, "Dıger", 0.05}},
                    {"TYPED", {4.0, "Typed", 2.0}},
                    {"BAD", {-1, "Bad", 0.01}},
                    {"SHORT", {1.0, "Short"}}});
  json res = prices::refresh(conn());
  EXPECT_EQ(res["counts"]["ok"], 5);  // the quiet prices are no results
  EXPECT_EQ(price("TR", "HELD"), 10.0);
  EXPECT_EQ(price("TR", "OTHER"), 12.5);
  EXPECT_EQ(price("TR", "TYPED"), 3.0);
  EXPECT_TRUE(price("TR", "BAD").is_null());
  EXPECT_EQ(conn().scalar("SELECT name FROM symbols WHERE market='TR' AND symbol='OTHER'"), "Diger");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM market_moves"), 2);  // HELD and OTHER
  EXPECT_EQ(providers::MYNET_INFO.get().count("SHORT"), 0u);
}

TEST_F(Refresh, CriticalPricesRule) {
  auto results = [](int shares, int failed, std::vector<const char*> fx) {
    json out = json::array();
    for (int i = 0; i < shares; ++i)
      out.push_back({{"group", i % 2 ? "US" : "TR"}, {"symbol", "S"}, {"status", i < failed ? "failed" : "ok"}});
    for (auto st : fx) out.push_back({{"group", "FX"}, {"symbol", "USDTRY"}, {"status", st}});
    return out;
  };
  struct Case {
    int shares, failed;
    std::vector<const char*> fx;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{10, 1, {"ok"}, true},
                                         {10, 2, {"ok"}, false},
                                         {0, 0, {"ok", "failed"}, true},
                                         {0, 0, {"manual", "manual"}, true},
                                         {0, 0, {"manual", "failed"}, false},
                                         {0, 0, {}, false},
                                         {4, 0, {"failed"}, false}}) {
    EXPECT_EQ(prices::critical_ok(results(c.shares, c.failed, c.fx)), c.want)
        << c.shares << "/" << c.failed << " fx " << c.fx.size();
  }
}

TEST_F(Refresh, FetchLogKeepsTheNewestRows) {
  for (int i = 0; i < 1000; ++i)
    conn().execute("INSERT INTO fetch_log(ts, grp, symbol, provider, status, message) VALUES('t','HIST','X','p','ok','')");
  conn().commit();
  prices::refresh(conn());  // no server answer: one row of failure
  EXPECT_EQ(conn().scalar("SELECT MIN(id) FROM fetch_log"), 601);
  EXPECT_EQ(conn().scalar("SELECT MAX(id) FROM fetch_log"), 1001);
}

TEST_F(Refresh, AFailedWriteLeavesEverythingAsItWas) {
  rates();
  buy("TR", "AKBNK");
  stored("TR", "AKBNK", 50.0);
  ps_.quote("TR", "AKBNK", {{"price", 55.0}});
  prices::Refresher r(conn());
  auto all = [](const std::string&, const std::vector<std::string>& s) { return s; };
  prices::fetch_from_server(conn(), r, false, all);
  r.ops.push_back({"INSERT INTO no_such_table VALUES(1)", {}});
  EXPECT_ANY_THROW(prices::write(conn(), r, false));
  EXPECT_EQ(price("TR", "AKBNK"), 50.0);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM fetch_log"), 0);
  EXPECT_FALSE(db::get_setting(conn(), "last_refresh_ts"));
}

TEST_F(Refresh, SampleAnswersWithoutReading) {
  std::ofstream(db::DATA / "sample.on") << "";
  json res = prices::refresh(conn());
  EXPECT_EQ(res, (json{{"sample", true},
                       {"counts", {{"ok", 0}, {"failed", 0}, {"manual", 0}}},
                       {"critical_ok", true},
                       {"results", json::array()}}));
  EXPECT_TRUE(ps_.requests().empty());
}

TEST(StampOf, SourceTimesAreStoredAsLocalSeconds) {
  EXPECT_EQ(prices::stamp_of("2025-03-03T17:30:00"), "2025-03-03T17:30:00");
  EXPECT_EQ(prices::stamp_of("2025-03-03 17:30:05.123"), "2025-03-03T17:30:05");
  EXPECT_EQ(prices::stamp_of("2025-03-03T17:30"), "2025-03-03T17:30:00");
  EXPECT_EQ(prices::stamp_of("2025-03-03"), "2025-03-03T00:00:00");
  // The same moment written with two offsets is one local time.
  EXPECT_EQ(prices::stamp_of("2025-03-03T17:30:00Z"), prices::stamp_of("2025-03-03T20:30:00+03:00"));
  EXPECT_EQ(prices::stamp_of("2025-03-03T17:30:00Z"), prices::stamp_of("2025-03-03T12:30:00-0500"));
  for (const char* bad : {"yesterday", "", "2025-02-30T10:00:00", "2025-03-03T25:00:00", "2025-03-03T10:00:00+3",
                          "2025-03-03X10:00", "2025-3-3"})
    EXPECT_FALSE(prices::stamp_of(bad)) << bad;
}

}  // namespace

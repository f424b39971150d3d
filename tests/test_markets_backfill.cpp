// The source chain of one series and the backfill in batches, against
// scripted sources and the fake price server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/jobs.hpp"
#include "markets/history.hpp"
#include "test_providers_fixture.hpp"

namespace {

using json = history::json;
using history::Points;

history::Day D(const std::string& s) { return checks::day(s); }
history::Now T(const std::string& s) { return *history::read_stamp(s); }

// Daily points from `from` for `n` days, each close 1.
Points daily(const std::string& from, int n, double close = 1) {
  Points p;
  for (int i = 0; i < n; ++i) p.emplace_back(checks::iso(history::add_days(D(from), i)), close);
  return p;
}

struct Source {
  std::string name;
  std::function<Points()> fn;
};

class Chain : public ::testing::Test {
 protected:
  void TearDown() override { history::detail::set_chain(nullptr); }
  // The chain every series gets; counts the calls of each source.
  void sources(std::vector<Source> list) {
    history::detail::set_chain([this, list](const std::string&, const std::string&, const std::string&) {
      providers::Chain<Points> c;
      for (const auto& s : list)
        c.emplace_back(s.name, [this, s] {
          ++calls_[s.name];
          return s.fn();
        });
      return c;
    });
  }
  history::FetchOutcome fetch() { return history::_fetch({"US", "ABC", D("2025-01-01")}); }
  std::map<std::string, int> calls_;
};

Source answers(const std::string& name, const std::string& from) {
  return {name, [from] { return daily(from, 3); }};
}
Source fails(const std::string& name, const std::string& why) {
  return {name, [why]() -> Points { throw std::runtime_error(why); }};
}

TEST_F(Chain, NoSourceWhenNothingAnswers) {
  sources({});
  EXPECT_EQ(fetch().error, "no source");
  sources({{"a", [] { return Points{}; }}, {"b", [] { return Points{}; }}});
  auto o = fetch();
  EXPECT_EQ(o.error, "no source");
  EXPECT_FALSE(o.source);
  EXPECT_FALSE(o.points);
}

TEST_F(Chain, KeepsTheAnswerReachingFurthestBack) {
  struct Case {
    std::vector<Source> list;
    std::optional<std::string> source;
    std::map<std::string, int> calls;
    const char* what;
  } cases[] = {
      {{answers("a", "2025-01-26"), answers("b", "2025-01-04"), answers("c", "2024-12-01")}, "b",
       {{"a", 1}, {"b", 1}}, "a later answer gives way; a good one stops the chain"},
      {{answers("a", "2025-01-26"), fails("b", "down")}, "a", {{"a", 1}, {"b", 1}}, "a failure after an answer is dropped"},
      {{answers("a", "2025-01-21"), answers("b", "2024-12-01")}, "a", {{"a", 1}}, "20 days late still reaches back"},
      {{answers("a", "2025-01-22"), answers("b", "2025-01-22")}, "a", {{"a", 1}, {"b", 1}}, "21 days late asks on; a tie keeps the first"},
  };
  for (auto& c : cases) {
    calls_.clear();
    sources(c.list);
    auto o = fetch();
    EXPECT_EQ(o.source, c.source) << c.what;
    EXPECT_FALSE(o.error) << c.what;
    EXPECT_EQ(calls_, c.calls) << c.what;
  }
}

TEST_F(Chain, FailuresAreJoinedInOrder) {
  sources({fails("a", "timeout"), fails("b", "HTTP 500")});
  EXPECT_EQ(fetch().error, "a: timeout; b: HTTP 500");
}

TEST_F(Chain, PointsBeforeTheStartAreKeptAsReceived) {
  sources({{"a", [] { return Points{{"2025-01-03", 2}, {"2024-12-20", 1}}; }}});
  EXPECT_EQ(fetch().points, (Points{{"2025-01-03", 2}, {"2024-12-20", 1}}));
}

TEST_F(Chain, JobSignalsPassThrough) {
  sources({{"a", []() -> Points { throw jobs::Later{}; }}, answers("b", "2025-01-01")});
  EXPECT_THROW(fetch(), jobs::Later);
  EXPECT_EQ(calls_["b"], 0);
}

// ---- Backfill ------------------------------------------------------------------------

class Backfill : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    checks::detail::set_today(D("2025-06-16"));
  }
  void TearDown() override {
    history::detail::set_chain(nullptr);
    checks::detail::set_today(std::nullopt);
    Net::TearDown();
  }
  void run(const std::string& sql, const db::Params& p = {}) {
    conn().execute(sql, p);
    conn().commit();
  }
  void trade(const std::string& m, const std::string& t, const std::string& date = "2025-01-02") {
    run("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?,?,?,1,10)", {m, date, t});
  }
  // The server's daily closes of a series from `from`, `n` days.
  void serve(const std::string& key, const std::string& from, int n, double close = 1) {
    json pts = json::array();
    for (auto& [d, c] : daily(from, n, close)) pts.push_back({d, c});
    ps_.series(key, pts);
  }
  json tried() { return history::_tried(conn()); }
  int64_t count(const std::string& sql, const db::Params& p = {}) { return conn().scalar(sql, p).get<int64_t>(); }
  const history::Now now_ = T("2025-06-16T09:00:00");
};

TEST_F(Backfill, WritesClosesLogAndTriedRecords) {
  use_fake();
  ps_.missing_reason("");
  trade("US", "LATE");
  trade("US", "FULL");
  trade("US", "GONE");
  // Asked from 2024-06-10 (a year of chart less 5 days).
  serve("US:FULL", "2024-06-01", 30);
  serve("US:LATE", "2024-07-01", 10);  // 21 days after the start
  run("INSERT INTO price_history VALUES('US','FULL','2024-06-28',9,'live'),('US','FULL','2024-06-29',9,'manual'),"
      "('US','FULL','2024-06-30',9,'trade')");
  auto r = history::backfill(conn(), false, now_, nullptr, std::vector<std::string>{"US"});
  EXPECT_EQ(r.ok, 2);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.points, 40 - 9);  // the server answers from the start day on
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0]["ticker"], "GONE");
  EXPECT_EQ(r.errors[0]["error"], "server: price server: no daily prices");
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_history WHERE symbol='FULL' AND date BETWEEN '2024-06-28' AND "
                  "'2024-06-30' AND source='server' AND close=1"),
            3);
  json t = tried();
  EXPECT_EQ(t["US:FULL"], (json{{"ts", "2025-06-16T09:00:00"}, {"ok", true}, {"from", "2024-06-10"}}));
  EXPECT_EQ(t["US:LATE"]["starts"], "2024-07-01");
  EXPECT_EQ(t["US:GONE"], (json{{"ts", "2025-06-16T09:00:00"}, {"ok", false}, {"from", "2024-06-10"}}));
  auto logs = conn().all("SELECT symbol, provider, status, message FROM fetch_log WHERE grp='HIST' ORDER BY id");
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].str("symbol"), "FULL");
  EXPECT_EQ(logs[0].str("message"), "21 days");
  EXPECT_EQ(logs[1].str("provider"), "price-history");
  EXPECT_EQ(logs[1].str("status"), "fail");
}

TEST_F(Backfill, StartTwentyDaysLateGetsNoStartsMark) {
  use_fake();
  trade("US", "EDGE");
  serve("US:EDGE", "2024-06-30", 5);  // exactly 20 days after 2024-06-10
  history::backfill(conn(), false, now_, nullptr, std::vector<std::string>{"US"});
  EXPECT_FALSE(tried()["US:EDGE"].contains("starts"));
}

TEST_F(Backfill, BatchesOfEightWithProgressAndRatesFirst) {
  std::vector<std::string> order;
  std::mutex mu;
  history::detail::set_chain([&](const std::string& m, const std::string& t, const std::string& start) {
    providers::Chain<Points> c;
    c.emplace_back("test", [&, m, t, start] {
      std::lock_guard<std::mutex> g(mu);
      order.push_back(m + ":" + t);
      return daily(start, 1);
    });
    return c;
  });
  for (int i = 0; i < 14; ++i) trade("TR", "T" + std::to_string(10 + i));
  // Wanted: 14 shares, USDTRY, EURTRY, BIST100, SP500, GOLD = 19; only FX, MOZ, TR asked.
  std::vector<std::pair<int, int>> calls;
  auto r = history::backfill(conn(), false, now_, [&](int d, int t) { calls.emplace_back(d, t); },
                             std::vector<std::string>{"TR", "FX", "MOZ"});
  EXPECT_EQ(r.ok, 17);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 17}, {8, 17}, {16, 17}, {17, 17}}));
  ASSERT_EQ(order.size(), 17u);
  std::vector<std::string> first_batch(order.begin(), order.begin() + 8);
  std::sort(first_batch.begin(), first_batch.end());
  EXPECT_EQ(first_batch[0], "FX:EURTRY");
  EXPECT_EQ(first_batch[1], "FX:USDTRY");
  EXPECT_EQ(first_batch[2], "MOZ:GOLD");
  EXPECT_EQ(order.back(), "TR:T23");
}

TEST_F(Backfill, OnlyTheGivenMarketsAndNothingWhenThePlanIsEmpty) {
  history::detail::set_chain([](const std::string&, const std::string&, const std::string& start) {
    return providers::Chain<Points>{{"test", [start] { return daily(start, 2); }}};
  });
  trade("US", "AAA");
  trade("FN", "FFF", "2025-03-03");
  int progress = 0;
  auto r = history::backfill(conn(), false, now_, [&](int, int) { ++progress; }, std::vector<std::string>{"CR"});
  EXPECT_EQ(r.to_json(), (json{{"ok", 0}, {"failed", 0}, {"points", 0}, {"errors", json::array()}}));
  EXPECT_EQ(progress, 0);
  // The trade prices are synced all the same.
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_history WHERE source='trade'"), 1);
  r = history::backfill(conn(), false, now_, nullptr, std::vector<std::string>{"FX", "MOZ"});
  EXPECT_EQ(r.ok, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_history WHERE market='US'"), 0);
}

TEST_F(Backfill, LongErrorIsCutInTheLogOnly) {
  std::string why;
  history::detail::set_chain([&](const std::string&, const std::string&, const std::string&) {
    return providers::Chain<Points>{{"s", [&]() -> Points { throw std::runtime_error(why); }}};
  });
  trade("US", "AAA");
  // Cut by characters, not bytes: a Turkish text is not split inside a letter.
  for (const std::string& w : {std::string(500, 'x'), [] {
                                 std::string t;
                                 for (int i = 0; i < 500; ++i) t += "ş";
                                 return t;
                               }()}) {
    why = w;
    run("DELETE FROM fetch_log");
    run("DELETE FROM settings WHERE key='ph_tried'");
    auto r = history::backfill(conn(), false, now_, nullptr, std::vector<std::string>{"US"});
    EXPECT_EQ(r.errors[0]["error"], "s: " + why);
    EXPECT_EQ(conn().scalar("SELECT LENGTH(message) FROM fetch_log WHERE grp='HIST'"), 300);
  }
}

TEST_F(Backfill, StopAfterSecondBatchKeepsTheFirstTwo) {
  std::atomic<int> fetched{0};
  history::detail::set_chain([&](const std::string&, const std::string&, const std::string& start) {
    return providers::Chain<Points>{{"s", [&, start] {
                                       ++fetched;
                                       return daily(start, 1);
                                     }}};
  });
  for (int i = 0; i < 20; ++i) trade("TR", "T" + std::to_string(10 + i));
  auto stop = [](int done, int) {
    if (done == 16) throw jobs::Stopped{};
  };
  EXPECT_THROW(history::backfill(conn(), false, now_, stop, std::vector<std::string>{"TR"}), jobs::Stopped);
  EXPECT_EQ(fetched, 16);
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_history WHERE market='TR'"), 16);
  EXPECT_EQ(tried().size(), 16u);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(Backfill, UnwantedTriedEntriesDropAndFundNamesAreKept) {
  use_fake();
  trade("FN", "FFF");
  ps_.fund_name("FN:FFF", "Fund Of Funds");
  run("INSERT INTO settings VALUES('ph_tried', ?)", {R"({"US:OLD": {"ok": true, "ts": "2025-01-01T00:00:00"}})"});
  auto r = history::backfill(conn(), false, now_, nullptr, std::vector<std::string>{"FN"});
  EXPECT_EQ(r.failed, 1);
  EXPECT_FALSE(tried().contains("US:OLD"));
  EXPECT_EQ(conn().scalar("SELECT name FROM fund_names WHERE ticker='FFF'"), "Fund Of Funds");
}

TEST_F(Backfill, RefilledSeriesIsFetchedAgainInASecondPass) {
  use_fake();
  trade("US", "ABC");
  serve("US:ABC", "2024-06-10", 5, 2);
  run("INSERT INTO price_history VALUES('US','ABC','2020-01-01',4,'server')");  // to be dropped
  ps_.rebased("US:ABC", "2025-06-15");
  auto r = history::backfill(conn(), false, now_, nullptr, std::vector<std::string>{"US"});
  EXPECT_EQ(r.ok, 2);
  EXPECT_EQ(r.points, 10);
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_history WHERE symbol='ABC'"), 5);
  EXPECT_EQ(db::get_setting(conn(), "ph_rebased").value_or(""), R"({"US:ABC":"2025-06-15"})");
}

TEST_F(Backfill, SamplePortfolioFetchesNothing) {
  use_fake();
  trade("US", "ABC");
  serve("US:ABC", "2024-06-10", 5);
  std::filesystem::create_directories(db::DATA);
  { std::ofstream(db::DATA / "sample.on") << ""; }
  auto r = history::backfill(conn(), true, now_);
  std::filesystem::remove(db::DATA / "sample.on");
  EXPECT_EQ(r.ok + r.failed, 0);
  EXPECT_TRUE(ps_.requests("/v1/history").empty());
}

// A series whose source starts late is topped up once a day, not fetched
// whole again on every top-up.
TEST_F(Backfill, TopUpCarriesTheLateStartForward) {
  use_fake();
  trade("US", "LATE", "2023-01-02");
  serve("US:LATE", "2024-09-01", 289);  // through 2025-06-16
  history::backfill(conn(), false, now_, nullptr, std::vector<std::string>{"US"});
  EXPECT_EQ(tried()["US:LATE"]["starts"], "2024-09-01");
  const size_t first = ps_.requests("/v1/history").size();
  // The next day: one top-up, and that day nothing more.
  checks::detail::set_today(D("2025-06-17"));
  history::backfill(conn(), false, T("2025-06-17T09:00:00"), nullptr, std::vector<std::string>{"US"});
  EXPECT_EQ(ps_.requests("/v1/history").size(), first + 1);
  json rec = tried()["US:LATE"];
  EXPECT_EQ(rec["starts"], "2024-09-01");
  EXPECT_EQ(rec["from"], "2022-12-28");
  for (const auto& e : history::plan(conn(), T("2025-06-17T15:00:00"))) EXPECT_NE(e.ticker, "LATE");
  // A week after the finding it is checked again from the first day.
  bool whole = false;
  for (const auto& e : history::plan(conn(), T("2025-06-23T09:00:00")))
    if (e.ticker == "LATE") whole = e.start == D("2022-12-28");
  EXPECT_TRUE(whole);
}

}  // namespace

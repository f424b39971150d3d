// The dividend history refresh against the fake price server and the fake
// public sources: what it stores, logs and notices, and when it is due.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/checks.hpp"
#include "markets/divs.hpp"
#include "markets/history.hpp"
#include "test_sources_fixture.hpp"

namespace {

using json = db::json;

class Divs : public sources_test::Sources {
 protected:
  void SetUp() override {
    Sources::SetUp();
    checks::detail::set_today(checks::day("2024-06-01"));
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    Sources::TearDown();
  }
  void hold(const std::string& market, const std::string& ticker, double qty = 10) {
    conn().execute("INSERT INTO trades(market,date,ticker,qty,price) VALUES(?,?,?,?,1)",
                   {market, "2023-01-05", ticker, qty});
    conn().commit();
  }
  json history(const std::string& ticker) {
    json out = json::array();
    for (auto& r : conn().all("SELECT ex_date, pay_date, amount, source FROM dividend_history WHERE ticker=? "
                              "ORDER BY ex_date",
                              {ticker}))
      out.push_back(r.object());
    return out;
  }
  json log() {
    json out = json::array();
    for (auto& r : conn().all("SELECT symbol, provider, status, message FROM fetch_log WHERE grp='DIV' ORDER BY id"))
      out.push_back(json::array({r.str("symbol"), r.str("provider"), r.str("status"), r.str("message")}));
    return out;
  }
  json events() {
    json out = json::array();
    for (auto& r : conn().all("SELECT kind, ex_date, data FROM alert_events ORDER BY id"))
      out.push_back(json::array({r.str("kind"), r.str("ex_date"), json::parse(r.str("data"))}));
    return out;
  }
  std::string setting(const std::string& k) { return db::get_setting(conn(), k).value_or("<absent>"); }
};

TEST_F(Divs, ServerAnswersAreStoredLoggedAndNoticedOnce) {
  use_fake();
  hold("US", "AAPL");
  hold("US", "KO");
  hold("US", "GONE");
  hold("TR", "THYAO");
  hold("US", "SOLD");
  hold("US", "SOLD", -10);
  ps_.dividends("US:AAPL", json::parse(R"([{"ex_date":"2024-02-09","pay_date":"2024-02-15","amount":0.24},
                                           {"ex_date":"2024-08-09","pay_date":"2024-08-15","amount":0.25}])"));
  ps_.pays_nothing("US:KO");
  ps_.dividends("TR:THYAO", json::parse(R"([{"ex_date":"2024-06-03","pay_date":null,"amount":3.5}])"));

  divs::RefreshResult r = divs::refresh_history(conn());
  EXPECT_EQ(r.to_json(), json::parse(R"({"ok":2,"none":1,"failed":1,"events":3})"));
  // US first, then TR; a sold stock is not asked.
  json lg = log();
  ASSERT_EQ(lg.size(), 4u);
  EXPECT_EQ(lg[0], json::parse(R"(["AAPL","server","ok","2 events"])"));
  EXPECT_EQ(lg[1], json::parse(R"(["GONE","all","fail","server: price server: unknown symbol"])"));
  EXPECT_EQ(lg[2], json::parse(R"(["KO","all","ok","no dividends"])"));
  EXPECT_EQ(lg[3], json::parse(R"(["THYAO","server","ok","1 events"])"));
  EXPECT_EQ(history("AAPL").size(), 2u);
  EXPECT_EQ(history("THYAO")[0]["source"], "server");
  // Only payments ahead are news: the February one has passed.
  json ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], json::parse(R"(["announced","2024-08-09",{"amount":0.25,"pay_date":"2024-08-15"}])"));
  EXPECT_EQ(ev[1], json::parse(R"(["announced","2024-06-03",{"amount":3.5,"pay_date":null}])"));
  // Some stocks answered: the full refresh counts as done.
  EXPECT_NE(setting("last_div_refresh"), "<absent>");
  EXPECT_EQ(setting("last_div_fail"), "");
  EXPECT_FALSE(divs::refresh_due(conn(), history::read_stamp(setting("last_div_refresh"))));

  // The same answers again notice nothing; a pay date once known stays when
  // the source forgets it.
  ps_.dividends("US:AAPL", json::parse(R"([{"ex_date":"2024-02-09","pay_date":null,"amount":0.24},
                                           {"ex_date":"2024-08-09","pay_date":"2024-08-15","amount":0.25}])"));
  web_.set("api.nasdaq.com", fakes::Reply(500, {}, "down"));
  divs::refresh_history(conn());
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(history("AAPL")[0]["pay_date"], "2024-02-15");
}

TEST_F(Divs, EveryStockFailingLeavesTheRefreshDue) {
  use_fake();
  hold("US", "GONE");
  conn().execute("INSERT INTO dividend_history VALUES('US','GONE','2024-07-01',NULL,1.0,'server','x')");
  conn().commit();
  divs::RefreshResult r = divs::refresh_history(conn());
  EXPECT_EQ(r.to_json(), json::parse(R"({"ok":0,"none":0,"failed":1,"events":0})"));
  EXPECT_EQ(setting("last_div_refresh"), "<absent>");
  EXPECT_EQ(setting("last_div_fail").substr(0, 11), "2024-06-01T");
  EXPECT_TRUE(divs::refresh_due(conn()));
  // A stock no source answered keeps its payments ahead, and nothing is noticed.
  EXPECT_EQ(history("GONE").size(), 1u);
  EXPECT_TRUE(events().empty());

  // A limited refresh sets the first stamp only, and never clears the failure.
  ps_.dividends("US:GONE", json::parse(R"([{"ex_date":"2024-07-01","pay_date":null,"amount":1.0}])"));
  divs::refresh_history(conn(), std::vector<divs::Pair>{{"US", "GONE"}, {"TR", "NOTHELD"}});
  const std::string first = setting("last_div_refresh");
  EXPECT_NE(first, "<absent>");
  EXPECT_NE(setting("last_div_fail"), "");
  db::set_setting(conn(), "last_div_refresh", "2024-01-01T00:00:00");
  conn().commit();
  // An empty list asks nobody.
  const size_t asked = ps_.requests("/v1/dividends").size();
  EXPECT_EQ(divs::refresh_history(conn(), std::vector<divs::Pair>{}).to_json()["ok"], 0);
  EXPECT_EQ(ps_.requests("/v1/dividends").size(), asked);
  EXPECT_EQ(setting("last_div_refresh"), "2024-01-01T00:00:00");
}

TEST_F(Divs, WebSourcesFallBackAndFillRecentPayDates) {
  hold("US", "MSFT");
  hold("US", "AAPL");
  // Nasdaq fails for MSFT: Yahoo answers, without pay dates, and the fill asks
  // Nasdaq again (failing, so the events stay as they are).
  web_.set("api.nasdaq.com/api/quote/msft", fakes::Reply(500, {}, "down"));
  divs::RefreshResult r = divs::refresh_history(conn());
  EXPECT_EQ(r.ok, 2);
  json lg = log();
  EXPECT_EQ(lg[0][1], "nasdaq");  // AAPL, held first by ticker order
  EXPECT_EQ(lg[1], json::array({"MSFT", "yahoo", "ok", lg[1][3]}));
  for (const auto& row : history("MSFT")) EXPECT_EQ(row["source"], "yahoo");
}

TEST_F(Divs, PayDatesComeFromNasdaqForRecentPaymentsOnly) {
  // The recorded Nasdaq list for AAPL has 2024-02-09 (pay 02-15) and 2024-05-10 (pay 05-16).
  const json given = json::parse(R"([{"ex_date":"2024-02-09","pay_date":null,"amount":0.24},
                                     {"ex_date":"2024-05-10","pay_date":null,"amount":0.25},
                                     {"ex_date":"2023-01-01","pay_date":null,"amount":0.2}])");
  json filled = divs::fill_pay("US", "AAPL", "server", given);
  EXPECT_EQ(filled[0]["pay_date"], "2024-02-15");  // old, but filled once the lookup is made
  EXPECT_EQ(filled[1]["pay_date"], "2024-05-16");
  EXPECT_EQ(filled[2]["pay_date"], nullptr);
  const size_t asked = web_.count("api.nasdaq.com");
  EXPECT_EQ(asked, 1u);
  // Nothing recent lacks a pay date, TR, or Nasdaq itself: no lookup.
  checks::detail::set_today(checks::day("2024-10-01"));
  EXPECT_EQ(divs::fill_pay("US", "AAPL", "server", given), given);
  EXPECT_EQ(divs::fill_pay("TR", "AAPL", "server", given), given);
  checks::detail::set_today(checks::day("2024-06-01"));
  EXPECT_EQ(divs::fill_pay("US", "AAPL", "nasdaq", given), given);
  EXPECT_EQ(web_.count("api.nasdaq.com"), asked);
}

TEST_F(Divs, AStopFromTheProgressReportWritesNothing) {
  use_fake();
  for (const char* t : {"A", "B", "C", "D", "E"}) {
    hold("US", t);
    ps_.dividends(std::string("US:") + t, json::parse(R"([{"ex_date":"2024-09-01","pay_date":null,"amount":1}])"));
  }
  struct Stop {};
  EXPECT_THROW(divs::refresh_history(conn(), std::nullopt, [](int, int) { throw Stop{}; }), Stop);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM dividend_history"), 0);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(setting("last_div_refresh"), "<absent>");
}

TEST_F(Divs, FiveHundredStocksInBatchesOfFourAndOneWrite) {
  use_fake();
  conn().execute("BEGIN");
  for (int i = 0; i < 500; ++i) {
    const std::string t = "S" + std::to_string(i);
    conn().execute("INSERT INTO trades(market,date,ticker,qty,price) VALUES('US','2023-01-05',?,1,1)", {t});
    ps_.dividends("US:" + t, json::parse(R"([{"ex_date":"2024-03-01","pay_date":"2024-03-20","amount":0.5}])"));
  }
  conn().commit();
  std::vector<std::pair<int, int>> seen;
  divs::RefreshResult r = divs::refresh_history(conn(), std::nullopt, [&](int d, int t) {
    // Nothing is written while the fetches run.
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM fetch_log"), 0);
    seen.push_back({d, t});
  });
  EXPECT_EQ(r.to_json(), json::parse(R"({"ok":500,"none":0,"failed":0,"events":500})"));
  ASSERT_EQ(seen.size(), 125u);
  EXPECT_EQ(seen.front(), std::make_pair(4, 500));
  EXPECT_EQ(seen.back(), std::make_pair(500, 500));
  // One stamp for the whole refresh.
  EXPECT_EQ(conn().scalar("SELECT COUNT(DISTINCT ts) FROM fetch_log"), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(DISTINCT fetched_at) FROM dividend_history"), 1);
}

TEST_F(Divs, ChangesAheadAreNoticedAndMovesNeverCountTwice) {
  struct Case {
    const char* name;
    const char* stored;  // [[ex, amount], ...]
    const char* answer;  // events
    const char* want;    // [[kind, ex, data], ...]
    const char* left;    // stored ex-dates after the check
  };
  const Case cases[] = {
      {"first time", "[]",
       R"([{"ex_date":"2024-07-01","pay_date":null,"amount":1},{"ex_date":"2024-10-01","pay_date":null,"amount":1}])",
       R"([["announced","2024-07-01",{"amount":1.0,"pay_date":null}],["announced","2024-10-01",{"amount":1.0,"pay_date":null}]])",
       "[]"},
      {"within tolerance", R"([["2024-07-01",0.5]])", R"([{"ex_date":"2024-07-01","pay_date":"2024-07-09","amount":0.502}])",
       "[]", R"(["2024-07-01"])"},
      {"amount changed", R"([["2024-07-01",0.5]])", R"([{"ex_date":"2024-07-01","pay_date":null,"amount":0.503}])",
       R"([["amount_changed","2024-07-01",{"was":0.5,"now":0.503,"pay_date":null}]])", R"(["2024-07-01"])"},
      {"stored zero", R"([["2024-07-01",0]])", R"([{"ex_date":"2024-07-01","pay_date":null,"amount":9}])", "[]",
       R"(["2024-07-01"])"},
      {"moved 30 days", R"([["2024-07-01",1]])", R"([{"ex_date":"2024-07-31","pay_date":null,"amount":1}])",
       R"([["date_changed","2024-07-31",{"was":"2024-07-01","amount":1.0,"pay_date":null}]])", "[]"},
      {"moved 46 days", R"([["2024-07-01",1]])", R"([{"ex_date":"2024-08-16","pay_date":null,"amount":1}])",
       R"([["announced","2024-08-16",{"amount":1.0,"pay_date":null}],["withdrawn","2024-07-01",{"amount":1.0}]])", "[]"},
      {"earlier of two gone", R"([["2024-07-01",1],["2024-07-20",2]])",
       R"([{"ex_date":"2024-07-10","pay_date":null,"amount":1}])",
       R"([["date_changed","2024-07-10",{"was":"2024-07-01","amount":1.0,"pay_date":null}],["withdrawn","2024-07-20",{"amount":2.0}]])",
       "[]"},
      {"today is ahead, yesterday is not", R"([["2024-05-31",1],["2024-06-01",1]])",
       R"([{"ex_date":"2024-03-01","pay_date":null,"amount":1}])",
       R"([["withdrawn","2024-06-01",{"amount":1.0}]])", R"(["2024-05-31"])"},
      {"passed payment moved", R"([["2024-05-20",1]])", R"([{"ex_date":"2024-06-10","pay_date":null,"amount":1}])",
       R"([["announced","2024-06-10",{"amount":1.0,"pay_date":null}]])", R"(["2024-05-20"])"},
      // An empty list is no information: nothing is withdrawn.
      {"empty answer", R"([["2024-07-01",1]])", "[]", "[]", R"(["2024-07-01"])"},
  };
  for (const Case& c : cases) {
    conn().execute("DELETE FROM dividend_history");
    conn().execute("DELETE FROM alert_events");
    for (const auto& s : json::parse(c.stored))
      conn().execute("INSERT INTO dividend_history VALUES('US','X',?,NULL,?,'server','t')", {s[0], s[1]});
    divs::note_changes(conn(), "US", "X", json::parse(c.answer), "2024-06-01T10:00:00");
    EXPECT_EQ(events(), json::parse(c.want)) << c.name;
    json left = json::array();
    for (auto& r : conn().all("SELECT ex_date FROM dividend_history ORDER BY ex_date")) left.push_back(r.str("ex_date"));
    EXPECT_EQ(left, json::parse(c.left)) << c.name;
  }
  conn().rollback();
}

TEST(DivsClean, OnlyRealDaysAndFiniteAmountsAtOrAboveZero) {
  const json in = json::parse(R"([
    {"ex_date":"2024-02-30","pay_date":null,"amount":1},
    {"ex_date":"2024-02-09","pay_date":"2024-13-01","amount":0.5},
    {"ex_date":"2024-03-01","pay_date":"2024-03-20","amount":-1},
    {"ex_date":"2024-03-02","amount":"1.0"},
    {"ex_date":"20240303","pay_date":null,"amount":1},
    {"pay_date":"2024-03-20","amount":1},
    {"ex_date":"2024-03-04","pay_date":"2024-03-21","amount":0},
    {"ex_date":"2024-03-05","pay_date":"2024-03-21","amount":1}
  ])");
  json odd = in;
  odd[7]["amount"] = std::numeric_limits<double>::infinity();
  odd.push_back(json{{"ex_date", "2024-03-06"}, {"pay_date", nullptr}, {"amount", std::nan("")}});
  EXPECT_EQ(divs::clean(odd), json::parse(R"([{"ex_date":"2024-02-09","pay_date":null,"amount":0.5},
                                              {"ex_date":"2024-03-04","pay_date":"2024-03-21","amount":0.0}])"));
}

TEST_F(Divs, DueADayAfterTheLastRefreshOrWhenTheStampDoesNotRead) {
  using std::chrono::local_days;
  const db::LocalTime at = local_days(std::chrono::year_month_day(checks::day("2024-06-02"))) + std::chrono::hours(10);
  struct Case { std::optional<std::string> stamp; bool due; };
  for (const Case& c : std::initializer_list<Case>{{std::nullopt, true},
                                                   {"", true},
                                                   {"yesterday", true},
                                                   {"2024-06-01T10:00:00", true},
                                                   {"2024-06-01T10:00:01", false}}) {
    conn().execute("DELETE FROM settings WHERE key='last_div_refresh'");
    if (c.stamp) db::set_setting(conn(), "last_div_refresh", *c.stamp);
    EXPECT_EQ(divs::refresh_due(conn(), at), c.due) << c.stamp.value_or("<absent>");
  }
}

TEST_F(Divs, NewStocksAreThoseNeverAskedFor) {
  hold("US", "AAPL");
  hold("TR", "AAPL");
  hold("TR", "THYAO");
  hold("US", "KO");
  conn().execute("INSERT INTO dividend_history VALUES('US','AAPL','2024-01-01',NULL,1,'server','t')");
  conn().execute("INSERT INTO fetch_log(ts,grp,symbol,provider,status,message) VALUES('t','DIV','KO','all','ok','no dividends')");
  conn().execute("INSERT INTO fetch_log(ts,grp,symbol,provider,status,message) VALUES('t','XDIV','THYAO','all','ok','x')");
  conn().commit();
  EXPECT_EQ(divs::new_tickers(conn()), (std::vector<divs::Pair>{{"TR", "AAPL"}, {"TR", "THYAO"}}));
  conn().execute("DELETE FROM fetch_log");
  EXPECT_EQ(divs::new_tickers(conn()), (std::vector<divs::Pair>{{"US", "KO"}, {"TR", "AAPL"}, {"TR", "THYAO"}}));
}

}  // namespace

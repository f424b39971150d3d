// The prices and sources status, and the codes a refresh needs.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "cloud/cloudbackup.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "prices/prices.hpp"
#include "testutil.hpp"
#include "text/i18n.hpp"

namespace {

using json = prices::json;
using Key = prices::Key;
namespace fs = std::filesystem;

class Status : public testutil::ConnTest {
 protected:
  void set(const char* key, const json& v) {
    db::set_setting(conn(), key, v);
    conn().commit();
  }
  void last_results(const json& results) { set("last_results", db::json_text(results)); }
  static json failed(const std::string& sym, const std::string& err) {
    return {{"group", "TR"}, {"symbol", sym}, {"status", "failed"}, {"error", err}};
  }
  static std::string local(std::time_t t, const char* format) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
  }
};

TEST_F(Status, FreshDatabase) {
  json s = prices::status(conn());
  EXPECT_EQ(s, (json{{"backup_age_days", nullptr},
                     {"last_refresh", nullptr},
                     {"age_minutes", nullptr},
                     {"critical_ok", false},
                     {"last_good", nullptr},
                     {"refresh_minutes", 30},
                     {"why", nullptr},
                     {"empty", true},
                     {"offline", false},
                     {"providers", json::array()},
                     {"results", json::array()},
                     {"server", false}}));
}

TEST_F(Status, LastRefreshAndInterval) {
  set("last_refresh_ts", local(std::time(nullptr) - 90, "%Y-%m-%dT%H:%M:%S"));
  set("last_refresh_critical_ok", "1");
  struct Case {
    const char* stored;
    int want;
  };
  for (const Case& c : std::vector<Case>{{"15", 15}, {" 45 ", 45}, {"soon", 30}, {"15.5", 30}, {"", 30}}) {
    set("refresh_minutes", c.stored);
    EXPECT_EQ(prices::status(conn())["refresh_minutes"], c.want) << c.stored;
  }
  json s = prices::status(conn());
  EXPECT_NEAR(s["age_minutes"].get<double>(), 1.5, 0.05);
  EXPECT_TRUE(s["critical_ok"]);
}

TEST_F(Status, WhyPricesAreMissing) {
  cloudbackup::set_server_url("http://127.0.0.1:9");
  struct Case {
    json results;
    bool offline;
    json why;
  };
  std::vector<Case> cases{
      {{failed("A", "URLError: timed out"), failed("B", "getaddrinfo failed"), failed("C", prices::NO_ANSWER)},
       true,
       "Vorn couldn't reach the price sources. Check your internet connection."},
      {{failed("Z", "timed out"), failed("A", "price server: delisted")}, false, "No price came for: A, Z"},
      {{failed("B", "price server: busy"), failed("A", "price server: busy"), failed("A", "price server: busy")},
       false,
       "No price came for: A, B"},
      {{failed("A", "connection lost")}, false, "No price came for: A"},
      {{failed("A", "")}, false, "No price came for: A"},
      {{{{"group", "TR"}, {"symbol", "A"}, {"status", "ok"}, {"price", 1}}}, false, nullptr},
  };
  json nine = json::array();
  for (const char* s : {"I", "H", "G", "F", "E", "D", "C", "B", "A"}) nine.push_back(failed(s, "price server: no price"));
  cases.push_back({nine, false, "No price came for: A, B, C, D, E, F"});
  for (const auto& c : cases) {
    last_results(c.results);
    json s = prices::status(conn());
    EXPECT_EQ(s["offline"], c.offline) << c.results;
    EXPECT_EQ(s["why"], c.why) << c.results;
    EXPECT_EQ(s["results"], c.results);
  }
}

TEST_F(Status, WithoutAServerAddressItsItemsAreNotOffline) {
  struct Case {
    json results;
    bool offline;
    json why;
  };
  for (const Case& c : std::vector<Case>{
           {{failed("B", prices::NO_ANSWER), failed("A", "price server: no answer")},
            false,
            "Vorn's price server is not in use (no address is set), so no price came for: A, B"},
           // A source asked directly that can't be reached still means the connection.
           {{failed("A", prices::NO_ANSWER), failed("B", "URLError: timed out")},
            true,
            "Vorn couldn't reach the price sources. Check your internet connection."},
           {{failed("A", prices::NO_ANSWER), failed("B", "no such code")}, false, "No price came for: A, B"},
       }) {
    last_results(c.results);
    json s = prices::status(conn());
    EXPECT_EQ(s["offline"], c.offline) << c.results;
    EXPECT_EQ(s["why"], c.why) << c.results;
    EXPECT_EQ(s["server"], false);
  }
  cloudbackup::set_server_url("http://127.0.0.1:9");
  EXPECT_EQ(prices::status(conn())["server"], true);
}

TEST_F(Status, SourcesAndLedger) {
  for (const char* row : {"('2024-01-01T10:00:00','HIST','A','yahoo','ok','')",
                          "('2024-01-02T10:00:00','HIST','A','yahoo','fail','old')",
                          "('2024-01-01T09:00:00','HIST','B','yahoo','fail','new')",
                          "('2024-01-03T10:00:00','SERVER','all','server','ok','')",
                          "('2024-01-03T10:00:00','DIV','A','all','fail','chain')"})
    conn().execute(std::string("INSERT INTO fetch_log(ts,grp,symbol,provider,status,message) VALUES") + row);
  conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY', 'x', 'TRY', 0)");
  conn().commit();
  json s = prices::status(conn());
  EXPECT_EQ(s["providers"], (json{{{"provider", "server"}, {"last_ok", "2024-01-03T10:00:00"},
                                   {"last_fail", nullptr}, {"last_error", nullptr}},
                                  {{"provider", "yahoo"}, {"last_ok", "2024-01-01T10:00:00"},
                                   {"last_fail", "2024-01-02T10:00:00"}, {"last_error", "new"}}}));
  EXPECT_FALSE(s["empty"]);
}

TEST_F(Status, BackupAge) {
  fs::create_directories(db::BACKUPS);
  const std::time_t now = std::time(nullptr);
  struct Case {
    std::string stamp;
    json want;
  };
  for (const Case& c : std::vector<Case>{{local(now - 47 * 3600, "%Y%m%d-%H%M%S"), 1},
                                         {local(now - 5 * 3600, "%Y%m%d-%H%M%S"), 0},
                                         {"2024x101-000000", nullptr}}) {
    for (const auto& e : fs::directory_iterator(db::BACKUPS)) fs::remove(e.path());
    std::ofstream(db::BACKUPS / ("vorn-" + c.stamp + "-manual.db.xz")) << "x";
    ASSERT_EQ(db::list_backups().size(), 1u);
    EXPECT_EQ(prices::status(conn())["backup_age_days"], c.want) << c.stamp;
  }
}

class Codes : public testutil::ConnTest {
 protected:
  void buy(const std::string& market, const std::string& ticker, double qty) {
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2024-01-02', ?, ?, 1)",
                   {market, ticker, qty});
    conn().commit();
  }
  void run(const std::string& sql, const db::Params& p = {}) {
    conn().execute(sql, p);
    conn().commit();
  }
  static std::vector<std::string> all(const std::string&, const std::vector<std::string>& s) { return s; }
};

TEST_F(Codes, HeldNetsQuantitiesPerMarketAndExactCode) {
  buy("TR", "NEAR", 1);
  buy("TR", "NEAR", -1 + 4e-9);
  buy("TR", "SHORT", -1);
  buy("TR", "ABC", 1);
  buy("TR", "abc", 1);
  buy("US", "ONLYUS", 1);
  EXPECT_EQ(prices::held(conn(), "TR"), (std::vector<std::string>{"ABC", "SHORT", "abc"}));
  EXPECT_TRUE(prices::held(conn(), "CR").empty());
}

TEST_F(Codes, CurrenciesInUseFollowTheTableOrder) {
  EXPECT_TRUE(prices::fx_used(conn()).empty());
  run("INSERT INTO balances(bucket, label, currency, amount) VALUES('JPY','a','JPY',1),('GBP','b','GBP',1),"
      "('TRY','c','TRY',1)");
  run("INSERT INTO debts(kind, name, currency, balance) VALUES('loan','d','CHF',1)");
  EXPECT_EQ(prices::fx_used(conn()), (std::vector<std::string>{"GBP", "CHF", "JPY"}));
}

TEST_F(Codes, FollowedCodesInTheServersForm) {
  run("INSERT INTO favorites(list_id, market, symbol) VALUES(1,'METAL','gold_ceyrek'),(1,'METAL','SILVER'),"
      "(1,'FX','eurusd'),(1,'FX','USDTRY'),(1,'FX','XYZ'),(1,'IDX','SP500'),(1,'EB','XS1'),(2,'TR','SOLD'),"
      "(1,'US','aapl')");
  run("INSERT INTO fav_alerts(market, symbol, kind, value) VALUES('US','AAPL','above',1)");
  buy("TR", "SOLD", 1);
  buy("TR", "SOLD", -1);
  buy("US", "GONE", 1);
  buy("US", "GONE", -1);
  auto got = prices::followed(conn(), all);
  std::set<Key> set(got.begin(), got.end());
  EXPECT_EQ(set, (std::set<Key>{{"METAL", "GOLD"}, {"METAL", "SILVER"}, {"FX", "EURTRY"}, {"FX", "USDTRY"},
                                {"INDEX", "SP500"}, {"TR", "SOLD"}, {"US", "AAPL"}, {"US", "GONE"}}));
  EXPECT_EQ(got.size(), set.size());
  EXPECT_EQ(got.back(), (Key{"US", "GONE"}));  // sold positions come last
  auto none = [](const std::string&, const std::vector<std::string>&) { return std::vector<std::string>{}; };
  EXPECT_TRUE(prices::followed(conn(), none).empty());
}

TEST_F(Codes, RequestListOrder) {
  EXPECT_EQ(prices::server_items(conn(), false, all),
            (std::vector<Key>{{"FX", "USDTRY"}, {"FX", "EURTRY"}, {"METAL", "GOLD"}, {"INDEX", "BIST100"}}));
  run("INSERT INTO balances(bucket, label, currency, amount) VALUES('PALLADIUM','p','PALLADIUM',0),"
      "('SILVER','s','SILVER',0),('PLATINUM','t','PLATINUM',1),('GBP','g','GBP',1)");
  buy("US", "SAME", 1);
  buy("TR", "SAME", 1);
  run("INSERT INTO favorites(list_id, market, symbol) VALUES(1,'TR','SAME'),(1,'CR','BTC')");
  EXPECT_EQ(prices::server_items(conn(), false, all),
            (std::vector<Key>{{"FX", "USDTRY"}, {"FX", "EURTRY"}, {"FX", "GBPTRY"}, {"METAL", "GOLD"},
                              {"INDEX", "BIST100"}, {"METAL", "SILVER"}, {"METAL", "PLATINUM"},
                              {"METAL", "PALLADIUM"}, {"TR", "SAME"}, {"US", "SAME"}, {"CR", "BTC"}}));
  EXPECT_EQ(prices::server_items(conn(), true, all, false), (std::vector<Key>{{"TR", "SAME"}, {"US", "SAME"}}));
}

TEST_F(Codes, MissingPrices) {
  auto quote = [&](const char* m, const char* s, json price, int manual = 0, const char* source = "server") {
    run("INSERT OR REPLACE INTO quotes VALUES(?,?,?,'2024-01-02T10:00:00',?,?)", {m, s, price, source, manual});
  };
  EXPECT_EQ(prices::missing(conn()), (json{{"all", true}}));
  quote("FX", "USDTRY", nullptr);
  EXPECT_EQ(prices::missing(conn()), (json{{"all", true}}));
  quote("FX", "USDTRY", 34.0);
  run("INSERT INTO balances(bucket, label, currency, amount) VALUES('GBP','g','GBP',1),('GOLD_CEYREK','c','GOLD_CEYREK',0)");
  EXPECT_EQ(prices::missing(conn()), (json{{"all", true}}));
  quote("FX", "GBPTRY", 44.0);
  EXPECT_EQ(prices::missing(conn()), (json{{"all", true}}));
  quote("METAL", "GOLD", 2900.0);
  EXPECT_EQ(prices::missing(conn()), json::object());
  buy("TR", "NEW", 1);
  buy("US", "DONE", 1);
  buy("US", "DONE", -1 + 4e-9);
  buy("FN", "TYPED", 1);
  buy("FN", "LOCKED", 1);
  buy("FN", "FETCHED", 1);
  buy("FN", "NONE", 1);
  quote("FN", "TYPED", 1.0, 0, "manual");
  quote("FN", "LOCKED", 1.0, 1, "manual");
  quote("FN", "FETCHED", 1.0);
  EXPECT_EQ(prices::missing(conn()), (json{{"TR", {"NEW"}}, {"FN", {"NONE", "TYPED"}}}));
}

}  // namespace

namespace {

class Days : public Codes {};

TEST_F(Days, PriceDateIsTheNewestEqualClose) {
  run("INSERT INTO quotes VALUES('FN','AFT',1.5,'2026-10-15T10:00:00','server',0),"
      "('FN','NEW',2.0,'2026-10-15T10:00:00','server',0),('FN','NOTS',2.0,'','server',0),"
      "('FN','NULL',NULL,'2026-10-15T10:00:00','server',0)");
  run("INSERT INTO price_history VALUES('FN','AFT','2026-10-10',1.5,'tefas'),('FN','AFT','2026-10-13',1.5000000001,'tefas'),"
      "('FN','AFT','2026-10-14',1.6,'tefas'),('FN','NEW','2026-10-13',2.01,'tefas')");
  EXPECT_EQ(prices::price_date(conn(), "FN", "AFT"), "2026-10-13");
  EXPECT_EQ(prices::price_date(conn(), "FN", "NEW"), "2026-10-15");
  EXPECT_TRUE(prices::price_date(conn(), "FN", "NOTS").is_null());
  EXPECT_TRUE(prices::price_date(conn(), "FN", "NULL").is_null());
  EXPECT_TRUE(prices::price_date(conn(), "FN", "NONE").is_null());
  EXPECT_TRUE(prices::tefas_date(conn()).is_null());
  buy("FN", "AFT", 1);
  buy("FN", "NEW", 1);
  buy("FN", "NOTS", 1);
  EXPECT_EQ(prices::tefas_date(conn()), "2026-10-15");
}

TEST_F(Days, FundDayIsARealDayNoLaterThanTomorrow) {
  checks::detail::set_today(checks::day("2026-10-14"));
  struct Case {
    json v;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{"2026-10-15", "2026-10-15"},
                                         {"2026-10-16", std::nullopt},
                                         {"2026-10-14T00:00", std::nullopt},
                                         {"2026-1-4", std::nullopt},
                                         {"2026-02-30", std::nullopt},
                                         {nullptr, std::nullopt},
                                         {20261014, std::nullopt}})
    EXPECT_EQ(prices::price_day(c.v), c.want) << c.v;
  checks::detail::set_today(std::nullopt);
}

TEST_F(Days, TwelveDataMarkets) {
  EXPECT_TRUE(prices::td_markets(conn()).empty());
  run("INSERT INTO quotes VALUES('US','A',1,'','TwelveData',0),('CR','B',1,'','Twelve Data',0),"
      "('TR','C',1,'','yahoo',0),('FX','D',1,'','twelvedata-feed',0)");
  EXPECT_EQ(prices::td_markets(conn()), (std::vector<std::string>{"CR", "US"}));
}

}  // namespace

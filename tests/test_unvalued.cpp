// Figures no reader can value: typed ones are refused beyond the bound on
// every road, and a stored row that holds one is left out of every page,
// named once in the error log, and still listed so it can be deleted.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/errlog.hpp"
#include "core/unvalued.hpp"
#include "ledger/accounts.hpp"
#include "ledger/ledger.hpp"
#include "test_server_fixture.hpp"

namespace {

using servertest::json;

class Unvalued : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    checks::detail::set_today(checks::day("2025-06-30"));
    unvalued::detail::forget();
    db::Conn c = db::connect();
    c.execute("INSERT INTO quotes(market, symbol, price, ts, source, manual) VALUES('US','AAPL',10,"
              "'2025-06-30T10:00:00','test',0),('US','MSFT',10,'2025-06-30T10:00:00','test',0)");
    c.execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY','2025-01-02',35),"
              "('FX','USDTRY','2025-06-30',40)");
    c.execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',40,'2025-06-30T10:00:00')");
    c.commit();
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    unvalued::detail::forget();
    ServerTest::TearDown();
  }
  testclient::Response req(const std::string& method, const std::string& path, const json& body = nullptr) {
    return keyed(method, path, body.is_null() ? "" : body.dump());
  }
  json ok(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = req(method, path, body);
    EXPECT_EQ(r.status, 200) << method << " " << path << " " << r.body;
    return r.body.empty() || r.body[0] != '{' ? json() : json::parse(r.body);
  }
  static json buy(const char* tk, const json& qty, const json& price) {
    return {{"type", "Buy"}, {"market", "US"}, {"ticker", tk}, {"qty", qty}, {"price", price}, {"date", "2025-01-10"}};
  }
  static json deposit(const json& amount) {
    return {{"market", "CASH"}, {"account_type", "TRY_DEMAND"}, {"name", "Lira"}, {"type", "Deposit"},
            {"amount", amount}, {"date", "2025-02-01"}};
  }
  static std::string log_text() {
    std::ifstream in(errlog::path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  json tables() {
    db::Conn c = db::connect();
    json out = json::object();
    for (const char* t : {"trades", "account_tx", "balances", "quotes"}) {
      json rows = json::array();
      for (const auto& r : c.all(std::string("SELECT * FROM ") + t + " ORDER BY rowid")) rows.push_back(r.object());
      out[t] = rows;
    }
    return out;
  }
  // The pages that read every figure; each must answer.
  void every_page_answers() {
    for (const char* p : {"/api/ledger", "/api/ledger?summary=0", "/api/holdings", "/api/holdings/sold",
                          "/api/dashboard", "/api/history", "/api/export/transactions", "/api/export/holdings"}) {
      auto r = req("GET", p);
      EXPECT_EQ(r.status, 200) << p << " " << r.body;
    }
  }
};

TEST_F(Unvalued, FiguresBeyondTheBoundAreRefusedOnEveryRoad) {
  ok("POST", "/api/ledger", deposit(100));
  const int64_t id = db::connect().scalar("SELECT id FROM balances WHERE label='Lira'").get<int64_t>();
  json before = tables();
  struct Case {
    const char* method;
    std::string path;
    json body;
    const char* what;
  };
  for (const Case& c : std::vector<Case>{
           {"POST", "/api/ledger", buy("AAPL", 1e200, 1e200), "The quantity"},
           {"POST", "/api/ledger", buy("AAPL", 5, "2e15"), "The price"},
           {"POST", "/api/ledger", buy("AAPL", -1.5e15, 1), "The quantity"},
           {"POST", "/api/ledger", deposit(1.7e308), "The amount"},
           {"PUT", "/api/balances/" + std::to_string(id), {{"amount", 1.7e308}}, "The new balance"},
           {"PUT", "/api/quotes/US/AAPL", {{"price", 1e16}}, "The price"},
       }) {
    auto r = req(c.method, c.path, c.body);
    ASSERT_EQ(r.status, 400) << c.path << " " << c.body << " " << r.body;
    std::string error = json::parse(r.body)["error"];
    EXPECT_EQ(error.rfind(c.what, 0), 0u) << error;
    // The bound in the person's number format: 1,000,000,000,000,000 or 1.000.000.000.000.000.
    EXPECT_NE(error.find("larger than Vorn can count: at most 1"), std::string::npos) << error;
    EXPECT_EQ(error.size() - error.find("at most 1"), std::string("at most 1,000,000,000,000,000").size()) << error;
  }
  EXPECT_EQ(tables(), before) << "a refusal leaves nothing behind";
  // At the bound itself every product and sum still counts.
  ok("POST", "/api/ledger", buy("AAPL", 1e15, 1e15));
  ok("PUT", "/api/balances/" + std::to_string(id), {{"amount", 1e15}});
  every_page_answers();
  EXPECT_EQ(log_text(), "");
}

TEST_F(Unvalued, AStoredRowThatCannotBeValuedLocksNothing) {
  ok("POST", "/api/ledger", buy("MSFT", 3, 50));
  {
    // Written straight into the file, as an older version, a hand edit or a
    // damaged file may have left them.
    db::Conn c = db::connect();
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2025-01-11','AAPL',1e200,1e200)");
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2025-01-12','AAPL','lots',5)");
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2025-01-13','AAPL',1,x'00ff')");
    c.execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Big','TRY',1.7e308),"
              "('TRY_DEMAND','Bigger','TRY',1.7e308)");
    c.commit();
  }
  every_page_answers();
  every_page_answers();

  // The good holding is still valued.
  json h = ok("GET", "/api/holdings");
  EXPECT_NE(h.dump().find("MSFT"), std::string::npos);

  // Every bad row is named once, without a call stack.
  std::string log = log_text();
  db::Conn c = db::connect();
  for (const auto& r : c.all("SELECT id FROM trades WHERE ticker='AAPL'"))
    EXPECT_EQ(count(log, "row " + std::to_string(r.integer("id")) + " of trades left out"), 1u) << log;
  for (const auto& r : c.all("SELECT id FROM balances WHERE label IN ('Big','Bigger')"))
    EXPECT_EQ(count(log, "row " + std::to_string(r.integer("id")) + " of balances left out"), 1u) << log;
  EXPECT_EQ(log.find("Raised at"), std::string::npos) << log;

  // The ledger still lists the rows, without the figures it cannot show, so
  // the person can delete them.
  json rows = ok("GET", "/api/ledger?summary=0&limit=50")["rows"];
  int listed = 0;
  for (const auto& r : rows) {
    if (r.value("ticker", "") != "AAPL") continue;
    ++listed;
    EXPECT_TRUE(r["amount"].is_null()) << r;
    ok("DELETE", "/api/ledger/trade/" + std::to_string(r["id"].get<int64_t>()));
  }
  EXPECT_EQ(listed, 3);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM trades WHERE ticker='AAPL'"), 0);
}

// The other stored figures: account entries, prices, dividends and fees.
TEST_F(Unvalued, StoredEntriesPricesDividendsAndFeesThatCannotBeValuedLockNothing) {
  ok("POST", "/api/ledger", buy("MSFT", 3, 50));
  ok("POST", "/api/ledger", deposit(100));
  {
    db::Conn c = db::connect();
    const int64_t acct = c.scalar("SELECT account_id FROM account_tx LIMIT 1").get<int64_t>();
    c.execute("INSERT INTO account_tx(account_id, date, amount) VALUES(?,'2025-03-01',1e300),(?,'2025-03-02','much'),"
              "(?,'2025-03-03',x'00')",
              {acct, acct, acct});
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2025-01-10','NVDA',2,10)");
    c.execute("UPDATE quotes SET price=1e300 WHERE symbol='AAPL'");
    c.execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('US','NVDA','dear','2025-06-30T10:00:00')");
    c.execute("INSERT INTO price_history(market, symbol, date, close) VALUES('US','NVDA','2025-06-01',1e300),"
              "('US','MSFT','2025-06-02','x')");
    c.execute("INSERT INTO dividends(market, ticker, year, month, pay_date, amount, source) VALUES"
              "('US','MSFT',2025,3,'2025-03-10',1e300,'manual'),('US','MSFT',2025,4,'2025-04-10','some','manual')");
    c.execute("INSERT INTO fees(date, amount, currency) VALUES('2025-03-05',1e300,'TRY'),('2025-03-06','fee','TRY')");
    c.commit();
  }
  every_page_answers();
  for (const char* p : {"/api/accounts", "/api/debts", "/api/returns?from=2025-01-01", "/api/income", "/api/dividends"}) {
    auto r = req("GET", p);
    EXPECT_TRUE(r.status == 200 || r.status == 404) << p << " " << r.status << " " << r.body;
  }
  // A price that is no number is no price; dividends that cannot be counted
  // are not counted.
  json h = ok("GET", "/api/holdings");
  std::map<std::string, json> by;
  for (const json& r : h["rows"])
    if (r["ticker"].is_string()) by[r["ticker"].get<std::string>()] = r;
  ASSERT_TRUE(by.count("MSFT") && by.count("NVDA")) << h;
  EXPECT_EQ(by["MSFT"]["dividends"], 0.0);
  EXPECT_EQ(by["MSFT"]["total_return"], -120.0);
  EXPECT_EQ(by["NVDA"]["missing_price"], true);
  EXPECT_EQ(h["summary"]["US"]["dividends"], 0.0);
  // The export leaves out, and names once, each row it cannot value.
  const std::string log = log_text();
  db::Conn c = db::connect();
  for (const char* t : {"dividends", "fees"})
    for (const auto& r : c.all(std::string("SELECT rowid AS id FROM ") + t))
      EXPECT_EQ(count(log, "row " + std::to_string(r.integer("id")) + " of " + t + " left out"), 1u) << t << log;
  const int64_t dear = c.scalar("SELECT rowid FROM quotes WHERE symbol='NVDA'").get<int64_t>();
  EXPECT_EQ(count(log, "row " + std::to_string(dear) + " of quotes left out"), 1u) << log;
}

}  // namespace

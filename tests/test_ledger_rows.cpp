// Ledger rows, groups, search, the paged list and the search-box suggestions.
#include "core/cache.hpp"
#include "test_ledger_fixture.hpp"
#include "text/numfmt.hpp"

namespace ledger_test {
namespace {

const json* find_row(const json& rows, const char* kind, int64_t id) {
  for (const auto& r : rows)
    if (r["kind"] == kind && r["id"] == id) return &r;
  return nullptr;
}

json list(db::Conn& c, ledger::Query q) { return ledger::list_ledger(c, q); }

TEST_F(LedgerTest, RowsCarryTheirAmounts) {
  int64_t b = trade("Buy", "AAPL", 10, "2024-01-01", 5.0, {{"fee", 1}});
  conn().execute(
      "INSERT INTO trades(market, date, ticker, qty, price, fee, tax, cash_out) VALUES('FN','2024-01-02','ABC',-10,6,1,2,1)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee, moved) VALUES('FN','2024-01-02','ABC',3,2,9,1)");
  conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','AAPL','2024-02-01',2)");
  conn().commit();
  int64_t rw = trade("Reward", "ETH", 1, "2024-01-03", 2000.0);
  int64_t f = ledger::add_entry(conn(), {{"type", "Fee"}, {"amount", 3}, {"date", "2024-01-04"}})["id"].get<int64_t>();
  json rs = ledger::rows(conn());
  EXPECT_EQ((*find_row(rs, "trade", b))["amount"], -51.0);
  const json& sale = *find_row(rs, "trade", b + 1);
  EXPECT_EQ(sale["amount"], 57.0);
  EXPECT_EQ(sale["qty"], 10.0);
  EXPECT_EQ(sale["cash_out"], true);
  const json& moved = *find_row(rs, "trade", b + 2);
  EXPECT_EQ(moved["type"], "Moved in");
  EXPECT_EQ(moved["amount"], -6.0);
  EXPECT_EQ(moved["fee"], 0.0);
  EXPECT_EQ(moved["transfer"], true);
  EXPECT_EQ((*find_row(rs, "trade", rw))["amount"], 0.0);
  const json& fee = *find_row(rs, "fee", f);
  EXPECT_EQ(fee["amount"], -3.0);
  EXPECT_TRUE(fee["market"].is_null());
  EXPECT_TRUE(fee["created"].is_string());
  const json* split = nullptr;
  for (const auto& r : rs)
    if (r["kind"] == "action") split = &r;
  ASSERT_TRUE(split);
  EXPECT_EQ((*split)["amount"], 0.0);
  EXPECT_TRUE((*split)["created"].is_null());
}

TEST_F(LedgerTest, DividendSharesFromTheExDate) {
  trade("Buy", "JEPI", 40, "2024-02-01");
  trade("Buy", "JEPI", 10, "2024-03-01");
  int64_t d = ledger::add_entry(conn(), {{"type", "Dividend"}, {"market", "US"}, {"ticker", "JEPI"}, {"gross", 100},
                                         {"date", "2024-03-20"}})["id"]
                  .get<int64_t>();
  json rs = ledger::rows(conn(), "US", "JEPI");
  EXPECT_TRUE((*find_row(rs, "dividend", d))["shares"].is_null());
  conn().execute("INSERT INTO dividend_review(market, ticker, ex_date, status, dividend_id) VALUES('US','JEPI','2024-03-01','paid',?)",
                 {d});
  conn().commit();
  rs = ledger::rows(conn(), "US", "JEPI");
  const json& row = *find_row(rs, "dividend", d);
  EXPECT_EQ(row["shares"], 40.0);
  EXPECT_EQ(row["per_share"], 2.5);
  EXPECT_EQ(row["account_ids"].size(), 1u);
}

TEST_F(LedgerTest, GroupsOfRows) {
  std::set<std::pair<std::string, std::string>> etfs = {{"TR", "GLDTR"}};
  struct Case {
    json row;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{{"kind", "fee"}, {"market", "TR"}, {"ticker", "THYAO"}}, "cash"},
           {{{"kind", "trade"}, {"market", "TR"}, {"ticker", "GLDTR"}}, "funds"},
           {{{"kind", "trade"}, {"market", "CR"}, {"ticker", "BTC"}}, "crypto"},
           {{{"kind", "account"}, {"account_type", "TR_CASH"}}, "broker"},
           {{{"kind", "account"}, {"account_type", "GOLD"}}, "metals"},
           {{{"kind", "account"}, {"account_type", "TRY_DEMAND"}}, "cash"},
       })
    EXPECT_EQ(ledger::group_of(c.row, etfs), c.want) << c.row.dump();
}

TEST_F(LedgerTest, SearchByWordsAndNumbers) {
  json div = {{"type", "Dividend"}, {"ticker", "JEPI"}, {"currency", "USD"}, {"note", ""}, {"amount", 345.504}};
  json buy = {{"type", "Buy"}, {"ticker", "JEPI"}, {"currency", "EUR"}, {"note", "alış"}, {"amount", -17250.4}};
  EXPECT_TRUE(ledger::hit("dividend jepi", div, nullptr));
  EXPECT_TRUE(ledger::hit("jepi dividend", div, nullptr));
  EXPECT_FALSE(ledger::hit("dividend jepi", buy, nullptr));
  EXPECT_TRUE(ledger::hit("euro", buy, nullptr));
  EXPECT_TRUE(ledger::hit("buy", buy, nullptr));
  EXPECT_TRUE(ledger::hit("alış", buy, nullptr));
  std::map<std::pair<std::string, std::string>, std::string> names = {{{"TR", "THYAO"}, "türk hava yollari"}};
  EXPECT_TRUE(ledger::hit("türk hava", {{"market", "TR"}, {"ticker", "THYAO"}, {"type", "Buy"}}, &names));
  EXPECT_EQ(ledger::num("345,5"), 345.5);
  EXPECT_TRUE(ledger::num_hit(*ledger::num("345,5"), div));
  EXPECT_FALSE(ledger::num_hit(345.51, div));
  EXPECT_EQ(ledger::num("-250"), 250.0);
  EXPECT_FALSE(ledger::num("inf"));
  EXPECT_FALSE(ledger::num("nan"));
  numfmt::use("tr");
  EXPECT_EQ(ledger::num("17.250"), 17250.0);
  EXPECT_TRUE(ledger::num_hit(17250, buy));
}

// A date range over the whole list: its edges, a day with two rows, a range
// between rows and one the wrong way round.
TEST_F(LedgerTest, ListDateRangeEdges) {
  trade("Buy", "AAPL", 1, "2024-03-31", 5.0);
  trade("Buy", "AAPL", 1, "2024-04-01", 5.0);
  ledger::add_entry(conn(), {{"type", "Fee"}, {"amount", 3}, {"currency", "USD"}, {"date", "2024-04-01"}});
  trade("Buy", "MSFT", 1, "2024-04-30", 5.0);
  trade("Buy", "MSFT", 1, "2024-05-01", 5.0);
  struct Case {
    const char* from;
    const char* to;
    int total;
  };
  for (const Case& c : {Case{"2024-04-01", "2024-04-30", 3}, Case{"2024-04-01", "", 4}, Case{"", "2024-04-01", 3},
                        Case{"2024-05-02", "", 0}, Case{"", "2024-03-30", 0}, Case{"2024-04-30", "2024-04-01", 0},
                        Case{"2024-04-15", "2024-04-15", 0}, Case{"2024-03-31", "2024-05-01", 5}}) {
    ledger::Query q;
    if (*c.from) q["from"] = {c.from};
    if (*c.to) q["to"] = {c.to};
    EXPECT_EQ(list(conn(), q)["total"], c.total) << c.from << ".." << c.to;
    q["type"] = {"Fee"};
    EXPECT_EQ(list(conn(), q)["total"], (!*c.from || std::string(c.from) <= "2024-04-01") && (!*c.to || std::string(c.to) >= "2024-04-01") ? 1 : 0)
        << c.from << ".." << c.to;
  }
}

TEST_F(LedgerTest, ListPagesFiltersAndTotals) {
  trade("Buy", "AAPL", 10, "2024-05-01", 5.0, {{"fee", 1}});
  trade("Sell", "AAPL", 2, "2024-05-31", 6.0);
  ledger::add_entry(conn(), {{"type", "Fee"}, {"amount", 3}, {"currency", "USD"}, {"date", "2024-04-01"}});
  json all = list(conn(), {});
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["rows"][0]["type"], "Sell");
  EXPECT_EQ(all["months"].size(), 2u);
  EXPECT_EQ(all["parts"]["usd"]["bought"], 50.0);
  EXPECT_EQ(all["parts"]["usd"]["fees"], 4.0);
  EXPECT_EQ(all["parts"]["usd"]["sold"], 12.0);
  EXPECT_EQ(all["net_usd"], -51.0 + 12.0 - 3.0);
  EXPECT_EQ(list(conn(), {{"type", {"Fee"}}})["total"], 2);
  EXPECT_EQ(list(conn(), {{"type", {"Buy,,Sell"}}})["total"], 2);
  EXPECT_EQ(list(conn(), {{"from", {"2024-05-01"}}, {"to", {"2024-05-31"}}})["total"], 2);
  EXPECT_EQ(list(conn(), {{"holding", {"US/AAPL"}}})["total"], 2);
  EXPECT_EQ(list(conn(), {{"holding", {"AAPL"}}})["total"], 3);
  json page = list(conn(), {{"limit", {"1"}}, {"offset", {"1"}}, {"summary", {"0"}}});
  EXPECT_EQ(page["total"], 3);
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["type"], "Buy");
  EXPECT_FALSE(page.contains("net_usd"));
  EXPECT_EQ(list(conn(), {{"limit", {"0"}}})["rows"].size(), 0u);
  EXPECT_EQ(list(conn(), {{"offset", {"9"}}})["total"], 3);
  EXPECT_EQ(refusal([&] { list(conn(), {{"offset", {"-1"}}}); }), "The offset cannot be negative");
  EXPECT_EQ(refusal([&] { list(conn(), {{"limit", {"x"}}}); }), "Enter the limit as a whole number");
  EXPECT_EQ(ledger::keys(conn(), {{"limit", {"1"}}}).size(), 3u);
}

TEST_F(LedgerTest, AccountEntriesJoinTheLedger) {
  conn().execute("INSERT INTO balances(id, bucket, label, currency) VALUES(1,'TRY_DEMAND','Bank','TRY')");
  conn().execute("INSERT INTO balances(id, bucket, label, currency) VALUES(2,'USD_DEMAND','Dollars','USD')");
  conn().execute("INSERT INTO account_tx(id, account_id, date, amount, kind, created) VALUES(1,1,'2024-05-01',500,NULL,'x')");
  conn().execute(
      "INSERT INTO account_tx(id, account_id, date, amount, kind, link, rate, created) VALUES(2,1,'2024-05-02',-300,"
      "'exchange',3,30,'x')");
  conn().execute(
      "INSERT INTO account_tx(id, account_id, date, amount, kind, link, created) VALUES(3,2,'2024-05-02',10,'exchange',2,'x')");
  conn().commit();
  trade("Buy", "AAPL", 1, "2024-05-02");
  // The exchange is one row, made from the leg taken out, and counts once.
  EXPECT_EQ(ledger::count(conn()), 3);
  json all = list(conn(), {});
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["rows"][0]["kind"], "account");  // account entries first on a day
  EXPECT_EQ(all["rows"][0]["type"], "Exchange");
  EXPECT_EQ(all["rows"][0]["internal"], true);
  EXPECT_EQ(all["rows"][0]["received_currency"], "USD");
  EXPECT_EQ(all["rows"][2]["type"], "Deposit");
  EXPECT_EQ(all["parts"]["try"]["cash_in"], 500.0);
  // One account's list shows each leg on its own.
  json one = list(conn(), {{"account", {"2"}}, {"holding", {"US/AAPL"}}});
  ASSERT_EQ(one["total"], 1);
  EXPECT_EQ(one["rows"][0]["type"], "Exchange in");
  EXPECT_EQ(list(conn(), {{"inv", {"1"}}})["total"], 1);
  EXPECT_EQ(list(conn(), {{"group", {"cash"}}})["total"], 2);
}

TEST_F(LedgerTest, RecentPageMatchesTheWholeLedger) {
  for (int i = 1; i <= 9; ++i) trade("Buy", "AAPL", 1, ("2024-01-0" + std::to_string(i)).c_str());
  json full = list(conn(), {{"type", {"Buy"}}, {"summary", {"0"}}, {"limit", {"500"}}});
  json recent = list(conn(), {{"summary", {"0"}}, {"offset", {"2"}}, {"limit", {"3"}}});
  EXPECT_EQ(recent["total"], 9);
  ASSERT_EQ(recent["rows"].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(recent["rows"][i]["id"], full["rows"][i + 2]["id"]);
}

// The newest rows and one holding's rows name each payout's accounts as the
// whole ledger does: one account ever, a typed split, holdings on the day, a
// holding sold out, a payout with no trades behind it and one before `since`.
TEST_F(LedgerTest, PayoutAccountsAgreeOnEveryRoad) {
  int64_t a = account("A", "US"), b = account("B", "US");
  auto in = [&](int64_t acct) { return json{{"account_id", acct}}; };
  trade("Buy", "ONE", 5, "2024-05-10", 10, in(a));
  trade("Buy", "TWO", 30, "2024-01-10", 10, in(a));
  trade("Buy", "TWO", 10, "2024-02-01", 10, in(b));
  trade("Buy", "OUT", 5, "2024-01-05", 10, in(a));
  trade("Buy", "OUT", 5, "2024-01-05", 10, in(b));
  trade("Sell", "OUT", 5, "2024-01-20", 10, in(a));
  std::string typed = "{\"" + std::to_string(a) + "\": 1, \"" + std::to_string(b) + "\": 3}";
  struct Pay {
    const char* tk;
    const char* day;
    json split;
  };
  for (const Pay& p : std::initializer_list<Pay>{{"ONE", "2024-01-02", nullptr},
                                                 {"ONE", "2024-05-01", nullptr},
                                                 {"TWO", "2024-05-02", nullptr},
                                                 {"TWO", "2024-05-03", typed},
                                                 {"OUT", "2024-05-04", nullptr},
                                                 {"NONE", "2024-05-05", nullptr}})
    conn().execute("INSERT INTO dividends(market, ticker, pay_date, amount, gross, source, split) "
                   "VALUES('US',?,?,10,10,'manual',?)",
                   {p.tk, p.day, p.split});
  conn().commit();
  std::map<int64_t, json> whole;
  for (const auto& r : ledger::rows(conn()))
    if (r["kind"] == "dividend") whole[r["id"].get<int64_t>()] = r;
  ASSERT_EQ(whole.size(), 6u);
  size_t seen = 0;
  for (const auto& r : ledger::rows(conn(), std::nullopt, std::nullopt, std::nullopt, "2024-05-01")) {
    if (r["kind"] != "dividend") continue;
    ++seen;
    EXPECT_EQ(r, whole.at(r["id"].get<int64_t>()));
  }
  EXPECT_EQ(seen, 5u);
  for (const char* tk : {"ONE", "TWO", "OUT", "NONE"})
    for (const auto& r : ledger::rows(conn(), "US", tk))
      if (r["kind"] == "dividend") {
        EXPECT_EQ(r, whole.at(r["id"].get<int64_t>())) << tk;
      }
  // The roads differ in what they read, not in what they say.
  EXPECT_EQ(whole.begin()->second["account_ids"], json::array({a}));
}

TEST_F(LedgerTest, SuggestionsListHoldingsAndAccounts) {
  trade("Buy", "NVDA", 10, "2024-01-01");
  conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','NVDA','2024-02-01',2)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-03-01','NVDA',-20,1)");
  conn().execute("INSERT INTO dividends(market, ticker, year, amount, source) VALUES('US','OLD',2020,5,'import-annual')");
  conn().execute("INSERT INTO balances(bucket, label, currency) VALUES('TR_CASH','b','TRY')");
  conn().execute("INSERT INTO balances(bucket, label, currency) VALUES('GOLD','A','GR')");
  conn().commit();
  trade("Buy", "AAPL", 1, "2024-01-01");
  trade("Sell", "AAPL", 1, "2024-01-02");
  json s = ledger::assets(conn());
  ASSERT_EQ(s["holdings"].size(), 2u);
  EXPECT_EQ(s["holdings"][0]["ticker"], "AAPL");
  EXPECT_EQ(s["holdings"][0]["held"], false);
  EXPECT_EQ(s["holdings"][1]["held"], true);
  ASSERT_EQ(s["accounts"].size(), 2u);
  EXPECT_EQ(s["accounts"][0]["name"], "A");
  EXPECT_EQ(s["accounts"][0]["group"], "metals");
  EXPECT_EQ(s["accounts"][1]["group"], "broker");
}

}  // namespace
}  // namespace ledger_test

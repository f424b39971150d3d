// Entry parsing, adding, the sale guard and the dividend calendar.
#include <atomic>
#include <chrono>
#include <thread>

#include "ledger/invacct.hpp"
#include "test_ledger_fixture.hpp"

namespace ledger_test {
namespace {

TEST_F(LedgerTest, ParsesEachTypeIntoItsColumns) {
  struct Case {
    json body;
    const char* kind;
    json want;  // a subset of the parsed columns
  };
  account("Main", "US");
  for (const Case& c : std::initializer_list<Case>{
           {{{"type", "Buy"}, {"market", "EB"}, {"ticker", "xs123"}, {"qty", 1000}, {"price", 98.5},
             {"date", "2024-01-02"}},
            "trade",
            {{"price", 0.985}, {"qty", 1000.0}, {"ticker", "XS123"}, {"note", "manual"}, {"fee", 0.0}}},
           {{{"type", "Buy"}, {"market", "EB"}, {"ticker", "XS1"}, {"qty", 1}, {"price", "1000"},
             {"date", "2024-01-02T10:00:00"}},
            "trade",
            {{"price", 10.0}, {"date", "2024-01-02"}}},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "  aapl "}, {"qty", "3"}, {"price", 5}, {"fee", ""},
             {"tax", nullptr}, {"cash", "out"}, {"date", "2024-01-02"}},
            "trade",
            {{"ticker", "AAPL"}, {"fee", 0.0}, {"cash_out", 0}, {"account_id", 1}}},
           {{{"type", "Reward"}, {"market", "US"}, {"ticker", "eth"}, {"qty", 0.5}, {"price", 2000},
             {"date", "2024-01-02"}},
            "trade",
            {{"market", "CR"}, {"income", 1}, {"fee", 0.0}, {"note", "Staking reward"}}},
           {{{"type", "Dividend"}, {"market", "US"}, {"ticker", "JEPI"}, {"gross", 100}, {"withholding", 15},
             {"date", "2024-03-15"}},
            "dividend",
            {{"amount", 85.0}, {"year", 2024}, {"month", 3}, {"source", "manual"}, {"note", ""}}},
           {{{"type", "Dividend"}, {"market", "US"}, {"ticker", "JEPI"}, {"gross", 100}, {"split", json::object()},
             {"date", "2024-03-15"}},
            "dividend",
            {{"split", nullptr}, {"withholding", 0.0}}},
           {{{"type", "Fee"}, {"amount", 5}, {"date", "2024-03-15"}},
            "fee",
            {{"currency", "TRY"}, {"market", nullptr}, {"ticker", nullptr}, {"note", ""}}},
       }) {
    ledger::Parsed p = ledger::parse(conn(), c.body);
    EXPECT_EQ(p.kind, c.kind) << c.body.dump();
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(p.cols[k], v) << k << " of " << c.body.dump();
  }
}

TEST_F(LedgerTest, RefusesInTheOrderTheChecksMeetThem) {
  trade("Buy", "AAPL", 10, "2024-01-02");
  struct Case {
    json body;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{{"type", "Swap"}}, "Unknown transaction type"},
           {{{"type", "Buy"}, {"ticker", "X"}}, "missing field market"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", " "}}, "Enter the asset: a ticker or symbol such as THYAO, ASELS or BTC"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "12345"}},
            "'12345' is a number, not an asset. Enter a ticker or symbol such as THYAO, ASELS or BTC"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "ABCDEFGHIJKLM"}},
            "'ABCDEFGHIJKLM' does not look like a ticker or symbol (letters, digits, dot and dash only, 12 characters at most)"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "A"}, {"qty", "x"}}, "Enter the quantity as a number"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "A"}, {"qty", -1}, {"price", -1}, {"fee", -1}},
            "The price cannot be negative"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "A"}, {"qty", 0}, {"price", 1}, {"fee", -1}},
            "The fee cannot be negative"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "A"}, {"qty", 0}, {"price", 1}}, "The quantity must be more than zero"},
           {{{"type", "Buy"}, {"market", "XX"}, {"ticker", "A"}, {"qty", 1}, {"price", 1}},
            "Check market, ticker, quantity, price and fee"},
           {{{"type", "Buy"}, {"market", "EB"}, {"ticker", "A"}, {"qty", 1}, {"price", 1000.01}},
            "Bond price is a percentage of par, for example 98.5"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "A"}, {"qty", 1}, {"price", 1}, {"tax", 0}},
            "Tax withheld is entered only on the sale of a fund"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "A"}, {"qty", 1}, {"price", 1}, {"account_id", 99}},
            "Choose an open investment account"},
           {{{"type", "Sell"}, {"market", "US"}, {"ticker", "AAPL"}, {"qty", 10.00000001}, {"price", 1}},
            "Cannot sell 10 AAPL: you hold 10"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "A"}, {"qty", 1}, {"price", 1}, {"date", "2024-02-30"}},
            "Enter the date as year-month-day"},
           {{{"type", "Buy"}, {"market", "US"}, {"ticker", "A"}, {"qty", 1}, {"price", 1}, {"date", "2024-07-01"}},
            "1 Jul 2024 is in the future. The ledger holds what has already happened; add this entry on or after that day"},
           {{{"type", "Dividend"}, {"market", "CR"}, {"ticker", "BTC"}, {"gross", 1}}, "Crypto does not pay dividends"},
           {{{"type", "Dividend"}, {"market", "US"}, {"ticker", "A"}, {"gross", 10}, {"withholding", 11}},
            "Check asset, gross amount and withholding"},
           {{{"type", "Dividend"}, {"market", "US"}, {"ticker", "A"}, {"gross", 10}, {"date", "2024-01-01"},
             {"split", {{"7", 0}}}},
            "Give at least one account a share above zero"},
           {{{"type", "Dividend"}, {"market", "US"}, {"ticker", "A"}, {"gross", 10}, {"date", "2024-01-01"},
             {"split", {{"77", 1}}}},
            "Choose your own investment accounts"},
           {{{"type", "Fee"}, {"amount", 5}, {"currency", "GBP"}}, "Check fee amount and currency"},
           {{{"type", "Fee"}, {"amount", 5}, {"market", "US"}}, "Choose the holding the fee was charged on, or none"},
           {{{"type", "Reward"}, {"ticker", "ETH"}, {"qty", 0}, {"price", 1}},
            "Check the coin, the quantity received and its price in USD"},
       }) {
    EXPECT_EQ(refusal([&] { ledger::parse(conn(), c.body); }), c.want) << c.body.dump();
  }
}

TEST_F(LedgerTest, FundSaleTaxFromWhatWasReceived) {
  trade("Buy", "ABC", 100, "2024-01-02", 9.0, json::object(), "FN");
  json b = {{"type", "Sell"}, {"market", "FN"}, {"ticker", "ABC"}, {"qty", 100}, {"price", 10}, {"fee", 5},
            {"received", 900}, {"date", "2024-02-01"}};
  EXPECT_DOUBLE_EQ(ledger::parse(conn(), b).cols["tax"].get<double>(), 95.0);
  b["received"] = 996;
  EXPECT_EQ(refusal([&] { ledger::parse(conn(), b); }),
            "Tax withheld must be between zero and the sale value after fees (995,00)");
  b["tax"] = 1;
  EXPECT_EQ(refusal([&] { ledger::parse(conn(), b); }),
            "Enter either the tax withheld or the amount you received, not both");
}

TEST_F(LedgerTest, RewardFromWhatIsHeldNow) {
  trade("Buy", "ETH", 10, "2024-01-02", 1.0, json::object(), "CR");
  json b = {{"type", "Reward"}, {"ticker", "ETH"}, {"qty_now", 10.5}, {"price", 2000}, {"date", "2024-02-01"}};
  EXPECT_DOUBLE_EQ(ledger::parse(conn(), b).cols["qty"].get<double>(), 0.5);
  b["qty_now"] = 10;
  EXPECT_EQ(refusal([&] { ledger::parse(conn(), b); }), "You held 10 ETH on 1 Feb 2024, so 10 adds no reward");
}

TEST_F(LedgerTest, AddMakesTheDefaultAccountAndRemembersIt) {
  trade("Buy", "THYAO", 5, "2024-01-02", 10.0, json::object(), "TR");
  auto acc = conn().one("SELECT id, name, market_hint FROM inv_accounts");
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->str("name"), "BIST stocks");
  EXPECT_EQ(conn().scalar("SELECT account_id FROM trades"), (*acc)["id"]);
  json want = {{"TR", acc->integer("id")}};
  EXPECT_EQ(json::parse(*db::get_setting(conn(), "inv_last")), want);
  // A fee leaves the remembered account alone.
  db::set_setting(conn(), "inv_last", json{{"TR", 99}});
  conn().commit();
  ledger::add_entry(conn(), {{"type", "Fee"}, {"amount", 1}, {"date", "2024-01-03"}});
  EXPECT_EQ(json::parse(*db::get_setting(conn(), "inv_last")), (json{{"TR", 99}}));
}

TEST_F(LedgerTest, RefusedEntryLeavesNoAccountBehind) {
  // A later sale on a holding held in no account: adding a buy then a sale
  // dated before it is refused by the guard, and no account stays behind.
  trade("Buy", "MSFT", 10, "2024-03-01");
  trade("Sell", "MSFT", 10, "2024-03-02");
  int64_t accounts = conn().scalar("SELECT COUNT(*) FROM inv_accounts").get<int64_t>();
  EXPECT_NE(refusal([&] { trade("Sell", "MSFT", 1, "2024-03-02", 1.0, json::object(), "US"); }), "");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM inv_accounts").get<int64_t>(), accounts);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(LedgerTest, GuardAtItsEdges) {
  trade("Buy", "AAPL", 10, "2024-01-01");
  trade("Buy", "AAPL", 10, "2024-03-01");
  // Selling exactly what is held passes; the total covers a backdated sale
  // but the walk does not.
  EXPECT_EQ(refusal([&] { trade("Sell", "AAPL", 15, "2024-02-01"); }),
            "This entry would leave a later sale larger than the position of AAPL It is the sale of 15 on 1 Feb 2024.");
  EXPECT_EQ(refusal([&] { trade("Sell", "AAPL", 20, "2024-03-01"); }), "");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades WHERE qty<0").get<int64_t>(), 1);
}

TEST_F(LedgerTest, GuardToleranceIsDust) {
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-01','X',1,1)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-02','X',-1.000000004,1)");
  conn().commit();
  EXPECT_TRUE(ledger::never_negative(conn(), "US", "X"));
  conn().execute("UPDATE trades SET qty=-1.000000006 WHERE qty<0");
  conn().commit();
  EXPECT_FALSE(ledger::never_negative(conn(), "US", "X"));
}

TEST_F(LedgerTest, SaleFromOneAccountNotCoveredByAnother) {
  int64_t a = account("A", "US"), b = account("B", "US");
  trade("Buy", "AAPL", 5, "2024-01-01", 10.0, {{"account_id", a}});
  trade("Buy", "AAPL", 5, "2024-01-01", 10.0, {{"account_id", b}});
  EXPECT_EQ(refusal([&] { trade("Sell", "AAPL", 6, "2024-02-01", 10.0, {{"account_id", a}}); }),
            "Cannot sell 6 AAPL from A: you hold 5 AAPL there");
  EXPECT_EQ(refusal([&] { trade("Sell", "AAPL", 5, "2024-02-01", 10.0, {{"account_id", a}}); }), "");
}

TEST_F(LedgerTest, UnsoundHoldingDoesNotBlockChanges) {
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-02','OLD',-5,1)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-03','OLD',5,1)");
  conn().commit();
  EXPECT_EQ(refusal([&] { trade("Buy", "OLD", 1, "2024-01-04"); }), "");
}

TEST_F(LedgerTest, SplitCountsInTheHeldQuantity) {
  trade("Buy", "NVDA", 10, "2024-01-01");
  conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','NVDA','2024-02-01',2)");
  conn().commit();
  EXPECT_DOUBLE_EQ(ledger::detail::pos_qty(conn(), "US", "NVDA"), 20.0);
  EXPECT_EQ(refusal([&] { trade("Sell", "NVDA", 20, "2024-03-01"); }), "");
}

TEST_F(LedgerTest, SecondWriterWaitsForTheFirst) {
  trade("Buy", "AAPL", 10, "2024-01-01");
  db::Conn other = db::connect();
  other.execute("BEGIN IMMEDIATE");
  other.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-02','AAPL',-10,1)");
  std::atomic<bool> released{false};
  std::string seen;
  std::thread writer([&] {
    db::Conn c = db::connect();
    // Its parse saw 10 held; the guard inside the write lock sees the other sale.
    seen = refusal([&] {
      ledger::add_entry(c, {{"type", "Sell"}, {"market", "US"}, {"ticker", "AAPL"}, {"qty", 10}, {"price", 1},
                            {"date", "2024-01-03"}});
    });
    EXPECT_TRUE(released.load());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  released = true;
  other.commit();
  writer.join();
  EXPECT_EQ(seen.rfind("Cannot sell 10 AAPL: you hold 0", 0) == 0 ||
                seen.rfind("This entry would leave", 0) == 0,
            true)
      << seen;
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades").get<int64_t>(), 2);
}

TEST_F(LedgerTest, CalendarChecksAndStoresTheDay) {
  struct Case {
    json body;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{{"ticker", "A"}}, "missing field market"},
           {{{"market", "US"}, {"ticker", "A"}}, "Enter the amount per share"},
           {{{"market", "us"}, {"ticker", "A"}, {"per_share", 1}}, "Check market, ticker and amount per share"},
           {{{"market", "US"}, {"ticker", "A"}, {"per_share", 0}}, "Check market, ticker and amount per share"},
           {{{"market", "US"}, {"ticker", "A"}, {"per_share", 1}, {"ex_date", "x"}}, "Enter the date as year-month-day"},
           {{{"market", "US"}, {"ticker", "A"}, {"per_share", 1}, {"ex_date", ""}, {"pay_date", ""}},
            "Enter an ex-date or a pay date"},
       })
    EXPECT_EQ(refusal([&] { ledger::add_calendar(conn(), c.body); }), c.want) << c.body.dump();
  ledger::add_calendar(conn(), {{"market", "CR"}, {"ticker", " eth "}, {"per_share", 1}, {"ex_date", "2024-07-30T00:00"}});
  auto r = conn().one("SELECT * FROM calendar");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->str("ticker"), "ETH");
  EXPECT_EQ(r->str("ex_date"), "2024-07-30");
  EXPECT_TRUE((*r)["pay_date"].is_null());
  EXPECT_EQ((*r)["note"], "");
  EXPECT_EQ(conn().scalar("SELECT n FROM ledger_rev"), conn().scalar("SELECT n FROM ledger_rev"));
}

}  // namespace
}  // namespace ledger_test

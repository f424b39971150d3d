#include <gtest/gtest.h>

#include <string>

#include "core/cache.hpp"
#include "history/returns.hpp"
#include "test_ledger_fixture.hpp"

namespace {

using ledger_test::json;

// Today is 2024-06-30. The dollar is 30 lira, 32 from 2024-02-05 on; the euro 33.
class RegisterTest : public ledger_test::LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    for (const char* d : {"2024-01-01", "2024-01-08", "2024-01-15", "2024-01-22", "2024-01-29"}) rate(d, 30);
    for (const char* d : {"2024-02-05", "2024-02-12", "2024-02-19", "2024-02-26"}) rate(d, 32);
    conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',32,'2024-06-30'),"
                   "('FX','EURTRY',33,'2024-06-30')");
    conn().commit();
  }
  void rate(const char* day, double usd) {
    conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY',?,?),"
                   "('FX','EURTRY',?,33)",
                   {day, usd, day});
  }
  int64_t account(const char* bucket, const char* currency) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES(?,?,?,0)", {bucket, bucket, currency});
    return conn().last_insert_rowid();
  }
  void entry(int64_t acct, const char* date, double amount, const json& kind = nullptr, const json& price = nullptr,
             int automatic = 0) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount, price, kind, auto) VALUES(?,?,?,?,?,?)",
                   {acct, date, amount, price, kind, automatic});
  }
  void raw_trade(const char* market, const char* tk, const char* date, double qty, double price, double fee = 0,
                 double tax = 0, int income = 0, int moved = 0) {
    conn().execute(
        "INSERT INTO trades(market, ticker, date, qty, price, fee, tax, income, moved) VALUES(?,?,?,?,?,?,?,?,?)",
        {market, tk, date, qty, price, fee, tax, income, moved});
  }
  returns::Register reg() {
    conn().commit();
    return *returns::register_of(conn());
  }
};

void expect_rows(const returns::Register& got, const returns::Register& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].date, want[i].date) << i;
    EXPECT_EQ(got[i].what, want[i].what) << i;
    EXPECT_NEAR(got[i].amount_try, want[i].amount_try, 1e-9) << i;
    EXPECT_NEAR(got[i].amount_usd, want[i].amount_usd, 1e-9) << i;
  }
}

// A small ledger worked by hand; every row not listed gives no flow. Sale
// money is not kept at the broker here, so no cash is tracked.
TEST_F(RegisterTest, FlowsOfASmallLedgerWorkedByHand) {
  db::set_setting(conn(), "sale_cash", "\"off\"");
  int64_t bank = account("BANK", "TRY"), gold = account("GOLD", "GR"), bes = account("BES", "TRY");
  int64_t home = account("PROPERTY", "TRY"), plan = account("US_RET", "USD");
  entry(bank, "2024-01-05", 1000);                        // cash +1000
  entry(bank, "2024-01-05T10:00:00", 10, "interest");    // interest: no flow
  entry(bank, "2024-01-05", -200, "transfer");            // own move: no flow
  entry(bank, "2024-01-05", -50, "exchange");
  entry(bank, "2024-01-05", -3, "fee");
  entry(bank, "2024-01-06", 500, "opening");              // opening +500
  entry(bank, "2024-01-06", 40, nullptr, nullptr, 1);     // an automatic cash entry is a flow
  entry(bank, "2024-01-06", 700, "rent");                 // rent received: cash +700
  entry(bank, "2024-01-06", 0);                           // nothing moved
  entry(gold, "2024-01-07", 10, nullptr, 2000);           // metal 20,000
  entry(gold, "2024-01-07", 5);                           // no price: nothing
  entry(gold, "2024-01-07", 2, "opening", 1500);          // opening 3,000
  entry(bes, "2024-01-07", 900);
  entry(home, "2024-01-07", 5000000);
  entry(plan, "2024-01-08", 12345, nullptr, nullptr, 1);  // statement value: no flow
  entry(plan, "2024-01-08", 100);                         // deposit: cash $100
  raw_trade("US", "ABC", "2024-01-10", 10, 5, 1);         // +51 USD
  raw_trade("US", "ABC", "2024-02-06", -10, 6, 1, 2);     // -57 USD
  raw_trade("CR", "BTC", "2024-01-10", 1, 0.5, 0, 0, 1);  // reward: nothing
  raw_trade("FN", "AFT", "2024-01-10", 10, 2, 0, 0, 0, 1);// fund move: nothing
  raw_trade("XX", "ODD", "2024-01-10", 1, 7);             // unknown market: TRY
  conn().execute("INSERT INTO bonds(ticker, currency) VALUES('EUB','EUR'), ('USB','USD')");
  raw_trade("EB", "EUB", "2024-01-10", 100, 0.98);        // 98 EUR
  raw_trade("EB", "USB", "2024-01-10", 100, 0.5);         // 50 USD
  conn().execute("INSERT INTO dividends(market, ticker, pay_date, amount, source) VALUES"
                 "('US','ABC','2024-02-05',80,'manual'),('US','ABC',NULL,9,'manual'),"
                 "('US','ABC','',9,'manual'),('US','ABC','2024-02-05',9,'import-annual')");
  conn().execute("INSERT INTO fees(date, amount, currency) VALUES('2024-02-06',5,''),('2024-02-06',2,'USD'),"
                 "('2024-02-06',NULL,'USD')");
  expect_rows(reg(), {
                         {"2024-01-05", 1000, 1000.0 / 30, "cash"},
                         {"2024-01-06", 500, 500.0 / 30, "opening"},
                         {"2024-01-06", 40, 40.0 / 30, "cash"},
                         {"2024-01-06", 700, 700.0 / 30, "cash"},
                         {"2024-01-07", 20000, 20000.0 / 30, "metal"},
                         {"2024-01-07", 3000, 3000.0 / 30, "opening"},
                         {"2024-01-08", 3000, 100, "cash"},
                         {"2024-01-10", 51 * 30, 51, "trade"},
                         {"2024-01-10", 7, 7.0 / 30, "trade"},
                         {"2024-01-10", 98 * 33, 98.0 * 33 / 30, "trade"},
                         {"2024-01-10", 50 * 30, 50, "trade"},
                         {"2024-02-05", -80 * 32, -80, "income"},
                         {"2024-02-06", -57 * 32, -57, "trade"},
                         {"2024-02-06", 5, 5.0 / 32, "fee"},
                         {"2024-02-06", 2 * 32, 2, "fee"},
                     });
}

// Paid from a broker cash account, a purchase is a trade in and a settled
// movement out on the same day: they cancel when netted by day.
TEST_F(RegisterTest, TrackedCashCancelsTheTrade) {
  int64_t cash = account("US_CASH", "USD");
  db::set_setting(conn(), "cash_pay", json{{"US", {{"account", cash}, {"since", "2024-01-01"}}}});
  raw_trade("US", "ABC", "2024-01-10", 10, 5, 1);
  auto r = reg();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].what, "trade");
  EXPECT_EQ(r[1].what, "settled");
  EXPECT_NEAR(r[0].amount_usd, 51, 1e-9);
  EXPECT_NEAR(r[0].amount_try + r[1].amount_try, 0, 1e-9);
  EXPECT_NEAR(r[0].amount_usd + r[1].amount_usd, 0, 1e-9);
}

TEST_F(RegisterTest, SharedWithinOneDataVersionAndFreshAfterAChange) {
  raw_trade("US", "ABC", "2024-01-10", 10, 5);
  conn().commit();
  {
    cache::reading mark(cache::version());
    auto a = returns::register_of(conn());
    auto b = returns::register_of(conn());
    EXPECT_EQ(a.get(), b.get());
    ASSERT_EQ(a->size(), 1u);
  }
  raw_trade("US", "ABC", "2024-01-11", 1, 5);
  conn().commit();
  cache::reading mark(cache::version());
  EXPECT_EQ(returns::register_of(conn())->size(), 2u);
}

}  // namespace

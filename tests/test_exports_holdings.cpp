// The holdings report against the holdings table the Holdings screen shows.
#include <gtest/gtest.h>

#include "exports/exporter.hpp"
#include "testutil.hpp"
#include "valuation/calc.hpp"

namespace {

using exporter::json;

class HoldingsReport : public testutil::DayTest {
 protected:
  void trade(const char* market, const char* ticker, double qty, double price) {
    conn().execute("INSERT INTO trades(market, ticker, date, qty, price) VALUES(?,?,'2024-05-02',?,?)",
                   {market, ticker, qty, price});
  }
  void quote(const char* market, const char* sym, double price) {
    conn().execute("INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source) VALUES(?,?,?,?,'s')",
                   {market, sym, price, "2025-07-15T10:30:00"});
  }
  void account(const char* kind, const char* label, const char* cur, double amount) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES(?,?,?,?,'2025-01-01')",
                   {kind, label, cur, amount});
  }
  void debt(const char* name, const char* cur, double owed) {
    conn().execute(
        "INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) VALUES('loan',?,?,?,'2025-07-01',0,0)",
        {name, cur, owed});
  }
  // The report row whose Asset cell is `asset`.
  static const std::vector<json>* find(const std::vector<std::vector<json>>& rows, const json& asset) {
    for (const auto& r : rows)
      if (r[1] == asset) return &r;
    return nullptr;
  }
  static double cell(const std::vector<json>& r, size_t i) { return r[i].is_number() ? r[i].get<double>() : NAN; }
};

TEST_F(HoldingsReport, EmptyIsTheTotalAlone) {
  auto rows = exporter::holdings_rows(conn());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "Total");
  EXPECT_EQ(rows[0][8], 0.0);
  EXPECT_EQ(rows[0][9], 0.0);
  EXPECT_EQ(rows[0][10], "");
}

TEST_F(HoldingsReport, AgreesWithTheHoldingsTable) {
  quote("FX", "USDTRY", 30.0);
  quote("FX", "EURTRY", 33.0);
  trade("TR", "THYAO", 100, 250);
  quote("TR", "THYAO", 300.0);
  trade("TR", "ASELS", 10, 50);
  quote("TR", "ASELS", 60.0);
  trade("US", "NOPRICE", 1.234567891, 12.3456789);
  conn().execute(
      "INSERT INTO bonds(ticker, name, currency, coupon_rate, frequency, maturity) "
      "VALUES('EUB','x','USD',0.06,2,'2030-01-15')");
  trade("EB", "EUB", 1000, 0.9712);
  quote("EB", "EUB", 0.98);
  account("USD_DEMAND", "Dollars", "USD", 100);
  account("TRY_DEMAND", "Lira", "TRY", 5000);
  debt("Car", "USD", 1000);
  debt("Almost paid", "TRY", 0.004);
  conn().commit();

  auto h = calc::holdings(conn());
  auto rows = exporter::holdings_rows(conn());
  // One row per holding, the total, the debt owed and net worth.
  ASSERT_EQ(rows.size(), h->rows.size() + 3);
  for (const auto& r : h->rows) {
    json asset = r.value("kind", json()) == "stock" ? r.value("ticker", json()) : r.value("label", json());
    const auto* got = find(rows, asset);
    ASSERT_TRUE(got) << asset;
    if (r.value("missing_price", json()) == true) continue;
    EXPECT_NEAR(cell(*got, 8), r.value("value_try", NAN), 0.005) << asset;
    EXPECT_NEAR(cell(*got, 9), r.value("value_usd", NAN), 0.005) << asset;
    EXPECT_NEAR(cell(*got, 10), r.value("weight", NAN) * 100, 0.005) << asset;
  }
  // Groups in their order, largest first within one.
  std::vector<json> order;
  for (size_t i = 0; i < h->rows.size(); ++i) order.push_back(rows[i][1]);
  EXPECT_EQ(order, (std::vector<json>{"THYAO", "ASELS", "NOPRICE", "EUB", "Lira", "Dollars"}));

  const auto& bond = *find(rows, "EUB");
  EXPECT_EQ(bond[2], "Eurobond");
  EXPECT_EQ(bond[4], 1000);
  EXPECT_EQ(bond[5], 97.12);
  EXPECT_EQ(bond[6], 98.0);
  EXPECT_EQ(bond[16], "2025-07-15 10:30:00");

  const auto& none = *find(rows, "NOPRICE");
  EXPECT_EQ(none[4], 1.23456789);
  EXPECT_EQ(none[5], 12.345679);
  for (size_t i : {6, 7, 8, 9, 10, 12, 13}) EXPECT_EQ(none[i], "") << i;
  EXPECT_EQ(none[16], "no price");

  const auto& total = rows[h->rows.size()];
  EXPECT_EQ(total[0], "Total");
  EXPECT_NEAR(cell(total, 8), h->total_try, 0.005);
  EXPECT_EQ(total[10], 100.0);
  const auto& owed = rows[h->rows.size() + 1];
  EXPECT_EQ(owed[0], "Debts");
  EXPECT_EQ(owed[1], "Car");
  EXPECT_EQ(owed[2], "Loan");
  EXPECT_EQ(owed[7], -1000.0);
  EXPECT_EQ(owed[8], -30000.0);
  EXPECT_EQ(owed[9], -1000.0);
  const auto& net = rows.back();
  EXPECT_EQ(net[0], "Net worth");
  EXPECT_NEAR(cell(net, 8), h->total_try - 30000, 0.005);
}

}  // namespace

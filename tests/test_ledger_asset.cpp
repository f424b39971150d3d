// The asset window and the entry preview.
#include "test_ledger_fixture.hpp"

namespace ledger_test {
namespace {

TEST_F(LedgerTest, AssetWindowWalksTheTrades) {
  int64_t b = trade("Buy", "AAPL", 10, "2024-01-01", 10.0);
  conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','AAPL','2024-02-01',2)");
  conn().execute("INSERT INTO dividends(market, ticker, year, amount, source) VALUES('US','AAPL',2023,5,'import-annual')");
  conn().execute("INSERT INTO dividends(market, ticker, pay_date, amount, source) VALUES('US','AAPL','2024-03-01',2,'manual')");
  conn().execute("INSERT INTO dividends(market, ticker, year, amount, source) VALUES('US','AAPL',2022,9,'import-month')");
  conn().commit();
  int64_t s = trade("Sell", "AAPL", 20, "2024-03-01", 6.0);
  json w = ledger::asset_detail(conn(), "US", "aapl");
  EXPECT_EQ(w["ticker"], "AAPL");
  EXPECT_TRUE(w["position"].is_null());
  EXPECT_EQ(w["closed"]["ticker"], "AAPL");
  const json& tx = w["transactions"];
  ASSERT_GE(tx.size(), 3u);
  EXPECT_EQ(tx[0]["id"], s);  // same day as the dividend: higher id first
  const json* buy = nullptr;
  for (const auto& r : tx)
    if (r["kind"] == "trade" && r["id"] == b) buy = &r;
  ASSERT_TRUE(buy);
  EXPECT_EQ((*buy)["adj_qty"], 20.0);
  EXPECT_EQ((*buy)["adj_price"], 5.0);
  EXPECT_TRUE((*buy)["realized"].is_null());
  EXPECT_EQ(tx[0]["qty_after"], 0.0);
  EXPECT_TRUE(tx[0]["avg_after"].is_null());
  EXPECT_EQ(tx[0]["realized"], 20.0);
  EXPECT_EQ(w["dividends"], (json{{{"year", 2024}, {"net", 2.0}}, {{"year", 2023}, {"net", 5.0}}}));
  EXPECT_EQ(refusal([&] { ledger::asset_detail(conn(), "US", "NONE"); }), "Unknown asset");
}

TEST_F(LedgerTest, PreviewShowsThePositionAfterTheEntry) {
  trade("Buy", "AAPL", 10, "2024-01-01", 5.0);
  json body = {{"type", "Buy"}, {"market", "US"}, {"ticker", "AAPL"}, {"qty", 10}, {"price", 5}, {"fee", 1},
               {"date", "2024-02-01"}};
  json p = ledger::preview(conn(), body);
  EXPECT_EQ(p["cash"], -51.0);
  EXPECT_EQ(p["qty"], 20.0);
  EXPECT_TRUE(p["entry_realized"].is_null());
  body["type"] = "Sell";
  body["qty"] = 10;
  p = ledger::preview(conn(), body);
  EXPECT_EQ(p["qty"], 0.0);
  EXPECT_TRUE(p["avg_cost"].is_null());
  body["qty"] = 5;
  body["date"] = "2023-12-01";
  EXPECT_EQ(refusal([&] { ledger::preview(conn(), body); }), "On 1 Dec 2023 this would sell more AAPL than you hold");
  EXPECT_EQ(refusal([&] {
              ledger::preview(conn(), {{"type", "Fee"}, {"amount", 1}, {"date", "2024-01-01"}});
            }),
            "Preview is only for buys and sells");
  trade("Buy", "ETH", 20, "2024-01-01", 1.0, json::object(), "CR");
  json reward = {{"type", "Reward"}, {"ticker", "ETH"}, {"price", 1}, {"qty_now", 25}, {"date", "2024-01-02"}};
  p = ledger::preview(conn(), reward);
  EXPECT_EQ(p["cash"], 0.0);
  EXPECT_EQ(p["held_before"], 20.0);
}

TEST_F(LedgerTest, PreviewAppliesLaterSplitsLikeTheSavedEntry) {
  conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','NVDA','2024-02-01',2)");
  conn().commit();
  json body = {{"type", "Buy"}, {"market", "US"}, {"ticker", "NVDA"}, {"qty", 10}, {"price", 50}, {"date", "2024-01-01"}};
  json p = ledger::preview(conn(), body);
  ledger::add_entry(conn(), body);
  json w = ledger::asset_detail(conn(), "US", "NVDA");
  EXPECT_EQ(p["qty"], w["position"]["qty"]);
  EXPECT_EQ(p["qty"], 20.0);
  EXPECT_EQ(p["entry_qty"], 10.0);
}

TEST_F(LedgerTest, PreviewOfAFundSaleEstimatesItsTax) {
  trade("Buy", "ABC", 10, "2024-01-01", 5.0, json::object(), "FN");
  json body = {{"type", "Sell"}, {"market", "FN"}, {"ticker", "ABC"}, {"qty", 5}, {"price", 6}, {"date", "2024-02-01"}};
  json p = ledger::preview(conn(), body);
  ASSERT_TRUE(p.contains("tax_estimate"));
  EXPECT_TRUE(p["tax_estimate"].is_null());
  body["type"] = "Buy";
  EXPECT_FALSE(ledger::preview(conn(), body).contains("tax_estimate"));
}

}  // namespace
}  // namespace ledger_test

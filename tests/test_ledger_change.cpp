// Changing, deleting and putting back entries; moving trades and shares.
#include "valuation/calc.hpp"
#include "test_ledger_fixture.hpp"

namespace ledger_test {
namespace {

json sell_body(double qty, const char* date = "2024-03-01") {
  return {{"type", "Sell"}, {"market", "US"}, {"ticker", "AAPL"}, {"qty", qty}, {"price", 12}, {"date", date}};
}

TEST_F(LedgerTest, ChangeKeepsIdentityAndMovesUpdated) {
  int64_t id = trade("Buy", "AAPL", 10, "2024-01-01");
  conn().execute("UPDATE trades SET acquired='2023-01-01', updated='2000-01-01T00:00:00' WHERE id=?", {id});
  conn().commit();
  auto before = conn().one("SELECT * FROM trades WHERE id=?", {id})->object();
  json b = {{"type", "Buy"}, {"market", "US"}, {"ticker", "AAPL"}, {"qty", 10}, {"price", 11}, {"date", "2024-01-01"}};
  json r = ledger::update_entry(conn(), "trade", id, b);
  EXPECT_EQ(r["id"], id);
  EXPECT_EQ(r["before"]["row"], before);
  auto after = conn().one("SELECT * FROM trades WHERE id=?", {id})->object();
  for (const char* k : {"created", "uid", "acquired", "moved"}) EXPECT_EQ(after[k], before[k]) << k;
  EXPECT_NE(after["updated"], before["updated"]);
  EXPECT_DOUBLE_EQ(after["price"].get<double>(), 11.0);
}

TEST_F(LedgerTest, ChangingASaleMeasuresItWithoutItsOwnOldVersion) {
  trade("Buy", "AAPL", 10, "2024-01-01");
  int64_t s = ledger::add_entry(conn(), sell_body(10))["id"].get<int64_t>();
  EXPECT_EQ(refusal([&] { ledger::update_entry(conn(), "trade", s, sell_body(10, "2024-03-02")); }), "");
  EXPECT_EQ(refusal([&] { ledger::update_entry(conn(), "trade", s, sell_body(11)); }),
            "Cannot sell 11 AAPL: you hold 10");
}

TEST_F(LedgerTest, ChangeThatBreaksAHoldingIsRefusedAndLeavesIt) {
  int64_t buy = trade("Buy", "AAPL", 10, "2024-01-01");
  ledger::add_entry(conn(), sell_body(8));
  json snap = snapshot();
  json shrink = {{"type", "Buy"}, {"market", "US"}, {"ticker", "AAPL"}, {"qty", 5}, {"price", 10}, {"date", "2024-01-01"}};
  EXPECT_EQ(refusal([&] { ledger::update_entry(conn(), "trade", buy, shrink); }),
            "This change would leave a later sale larger than the position of AAPL It is the sale of 8 on 1 Mar 2024.");
  json div = {{"type", "Dividend"}, {"market", "US"}, {"ticker", "AAPL"}, {"gross", 5}, {"date", "2024-01-01"}};
  EXPECT_NE(refusal([&] { ledger::update_entry(conn(), "trade", buy, div); }), "");
  EXPECT_EQ(refusal([&] { ledger::delete_entry(conn(), "trade", buy); }),
            "Deleting this entry would leave a later sale larger than the position of AAPL It is the sale of 8 on 1 Mar 2024.");
  EXPECT_EQ(snapshot(), snap);
  EXPECT_EQ(refusal([&] { ledger::delete_entry(conn(), "fee", 42); }), "Entry not found");
}

TEST_F(LedgerTest, DeleteAndRestoreLeaveTheLedgerAsBefore) {
  trade("Buy", "AAPL", 10, "2024-01-01");
  int64_t s = ledger::add_entry(conn(), sell_body(4))["id"].get<int64_t>();
  int64_t f = ledger::add_entry(conn(), {{"type", "Fee"}, {"amount", 3}, {"date", "2024-02-01"}})["id"].get<int64_t>();
  json snap = snapshot();
  json row = ledger::delete_entry(conn(), "trade", s);
  json frow = ledger::delete_entry(conn(), "fee", f);
  EXPECT_TRUE(row.contains("uid") && row.contains("created"));
  ledger::restore_entry(conn(), "fee", frow);
  ledger::restore_entry(conn(), "trade", row);
  EXPECT_EQ(snapshot(), snap);
  // Putting the same row back again writes the same row under its id.
  ledger::restore_entry(conn(), "trade", row);
  EXPECT_EQ(snapshot(), snap);
}

TEST_F(LedgerTest, RestoreNeverOverwritesAnotherLiveRow) {
  int64_t a = trade("Buy", "AAPL", 10, "2024-01-01");
  int64_t b = trade("Buy", "AAPL", 5, "2024-01-02");
  json row = ledger::delete_entry(conn(), "trade", a);
  // Another live row has come to carry the deleted row's identity.
  conn().execute("UPDATE trades SET uid=? WHERE id=?", {row["uid"], b});
  conn().commit();
  json snap = snapshot();
  EXPECT_EQ(refusal([&] { ledger::restore_entry(conn(), "trade", row); }),
            "This can no longer be undone. Add the entry again instead.");
  EXPECT_EQ(snapshot(), snap);
}

TEST_F(LedgerTest, KindChangeAndItsUndoRoundTrip) {
  trade("Buy", "AAPL", 10, "2024-01-01");
  int64_t d = ledger::add_entry(conn(), {{"type", "Dividend"}, {"market", "US"}, {"ticker", "AAPL"}, {"gross", 5},
                                         {"date", "2024-02-01"}})["id"]
                  .get<int64_t>();
  json snap = snapshot();
  json r = ledger::update_entry(conn(), "dividend", d,
                                {{"type", "Buy"}, {"market", "US"}, {"ticker", "AAPL"}, {"qty", 1}, {"price", 5},
                                 {"date", "2024-02-01"}});
  EXPECT_EQ(r["kind"], "trade");
  EXPECT_EQ(conn().scalar("SELECT created FROM trades WHERE id=?", {r["id"]}), r["before"]["row"]["created"]);
  EXPECT_FALSE(conn().one("SELECT 1 FROM dividends WHERE id=?", {d}));
  ledger::restore_entry(conn(), "dividend", r["before"]["row"], {{"kind", r["kind"]}, {"id", r["id"]}});
  EXPECT_EQ(snapshot(), snap);
}

TEST_F(LedgerTest, RestoreChecksItsRow) {
  int64_t id = trade("Buy", "AAPL", 10, "2024-01-01");
  json row = ledger::delete_entry(conn(), "trade", id);
  struct Case {
    const char* key;
    json value;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"market", "XX", "Unknown market"},
           {"qty", "inf", "Qty must be an ordinary number, not inf"},
           {"date", "2024-13-01", "Enter the date as year-month-day"},
           {"ticker", "", "Enter the asset: a ticker or symbol such as THYAO, ASELS or BTC"},
       }) {
    json bad = row;
    bad[c.key] = c.value;
    EXPECT_EQ(refusal([&] { ledger::restore_entry(conn(), "trade", bad); }), c.want) << c.key;
  }
  EXPECT_EQ(refusal([&] { ledger::restore_entry(conn(), "loan", row); }), "Unknown kind of entry");
  EXPECT_EQ(refusal([&] { ledger::restore_entry(conn(), "trade", row, {{"kind", "fee"}}); }), "missing field id");
  // The untouched record still goes back.
  EXPECT_EQ(refusal([&] { ledger::restore_entry(conn(), "trade", row); }), "");
}

TEST_F(LedgerTest, RestoringASaleWithoutItsBuyIsGuarded) {
  int64_t buy = trade("Buy", "AAPL", 10, "2024-01-01");
  int64_t s = ledger::add_entry(conn(), sell_body(10))["id"].get<int64_t>();
  json srow = ledger::delete_entry(conn(), "trade", s);
  ledger::delete_entry(conn(), "trade", buy);
  EXPECT_EQ(refusal([&] { ledger::restore_entry(conn(), "trade", srow); }),
            "Putting this entry back would leave a later sale larger than the position of AAPL It is the sale of 10 "
            "on 1 Mar 2024.");
  EXPECT_FALSE(conn().one("SELECT 1 FROM trades"));
}

TEST_F(LedgerTest, MoveTradesAndPutThemBack) {
  int64_t a = account("A", "US"), b = account("B", "US");
  int64_t t1 = trade("Buy", "AAPL", 10, "2024-01-01", 10.0, {{"account_id", a}});
  int64_t t2 = trade("Sell", "AAPL", 4, "2024-02-01", 10.0, {{"account_id", a}});
  json snap = snapshot();
  EXPECT_EQ(refusal([&] { ledger::move_trades(conn(), {t1}, b); }),
            "This change would leave a later sale larger than the position of AAPL It is the sale of 4 on 1 Feb 2024. "
            "Choose that sale too.");
  EXPECT_EQ(refusal([&] { ledger::move_trades(conn(), {t1, 999}, b); }), "Entry not found");
  EXPECT_EQ(snapshot(), snap);
  json before = ledger::move_trades(conn(), {t2, std::to_string(t1), t1}, b);
  EXPECT_EQ(before, (json{{t1, a}, {t2, a}}));
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades WHERE account_id=?", {b}), 2);
  ledger::put_back_accounts(conn(), before);
  EXPECT_EQ(snapshot(), snap);
  EXPECT_EQ(refusal([&] { ledger::put_back_accounts(conn(), before); }),
            "This can no longer be undone. Add the entry again instead.");
}

TEST_F(LedgerTest, MovingPartOfAPurchaseSplitsItAndUndoJoinsIt) {
  int64_t a = account("A", "US"), b = account("B", "US");
  int64_t t = trade("Buy", "AAPL", 10, "2024-01-01", 10.0, {{"account_id", a}, {"fee", 5}});
  json snap = snapshot();
  auto figs = ledger::figures(conn(), "US", "AAPL");
  json m = ledger::move_shares(conn(), "US", "AAPL", a, b, 4);
  ASSERT_EQ(m["undo"].size(), 1u);
  EXPECT_EQ(m["undo"][0]["id"], t);
  EXPECT_EQ(m["undo"][0]["qty"], 10.0);
  EXPECT_EQ(m["undo"][0]["fee"], 5.0);
  EXPECT_FALSE(m.contains("all"));
  auto kept = conn().one("SELECT qty, fee FROM trades WHERE id=?", {t});
  auto made = conn().one("SELECT qty, fee, account_id, date, price FROM trades WHERE id=?", {m["undo"][0]["new"]});
  EXPECT_DOUBLE_EQ(kept->num("qty"), 6);
  EXPECT_DOUBLE_EQ(kept->num("fee"), 3);
  EXPECT_DOUBLE_EQ(made->num("qty"), 4);
  EXPECT_DOUBLE_EQ(made->num("fee"), 2);
  EXPECT_EQ(made->integer("account_id"), b);
  EXPECT_EQ(ledger::figures(conn(), "US", "AAPL"), figs);
  ledger::unmove_shares(conn(), m["undo"], m["from"]);
  json after = snapshot();
  // The split row is gone and the purchase has its quantity and fee back.
  EXPECT_EQ(after, snap);
}

TEST_F(LedgerTest, UndoOfAMoveRefusesRowsChangedSince) {
  int64_t a = account("A", "US"), b = account("B", "US");
  trade("Buy", "AAPL", 10, "2024-01-01", 10.0, {{"account_id", a}});
  json m = ledger::move_shares(conn(), "US", "AAPL", a, b, 4);
  conn().execute("UPDATE trades SET qty=3 WHERE id=?", {m["undo"][0]["new"]});
  conn().commit();
  EXPECT_EQ(refusal([&] { ledger::unmove_shares(conn(), m["undo"], m["from"]); }),
            "This can no longer be undone. Add the entry again instead.");
}

TEST_F(LedgerTest, MovingAWholeHoldingTakesItsSales) {
  int64_t a = account("A", "US"), b = account("B", "US");
  trade("Buy", "AAPL", 10, "2024-01-01", 10.0, {{"account_id", a}});
  trade("Sell", "AAPL", 5, "2024-03-01", 10.0, {{"account_id", a}});
  json snap = snapshot();
  json m = ledger::move_shares(conn(), "US", "AAPL", std::to_string(a), b, 5.000000001);
  EXPECT_EQ(m["all"], true);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades WHERE account_id=?", {b}), 2);
  ledger::unmove_shares(conn(), m["undo"], m["from"]);
  EXPECT_EQ(snapshot(), snap);
}

TEST_F(LedgerTest, MoveSharesRefusals) {
  int64_t a = account("A", "US"), b = account("B", "US");
  trade("Buy", "AAPL", 10, "2024-01-10", 10.0, {{"account_id", a}});
  trade("Buy", "AAPL", 10, "2024-02-10", 20.0, {{"account_id", a}});
  trade("Sell", "AAPL", 5, "2024-03-10", 20.0, {{"account_id", a}});
  json snap = snapshot();
  struct Case {
    json from, to, qty;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {a, b, "", "Enter Quantity"},
           {a, "x", 1, "Choose an open investment account"},
           {a, b, 0, "Quantity must be more than 0"},
           {a, a, 1, "Choose two different accounts"},
           {a, 999, 1, "Choose an open investment account"},
           {a, b, 16, "That account holds 15 AAPL"},
           {b, a, 1, "That account holds 0 AAPL"},
           {a, b, 12,
            "Moving only part of it would change its cost, because an earlier sale stays behind in that account. "
            "Move all 15 shares, or choose the entries to move in the Ledger."},
       })
    EXPECT_EQ(refusal([&] { ledger::move_shares(conn(), "US", "AAPL", c.from, c.to, c.qty); }), c.want)
        << c.qty.dump();
  EXPECT_EQ(snapshot(), snap);
}

}  // namespace
}  // namespace ledger_test

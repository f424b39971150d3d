// Fund withholding profiles, purchase lots, the tax estimate, and moving old
// fund accounts into fund holdings with its undo.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "bonds/funds.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "text/numfmt.hpp"
#include "test_accounts_fixture.hpp"
#include "testutil.hpp"

namespace {

using funds::json;

using accounts_test::refusal;

class FundTest : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(checks::day("2026-03-13"));
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ConnTest::TearDown();
  }
  int64_t buy(const char* tk, double qty, const char* date, double price, double fee = 0,
              const json& extra = json::object()) {
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('FN',?,?,?,?,?)",
                   {date, tk, qty, price, fee});
    int64_t id = conn().last_insert_rowid();
    for (const auto& [k, v] : extra.items()) {
      // Column names come from the test's own literals.
      conn().execute("UPDATE trades SET " + k + "=? WHERE id=?", {v, id});
    }
    conn().commit();
    return id;
  }
  void quote(const char* tk, double price, const char* source = "tefas") {
    conn().execute("INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source, manual) "
                   "VALUES('FN',?,?,'2026-03-12T10:00:00',?,0)",
                   {tk, price, source});
    conn().commit();
  }
  json quote_row(const char* tk) {
    auto r = conn().one("SELECT price, source, manual FROM quotes WHERE market='FN' AND symbol=?", {tk});
    return r ? r->object() : json(nullptr);
  }
  // An old fund account with entries summing to `amount`; `cached` stands
  // in the balance column when given.
  int64_t fund_account(const char* type, const char* label, const char* cur, double amount,
                       std::optional<double> cached = std::nullopt) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES(?,?,?,?,?)",
                   {type, label, cur, cached.value_or(amount), "2025-01-01T00:00:00"});
    int64_t id = conn().last_insert_rowid();
    conn().execute("INSERT INTO account_tx(account_id, date, amount, note, created) VALUES(?,?,?,?,?)",
                   {id, "2024-01-02", amount, "opening", "2024-01-02T00:00:00"});
    conn().commit();
    return id;
  }
  void usd_rate(double r) {
    conn().execute("INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source) "
                   "VALUES('FX','USDTRY',?,'2026-03-13T09:00:00','test')",
                   {r});
    conn().commit();
  }
  double balance(int64_t id) { return conn().scalar("SELECT amount FROM balances WHERE id=?", {id}).get<double>(); }
  size_t backups() { return db::list_backups().size(); }
};

// ---- Profiles --------------------------------------------------------------

TEST_F(FundTest, SetProfileReadsRatesAndStoresUnderTheCodeInCapitals) {
  struct Case { json body; json want_new; json want_old; };
  for (const Case& c : std::initializer_list<Case>{
           {{{"kind", "other"}, {"rate_new", ""}, {"rate_old", 0.1}}, nullptr, 0.1},
           {{{"kind", "other"}, {"rate_new", 1}}, 1.0, nullptr},
           {{{"kind", "other"}, {"rate_new", "0.15"}, {"rate_old", 0}}, 0.15, 0.0},
           {{{"kind", "equity"}, {"rate_new", nullptr}, {"rate_old", nullptr}}, nullptr, nullptr}}) {
    json p = funds::set_profile(conn(), "abc", c.body);
    EXPECT_EQ(p, (json{{"ticker", "ABC"}, {"kind", c.body["kind"]}, {"rate_new", c.want_new}, {"rate_old", c.want_old}}))
        << c.body.dump();
    EXPECT_EQ(funds::profile(conn(), "Abc"), p);
  }
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM fund_tax"), 1);
}

TEST_F(FundTest, SetProfileRefusalsKeepTheStoredRow) {
  funds::set_profile(conn(), "ABC", {{"kind", "other"}, {"rate_new", 0.1}, {"rate_old", 0.05}});
  struct Case { json body; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {{{"rate_new", 0.1}}, "Choose the kind of fund"},
           {{{"kind", "OTHER"}, {"rate_new", 0.1}}, "Choose the kind of fund"},
           {{{"kind", "other"}, {"rate_new", 1.5}}, "A withholding rate is between 0% and 100%"},
           {{{"kind", "other"}, {"rate_new", 0.1}, {"rate_old", -0.1}}, "A withholding rate is between 0% and 100%"},
           {{{"kind", "other"}, {"rate_new", "abc"}}, "Enter the withholding rate as a number"},
           {{{"kind", "other"}, {"rate_new", true}}, "Enter the withholding rate"}}) {
    EXPECT_EQ(refusal([&] { funds::set_profile(conn(), "abc", c.body); }), c.want) << c.body.dump();
  }
  EXPECT_EQ(funds::profile(conn(), "ABC"),
            (json{{"ticker", "ABC"}, {"kind", "other"}, {"rate_new", 0.1}, {"rate_old", 0.05}}));
}

// ---- Lots -------------------------------------------------------------------

TEST_F(FundTest, SalesTakeTheOldestUnitsFirst) {
  buy("ABC", 100, "2025-01-02", 10);
  buy("ABC", 50, "2025-01-03", 12);
  buy("ABC", -30, "2025-02-01", 15);
  json l = funds::lots(conn(), "abc");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0]["units"], 70.0);
  EXPECT_EQ(l[1]["units"], 50.0);
  buy("ABC", -200, "2025-03-01", 15);  // beyond what is held: no lot left, no error
  EXPECT_TRUE(funds::lots(conn(), "ABC").empty());
}

TEST_F(FundTest, LotsCarryCostWithFeeAndTheMarksOfAMove) {
  buy("ABC", 10, "2025-01-02", 5, 2);
  buy("ABC", 3, "2026-03-01", 7, 0, {{"acquired", "2024-05-06"}, {"moved", 1}});
  buy("ABC", 4, "2026-03-01", 7, 0, {{"date_approx", 1}, {"moved", 2}});
  json l = funds::lots(conn(), "ABC");
  EXPECT_EQ(l, json::parse(R"([
    {"date":"2025-01-02","units":10.0,"cost":5.2,"date_assumed":false,"cost_assumed":false},
    {"date":"2024-05-06","units":3.0,"cost":7.0,"date_assumed":false,"cost_assumed":false},
    {"date":"2026-03-01","units":4.0,"cost":7.0,"date_assumed":true,"cost_assumed":true}])"));
}

// ---- Estimate ------------------------------------------------------------------

// 70 units bought the day before the cutoff at 10 and 50 on the cutoff day at
// 12; old units pay 5 %, new ones 10 %.
class FundEstimate : public FundTest {
 protected:
  void SetUp() override {
    FundTest::SetUp();
    buy("ABC", 70, "2025-07-08", 10);
    buy("ABC", 50, "2025-07-09", 12);
    funds::set_profile(conn(), "ABC", {{"kind", "other"}, {"rate_new", 0.1}, {"rate_old", 0.05}});
  }
};

TEST_F(FundEstimate, HandWorkedCases) {
  struct Case { double price; std::optional<double> units; double tax; double value; double gain; size_t lots; };
  for (const Case& c : std::initializer_list<Case>{
           // (14-10)*70*5% + (14-12)*50*10% = 14 + 10
           {14, std::nullopt, 24, 1680, 380, 2},
           // 70 old units and 10 new: 14 + 2
           {14, 80, 16, 1120, 300, 2},
           {14, 120, 24, 1680, 380, 2},
           // units beyond the lots are left out of value and gain
           {14, 200, 24, 1680, 380, 2},
           {14, 0, 0, 0, 0, 0},
           // below the new lot's cost: its gain is 0 and does not reduce the other's
           {11, std::nullopt, 3.5, 1320, 70, 2}}) {
    json e = funds::estimate(conn(), "abc", c.price, c.units);
    EXPECT_FALSE(e["unknown"].get<bool>());
    EXPECT_NEAR(e["tax"].get<double>(), c.tax, 1e-9) << c.price << " " << c.units.value_or(-1);
    EXPECT_NEAR(e["value"].get<double>(), c.value, 1e-9);
    EXPECT_NEAR(e["gain"].get<double>(), c.gain, 1e-9);
    EXPECT_NEAR(e["net"].get<double>(), c.value - c.tax, 1e-9);
    EXPECT_EQ(e["lots"].size(), c.lots);
  }
  json e = funds::estimate(conn(), "ABC", 14.0, 80.0);
  EXPECT_EQ(e["lots"][1]["units"], 10.0);
  EXPECT_EQ(e["lots"][0]["rate"], 0.05);
  EXPECT_EQ(e["lots"][1]["rate"], 0.1);
  EXPECT_EQ(e["cutoff"], "2025-07-09");
}

TEST_F(FundEstimate, AMissingRateMakesTheTaxUnknown) {
  funds::set_profile(conn(), "ABC", {{"kind", "other"}, {"rate_new", 0.1}});
  json only_new = funds::estimate(conn(), "ABC", 14.0);
  EXPECT_TRUE(only_new["unknown"].get<bool>());
  EXPECT_EQ(only_new["tax"], nullptr);
  EXPECT_EQ(only_new["net"], nullptr);
  EXPECT_EQ(only_new["lots"][0]["rate"], nullptr);
  EXPECT_EQ(only_new["lots"][0]["tax"], nullptr);
  EXPECT_NEAR(only_new["lots"][1]["tax"].get<double>(), 10.0, 1e-9);

  funds::set_profile(conn(), "ABC", {{"kind", "equity"}});
  json eq = funds::estimate(conn(), "ABC", 14.0);
  EXPECT_FALSE(eq["unknown"].get<bool>());
  EXPECT_EQ(eq["tax"], 0.0);

  json none = funds::estimate(conn(), "XYZ", 14.0);  // no profile, nothing held
  EXPECT_TRUE(none["unknown"].get<bool>());
  EXPECT_EQ(none["tax"], nullptr);
}

TEST_F(FundEstimate, PriceFromTheQuoteOrTheShortForm) {
  json missing = funds::estimate(conn(), "ABC");
  EXPECT_EQ(missing, (json{{"tax", nullptr},
                           {"unknown", true},
                           {"price_missing", true},
                           {"lots", json::array()},
                           {"profile", funds::profile(conn(), "ABC")}}));
  quote("ABC", 14);
  EXPECT_NEAR(funds::estimate(conn(), "ABC")["tax"].get<double>(), 24.0, 1e-9);
  json s = funds::summary(conn(), "abc");
  EXPECT_EQ(s["kinds"], json::parse(R"j([{"kind":"other","label":"Other funds"},
                                        {"kind":"equity","label":"Equity-intensive fund (0%)"}])j"));
  EXPECT_EQ(s["estimate"]["price"], 14.0);
}

// ---- Fund accounts left to move ------------------------------------------------------

TEST_F(FundTest, OpenAccountsAboveHalfACentWithTheirValueInLira) {
  fund_account("TRY_FUND", "B edge", "TRY", 0.005);
  int64_t c = fund_account("TRY_FUND", "C just", "TRY", 0.006);
  int64_t a = fund_account("USD_FUND", "A dollars", "USD", 20);
  fund_account("TRY", "D cash", "TRY", 100);
  json open = funds::open_accounts(conn());
  ASSERT_EQ(open.size(), 2u);
  // Without any dollar rate the balance counts at 1.
  EXPECT_EQ(open[0], (json{{"id", a}, {"label", "A dollars"}, {"type", "USD_FUND"}, {"currency", "USD"},
                           {"balance", 20.0}, {"value_try", 20.0}}));
  EXPECT_EQ(open[1]["id"], c);
  usd_rate(40);
  EXPECT_EQ(funds::open_accounts(conn())[0]["value_try"], 800.0);
}

// ---- Moving ---------------------------------------------------------------------

TEST_F(FundTest, MoveBooksLotsClosesTheAccountAndEstimatesThePrice) {
  usd_rate(40);
  int64_t id = fund_account("USD_FUND", "Dollar fund", "USD", 20);
  json r = funds::move(conn(), id, " abc", json::array({{{"units", 3}}, {{"units", "5"}}}), nullptr);
  EXPECT_EQ(r["ticker"], "ABC");
  EXPECT_EQ(r["units"], 8.0);
  EXPECT_EQ(r["price"], 100.0);
  EXPECT_EQ(r["value_try"], 800.0);
  ASSERT_TRUE(r["backup"].is_string());
  EXPECT_TRUE(std::filesystem::exists(db::BACKUPS / r["backup"].get<std::string>()));

  auto rows = conn().all("SELECT market, date, ticker, qty, price, fee, note, date_approx, acquired, moved "
                         "FROM trades ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].object(), json::parse(R"({"market":"FN","date":"2026-03-13","ticker":"ABC","qty":3.0,
      "price":100.0,"fee":0.0,"note":"Moved from Dollar fund","date_approx":1,"acquired":null,"moved":2})"));
  EXPECT_EQ(rows[1]["qty"], 5.0);
  auto close = conn().one("SELECT amount, note, kind, date FROM account_tx WHERE kind='moved'");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->object(), (json{{"amount", -20.0}, {"note", "Moved to fund ABC"}, {"kind", "moved"},
                                   {"date", "2026-03-13"}}));
  EXPECT_EQ(quote_row("ABC"), (json{{"price", 100.0}, {"source", "move-estimate"}, {"manual", 0}}));
  EXPECT_EQ(balance(id), 0.0);
  EXPECT_TRUE(funds::open_accounts(conn()).empty());
}

TEST_F(FundTest, MoveClosesWithTheLedgerBalanceNotAStaleCachedOne) {
  int64_t id = fund_account("TRY_FUND", "Stale", "TRY", 1000, 1200.0);
  funds::move(conn(), id, "ABC", json::array({{{"units", 10}}}), 100);
  EXPECT_EQ(conn().scalar("SELECT amount FROM account_tx WHERE kind='moved'"), -1000.0);
  EXPECT_EQ(conn().scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=?", {id}), 0.0);
  EXPECT_EQ(balance(id), 0.0);
}

TEST_F(FundTest, MoveWithTypedPriceCostsAndDates) {
  quote("ABC", 9, "tefas");
  int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
  funds::move(conn(), id, "ABC",
              json::array({{{"units", 1}, {"cost", 0}},
                           {{"units", 2}, {"cost", "  "}, {"acquired", "2026-03-13"}},
                           {{"units", 3}, {"cost", "7.5"}, {"acquired", "2024-01-05"}}}),
              "12.5");
  auto rows = conn().all("SELECT price, moved, date_approx, acquired FROM trades ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].object(), (json{{"price", 0.0}, {"moved", 1}, {"date_approx", 1}, {"acquired", nullptr}}));
  EXPECT_EQ(rows[1].object(), (json{{"price", 12.5}, {"moved", 2}, {"date_approx", 0}, {"acquired", "2026-03-13"}}));
  EXPECT_EQ(rows[2].object(), (json{{"price", 7.5}, {"moved", 1}, {"date_approx", 0}, {"acquired", "2024-01-05"}}));
  EXPECT_EQ(quote_row("ABC"), (json{{"price", 12.5}, {"source", "manual"}, {"manual", 0}}));
}

TEST_F(FundTest, AnEstimatedPriceLeavesAnExistingOne) {
  quote("ABC", 9, "tefas");
  int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
  funds::move(conn(), id, "ABC", json::array({{{"units", 10}}}), nullptr);
  EXPECT_EQ(quote_row("ABC"), (json{{"price", 9.0}, {"source", "tefas"}, {"manual", 0}}));
}

TEST_F(FundTest, MoveRefusalsWriteNothingAndTakeNoBackup) {
  int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
  int64_t edge = fund_account("TRY_FUND", "Edge", "TRY", 0.005);
  int64_t cash = fund_account("TRY", "Cash", "TRY", 1000);
  json one = json::array({{{"units", 10}}});
  struct Case { int64_t id; json tk; json lots; json price; std::string want; };
  for (const Case& c : std::initializer_list<Case>{
           {0, "ABC", one, nullptr, "Choose one of your fund accounts"},
           {cash, "ABC", one, nullptr, "Choose one of your fund accounts"},
           {edge, "ABC", one, nullptr, "This fund account has no balance left to move"},
           {id, "", one, nullptr, "Enter the asset: a ticker or symbol such as THYAO, ASELS or BTC"},
           {id, "ABC", json::array(), nullptr, "Enter the units you hold"},
           {id, "ABC", nullptr, nullptr, "Enter the units you hold"},
           {id, "ABC", json::array({{{"units", 0}}}), nullptr, "Enter the number of units (more than zero)"},
           {id, "ABC", json::array({{{"units", -5}}}), nullptr, "Enter the number of units (more than zero)"},
           {id, "ABC", json::array({{{"units", 1}, {"cost", -1}}}), nullptr, "The cost per unit cannot be negative"},
           {id, "ABC", json::array({{{"units", 1}, {"acquired", "2026-03-14"}}}), nullptr,
            "14.03.2026 is in the future. The ledger holds what has already happened; add this entry on or after that "
            "day"},
           {id, "ABC", one, 0, "Today's price per unit must be more than zero"}}) {
    std::string got = refusal([&] { funds::move(conn(), c.id, c.tk, c.lots, c.price); });
    if (c.want.find("is in the future") != std::string::npos) {
      EXPECT_NE(got.find("is in the future"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.want) << c.lots.dump();
    }
  }
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades"), 0);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx WHERE kind='moved'"), 0);
  EXPECT_EQ(backups(), 0u);
}

TEST_F(FundTest, ASecondMoveOfOneAccountIntoOneFundOnOneDayIsRefused) {
  int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
  funds::move(conn(), id, "ABC", json::array({{{"units", 10}}}), 100);
  conn().execute("INSERT INTO account_tx(account_id, date, amount, note, created) VALUES(?,?,?,?,?)",
                 {id, "2026-03-13", 500, "late entry", "2026-03-13T12:00:00"});
  conn().execute("UPDATE balances SET amount=500 WHERE id=?", {id});
  conn().commit();
  size_t before = backups();
  EXPECT_EQ(refusal([&] { funds::move(conn(), id, "abc", json::array({{{"units", 5}}}), 100); }),
            "This account was already moved into ABC on this day; undo that move first");
  EXPECT_EQ(backups(), before);
  // Into another fund, or on another day, it goes ahead.
  json r = funds::move(conn(), id, "XYZ", json::array({{{"units", 5}}}), 100);
  EXPECT_EQ(r["ticker"], "XYZ");
  EXPECT_EQ(balance(id), 0.0);
}

// ---- Undo -------------------------------------------------------------------------

TEST_F(FundTest, UndoPutsTheAccountBackAndDropsAnEstimatedPrice) {
  int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
  funds::move(conn(), id, "ABC", json::array({{{"units", 4}}, {{"units", 6}}}), nullptr);
  int64_t closing = conn().scalar("SELECT id FROM account_tx WHERE kind='moved'").get<int64_t>();
  json u = funds::undo_move(conn(), closing);
  EXPECT_EQ(u["ticker"], "ABC");
  EXPECT_EQ(u["trades_removed"], 2);
  EXPECT_EQ(u["account"], "Lira fund");
  EXPECT_TRUE(u["backup"].is_string());
  EXPECT_EQ(balance(id), 1000.0);
  EXPECT_EQ(funds::open_accounts(conn()).size(), 1u);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades"), 0);
  EXPECT_TRUE(quote_row("ABC").is_null());
  EXPECT_EQ(refusal([&] { funds::undo_move(conn(), closing); }), "That is not a fund move");
  int64_t opening = conn().scalar("SELECT id FROM account_tx WHERE account_id=?", {id}).get<int64_t>();
  EXPECT_EQ(refusal([&] { funds::undo_move(conn(), opening); }), "That is not a fund move");
}

TEST_F(FundTest, UndoKeepsATypedOrRefreshedPrice) {
  for (const char* source : {"manual", "tefas"}) {
    int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
    funds::move(conn(), id, "ABC", json::array({{{"units", 10}}}), nullptr);
    quote("ABC", 101, source);
    int64_t closing = conn().scalar("SELECT MAX(id) FROM account_tx WHERE kind='moved'").get<int64_t>();
    funds::undo_move(conn(), closing);
    EXPECT_EQ(quote_row("ABC")["source"], source);
    conn().execute("DELETE FROM quotes");
    conn().execute("DELETE FROM account_tx");
    conn().execute("DELETE FROM balances");
    conn().commit();
  }
}

TEST_F(FundTest, UndoFindsPurchasesUnderAnEarlierAndALongName) {
  // 49 characters make a note of exactly 60; 50 lose the last one.
  for (size_t len : {49u, 50u}) {
    std::string name(len, 'n');
    int64_t id = fund_account("TRY_FUND", name.c_str(), "TRY", 1000);
    funds::move(conn(), id, "ABC", json::array({{{"units", 10}}}), 100);
    EXPECT_EQ(conn().scalar("SELECT length(note) FROM trades").get<int64_t>(), 60);
    conn().execute("UPDATE balances SET label='Renamed', aka=? WHERE id=?", {json::array({name}).dump(), id});
    conn().commit();
    int64_t closing = conn().scalar("SELECT id FROM account_tx WHERE kind='moved'").get<int64_t>();
    EXPECT_EQ(funds::undo_move(conn(), closing)["trades_removed"], 1) << len;
    conn().execute("DELETE FROM account_tx");
    conn().execute("DELETE FROM balances");
    conn().commit();
  }
}

TEST_F(FundTest, UndoLeavesPurchasesThePersonDeletedOrChanged) {
  int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
  funds::move(conn(), id, "ABC", json::array({{{"units", 4}}, {{"units", 6}}}), 100);
  conn().execute("DELETE FROM trades WHERE qty=4");
  conn().execute("UPDATE trades SET note='mine' WHERE qty=6");
  conn().commit();
  int64_t closing = conn().scalar("SELECT id FROM account_tx WHERE kind='moved'").get<int64_t>();
  EXPECT_EQ(funds::undo_move(conn(), closing)["trades_removed"], 0);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades"), 1);
  EXPECT_EQ(balance(id), 1000.0);
}

TEST_F(FundTest, UndoIsRefusedWhileASaleNeedsTheMovedUnits) {
  checks::detail::set_today(checks::day("2026-03-10"));
  int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
  funds::move(conn(), id, "ABC", json::array({{{"units", 100}}}), 10);
  checks::detail::set_today(checks::day("2026-03-13"));
  buy("ABC", 50, "2026-03-11", 10);
  int64_t sale = buy("ABC", -120, "2026-03-12", 11);
  // A purchase and a sale on one day count purchase first.
  buy("ABC", 5, "2026-03-12", 10);
  buy("ABC", -5, "2026-03-12", 11);
  int64_t closing = conn().scalar("SELECT id FROM account_tx WHERE kind='moved'").get<int64_t>();
  size_t before = backups();
  EXPECT_EQ(refusal([&] { funds::undo_move(conn(), closing); }),
            "A sale of ABC on " + numfmt::day("2026-03-12") +
                " uses the moved units; delete or change that sale first");
  EXPECT_EQ(backups(), before);
  conn().execute("UPDATE trades SET qty=-40 WHERE id=?", {sale});
  conn().commit();
  EXPECT_EQ(funds::undo_move(conn(), closing)["trades_removed"], 1);
  double held = 0;
  for (const auto& l : funds::lots(conn(), "ABC")) held += l["units"].get<double>();
  EXPECT_NEAR(held, 10.0, 1e-9);
}

TEST_F(FundTest, UndoOfAClosingEntryWithoutItsFundCodeIsRefused) {
  int64_t id = fund_account("TRY_FUND", "Lira fund", "TRY", 1000);
  funds::move(conn(), id, "ABC", json::array({{{"units", 10}}}), 100);
  conn().execute("UPDATE account_tx SET note='Moved to fund ' WHERE kind='moved'");
  conn().commit();
  int64_t closing = conn().scalar("SELECT id FROM account_tx WHERE kind='moved'").get<int64_t>();
  EXPECT_EQ(refusal([&] { funds::undo_move(conn(), closing); }),
            "The fund of this move is not known; restore the backup taken before it instead");
}

}  // namespace

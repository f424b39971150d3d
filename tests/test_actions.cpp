#include <gtest/gtest.h>

#include <string>

#include "ledger/actions.hpp"
#include "valuation/calc.hpp"
#include "test_ledger_fixture.hpp"

namespace {

using ledger_test::json;
using ledger_test::refusal;

// Today is 2024-06-30 (the ledger fixture's day).
class ActionsTest : public ledger_test::LedgerTest {
 protected:
  // A stored trade written straight to the table, so that a test can hold a
  // ledger the entry checks would refuse.
  int64_t raw_trade(const char* ticker, double qty, const char* date, const json& adjusted = nullptr,
                    const char* market = "US") {
    conn().execute(
        "INSERT INTO trades(market, ticker, date, qty, price, adjusted_through, created) VALUES(?,?,?,?,10,?,?)",
        {market, ticker, date, qty, adjusted, std::string(date) + "T00:00:00"});
    int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  double held(const char* ticker, const char* market = "US") {
    double q = 0;
    for (const auto& t : calc::effective_trades(conn(), market, std::nullopt, std::string(ticker)))
      q += t["qty"].get<double>();
    return q;
  }
  int64_t count_actions() { return conn().scalar("SELECT COUNT(*) FROM corporate_actions").get<int64_t>(); }
  void close(const char* day, double c) {
    conn().execute("INSERT INTO price_history(market, symbol, date, close, source) VALUES('US','ABC',?,?,'x')",
                   {day, c});
    conn().commit();
  }
  std::vector<double> closes() {
    std::vector<double> out;
    for (const auto& r : conn().all("SELECT close FROM price_history WHERE symbol='ABC' ORDER BY date"))
      out.push_back(r.num("close"));
    return out;
  }
  static json split(const char* date, double ratio, const char* ticker = "ABC", const char* market = "US") {
    return {{"market", market}, {"ticker", ticker}, {"date", date}, {"ratio", ratio}};
  }
};

TEST_F(ActionsTest, CheckRefusesWhatCannotBeAnAction) {
  trade("Buy", "ABC", 10, "2024-01-10");
  trade("Buy", "THYAO", 10, "2024-01-10", 10.0, json::object(), "TR");
  conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','ABC','2024-03-01',2)");
  conn().commit();
  struct Case {
    json body;
    const char* sentence;
  };
  for (const Case& c : std::initializer_list<Case>{
           {split("2024-02-01", 2, "ABC", "us"), "Splits and bonus issues are kept for TR and US stocks"},
           {split("2024-02-01", 2, "ABC", "CR"), "Splits and bonus issues are kept for TR and US stocks"},
           {split("2024-02-01", 2, "  "), "Choose the holding"},
           {split("2024-02-01", 1), "Check the ratio: new shares per old share"},
           {split("2024-02-01", 0), "Check the ratio: new shares per old share"},
           {split("2024-02-01", -2), "Check the ratio: new shares per old share"},
           {{{"market", "US"}, {"ticker", "ABC"}, {"date", "2024-02-01"}, {"ratio", "two"}}, "as a number"},
           {{{"market", "US"}, {"ticker", "ABC"}, {"date", "2024-02-01"}}, "the ratio"},
           {split("1 Feb", 2), "Enter the effective date as year-month-day"},
           {split("2024-07-01", 2), "2024-07-01 has not come yet. Add the action on or after its effective date"},
           {split("2024-02-01", 2, "ABC", "TR"),
            "You have no trades in ABC on the TR market, so there is nothing to adjust"},
           {split("2024-03-01", 2), "ABC already has an action on 2024-03-01"},
       }) {
    std::string got = refusal([&] { actions::check(conn(), c.body); });
    EXPECT_NE(got.find(c.sentence), std::string::npos) << c.body.dump() << " gave: " << got;
  }
}

TEST_F(ActionsTest, CheckCleansWhatItKeeps) {
  trade("Buy", "ABC", 10, "2024-01-10");
  json a = actions::check(conn(), {{"market", "US"}, {"ticker", "  abc "}, {"date", "2024-06-30"},
                                   {"ratio", "0.1"}, {"note", "  " + std::string(250, 'n') + " "}});
  EXPECT_EQ(a["ticker"], "ABC");
  EXPECT_EQ(a["date"], "2024-06-30");  // today itself is accepted
  EXPECT_DOUBLE_EQ(a["ratio"].get<double>(), 0.1);
  EXPECT_EQ(a["note"], std::string(200, 'n'));
  // Another date for a ticker that has an action already is fine.
  actions::add(conn(), split("2024-03-01", 2));
  EXPECT_NO_THROW(actions::check(conn(), split("2024-04-01", 2)));
}

TEST_F(ActionsTest, PreviewCountsWhatTheActionRewrites) {
  trade("Buy", "ABC", 10, "2024-01-10");
  trade("Sell", "ABC", 4, "2024-01-20");
  json p = actions::preview(conn(), split("2024-02-01", 2));
  EXPECT_EQ(p["trades"], 2);
  EXPECT_EQ(p["first"], "2024-01-10");
  EXPECT_EQ(p["last"], "2024-01-20");
  EXPECT_DOUBLE_EQ(p["qty_now"].get<double>(), 6);
  EXPECT_DOUBLE_EQ(p["qty_after"].get<double>(), 12);
  // A purchase on the action's own day and an import adjusted through it keep
  // their quantity.
  trade("Buy", "ABC", 4, "2024-02-01");
  raw_trade("ABC", 3, "2024-01-15", "2024-02-01");
  p = actions::preview(conn(), split("2024-02-01", 2));
  EXPECT_EQ(p["trades"], 2);
  EXPECT_DOUBLE_EQ(p["qty_now"].get<double>(), 13);
  EXPECT_DOUBLE_EQ(p["qty_after"].get<double>(), 19);
  EXPECT_EQ(count_actions(), 0);  // nothing saved
}

TEST_F(ActionsTest, PreviewWithNothingBeforeTheDate) {
  trade("Buy", "ABC", 5, "2024-03-10");
  json p = actions::preview(conn(), split("2024-02-01", 2));
  EXPECT_EQ(p["trades"], 0);
  EXPECT_TRUE(p["first"].is_null());
  EXPECT_TRUE(p["last"].is_null());
  EXPECT_DOUBLE_EQ(p["qty_after"].get<double>(), p["qty_now"].get<double>());
}

TEST_F(ActionsTest, AddAppliesToEarlierTradesAndGivesTheListUid) {
  trade("Buy", "ABC", 10, "2024-01-10");
  trade("Buy", "ABC", 1, "2024-03-10");
  json r = actions::add(conn(), split("2024-02-01", 2));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["ticker"], "ABC");
  EXPECT_DOUBLE_EQ(held("ABC"), 21);
  auto uid = conn().scalar("SELECT uid FROM corporate_actions WHERE id=?", {r["id"]});
  EXPECT_EQ(uid, splits::uid("US", "ABC", "2024-02-01"));
  EXPECT_EQ(splits::uid("US", "ABC", "2024-02-01").size(), 32u);
  EXPECT_NE(splits::uid("US", "ABC", "2024-02-01"), splits::uid("US", "ABC", "2024-02-02"));
}

TEST_F(ActionsTest, AddRefusesToUncoverALaterSale) {
  trade("Buy", "ABC", 10, "2024-01-10");
  trade("Sell", "ABC", 8, "2024-03-01");
  std::string got = refusal([&] { actions::add(conn(), split("2024-02-01", 0.1)); });
  EXPECT_EQ(got, "This would leave a later sale of ABC larger than what its account held");
  EXPECT_EQ(count_actions(), 0);
  EXPECT_DOUBLE_EQ(held("ABC"), 2);
}

TEST_F(ActionsTest, AddKeepsALedgerThatWasAlreadyUncovered) {
  raw_trade("ABC", 1, "2024-01-10");
  raw_trade("ABC", -5, "2024-03-01");
  EXPECT_NO_THROW(actions::add(conn(), split("2024-02-01", 0.5)));
  EXPECT_EQ(count_actions(), 1);
}

TEST_F(ActionsTest, DeleteGivesTheRowBackForUndo) {
  trade("Buy", "ABC", 10, "2024-01-10");
  json added = actions::add(conn(), {{"market", "US"}, {"ticker", "ABC"}, {"date", "2024-02-01"},
                                     {"ratio", 2}, {"note", "two for one"}});
  json r = actions::remove(conn(), std::to_string(added["id"].get<int64_t>()), true);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["deleted"], (json{{"market", "US"}, {"ticker", "ABC"}, {"date", "2024-02-01"}, {"ratio", 2.0},
                                {"note", "two for one"}}));
  EXPECT_EQ(count_actions(), 0);
  EXPECT_DOUBLE_EQ(held("ABC"), 10);
  // Undo puts the same action back under the same uid.
  json again = actions::add(conn(), r["deleted"]);
  EXPECT_EQ(conn().scalar("SELECT uid FROM corporate_actions WHERE id=?", {again["id"]}),
            splits::uid("US", "ABC", "2024-02-01"));
  EXPECT_DOUBLE_EQ(held("ABC"), 20);
  EXPECT_EQ(refusal([&] { actions::remove(conn(), 999); }), "That action no longer exists");
  EXPECT_EQ(refusal([&] { actions::remove(conn(), "x1"); }), "That action no longer exists");
}

TEST_F(ActionsTest, DeleteRefusesToUncoverALaterSale) {
  trade("Buy", "ABC", 10, "2024-01-10");
  json added = actions::add(conn(), split("2024-02-01", 2));
  trade("Sell", "ABC", 15, "2024-03-01");
  std::string got = refusal([&] { actions::remove(conn(), added["id"]); });
  EXPECT_EQ(got, "This would leave a later sale of ABC larger than what its account held");
  EXPECT_EQ(count_actions(), 1);
  EXPECT_DOUBLE_EQ(held("ABC"), 5);
}

TEST_F(ActionsTest, DeleteForgetsTheListSplitUnlessAskedAgain) {
  trade("Buy", "ABC", 10, "2024-01-10");
  auto dismissed = [&] {
    return conn().scalar("SELECT COUNT(*) FROM alert_dismissed WHERE key='split_confirm:US:ABC:2024-02-01'")
        .get<int64_t>();
  };
  json a = actions::add(conn(), split("2024-02-01", 2));
  actions::remove(conn(), a["id"], true);
  EXPECT_EQ(dismissed(), 0);
  a = actions::add(conn(), split("2024-02-01", 2));
  actions::remove(conn(), a["id"]);
  EXPECT_EQ(dismissed(), 1);
  EXPECT_FALSE(conn().in_transaction());
  // An action with a uid of its own is not the list's.
  conn().execute("DELETE FROM alert_dismissed");
  conn().commit();
  a = actions::add(conn(), split("2024-02-01", 2), std::nullopt, "own-uid");
  actions::remove(conn(), a["id"]);
  EXPECT_EQ(dismissed(), 0);
}

TEST_F(ActionsTest, AddAndDeleteRescaleTheStoredCloses) {
  trade("Buy", "ABC", 10, "2024-01-10");
  close("2024-01-30", 100);
  close("2024-01-31", 100);
  close("2024-02-01", 50);
  close("2024-02-02", 51);
  json a = actions::add(conn(), split("2024-02-01", 2));
  EXPECT_EQ(closes(), (std::vector<double>{50, 50, 50, 51}));
  actions::remove(conn(), a["id"]);
  EXPECT_EQ(closes(), (std::vector<double>{100, 100, 50, 51}));
}

TEST_F(ActionsTest, AnAdjustedSeriesIsLeftAlone) {
  trade("Buy", "ABC", 10, "2024-01-10");
  close("2024-01-31", 50);
  close("2024-02-01", 49);
  actions::add(conn(), split("2024-02-01", 2));
  EXPECT_EQ(closes(), (std::vector<double>{50, 49}));
}

// Deleting an action undoes exactly what adding it did to the closes, also
// where the jump test alone would now answer the other way.
TEST_F(ActionsTest, DeleteUndoesExactlyTheRescaleOfTheAdd) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> stored;
    std::vector<double> after_add;
  };
  for (const Case& c : std::vector<Case>{
           {"jumps at the day", {{"2024-01-31", 100}, {"2024-02-01", 50}}, {50, 50}},
           {"already adjusted", {{"2024-01-31", 50}, {"2024-02-01", 49}}, {50, 49}},
           {"no close from the day on", {{"2024-01-30", 100}, {"2024-01-31", 100}}, {50, 50}},
       }) {
    conn().execute("DELETE FROM price_history");
    conn().execute("DELETE FROM trades");
    conn().execute("DELETE FROM settings WHERE key=?", {actions::SCALED});
    conn().commit();
    trade("Buy", "ABC", 10, "2024-01-10");
    std::vector<double> before;
    for (const auto& [day, c0] : c.stored) {
      close(day, c0);
      before.push_back(c0);
    }
    json a = actions::add(conn(), split("2024-02-01", 2));
    EXPECT_EQ(closes(), c.after_add) << c.what;
    actions::remove(conn(), a["id"]);
    EXPECT_EQ(closes(), before) << c.what;
    EXPECT_EQ(db::get_setting(conn(), actions::SCALED), "{}") << c.what;
  }
}

// Notes of another shape are no notes: the jump test decides, and deleting
// still works.
TEST_F(ActionsTest, UnreadableNotesFallBackToTheJumpTest) {
  trade("Buy", "ABC", 10, "2024-01-10");
  close("2024-01-31", 100);
  close("2024-02-01", 50);
  json a = actions::add(conn(), split("2024-02-01", 2));
  EXPECT_EQ(closes(), (std::vector<double>{50, 50}));
  db::set_setting(conn(), actions::SCALED,
                  R"({"US:ABC": [{"day": 5, "ratio": 2}, {"day": "2024-02-01", "ratio": "2"}, 7]})");
  conn().commit();
  actions::remove(conn(), a["id"]);
  EXPECT_EQ(closes(), (std::vector<double>{100, 50}));
}

// A bonus issue near 1 cannot be told from a day's move: the series is
// dropped and fetched again whole, on either side of the action.
TEST_F(ActionsTest, ARatioNearOneDropsTheSeries) {
  trade("Buy", "ABC", 10, "2024-01-10");
  close("2024-01-31", 100);
  close("2024-02-01", 91);
  db::set_setting(conn(), "ph_tried", R"({"US:ABC": {"ok": true}, "US:KEEP": {"ok": true}})");
  conn().commit();
  json a = actions::add(conn(), split("2024-02-01", 1.1));
  EXPECT_TRUE(closes().empty());
  EXPECT_EQ(db::get_setting(conn(), "ph_tried"), R"({"US:KEEP":{"ok":true}})");
  close("2024-01-31", 90.9);
  actions::remove(conn(), a["id"]);
  EXPECT_TRUE(closes().empty());
}

TEST_F(ActionsTest, ARefusedAddLeavesTheClosesAsTheyWere) {
  trade("Buy", "ABC", 10, "2024-01-10");
  trade("Sell", "ABC", 8, "2024-03-01");
  close("2024-01-31", 10);
  close("2024-02-01", 100);
  refusal([&] { actions::add(conn(), split("2024-02-01", 0.1)); });
  EXPECT_EQ(closes(), (std::vector<double>{10, 100}));
}

TEST_F(ActionsTest, TradedListsEachMarketsTickers) {
  trade("Buy", "ZZZ", 1, "2024-01-10");
  trade("Buy", "ABC", 1, "2024-01-10");
  trade("Sell", "ABC", 1, "2024-01-11");
  trade("Buy", "BTC", 1, "2024-01-10", 10.0, json::object(), "CR");
  EXPECT_EQ(actions::traded(conn()), (json{{"TR", json::array()}, {"US", {"ABC", "ZZZ"}}}));
}

}  // namespace

// The Ledger's routes through the real request pipeline: adding, listing,
// changing, removing and putting back entries of every kind, the bulk
// actions, the preview, the export, typed prices and corporate actions.
#include <gtest/gtest.h>

#include "ledger/accounts.hpp"
#include "ledger/ledger.hpp"
#include "ledger/splits.hpp"
#include "http/routes_ledger_undo.hpp"
#include "test_server_fixture.hpp"

namespace {

using servertest::json;

const char* const GONE = "This can no longer be undone. Add the entry again instead.";

class LedgerRoutes : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    checks::detail::set_today(checks::day("2025-06-30"));
    ledger::detail::forget_undo();
    accounts::detail::forget_undo();
    db::Conn c = db::connect();
    // Codes with a price are known: nothing asks a price source.
    for (const char* tk : {"AAPL", "MSFT"})
      c.execute("INSERT INTO quotes(market, symbol, price, ts, source, manual) VALUES('US',?,10,'2025-06-30T10:00:00',"
                "'test',0)",
                {tk});
    c.commit();
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ServerTest::TearDown();
  }
  testclient::Response req(const std::string& method, const std::string& path, const json& body = nullptr) {
    return keyed(method, path, body.is_null() ? "" : body.dump());
  }
  json ok(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = req(method, path, body);
    EXPECT_EQ(r.status, 200) << method << " " << path << " " << r.body;
    return r.body.empty() ? json() : json::parse(r.body);
  }
  std::string refused(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = req(method, path, body);
    EXPECT_EQ(r.status, 400) << method << " " << path << " " << r.body;
    return json::parse(r.body).value("error", "");
  }
  static json buy(const char* tk, double qty, const char* day = "2025-01-10") {
    return {{"type", "Buy"}, {"market", "US"}, {"ticker", tk}, {"qty", qty}, {"price", 100.5}, {"date", day}};
  }
  static json deposit(double amount, const char* day = "2025-02-01") {
    return {{"market", "CASH"}, {"account_type", "TRY_DEMAND"}, {"name", "Lira"}, {"type", "Deposit"},
            {"amount", amount}, {"date", day}};
  }
  // Every stored entry, to compare what a refused request left.
  json tables() {
    db::Conn c = db::connect();
    json out = json::object();
    for (const char* t : {"trades", "dividends", "fees", "account_tx"}) {
      json rows = json::array();
      for (const auto& r : c.all(std::string("SELECT * FROM ") + t + " ORDER BY id")) rows.push_back(r.object());
      out[t] = rows;
    }
    return out;
  }
  int64_t rows_shown() { return ok("GET", "/api/ledger?summary=0")["total"].get<int64_t>(); }
};

// Each kind of entry goes to its owner, comes back in the list, and a change
// and a removal can both be undone with the row the route handed out.
TEST_F(LedgerRoutes, EveryKindIsAddedChangedRemovedAndUndone) {
  ok("POST", "/api/ledger", buy("AAPL", 10));
  struct Case {
    const char* name;
    json add;
    json change;
    const char* path;  // kind part of the change path
  };
  const Case cases[] = {
      {"trade", buy("MSFT", 2), buy("MSFT", 3), "trade"},
      {"dividend",
       {{"type", "Dividend"}, {"market", "US"}, {"ticker", "AAPL"}, {"gross", 5}, {"date", "2025-03-01"}},
       {{"type", "Dividend"}, {"market", "US"}, {"ticker", "AAPL"}, {"gross", 7.25}, {"date", "2025-03-01"}},
       "dividend"},
      {"fee",
       {{"type", "Fee"}, {"amount", 3}, {"currency", "USD"}, {"date", "2025-03-02"}},
       {{"type", "Fee"}, {"amount", 4}, {"currency", "USD"}, {"date", "2025-03-02"}},
       "fee"},
      {"account entry", deposit(1500), deposit(1750), "account"},
      {"transfer",
       {{"type", "Transfer"}, {"date", "2025-03-05"}, {"amount", 100},
        {"from", {{"account_type", "TRY_DEMAND"}, {"name", "Lira"}}},
        {"to", {{"account_type", "TRY_DEMAND"}, {"name", "Other"}}}},
       {{"type", "Transfer"}, {"date", "2025-03-05"}, {"amount", 120},
        {"from", {{"account_type", "TRY_DEMAND"}, {"name", "Lira"}}},
        {"to", {{"account_type", "TRY_DEMAND"}, {"name", "Other"}}}},
       "account"},
  };
  ok("POST", "/api/ledger", deposit(5000, "2025-01-02"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t shown = rows_shown();
    json added = ok("POST", "/api/ledger", c.add);
    ASSERT_TRUE(added.contains("id"));
    EXPECT_EQ(added["kind"], c.path);
    EXPECT_EQ(rows_shown(), shown + 1);
    json before = tables();

    std::string at = std::string("/api/ledger/") + c.path + "/" + added["id"].dump();
    json changed = ok("PUT", at, c.change);
    EXPECT_EQ(changed["ok"], true);
    ASSERT_TRUE(changed.contains("before"));
    EXPECT_NE(tables(), before);
    json restore = {{"kind", changed["before"]["kind"]}, {"row", changed["before"]["row"]}};
    EXPECT_EQ(ok("POST", "/api/restore", restore), (json{{"ok", true}}));
    EXPECT_EQ(tables(), before);

    json removed = ok("DELETE", at);
    EXPECT_EQ(removed["kind"], c.path);
    EXPECT_EQ(rows_shown(), shown);
    // The same Undo sent twice is accepted and leaves one row.
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_EQ(ok("POST", "/api/restore", removed), (json{{"ok", true}}));
      EXPECT_EQ(tables(), before);
    }
  }
}

TEST_F(LedgerRoutes, AnUndoRecordThePageChangedIsRefused) {
  json id = ok("POST", "/api/ledger", buy("AAPL", 10))["id"];
  json removed = ok("DELETE", "/api/ledger/trade/" + id.dump());
  json before = tables();
  for (json forged : {json{{"kind", "trade"}, {"row", removed["row"]}},
                      json{{"kind", "fee"}, {"row", removed["row"]}}, json{{"kind", "trade"}}}) {
    if (forged.contains("row") && forged["kind"] == "trade") forged["row"]["qty"] = 1000;
    EXPECT_EQ(refused("POST", "/api/restore", forged), GONE) << forged.dump();
  }
  // The key is asked for first; a kind no owner has is refused after it.
  EXPECT_EQ(refused("POST", "/api/restore", {{"kind", "bond"}, {"row", removed["row"]}}), GONE);
  server::note_undo("bond", removed["row"]);
  EXPECT_EQ(refused("POST", "/api/restore", {{"kind", "bond"}, {"row", removed["row"]}}), "bad kind");
  EXPECT_EQ(tables(), before);
  // Numbers that come back without their fraction are the same record.
  json back = removed;
  back["row"]["qty"] = 10;
  ASSERT_TRUE(removed["row"]["price"].is_number_float());
  back["row"]["price"] = 100.5;
  EXPECT_EQ(ok("POST", "/api/restore", back), (json{{"ok", true}}));
  // A delete's Undo names nothing it replaces.
  back["replaces"] = {{"kind", "fee"}, {"id", 1}};
  EXPECT_EQ(refused("POST", "/api/restore", back), GONE);
}

// The store keeps the newest 500 keys; older Undos are refused.
TEST_F(LedgerRoutes, OnlyTheNewest500UndosAreKept) {
  json a = ok("POST", "/api/ledger", buy("AAPL", 10))["id"];
  json b = ok("POST", "/api/ledger", buy("MSFT", 5))["id"];
  json first = ok("DELETE", "/api/ledger/trade/" + a.dump());
  json second = ok("DELETE", "/api/ledger/trade/" + b.dump());
  for (int i = 0; i < 499; ++i) server::note_undo("fee", {{"id", 1000000 + i}, {"filler", true}});
  EXPECT_EQ(refused("POST", "/api/restore", first), GONE);
  EXPECT_EQ(ok("POST", "/api/restore", second), (json{{"ok", true}}));
  EXPECT_EQ(tables()["trades"].size(), 1u);
}

// An edit that turned a buy into a dividend is undone only together with the
// dividend it made; naming any other entry as `replaces` is refused.
TEST_F(LedgerRoutes, ARestoreReplacesOnlyTheEntryTheEditMade) {
  json keep = ok("POST", "/api/ledger",
                 {{"type", "Dividend"}, {"market", "US"}, {"ticker", "AAPL"}, {"gross", 9}, {"date", "2025-02-01"}});
  json id = ok("POST", "/api/ledger", buy("AAPL", 10))["id"];
  json edit = ok("PUT", "/api/ledger/trade/" + id.dump(),
                 {{"type", "Dividend"}, {"market", "US"}, {"ticker", "AAPL"}, {"gross", 5}, {"date", "2025-03-01"}});
  ASSERT_EQ(edit["kind"], "dividend");
  json undo = {{"kind", "trade"}, {"row", edit["before"]["row"]}};
  json before = tables();

  undo["replaces"] = {{"kind", "dividend"}, {"id", keep["id"]}};
  EXPECT_EQ(refused("POST", "/api/restore", undo), GONE);
  undo["replaces"] = nullptr;
  EXPECT_EQ(refused("POST", "/api/restore", undo), GONE);
  EXPECT_EQ(tables(), before);

  undo["replaces"] = {{"kind", "dividend"}, {"id", edit["id"]}};
  EXPECT_EQ(ok("POST", "/api/restore", undo), (json{{"ok", true}}));
  json t = tables();
  ASSERT_EQ(t["dividends"].size(), 1u);
  EXPECT_EQ(t["dividends"][0]["id"], keep["id"]);
  ASSERT_EQ(t["trades"].size(), 1u);
  EXPECT_EQ(t["trades"][0]["id"], id);
}

TEST_F(LedgerRoutes, ABulkDeleteThatFailsLeavesEveryRow) {
  json a = ok("POST", "/api/ledger", buy("AAPL", 10))["id"];
  json b = ok("POST", "/api/ledger", buy("MSFT", 5))["id"];
  json acct = ok("POST", "/api/ledger", deposit(300))["id"];
  json before = tables();
  struct Case {
    json rows;
    std::string error;
  } cases[] = {
      {json::array({{{"kind", "trade"}, {"id", a}}, {{"kind", "account"}, {"id", acct}}, {{"kind", "trade"}, {"id", 999}}}),
       "Entry not found"},
      {json::array({{{"kind", "trade"}, {"id", b}}, {{"kind", "trade"}}}), "Entry not found"},
      {json::array({{{"kind", "trade"}, {"id", a}}, {{"kind", "trade"}, {"id", "1x"}}}), "That isn't a number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused("POST", "/api/ledger/bulk", {{"action", "delete"}, {"rows", c.rows}}), c.error) << c.rows.dump();
    EXPECT_EQ(tables(), before);
  }
  // Nothing was handed out for the rows that stayed.
  json row = before["trades"][0];
  EXPECT_EQ(refused("POST", "/api/restore", {{"kind", "trade"}, {"row", row}}), GONE);
}

TEST_F(LedgerRoutes, ABulkDeleteRemovesTheChosenRowsAndEachCanBeUndone) {
  json a = ok("POST", "/api/ledger", buy("AAPL", 10))["id"];
  json acct = ok("POST", "/api/ledger", deposit(300))["id"];
  json before = tables();
  json rows = json::array({"not a row", {{"kind", "trade"}, {"id", a.dump()}}, {{"kind", "bond"}, {"id", 1}},
                           {{"kind", "account"}, {"id", acct}}});
  json done = ok("POST", "/api/ledger/bulk", {{"action", "delete"}, {"rows", rows}});
  EXPECT_EQ(done["n"], 2);
  EXPECT_EQ(tables()["trades"].size(), 0u);
  for (const auto& u : done["undo"]) EXPECT_EQ(ok("POST", "/api/restore", u), (json{{"ok", true}}));
  EXPECT_EQ(tables(), before);
}

TEST_F(LedgerRoutes, BulkMoveAndItsUndo) {
  EXPECT_EQ(refused("POST", "/api/ledger/bulk", {{"rows", json::array()}}), "bad kind");
  EXPECT_EQ(refused("POST", "/api/ledger/bulk", {{"action", "move"}, {"rows", {{{"kind", "fee"}, {"id", 1}}}}}),
            "Choose trades to move");
  int64_t inv;
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO inv_accounts(name, market_hint, created) VALUES('Second','US','2025-01-01T00:00:00')");
    inv = c.last_insert_rowid();
    c.commit();
  }
  json a = ok("POST", "/api/ledger", buy("AAPL", 10))["id"];
  json moved = ok("POST", "/api/ledger/bulk",
                  {{"action", "move"}, {"account_id", inv}, {"rows", {{{"kind", "trade"}, {"id", a}}}}});
  EXPECT_EQ(moved["n"], 1);
  EXPECT_EQ(tables()["trades"][0]["account_id"], inv);
  EXPECT_EQ(ok("POST", "/api/ledger/bulk", {{"action", "unmove"}, {"before", moved["before"]}}), (json{{"ok", true}}));
  EXPECT_EQ(tables()["trades"][0]["account_id"], moved["before"][0][1]);
  EXPECT_EQ(refused("POST", "/api/ledger/bulk", {{"action", "unmove"}, {"before", {{1, 2, 3}}}}),
            "Vorn could not read this request");
}

TEST_F(LedgerRoutes, TheListOffersInvestmentAccountsOnlyWhenAMarketIsSplit) {
  json empty = ok("GET", "/api/ledger");
  EXPECT_EQ(empty["rows"], json::array());
  EXPECT_EQ(empty["inv"], json::array());
  ok("POST", "/api/ledger", buy("AAPL", 10));
  EXPECT_EQ(ok("GET", "/api/ledger")["inv"], json::array());
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO inv_accounts(name, market_hint, created) VALUES('Another','US','2025-01-01T00:00:00')");
    c.execute("INSERT INTO trades(market, date, ticker, qty, price, account_id) VALUES('US','2025-01-05','MSFT',1,5,?)",
              {c.last_insert_rowid()});
    c.commit();
  }
  json inv = ok("GET", "/api/ledger")["inv"];
  ASSERT_GE(inv.size(), 2u);
  EXPECT_TRUE(inv[0].contains("name"));
  EXPECT_NE(refused("GET", "/api/ledger?limit=1.5"), "");
}

TEST_F(LedgerRoutes, APostedEntryIsCheckedBeforeItsCode) {
  // A badly formed entry is refused before any price source is asked.
  json b = buy("ZZZQ", -1);
  std::string e = refused("POST", "/api/ledger", b);
  EXPECT_NE(e, "");
  EXPECT_EQ(tables()["trades"].size(), 0u);
  EXPECT_EQ(refused("DELETE", "/api/ledger/trade/77"), "Entry not found");
  EXPECT_EQ(refused("DELETE", "/api/ledger/account/77"), "Entry not found");
}

TEST_F(LedgerRoutes, ThePreviewNamesThePayingAccountFromItsDay) {
  json r = ok("POST", "/api/preview", buy("AAPL", 2));
  EXPECT_EQ(r["qty"], 2);
  EXPECT_FALSE(r.contains("cash_account"));
  {
    db::Conn c = db::connect();
    db::set_setting(c, "cash_pay", R"({"US": {"account": null, "since": "2025-01-10"}})");
    db::set_setting(c, "sale_cash", "off");
    c.commit();
  }
  struct Case {
    const char* day;
    bool paid;
  } cases[] = {{"2025-01-09", false}, {"2025-01-10", true}, {"2025-03-01", true}};
  for (const auto& c : cases) {
    json p = ok("POST", "/api/preview", buy("AAPL", 2, c.day));
    EXPECT_EQ(p.contains("cash_account"), c.paid) << c.day << " " << p.dump();
    if (c.paid) {
      EXPECT_DOUBLE_EQ(p["cash_after"].get<double>(), p["cash"].get<double>()) << c.day;
    }
  }
  EXPECT_EQ(refused("POST", "/api/preview", {{"type", "Fee"}, {"amount", 3}, {"date", "2025-03-02"}}),
            "Preview is only for buys and sells");
  json acct = ok("POST", "/api/preview", deposit(10));
  EXPECT_TRUE(acct.is_object());
}

TEST_F(LedgerRoutes, TheExportNamesItsFileAndHoldsTheChosenRows) {
  ok("POST", "/api/ledger", buy("AAPL", 10));
  ok("POST", "/api/ledger", buy("MSFT", 5, "2025-02-10"));
  auto csv = req("GET", "/api/ledger/export?q=msft");
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_NE(csv.header("Content-Type").find("text/csv"), std::string::npos);
  std::string disp = csv.header("Content-Disposition");
  EXPECT_NE(disp.find("vorn-ledger-"), std::string::npos);
  EXPECT_NE(disp.find(".csv"), std::string::npos);
  EXPECT_NE(csv.body.find("MSFT"), std::string::npos);
  EXPECT_EQ(csv.body.find("AAPL"), std::string::npos);
  for (const char* f : {"XLSX", "xls"})
    EXPECT_NE(req("GET", std::string("/api/ledger/export?format=") + f).header("Content-Disposition").find(".csv"),
              std::string::npos)
        << f;
  auto book = req("GET", "/api/ledger/export?format=xlsx");
  ASSERT_EQ(book.status, 200);
  EXPECT_NE(book.header("Content-Disposition").find(".xlsx"), std::string::npos);
  EXPECT_EQ(book.body.substr(0, 2), "PK");
}

TEST_F(LedgerRoutes, ATypedPriceStaysUntilUnlocked) {
  struct Case {
    const char* path;
    json body;
    std::string error;
  } cases[] = {
      {"/api/quotes/FN/ABC", {{"price", 5}},
       "Fund prices come from TEFAS and cannot be typed. Refresh prices to get the latest one."},
      {"/api/quotes/US/AAPL", {{"price", -1}}, "The price cannot be below zero"},
      {"/api/quotes/US/AAPL", json::object(), "Enter the price"},
      {"/api/quotes/US/AAPL", {{"price", "abc"}}, "Enter the price as a number"},
      {"/api/quotes/XX/AAPL", {{"price", 5}}, "Unknown market"},
      // A bond's quote is a fraction of par: 99 is a percentage typed by slip.
      {"/api/quotes/EB/XS1", {{"price", 99}}, "Enter the price as a % of par, between 0 and 300"},
      {"/api/quotes/EB/XS1", {{"price", 0}}, "Enter the price as a % of par, between 0 and 300"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused("PUT", c.path, c.body), c.error) << c.path << " " << c.body.dump();

  ok("PUT", "/api/quotes/tr/thyao", {{"price", 0}});
  ok("PUT", "/api/quotes/US/aapl", {{"price", 12.5}});
  ok("PUT", "/api/quotes/EB/xs1", {{"price", 0.99}});
  db::Conn c = db::connect();
  EXPECT_EQ(c.scalar("SELECT price FROM quotes WHERE market='EB' AND symbol='XS1'"), 0.99);
  auto tr = c.one("SELECT * FROM quotes WHERE market='TR' AND symbol='THYAO'");
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->num("price"), 0.0);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM quotes WHERE market='tr'"), 0);
  auto us = c.one("SELECT * FROM quotes WHERE market='US' AND symbol='AAPL'");
  EXPECT_EQ(us->num("price"), 12.5);
  EXPECT_EQ(us->integer("manual"), 1);
  EXPECT_EQ(us->str("source"), "manual");

  ok("POST", "/api/quotes/unlock/us/AAPL");
  EXPECT_EQ(c.scalar("SELECT manual FROM quotes WHERE market='US' AND symbol='AAPL'"), 0);
  EXPECT_EQ(c.scalar("SELECT price FROM quotes WHERE market='US' AND symbol='AAPL'"), 12.5);
  EXPECT_EQ(ok("POST", "/api/quotes/unlock/US/NONE"), (json{{"ok", true}}));
}

TEST_F(LedgerRoutes, CalendarEntriesAreAddedAndDeleted) {
  EXPECT_EQ(refused("POST", "/api/calendar", {{"market", "US"}, {"ticker", "AAPL"}, {"per_share", 0.2}}),
            "Enter an ex-date or a pay date");
  EXPECT_EQ(refused("POST", "/api/calendar",
                    {{"market", "US"}, {"ticker", "AAPL"}, {"per_share", 0}, {"pay_date", "2025-08-01"}}),
            "Check market, ticker and amount per share");
  EXPECT_EQ(ok("POST", "/api/calendar", {{"market", "US"}, {"ticker", "AAPL"}, {"per_share", 0.2}, {"pay_date", "2025-08-01"}}),
            (json{{"ok", true}}));
  db::Conn c = db::connect();
  json id = c.scalar("SELECT id FROM calendar");
  EXPECT_EQ(ok("DELETE", "/api/calendar/" + id.dump()), (json{{"ok", true}}));
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM calendar"), 0);
  EXPECT_EQ(ok("DELETE", "/api/calendar/999"), (json{{"ok", true}}));
}

TEST_F(LedgerRoutes, AListedSplitIsRecordedOnlyAsListedAndItsDeleteHandsItBack) {
  ok("POST", "/api/ledger", buy("AAPL", 10, "2025-01-10"));
  {
    db::Conn c = db::connect();
    db::set_setting(c, splits::KEY,
                    R"({"splits": [{"market": "US", "ticker": "AAPL", "date": "2025-06-20", "ratio": 4.0}]})");
    c.commit();
  }
  for (json wrong : {json{{"market", "US"}, {"ticker", "AAPL"}, {"date", "2025-06-21"}},
                     json{{"market", "TR"}, {"ticker", "AAPL"}, {"date", "2025-06-20"}},
                     json{{"market", "US"}, {"ticker", "MSFT"}, {"date", "2025-06-20"}}})
    EXPECT_EQ(refused("POST", "/api/actions/split", wrong), "This split is no longer waiting to be recorded")
        << wrong.dump();
  json r = ok("POST", "/api/actions/split", {{"market", "US"}, {"ticker", "aapl"}, {"date", "2025-06-20"}});
  EXPECT_EQ(r["ok"], true);
  ASSERT_TRUE(r["id"].is_number_integer());
  // Once recorded it no longer waits.
  EXPECT_EQ(refused("POST", "/api/actions/split", {{"market", "US"}, {"ticker", "AAPL"}, {"date", "2025-06-20"}}),
            "This split is no longer waiting to be recorded");
  json d = ok("DELETE", "/api/actions/" + r["id"].dump() + "?again=1");
  EXPECT_EQ(d["deleted"]["ticker"], "AAPL");
  EXPECT_EQ(d["deleted"]["ratio"], 4.0);
  EXPECT_EQ(refused("DELETE", "/api/actions/" + r["id"].dump()), "That action no longer exists");
}

TEST_F(LedgerRoutes, HoldingMoveWithAnEmptyUndoListIsAnUndo) {
  // An empty list was never handed out: refused as an Undo, never read as a move.
  EXPECT_EQ(refused("POST", "/api/holding/move", {{"undo", json::array()}, {"from", 1}}),
            GONE);
}

}  // namespace

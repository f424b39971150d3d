// Fund move, its undo and the fund tax profile through the request pipeline.
#include "test_routes_acct_fixture.hpp"

namespace {

using acctroutes::json;

class FundRoutes : public acctroutes::RoutesTest {
 protected:
  // An old fund account holding `amount` through one entry; its id.
  int64_t old_fund(const std::string& name, const std::string& kind, const std::string& cur, double amount) {
    db::Conn c = db::connect();
    c.execute("INSERT INTO balances(bucket, label, currency, amount) VALUES(?,?,?,?)", {kind, name, cur, amount});
    int64_t id = c.last_insert_rowid();
    c.execute("INSERT INTO account_tx(account_id, date, amount) VALUES(?, '2024-01-05', ?)", {id, amount});
    c.commit();
    return id;
  }
  json move(const json& b) { return ok("POST", "/api/funds/move", b); }
};

TEST_F(FundRoutes, TheListLeavesOutEmptyAccounts) {
  old_fund("B fund", "TRY_FUND", "TRY", 1000);
  old_fund("A dust", "TRY_FUND", "TRY", 0.004);
  json list = ok("GET", "/api/funds/move");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (json{{"id", 1}, {"label", "B fund"}, {"type", "TRY_FUND"}, {"currency", "TRY"},
                           {"balance", 1000.0}, {"value_try", 1000.0}}));
}

TEST_F(FundRoutes, MoveWithoutAPriceTakesItFromTheBalance) {
  const int64_t id = old_fund("Fund", "TRY_FUND", "TRY", 1000);
  json r = move({{"account_id", id}, {"ticker", "abc"}, {"lots", {{{"units", 250}}}}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["ticker"], "ABC");
  EXPECT_DOUBLE_EQ(r["units"].get<double>(), 250);
  EXPECT_DOUBLE_EQ(r["price"].get<double>(), 4);
  EXPECT_DOUBLE_EQ(r["value_try"].get<double>(), 1000);
  EXPECT_FALSE(r["backup"].get<std::string>().empty());

  db::Conn c = db::connect();
  auto t = c.one("SELECT date, price, moved, date_approx, market FROM trades");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->str("date"), "2026-03-10");
  EXPECT_DOUBLE_EQ(t->num("price"), 4);
  EXPECT_EQ(t->integer("moved"), 2);
  EXPECT_EQ(t->integer("date_approx"), 1);
  EXPECT_DOUBLE_EQ(c.scalar("SELECT amount FROM account_tx WHERE kind='moved'").get<double>(), -1000);
  EXPECT_DOUBLE_EQ(balance(id), 0);
  EXPECT_EQ(c.scalar("SELECT source FROM quotes WHERE market='FN' AND symbol='ABC'"), "move-estimate");
  EXPECT_EQ(ok("GET", "/api/funds/move"), json::array());
}

TEST_F(FundRoutes, DollarFundValuedInLira) {
  exec("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',40,'2026-03-10T10:00:00')");
  const int64_t id = old_fund("Dollar fund", "USD_FUND", "USD", 100);
  json r = move({{"account_id", std::to_string(id)}, {"ticker", "XYZ"}, {"lots", {{{"units", 10}}}}});
  EXPECT_DOUBLE_EQ(r["value_try"].get<double>(), 4000);
  EXPECT_DOUBLE_EQ(r["price"].get<double>(), 400);
  EXPECT_DOUBLE_EQ(scalar("SELECT amount FROM account_tx WHERE kind='moved'").get<double>(), -100);
}

TEST_F(FundRoutes, MoveRefusalsWriteNothing) {
  const int64_t id = old_fund("Fund", "TRY_FUND", "TRY", 1000);
  const int64_t bank = open("Bank", "TRY", 5);
  struct Case {
    json body;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"account_id", bank}, {"ticker", "ABC"}, {"lots", {{{"units", 1}}}}}, "Choose one of your fund accounts"},
           {{{"ticker", "ABC"}, {"lots", {{{"units", 1}}}}}, "Choose one of your fund accounts"},
           {{{"account_id", "seven"}, {"ticker", "ABC"}}, "That isn't a number"},
           {{{"account_id", id}, {"ticker", "ABC"}, {"lots", {{{"units", 0}}}}},
            "Enter the number of units (more than zero)"},
           {{{"account_id", id}, {"ticker", "ABC"}, {"lots", json::array()}}, "Enter the units you hold"},
           {{{"account_id", id}, {"ticker", "ABC"}}, "Enter the units you hold"},
           {{{"account_id", id}, {"ticker", "ABC"}, {"lots", {{{"units", 1}, {"acquired", "2026-03-11"}}}}},
            "11 Mar 2026 is in the future. The ledger holds what has already happened; add this entry on or after that day"},
           {{{"account_id", id}, {"ticker", "ABC"}, {"lots", {{{"units", 1}, {"cost", -1}}}}},
            "The cost per unit cannot be negative"},
           {{{"account_id", id}, {"ticker", "ABC"}, {"lots", {{{"units", 1}}}}, {"price", 0}},
            "Today's price per unit must be more than zero"},
       }) {
    EXPECT_EQ(refused("POST", "/api/funds/move", c.body), c.error) << c.body.dump();
  }
  for (const json& lots : {json("x"), json{1, 2}}) {
    auto r = req("POST", "/api/funds/move", json{{"account_id", id}, {"ticker", "ABC"}, {"lots", lots}}.dump());
    EXPECT_EQ(r.status, 400) << lots.dump();
    EXPECT_NE(json::parse(r.body)["error"].get<std::string>().find("Vorn could not read this request. Nothing was changed"),
              std::string::npos)
        << r.body;
  }
  EXPECT_EQ(count("trades"), 0);
  EXPECT_DOUBLE_EQ(balance(id), 1000);
}

TEST_F(FundRoutes, UndoPutsTheAccountBack) {
  const int64_t id = old_fund("Fund", "TRY_FUND", "TRY", 1000);
  move({{"account_id", id}, {"ticker", "ABC"}, {"lots", {{{"units", 100}, {"cost", 5}}}}, {"price", 12}});
  const std::string moved = scalar("SELECT id FROM account_tx WHERE kind='moved'").dump();
  // A rename after the move: the purchases are found through the former name.
  ok("PUT", "/api/balances/" + std::to_string(id) + "/name", {{"name", "Renamed fund"}});

  EXPECT_EQ(refused("POST", "/api/funds/move/" + scalar("SELECT MIN(id) FROM account_tx").dump() + "/undo"),
            "That is not a fund move");
  json r = ok("POST", "/api/funds/move/" + moved + "/undo");
  EXPECT_EQ(r["ticker"], "ABC");
  EXPECT_EQ(r["trades_removed"], 1);
  EXPECT_EQ(r["account"], "Renamed fund");
  EXPECT_EQ(count("trades"), 0);
  EXPECT_DOUBLE_EQ(balance(id), 1000);
  // The typed price stays as the fund's quote.
  EXPECT_EQ(scalar("SELECT price FROM quotes WHERE market='FN' AND symbol='ABC'"), 12.0);
}

TEST_F(FundRoutes, UndoRefusedWhileASaleUsesTheMovedUnits) {
  const int64_t id = old_fund("Fund", "TRY_FUND", "TRY", 1000);
  move({{"account_id", id}, {"ticker", "ABC"}, {"lots", {{{"units", 100}}}}});
  exec("INSERT INTO trades(market, date, ticker, qty, price) VALUES('FN','2026-03-10','ABC',-40,10)");
  const std::string moved = scalar("SELECT id FROM account_tx WHERE kind='moved'").dump();
  EXPECT_EQ(refused("POST", "/api/funds/move/" + moved + "/undo"),
            "A sale of ABC on 10 Mar 2026 uses the moved units; delete or change that sale first");
  EXPECT_EQ(count("trades"), 2);
}

TEST_F(FundRoutes, TaxProfile) {
  EXPECT_EQ(ok("PUT", "/api/funds/abc/tax", {{"kind", "other"}, {"rate_new", 0.1}}),
            (json{{"ticker", "ABC"}, {"kind", "other"}, {"rate_new", 0.1}, {"rate_old", nullptr}}));
  EXPECT_EQ(refused("PUT", "/api/funds/ABC/tax", {{"kind", "other"}, {"rate_new", 10}}),
            "A withholding rate is between 0% and 100%");
  EXPECT_EQ(refused("PUT", "/api/funds/ABC/tax", {{"rate_new", 0.1}}), "Choose the kind of fund");
  EXPECT_EQ(scalar("SELECT rate_new FROM fund_tax WHERE ticker='ABC'"), 0.1);
}

}  // namespace

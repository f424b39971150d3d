// Account and balance routes, and the broker cash and payer routes, through
// the request pipeline.
#include "test_routes_acct_fixture.hpp"

namespace {

using acctroutes::json;

class AccountRoutes : public acctroutes::RoutesTest {};

TEST_F(AccountRoutes, OptionsListAccountsByNameWithoutOldFunds) {
  json o = ok("GET", "/api/accounts");
  EXPECT_EQ(o["accounts"], json::array());
  for (const char* k : {"groups", "types", "currencies", "extra", "us_plans"}) EXPECT_FALSE(o[k].empty()) << k;
  EXPECT_EQ(o["types"]["TRY_TIME"]["old"], true);
  EXPECT_FALSE(o["types"]["USD_DEMAND"].contains("old"));
  EXPECT_EQ(o["types"]["USD_DEMAND"]["label"], "USD account");
  EXPECT_EQ(o["types"]["GOLD"]["currency"], "GR");
  EXPECT_EQ(o["us_plans"][0], (json{"401K", "401(k)", "pre", "Through a company job.", true}));

  open("bank");
  open("Çek");
  open("Bank", "USD");
  exec("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_FUND','Old fund','TRY',5)");
  ok("POST", "/api/accounts/open", {{"kind", "BES"}, {"name", "Plan"}});
  json names = json::array();
  const json listed = ok("GET", "/api/accounts");
  for (const auto& a : listed["accounts"]) {
    names.push_back(a["name"]);
    if (a["type"] == "BES") {
      EXPECT_EQ(a["holder"], nullptr);
    } else {
      EXPECT_FALSE(a.contains("holder") || a.contains("plan"));
    }
  }
  EXPECT_EQ(names, (json{"Bank", "Plan", "bank", "Çek"}));
}

TEST_F(AccountRoutes, OpeningRefusals) {
  struct Case {
    json body;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"name", "A"}, {"currency", "XYZ"}}, "Choose the currency of the account"},
           {{{"currency", "TRY"}}, "Give the account a name, such as your bank's (Ziraat, Enpara…)"},
           {{{"kind", "BES"}, {"name", "P"}, {"interest", {{"rate", 0.4}}}},
            "A retirement account earns through its funds, not interest"},
           {{{"kind", "US_RET"}, {"plan", "529"}, {"name", "P"}}, "Choose the kind of plan: 401(k), IRA, Roth IRA…"},
           {{{"name", "A"}, {"currency", "TRY"}, {"amount", -1}}, "The amount cannot be below zero"},
           {{{"name", "A"}, {"currency", "TRY"}, {"amount", "abc"}}, "Enter the amount as a number"},
           {{{"name", "A"}, {"currency", "TRY"}, {"amount", 5}, {"date", "2026-03-11"}}, "Date is in the future"},
           {{{"name", "A"}, {"currency", "TRY"}, {"amount", 5}, {"source", "moved"}, {"from", "x"}},
            "Choose the account the money came from"},
       }) {
    EXPECT_EQ(refused("POST", "/api/accounts/open", c.body), c.error) << c.body.dump();
  }
  EXPECT_EQ(count("balances"), 0);
}

TEST_F(AccountRoutes, OpeningInOneStep) {
  json a = ok("POST", "/api/accounts/open", {{"name", "  My   bank "}, {"currency", "usd"}, {"amount", 250}});
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["account_type"], "USD_DEMAND");
  EXPECT_EQ(a["name"], "My bank");
  const int64_t id = a["account_id"].get<int64_t>();
  EXPECT_DOUBLE_EQ(balance(id), 250);
  EXPECT_EQ(scalar("SELECT note FROM account_tx WHERE account_id=?", {id}), "Opening balance");
  EXPECT_EQ(refused("POST", "/api/accounts/open", {{"name", "my BANK"}, {"currency", "USD"}}),
            "You already have an account called my BANK. Choose another name.");

  // A source outside the three is an opening value; moving nothing reads no source account.
  json odd = ok("POST", "/api/accounts/open", {{"name", "Odd"}, {"currency", "TRY"}, {"amount", 3}, {"source", "gift"}});
  EXPECT_EQ(scalar("SELECT kind FROM account_tx WHERE account_id=?", {odd["account_id"]}), "opening");
  ok("POST", "/api/accounts/open", {{"name", "Zero"}, {"currency", "TRY"}, {"amount", 0}, {"source", "moved"}, {"from", "x"}});
}

TEST_F(AccountRoutes, OpeningWithMovedMoneyChecksTheSourceBeforeWriting) {
  const int64_t usd = open("Dollars", "USD", 100);
  const int64_t lira = open("Lira", "TRY", 100);
  const int64_t before = count("balances");
  EXPECT_EQ(refused("POST", "/api/accounts/open",
                    {{"name", "New"}, {"currency", "TRY"}, {"amount", 10}, {"source", "moved"}, {"from", usd}}),
            "Dollars is in USD: choose an account in the same currency, or New money");
  EXPECT_EQ(refused("POST", "/api/accounts/open",
                    {{"name", "New"}, {"currency", "TRY"}, {"amount", 150}, {"source", "moved"}, {"from", lira}}),
            "Lira holds 100,00: it can't give 150,00");
  EXPECT_EQ(count("balances"), before);

  json a = ok("POST", "/api/accounts/open",
              {{"name", "New"}, {"currency", "TRY"}, {"amount", 40}, {"source", "moved"}, {"from", lira}});
  EXPECT_DOUBLE_EQ(balance(a["account_id"].get<int64_t>()), 40);
  EXPECT_DOUBLE_EQ(balance(lira), 60);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_tx WHERE kind='transfer'"), 2);
}

TEST_F(AccountRoutes, UsPlanNamesAcrossKinds) {
  ok("POST", "/api/accounts/open", {{"kind", "US_RET"}, {"plan", "rothira"}, {"name", "Fidelity"}});
  EXPECT_EQ(refused("POST", "/api/accounts/open", {{"kind", "US_RET"}, {"plan", "ROTHIRA"}, {"name", "fidelity"}}),
            "You already have a fidelity Roth IRA. Give this one another name, such as fidelity 2.");
  json ira = ok("POST", "/api/accounts/open", {{"kind", "US_RET"}, {"plan", "IRA"}, {"name", "Fidelity"}});
  EXPECT_EQ(ira["name"], "Fidelity · Traditional IRA");
}

TEST_F(AccountRoutes, RenameAndDelete) {
  const int64_t id = open("Main bank");
  open("Other");
  const std::string path = "/api/balances/" + std::to_string(id);
  EXPECT_EQ(ok("PUT", path + "/name", {{"name", "Main   bank"}})["changed"], false);
  json r = ok("PUT", path + "/name", {{"name", "Home bank"}});
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["old"], "Main bank");
  EXPECT_EQ(refused("PUT", path + "/name", {{"name", "OTHER"}}), "You already have an account of this kind called OTHER");
  EXPECT_EQ(refused("PUT", path + "/name", {{"name", "  "}}), "Enter a name");
  EXPECT_EQ(refused("PUT", "/api/balances/999/name", {{"name", "x"}}), "This account no longer exists");

  EXPECT_EQ(ok("DELETE", path), (json{{"ok", true}}));
  EXPECT_TRUE(scalar("SELECT 1 FROM balances WHERE id=?", {id}).is_null());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_tx WHERE account_id=?", {id}), 0);
  EXPECT_EQ(ok("DELETE", "/api/balances/999"), (json{{"ok", true}}));
}

TEST_F(AccountRoutes, BrokerCashFilledBySalesIsNotDeleted) {
  exec("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2026-01-02','AAPL',10,10),"
       "('US','2026-02-02','AAPL',-10,12)");
  exec("INSERT INTO balances(bucket, label, currency, amount) VALUES('US_CASH','Broker','USD',0)");
  exec("DELETE FROM settings WHERE key='sale_cash_from'");
  const std::string id = scalar("SELECT id FROM balances WHERE bucket='US_CASH'").dump();
  EXPECT_EQ(refused("DELETE", "/api/balances/" + id),
            "This cash comes from your sales and dividends, so it would come back. To stop it, switch off Sale money "
            "stays at the broker in Settings → Portfolio → Cash for trades.");
  EXPECT_FALSE(scalar("SELECT 1 FROM balances WHERE id=?", {json::parse(id)}).is_null());
}

TEST_F(AccountRoutes, APensionPlanOpensEmpty) {
  json a = ok("POST", "/api/accounts/open", {{"kind", "BES"}, {"name", "Plan"}, {"holder", "Ayşe"}});
  EXPECT_EQ(a["account_type"], "BES");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_tx"), 0);
  EXPECT_EQ(ok("GET", "/api/accounts")["accounts"][0]["holder"], "Ayşe");
}

TEST_F(AccountRoutes, TypedBalance) {
  const int64_t id = open("Bank", "TRY", 100);
  const std::string path = "/api/balances/" + std::to_string(id);
  EXPECT_EQ(ok("PUT", path, {{"amount", 100.0000000001}})["changed"], false);
  json r = ok("PUT", path, {{"amount", 80}});
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["direction"], "deducted");
  EXPECT_DOUBLE_EQ(r["delta"].get<double>(), -20);
  EXPECT_EQ(r["edits_today"], 1);
  EXPECT_DOUBLE_EQ(balance(id), 80);

  EXPECT_EQ(refused("PUT", path, {{"amount", -1}}), "Balance must not be negative");
  EXPECT_EQ(refused("PUT", path, {{"amount", "lots"}}), "Enter the new balance as a number");
  EXPECT_EQ(refused("PUT", "/api/balances/999", {{"amount", 1}}), "Account not found");
  exec("INSERT INTO balances(bucket, label, currency, amount) VALUES('GOLD','Gold','GR',0)");
  EXPECT_EQ(refused("PUT", "/api/balances/" + scalar("SELECT MAX(id) FROM balances").dump(), {{"amount", 1}}),
            "Metals change with a Buy or Sell entry (Add transaction), so the price that day is recorded too");
}

TEST_F(AccountRoutes, TheSeventhBalanceOfADayAsksFirst) {
  const int64_t id = open("Bank", "TRY", 100);
  const std::string path = "/api/balances/" + std::to_string(id);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(ok("PUT", path, {{"amount", 100 + i}})["edits_today"], i);
  json ask = ok("PUT", path, {{"amount", 200}});
  EXPECT_EQ(ask["confirm_needed"], true);
  EXPECT_EQ(ask["edits_today"], 6);
  EXPECT_DOUBLE_EQ(balance(id), 106);
  json done = ok("PUT", path, {{"amount", 200}, {"confirm", true}});
  EXPECT_EQ(done["changed"], true);
  EXPECT_EQ(done["edits_today"], 7);
  EXPECT_DOUBLE_EQ(balance(id), 200);
}

TEST_F(AccountRoutes, AssetGroupAndKeptMoves) {
  const int64_t id = open("Dollars", "USD", 10);
  const std::string path = "/api/balances/" + std::to_string(id);
  json g = ok("GET", path + "/group");
  EXPECT_EQ(g["linkable"], true);
  EXPECT_EQ(g["default"], "cash");
  EXPECT_EQ(refused("PUT", path + "/group", {{"group", "stocks"}}), "Choose one of the asset groups");
  EXPECT_EQ(refused("PUT", path + "/group", {{"group", "tr"}, {"pay", true}}),
            "Trades in BIST stocks are paid in TRY; this account is in USD");
  json s = ok("PUT", path + "/group", {{"group", "us"}, {"pay", true}, {"since", "2026-01-01T10:00"}});
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["group"], "us");
  EXPECT_EQ(ok("GET", "/api/cash-pay")[1]["account_id"], id);
  EXPECT_EQ(refused("GET", "/api/balances/999/group"), "This account no longer exists");

  exec("INSERT INTO balances(bucket, label, currency, amount) VALUES('GOLD','Gold','GR',0)");
  EXPECT_EQ(ok("GET", "/api/balances/" + scalar("SELECT MAX(id) FROM balances").dump() + "/group"),
            (json{{"linkable", false}}));
  EXPECT_EQ(ok("GET", path + "/kept"), (json{{"rows", json::array()}}));
}

class CashRoutes : public acctroutes::RoutesTest {};

TEST_F(CashRoutes, PayRowsListEveryMarket) {
  exec("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2026-01-02','AAPL',1,10)");
  json rows = ok("GET", "/api/cash-pay");
  json markets = json::array();
  for (const auto& r : rows) markets.push_back(r["market"]);
  EXPECT_EQ(markets, (json{"TR", "US", "FN", "EB", "CR"}));
  EXPECT_EQ(rows[0]["held"], false);
  EXPECT_EQ(rows[1]["held"], true);
}

TEST_F(CashRoutes, SwitchingAMarketOnAndOff) {
  EXPECT_EQ(refused("PUT", "/api/cash-pay", {{"market", "XX"}, {"since", "2026-01-01"}}), "Unknown market");
  EXPECT_EQ(refused("PUT", "/api/cash-pay", {{"market", "US"}, {"account_id", 999}, {"since", "2026-01-01"}}),
            "This account no longer exists");
  const int64_t lira = open("Lira");
  EXPECT_EQ(refused("PUT", "/api/cash-pay", {{"market", "US"}, {"account_id", lira}, {"since", "2026-01-01"}}),
            "Lira cannot pay for US stocks: link it to US stocks first, in USD");
  EXPECT_EQ(req("PUT", "/api/cash-pay", json{{"market", "US"}, {"since", "no date"}}.dump()).status, 400);

  json on = ok("PUT", "/api/cash-pay", {{"market", "US"}, {"since", "2026-01-01"}});
  EXPECT_EQ(on["on"], true);
  EXPECT_EQ(on["since"], "2026-01-01");
  // Paid from the dollar broker cash account, made once trades move it.
  EXPECT_EQ(on["account"], "Broker cash account (USD)");
  EXPECT_EQ(ok("GET", "/api/cash-pay")[1]["on"], true);
  EXPECT_EQ(ok("PUT", "/api/cash-pay", {{"market", "US"}, {"since", ""}})["on"], false);
  EXPECT_EQ(ok("GET", "/api/cash-pay")[1]["on"], false);
}

TEST_F(CashRoutes, PreviewSavesNothing) {
  exec("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('US','2026-01-02','AAPL',2,10,1)");
  const json settings = ok("GET", "/api/cash-pay");
  json p = ok("POST", "/api/broker-cash/preview", {{"market", "US"}, {"since", "2026-01-01"}});
  EXPECT_EQ(p["creates"], true);
  EXPECT_EQ(p["entries"], 1);
  EXPECT_DOUBLE_EQ(p["moved"].get<double>(), -21);
  json off = ok("POST", "/api/broker-cash/preview", {{"market", "US"}});
  EXPECT_EQ(off["since"], nullptr);
  EXPECT_EQ(ok("GET", "/api/cash-pay"), settings);
  EXPECT_EQ(count("balances"), 0);
  EXPECT_EQ(refused("POST", "/api/broker-cash/preview", {{"market", "ZZ"}}), "Unknown market");
}

TEST_F(CashRoutes, SettleAccountMustBeAWholeNumberOrText) {
  exec("INSERT INTO balances(bucket, label, currency, amount) VALUES('US_CASH','Broker','USD',10)");
  const int64_t id = scalar("SELECT id FROM balances WHERE bucket='US_CASH'").get<int64_t>();
  exec("INSERT INTO account_tx(account_id, date, amount) VALUES(?, '2026-01-01', 10)", {id});
  for (const json& bad : {json(true), json(3.0), json(nullptr), json::array(), json(std::to_string(id + 50))})
    EXPECT_EQ(refused("PUT", "/api/broker-cash/settle", {{"account_id", bad}}), "Choose a broker cash account")
        << bad.dump();
  json r = ok("PUT", "/api/broker-cash/settle", {{"account_id", std::to_string(id)}});
  EXPECT_EQ(r["type"], "US_CASH");
}

TEST_F(CashRoutes, SaleCashAnswer) {
  EXPECT_EQ(refused("POST", "/api/sale-cash/answer", {{"answer", "Apply"}}),
            "Choose whether sale money stays at the broker");
  exec("INSERT INTO settings(key, value) VALUES('sale_cash_notice','1'),('sale_cash_from','\"2026-01-01T00:00:00\"')");
  EXPECT_EQ(ok("POST", "/api/sale-cash/answer", {{"answer", "keep"}}), (json{{"ok", true}}));
  EXPECT_TRUE(scalar("SELECT value FROM settings WHERE key='sale_cash_notice'").is_null());
  EXPECT_FALSE(scalar("SELECT value FROM settings WHERE key='sale_cash_from'").is_null());
  ok("POST", "/api/sale-cash/answer", {{"answer", "apply"}});
  EXPECT_TRUE(scalar("SELECT value FROM settings WHERE key='sale_cash_from'").is_null());
}

TEST_F(CashRoutes, AMalformedBodyChangesNothing) {
  auto r = req("PUT", "/api/cash-pay", "[1, 2]");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["error"], "Expected an object");
}

}  // namespace

namespace {

using acctroutes::json;

class AccountRoutesOverSocket : public acctroutes::RoutesTest {};

// The same pipeline over a real socket: open, then list.
TEST_F(AccountRoutesOverSocket, OpenThenList) {
  start();
  const std::string body = R"({"name": "Bank", "currency": "EUR", "amount": "12.5"})";
  auto r = http("POST /api/accounts/open HTTP/1.0\r\n" + page_headers() + "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["account_type"], "EUR_DEMAND");
  auto list = http("GET /api/accounts HTTP/1.0\r\n" + page_headers() + "\r\n");
  ASSERT_EQ(list.status, 200);
  json accounts = json::parse(list.body)["accounts"];
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["amount"], 12.5);
  EXPECT_EQ(http("GET /api/accounts HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n").status, 403);
}

}  // namespace

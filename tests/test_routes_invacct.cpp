// Investment account and payout split routes through the request pipeline.
#include "test_routes_acct_fixture.hpp"

namespace {

using acctroutes::json;

class InvRoutes : public acctroutes::RoutesTest {
 protected:
  void home(const char* h) { exec("INSERT OR REPLACE INTO settings(key, value) VALUES('tax_home', ?)", {json(h).dump()}); }
  int64_t make(const json& b) { return ok("POST", "/api/inv-accounts", b)["id"].get<int64_t>(); }
  json account(int64_t id) {
    const json all = ok("GET", "/api/inv-accounts");
    for (const auto& a : all["accounts"])
      if (a["id"] == id) return a;
    return nullptr;
  }
};

TEST_F(InvRoutes, TaxTreatmentFollowsTheTaxHome) {
  struct Case {
    const char* home;
    const char* tax;
    const char* stored;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{{"TR", "deferred", "taxable"}, {"US", "deferred", "deferred"},
                                         {"US", "exempt", "exempt"}, {"OTHER", "exempt", "taxable"}}) {
    home(c.home);
    const int64_t id = make({{"name", "Acct " + std::to_string(++n)}, {"tax", c.tax}});
    EXPECT_EQ(account(id)["tax"], c.stored) << c.home << " " << c.tax;
  }
  for (const char* h : {"TR", "US"}) {
    home(h);
    EXPECT_EQ(refused("POST", "/api/inv-accounts", {{"name", "X"}, {"tax", "roth"}}),
              "Choose taxable, tax-deferred or tax-free");
  }
}

TEST_F(InvRoutes, CreateChecksTheName) {
  EXPECT_EQ(refused("POST", "/api/inv-accounts", {{"name", "   "}}), "Give the account a name, such as Midas or İş Yatırım");
  home("US");
  EXPECT_EQ(refused("POST", "/api/inv-accounts", json::object()),
            "Give the account a name, such as Fidelity brokerage or Roth IRA");
  EXPECT_EQ(refused("POST", "/api/inv-accounts", {{"name", std::string(61, 'a')}}),
            "The name is too long (60 characters at most)");
  const std::string sixty(60, 'b');
  json all = ok("POST", "/api/inv-accounts", {{"name", "  " + sixty + "  "}, {"market", "ZZ"}});
  json a = account(all["id"].get<int64_t>());
  EXPECT_EQ(a["name"], sixty);
  EXPECT_EQ(a["market_hint"], nullptr);
  for (const char* k : {"accounts", "by_market", "last", "n", "home", "defaults", "bucket", "tax"})
    EXPECT_TRUE(all.contains(k)) << k;
  EXPECT_EQ(refused("POST", "/api/inv-accounts", {{"name", std::string(60, 'B')}}),
            "You already have an account named " + std::string(60, 'B'));
  EXPECT_EQ(refused("POST", "/api/inv-accounts", {{"name", "C"}, {"pays_from", 999}}), "Choose the cash account that pays");
}

TEST_F(InvRoutes, UpdatePaysFromAndClose) {
  const int64_t cash = open("Dollars", "USD");
  const int64_t id = make({{"name", "Broker"}, {"market", "US"}, {"pays_from", cash}, {"since", "2026-02-01"}});
  const std::string path = "/api/inv-accounts/" + std::to_string(id);
  EXPECT_EQ(account(id)["pays_from"], cash);
  EXPECT_EQ(account(id)["pays_since"], "2026-02-01");

  ok("PUT", path, {{"pays_from", nullptr}});
  json a = account(id);
  EXPECT_EQ(a["pays_from"], nullptr);
  EXPECT_EQ(a["name"], "Broker");

  // A refused close undoes the rename of the same request.
  exec("INSERT INTO trades(market, date, ticker, qty, price, account_id) VALUES('US','2026-01-02','AAPL',3,10,?)", {id});
  EXPECT_EQ(refused("PUT", path, {{"name", "Renamed"}, {"close", true}}),
            "Sell or move what this account holds before closing it");
  EXPECT_EQ(account(id)["name"], "Broker");
  EXPECT_EQ(refused("PUT", "/api/inv-accounts/999", {{"name", "x"}}), "This account no longer exists");

  const int64_t empty = make({{"name", "Empty"}});
  ok("PUT", "/api/inv-accounts/" + std::to_string(empty), {{"close", true}});
  EXPECT_FALSE(account(empty)["closed"].is_null());
  ok("PUT", "/api/inv-accounts/" + std::to_string(empty), {{"reopen", true}});
  EXPECT_TRUE(account(empty)["closed"].is_null());
}

TEST_F(InvRoutes, PayoutSplitTypedAndBack) {
  const int64_t a = make({{"name", "A"}});
  const int64_t b = make({{"name", "B"}});
  exec("INSERT INTO trades(market, date, ticker, qty, price, account_id) VALUES('US','2026-01-02','KO',30,10,?)", {a});
  exec("INSERT INTO trades(market, date, ticker, qty, price, account_id) VALUES('US','2026-01-03','KO',10,10,?)", {b});
  exec("INSERT INTO dividends(market, ticker, year, amount, pay_date, gross, withholding, source) "
       "VALUES('US','KO',2026,4,'2026-02-01',4,0,'manual')");
  const std::string path = "/api/payout-split/" + scalar("SELECT MAX(id) FROM dividends").dump();

  json held = ok("GET", path);
  EXPECT_EQ(held["typed"], false);
  ASSERT_EQ(held["accounts"].size(), 2u);
  EXPECT_DOUBLE_EQ(held["accounts"][0]["share"].get<double>(), 0.75);

  json typed = ok("PUT", path, {{"split", {{std::to_string(a), 2}, {std::to_string(b), 1}}}});
  EXPECT_EQ(typed["typed"], true);
  EXPECT_EQ(ok("GET", path), typed);
  EXPECT_EQ(json::parse(scalar("SELECT split FROM dividends").get<std::string>()),
            (json{{std::to_string(a), 0.666667}, {std::to_string(b), 0.333333}}));

  EXPECT_EQ(refused("PUT", path, {{"split", {{std::to_string(a), 0}}}}), "Give at least one account a share above zero");
  EXPECT_EQ(refused("PUT", path, {{"split", {{"999", 1}}}}), "Choose your own investment accounts");
  EXPECT_EQ(ok("PUT", path, {{"split", nullptr}}), held);
  EXPECT_EQ(refused("GET", "/api/payout-split/999"), "Entry not found");
  EXPECT_EQ(refused("PUT", "/api/payout-split/999", {{"split", nullptr}}), "Entry not found");
}

}  // namespace

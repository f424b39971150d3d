// Asset groups: ids, members as refs, the accounts their return leaves out,
// the window's money in and out, and the pair rewrite of its lines.
#include <gtest/gtest.h>

#include "analysis/groups.hpp"
#include "test_ledger_fixture.hpp"

namespace {

using json = groups::json;

class Groups : public ledger_test::LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('FX','USDTRY',32,'2024-06-30')");
    conn().commit();
  }
  int64_t acct(const char* kind, const char* cur, const json& grp = nullptr) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount, grp) VALUES(?,?,?,0,?)", {kind, kind, cur, grp});
    return conn().last_insert_rowid();
  }
  static std::string a(int64_t id) { return "a:" + std::to_string(id); }
};

TEST_F(Groups, CheckIsExact) {
  EXPECT_EQ(groups::check("tr"), "tr");
  for (const char* bad : {"TR", "stocks", ""}) {
    try {
      groups::check(bad);
      ADD_FAILURE() << bad;
    } catch (const checks::Refusal& e) {
      EXPECT_EQ(std::string(e.what()), "Choose one of the asset groups");
    }
  }
}

TEST_F(Groups, MembersAndTheAccountsReturnsLeaveOut) {
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-10','AAPL',1,10),"
                 "('US','2024-02-10','AAPL',-1,12),('TR','2024-01-10','ASELS',1,10)");  // AAPL sold out: still a member
  const int64_t usc = acct("US_CASH", "USD"), linked = acct("USD_DEMAND", "USD", "us"), plain = acct("TRY_DEMAND", "TRY");
  const int64_t gold = acct("GOLD", "TRY"), coin = acct("GOLD_CEYREK", "TRY"), home = acct("PROPERTY", "TRY");
  conn().commit();
  EXPECT_EQ(groups::refs(conn(), "us"), (groups::Refs{"h:US/AAPL", a(usc), a(linked)}));
  EXPECT_EQ(groups::refs(conn(), "us", false), (groups::Refs{"h:US/AAPL", a(linked)}));
  EXPECT_EQ(groups::refs(conn(), "tr"), (groups::Refs{"h:TR/ASELS"}));
  EXPECT_EQ(groups::refs(conn(), "cash"), (groups::Refs{a(plain)}));
  EXPECT_EQ(groups::refs(conn(), "metals"), (groups::Refs{a(gold), a(coin)}));
  EXPECT_EQ(groups::refs(conn(), "property"), (groups::Refs{a(home)}));
  EXPECT_TRUE(groups::refs(conn(), "crypto").empty());
  EXPECT_TRUE(groups::outside(conn()).count(usc));
}

TEST_F(Groups, ExtrasCountFlowsAtTheirDaysAndIncomeOfAYear) {
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY','2023-01-01',20)");
  const int64_t bank = acct("TRY_DEMAND", "TRY");
  conn().execute("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?,'2023-01-01',1000,NULL),"
                 "(?,'2023-01-01',-200,NULL),(?,'2024-03-01',50,'interest'),(?,'2023-06-29',70,'interest')",
                 {bank, bank, bank, bank});
  conn().commit();
  auto rate = [](std::string_view c) { return c == "TRY" ? 1.0 : 32.0; };
  json x = groups::extras(conn(), "cash", 1000, 32, rate);
  EXPECT_EQ(x["first"], "2023-01-01");
  EXPECT_DOUBLE_EQ(x["put_in"]["try"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(x["put_in"]["usd"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(x["taken_out"]["try"].get<double>(), 200);
  EXPECT_EQ(x["flow_line"], (json::array({json{"2023-01-01", 800.0, 40.0}})));
  EXPECT_DOUBLE_EQ(x["income_12m"]["try"].get<double>(), 50);  // 2023-06-29 is 367 days back
  EXPECT_DOUBLE_EQ(x["income_yield"].get<double>(), 0.05);
  EXPECT_EQ(x["mwr"]["days"], 546);
  EXPECT_TRUE(x["mwr"]["try"]["annual"].is_number());
  EXPECT_NEAR(x["mwr"]["try"]["pct"].get<double>(), 0.25, 1e-6);  // 800 in, 1000 now
}

TEST_F(Groups, PairSidesRewriteLinesAndPercentages) {
  json base = {{"pl_pct", 0.1}, {"pl_pct_usd", 0.2}, {"total_pct", 0.3}, {"total_pct_usd", 0.4},
               {"history", json::array({json{"2024-01-01", 320.0, 10.0}})},
               {"flow_line", json::array({json{"2024-01-01", 320.0, 10.0}})},
               {"rows", json::array({json{{"pl_pct", 0.5}, {"pl_pct_usd", 0.6}}, json{{"pl_pct", 0.7}}})}};
  json same = base;
  EXPECT_EQ(groups::pair_sides(conn(), same), base);
  db::set_setting(conn(), "ccy_pair", R"({"main": "USD", "beside": "TRY"})");
  conn().commit();
  json x = base;
  groups::pair_sides(conn(), x);
  EXPECT_EQ(x["history"][0], (json{"2024-01-01", 10.0, 320.0}));
  EXPECT_EQ(x["flow_line"][0], (json{"2024-01-01", 10.0, 320.0}));
  EXPECT_EQ(x["pl_pct"], 0.2);
  EXPECT_EQ(x["pl_pct_usd"], 0.1);
  EXPECT_EQ(x["rows"][0]["pl_pct"], 0.6);
  EXPECT_EQ(x["rows"][1], (json{{"pl_pct", 0.7}}));
}

}  // namespace

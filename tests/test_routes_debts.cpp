// The debt, deposit and staking routes through the request pipeline.
#include <filesystem>

#include "test_routes_acct_fixture.hpp"

namespace {

using acctroutes::json;

class DebtRoutes : public acctroutes::RoutesTest {
 protected:
  size_t backups() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(db::DATA / "backups", ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

TEST_F(DebtRoutes, TheDebtsPageWithoutDebts) {
  const json page = ok("GET", "/api/debts");
  EXPECT_EQ(page["rows"], json::array());
  EXPECT_EQ(page["months"], json::array());
  EXPECT_EQ(page["merge"], json::array());
  EXPECT_EQ(page["total_try"], 0.0);
  EXPECT_EQ(page["kinds"]["car"], "Car loan");
}

TEST_F(DebtRoutes, ACardTypedAgainJoinsItsCardAndAnUndoIsADebtOfItsOwn) {
  const json card = {{"kind", "card"}, {"name", "Visa"}, {"balance", 500}, {"as_of", "2026-02-10"}};
  const json first = ok("POST", "/api/debts", card);
  json again = card;
  again["name"] = " VISA ";
  again["as_of"] = "2026-03-10";
  const json joined = ok("POST", "/api/debts", again);
  EXPECT_EQ(joined["merged"], true);
  EXPECT_EQ(joined["id"], first["id"]);
  EXPECT_EQ(count("debts"), 1);
  json loan = card;
  loan["kind"] = "loan";
  ok("POST", "/api/debts", loan);
  EXPECT_EQ(count("debts"), 2);
  // Delete the card and post it back with the answer: same statements, new id.
  const json undo = ok("DELETE", "/api/debts/" + first["id"].dump());
  EXPECT_EQ(undo["statements"].size(), 2u);
  json back = card;
  back["statements"] = undo["statements"];
  const json restored = ok("POST", "/api/debts", back);
  EXPECT_NE(restored["id"], first["id"]);
  EXPECT_EQ(scalar("SELECT balance FROM debts WHERE id=?", {restored["id"]}), 500.0);
  EXPECT_EQ(refused("DELETE", "/api/debts/999"), "Debt not found");
}

TEST_F(DebtRoutes, MergeChecksBeforeItBacksUpAndPaymentsGoThroughTheirRoutes) {
  const int64_t a = ok("POST", "/api/debts", {{"kind", "card"}, {"name", "A"}, {"balance", 1}, {"as_of", "2026-01-10"}})["id"].get<int64_t>();
  const int64_t b = ok("POST", "/api/debts", {{"kind", "card"}, {"name", "B"}, {"balance", 2}, {"as_of", "2026-02-10"}})["id"].get<int64_t>();
  const int64_t l = ok("POST", "/api/debts", {{"name", "L"}, {"balance", 5000}, {"payment", 1000}, {"start", "2025-12-01"},
                                              {"as_of", "2026-01-01"}})["id"].get<int64_t>();
  const size_t before = backups();
  EXPECT_EQ(refused("POST", "/api/debts/merge", {{"ids", {a, l}}}), "Only credit cards can be merged");
  EXPECT_EQ(backups(), before);
  const json m = ok("POST", "/api/debts/merge", {{"ids", {a, b}}});
  EXPECT_EQ(m["id"], b);
  EXPECT_TRUE(m["backup"].is_string());
  EXPECT_EQ(ok("POST", "/api/debts/merge-later", json::object()), json({{"ok", true}}));
  // Fill-past reads no body at all.
  auto r = req("POST", "/api/debts/" + std::to_string(l) + "/fill-past", "not json");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["added"], 3);  // 1 Jan, 1 Feb and 1 Mar
  const int64_t wallet = open("Wallet", "TRY", 2000);
  const json p = ok("POST", "/api/debts/" + std::to_string(l) + "/pay", {{"amount", 500}, {"from", wallet}});
  EXPECT_EQ(balance(wallet), 1500.0);
  EXPECT_EQ(refused("PUT", "/api/ledger/account/" + p["tx_id"].dump(), {{"amount", -400}}).substr(0, 22),
            "This is a debt payment");
  EXPECT_EQ(ok("DELETE", "/api/debt-payments/" + p["id"].dump())["from"], wallet);
  EXPECT_EQ(balance(wallet), 2000.0);
}

TEST_F(DebtRoutes, DepositInterestFromSwitchOnToConfirmation) {
  const int64_t acct = open("Deposit", "TRY", 100000);
  EXPECT_EQ(refused("PUT", "/api/deposits/" + std::to_string(acct), {{"enabled", true}, {"rate", 0}, {"maturity", "2026-04-10"}}),
            "The yearly interest rate must be more than zero");
  EXPECT_EQ(ok("PUT", "/api/deposits/" + std::to_string(acct), {{"enabled", true}, {"rate", 0.365}, {"maturity", "2026-03-20"}})["start"],
            "2026-03-10");
  json page = ok("GET", "/api/deposits");
  ASSERT_EQ(page["terms"].size(), 1u);
  EXPECT_NEAR(page["terms"][0]["gross"].get<double>(), 1000, 1e-6);
  EXPECT_EQ(page["pending"], json::array());
  EXPECT_EQ(refused("POST", "/api/deposits/" + std::to_string(acct) + "/confirm", {{"gross", 1000}}),
            "This deposit matures on 20 Mar 2026; its interest can be recorded from that day");
  checks::detail::set_today(checks::day("2026-03-20"));
  EXPECT_EQ(ok("GET", "/api/deposits")["pending"].size(), 1u);
  EXPECT_EQ(ok("POST", "/api/deposits/" + std::to_string(acct) + "/later")["until"], "2026-03-27");
  EXPECT_EQ(ok("GET", "/api/deposits")["pending"], json::array());
  const json c = ok("POST", "/api/deposits/" + std::to_string(acct) + "/confirm",
                    {{"gross", 1000}, {"withholding", 150}, {"next", {{"rate", 0.3}, {"maturity", "2026-04-20"}}}});
  EXPECT_EQ(c["interest_net"], 850.0);
  EXPECT_EQ(balance(acct), 100850.0);
  EXPECT_TRUE(ok("GET", "/api/deposit-tax").contains("expired"));
}

TEST_F(DebtRoutes, StakingSwitchesOnlyOnAJsonBooleanForAHeldCoin) {
  EXPECT_EQ(refused("PUT", "/api/staking/eth", {{"enabled", true}}), "Staking can only be switched on for a coin you hold");
  exec("INSERT INTO trades(date, market, ticker, qty, price, created) VALUES('2026-01-01','CR','ETH',2,3000,'2026-01-01T00:00:00')");
  EXPECT_EQ(refused("PUT", "/api/staking/eth", {{"apy", 0.05}}), "Switch staking on for this coin first");
  EXPECT_EQ(refused("PUT", "/api/staking/eth", {{"enabled", "false"}}), "Staking is switched with true or false");
  EXPECT_EQ(refused("PUT", "/api/staking/eth", {{"enabled", true}, {"apy", 2.5}}), "Yield must be between 0% and 200% a year");
  ok("PUT", "/api/staking/eth", {{"enabled", true}, {"apy", "0.05"}});
  EXPECT_EQ(scalar("SELECT apy FROM staking WHERE ticker='ETH'"), 0.05);
  EXPECT_EQ(refused("POST", "/api/staking/ack", {{"ticker", 5}}), "ticker must be text");
  exec("INSERT INTO trades(date, market, ticker, qty, price, income, created) "
       "VALUES('2026-02-01','CR','ETH',0.01,3000,1,'2026-02-01T00:00:00')");
  EXPECT_EQ(ok("GET", "/api/staking")["enabled"].size(), 1u);
}

}  // namespace

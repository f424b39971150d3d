// Transfers and exchanges: the checks, the preview, booking, changing and the
// US plan contribution record of the in leg.
#include "test_accounts_fixture.hpp"
#include "plans/retire.hpp"

namespace accounts_test {
namespace {

class MoveTest : public AccountsTest {
 protected:
  json move(const char* type, const char* ft, const char* fn, const char* tt, const char* tn, const json& amount,
            const json& received = nullptr, const char* day = "2025-03-01") {
    json b = {{"type", type}, {"date", day}, {"amount", amount},
              {"from", {{"account_type", ft}, {"name", fn}}}, {"to", {{"account_type", tt}, {"name", tn}}}};
    if (!received.is_null()) b["received"] = received;
    return b;
  }
  int64_t us_plan(const char* name, const char* kind, double amount, const json& data = json::object()) {
    int64_t id = open("US_RET", name, amount);
    retire::put(conn, id, "US", kind, nullptr, data);
    conn.commit();
    return id;
  }
  int64_t count(const char* sql, const db::Params& p = {}) { return conn.scalar(sql, p).get<int64_t>(); }
  json contrib(int64_t tx) {
    auto r = conn.one("SELECT who, tax FROM us_contrib WHERE tx_id=?", {tx});
    return r ? json{r->str("who"), r->str("tax")} : json(nullptr);
  }
};

TEST_F(MoveTest, RefusalsBeforeAnythingIsWritten) {
  open("TRY_DEMAND", "Lira", 500);
  open("USD_DEMAND", "Dollar", 500);
  open("BES", "Pension", 500);
  open("GOLD", "Gold", 10, 2000);
  struct Case {
    json b;
    std::string want;
  } cases[] = {
      {move("Transfer", "TRY_DEMAND", "Lira", "USD_DEMAND", "Dollar", 10),
       "A transfer stays in one currency: from TRY to USD is a Currency exchange"},
      {move("Exchange", "TRY_DEMAND", "Lira", "TRY_TIME", "Other", 10, 1), "Both accounts are in TRY: this is a Transfer"},
      {move("Exchange", "TRY_DEMAND", "Lira", "USD_DEMAND", "Dollar", 10, 0), "The amount received must be more than zero"},
      {move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 0), "Amount must be more than zero"},
      {move("Gift", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 1), "Unknown kind of move"},
      {move("Transfer", "BES", "Pension", "TRY_DEMAND", "Lira", 10), "Choose the account to move the money from"},
      {move("Transfer", "TRY_DEMAND", "Lira", "BES", "Pension", 10), "Choose the account to move the money to"},
      {move("Exchange", "GOLD", "Gold", "USD_DEMAND", "Dollar", 1, 1), "Choose the account to move the money from"},
      {move("Transfer", "TRY_TIME", "Nobody", "TRY_DEMAND", "Lira", 10),
       "Choose the account to move the money from: Nobody has no entries yet"},
      {move("Transfer", "TRY_DEMAND", "Lira", "TRY_DEMAND", "LIRA", 10), "Choose two different accounts"},
      {move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 10, nullptr, "2025-04-01"), "Date is in the future"},
  };
  const int64_t before = count("SELECT COUNT(*) FROM account_tx");
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { accounts::add_move(conn, c.b); }), c.want) << c.b.dump();
    EXPECT_EQ(refusal([&] { accounts::preview_move(conn, c.b); }), c.want) << c.b.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_tx"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM balances WHERE label='T'"), 0);
}

TEST_F(MoveTest, ExchangeStoresRateOnBothLegsThatNameEachOther) {
  int64_t lira = open("TRY_DEMAND", "Lira", 1000);
  json r = accounts::add_move(conn, move("Exchange", "TRY_DEMAND", "Lira", "USD_DEMAND", "Dollar", "1.000,00", 30));
  auto out = conn.one("SELECT * FROM account_tx WHERE id=?", {r["id"]});
  auto in = conn.one("SELECT * FROM account_tx WHERE id=?", {r["pair"]});
  EXPECT_EQ((*out)["link"], r["pair"]);
  EXPECT_EQ((*in)["link"], r["id"]);
  EXPECT_DOUBLE_EQ((*out)["rate"].get<double>(), 0.03);
  EXPECT_DOUBLE_EQ((*in)["rate"].get<double>(), 0.03);
  EXPECT_EQ((*in)["kind"], "exchange");
  EXPECT_DOUBLE_EQ(balance(lira), 0);
  EXPECT_DOUBLE_EQ(balance((*in)["account_id"]), 30);
}

TEST_F(MoveTest, TransferToANewNameIsPreviewedAndMade) {
  open("TRY_DEMAND", "Lira", 100);
  json b = move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "Savings", 100);
  b["note"] = "  " + std::string(250, 'n') + "  ";
  json p = accounts::preview_move(conn, b);
  EXPECT_EQ(p["to"], (json{{"account", "Savings"}, {"currency", "TRY"}, {"before", 0.0}, {"after", 100.0},
                           {"new_account", true}}));
  EXPECT_DOUBLE_EQ(p["from"]["after"].get<double>(), 0);
  EXPECT_EQ(p["rate"], nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM balances WHERE label='Savings'"), 0);
  json r = accounts::add_move(conn, b);
  auto in = conn.one("SELECT * FROM account_tx WHERE id=?", {r["pair"]});
  EXPECT_EQ(in->str("note"), std::string(200, 'n'));
  EXPECT_EQ((*in)["rate"], nullptr);
  EXPECT_DOUBLE_EQ(balance((*in)["account_id"]), 100);
}

TEST_F(MoveTest, PreviewChecksWholeBalanceBookingChecksEachDay) {
  int64_t lira = open("TRY_DEMAND", "Lira", 100);  // on 2025-01-01
  EXPECT_EQ(refusal([&] { accounts::preview_move(conn, move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 100.0000005)); }),
            "");
  EXPECT_EQ(refusal([&] { accounts::preview_move(conn, move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 101)); }),
            "Cannot take out 101,00: the balance of Lira is 100,00");
  json early = move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 50, nullptr, "2024-12-01");
  EXPECT_EQ(refusal([&] { accounts::preview_move(conn, early); }), "");
  EXPECT_NE(refusal([&] { accounts::add_move(conn, early); }).find("would go below zero"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM balances WHERE label='T'"), 0);
  EXPECT_DOUBLE_EQ(balance(lira), 100);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(MoveTest, PreviewOfAChangeLeavesBothOldLegsOut) {
  int64_t lira = open("TRY_DEMAND", "Lira", 100);
  json r = accounts::add_move(conn, move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 80));
  for (const json& leg : {r["id"], r["pair"]}) {
    json p = accounts::preview_move(conn, move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 90), leg.get<int64_t>());
    EXPECT_DOUBLE_EQ(p["from"]["before"].get<double>(), 100);
    EXPECT_DOUBLE_EQ(p["to"]["before"].get<double>(), 0);
  }
  (void)lira;
}

TEST_F(MoveTest, ChangeMovesTheMoneyElsewhereAndUndoBringsItBack) {
  open("TRY_DEMAND", "Lira", 100);
  open("TRY_TIME", "Other", 1);
  json r = accounts::add_move(conn, move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "Made", 40));
  int64_t made = conn.scalar("SELECT account_id FROM account_tx WHERE id=?", {r["pair"]}).get<int64_t>();
  json c = accounts::update_move(conn, r["pair"].get<int64_t>(), move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "Other", 30));
  EXPECT_EQ(c["id"], r["id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM balances WHERE id=?", {made}), 0);
  EXPECT_EQ(conn.scalar("SELECT link FROM account_tx WHERE id=?", {r["id"]}), r["pair"]);

  accounts::delete_entry(conn, r["id"].get<int64_t>());
  accounts::restore(conn, c["before"]["row"]);
  EXPECT_DOUBLE_EQ(balance(made), 40);
  EXPECT_EQ(conn.scalar("SELECT link FROM account_tx WHERE id=?", {r["pair"]}), r["id"]);
}

TEST_F(MoveTest, ChangeRefusals) {
  int64_t lira = open("TRY_DEMAND", "Lira", 100);
  int64_t plain = conn.scalar("SELECT id FROM account_tx WHERE account_id=?", {lira}).get<int64_t>();
  json b = move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 10);
  EXPECT_EQ(refusal([&] { accounts::update_move(conn, 999, b); }), "Entry not found");
  EXPECT_EQ(refusal([&] { accounts::update_move(conn, plain, b); }),
            "Only a transfer or an exchange can be changed into one; delete this entry and add the move");
  json r = accounts::add_move(conn, b);
  conn.execute("DELETE FROM account_tx WHERE id=?", {r["pair"]});
  conn.commit();
  EXPECT_EQ(refusal([&] { accounts::update_move(conn, r["id"].get<int64_t>(), b); }),
            "This leg of a transfer has lost its other half (it was imported); edit it as a deposit or withdrawal");
}

TEST_F(MoveTest, TransferIntoExchangeAndBack) {
  open("TRY_DEMAND", "Lira", 100);
  json r = accounts::add_move(conn, move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 10));
  accounts::update_move(conn, r["id"].get<int64_t>(), move("Exchange", "TRY_DEMAND", "Lira", "USD_DEMAND", "D", 10, 2));
  EXPECT_EQ(conn.scalar("SELECT kind FROM account_tx WHERE id=?", {r["pair"]}), "exchange");
  EXPECT_DOUBLE_EQ(conn.scalar("SELECT rate FROM account_tx WHERE id=?", {r["id"]}).get<double>(), 0.2);
  accounts::update_move(conn, r["id"].get<int64_t>(), move("Transfer", "TRY_DEMAND", "Lira", "TRY_TIME", "T", 10));
  EXPECT_EQ(conn.scalar("SELECT rate FROM account_tx WHERE id=?", {r["pair"]}), nullptr);
}

TEST_F(MoveTest, RolloversBetweenPlanKinds) {
  us_plan("Roth", "ROTH401K", 100);
  us_plan("Trad", "401K", 100);
  us_plan("RothIRA", "ROTHIRA", 100);
  us_plan("Health", "HSA", 100);
  us_plan("Spouse", "IRA", 100, {{"whose", "spouse"}});
  us_plan("Simple", "SIMPLE", 100, {{"joined", "2024-01-01"}});
  struct Case {
    const char *from, *to;
    std::string who, want;
  } cases[] = {
      {"Roth", "Trad", "", "Roth money rolls over only into a Roth IRA or another Roth plan."},
      {"Roth", "RothIRA", "", ""},
      {"RothIRA", "Roth", "", "A Roth IRA rolls over only into another Roth IRA."},
      {"Trad", "Health", "rollover", "An HSA rolls over only into another HSA."},
      {"Trad", "Spouse", "", "Money can't be rolled over between your plans and your spouse's."},
      {"Simple", "Trad", "", "In its first two years a SIMPLE IRA rolls over only into another SIMPLE IRA."},
      {"Roth", "Trad", "employer", ""},  // paid in, not rolled over
  };
  for (const auto& c : cases) {
    json b = move("Transfer", "US_RET", c.from, "US_RET", c.to, 1);
    if (!c.who.empty()) b["us_who"] = c.who;
    EXPECT_EQ(refusal([&] { accounts::add_move(conn, b); }), c.want) << c.from << " -> " << c.to;
  }
}

TEST_F(MoveTest, InLegOfAMoveIntoAUsPlanIsRecorded) {
  open("USD_DEMAND", "Bank", 500);
  us_plan("Roth", "ROTHIRA", 100);
  us_plan("Roth2", "ROTHIRA", 100);
  json own = accounts::add_move(conn, move("Transfer", "USD_DEMAND", "Bank", "US_RET", "Roth", 10));
  EXPECT_EQ(contrib(own["pair"]), (json{"you", "roth"}));
  json roll = accounts::add_move(conn, move("Transfer", "US_RET", "Roth", "US_RET", "Roth2", 5));
  EXPECT_EQ(contrib(roll["pair"]), (json{"rollover", "roth"}));
}

TEST_F(MoveTest, MoveWhoseContributionCannotBeWrittenIsNotBooked) {
  int64_t bank = open("USD_DEMAND", "Bank", 500);
  us_plan("Plan", "401K", 1);
  conn.execute("DROP TABLE us_contrib");
  conn.commit();
  EXPECT_THROW(accounts::add_move(conn, move("Transfer", "USD_DEMAND", "Bank", "US_RET", "Plan", 200)), std::exception);
  EXPECT_DOUBLE_EQ(balance(bank), 500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_tx WHERE kind='transfer'"), 0);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(MoveTest, ChangingAMoveFollowsWithItsContributionRecord) {
  open("USD_DEMAND", "Bank", 500);
  open("USD_TIME", "Time", 1);
  us_plan("Plan", "401K", 1);
  json r = accounts::add_move(conn, move("Transfer", "USD_DEMAND", "Bank", "US_RET", "Plan", 100));
  const int64_t in = r["pair"].get<int64_t>();
  json b = move("Transfer", "USD_DEMAND", "Bank", "US_RET", "Plan", 100);
  b["us_who"] = "employer";
  accounts::update_move(conn, r["id"].get<int64_t>(), b);
  EXPECT_EQ(contrib(in), (json{"employer", "pre"}));
  accounts::update_move(conn, r["id"].get<int64_t>(), move("Transfer", "USD_DEMAND", "Bank", "USD_TIME", "Time", 100));
  EXPECT_EQ(contrib(in), nullptr);
}

}  // namespace
}  // namespace accounts_test

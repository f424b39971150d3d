// Interest terms of a deposit account: switching on, changing and off,
// remind-me-later, and confirming a matured period into its entries.
#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "ledger/deposits_terms.hpp"
#include "testutil.hpp"
#include "text/numfmt.hpp"

namespace {

using checks::day;
using json = db::json;

class DepositTerms : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(day("2026-03-10"));
    numfmt::use("en");
    acct = account("TRY_TIME", "Bank");
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ConnTest::TearDown();
  }
  int64_t account(const char* bucket, const char* label) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES(?,?,'TRY',0)", {bucket, label});
    const int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  void entry(const char* date, double amount, const char* kind = nullptr) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?,?,?,?)",
                   {acct, date, amount, kind ? json(kind) : json()});
    conn().commit();
  }
  std::string refusal(const std::function<void()>& f) {
    try {
      f();
    } catch (const checks::Refusal& e) {
      return e.what();
    }
    return "(accepted)";
  }
  json row() { return conn().one("SELECT * FROM deposit_terms WHERE account_id=?", {acct})->object(); }
  int64_t acct = 0;
};

TEST_F(DepositTerms, TermsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    json body;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{{"enabled", true}, {"rate", 0}, {"maturity", "2026-06-10"}}, "The yearly interest rate must be more than zero"},
      {{{"enabled", true}, {"rate", 6}, {"maturity", "2026-06-10"}}, "The yearly interest rate must be between 0% and 500%"},
      {{{"enabled", true}, {"rate", 0}, {"withholding", 2}, {"maturity", "2026-06-10"}},
       "The tax withheld on interest must be between 0% and 100%"},
      {{{"enabled", true}, {"rate", 0.4}}, "Enter the maturity date"},
      {{{"enabled", true}, {"rate", 0.4}, {"maturity", "2026-03-10"}},
       "The maturity date must be after the day the period started (10 Mar 2026)"},
      {{{"enabled", true}, {"rate", 0.4}, {"maturity", "2036-03-18"}}, "The maturity date is more than ten years away"},
      {{{"enabled", true}, {"rate", 0.4}, {"maturity", "2026-06-10"}, {"free", -1}},
       "The amount that earns no interest cannot be below zero"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal([&] { deposits::set_terms(conn(), acct, c.body); }), c.want) << c.body.dump();
  EXPECT_FALSE(conn().one("SELECT 1 FROM deposit_terms"));
  // 3660 days is the longest period; a time stamp counts as its day.
  EXPECT_EQ(deposits::set_terms(conn(), acct, {{"enabled", true}, {"rate", 5.0}, {"withholding", 1.0},
                                              {"maturity", "2036-03-17T10:00:00"}})["start"],
            "2026-03-10");
  const int64_t metal = account("GOLD", "Gold");
  EXPECT_EQ(refusal([&] { deposits::set_terms(conn(), metal, {{"enabled", false}}); }),
            "Interest can be switched on for cash and deposit accounts only");
  EXPECT_EQ(refusal([&] { deposits::set_terms(conn(), 999, {{"enabled", false}}); }), "Account not found");
}

TEST_F(DepositTerms, ChangesKeepTheRunningPeriodAndSwitchOffKeepsTheRest) {
  deposits::set_terms(conn(), acct,
                      {{"enabled", true}, {"rate", 0.4}, {"maturity", "2026-06-10"}, {"free", 500}, {"renews", true}});
  checks::detail::set_today(day("2026-04-01"));
  // A change keeps the period's first day; the maturity is measured from it.
  EXPECT_EQ(deposits::set_terms(conn(), acct, {{"enabled", true}, {"rate", 0.45}, {"maturity", "2026-07-10"}})["start"],
            "2026-03-10");
  EXPECT_EQ(row()["free"], 500.0);
  EXPECT_EQ(row()["renews"], 1);
  EXPECT_EQ(deposits::set_terms(conn(), acct, {{"enabled", false}}), json({{"ok", true}, {"enabled", false}}));
  EXPECT_EQ(row()["rate"], 0.45);
  EXPECT_EQ(row()["enabled"], 0);
  // Switched on again: a new period from today, the kept properties reused,
  // and an empty free amount stored as none.
  EXPECT_EQ(deposits::set_terms(conn(), acct, {{"enabled", true}, {"rate", 0.4}, {"maturity", "2026-07-01"}, {"free", ""}})["start"],
            "2026-04-01");
  EXPECT_TRUE(row()["free"].is_null());
  EXPECT_EQ(row()["renews"], 1);
}

TEST_F(DepositTerms, LaterSnoozesForAWeekAndAChangeEndsTheSnooze) {
  entry("2026-01-01", 1000);
  deposits::set_terms(conn(), acct, {{"enabled", true}, {"rate", 0.4}, {"maturity", "2026-03-20"}});
  checks::detail::set_today(day("2026-03-20"));
  EXPECT_EQ(deposits::pending(conn()).size(), 1u);
  EXPECT_EQ(deposits::later(conn(), acct)["until"], "2026-03-27");
  EXPECT_EQ(deposits::later(conn(), acct)["until"], "2026-03-27");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM alert_dismissed WHERE kind='deposit_matured'"), 1);
  EXPECT_TRUE(deposits::pending(conn()).empty());
  checks::detail::set_today(day("2026-03-27"));
  EXPECT_EQ(deposits::pending(conn()).size(), 1u);
  deposits::later(conn(), acct);
  deposits::set_terms(conn(), acct, {{"enabled", true}, {"rate", 0.4}, {"maturity", "2026-04-20"}});
  EXPECT_TRUE(row()["snooze"].is_null());
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM alert_dismissed"), 0);
  // An account without terms only gets the answer.
  EXPECT_EQ(deposits::later(conn(), account("TRY_DEMAND", "Other"))["ok"], true);
}

// Balance 100000 from 2026-01-01 at 36.5 % a year: 100 a day.
TEST_F(DepositTerms, InterestOfEachKindOfTermsAgainstFiguresWorkedByHand) {
  entry("2026-01-01", 100000);
  checks::detail::set_today(day("2026-01-01"));
  struct Case {
    const char* name;
    json terms;
    const char* day;
    double want;
  };
  const std::vector<Case> cases = {
      // Simple: 10 days of 100, 15 % withheld.
      {"simple", {{"rate", 0.365}, {"withholding", 0.15}, {"maturity", "2026-01-11"}}, "2026-01-11", 850},
      // Simple past maturity without renewal: the period's interest only.
      {"simple after", {{"rate", 0.365}, {"maturity", "2026-01-11"}}, "2026-01-21", 1000},
      // Daily: 100, then 100.1 on 100100.
      {"daily", {{"rate", 0.365}, {"maturity", "2026-02-01"}, {"daily", true}}, "2026-01-03", 200.1},
      // Rolled over: 1000, then 10 days on 101000 (1010), then 5 days on 102010 (510.05).
      {"rolled", {{"rate", 0.365}, {"maturity", "2026-01-11"}, {"renews", true}}, "2026-01-26", 2520.05},
      // A free amount of 60000 earns nothing: 40 a day.
      {"free", {{"rate", 0.365}, {"maturity", "2026-01-11"}, {"free", 60000}}, "2026-01-11", 400},
  };
  for (const Case& c : cases) {
    json b = c.terms;
    b["enabled"] = true;
    deposits::set_terms(conn(), acct, b);
    const auto t = deposits::terms_of(*conn().one("SELECT * FROM deposit_terms WHERE account_id=?", {acct}));
    EXPECT_NEAR(deposits::earned_on(conn(), t, day(c.day)), c.want, 1e-6) << c.name;
    // A fresh row each time: a switch-on would keep the last case's renewal.
    conn().execute("DELETE FROM deposit_terms");
    conn().commit();
  }
}

TEST_F(DepositTerms, ConfirmBooksTheInterestAndMovesToTheNextPeriod) {
  entry("2026-01-15", 100000);
  checks::detail::set_today(day("2026-01-15"));
  deposits::set_terms(conn(), acct, {{"enabled", true}, {"rate", 0.455}, {"withholding", 0.15}, {"maturity", "2026-04-15"}});
  checks::detail::set_today(day("2026-04-14"));
  EXPECT_EQ(refusal([&] { deposits::confirm(conn(), acct, {{"gross", 100}}); }),
            "This deposit matures on 15 Apr 2026; its interest can be recorded from that day");
  checks::detail::set_today(day("2026-04-20"));
  for (const json& b : {json{{"gross", 100}, {"withholding", 101}}, json{{"gross", -1}}})
    EXPECT_EQ(refusal([&] { deposits::confirm(conn(), acct, b); }), "Tax withheld must be between zero and the gross interest");
  EXPECT_EQ(refusal([&] { deposits::confirm(conn(), acct, {{"gross", 1}, {"next", {{"rate", 0.4}, {"maturity", "2026-04-15"}}}}); }),
            "The next maturity date must be after 15 Apr 2026");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx"), 1);
  const json r = deposits::confirm(conn(), acct,
                                   {{"gross", 3529.41176471}, {"withholding", 529.41176471}, {"new_balance", 105000},
                                    {"next", {{"rate", 0.4}, {"maturity", "2026-07-16"}}}});
  EXPECT_NEAR(r["interest_net"].get<double>(), 3000, 1e-9);
  EXPECT_EQ(r["moved"], 2000.0);
  EXPECT_EQ(r["direction"], "added");
  EXPECT_EQ(r["renewed"], true);
  auto interest = conn().one("SELECT * FROM account_tx WHERE kind='interest'");
  EXPECT_EQ(interest->str("date"), "2026-04-15");
  EXPECT_EQ(interest->str("note"), "Interest for 2026-01-15 to 2026-04-15 at 45.5% a year, confirmed by you");
  EXPECT_EQ(row()["start"], "2026-04-15");
  EXPECT_EQ(row()["withholding"], 0.15);  // kept when the next period names none
  EXPECT_EQ(conn().scalar("SELECT amount FROM balances WHERE id=?", {acct}), 105000.0);
}

// A confirmation that comes after a later withdrawal compares the new amount
// with the balance on the maturity day, not with the withdrawal included.
TEST_F(DepositTerms, LateConfirmationAfterALaterWithdrawalMovesOnlyTheDifferenceAtMaturity) {
  entry("2026-01-01", 10000);
  checks::detail::set_today(day("2026-01-01"));
  deposits::set_terms(conn(), acct, {{"enabled", true}, {"rate", 0.365}, {"maturity", "2026-01-11"}});
  entry("2026-01-20", -4000);
  checks::detail::set_today(day("2026-01-25"));
  const json r = deposits::confirm(conn(), acct, {{"gross", 100}, {"new_balance", 10100}});
  EXPECT_EQ(r["moved"], 0.0);
  EXPECT_TRUE(r["direction"].is_null());
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx WHERE auto=1"), 0);
  EXPECT_EQ(row()["enabled"], 0);
  EXPECT_EQ(conn().scalar("SELECT amount FROM balances WHERE id=?", {acct}), 6100.0);
}

TEST_F(DepositTerms, ConfirmationThatWouldTakeTheAccountBelowZeroWritesNothing) {
  entry("2026-01-01", 1000);
  checks::detail::set_today(day("2026-01-01"));
  deposits::set_terms(conn(), acct, {{"enabled", true}, {"rate", 0.365}, {"maturity", "2026-01-11"}});
  entry("2026-01-20", -1000);
  checks::detail::set_today(day("2026-01-25"));
  EXPECT_NE(refusal([&] { deposits::confirm(conn(), acct, {{"new_balance", 0}}); }), "(accepted)");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx"), 2);
  EXPECT_EQ(row()["enabled"], 1);
}

TEST(DepositNote, RateIsWrittenInItsShortestGeneralForm) {
  struct Case {
    double rate;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{{0.455, "45.5"}, {0.07, "7"}, {0.1234567, "12.3457"}, {5.0, "500"}, {0.0000001, "1e-05"}})
    EXPECT_EQ(deposits::detail::closed_note("2026-01-15", "2026-04-15", c.rate),
              std::string("Interest for 2026-01-15 to 2026-04-15 at ") + c.want + "% a year, confirmed by you");
}

}  // namespace

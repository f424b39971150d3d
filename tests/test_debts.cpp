// Debts: the form check, writes with their undo, payments, card statements
// that keep their payments, merging cards, the plan of a loan's payments and
// the summary's totals.
#include <gtest/gtest.h>

#include "analysis/debts.hpp"
#include "core/checks.hpp"
#include "ledger/debts.hpp"
#include "testutil.hpp"
#include "text/numfmt.hpp"

namespace {

using checks::day;
using json = db::json;

class Debts : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(day("2026-03-10"));
    numfmt::use("en");
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ConnTest::TearDown();
  }
  std::string refusal(const std::function<void()>& f) {
    try {
      f();
    } catch (const checks::Refusal& e) {
      return e.what();
    }
    return "(accepted)";
  }
  int64_t cash(const char* currency = "TRY", double amount = 10000, const char* bucket = "TRY_DEMAND") {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES(?,?,?,0)", {bucket, "Wallet", currency});
    const int64_t id = conn().last_insert_rowid();
    conn().execute("INSERT INTO account_tx(account_id, date, amount) VALUES(?,'2026-01-01',?)", {id, amount});
    conn().execute("UPDATE balances SET amount=? WHERE id=?", {amount, id});
    conn().commit();
    return id;
  }
  int64_t add(const json& b) { return debts::add(conn(), b)["id"].get<int64_t>(); }
  json card_form(const char* name, const char* closing, double amount, const char* cur = "TRY") {
    return {{"kind", "card"}, {"name", name}, {"currency", cur}, {"balance", amount}, {"as_of", closing}};
  }
  int64_t count(const char* table) { return conn().scalar(std::string("SELECT COUNT(*) FROM ") + table).get<int64_t>(); }
};

TEST_F(Debts, TheFormIsCheckedAsAWhole) {
  const json f = debts::validate({{"balance", 1000}});
  EXPECT_EQ(f, json({{"kind", "loan"}, {"name", "Loan"}, {"currency", "TRY"}, {"balance", 1000.0}, {"as_of", "2026-03-10"},
                     {"rate", 0.0}, {"payment", 0.0}, {"start", nullptr}, {"note", ""}, {"due_day", nullptr}, {"due_date", nullptr}}));
  struct Case {
    json b;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{{"balance", 1}, {"kind", "house"}}, "Choose the kind of debt"},
      {{{"balance", 1}, {"currency", "XAU"}}, "Choose the currency of the debt"},
      {{{"balance", 1}, {"as_of", "2026-03-11"}}, "The balance date cannot be in the future"},
      {{{"balance", 1}, {"as_of", "2026-02-30"}}, "2026-02-30 is not a real date"},
      {{{"balance", 1}, {"as_of", "2026-2-3"}}, "Give the date of the balance as YYYY-MM-DD"},
      {{{"balance", 1200}, {"rate", 0.12}, {"payment", 12}}, "The monthly payment does not cover the interest: the debt would never be paid off"},
      {{{"balance", 1}, {"due_day", 15.5}}, "The day of the month is a whole number from 1 to 31"},
      {{{"balance", 1}, {"start", "2026-03-10"}, {"as_of", "2026-03-01"}}, "The start date must be on or before the balance date"},
      {{{"kind", "card"}, {"balance", 1}, {"as_of", "2026-01-10"}, {"due_date", "2026-03-14"}},
       "The payment due date is at most two months after the statement closing date"},
      {{{"kind", "card"}, {"balance", 1}, {"as_of", "2026-01-10"}, {"due_date", "2026-01-09"}},
       "The payment due date comes after the statement closing date"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal([&] { debts::validate(c.b); }), c.want) << c.b.dump();
  // A card keeps neither rate nor payment; its due date gives its day.
  const json card = debts::validate({{"kind", "card"}, {"balance", 1200}, {"rate", 0.12}, {"payment", 12},
                                     {"as_of", "2026-01-10"}, {"due_date", "2026-03-13"}});
  EXPECT_EQ(card["rate"], 0.0);
  EXPECT_EQ(card["due_day"], 13);
}

TEST_F(Debts, AtMostFiftyDebts) {
  for (int i = 0; i < debts::MAX_ROWS; ++i) add({{"balance", 0}});
  EXPECT_EQ(refusal([&] { add({{"balance", 1}}); }), "Up to 50 debts");
}

// A loan of 3000 at 1 % a month paying 1000 on the 10th, worked by hand.
TEST_F(Debts, PlanOfALoanAndAMortgageAgainstSchedulesWorkedByHand) {
  json loan = {{"kind", "loan"}, {"balance", 3000}, {"as_of", "2024-05-20"}, {"rate", 0.12}, {"payment", 1000},
               {"due_day", 10}, {"payments", json::array()}};
  const auto plan = debts::plan_dues(loan, day("2024-05-20"));
  ASSERT_TRUE(plan);
  const std::vector<std::tuple<const char*, double, double>> want = {
      {"2024-06-10", 1000, 2030}, {"2024-07-10", 1000, 1050.3}, {"2024-08-10", 1000, 60.803}, {"2024-09-10", 61.41103, 0}};
  ASSERT_EQ(plan->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(checks::iso(std::get<0>((*plan)[i])), std::get<0>(want[i]));
    EXPECT_NEAR(std::get<1>((*plan)[i]), std::get<1>(want[i]), 1e-9);
    EXPECT_NEAR(std::get<2>((*plan)[i]), std::get<2>(want[i]), 1e-9);
  }
  // A mortgage of 100000 at 1 % a month paying 1100: 99900 after the first
  // month, 241 payments, the last one the remainder with its interest.
  json mortgage = loan;
  mortgage["kind"] = "mortgage";
  mortgage["balance"] = 100000;
  mortgage["payment"] = 1100;
  mortgage["due_day"] = 31;
  const auto m = debts::plan_dues(mortgage, day("2024-05-20"));
  ASSERT_EQ(m->size(), 241u);
  EXPECT_EQ(checks::iso(std::get<0>(m->front())), "2024-05-31");
  EXPECT_NEAR(std::get<2>(m->front()), 99900, 1e-9);
  EXPECT_EQ(checks::iso(std::get<0>((*m)[9])), "2025-02-28");
  EXPECT_NEAR(std::get<1>(m->back()), 1085.2080958777615, 1e-6);
  EXPECT_NEAR(std::get<2>(m->back()), 0.0, 1e-9);
  // A payment already recorded for this cycle moves the first due date on.
  loan["payments"] = json::array({{{"date", "2024-06-01"}, {"amount", 1000}}});
  EXPECT_EQ(checks::iso(std::get<0>(debts::plan_dues(loan, day("2024-06-02"))->front())), "2024-07-10");
}

TEST_F(Debts, PaymentsAreCheckedAndTakeTheirWithdrawalAlong) {
  const int64_t wallet = cash();
  const int64_t euro = cash("EUR", 100, "EUR_DEMAND");
  const int64_t id = add({{"name", "Car"}, {"kind", "car"}, {"balance", 1000}, {"as_of", "2026-03-01"}, {"rate", 0.24},
                          {"payment", 100}, {"start", "2026-01-01"}});
  struct Case {
    json b;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{{"amount", 10}, {"date", "2026-03-11"}}, "The payment date cannot be in the future"},
      {{{"amount", 10}, {"date", "2025-12-31"}}, "This is before the debt started (1 Jan 2026)"},
      {{{"amount", 0}}, "The amount must be more than zero"},
      {{{"amount", 1020.01}}, "That is more than you owe on that day (1,020.00 TRY)"},
      {{{"amount", 10}, {"from", euro}}, "Pay a TRY debt from a TRY account"},
      {{{"amount", 10}, {"from", 999}}, "Choose a cash account to pay from"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal([&] { debts::pay(conn(), id, c.b); }), c.want) << c.b.dump();
  EXPECT_EQ(count("debt_payments"), 0);
  const json p = debts::pay(conn(), id, {{"amount", "1.000,5"}, {"from", std::to_string(wallet)}, {"date", "2026-03-05"}});
  EXPECT_EQ(conn().scalar("SELECT kind FROM account_tx WHERE id=?", {p["tx_id"]}), "debt");
  EXPECT_EQ(conn().scalar("SELECT amount FROM balances WHERE id=?", {wallet}), 10000 - 1000.5);
  const json back = debts::unpay(conn(), p["id"].get<int64_t>());
  EXPECT_EQ(back["from"], wallet);
  EXPECT_EQ(conn().scalar("SELECT amount FROM balances WHERE id=?", {wallet}), 10000.0);
  EXPECT_EQ(refusal([&] { debts::unpay(conn(), 999); }), "Payment not found");
}

TEST_F(Debts, DeleteRefusesBeforeWritingAndUndoRelinksOnlyTheSameWithdrawal) {
  const int64_t wallet = cash();
  conn().execute("INSERT INTO debt_payments(debt_id, date, amount) VALUES(77, '2026-01-01', 5)");
  conn().commit();
  EXPECT_EQ(refusal([&] { debts::remove(conn(), 77); }), "Debt not found");
  EXPECT_EQ(count("debt_payments"), 1);  // a refused delete writes nothing
  const int64_t id = add({{"name", "Loan"}, {"balance", 5000}, {"as_of", "2026-02-01"}});
  const int64_t tx = debts::pay(conn(), id, {{"amount", 300}, {"from", wallet}, {"date", "2026-03-01"}})["tx_id"].get<int64_t>();
  json undo = debts::remove(conn(), id);
  EXPECT_TRUE(conn().scalar("SELECT kind FROM account_tx WHERE id=?", {tx}).is_null());
  // A payment sent back naming a withdrawal of another amount, day or kind of
  // account is restored as paid from no account.
  json forged = undo["payments"][0];
  forged["amount"] = 200;
  json other = undo["payments"][0];
  other["date"] = "2026-02-28";
  json form = {{"name", "Loan"}, {"balance", 5000}, {"as_of", "2026-02-01"},
               {"payments", json::array({undo["payments"][0], forged, other})}};
  const int64_t again = add(form);
  const json d = debts::row(conn(), again);
  ASSERT_EQ(d["payments"].size(), 3u);
  int linked = 0;
  for (const json& p : d["payments"]) linked += p["tx_id"].is_number() ? 1 : 0;
  EXPECT_EQ(linked, 1);
  EXPECT_EQ(conn().scalar("SELECT kind FROM account_tx WHERE id=?", {tx}), "debt");
  // The same withdrawal is never linked to a second payment.
  form["payments"] = json::array({undo["payments"][0]});
  const json twice = debts::row(conn(), add(form));
  EXPECT_TRUE(twice["payments"][0]["tx_id"].is_null());
}

TEST_F(Debts, StatementsSentBackWithACardPassTheDueDateCheck) {
  json form = card_form("Visa", "2026-02-10", 500);
  form["statements"] = json::array({{{"closing", "2026-01-10"}, {"due", "2026-05-01"}, {"amount", 400}}});
  EXPECT_EQ(refusal([&] { add(form); }), "The payment due date is at most two months after the statement closing date");
  EXPECT_EQ(count("debts"), 0);
  form["statements"][0]["due"] = "2026-01-25";
  const json d = debts::row(conn(), add(form));
  EXPECT_EQ(d["statements"].size(), 1u);
  EXPECT_EQ(d["as_of"], "2026-01-10");  // the newest statement's figures
}

// Statements close 15 January, February and March; payments of 10 and 20
// February count for January's and February's.
TEST_F(Debts, PaymentsStayWithTheirStatementWhenAClosingDateMoves) {
  const int64_t wallet = cash();
  checks::detail::set_today(day("2026-03-20"));
  const int64_t id = add(card_form("Visa", "2026-01-15", 100));
  const int64_t feb = debts::new_statement(conn(), id, {{"closing", "2026-02-15"}, {"amount", 200}})["id"].get<int64_t>();
  debts::new_statement(conn(), id, {{"closing", "2026-03-15"}, {"amount", 300}});
  const int64_t p10 = debts::pay(conn(), id, {{"amount", 50}, {"date", "2026-02-10"}, {"from", wallet}})["id"].get<int64_t>();
  const int64_t p20 = debts::pay(conn(), id, {{"amount", 60}, {"date", "2026-02-20"}})["id"].get<int64_t>();
  auto date_of = [&](int64_t pid) { return conn().scalar("SELECT date FROM debt_payments WHERE id=?", {pid}).get<std::string>(); };
  struct Case {
    const char* closing;
    const char* want10;
    const char* want20;
  };
  for (const Case& c : std::initializer_list<Case>{{"2026-02-25", "2026-02-10", "2026-02-25"},
                                                   {"2026-02-05", "2026-02-04", "2026-02-25"}}) {
    debts::edit_statement(conn(), feb, {{"closing", c.closing}, {"amount", 200}});
    EXPECT_EQ(date_of(p10), c.want10) << c.closing;
    EXPECT_EQ(date_of(p20), c.want20) << c.closing;
  }
  // The withdrawal moved with its payment.
  EXPECT_EQ(conn().scalar("SELECT date FROM account_tx WHERE kind='debt'"), "2026-02-04");
  const json rows = debts::statement_rows(debts::row(conn(), id));
  EXPECT_EQ(rows[1]["paid"], 60.0);
  EXPECT_EQ(rows[2]["paid"], 50.0);
  EXPECT_EQ(refusal([&] { debts::edit_statement(conn(), feb, {{"closing", "2026-01-15"}, {"amount", 1}}); }),
            "This card already has a statement closing 15 Jan 2026");
}

TEST_F(Debts, ACardTypedAgainBecomesAStatementAndCardsMerge) {
  const int64_t a = add(card_form(" Visa Gold", "2026-01-10", 100, "USD"));
  const json found = debts::same_card(conn(), card_form("visa gold ", "2026-02-10", 150, "USD"));
  ASSERT_FALSE(found.is_null());
  EXPECT_EQ(found["id"], a);
  EXPECT_TRUE(debts::same_card(conn(), card_form("Visa Gold", "2026-02-10", 150)).is_null());
  const json into = debts::into_card(conn(), found, card_form("visa gold", "2026-02-10", 150, "USD"));
  EXPECT_EQ(into["name"], "Visa Gold");  // the stored name, not the one typed
  EXPECT_EQ(debts::row(conn(), a)["balance"], 150.0);
  // Two cards of one key are offered; Not now hides them for 30 days.
  conn().execute("INSERT INTO debts(kind, name, currency, balance, as_of) VALUES('card','VISA GOLD','USD',70,'2026-03-01')");
  const int64_t b = conn().last_insert_rowid();
  conn().execute("INSERT INTO debt_statements(debt_id, closing, amount) VALUES(?, '2026-03-01', 70)", {b});
  conn().commit();
  const json offers = debts::merge_groups(conn());
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]["key"], "visa gold|USD");
  EXPECT_EQ(refusal([&] { debts::merge_check(conn(), json::array({a})); }), "Choose two or more cards to merge");
  EXPECT_EQ(refusal([&] { debts::merge_check(conn(), json::array({a, true})); }), "Choose two or more cards to merge");
  const json r = debts::merge(conn(), json::array({std::to_string(b), a}));
  EXPECT_EQ(r["id"], b);
  EXPECT_EQ(r["merged"], 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM debt_statements WHERE debt_id=?", {b}), 3);
}

TEST_F(Debts, NotNowKeepsOnlyKeysOfPresentMergeGroups) {
  conn().execute("INSERT INTO settings(key, value) VALUES('debt_merge_later', '{\"gone|TRY\": \"2026-12-01\"}')");
  conn().commit();
  add(card_form("Visa", "2026-01-10", 100));
  add(card_form("visa", "2026-02-10", 100));
  debts::merge_later(conn(), "visa|TRY");
  const json kept = json::parse(*db::get_setting(conn(), debts::MERGE_LATER));
  EXPECT_EQ(kept, json({{"visa|TRY", "2026-04-09"}}));
  EXPECT_TRUE(debts::merge_groups(conn()).empty());
  EXPECT_EQ(debts::merge_groups(conn(), day("2026-04-09")).size(), 1u);
}

TEST_F(Debts, ADebtInACurrencyWithoutARateIsLeftOutAndTheTotalMarkedIncomplete) {
  add({{"name", "Lira"}, {"balance", 1000}});
  add({{"name", "Dollar"}, {"balance", 50}, {"currency", "USD"}});
  json s = debts::summary(conn());
  EXPECT_EQ(s["total_try"], 1000.0);
  EXPECT_EQ(s["incomplete"], true);
  EXPECT_TRUE(s["rows"][1]["now_try"].is_null());
  conn().execute("INSERT INTO quotes(market, symbol, price) VALUES('FX','USDTRY',40)");
  conn().commit();
  s = debts::summary(conn());
  EXPECT_EQ(s["total_try"], 3000.0);
  EXPECT_FALSE(s.contains("incomplete"));
  EXPECT_EQ(debts::totals(conn())["count"], 2);
}

TEST_F(Debts, ChartHasTwelvePastMonthsAndPlannedOnesAhead) {
  EXPECT_TRUE(debts::monthly(conn()).empty());
  add({{"name", "Loan"}, {"balance", 2500}, {"as_of", "2026-01-05"}, {"start", "2025-12-01"}, {"rate", 0},
       {"payment", 1000}, {"due_day", 5}});
  const json m = debts::monthly(conn());
  ASSERT_EQ(m.size(), 12u + 1u);  // the last 500 falls due in April
  EXPECT_EQ(m[0]["month"], "2025-04");
  EXPECT_EQ(m[11]["running"], true);
  EXPECT_EQ(m[11]["date"], "2026-03-10");
  EXPECT_EQ(m[11]["items"][0]["planned"], true);
  EXPECT_EQ(m[12]["future"], true);
  EXPECT_NEAR(m[12]["items"][0]["amount"].get<double>(), 500, 1e-9);
}

}  // namespace

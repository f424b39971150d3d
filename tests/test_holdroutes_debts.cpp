// What one debt owes on a day: a loan paid down by plan or by its recorded
// payments, a card's statement less what was paid on it.
#include <gtest/gtest.h>

#include "analysis/debts.hpp"

namespace {

using json = nlohmann::ordered_json;

json loan(double balance, const char* as_of, double rate, double payment, json payments = json::array()) {
  return {{"id", 1},           {"kind", "loan"},    {"currency", "TRY"}, {"balance", balance},
          {"as_of", as_of},    {"rate", rate},      {"payment", payment}, {"start", nullptr},
          {"due_day", nullptr}, {"payments", payments}};
}

TEST(DebtBalance, LoanWithRecordedPaymentsStepsMonthByMonth) {
  json d = loan(12000, "2024-01-15", 0.12, 1000,
                json::array({{{"date", "2024-02-14"}, {"amount", 1000}}, {{"date", "2024-04-20"}, {"amount", 1500}}}));
  EXPECT_NEAR(debts::balance_on(d, "2024-05-20"), 9956.94712, 1e-6);
}

TEST(DebtBalance, PlannedLoanAndItsEdges) {
  struct Case {
    json d;
    const char* day;
    double want;
  };
  const std::vector<Case> cases = {
      // Two months of plan without interest.
      {loan(3000, "2024-01-15", 0, 1000), "2024-03-15", 1000},
      // One month with interest: 1000 * 1.01 - 500.
      {loan(1000, "2024-01-15", 0.12, 500), "2024-02-15", 510},
      // Paid off once the months left have gone by.
      {loan(1000, "2024-01-15", 0.12, 500), "2024-09-15", 0},
      // Before the balance date of a debt without a start: nothing owed.
      {loan(1000, "2024-02-15", 0.12, 500), "2024-02-14", 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(debts::balance_on(c.d, c.day), c.want, 1e-9) << c.d.dump() << " " << c.day;
}

TEST(DebtBalance, BuiltBackUpBetweenStartAndBalanceDate) {
  json d = loan(1000, "2024-02-15", 0.12, 500);
  d["start"] = "2023-01-01";
  EXPECT_NEAR(debts::balance_on(d, "2024-01-15"), 1500 / 1.01, 1e-9);
  d["rate"] = 0;
  EXPECT_NEAR(debts::balance_on(d, "2023-12-15"), 2000, 1e-9);
}

TEST(DebtBalance, BeforeTheStartNothingIsOwed) {
  json d = loan(1000, "2024-02-15", 0, 0);
  d["start"] = "2024-02-01";
  EXPECT_EQ(debts::balance_on(d, "2024-01-31"), 0.0);
  // Without a payment plan the balance only falls by what was paid.
  d["payments"] = json::array({{{"date", "2024-03-01"}, {"amount", 400}}});
  EXPECT_EQ(debts::balance_on(d, "2024-02-20"), 1000.0);
  EXPECT_EQ(debts::balance_on(d, "2024-03-01"), 600.0);
}

TEST(DebtBalance, CardOwesItsStatementLessPayments) {
  json card = {{"id", 2},
               {"kind", "card"},
               {"balance", 700},
               {"as_of", "2024-03-10"},
               {"rate", 0},
               {"payment", 0},
               {"start", nullptr},
               {"payments", json::array({{{"date", "2024-03-12"}, {"amount", 200}}})},
               {"statements", json::array({{{"closing", "2024-02-10"}, {"amount", 500}},
                                           {{"closing", "2024-03-10"}, {"amount", 700}}})}};
  EXPECT_EQ(debts::balance_on(card, "2024-02-01"), 0.0);
  EXPECT_EQ(debts::balance_on(card, "2024-02-20"), 500.0);
  EXPECT_EQ(debts::balance_on(card, "2024-03-11"), 700.0);
  EXPECT_EQ(debts::balance_on(card, "2024-03-12"), 500.0);
}

}  // namespace

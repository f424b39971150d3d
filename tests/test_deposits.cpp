// Deposit interest worked out from an account's own entries, and the part of
// it the net-worth history counts on a day.
#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "money/deposits.hpp"
#include "testutil.hpp"

namespace {

using checks::day;

class Deposits : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_TIME','Bank','TRY',0)");
    acct = conn().last_insert_rowid();
  }
  void entry(const char* date, double amount, const char* kind = nullptr, const char* note = nullptr) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount, kind, note) VALUES(?,?,?,?,?)",
                   {acct, date, amount, kind ? db::json(kind) : db::json(), note ? db::json(note) : db::json()});
  }
  deposits::Terms terms(const char* start, const char* mat, double rate, double wh = 0.0) {
    deposits::Terms t;
    t.account_id = acct;
    t.start = start;
    t.maturity = mat;
    t.rate = rate;
    t.withholding = wh;
    return t;
  }
  int64_t acct = 0;
};

// Balance 100 from the start at 0.365 a year: 0.001 a day.
TEST_F(Deposits, AccruedCountsEachDaysClosingBalanceAboveTheFreeAmount) {
  entry("2024-01-01", 100);
  struct Case {
    const char *start, *upto;
    double free, want;
  };
  for (const Case& c : std::initializer_list<Case>{{"2024-01-01", "2024-01-11", 0, 1.0},
                                                   {"2024-01-01", "2024-01-01", 0, 0.0},
                                                   {"2024-01-05", "2024-01-01", 0, 0.0},
                                                   {"2024-01-01", "2024-01-11", 60, 0.4},
                                                   {"2024-01-01", "2024-01-11", 150, 0.0}})
    EXPECT_NEAR(deposits::accrued(conn(), acct, 0.365, day(c.start), day(c.upto), c.free), c.want, 1e-12)
        << c.start << " " << c.upto << " free " << c.free;
  // Money paid in counts from its own day (two entries of one day both), an
  // entry on `upto` not at all, and a negative balance earns nothing.
  entry("2024-01-06", 50);
  entry("2024-01-06T09:00", 50);
  entry("2024-01-11", 1000);
  EXPECT_NEAR(deposits::accrued(conn(), acct, 0.365, day("2024-01-01"), day("2024-01-11")), 0.5 * 1 + 0.5 * 2, 1e-12);
  entry("2024-01-02", -500);
  EXPECT_NEAR(deposits::accrued(conn(), acct, 0.365, day("2024-01-01"), day("2024-01-11")), 0.1, 1e-12);
}

TEST_F(Deposits, EarnedOnStopsAtMaturityRollsOverAndSubtractsBookedInterest) {
  entry("2024-01-01", 100);
  auto t = terms("2024-01-01", "2024-01-11", 0.365, 0.15);
  EXPECT_EQ(deposits::earned_on(conn(), t, day("2024-01-01")), 0.0);
  EXPECT_NEAR(deposits::earned_on(conn(), t, day("2024-01-11")), 0.85, 1e-12);
  EXPECT_NEAR(deposits::earned_on(conn(), t, day("2024-02-11")), 0.85, 1e-12);  // no renewal
  // A deposit that renews by itself: 1.0, then 1.01, then 0.51005 cut short.
  auto r = terms("2024-01-01", "2024-01-11", 0.365);
  r.renews = true;
  EXPECT_NEAR(deposits::earned_on(conn(), r, day("2024-01-26")), 2.52005, 1e-9);
  EXPECT_NEAR(deposits::earned_on(conn(), r, day("2024-01-26"), false), 1.0, 1e-12);
  // Interest booked by hand inside the period is taken off, never below 0.
  entry("2024-01-05", 0.3, "interest");
  EXPECT_NEAR(deposits::earned_on(conn(), terms("2024-01-01", "2024-01-11", 0.365), day("2024-01-05")),
              0.4 - 0.3, 1e-9);
  entry("2024-01-06", 5, "interest");
  EXPECT_EQ(deposits::earned_on(conn(), terms("2024-01-01", "2024-01-11", 0.365), day("2024-01-08")), 0.0);
}

TEST_F(Deposits, DailyAccountsCompoundOnTheNetNotBookedYet) {
  entry("2024-01-01", 100);
  auto t = terms("2024-01-01", "2024-02-01", 0.365);
  t.daily = true;
  auto one = deposits::compounded(deposits::Book(conn(), acct), t, day("2024-01-02"));
  EXPECT_NEAR(one.first, 0.1, 1e-12);
  EXPECT_NEAR(one.second, 0.1, 1e-12);
  EXPECT_NEAR(deposits::earned_on(conn(), t, day("2024-01-03")), 0.2001, 1e-12);
  // It goes on compounding past the day its month is due.
  EXPECT_GT(deposits::earned_on(conn(), t, day("2024-02-10")), deposits::earned_on(conn(), t, day("2024-02-01")));
}

TEST_F(Deposits, ConfirmedPeriodsAreReadFromTheirNotesAndSpreadByBalanceDays) {
  entry("2024-01-01", 100);
  entry("2024-01-11", 0.85, "interest", "Interest for 2024-01-01 to 2024-01-11 at 36.5% a year, confirmed by you");
  entry("2024-01-11", 9, "interest", "interest for 2024-01-01 to 2024-01-11 at 36.5% a year, confirmed by you");
  entry("2024-01-11", 9, "interest", "Interest for 2024-01-11 to 2024-01-01 at 1% a year, confirmed by you");
  entry("2024-01-11", 0, "interest", "Interest for 2024-01-01 to 2024-01-11 at 1% a year, confirmed by you");
  entry("2024-01-11", 9, "interest", "Interest for 2024-02-31 to 2024-03-05 at 1% a year, confirmed by you");
  entry("2024-01-11", 9, "interest", "by hand");
  auto all = deposits::closed_periods(conn());
  ASSERT_EQ(all.size(), 1u);
  const auto& periods = all.at(acct);
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_DOUBLE_EQ(periods[0].amount, 0.85);
  EXPECT_NEAR(deposits::closed_on(conn(), acct, periods, day("2024-01-05")), 0.34, 1e-12);
  EXPECT_EQ(deposits::closed_on(conn(), acct, periods, day("2024-01-01")), 0.0);
  EXPECT_EQ(deposits::closed_on(conn(), acct, periods, day("2024-01-11")), 0.0);
}

}  // namespace

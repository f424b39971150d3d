// Crypto staking: the switch, the yield, the reminder's estimate and the
// coin's panel.
#include <gtest/gtest.h>

#include "analysis/staking.hpp"
#include "core/checks.hpp"
#include "testutil.hpp"

namespace {

using checks::day;
using json = db::json;

class Staking : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(day("2026-01-01"));
    trade("2026-01-01", 2);
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ConnTest::TearDown();
  }
  void trade(const char* date, double qty, bool income = false) {
    conn().execute("INSERT INTO trades(date, market, ticker, qty, price, income, created) VALUES(?,'CR','ETH',?,50,?,?)",
                   {date, qty, income ? 1 : 0, std::string(date) + "T00:00:00"});
    conn().commit();
  }
};

TEST_F(Staking, RemindersComeAfterThirtyDaysWithTheEstimateWorkedByHand) {
  staking::set_staking(conn(), "eth", true, 0.1);
  conn().execute("INSERT INTO quotes(market, symbol, price) VALUES('CR','ETH',50)");
  conn().commit();
  EXPECT_TRUE(staking::pending(conn(), day("2026-01-30")).empty());
  const json due = staking::pending(conn(), day("2026-03-15"));  // 73 days
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0]["days"], 73);
  EXPECT_NEAR(due[0]["est_qty"].get<double>(), 0.04, 1e-12);
  EXPECT_NEAR(due[0]["est_value"].get<double>(), 2, 1e-12);
  // A reward, then a remind-me-later, move the clock on.
  trade("2026-02-01", 0.01, true);
  EXPECT_EQ(staking::pending(conn(), day("2026-03-15"))[0]["since"], "2026-02-01");
  staking::ack(conn(), "Eth", day("2026-03-01"));
  EXPECT_TRUE(staking::pending(conn(), day("2026-03-15")).empty());
}

TEST_F(Staking, SwitchKeepsItsFirstDayAndTheYieldUnlessGiven) {
  staking::set_staking(conn(), "ETH", true, 0.05);
  checks::detail::set_today(day("2026-02-01"));
  staking::set_staking(conn(), "ETH", true, nullptr);
  auto r = conn().one("SELECT since, apy FROM staking WHERE ticker='ETH'");
  EXPECT_EQ(r->str("since"), "2026-01-01");
  EXPECT_EQ(r->num("apy"), 0.05);
  staking::set_staking(conn(), "ETH", false, nullptr);
  staking::set_staking(conn(), "ETH", true, "");
  EXPECT_EQ(conn().scalar("SELECT since FROM staking WHERE ticker='ETH'"), "2026-02-01");
  for (const json& bad : {json("x"), json(-0.01), json(2.01)})
    EXPECT_THROW(staking::set_staking(conn(), "ETH", true, bad), checks::Refusal) << bad.dump();
  EXPECT_THROW(staking::set_staking(conn(), "ETH", "true", nullptr), checks::Refusal);
}

TEST_F(Staking, TheCoinsPanelMatchesItsTickerInAnyCase) {
  trade("2026-01-05", 0.5, true);
  staking::set_staking(conn(), "eth", true, 0.05);
  for (const char* t : {"ETH", "eth", "Eth"}) {
    const json s = staking::summary(conn(), t);
    EXPECT_EQ(s["enabled"], true) << t;
    EXPECT_EQ(s["received_qty"], 0.5) << t;
  }
  EXPECT_EQ(staking::summary(conn(), "BTC")["enabled"], false);
}

}  // namespace

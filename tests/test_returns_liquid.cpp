// Liquid assets and the broker cash test.
#include <gtest/gtest.h>

#include "history/returns.hpp"
#include "testutil.hpp"
#include "valuation/calc.hpp"

namespace {

using returns::json;

json balance(const char* kind, const char* bucket, double v) {
  return {{"kind", "balance"}, {"balance_bucket", kind}, {"bucket", bucket}, {"value_try", v}};
}

TEST(ReturnsBrokerCash, AccountRowsAtABrokerOnly) {
  struct Case {
    json row;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {balance("TRY_TIME", "cash", 1), false},
           {balance("TRY_TIME", "tr", 1), true},
           {balance("EUR_DEMAND", "eurobond", 1), true},
           {balance("GBP_TIME", "crypto", 1), true},
           {balance("GOLD", "tr", 1), false},
           {balance("US_CASH", "cash", 1), true},
           {balance("TR_CASH", "tr", 1), true},
           {{{"balance_bucket", "TR_CASH"}, {"bucket", "tr"}}, false},
           {{{"kind", "stock"}, {"balance_bucket", "TR_CASH"}}, false},
       }) {
    EXPECT_EQ(returns::broker_cash(c.row), c.want) << c.row.dump();
  }
}

class LiquidTest : public testutil::ConnTest {
 protected:
  static calc::NetWorth worth(double total_try, double usdtry) {
    calc::NetWorth nw;
    nw.fx.usdtry = usdtry;
    nw.fx.ok = true;
    nw.total_try = total_try;
    return nw;
  }
};

TEST_F(LiquidTest, DepositsBrokerCashAndMoneyMarketFunds) {
  calc::Holdings h;
  h.rows = json::array({
      balance("TRY_TIME", "cash", 1000),
      balance("GOLD", "metals", 9000),
      {{"kind", "pension"}, {"balance_bucket", "BES"}, {"bucket", "retirement"}, {"value_try", 5000}},
      balance("US_CASH", "us", 500),
      {{"kind", "stock"}, {"bucket", "funds"}, {"exposure", "money_market"}, {"value_try", 200}},
      {{"kind", "stock"}, {"bucket", "funds"}, {"exposure", "bond"}, {"value_try", 300}},
      balance("USD_TIME", "us", 100),
      balance("TR_CASH", "tr", 400),
      balance("PROPERTY", "property", 7000),
  });
  calc::NetWorth nw = worth(8800, 40);
  json r = returns::liquid(conn(), &nw, &h);
  // The broker cash says which allocation bucket holds each part of it.
  EXPECT_EQ(r, (json{{"try", 2200.0},
                     {"usd", 55.0},
                     {"share", 0.25},
                     {"parts",
                      {{"deposits", {{"try", 1000.0}, {"usd", 25.0}}},
                       {"broker",
                        {{"try", 1000.0},
                         {"usd", 25.0},
                         {"in", {{"us", {{"try", 600.0}, {"usd", 15.0}}}, {"tr", {{"try", 400.0}, {"usd", 10.0}}}}}}},
                       {"money_market", {{"try", 200.0}, {"usd", 5.0}}}}}}));
}

TEST_F(LiquidTest, NothingLiquidAndNoNetWorth) {
  calc::Holdings h;
  h.rows = json::array({balance("GOLD", "metals", 9000)});
  calc::NetWorth nw = worth(0, 40);
  EXPECT_EQ(returns::liquid(conn(), &nw, &h),
            (json{{"try", 0.0}, {"usd", 0.0}, {"share", 0.0}, {"parts", json::object()}}));
  h.rows.push_back(balance("TRY_DEMAND", "cash", 30));
  EXPECT_DOUBLE_EQ(returns::liquid(conn(), &nw, &h)["share"].get<double>(), 30);  // the divisor is 1
}

}  // namespace

// Eurobond coupon calendar, solvers, terms, typed prices and the bond panel.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "bonds/bonds.hpp"
#include "bonds/coupons.hpp"
#include "core/checks.hpp"
#include "ledger/ledger.hpp"
#include "test_accounts_fixture.hpp"
#include "testutil.hpp"

namespace {

using bonds::json;
using checks::Day;

Day D(const char* s) { return checks::day(s); }

std::vector<std::string> iso_all(const std::vector<Day>& v) {
  std::vector<std::string> out;
  for (auto d : v) out.push_back(checks::iso(d));
  return out;
}

// ---- Coupon calendar ------------------------------------------------------------

TEST(CouponDates, AfterIsExclusiveUntilInclusive) {
  using V = std::vector<std::string>;
  EXPECT_EQ(iso_all(coupons::coupon_dates(D("2026-05-15"), 2, D("2024-05-15"))),
            (V{"2024-11-15", "2025-05-15", "2025-11-15", "2026-05-15"}));
  EXPECT_EQ(iso_all(coupons::coupon_dates(D("2026-05-15"), 2, D("2024-05-15"), D("2025-05-15"))),
            (V{"2024-11-15", "2025-05-15"}));
  EXPECT_TRUE(coupons::coupon_dates(D("2026-05-15"), 2, D("2026-05-15")).empty());
  EXPECT_TRUE(coupons::coupon_dates(D("2026-05-15"), 2, D("2024-05-15"), D("2024-06-01")).empty());
}

TEST(CouponDates, KeepMaturitysDayOfMonthClampedToShortMonths) {
  using V = std::vector<std::string>;
  EXPECT_EQ(iso_all(coupons::coupon_dates(D("2025-08-31"), 2, D("2023-08-31"))),
            (V{"2024-02-29", "2024-08-31", "2025-02-28", "2025-08-31"}));
}

TEST(CouponDates, ReachBackFourHundredStepsAtMost) {
  // Annual coupons: 401 dates reach back 400 years and no further.
  auto all = coupons::coupon_dates(D("2500-06-01"), 1, D("1900-01-01"));
  ASSERT_EQ(all.size(), 401u);
  EXPECT_EQ(checks::iso(all.front()), "2100-06-01");
  EXPECT_FALSE(coupons::previous_coupon(D("2500-06-01"), 1, D("2099-01-01")));
  EXPECT_EQ(coupons::period_fraction(D("2500-06-01"), 1, D("2099-01-01")), 0.0);
}

TEST(PreviousCoupon, OnACouponDateAndAfterMaturity) {
  EXPECT_EQ(checks::iso(*coupons::previous_coupon(D("2027-01-15"), 2, D("2025-07-15"))), "2025-07-15");
  EXPECT_EQ(checks::iso(*coupons::previous_coupon(D("2027-01-15"), 2, D("2025-07-14"))), "2025-01-15");
  EXPECT_EQ(checks::iso(*coupons::previous_coupon(D("2027-01-15"), 2, D("2030-01-01"))), "2027-01-15");
}

TEST(Days30360, BondBasisWithoutAFebruaryRule) {
  struct Case { const char* a; const char* b; int want; };
  for (const Case& c : std::initializer_list<Case>{{"2025-01-31", "2025-02-28", 28},
                                                   {"2025-02-28", "2025-03-31", 33},
                                                   {"2025-01-30", "2025-03-31", 60},
                                                   {"2025-01-31", "2025-03-31", 60},
                                                   {"2025-03-15", "2025-06-15", 90},
                                                   {"2024-12-15", "2025-01-15", 30}})
    EXPECT_EQ(coupons::days_30_360(D(c.a), D(c.b)), c.want) << c.a << " to " << c.b;
}

TEST(PeriodFraction, WorkedCases) {
  struct Case { const char* maturity; int freq; const char* day; const char* cur; double want; };
  for (const Case& c : std::initializer_list<Case>{
           {"2030-03-15", 2, "2026-06-15", "USD", 0.5},           // 90 of 180 days
           {"2030-09-15", 2, "2026-06-15", "EUR", 92.0 / 184.0},  // actual days
           {"2030-09-15", 2, "2026-06-15", "eur", 0.5},           // only EUR in capitals counts actual days
           {"2030-03-15", 2, "2026-03-16", "USD", 1.0 / 180.0},
           {"2030-03-15", 2, "2026-03-15", "USD", 0.0},           // on a coupon date
           {"2030-03-15", 2, "2030-03-15", "USD", 0.0},           // on maturity
           {"2030-03-15", 2, "2031-01-01", "USD", 0.0},           // after maturity
           // From 28 August the EUR period counted from 28 February is full.
           {"2030-08-31", 2, "2026-08-29", "EUR", 1.0},
           // 28 February to 30 August counts 182 days, capped.
           {"2030-08-31", 2, "2026-08-30", "USD", 1.0}})
    EXPECT_NEAR(coupons::period_fraction(D(c.maturity), c.freq, D(c.day), c.cur), c.want, 1e-12)
        << c.maturity << " " << c.day << " " << c.cur;
}

TEST(AccruedFraction, FromBondTerms) {
  struct Case { json bond; const char* day; double want; };
  for (const Case& c : std::initializer_list<Case>{
           {{{"coupon_rate", 0.065}, {"frequency", 2}, {"maturity", "2030-03-15"}, {"currency", "USD"}}, "2026-06-15",
            0.01625},
           {{{"coupon_rate", 0.065}, {"maturity", "2030-03-15"}}, "2026-06-15", 0.01625},  // semi-annual, USD
           {{{"coupon_rate", 0.065}, {"frequency", 0}, {"maturity", "2030-03-15"}, {"currency", ""}}, "2026-06-15",
            0.01625},
           {{{"coupon_rate", 0.04}, {"frequency", 1}, {"maturity", "2030-09-15"}, {"currency", "EUR"}}, "2026-03-15",
            0.04 * 181.0 / 365.0},
           // Before an issue day it still accrues on the schedule.
           {{{"coupon_rate", 0.05}, {"frequency", 4}, {"maturity", "2030-03-15"}}, "1990-04-15", 0.05 / 4 / 3},
           {{{"coupon_rate", 0}, {"frequency", 2}, {"maturity", "2030-03-15"}}, "2026-06-15", 0.0},
           {{{"frequency", 2}, {"maturity", "2030-03-15"}}, "2026-06-15", 0.0},
           {nullptr, "2026-06-15", 0.0},
           {json::object(), "2026-06-15", 0.0}})
    EXPECT_NEAR(coupons::accrued_fraction(c.bond, D(c.day)), c.want, 1e-12) << c.bond.dump();
  EXPECT_ANY_THROW(coupons::accrued_fraction({{"coupon_rate", 0.05}, {"maturity", "soon"}}, D("2026-01-01")));
}

// ---- Yield and rate of return ---------------------------------------------------

TEST(Ytm, WorkedExamples) {
  struct Case { double price; double coupon; int freq; const char* maturity; const char* today; double want; double tol; };
  for (const Case& c : std::initializer_list<Case>{
           {1.0, 0.05, 2, "2027-01-15", "2025-01-15", 0.050040, 5e-7},
           {0.95, 0.05, 2, "2027-01-15", "2025-01-15", 0.07753, 5e-6},
           {0.9, 0.0, 1, "2026-03-01", "2025-03-01", 0.1112, 5e-5}}) {
    auto y = bonds::ytm(c.price, c.coupon, c.freq, D(c.maturity), D(c.today));
    ASSERT_TRUE(y) << c.price;
    EXPECT_NEAR(*y, c.want, c.tol) << c.price << " " << c.maturity;
  }
}

TEST(Ytm, UsesTheDirtyPriceBetweenCoupons) {
  // Same clean price later in the period: accrued interest raises the dirty
  // price, which only matches with a coupon paid sooner; the yield stays close.
  auto on = bonds::ytm(1.0, 0.05, 2, D("2027-01-15"), D("2025-01-15"));
  auto mid = bonds::ytm(1.0, 0.05, 2, D("2027-01-15"), D("2025-04-15"));
  ASSERT_TRUE(on && mid);
  EXPECT_NEAR(*mid, 0.05, 2e-3);
}

TEST(Ytm, NoneWhereNothingSolves) {
  EXPECT_FALSE(bonds::ytm(std::nullopt, 0.05, 2, D("2027-01-15"), D("2025-01-15")));
  EXPECT_FALSE(bonds::ytm(0.0, 0.05, 2, D("2027-01-15"), D("2025-01-15")));
  EXPECT_FALSE(bonds::ytm(-1.0, 0.05, 2, D("2027-01-15"), D("2025-01-15")));
  EXPECT_FALSE(bonds::ytm(1.0, 0.05, 2, D("2025-01-15"), D("2025-01-15")));
  EXPECT_FALSE(bonds::ytm(1.0, 0.05, 2, D("2025-01-14"), D("2025-01-15")));
  EXPECT_FALSE(bonds::ytm(1000.0, 0.05, 1, D("2026-01-15"), D("2025-01-15")));
}

TEST(Xirr, OneYearOfTenPercent) {
  const double want = std::pow(1.1, 365.25 / 365.0) - 1.0;
  using F = std::vector<std::pair<Day, double>>;
  for (const F& flows : {F{{D("2023-01-01"), -100}, {D("2024-01-01"), 110}},
                         F{{D("2024-01-01"), 110}, {D("2023-01-01"), -100}},
                         F{{D("2023-01-01"), -100}, {D("2023-06-01"), 0}, {D("2024-01-01"), 110}}}) {
    auto r = bonds::xirr(flows);
    ASSERT_TRUE(r);
    EXPECT_NEAR(*r, want, 1e-9);
    EXPECT_NEAR(*r, 0.100072, 5e-7);
  }
}

TEST(Xirr, NoneWithoutASolution) {
  using F = std::vector<std::pair<Day, double>>;
  for (const F& flows : {F{}, F{{D("2023-01-01"), -100}}, F{{D("2023-01-01"), -100}, {D("2024-01-01"), -5}},
                         F{{D("2023-01-01"), -100}, {D("2024-01-01"), 0.5}},
                         F{{D("2023-01-01"), -100}, {D("2024-01-01"), 0}}})
    EXPECT_FALSE(bonds::xirr(flows)) << flows.size();
}

// ---- Terms --------------------------------------------------------------------

using accounts_test::refusal;

json form(json extra = json::object()) {
  json b = {{"ticker", " xs1234567890 "}, {"name", "Turkey 2030"}, {"currency", "USD"},
            {"coupon_rate", 0.05},         {"frequency", 2},        {"maturity", "2030-03-15"}};
  for (const auto& [k, v] : extra.items()) b[k] = v;
  return b;
}

TEST(ValidateBond, CleansAForm) {
  json b = bonds::validate_bond(form({{"currency", "eur"}, {"frequency", 4.7}, {"coupon_rate", "0.065"}}));
  EXPECT_EQ(b, (json{{"ticker", "XS1234567890"}, {"name", "Turkey 2030"}, {"currency", "EUR"},
                     {"coupon_rate", 0.065},      {"frequency", 4},        {"maturity", "2030-03-15"}}));
  struct Case { json extra; const char* key; json want; };
  for (const Case& c : std::initializer_list<Case>{
           {{{"ticker", std::string(20, 'A')}}, "ticker", std::string(20, 'A')},
           {{{"coupon_rate", 0}}, "coupon_rate", 0.0},
           {{{"coupon_rate", 0.5}}, "coupon_rate", 0.5},
           {{{"frequency", nullptr}}, "frequency", 2},
           {{{"frequency", 0}}, "frequency", 2},
           {{{"frequency", ""}}, "frequency", 2},
           {{{"frequency", "1"}}, "frequency", 1},
           {{{"currency", nullptr}}, "currency", "USD"},
           {{{"maturity", "2001-01-01"}}, "maturity", "2001-01-01"},
           {{{"name", "  " + std::string(70, 'n') + " "}}, "name", std::string(60, 'n')},
           {{{"name", "   "}}, "name", "XS1234567890"}})
    EXPECT_EQ(bonds::validate_bond(form(c.extra))[c.key], c.want) << c.extra.dump();
}

TEST(ValidateBond, RefusalsInOrder) {
  struct Case { json extra; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {{{"ticker", ""}}, "Enter the bond's ISIN or a short code"},
           {{{"ticker", std::string(21, 'A')}, {"coupon_rate", "x"}}, "Enter the bond's ISIN or a short code"},
           {{{"coupon_rate", nullptr}}, "Coupon rate must be a number"},
           {{{"coupon_rate", "abc"}}, "Coupon rate must be a number"},
           {{{"coupon_rate", true}}, "Coupon rate must be a number"},
           {{{"coupon_rate", 0.5000001}}, "Coupon rate must be between 0% and 50%"},
           {{{"coupon_rate", -0.01}}, "Coupon rate must be between 0% and 50%"},
           {{{"coupon_rate", "nan"}}, "Coupon rate must be between 0% and 50%"},
           {{{"frequency", 3}}, "Coupons per year must be 1, 2 or 4"},
           {{{"frequency", "two"}}, "Coupons per year must be 1, 2 or 4"},
           {{{"frequency", "2.5"}}, "Coupons per year must be 1, 2 or 4"},
           {{{"maturity", "2031-02-29"}}, "Enter the maturity date"},
           {{{"maturity", nullptr}}, "Enter the maturity date"},
           {{{"currency", " EUR"}}, "A bond is in USD or EUR"},
           {{{"currency", "TRY"}}, "A bond is in USD or EUR"}})
    EXPECT_EQ(refusal([&] { bonds::validate_bond(form(c.extra)); }), c.want) << c.extra.dump();
}

// ---- Typed prices --------------------------------------------------------------

class BondPrices : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(D("2026-03-13"));  // a Friday
    conn().execute("INSERT INTO bonds(ticker, name, currency, coupon_rate, frequency, maturity) "
                   "VALUES('XS1','Bond one','USD',0.065,2,'2030-03-15')");
    conn().commit();
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ConnTest::TearDown();
  }
  json quote() { return bonds::detail::quote(conn(), "XS1"); }
  void typed_quote(const char* ts, double price) {
    conn().execute("INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source, manual) "
                   "VALUES('EB','XS1',?,?,'manual',1)",
                   {price, ts});
    conn().commit();
  }
};

TEST_F(BondPrices, SetPriceRoundsStoresAndQuotes) {
  json r = bonds::set_price(conn(), " xs1 ", "2026-03-10T14:00:00", 0.98512345678901);
  EXPECT_EQ(r, (json{{"ok", true}, {"ticker", "XS1"}, {"date", "2026-03-10"}, {"price", 0.9851234568},
                     {"current", 0.9851234568}}));
  EXPECT_EQ(quote(), (json{{"price", 0.9851234568}, {"ts", "2026-03-10T00:00:00"}}));
  // A point of today is stamped with the current time.
  bonds::set_price(conn(), "XS1", "2026-03-13", 0.99);
  EXPECT_EQ(quote()["ts"].get<std::string>().substr(0, 11), "2026-03-13T");
  EXPECT_EQ(bonds::prices(conn(), "xs1"),
            (json::parse(R"([{"date":"2026-03-13","price":0.99},{"date":"2026-03-10","price":0.9851234568}])")));
}

TEST_F(BondPrices, SetPriceRefusalsWriteNothing) {
  struct Case { json tk; json day; json price; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {"  ", "2026-03-10", 0.98, "Choose the bond"},
           {"XS9", "2026-03-10", 0.98, "Choose one of your bonds"},
           {"XS1", nullptr, 0.98, "Enter the date"},
           {"XS1", "10.03.2026", 0.98, "Enter the date"},
           {"XS1", "2026-03-14", 0.98, "The date is in the future"},
           {"XS1", "2026-03-10", nullptr, "Enter the price as a % of par"},
           {"XS1", "2026-03-10", "x", "Enter the price as a % of par"},
           {"XS1", "2026-03-10", 0, "Enter the price as a % of par, between 0 and 300"},
           {"XS1", "2026-03-10", 3.0000001, "Enter the price as a % of par, between 0 and 300"},
           {"XS1", "2026-03-10", 98.5, "Enter the price as a % of par, between 0 and 300"}})
    EXPECT_EQ(refusal([&] { bonds::set_price(conn(), c.tk, c.day, c.price); }), c.want) << c.day << c.price;
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM price_history"), 0);
  EXPECT_TRUE(quote().is_null());
  // A bond with only a trade is one of the person's bonds; 300 % is allowed.
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('EB','2026-01-05','XS2',1000,0.97)");
  conn().commit();
  EXPECT_EQ(bonds::set_price(conn(), "XS2", "2026-03-13", 3)["price"], 3.0);
}

TEST_F(BondPrices, MovingAPriceReplacesTheTargetDayAndDropsTheOld) {
  bonds::set_price(conn(), "XS1", "2026-03-09", 0.97);
  bonds::set_price(conn(), "XS1", "2026-03-10", 0.98);
  bonds::set_price(conn(), "XS1", "2026-03-10", 0.981, "2026-03-10");  // same day: no move
  EXPECT_EQ(bonds::set_price(conn(), "XS1", "2026-03-09", 0.99, "2026-03-10")["current"], 0.99);
  EXPECT_EQ(bonds::prices(conn(), "XS1"), json::parse(R"([{"date":"2026-03-09","price":0.99}])"));
  EXPECT_EQ(quote()["ts"], "2026-03-09T00:00:00");
}

TEST_F(BondPrices, AQuoteTypedForAWeekendStaysAheadUntilItsDayIsTouched) {
  bonds::set_price(conn(), "XS1", "2026-03-12", 0.97);
  checks::detail::set_today(D("2026-03-15"));
  typed_quote("2026-03-14T11:00:00", 0.975);  // Saturday
  EXPECT_EQ(bonds::set_price(conn(), "XS1", "2026-03-13", 0.98)["current"], 0.975);
  EXPECT_EQ(bonds::prices(conn(), "XS1")[0], (json{{"date", "2026-03-14"}, {"price", 0.975}}));
  EXPECT_EQ(bonds::set_price(conn(), "XS1", "2026-03-14", 0.976)["current"], 0.976);
  EXPECT_EQ(quote()["ts"], "2026-03-14T00:00:00");

  // Deleting the quote's own day when it has no point counts as a deletion.
  typed_quote("2026-03-15T09:00:00", 0.99);
  EXPECT_EQ(bonds::delete_price(conn(), "xs1", "2026-03-15"),
            (json{{"ok", true}, {"ticker", "XS1"}, {"current", 0.976}}));
}

TEST_F(BondPrices, DeletingTheOnlyPriceLeavesNoQuote) {
  bonds::set_price(conn(), "XS1", "2026-03-10", 0.98);
  EXPECT_EQ(bonds::delete_price(conn(), "XS1", "2026-03-10")["current"], nullptr);
  EXPECT_TRUE(quote().is_null());
  EXPECT_TRUE(bonds::prices(conn(), "XS1").empty());
}

TEST_F(BondPrices, DeletingADayWithoutAPriceChangesNothing) {
  bonds::set_price(conn(), "XS1", "2026-03-10", 0.98);
  // A quote out of line with the points stays as it is when the refusal comes.
  conn().execute("UPDATE quotes SET price=0.5, ts='2026-03-01T00:00:00' WHERE symbol='XS1'");
  conn().commit();
  EXPECT_EQ(refusal([&] { bonds::delete_price(conn(), "XS1", "2026-03-11"); }), "No price on that date");
  EXPECT_EQ(quote(), (json{{"price", 0.5}, {"ts", "2026-03-01T00:00:00"}}));
  EXPECT_FALSE(conn().in_transaction());
}

// ---- Bond panel --------------------------------------------------------------

class BondPanel : public BondPrices {};

TEST_F(BondPanel, FlowsCouponsAndYields) {
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('EB','2025-03-15','XS1',10000,0.98,5)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('EB','2025-09-15','XS1',-4000,1.01,3)");
  conn().execute("INSERT INTO dividends(market, ticker, year, amount, pay_date, source) "
                 "VALUES('EB','XS1',2025,325,'2025-09-15','manual')");
  conn().execute("INSERT INTO dividends(market, ticker, year, amount, pay_date, source) "
                 "VALUES('EB','XS1',2025,999,'2025-09-15','import-annual')");
  conn().commit();
  json a = bonds::analytics(conn(), "XS1", D("2026-03-13"));
  EXPECT_EQ(a["coupons_received"], 325.0);
  EXPECT_EQ(a["currency"], "USD");
  EXPECT_EQ(a["price"], nullptr);
  EXPECT_EQ(a["accrued"], 0.0);  // no quote: the position has no price
  EXPECT_EQ(a["ytm"], nullptr);
  EXPECT_EQ(a["current_yield"], nullptr);
  // -9805, +4037 and +325 without a final value.
  auto want = bonds::xirr({{D("2025-03-15"), -9805}, {D("2025-09-15"), 4037 + 325}});
  EXPECT_EQ(a["xirr"].is_null(), !want);
  EXPECT_EQ(a["next_coupon"], (json{{"date", "2026-03-15"}, {"amount", 6000 * 0.065 / 2}}));
  EXPECT_FALSE(a["matured"].get<bool>());

  bonds::set_price(conn(), "XS1", "2026-03-13", 1.0);
  json p = bonds::analytics(conn(), "XS1", D("2026-03-13"));
  EXPECT_EQ(p["price"], 1.0);
  EXPECT_NEAR(p["current_yield"].get<double>(), 0.065, 1e-12);
  EXPECT_NEAR(p["accrued"].get<double>(), 6000 * coupons::accrued_fraction(bonds::get_bond(conn(), "XS1"), D("2026-03-13")),
              1e-9);
  ASSERT_TRUE(p["ytm"].is_number());
  ASSERT_TRUE(p["xirr"].is_number());
  EXPECT_NEAR(*bonds::xirr({{D("2025-03-15"), -9805},
                            {D("2025-09-15"), 4037 + 325},
                            {D("2026-03-13"), 6000 + p["accrued"].get<double>()}}),
              p["xirr"].get<double>(), 1e-12);
}

TEST_F(BondPanel, WithoutDefinitionOrPositionOrOnMaturity) {
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('EB','2025-03-15','XS7',1000,0.98)");
  conn().commit();
  json a = bonds::analytics(conn(), "XS7", D("2026-03-13"));
  EXPECT_EQ(a["bond"], nullptr);
  EXPECT_EQ(a["currency"], "USD");
  EXPECT_EQ(a["accrued_pct"], 0.0);
  EXPECT_FALSE(a.contains("years_to_maturity"));
  EXPECT_EQ(a.size(), 8u);

  json other_case = bonds::analytics(conn(), "xs1", D("2026-03-13"));
  EXPECT_EQ(other_case["bond"], nullptr);

  json m = bonds::analytics(conn(), "XS1", D("2030-03-15"));
  EXPECT_TRUE(m["matured"].get<bool>());
  EXPECT_EQ(m["years_to_maturity"], 0.0);
  EXPECT_EQ(m["next_coupon"], nullptr);
  EXPECT_EQ(m["xirr"], nullptr);
}

}  // namespace

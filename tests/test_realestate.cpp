// Properties and their facts, equity after linked debts, rent received with
// its raises, the rent limits and the rent line, and property costs.
#include <gtest/gtest.h>

#include "analysis/realestate.hpp"
#include "core/checks.hpp"
#include "testutil.hpp"

namespace {

using json = nlohmann::ordered_json;

class Property : public testutil::DayTest {  // today is 2025-07-15
 protected:
  void sql(const std::string& s, const db::Params& p = {}) {
    conn().execute(s, p);
    conn().commit();
  }
  int64_t open(json b) {
    if (!b.contains("name")) b["name"] = "Flat " + std::to_string(++n_);
    if (!b.contains("value")) b["value"] = 1000;
    return realestate::open_property(conn(), b)["account_id"].get<int64_t>();
  }
  int64_t cash(const char* cur = "TRY") {
    sql("INSERT INTO balances(bucket, label, currency, amount) VALUES(?, 'Bank', ?, 0)",
        {std::string(cur) + "_DEMAND", cur});
    return conn().scalar("SELECT MAX(id) FROM balances").get<int64_t>();
  }
  // Monthly CPI levels: `lv(i)` for the month i months after 2022-01.
  void cpi(const char* sym, int n, double (*lv)(int)) {
    for (int i = 0; i < n; ++i)
      sql("INSERT INTO price_history(market, symbol, date, close) VALUES('BENCH', ?, ?, ?)",
          {sym, realestate::detail::month_add("2022-01", i) + "-01", lv(i)});
  }
  std::string refusal(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const checks::Refusal& e) {
      return e.what();
    }
    return "";
  }
  int n_ = 0;
};

TEST_F(Property, OpenCleansTheNameAndRefusesATakenOne) {
  auto r = realestate::open_property(conn(), {{"name", "  Sea   side\tflat "}, {"value", 0}});
  EXPECT_EQ(r["name"], "Sea side flat");
  const int64_t id = r["account_id"].get<int64_t>();
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx WHERE account_id=?", {id}), 0);
  EXPECT_EQ(realestate::details(conn()).at(id)["kind"], "home");
  EXPECT_EQ(refusal([&] { open({{"name", "SEA SIDE FLAT"}}); }),
            "You already have an account called SEA SIDE FLAT. Choose another name.");
  EXPECT_EQ(refusal([&] { open({{"date", "2025-07-16"}}); }), "The date cannot be in the future");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM balances"), 1);
}

TEST_F(Property, FactsAreCheckedAndFlagsTakeOnlyYesOrNo) {
  struct Case {
    json body;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {{{"kind", "Home"}}, "Choose what kind of property it is"},
      {{{"rent_day", "abc"}}, "Choose a day from 1 to 28"},
      {{{"rent_day", 0}}, "Choose a day from 1 to 28"},
      {{{"land_pct", 100.5}}, "The land's share is a percentage from 0 to 100"},
      {{{"land_pct", -1}}, "The land's share cannot be below zero"},
      {{{"country", " TR"}}, "Choose where the property is"},
      {{{"country", "XX"}, {"cost", -1}}, "Choose where the property is"},
      {{{"bought", "2025-08-01"}}, "The purchase date cannot be in the future"},
      {{{"withheld", "false"}}, "Choose yes or no for tax withheld by the tenant"},
      {{{"sell_at_fire", "no"}}, "Choose yes or no for selling it at retirement"},
      {{{"sell_at_fire", 2}}, "Choose yes or no for selling it at retirement"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { open(c.body); }), c.refusal) << c.body.dump();
  const int64_t id = open({{"rent_day", 28.9}, {"country", "us"}, {"withheld", false}, {"sell_at_fire", true},
                           {"rent", 0}, {"cost", 0}, {"area", "  Kadıköy Moda Caddesi "}});
  const json f = realestate::details(conn()).at(id);
  EXPECT_EQ(f["rent_day"], 28);
  EXPECT_EQ(f["country"], "US");
  EXPECT_EQ(f["withheld"], 0);
  EXPECT_EQ(f["sell_at_fire"], 1);
  EXPECT_TRUE(f["rent"].is_null());
  EXPECT_EQ(f["cost"], 0.0);
  EXPECT_EQ(f["area"], "Kadıköy Moda");
}

TEST_F(Property, AChangeChecksOnlyWhatItSends) {
  const int64_t id = open({{"bought", "2020-01-01"}, {"cost", 500}});
  // A kind a later version wrote stays and does not block a rent change.
  sql("UPDATE properties SET kind='boat' WHERE account_id=?", {id});
  json f = realestate::set_details(conn(), id, {{"rent", 700}});
  EXPECT_EQ(f["kind"], "boat");
  EXPECT_EQ(f["bought"], "2020-01-01");
  EXPECT_EQ(f["rent"], 700.0);
  EXPECT_EQ(f.size(), 11u);
  f = realestate::set_details(conn(), id, {{"bought", ""}});
  EXPECT_TRUE(f["bought"].is_null());
  EXPECT_EQ(refusal([&] { realestate::set_details(conn(), id, {{"kind", "boat"}}); }),
            "Choose what kind of property it is");
  EXPECT_EQ(refusal([&] { realestate::set_details(conn(), cash(), {{"rent", 1}}); }), "Account not found");
}

TEST_F(Property, TaxFactsFillTheirDefaults) {
  struct Case {
    json p;
    json land, withheld, country;
  };
  const std::vector<Case> cases = {
      {{{"land_pct", 0}, {"kind", "home"}}, 0, false, "TR"},
      {{{"land_pct", nullptr}, {"kind", "shop"}}, 20.0, true, "TR"},
      {{{"withheld", 0}, {"kind", "shop"}, {"country", "OTHER"}}, 20.0, false, "OTHER"},
  };
  for (const auto& c : cases) {
    const json f = realestate::facts(conn(), c.p, "TR");
    EXPECT_EQ(f["land_pct"], c.land) << c.p.dump();
    EXPECT_EQ(f["withheld"], c.withheld) << c.p.dump();
    EXPECT_EQ(f["country"], c.country) << c.p.dump();
    EXPECT_TRUE(f["let_from"].is_null());
  }
}

TEST_F(Property, EquityTakesTheLinkedDebtsInEachCurrency) {
  sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'USDTRY', 40, '2025-07-15T10:00:00', 't')");
  const int64_t id = open({{"value", 1000000}, {"cost", 800000}});
  sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) VALUES('mortgage','Home loan','TRY',400000,'2025-01-01',0,0)");
  sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) VALUES('loan','Dollar loan','USD',1000,'2025-01-01',0,0)");
  realestate::link_debt(conn(), 1, id);
  realestate::link_debt(conn(), 2, id);
  const json r = realestate::rows(conn())[0];
  ASSERT_EQ(r["debts"].size(), 2u);
  EXPECT_EQ(r["debts"][1]["currency"], "USD");
  EXPECT_DOUBLE_EQ(r["owed_try"].get<double>(), 440000);
  EXPECT_DOUBLE_EQ(r["equity_try"].get<double>(), 560000);
  EXPECT_DOUBLE_EQ(r["gain_pct"].get<double>(), 0.25);
  EXPECT_EQ(refusal([&] { realestate::link_debt(conn(), 9, 77); }), "Debt not found");
  EXPECT_EQ(refusal([&] { realestate::link_debt(conn(), 1, cash()); }), "Account not found");
  realestate::link_debt(conn(), 1, std::nullopt);
  EXPECT_DOUBLE_EQ(realestate::rows(conn())[0]["owed_try"].get<double>(), 40000);
}

TEST_F(Property, TwelveMonthRentAndCostsCutAt365Days) {
  const int64_t id = open({{"value", 10000}});
  sql("INSERT INTO rents(property_id, date, amount, note, created) VALUES(?, '2024-07-15', 100, '', '')", {id});
  sql("INSERT INTO rents(property_id, date, amount, note, created) VALUES(?, '2024-07-16', 200, '', '')", {id});
  realestate::add_cost(conn(), id, {{"amount", 50}, {"kind", "repairs"}});
  realestate::add_cost(conn(), id, {{"amount", 999}, {"kind", "improvement"}});
  const json r = realestate::rows(conn())[0];
  EXPECT_EQ(r["rent_12m"], 200.0);
  EXPECT_EQ(r["costs_12m"], 50.0);
  EXPECT_EQ(r["net_12m"], 150.0);
  EXPECT_DOUBLE_EQ(r["rent_yield"].get<double>(), 0.02);
}

TEST_F(Property, MonthlyRentWithARaiseIntoACashAccount) {
  const int64_t id = open({});
  const int64_t bank = cash();
  checks::detail::set_today(checks::day("2024-04-15"));
  json r = realestate::add_rent(conn(), id,
                                {{"date", "2024-01-31"},
                                 {"amount", 1000},
                                 {"monthly", true},
                                 {"into", bank},
                                 {"raises", json::array({{{"from", "2024-03-01"}, {"amount", 1200}}})}});
  EXPECT_EQ(r["count"], 3);
  std::vector<std::pair<std::string, double>> got;
  conn().each("SELECT date, amount FROM rents ORDER BY date", {},
              [&](const db::Row& x) { got.emplace_back(x.str("date"), x.num("amount")); });
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"2024-01-31", 1000}, {"2024-02-29", 1000}, {"2024-03-31", 1200}}));
  EXPECT_EQ(conn().scalar("SELECT amount FROM balances WHERE id=?", {bank}), 3200.0);
  EXPECT_EQ(conn().scalar("SELECT rent FROM properties WHERE account_id=?", {id}), 1200.0);
  EXPECT_EQ(conn().scalar("SELECT note FROM account_tx WHERE kind='rent' LIMIT 1"), "Rent: Flat 1");
  // Every month already holds rent: nothing written.
  r = realestate::add_rent(conn(), id, {{"date", "2024-01-31"}, {"amount", 1000}, {"monthly", 1}});
  EXPECT_EQ(r["count"], 0);
  EXPECT_TRUE(r["id"].is_null());
  EXPECT_EQ(refusal([&] { realestate::add_rent(conn(), id, {{"amount", 5}, {"into", cash("USD")}}); }),
            "Rent in TRY goes into a TRY account");
  EXPECT_EQ(refusal([&] { realestate::add_rent(conn(), id, {{"amount", 5}, {"raises", json::object()}}); }),
            "The raises could not be read. Try again.");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM rents"), 3);
}

TEST_F(Property, ChangingARentCarriesThroughTheRunOfTheOldAmount) {
  const int64_t id = open({});
  for (const auto& [d, a] : std::vector<std::pair<const char*, double>>{
           {"2025-01-05", 1000}, {"2025-02-05", 1000}, {"2025-03-05", 1000}, {"2025-04-05", 1200}, {"2025-05-05", 1200}})
    sql("INSERT INTO rents(property_id, date, amount, note, created) VALUES(?,?,?,'','')", {id, d, a});
  EXPECT_EQ(realestate::change_rent(conn(), 2, {{"amount", 1100}})["count"], 2);
  EXPECT_EQ(realestate::change_rent(conn(), 4, {{"amount", 1300}, {"later", false}})["count"], 1);
  std::vector<double> got;
  conn().each("SELECT amount FROM rents ORDER BY date", {}, [&](const db::Row& x) { got.push_back(x.num("amount")); });
  EXPECT_EQ(got, (std::vector<double>{1000, 1100, 1100, 1300, 1200}));
  EXPECT_EQ(refusal([&] { realestate::delete_rent(conn(), 99); }), "Entry not found");
}

TEST(RentMonths, AnniversariesClampToTheMonthsEnd) {
  EXPECT_EQ(realestate::detail::month_add("2024-12", 1), "2025-01");
  EXPECT_EQ(realestate::detail::month_add("2024-01", -1), "2023-12");
  EXPECT_EQ(realestate::detail::month_add("2023-11", 14), "2025-01");
  EXPECT_EQ(realestate::detail::anniversary("2024-01-31", 1), "2024-02-29");
  EXPECT_EQ(realestate::detail::anniversary("2024-01-31", 2), "2024-03-31");
  EXPECT_EQ(realestate::detail::anniversary("2024-02-29", 12), "2025-02-28");
}

TEST(RentLimits, TwelveMonthAverageAndYearOnYear) {
  realestate::Levels lv;
  for (int i = 0; i < 24; ++i) lv[realestate::detail::month_add("2022-03", i)] = i < 12 ? 100 : 130;
  auto r = realestate::limit_rate(lv, "TRY", "2024-03");
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->first, 0.3, 1e-12);
  EXPECT_EQ(r->second, "2024-02");
  // Published only to December: two months back is used... and then one of
  // the 24 months is missing.
  auto short_ = lv;
  short_.erase("2024-02");
  short_.erase("2024-01");
  EXPECT_FALSE(realestate::limit_rate(short_, "TRY", "2024-03"));
  EXPECT_FALSE(realestate::limit_rate(lv, "TRY", "2024-07"));  // three months back unpublished
  realestate::Levels us = {{"2023-01", 300}, {"2024-01", 310}};
  EXPECT_NEAR(realestate::limit_rate(us, "USD", "2024-02")->first, 310.0 / 300 - 1, 1e-12);
}

TEST_F(Property, RentLineAgainstAHandWorkedSeries) {
  const int64_t id = open({});
  // First rent 2023-03-10; the year from 2024-03-10 is allowed 30 % (the
  // 12-month average of the index rose from 100 to 130) and got exactly it.
  for (int i = 0; i < 16; ++i)
    sql("INSERT INTO rents(property_id, date, amount, note, created) VALUES(?,?,?,'','')",
        {id, realestate::detail::anniversary("2023-03-10", i), i < 12 ? 1000.0 : 1300.0});
  cpi("CPI", 26, [](int i) { return i < 2 ? 90.0 : i < 14 ? 100.0 : 130.0; });  // 2022-01 .. 2024-02
  json line = realestate::rent_line(conn(), id);
  ASSERT_TRUE(line.is_object());
  EXPECT_EQ(line["start"], "2023-03-10");
  EXPECT_EQ(line["months"].size(), 16u);
  EXPECT_EQ(line["months"][11]["line"], 1000.0);
  EXPECT_NEAR(line["months"][12]["line"].get<double>(), 1300, 1e-9);
  ASSERT_EQ(line["raises"].size(), 1u);
  EXPECT_EQ(line["raises"][0]["date"], "2024-03-10");
  EXPECT_NEAR(line["raises"][0]["pct"].get<double>(), 0.3, 1e-12);
  EXPECT_EQ(line["raises"][0]["above"], false);
  EXPECT_TRUE(line["fresh"].is_null());
  EXPECT_EQ(line["now"]["m"], "2024-06");
  EXPECT_NEAR(line["now"]["gap"].get<double>(), 0, 1e-12);
  EXPECT_EQ(line["next"]["date"], "2026-03-10");
  EXPECT_TRUE(line["next"]["rate"].is_null());
  // A raise above the limit by more than five hundredths of a point.
  sql("UPDATE rents SET amount=1301 WHERE date>='2024-03-01'");
  line = realestate::rent_line(conn(), id);
  EXPECT_EQ(line["raises"][0]["above"], true);
  EXPECT_NEAR(line["now"]["gap"].get<double>(), 1301.0 / 1300 - 1, 1e-12);
  // One month of the index missing: no limit, and the line ends there.
  sql("DELETE FROM price_history WHERE date='2023-06-01'");
  line = realestate::rent_line(conn(), id);
  EXPECT_TRUE(line["months"][12]["line"].is_null());
  EXPECT_TRUE(line["raises"][0]["above"].is_null());
  // A property in euros has no line.
  const int64_t eur = open({{"currency", "EUR"}});
  sql("INSERT INTO rents(property_id, date, amount, note, created) VALUES(?, '2025-01-01', 5, '', '')", {eur});
  EXPECT_TRUE(realestate::rent_line(conn(), eur).is_null());
}

TEST_F(Property, CostsPaidFromCashGoAndComeBackTogether) {
  const int64_t id = open({{"name", "Seaside flat"}});
  const int64_t bank = cash();
  json r = realestate::add_cost(conn(), id, {{"amount", 250}, {"kind", "repairs"}, {"paid_from", bank}});
  EXPECT_EQ(conn().scalar("SELECT amount FROM balances WHERE id=?", {bank}), -250.0);
  EXPECT_EQ(conn().scalar("SELECT note FROM account_tx WHERE id=?", {r["tx_id"]}), "Repairs and upkeep: Seaside flat");
  EXPECT_EQ(realestate::costs(conn())[0]["from_label"], "Bank");
  EXPECT_EQ(refusal([&] { realestate::add_cost(conn(), id, {{"amount", 1}, {"kind", "Repairs"}}); }),
            "Choose what the expense was for");
  EXPECT_EQ(refusal([&] { realestate::add_cost(conn(), id, {{"amount", 0}, {"kind", "tax"}}); }),
            "The amount must be more than zero");
  realestate::delete_cost(conn(), r["id"].get<int64_t>());
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx WHERE id=?", {r["tx_id"]}), 0);
  EXPECT_EQ(refusal([&] { realestate::delete_cost(conn(), r["id"].get<int64_t>()); }), "Entry not found");
}

}  // namespace

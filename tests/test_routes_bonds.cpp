// Bond routes through the request pipeline.
#include "test_routes_acct_fixture.hpp"

namespace {

using acctroutes::json;

class BondRoutes : public acctroutes::RoutesTest {
 protected:
  json define(const json& b) { return ok("POST", "/api/bonds", b); }
  json base(const std::string& tk = "TR1", const std::string& maturity = "2030-06-15") {
    return {{"ticker", tk}, {"coupon_rate", 0.06}, {"maturity", maturity}};
  }
};

TEST_F(BondRoutes, DefinitionChecks) {
  struct Case {
    json change;  // merged into a good definition; null removes the key
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"ticker", "  "}}, "Enter the bond's ISIN or a short code"},
           {{{"ticker", std::string(21, 'A')}}, "Enter the bond's ISIN or a short code"},
           {{{"coupon_rate", nullptr}}, "Coupon rate must be a number"},
           {{{"coupon_rate", 5}}, "Coupon rate must be between 0% and 50%"},
           {{{"frequency", 3}}, "Coupons per year must be 1, 2 or 4"},
           {{{"maturity", "June 2030"}}, "Enter the maturity date"},
           {{{"currency", "TRY"}}, "A bond is in USD or EUR"},
       }) {
    json b = base();
    for (auto& [k, v] : c.change.items()) {
      if (v.is_null()) b.erase(k);
      else b[k] = v;
    }
    EXPECT_EQ(refused("POST", "/api/bonds", b), c.error) << b.dump();
  }
  EXPECT_EQ(count("bonds"), 0);
}

TEST_F(BondRoutes, DefiningReplacesTheWholeRow) {
  EXPECT_EQ(define({{"ticker", " us123 "}, {"name", "Treasury"}, {"coupon_rate", "0.05"}, {"maturity", "2031-01-01"},
                    {"currency", "eur"}}),
            (json{{"ok", true}, {"ticker", "US123"}}));
  define(base("US123"));
  json list = ok("GET", "/api/bonds");
  ASSERT_EQ(list.size(), 1u);
  json row = list[0];
  EXPECT_EQ(row["name"], "US123");
  EXPECT_EQ(row["currency"], "USD");
  EXPECT_EQ(row["frequency"], 2);
  EXPECT_EQ(row["held"], false);
  EXPECT_EQ(row["accrued"], 0.0);
  EXPECT_EQ(row["next_coupon"], nullptr);
  EXPECT_EQ(row["price"], nullptr);
  EXPECT_FALSE(row.contains("bond"));
  std::vector<std::string> keys;
  for (auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ticker", "name", "currency", "coupon_rate", "frequency", "maturity", "held",
                                            "price", "price_ts", "coupons_received", "accrued", "accrued_pct", "xirr",
                                            "years_to_maturity", "matured", "current_yield", "ytm", "next_coupon"}));
}

TEST_F(BondRoutes, ListByMaturityWithHeldAndMatured) {
  define(base("LATE", "2035-01-01"));
  define(base("TODAY", "2026-03-10"));
  exec("INSERT INTO trades(market, date, ticker, qty, price) VALUES('EB','2025-01-02','LATE',1000,0.98)");
  json list = ok("GET", "/api/bonds");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["ticker"], "TODAY");
  EXPECT_EQ(list[0]["matured"], true);
  EXPECT_EQ(list[0]["years_to_maturity"], 0.0);
  EXPECT_EQ(list[0]["ytm"], nullptr);
  EXPECT_EQ(list[1]["held"], true);
  EXPECT_TRUE(list[1]["next_coupon"].is_object());

  // Deleting a held bond's definition keeps its trades.
  EXPECT_EQ(ok("DELETE", "/api/bonds/late"), (json{{"ok", true}}));
  EXPECT_EQ(ok("GET", "/api/bonds").size(), 1u);
  EXPECT_EQ(count("trades"), 1);
  EXPECT_EQ(ok("DELETE", "/api/bonds/NOPE"), (json{{"ok", true}}));
}

TEST_F(BondRoutes, PricesEnteredCorrectedAndRemoved) {
  define(base("TR1"));
  const std::string path = "/api/bonds/tr1/prices";
  EXPECT_EQ(ok("GET", path), json::array());
  json r = ok("PUT", path, {{"date", "2026-03-02"}, {"price", 1.5}});
  EXPECT_EQ(r, (json{{"ok", true}, {"ticker", "TR1"}, {"date", "2026-03-02"}, {"price", 1.5}, {"current", 1.5}}));
  ok("PUT", path, {{"date", "2026-03-03"}, {"price", "0.985"}});
  // A correction that keeps its day replaces only that day's price.
  ok("PUT", path, {{"date", "2026-03-03"}, {"price", 0.99}, {"old_date", "2026-03-03"}});
  EXPECT_EQ(ok("GET", path), (json{{{"date", "2026-03-03"}, {"price", 0.99}}, {{"date", "2026-03-02"}, {"price", 1.5}}}));
  // Moving a price to another day.
  ok("PUT", path, {{"date", "2026-03-04"}, {"price", 0.99}, {"old_date", "2026-03-03"}});
  EXPECT_EQ(ok("GET", path)[0]["date"], "2026-03-04");
  EXPECT_EQ(ok("GET", path).size(), 2u);

  for (const json& bad : {json(0), json(3.01), json("x")}) {
    std::string e = refused("PUT", path, {{"date", "2026-03-05"}, {"price", bad}});
    EXPECT_EQ(e.rfind("Enter the price as a % of par", 0), 0u) << bad.dump() << " " << e;
  }
  EXPECT_EQ(refused("PUT", path, {{"date", "2026-03-11"}, {"price", 1}}), "The date is in the future");
  EXPECT_EQ(refused("PUT", "/api/bonds/ZZZ/prices", {{"date", "2026-03-05"}, {"price", 1}}), "Choose one of your bonds");

  EXPECT_EQ(ok("DELETE", path + "/2026-03-04"), (json{{"ok", true}, {"ticker", "TR1"}, {"current", 1.5}}));
  EXPECT_EQ(refused("DELETE", path + "/2026-03-04"), "No price on that date");
}

TEST_F(BondRoutes, PriceForATradedBondWithoutDefinition) {
  exec("INSERT INTO trades(market, date, ticker, qty, price) VALUES('EB','2025-01-02','XS1',1000,0.98)");
  EXPECT_EQ(ok("PUT", "/api/bonds/xs1/prices", {{"date", "2026-03-09"}, {"price", 0.97}})["current"], 0.97);
  EXPECT_EQ(ok("GET", "/api/bonds"), json::array());
}

}  // namespace

// Exposure choices, the allocation by exposure group, the targets' check and
// the carried-over proposal, the currency exposure with its what-if moves,
// and the next-money split, each on a small ledger.
#include <gtest/gtest.h>

#include "analysis/exposure.hpp"
#include "analysis/exposure_targets.hpp"
#include "analysis/fxrisk.hpp"
#include "analysis/nextmoney.hpp"
#include "analysis/realestate.hpp"
#include "core/checks.hpp"
#include "plans/usplan.hpp"
#include "testutil.hpp"
#include "text/numfmt.hpp"
#include "valuation/calc_nb.hpp"

namespace {

using json = nlohmann::ordered_json;

class Ledger : public testutil::DayTest {
 protected:
  void sql(const std::string& s, const db::Params& p = {}) {
    conn().execute(s, p);
    conn().commit();
  }
  int64_t account(const char* bucket, const char* label, const char* cur, double amount) {
    sql("INSERT INTO balances(bucket, label, currency, amount) VALUES(?,?,?,?)", {bucket, label, cur, amount});
    return conn().scalar("SELECT MAX(id) FROM balances").get<int64_t>();
  }
  void usdtry(double r) {
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'USDTRY', ?, '2025-07-15T10:00:00', 't')", {r});
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'EURTRY', ?, '2025-07-15T10:00:00', 't')", {r * 1.1});
  }
  // A position worth qty × price in its market's currency.
  void hold(const char* market, const char* ticker, double qty, double price) {
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2025-01-02', ?, ?, ?)", {market, ticker, qty, price});
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES(?, ?, ?, '2025-07-15T00:00:00', 't')", {market, ticker, price});
  }
  int64_t debt(const char* cur, double balance) {
    sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) VALUES('loan', 'Loan', ?, ?, '2025-01-01', 0, 0)",
        {cur, balance});
    return conn().scalar("SELECT MAX(id) FROM debts").get<int64_t>();
  }
  void targets(const std::string& t) {
    db::set_setting(conn(), "exposure_targets", t);
    conn().commit();
  }
  static const json& row(const json& rows, const char* id) {
    for (const auto& r : rows)
      if (r["id"] == id) return r;
    static const json none;
    return none;
  }
};

// ---- Exposure choices --------------------------------------------------------------

TEST_F(Ledger, ChoiceIsStoredUpperCaseAndFoundWhateverTheCase) {
  json r = exposure::set_exposure(conn(), "US", "  schd ", "fixed_income");
  EXPECT_EQ(r["ticker"], "SCHD");
  EXPECT_EQ(r["exposure"], "fixed_income");
  EXPECT_EQ(exposure::of(conn(), "US", "schd"), "fixed_income");
  EXPECT_EQ(exposure::info(conn(), "US", "Schd")["chosen"], "fixed_income");
  // Clearing goes back to the default: a share (no ETF) is equity.
  EXPECT_EQ(exposure::set_exposure(conn(), "US", "schd", "")["exposure"], "equity");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM exposures"), 0);
}

TEST_F(Ledger, ChoiceRefusals) {
  struct Case {
    const char* market;
    const char* ticker;
    json value;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"EB", "", "equity", "The exposure of this kind of holding is fixed"},
      {"CR", "BTC", nullptr, "The exposure of this kind of holding is fixed"},
      {"TR", "  ", "equity", "Enter the asset"},
      {"FN", "AAK", "crypto", "Choose one of: Equities, Fixed income, Money market, Precious metals, Mixed / other"},
      {"PF", "AAK", "Equity", "Choose one of: Equities, Fixed income, Money market, Precious metals, Mixed / other"},
  };
  for (const auto& c : cases) {
    try {
      exposure::set_exposure(conn(), c.market, c.ticker, c.value);
      ADD_FAILURE() << c.market << " " << c.ticker;
    } catch (const checks::Refusal& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

// ---- Allocation --------------------------------------------------------------------

TEST_F(Ledger, AllocationSplitsByGroupAndLeavesPropertyOut) {
  usdtry(40);
  account("TRY_DEMAND", "Bank", "TRY", 600);
  account("GOLD", "Gold", "GR", 0);  // nothing held
  account("PROPERTY", "Flat", "TRY", 5000);
  hold("TR", "XYZ", 10, 30);   // 300 lira of equity
  hold("FN", "AAK", 100, 1);   // a fund without a class: 100 lira unset
  const json a = exposure::allocation(conn());
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[0]["id"], "equity");
  EXPECT_EQ(a[6]["id"], "unset");
  EXPECT_DOUBLE_EQ(row(a, "cash")["try"].get<double>(), 600);
  EXPECT_DOUBLE_EQ(row(a, "equity")["try"].get<double>(), 300);
  EXPECT_DOUBLE_EQ(row(a, "unset")["try"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(row(a, "equity")["usd"].get<double>(), 300.0 / 40);
  // The base of every share is what is held without property (1000); the
  // classified base leaves the unset group out (900).
  EXPECT_DOUBLE_EQ(row(a, "cash")["share"].get<double>(), 0.6);
  EXPECT_DOUBLE_EQ(row(a, "cash")["share_classified"].get<double>(), 600.0 / 900);
  EXPECT_TRUE(row(a, "unset")["share_classified"].is_null());
  auto table = calc::holdings(conn());
  auto un = exposure::unclassified(conn(), *table);
  ASSERT_EQ(un.size(), 1u);
  EXPECT_EQ((*un[0])["ticker"], "AAK");
  // Classified by hand, the fund leaves the unset group.
  exposure::set_exposure(conn(), "FN", "aak", "money_market");
  EXPECT_DOUBLE_EQ(row(exposure::allocation(conn()), "cash")["try"].get<double>(), 700);
}

// A set-up pension plan as the holdings table reads its status: two funds,
// a state contribution and an employer part.
TEST_F(Ledger, PensionFundsCountUnderTheClassSetByHand) {
  const json plan = {{"account_id", 7},
                     {"set_up", true},
                     {"value", 1000.0},
                     {"own_value", 900.0},
                     {"state_value", 50.0},
                     {"state_exposure", "fixed_income"},
                     {"emp", {{"value", 50.0}}},
                     {"funds", {{{"code", "AAA"}, {"share_value", 600.0}}, {{"code", "BBB"}, {"share_value", 300.0}}}}};
  exposure::set_exposure(conn(), "PF", " bbb", "equity");
  const json split = calc::nb::pension_split(conn(), plan);
  EXPECT_EQ(split, json::parse(R"({"null": 650.0, "equity": 300.0, "fixed_income": 50.0})"));
  // Not set up, the whole value has no class.
  json bare = plan;
  bare["set_up"] = false;
  EXPECT_EQ(calc::nb::pension_split(conn(), bare), json::parse(R"({"null": 1000.0})"));

  // The page lists the fund without a class under PF, so it can be
  // classified, and keeps the employer's part with the plan.
  calc::Holdings h;
  h.rows.push_back({{"kind", "pension"}, {"id", 7}, {"market", nullptr}, {"ticker", nullptr}, {"label", "BES"},
                    {"value_try", 1000.0}, {"balance_bucket", "BES"}, {"exposure", nullptr}, {"split", split}});
  h.total_try = 1000.0;
  const json list = exposure::unclassified_list(conn(), h, json::array({plan}));
  EXPECT_EQ(list, json::parse(R"([{"market": "PF", "ticker": "AAA", "label": "AAA in BES", "value_try": 600.0},
                                   {"market": null, "ticker": null, "label": "BES", "value_try": 50.0}])"));
  EXPECT_DOUBLE_EQ(row(exposure::allocation(conn(), &h), "equity")["try"].get<double>(), 300);
  // Once the person classifies that fund, only the employer's part is left.
  exposure::set_exposure(conn(), "PF", "AAA", "money_market");
  h.rows[0]["split"] = calc::nb::pension_split(conn(), plan);
  EXPECT_DOUBLE_EQ(row(exposure::allocation(conn(), &h), "cash")["try"].get<double>(), 600);
  EXPECT_EQ(exposure::unclassified_list(conn(), h, json::array({plan})).size(), 1u);
  // A plan not set up is listed whole, as before.
  h.rows[0]["split"] = calc::nb::pension_split(conn(), bare);
  EXPECT_EQ(exposure::unclassified_list(conn(), h, json::array({bare}))[0]["value_try"], 1000.0);
}

TEST_F(Ledger, EmptyLedgerGivesSevenZeroRows) {
  const json a = exposure::allocation(conn());
  ASSERT_EQ(a.size(), 7u);
  for (const auto& r : a) {
    EXPECT_EQ(r["try"], 0.0);
    EXPECT_FALSE(r.contains("plans"));
  }
}

// ---- Targets -----------------------------------------------------------------------

TEST(ExposureTargets, SumIsJudgedAtTwoDecimals) {
  numfmt::use("en");
  struct Case {
    json v;
    const char* refusal;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {{{"equity", 33.33}, {"fixed_income", 33.33}, {"cash", 33.34}}, nullptr},
      {{{"equity", 33.33}, {"fixed_income", 33.33}, {"cash", 33.33}}, nullptr},  // 99.99
      {{{"equity", 50}, {"cash", 50.01}}, nullptr},
      {{{"equity", 99.995}}, nullptr},
      {{{"equity", 50}, {"cash", 49.98}}, "Targets must total 100% (now 99.98%)"},
      {{{"equity", 60}, {"cash", 39.9}}, "Targets must total 100% (now 99.9%)"},
      {{{"equity", -5}, {"cash", 105}}, "A target cannot be below zero"},
      {{{"unset", 0}}, "Targets can be set on: Equities, Fixed income, Cash and money market, Precious metals, Crypto, Mixed / other"},
  };
  for (const auto& c : cases) {
    try {
      exposure::clean_targets(c.v);
      EXPECT_EQ(c.refusal, nullptr) << c.v.dump();
    } catch (const checks::Refusal& e) {
      ASSERT_NE(c.refusal, nullptr) << c.v.dump() << " " << e.what();
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
  EXPECT_EQ(exposure::clean_targets({{"equity", 0}, {"cash", 100}}).dump(), R"({"cash":100.0})");
  EXPECT_TRUE(exposure::clean_targets({{"equity", ""}, {"unset", nullptr}}).empty());
  numfmt::use("tr");
}

TEST_F(Ledger, ProposalCarriesOldTargetsUntilExposureTargetsExist) {
  db::set_setting(conn(), "targets", R"({"tr": 30, "us": 20, "funds": 10, "gold": 15, "metals": 5, "cash": 20})");
  conn().commit();
  json p = exposure::proposal(conn());
  EXPECT_EQ(p["targets"].dump(), R"({"equity":50,"metals":20,"cash":20})");
  EXPECT_EQ(p["left_out"].dump(), R"({"funds":10})");
  EXPECT_EQ(p["old"].size(), 6u);
  EXPECT_EQ(p["total"].dump(), "90.0");
  db::set_setting(conn(), "targets", R"({"tr": 33.4, "us": 16.7})");
  conn().commit();
  EXPECT_EQ(exposure::proposal(conn())["targets"]["equity"].get<double>(), 33.4 + 16.7);
  db::set_setting(conn(), "targets", R"({"tr": 0, "us": null})");
  conn().commit();
  EXPECT_TRUE(exposure::proposal(conn()).is_null());
  db::set_setting(conn(), "targets", R"({"funds": 100})");
  targets(R"({"equity": 100, "unset": 5})");
  EXPECT_TRUE(exposure::proposal(conn()).is_null());
  EXPECT_EQ(exposure::targets(conn()).dump(), R"({"equity":100.0})");
}

// ---- Currency exposure ---------------------------------------------------------------

TEST_F(Ledger, CurrencyExposureWorkedExample) {
  usdtry(40);
  account("TRY_DEMAND", "Bank", "TRY", 600000);
  hold("US", "ABC", 100, 100);  // 10,000 dollars = 400,000 lira
  debt("TRY", 100000);
  const json e = fxrisk::exposure(conn());
  ASSERT_EQ(e["groups"].size(), 2u);
  EXPECT_EQ(e["groups"][0]["id"], "TRY");
  EXPECT_DOUBLE_EQ(e["groups"][0]["try"].get<double>(), 500000);
  EXPECT_DOUBLE_EQ(e["groups"][0]["owed_try"].get<double>(), 100000);
  EXPECT_DOUBLE_EQ(e["total_try"].get<double>(), 900000);
  EXPECT_DOUBLE_EQ(e["total_usd"].get<double>(), 22500);
  const json& lira = row(e["whatif"], "lira_down");
  EXPECT_NEAR(lira["share"].get<double>(), 400000.0 / 900000, 1e-12);
  EXPECT_NEAR(lira["try"].get<double>(), 80000, 1e-6);
  EXPECT_NEAR(lira["usd"].get<double>(), 980000.0 / 48 - 22500, 1e-6);
  EXPECT_NEAR(lira["share_usd"].get<double>(), 500000.0 / 900000, 1e-12);
  const json& us = row(e["whatif"], "us_down");
  EXPECT_NEAR(us["try"].get<double>(), -80000, 1e-6);
  EXPECT_NEAR(us["usd"].get<double>(), -2000, 1e-6);
  // Nothing held in euros: no euro move; the only US share gets no move of its own.
  EXPECT_TRUE(row(e["whatif"], "eur_down").is_null());
  EXPECT_TRUE(row(e["whatif"], "top_down").is_null());
}

TEST_F(Ledger, CurrencyExposureCountsDebtsInTheirCurrencyAndLeavesPropertyOut) {
  usdtry(40);
  account("TRY_DEMAND", "Bank", "TRY", 1000);
  const int64_t flat = account("PROPERTY", "Flat", "TRY", 50000);
  account("GOLD_CEYREK", "Coins", "PC", 0);
  debt("USD", 10);     // 400 lira
  debt("EUR", 10);     // 440 lira
  debt("ZZZ", 5);      // no rate known: counts at 1, in Other
  const int64_t mortgage = debt("TRY", 300);
  realestate::link_debt(conn(), mortgage, flat);
  const json e = fxrisk::exposure(conn());
  std::vector<std::string> ids;
  for (const auto& g : e["groups"]) ids.push_back(g["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"TRY", "USD", "EUR", "Other"}));
  EXPECT_DOUBLE_EQ(row(e["groups"], "TRY")["try"].get<double>(), 700);  // the property's mortgage still counts
  EXPECT_DOUBLE_EQ(row(e["groups"], "USD")["try"].get<double>(), -400);
  EXPECT_NEAR(row(e["groups"], "EUR")["owed_try"].get<double>(), 440, 1e-9);
  EXPECT_NEAR(row(e["groups"], "Other")["owed_try"].get<double>(), 5, 1e-9);
  // A lira move moves the foreign debts only: they grow by 20 %.
  EXPECT_NEAR(row(e["whatif"], "lira_down")["try"].get<double>(), -0.2 * 845, 1e-6);
}

// A US plan of 1,100 dollars whose setup holds an international fund and a
// bond fund of 500 dollars each, and 100 dollars paid in after its statement.
TEST_F(Ledger, UsPlanCountsByItsFundsAndItsCashLine) {
  usdtry(40);
  const int64_t plan = account("US_RET", "401k", "USD", 1100);
  sql("INSERT INTO account_tx(account_id, date, amount, note, auto, created) VALUES(?, '2025-01-10', 1000, '', 0, '')", {plan});
  sql("INSERT INTO account_tx(account_id, date, amount, note, auto, created) VALUES(?, '2025-02-10', 100, '', 0, '')", {plan});
  sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('US', 'VXUS', 50, '2025-07-15T00:00:00', 't'), "
      "('US', 'BND', 100, '2025-07-15T00:00:00', 't')");
  exposure::set_exposure(conn(), "US", "BND", "fixed_income");
  usplan::write(conn(), plan,
                json{{"stmt_date", "2025-01-31"},
                     {"funds", {{{"ticker", "VXUS"}, {"shares", 10}}, {{"ticker", "bnd"}, {"shares", 5}}}}});
  conn().commit();

  // The money paid in since the statement shows in a new cash line.
  const auto setups = usplan::all_setups(conn());
  ASSERT_EQ(setups->count(plan), 1u);
  const json& funds = setups->at(plan)["funds"];
  ASSERT_EQ(funds.size(), 3u);
  EXPECT_EQ(funds[2], json::parse(R"({"name": "Uninvested", "value": 100.0, "cash": true})"));
  const auto inv = usplan::invested(conn(), setups->at(plan));
  ASSERT_TRUE(inv.total);
  EXPECT_DOUBLE_EQ(*inv.total, 1100);

  // 44,000 lira: 20,000 in each fund, 4,000 in cash counted as US shares.
  const json e = fxrisk::exposure(conn());
  EXPECT_TRUE(e["note"].is_null());
  EXPECT_NEAR(row(e["whatif"], "bond_down")["try"].get<double>(), -2000, 1e-6);
  EXPECT_NEAR(row(e["whatif"], "intl_down")["try"].get<double>(), -4000, 1e-6);
  EXPECT_NEAR(row(e["whatif"], "us_down")["try"].get<double>(), -800, 1e-6);
  EXPECT_DOUBLE_EQ(row(e["groups"], "USD")["owned_try"].get<double>(), 44000);
  // The allocation spreads the plan the same way: the bond fund is fixed
  // income, the cash line (no code) mixed.
  const json a = exposure::allocation(conn());
  EXPECT_NEAR(row(a, "fixed_income")["try"].get<double>(), 20000, 1e-6);
  EXPECT_NEAR(row(a, "other")["try"].get<double>() + row(a, "equity")["try"].get<double>() +
                  row(a, "unset")["try"].get<double>(),
              24000, 1e-6);
  EXPECT_FALSE(row(a, "other").contains("plans"));

  // Without a price for one fund the plan counts whole as US shares, and
  // outside Türkiye the answer says so.
  sql("DELETE FROM quotes WHERE symbol='BND'");
  db::set_setting(conn(), "tax_home", "\"US\"");
  conn().commit();
  const json whole = fxrisk::exposure(conn());
  EXPECT_TRUE(row(whole["whatif"], "bond_down").is_null());
  EXPECT_NEAR(row(whole["whatif"], "us_down")["try"].get<double>(), -8800, 1e-6);
  EXPECT_EQ(whole["note"], "Plans without their funds set are counted as US shares.");
}

TEST_F(Ledger, UsPlanCashLineFollowsTheLedger) {
  const int64_t plan = account("US_RET", "IRA", "USD", 0);
  const json s = {{"stmt_date", "2025-01-31"},
                  {"funds", {{{"ticker", "VTI"}, {"shares", 1}}, {{"name", "Uninvested"}, {"value", 20.0}, {"cash", true}}}}};
  // Nothing booked after the statement: the setup itself.
  EXPECT_EQ(usplan::live_cash(conn(), plan, s), s);
  sql("INSERT INTO account_tx(account_id, date, amount, note, auto, created) VALUES(?, '2025-01-31', 70, '', 0, '')", {plan});
  EXPECT_EQ(usplan::live_cash(conn(), plan, s), s);  // on the statement day: in the base
  sql("INSERT INTO account_tx(account_id, date, amount, note, auto, created) VALUES(?, '2025-02-01', -200, '', 0, '')", {plan});
  EXPECT_EQ(usplan::live_cash(conn(), plan, s)["funds"][1]["value"], -180.0);
  // A base written with the setup wins over the statement day.
  json based = s;
  based["cash_base"] = -130.0;
  EXPECT_EQ(usplan::live_cash(conn(), plan, based), based);
  // Without funds nothing moves.
  const json bare = {{"stmt_date", "2025-01-31"}};
  EXPECT_EQ(usplan::live_cash(conn(), plan, bare), bare);
}

TEST(FxMoves, SizesAreCheckedInOfferedOrder) {
  struct Case {
    json given;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {{{"crypto_down", "-95"}, {"us_down", 500}}, nullptr},
      {{{"crypto_down", " 12.5 "}}, nullptr},
      {{{"usd_down", "abc"}}, nullptr},  // not offered to the Türkiye home: ignored
      {{{"crypto_down", "-95.5"}}, "Crypto: the move must be between \u221295% and +500%"},
      {{{"crypto_down", 500.01}}, "Crypto: the move must be between \u221295% and +500%"},
      {{{"crypto_down", "nan"}}, "Crypto: the move must be between \u221295% and +500%"},
      {{{"crypto_down", ""}}, "Crypto: the move must be a number of percent"},
      {{{"crypto_down", "12%"}}, "Crypto: the move must be a number of percent"},
      {{{"eur_down", "x"}, {"crypto_down", "x"}}, "EUR/USD: the move must be a number of percent"},
  };
  for (const auto& c : cases) {
    try {
      auto m = fxrisk::moves(c.given, "TR", false, "EUR", std::nullopt);
      EXPECT_EQ(c.refusal, nullptr) << c.given.dump();
      EXPECT_EQ(m.size(), 13u);
    } catch (const checks::Refusal& e) {
      ASSERT_NE(c.refusal, nullptr) << c.given.dump() << " " << e.what();
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
  auto us = fxrisk::moves(json::object(), "US", true, "GBP", fxrisk::Holding{"US", "ABC"});
  EXPECT_EQ(us[0].id, "usd_down");
  EXPECT_EQ(us[0].label, "USD/GBP");
  EXPECT_EQ(us[1].id, "lira_down");
  EXPECT_EQ(us.back().label, "ABC");
}

TEST_F(Ledger, LargestHoldingGetsItsMoveAtFifteenPercentWithPeers) {
  usdtry(1);
  hold("US", "BIG", 1, 150);
  hold("US", "SMALL", 1, 100);
  account("TRY_DEMAND", "Bank", "TRY", 750);
  const json e = fxrisk::exposure(conn());
  const json& top = row(e["whatif"], "top_down");
  ASSERT_FALSE(top.is_null());
  EXPECT_EQ(top["label"], "BIG");
  EXPECT_NEAR(top["try"].get<double>(), -45, 1e-9);
  EXPECT_EQ(e["whatif"].back()["id"], "top_down");
}

// ---- Next money ------------------------------------------------------------------------

class NextMoney : public Ledger {
 protected:
  // Equity in lira through a BIST share, fixed income through a bond balance.
  void held(double equity, double fixed) {
    if (equity) hold("TR", "EQ", 1, equity);
    if (fixed) account("BOND_OTHER_TRY", "Bonds", "TRY", fixed);
  }
  static double add(const json& a, const char* id) { return row(a["rows"], id)["add"].get<double>(); }
};

TEST_F(NextMoney, FillsTheBiggestGapFirst) {
  struct Case {
    double equity, fixed, amount;
    const char* targets;
    double add_eq, add_fi;
    const char* first;
  };
  const std::vector<Case> cases = {
      {600, 200, 200, R"({"equity": 60, "fixed_income": 40})", 0, 200, "fixed_income"},
      {100, 300, 100, R"({"equity": 50, "fixed_income": 50})", 100, 0, "equity"},
      {200, 200, 100, R"({"equity": 50, "fixed_income": 50})", 50, 50, "equity"},
      {0, 0, 100, R"({"equity": 60, "fixed_income": 40})", 60, 40, "equity"},
  };
  for (const auto& c : cases) {
    conn().execute("DELETE FROM trades");
    conn().execute("DELETE FROM quotes");
    conn().execute("DELETE FROM balances");
    conn().commit();
    held(c.equity, c.fixed);
    targets(c.targets);
    const json a = nextmoney::split(conn(), c.amount);
    ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
    EXPECT_NEAR(add(a, "equity"), c.add_eq, 1e-6) << c.targets << " " << c.equity;
    EXPECT_NEAR(add(a, "fixed_income"), c.add_fi, 1e-6) << c.targets << " " << c.equity;
    EXPECT_EQ(a["rows"][0]["id"], c.first) << c.equity;
  }
  // Nothing held: the shares after the split are the targets.
  const json a = nextmoney::split(conn(), 100);
  EXPECT_NEAR(row(a["rows"], "equity")["share_after"].get<double>(), 0.6, 1e-9);
}

TEST_F(NextMoney, BuyAndSellSitEachGroupOnTarget) {
  held(100, 300);
  targets(R"({"equity": 50, "fixed_income": 50})");
  const json a = nextmoney::split(conn(), 100);
  EXPECT_NEAR(row(a["rows"], "equity")["buy"].get<double>(), 150, 1e-9);
  EXPECT_NEAR(row(a["rows"], "fixed_income")["sell"].get<double>(), 50, 1e-9);
  // Rebalancing alone: nothing added, the figures still given.
  const json r = nextmoney::split(conn(), "0", "TRY", false, true);
  EXPECT_EQ(add(r, "equity"), 0.0);
  EXPECT_NEAR(row(r["rows"], "equity")["buy"].get<double>(), 100, 1e-9);
}

TEST_F(NextMoney, UntargetedAndUnclassifiedStayApart) {
  held(600, 0);
  account("TRY_DEMAND", "Bank", "TRY", 50);
  hold("FN", "AAK", 1, 70);
  targets(R"({"equity": 100})");
  const json a = nextmoney::split(conn(), 10);
  ASSERT_EQ(a["untargeted"].size(), 1u);
  EXPECT_EQ(a["untargeted"][0]["id"], "cash");
  EXPECT_DOUBLE_EQ(a["untargeted"][0]["sell"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(a["unclassified"].get<double>(), 70);
  EXPECT_DOUBLE_EQ(a["total_before"].get<double>(), 650);
}

TEST_F(NextMoney, RefusalsComeFirstInTheirOrder) {
  struct Case {
    json amount;
    const char* ccy;
    bool rebalance;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"1,5", "TRY", false, "Enter the amount as a number"},
      {nullptr, "TRY", false, "Enter the amount as a number"},
      {"abc", "EUR", false, "Enter the amount as a number"},
      {0, "TRY", false, "The amount must be above zero"},
      {1e13, "TRY", false, "The amount must be above zero"},
      {"inf", "TRY", true, "The amount must be above zero"},
      {5, "usd", false, "The currency must be TRY or USD"},
  };
  for (const auto& c : cases) {
    try {
      nextmoney::split(conn(), c.amount, c.ccy, false, c.rebalance);
      ADD_FAILURE() << c.amount.dump();
    } catch (const checks::Refusal& e) {
      EXPECT_STREQ(e.what(), c.want) << c.amount.dump();
    }
  }
  const json none = nextmoney::split(conn(), 9999999999999.0);
  EXPECT_FALSE(none["ok"].get<bool>());
  EXPECT_EQ(none["why"], "Set a target for each group first.");
}

TEST_F(NextMoney, MixKeepsTheCurrentSharesAndDollarsConvert) {
  usdtry(40);
  held(300, 100);
  const json a = nextmoney::split(conn(), 40, "TRY", true);
  EXPECT_NEAR(add(a, "equity"), 30, 1e-6);
  EXPECT_NEAR(add(a, "fixed_income"), 10, 1e-6);
  EXPECT_TRUE(a["untargeted"].empty());
  const json u = nextmoney::split(conn(), 1, "USD", true);
  EXPECT_NEAR(row(u["rows"], "equity")["now"].get<double>(), 300.0 / 40, 1e-12);
}

}  // namespace

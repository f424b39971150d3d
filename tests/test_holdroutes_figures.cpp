// The figures the holdings, sold, dashboard and asset window routes fold in
// from other modules, through the real request pipeline on a small ledger
// worked by hand: profit at each entry's own day's rate, money-weighted
// returns, the sold profile, deposit interest, price freshness, the day's
// movers and the Debts card.
#include <gtest/gtest.h>

#include <cmath>

#include "test_holdroutes_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class HoldFigures : public holdtest::RouteTest {
 protected:
  // Lira per dollar: 35 on 2 January, 36 on 3 February and 3 March, 40
  // today. ABC: 10 bought at 100 on 2 January, 4 sold at 150 on 3 March,
  // quoted 120. XYZ: 100 bought at 10 on 6 January, all sold at 12 (fee 5)
  // on 3 February.
  void ledger() {
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'USDTRY', 40, '2025-06-02T10:00:00', 'test')");
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'EURTRY', 44, '2025-06-02T10:00:00', 'test')");
    for (const char* d : {"2025-01-02", "2025-02-03", "2025-03-03"})
      sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('FX', 'USDTRY', ?, ?, 'x')",
          {d, std::string(d) == "2025-01-02" ? 35.0 : 36.0});
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-01-02', 'ABC', 10, 100)");
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-03-03', 'ABC', -4, 150)");
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('US', 'ABC', 120, '2025-06-02T00:00:00', 'test')");
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2025-01-06', 'XYZ', 100, 10)");
    sql("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('TR', '2025-02-03', 'XYZ', -100, 12, 5)");
  }

  static const json* row_of(const json& h, const std::string& ticker) {
    for (const auto& r : h["rows"])
      if (r["ticker"] == ticker) return &r;
    return nullptr;
  }
};

// ABC in lira: bought for 1,000 dollars at 35 (35,000); 4 of 10 sold at 150
// dollars at 36 (21,600) less 4/10 of the cost (14,000). Six left worth 720
// dollars at 40 today.
TEST_F(HoldFigures, HoldingsCarryProfitAtEachEntrysRate) {
  ledger();
  start();
  json h = ok("/api/holdings");
  const json* abc = row_of(h, "ABC");
  ASSERT_TRUE(abc);
  ASSERT_TRUE((*abc).contains("then"));
  const json& t = (*abc)["then"];
  EXPECT_FALSE(t.contains("USD"));  // never the holding's own currency
  EXPECT_DOUBLE_EQ(t["TRY"]["cost"].get<double>(), 21000);
  EXPECT_DOUBLE_EQ(t["TRY"]["realized"].get<double>(), 7600);
  EXPECT_DOUBLE_EQ(t["TRY"]["pl"].get<double>(), 28800 - 21000);
  EXPECT_DOUBLE_EQ(t["TRY"]["pl_pct"].get<double>(), 7800.0 / 21000);
  EXPECT_DOUBLE_EQ(t["TRY"]["total"].get<double>(), 7800 + 7600);
  EXPECT_DOUBLE_EQ(t["TRY"]["invested"].get<double>(), 35000);
  EXPECT_EQ(t["TRY"]["rate_approx"], false);

  // In its own currency a market's sums are the positions' own figures.
  const json& us = h["summary_then"]["US"];
  EXPECT_DOUBLE_EQ(us["USD"]["unrealized"].get<double>(), 120);
  EXPECT_DOUBLE_EQ(us["USD"]["cost"].get<double>(), 600);
  EXPECT_DOUBLE_EQ(us["USD"]["realized"].get<double>(), 200);
  EXPECT_DOUBLE_EQ(us["TRY"]["unrealized"].get<double>(), 7800);
  EXPECT_DOUBLE_EQ(us["TRY"]["realized"].get<double>(), 7600);
  // XYZ is closed: no row, but its realized profit counts in dollars at the
  // days' rates: 1,195 / 36 less 1,000 / 35.
  EXPECT_NEAR(h["summary_then"]["TR"]["USD"]["realized"].get<double>(), 1195.0 / 36 - 1000.0 / 35, 1e-9);
  EXPECT_DOUBLE_EQ(h["summary_then"]["TR"]["TRY"]["realized"].get<double>(), 195);
  EXPECT_EQ(h["summary_then"]["CR"], json::object());
  EXPECT_FALSE(h["summary_then"].contains("METAL"));
}

TEST_F(HoldFigures, ARowWithoutPriceGetsNoThen) {
  ledger();
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-01-02', 'NOQ', 1, 10)");
  start();
  json h = ok("/api/holdings");
  const json* noq = row_of(h, "NOQ");
  ASSERT_TRUE(noq);
  EXPECT_FALSE((*noq).contains("then"));
}

// Money in 1,000 on 2 January, out 600 on 3 March, 720 held today.
TEST_F(HoldFigures, AssetWindowReturnsAndProfitSplit) {
  ledger();
  // Declared: 0.5 a share, ex 10 June; a payment already gone is left out.
  sql("INSERT INTO dividend_history(market, ticker, ex_date, pay_date, amount) VALUES('US', 'ABC', '2025-06-10', "
      "'2025-06-20', 0.5)");
  sql("INSERT INTO dividend_history(market, ticker, ex_date, pay_date, amount) VALUES('US', 'ABC', '2025-04-10', "
      "'2025-04-20', 0.5)");
  start();
  json a = ok("/api/asset/US/ABC");
  const json& m = a["mwr"];
  EXPECT_EQ(m["since"], "2025-01-02");
  EXPECT_EQ(m["to"], "2025-06-02");
  EXPECT_EQ(m["days"], 151);
  EXPECT_DOUBLE_EQ(m["money_in"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(m["money_out"].get<double>(), 600);
  EXPECT_DOUBLE_EQ(m["gain"].get<double>(), 320);
  EXPECT_TRUE(m["annual"].is_null());  // under a year
  EXPECT_GT(m["pct"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(a["invested"].get<double>(), 1000);
  ASSERT_TRUE(a["mwr_ccy"].contains("TRY"));
  EXPECT_DOUBLE_EQ(a["mwr_ccy"]["USD"]["pct"].get<double>(), m["pct"].get<double>());
  EXPECT_TRUE(a["price_cagr"].is_null());  // held under a year

  // Price part: 120 dollars of profit at 40; currency part: the 600 dollars
  // of cost at 40 against 21,000 lira at the purchase days' rates.
  const json& s = a["pl_split"];
  EXPECT_FALSE(s.contains("USD"));
  EXPECT_DOUBLE_EQ(s["TRY"]["cost_then"].get<double>(), 21000);
  EXPECT_DOUBLE_EQ(s["TRY"]["pl"].get<double>(), 7800);
  EXPECT_DOUBLE_EQ(s["TRY"]["price"].get<double>(), 4800);
  EXPECT_DOUBLE_EQ(s["TRY"]["currency"].get<double>(), 3000);
  EXPECT_DOUBLE_EQ(a["then"]["TRY"]["realized"].get<double>(), 7600);

  ASSERT_GE(a["events"].size(), 2u);
  EXPECT_EQ(a["events"][0]["pay_date"], "2025-06-20");
  EXPECT_EQ(a["events"][0]["status"], "declared");
  EXPECT_DOUBLE_EQ(a["events"][0]["gross"].get<double>(), 3);  // six shares
  for (size_t i = 1; i < a["events"].size(); ++i) EXPECT_EQ(a["events"][i]["status"], "estimated");
  // The declared 3 and the estimate a year after the last paid one (April).
  EXPECT_DOUBLE_EQ(a["position"]["yield_on_cost"].get<double>(), 6.0 / 600);
  EXPECT_TRUE(a["position"].contains("yield_last_year"));

  // The keys the route adds follow in their fixed order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  auto pos = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(pos("drip"), pos("events"));
  EXPECT_LT(pos("rates"), pos("mwr"));
  EXPECT_LT(pos("mwr"), pos("pl_split"));
  EXPECT_LT(pos("then"), pos("note"));
  EXPECT_LT(pos("note"), pos("invested"));
  EXPECT_LT(pos("mwr_ccy"), pos("price_cagr"));
  EXPECT_LT(pos("price_cagr"), pos("instrument"));
}

// Held without a price: the return is unknown ("no price"), never -100 %.
TEST_F(HoldFigures, AssetWindowWithoutAPriceHasNoReturn) {
  ledger();
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-01-02', 'NOP', 5, 10)");
  start();
  json a = ok("/api/asset/US/NOP");
  EXPECT_TRUE(a["mwr"].is_null());
  EXPECT_EQ(a["mwr_why"], "no price");
  EXPECT_EQ(a["mwr_ccy"], json::object());
}

// Without today's dollar rate a dollar holding's returns in other currencies
// are unknown, not worked out at a rate of 1.
TEST_F(HoldFigures, ReturnsNeedingTodaysRateAreNullWithoutIt) {
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-01-02', 'ABC', 10, 100)");
  sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('US', 'ABC', 120, '2025-06-02T00:00:00', 'test')");
  start();
  json a = ok("/api/asset/US/ABC");
  for (const char* c : {"TRY", "USD"}) {
    ASSERT_TRUE(a["mwr_ccy"].contains(c)) << c;
    EXPECT_TRUE(a["mwr_ccy"][c]["pct"].is_null()) << c;
    EXPECT_EQ(a["mwr_ccy"][c]["why"], "no exchange rate today") << c;
  }
}

// Sold out: the period ends on the last sale and the value is 0.
TEST_F(HoldFigures, AssetWindowOfASoldOutHolding) {
  ledger();
  start();
  json a = ok("/api/asset/TR/XYZ");
  EXPECT_TRUE(a["position"].is_null());
  EXPECT_EQ(a["mwr"]["to"], "2025-02-03");
  EXPECT_EQ(a["mwr"]["days"], 28);
  EXPECT_DOUBLE_EQ(a["mwr"]["gain"].get<double>(), 195);
  EXPECT_TRUE(a["price_cagr"].is_null());
  EXPECT_EQ(a["pl_split"], json::object());
  EXPECT_EQ(a["events"], json::array());
  EXPECT_NEAR(a["then"]["USD"]["realized"].get<double>(), 1195.0 / 36 - 1000.0 / 35, 1e-9);
  EXPECT_DOUBLE_EQ(a["then"]["USD"]["pl"].get<double>(), 0);
  EXPECT_TRUE(a["then"]["USD"]["pl_pct"].is_null());
}

// Bought 2 January 2024, a Tuesday after a holiday: the close of 29
// December 2023 is the start, 521 days before today.
TEST_F(HoldFigures, PriceGrowthFromTheCloseNearTheFirstPurchase) {
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2024-01-02', 'OLD', 10, 10)");
  sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('TR', 'OLD', '2023-12-29', 10, 'x')");
  sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('TR', 'OLD', 20, '2025-06-02T10:00:00', 'test')");
  start();
  json g = ok("/api/asset/TR/OLD")["price_cagr"];
  EXPECT_EQ(g["since"], "2023-12-29");
  EXPECT_EQ(g["days"], 521);
  EXPECT_DOUBLE_EQ(g["pct"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(g["annual"].get<double>(), std::pow(2.0, 365.0 / 521) - 1);
}

// Oldest-first: XYZ's 1,000 lira held 28 days; ABC's 40,000 lira held 60
// days, then 24,000 for the 91 days to today. Sold at cost: 1,000 + 16,000.
TEST_F(HoldFigures, SoldProfileOfTheLedger) {
  ledger();
  start();
  json p = ok("/api/holdings/sold")["profile"];
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["profile"], "too_early");  // first purchase five months ago
  EXPECT_TRUE(p["step"].is_null());
  EXPECT_EQ(p["first"], "2025-01-02");
  EXPECT_EQ(p["end"], "2025-06-02");
  EXPECT_DOUBLE_EQ(p["sold_share"].get<double>(), 17000.0 / 41000);
  EXPECT_DOUBLE_EQ(p["h_days"].get<double>(), (28 * 1000.0 + 60 * 40000.0 + 91 * 24000.0) / 17000);
  EXPECT_EQ(p["sales"], 2);
  EXPECT_EQ(p["months"], 12);
  EXPECT_EQ(p["buy_months"], 1);
  ASSERT_EQ(p["points"].size(), 2u);
  EXPECT_EQ(p["points"][0]["ticker"], "XYZ");
  EXPECT_DOUBLE_EQ(p["points"][0]["days"].get<double>(), 28);
  EXPECT_DOUBLE_EQ(p["points"][0]["pct"].get<double>(), 0.195);
  EXPECT_EQ(p["points"][1]["ticker"], "ABC");
  EXPECT_DOUBLE_EQ(p["points"][1]["pct"].get<double>(), 0.5);
  EXPECT_TRUE(p["last12"].is_null());
}

TEST_F(HoldFigures, SoldProfileHoldAndLast12) {
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2024-05-02', 'KEEP', 10, 10)");
  start();
  json p = ok("/api/holdings/sold")["profile"];
  EXPECT_EQ(p["profile"], "hold");
  EXPECT_EQ(p["step"], 4);
  EXPECT_TRUE(p["h_days"].is_null());
  EXPECT_EQ(p["habits"], json::array());
  ASSERT_TRUE(p["last12"].is_object());
  EXPECT_EQ(p["last12"]["start"], "2024-06-02");
  EXPECT_EQ(p["last12"]["profile"], "hold");
}

TEST_F(HoldFigures, NoPurchaseNoProfile) {
  start();
  EXPECT_TRUE(ok("/api/holdings/sold")["profile"].is_null());
}

// 100,000 lira from 1 May at 40 % a year, 20,000 of it earning nothing;
// matures 1 July. 32 days accrued to today, 29 still to come.
TEST_F(HoldFigures, DepositInterestOnTheAccountRow) {
  const int64_t id = insert(
      "INSERT INTO balances(bucket, label, currency, amount, updated) VALUES('TRY_TIME', 'Deposit', 'TRY', 100000, "
      "'2025-05-01')");
  sql("INSERT INTO account_tx(account_id, date, amount) VALUES(?, '2025-05-01', 100000)", {id});
  sql("INSERT INTO deposit_terms(account_id, enabled, rate, withholding, start, maturity, free) "
      "VALUES(?, 1, 0.4, 0.15, '2025-05-01', '2025-07-01', 20000)",
      {id});
  const int64_t off = insert(
      "INSERT INTO balances(bucket, label, currency, amount, updated) VALUES('TRY_TIME', 'Old', 'TRY', 5000, "
      "'2025-05-01')");
  sql("INSERT INTO deposit_terms(account_id, enabled, rate, start, maturity) VALUES(?, 0, 0.3, '2025-01-01', "
      "'2025-02-01')",
      {off});
  start();
  json h = ok("/api/holdings");
  const json* dep = nullptr;
  const json* old = nullptr;
  for (const auto& r : h["rows"]) {
    if (r["id"] == id) dep = &r;
    if (r["id"] == off) old = &r;
  }
  ASSERT_TRUE(dep && old);
  EXPECT_FALSE((*old).contains("interest"));  // switched off
  const json& i = (*dep)["interest"];
  const double day = 80000 * 0.4 / 365;
  EXPECT_EQ(i["account_id"], id);
  EXPECT_EQ(i["days"], 61);
  EXPECT_EQ(i["days_left"], 29);
  EXPECT_EQ(i["matured"], false);
  EXPECT_NEAR(i["accrued_gross"].get<double>(), 32 * day, 1e-6);
  EXPECT_NEAR(i["gross"].get<double>(), 61 * day, 1e-6);
  EXPECT_NEAR(i["net"].get<double>(), 61 * day * 0.85, 1e-6);
  EXPECT_NEAR(i["withholding"].get<double>(), 61 * day * 0.15, 1e-6);
  EXPECT_TRUE(i["booked"].is_null());
  EXPECT_EQ(i["renews"], false);
  EXPECT_TRUE(i["next"].is_null());
}

// A price four days old is fresh on Borsa Istanbul; a US price a month old
// is stale and its move is not shown; a price typed by hand is never old.
TEST_F(HoldFigures, DashboardFreshnessAndMovers) {
  ledger();
  sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('US', 'ABC', '2025-05-30', 100, 'x')");
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2025-01-02', 'OLDP', 1, 10)");
  sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('US', 'OLDP', 12, '2025-05-01T10:00:00', 'test')");
  sql("INSERT INTO price_history(market, symbol, date, close, source) VALUES('US', 'OLDP', '2025-04-30', 6, 'x')");
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2025-01-02', 'HAND', 1, 10)");
  sql("INSERT INTO quotes(market, symbol, price, ts, source, manual) VALUES('TR', 'HAND', 11, '2024-01-01T10:00:00', "
      "'manual', 1)");
  sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2025-01-02', 'NOPX', 1, 10)");
  start();
  json d = ok("/api/dashboard");
  const json& f = d["freshness"];
  EXPECT_EQ(f["updated"], 1);  // ABC
  ASSERT_EQ(f["stale"].size(), 1u);
  EXPECT_EQ(f["stale"][0], (json{{"market", "US"}, {"ticker", "OLDP"}, {"label", "OLDP"}, {"since", "2025-05-01"}}));
  ASSERT_EQ(f["manual"].size(), 1u);
  EXPECT_EQ(f["manual"][0]["ticker"], "HAND");
  ASSERT_EQ(f["missing"].size(), 1u);
  EXPECT_EQ(f["missing"][0]["ticker"], "NOPX");
  // ABC rose from 100 to 120: 28,800 lira today, 4,800 of it today's move.
  ASSERT_EQ(d["movers"].size(), 1u);
  const json& mv = d["movers"][0];
  EXPECT_EQ(mv["ticker"], "ABC");
  EXPECT_NEAR(mv["pct"].get<double>(), 0.2, 1e-12);
  EXPECT_NEAR(mv["try"].get<double>(), 4800, 1e-6);
  EXPECT_NEAR(mv["usd"].get<double>(), 120, 1e-9);
  EXPECT_EQ(mv["asof"], "2025-06-02");
  EXPECT_EQ(d["attention"], (json{{"count", 0}, {"top", json::array()}}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"networth", "stats", "returns", "liquid", "freshness", "movers",
                                            "attention"}));
}

// The Debts card: a loan due on the 15th whose June payment came early (28
// May, inside June's cycle) shows July's, for no more than it owes; a card's statement due three days ago and unpaid is overdue
// and comes first.
TEST_F(HoldFigures, DebtsCardNextPayment) {
  const int64_t loan = insert(
      "INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment, due_day) "
      "VALUES('loan', '', 'TRY', 300, '2025-06-01', 0, 1000, 15)");
  sql("INSERT INTO debt_payments(debt_id, date, amount) VALUES(?, '2025-05-28', 100)", {loan});
  sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) "
      "VALUES('other', 'Family', 'TRY', 50, '2025-06-01', 0, 0)");
  start();
  json c = ok("/api/dashboard/cards?want=debts");
  ASSERT_TRUE(c["debts"].is_object());
  EXPECT_TRUE(c["goals"].is_null());
  const json& k = c["debts"];
  EXPECT_EQ(k["count"], 2);
  EXPECT_EQ(k["no_day"], 1);  // Family owes and has no payment day
  ASSERT_TRUE(k["next"].is_object());
  EXPECT_EQ(k["next"]["id"], loan);
  EXPECT_EQ(k["next"]["name"], "Loan");  // its kind's label when unnamed
  EXPECT_EQ(k["next"]["date"], "2025-07-15");
  EXPECT_EQ(k["next"]["overdue"], false);
  EXPECT_DOUBLE_EQ(k["next"]["amount"].get<double>(), 300);
  EXPECT_FALSE(k.contains("outside_try"));
  EXPECT_TRUE(ok("/api/dashboard/cards?want=goals")["debts"].is_null());
}

TEST_F(HoldFigures, DebtsCardOverdueStatement) {
  sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment, due_day, due_date) "
      "VALUES('card', 'Card', 'TRY', 2500, '2025-05-20', 0, 0, 30, '2025-05-30')");
  sql("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment, due_day) "
      "VALUES('loan', 'Car', 'TRY', 9000, '2025-05-01', 0, 1000, 5)");
  start();
  const json n = ok("/api/dashboard/cards")["debts"]["next"];
  EXPECT_EQ(n["name"], "Card");
  EXPECT_EQ(n["date"], "2025-05-30");
  EXPECT_EQ(n["overdue"], true);
  EXPECT_EQ(n["kind"], "card");
}

TEST_F(HoldFigures, NewFiguresKeepTheirETag) {
  ledger();
  start();
  for (const char* path : {"/api/holdings/sold", "/api/dashboard", "/api/dashboard/cards", "/api/asset/US/ABC"}) {
    auto a = get(path);
    ASSERT_EQ(a.status, 200) << path;
    auto b = get(path, "If-None-Match: " + a.header("ETag") + "\r\n");
    EXPECT_EQ(b.status, 304) << path;
    EXPECT_EQ(get(path).body, a.body) << path;
  }
}

}  // namespace

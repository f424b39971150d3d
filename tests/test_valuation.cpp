// The valuation core: cost lots, the walk, effective trades, positions, net
// worth, the holdings table and metal costs, checked against hand-worked
// figures.
#include <gtest/gtest.h>

#include <cmath>

#include "core/cache.hpp"
#include "core/checks.hpp"
#include "testutil.hpp"
#include "valuation/calc.hpp"

namespace {

using calc::json;

// ---- Lots ------------------------------------------------------------------------

struct Op {
  double qty;                  // > 0 buy, < 0 take
  std::optional<double> cost;  // for buys
};
struct LotsCase {
  const char* name;
  const char* method;
  std::vector<Op> ops;  // the last op is the take checked
  double took, unknown, qty_left, cost_left;
  size_t lots_left;
};

TEST(ValuationLots, HandWorkedTable) {
  const LotsCase cases[] = {
      {"avg partial", "avg", {{10, 100.0}, {-4, {}}}, 40.0, 0.0, 6.0, 60.0, 0},
      {"fifo spans lots", "fifo", {{10, 100.0}, {10, 200.0}, {-15, {}}}, 200.0, 0.0, 5.0, 100.0, 1},
      {"fifo unknown first", "fifo", {{5, std::nullopt}, {5, 50.0}, {-7, {}}}, 20.0, 5.0, 3.0, 30.0, 1},
      {"avg unknown carried at zero", "avg", {{5, std::nullopt}, {5, 50.0}, {-7, {}}}, 35.0, 0.0, 3.0, 15.0, 0},
      {"take more than held", "fifo", {{3, 30.0}, {-5, {}}}, 30.0, 0.0, 0.0, 0.0, 0},
      {"take zero", "fifo", {{3, 30.0}, {0, {}}}, 0.0, 0.0, 3.0, 30.0, 1},
      {"take from empty", "avg", {{-2, {}}}, 0.0, 0.0, 0.0, 0.0, 0},
      {"sell to zero and buy again", "fifo", {{2, 20.0}, {-2, {}}, {4, 80.0}, {-1, {}}}, 20.0, 0.0, 3.0, 60.0, 1},
      {"tiny leftover is dropped", "avg", {{1, 10.0}, {-0.999999999, {}}}, 9.99999999, 0.0, 0.0, 0.0, 0},
      {"dust purchase", "avg", {{1e-10, 5.0}, {-1e-10, {}}}, 0.0, 0.0, 0.0, 0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calc::Lots l(c.method);
    std::pair<double, double> got{0, 0};
    for (const auto& op : c.ops) {
      if (op.qty > 0)
        l.buy(op.qty, op.cost);
      else
        got = l.take(op.qty < 0 ? -op.qty : 0.0);
    }
    EXPECT_NEAR(got.first, c.took, 1e-9);
    EXPECT_NEAR(got.second, c.unknown, 1e-12);
    EXPECT_NEAR(l.qty, c.qty_left, 1e-12);
    EXPECT_NEAR(l.cost, c.cost_left, 1e-9);
    EXPECT_EQ(l.q.size(), c.lots_left);
  }
}

TEST(ValuationLots, NegativeTakeChangesNothing) {
  calc::Lots l("fifo");
  l.buy(3, 30.0);
  EXPECT_EQ(l.take(-1), (std::pair<double, double>{0.0, 0.0}));
  EXPECT_EQ(l.qty, 3.0);
  EXPECT_EQ(l.q.size(), 1u);
}

TEST(ValuationLots, FifoDustLotLeavesTheQueue) {
  calc::Lots a("fifo"), b("fifo");
  a.buy(1, 10.0);
  a.buy(1, 10.0);
  a.take(1 - 4e-09);
  EXPECT_EQ(a.q.size(), 1u);  // the first lot's 4e-09 units left the queue
  b.buy(1, 10.0);
  b.buy(1, 10.0);
  b.take(1 - 6e-09);
  EXPECT_EQ(b.q.size(), 2u);
}

TEST(ValuationLots, BookKeepsAccountsApartUnlessPooled) {
  calc::Book apart, pooled("avg", true);
  for (calc::Book* b : {&apart, &pooled}) b->buy(10, 100.0, 1);
  EXPECT_EQ(apart.take(4, 2), (std::pair<double, double>{0.0, 0.0}));
  EXPECT_EQ(apart.held(2), 0.0);
  EXPECT_EQ(apart.held(std::nullopt), 0.0);  // no account is a group of its own
  EXPECT_EQ(pooled.take(4, 2).first, 40.0);
  EXPECT_EQ(apart.qty(), 10.0);
  EXPECT_EQ(pooled.qty(), 6.0);
  EXPECT_EQ(pooled.cost(), 60.0);
}

// ---- Walk ------------------------------------------------------------------------

json tr(double qty, double price, double fee = 0.0, json acct = nullptr, json tax = nullptr) {
  json t = {{"qty", qty}, {"price", price}, {"fee", fee}};
  if (!acct.is_null()) t["account_id"] = acct;
  if (!tax.is_null()) t["tax"] = tax;
  return t;
}

TEST(ValuationWalk, AverageAgainstFifoGiveTheSameTotal) {
  std::vector<json> ts = {tr(10, 10), tr(10, 20), tr(-10, 25)};
  auto a = calc::walk(ts, "avg"), f = calc::walk(ts, "fifo");
  EXPECT_DOUBLE_EQ(a.realized, 100.0);
  EXPECT_DOUBLE_EQ(a.cost, 150.0);
  EXPECT_DOUBLE_EQ(a.steps[2]["avg_after"].get<double>(), 15.0);
  EXPECT_DOUBLE_EQ(f.realized, 150.0);
  EXPECT_DOUBLE_EQ(f.cost, 200.0);
  EXPECT_DOUBLE_EQ(f.steps[2]["avg_after"].get<double>(), 20.0);
  EXPECT_DOUBLE_EQ(a.realized + 10 * 25 - a.cost, f.realized + 10 * 25 - f.cost);
}

TEST(ValuationWalk, FeesTaxAndOversold) {
  auto w = calc::walk({tr(10, 10, 5)});
  EXPECT_DOUBLE_EQ(w.cost, 105.0);
  EXPECT_TRUE(w.steps[0]["realized"].is_null());
  EXPECT_FALSE(w.steps[0].contains("over"));
  EXPECT_DOUBLE_EQ(w.steps[0]["avg_after"].get<double>(), 10.5);

  w = calc::walk({tr(10, 10), tr(-4, 30, 2, nullptr, 1)});
  EXPECT_DOUBLE_EQ(w.realized, 77.0);
  EXPECT_DOUBLE_EQ(w.steps[1]["qty_after"].get<double>(), 6.0);

  w = calc::walk({tr(5, 10, 0, 1), tr(-8, 20, 3, 1)});
  EXPECT_DOUBLE_EQ(w.realized, 47.0);
  EXPECT_DOUBLE_EQ(w.steps[1]["over"].get<double>(), 3.0);
  EXPECT_TRUE(w.steps[1]["avg_after"].is_null());

  // A sale from an account that holds nothing realizes only its costs.
  w = calc::walk({tr(5, 10, 0, 1), tr(-2, 20, 1, 2, 0.5)});
  EXPECT_DOUBLE_EQ(w.realized, -1.5);
  EXPECT_DOUBLE_EQ(w.steps[1]["over"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(w.qty, 5.0);
  auto p = calc::walk({tr(5, 10, 0, 1), tr(-2, 20, 1, 2, 0.5)}, "avg", true);
  EXPECT_FALSE(p.steps[1].contains("over"));
  EXPECT_DOUBLE_EQ(p.realized, 40 - 1.5 - 20);

  // Dust beyond the holding is not oversold.
  w = calc::walk({tr(1, 10), tr(-(1 + 3e-09), 10)});
  EXPECT_FALSE(w.steps[1].contains("over"));
}

TEST(ValuationWalk, StepsKeepTheEntryAndAFirstSaleIsAllOver) {
  json first = tr(-3, 10);
  first["id"] = 7;
  auto w = calc::walk({first});
  EXPECT_EQ(w.steps[0]["id"], 7);
  EXPECT_DOUBLE_EQ(w.steps[0]["over"].get<double>(), 3.0);
  EXPECT_EQ(w.steps[0]["qty_after"], 0.0);
  EXPECT_TRUE(calc::walk({}).steps.empty());
  // A missing price is no silent zero.
  EXPECT_ANY_THROW(calc::walk({json{{"qty", 1}, {"fee", 0}}}));
}

// ---- Database fixtures ----------------------------------------------------------------

class Valuation : public testutil::DayTest {
 protected:
  int64_t trade(const char* market, const char* ticker, const char* date, double qty, double price,
                const json& extra = json::object()) {
    std::string cols = "market, ticker, date, qty, price", marks = "?,?,?,?,?";
    db::Params p = {market, ticker, date, qty, price};
    for (const auto& [k, v] : extra.items()) {
      cols += ", " + k;
      marks += ",?";
      p.push_back(v);
    }
    conn().execute("INSERT INTO trades(" + cols + ") VALUES(" + marks + ")", p);
    return conn().last_insert_rowid();
  }
  void quote(const char* market, const char* sym, json price) {
    conn().execute("INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source) VALUES(?,?,?,'t','s')",
                   {market, sym, price});
  }
  int64_t account(const char* kind, const char* cur, double amount, json grp = nullptr) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount, updated, grp) VALUES(?,?,?,?,?,?)",
                   {kind, kind, cur, amount, "2025-01-01", grp});
    return conn().last_insert_rowid();
  }
  void entry(int64_t acct, const char* date, double amount, json price = nullptr) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount, price) VALUES(?,?,?,?)",
                   {acct, date, amount, price});
  }
  void setting(const char* k, const char* v) {
    conn().execute("INSERT OR REPLACE INTO settings(key, value) VALUES(?,?)", {k, v});
  }
  const json* open_row(const json& pos, const char* tk) {
    for (const auto& r : pos["open"])
      if (r["ticker"] == tk) return &r;
    return nullptr;
  }
};

TEST_F(Valuation, CostMethodReadsOnlyExactJsonWords) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "avg"}, {"\"fifo\"", "fifo"}, {"fifo", "avg"}, {"\"FIFO\"", "avg"},
      {"null", "avg"},  {"3", "avg"},         {"[]", "avg"},   {"", "avg"}};
  for (const auto& [stored, want] : cases) {
    conn().execute("DELETE FROM settings WHERE key='cost_method'");
    if (stored) setting("cost_method", stored);
    EXPECT_EQ(calc::cost_method(conn()), want) << (stored ? stored : "(none)");
  }
}

TEST_F(Valuation, EffectiveTradesApplyLaterActionsInTheFixedOrder) {
  conn().execute(
      "INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','AAA','2024-01-10',2),"
      "('US','AAA','2024-06-01',3),('US','AAA','2023-01-01',5),('US','AAA','2025-09-01',7),"
      "('US','BBB','2024-01-10',0.1),('TR','AAA','2024-01-10',4)");
  trade("US", "AAA", "2024-01-09", 10, 60);                                      // x2 x3
  trade("US", "AAA", "2024-01-10", 5, 60, {{"created", "2024-01-10T09:00"}});    // x3: on the day is new basis
  trade("US", "AAA", "2024-01-10", -1, 70, {{"created", "2024-01-10T08:00"}});   // sale after the day's buys
  trade("US", "AAA", "2024-01-10", 2, 60, {{"created", "2024-01-10T07:00"}});    // earlier stamp first
  trade("US", "AAA", "2023-06-01", 1, 6, {{"adjusted_through", "2024-02-01"}});  // x3 only
  trade("US", "BBB", "2023-06-01", 100, 5, {{"fee", nullptr}});                  // reverse split
  auto ts = calc::effective_trades(conn(), "US");
  ASSERT_EQ(ts.size(), 6u);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& t : ts) got.emplace_back(t["ticker"].get<std::string>() + t["date"].get<std::string>(), t["factor"]);
  std::vector<std::pair<std::string, double>> want = {{"AAA2023-06-01", 3.0}, {"BBB2023-06-01", 0.1},
                                                      {"AAA2024-01-09", 6.0}, {"AAA2024-01-10", 3.0},
                                                      {"AAA2024-01-10", 3.0}, {"AAA2024-01-10", 3.0}};
  EXPECT_EQ(got, want);
  EXPECT_DOUBLE_EQ(ts[3]["raw_qty"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(ts[4]["raw_qty"].get<double>(), 5.0);
  EXPECT_DOUBLE_EQ(ts[5]["raw_qty"].get<double>(), -1.0);
  EXPECT_NEAR(ts[1]["qty"].get<double>(), 10.0, 1e-12);
  EXPECT_NEAR(ts[1]["price"].get<double>(), 50.0, 1e-12);
  EXPECT_EQ(ts[1]["raw_price"], 5.0);
  EXPECT_EQ(ts[1]["fee"], 0.0);
  EXPECT_EQ(ts[1]["tax"], 0.0);
  // A later today applies the 2025-09-01 action too.
  EXPECT_DOUBLE_EQ(calc::effective_trades(conn(), "US", "2025-12-31")[2]["factor"].get<double>(), 42.0);
  // One ticker's call gives exactly its part of the full call.
  auto only = calc::effective_trades(conn(), "US", std::nullopt, "AAA");
  std::vector<json> part;
  for (const auto& t : ts)
    if (t["ticker"] == "AAA") part.push_back(t);
  EXPECT_EQ(only, part);
  EXPECT_TRUE(calc::effective_trades(conn(), "CR").empty());
}

TEST_F(Valuation, PositionsOfASmallLedger) {
  trade("US", "AAA", "2024-02-01", 10, 10, {{"fee", 5}});
  trade("US", "AAA", "2025-03-01", -4, 30, {{"fee", 2}, {"tax", 1}});
  trade("US", "AAA", "2024-05-01", 1, 8, {{"income", 1}});  // staking-like reward, last year
  trade("US", "BBB", "2024-01-01", 2, 50);
  trade("US", "BBB", "2024-06-01", -2, 40);
  trade("US", "CCC", "2024-01-01", 5e-09, 1);
  trade("US", "DDD", "2024-01-01", 4e-09, 1);
  trade("US", "ZZZ", "2024-01-01", 3, 10);
  conn().execute(
      "INSERT INTO dividends(market, ticker, year, amount, source) VALUES('US','AAA',2024,6,'manual'),"
      "('US','AAA',2023,4,'import-annual'),('US','AAA',2024,100,'import-month'),('US','NOPE',2024,9,'manual')");
  conn().execute("INSERT INTO fees(market, ticker, amount, currency) VALUES('US','BBB',3,''),('US','BBB',0,'USD')");
  quote("US", "AAA", 20.0);
  quote("US", "ZZZ", 0.0);
  auto pos = calc::positions(conn(), "US");
  const json* a = open_row(pos, "AAA");
  ASSERT_NE(a, nullptr);
  // 11 units: 10 for 105, 1 income for 8; avg (113/11); 4 sold.
  double avg = 113.0 / 11.0;
  EXPECT_NEAR((*a)["qty"].get<double>(), 7.0, 1e-12);
  EXPECT_NEAR((*a)["cost_basis"].get<double>(), 7 * avg, 1e-9);
  EXPECT_NEAR((*a)["realized"].get<double>(), 120 - 3 - 4 * avg, 1e-9);
  EXPECT_NEAR((*a)["dividends"].get<double>(), 6 + 4 + 8, 1e-12);
  EXPECT_NEAR((*a)["div_last_year"].get<double>(), 6 + 8, 1e-12);
  EXPECT_NEAR((*a)["pl_pct"].get<double>(), (140 - 7 * avg) / (7 * avg), 1e-12);
  EXPECT_EQ((*a)["missing_price"], false);
  const json* z = open_row(pos, "ZZZ");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ((*z)["value"], 0.0);
  EXPECT_EQ((*z)["missing_price"], false);
  EXPECT_DOUBLE_EQ((*z)["pl"].get<double>(), -30.0);
  EXPECT_EQ((*z)["weight"], 0.0);
  const json* c = open_row(pos, "CCC");
  ASSERT_NE(c, nullptr);  // exactly the threshold stays open
  EXPECT_EQ((*c)["missing_price"], true);
  EXPECT_TRUE((*c)["price"].is_null());
  ASSERT_EQ(pos["closed"].size(), 2u);
  EXPECT_EQ(pos["closed"][0]["ticker"], "BBB");
  EXPECT_DOUBLE_EQ(pos["closed"][0]["realized"].get<double>(), -20.0 - 3.0);
  EXPECT_DOUBLE_EQ(pos["closed"][0]["fees"].get<double>(), 3.0);
  EXPECT_EQ(pos["closed"][1]["ticker"], "DDD");
  EXPECT_FALSE(pos["closed"][1].contains("fees"));
  EXPECT_DOUBLE_EQ(pos["total_value"].get<double>(), 140.0);
  EXPECT_DOUBLE_EQ((*a)["weight"].get<double>(), 1.0);
  EXPECT_NEAR(pos["dividends"].get<double>(), 18.0, 1e-12);  // NOPE has no trades
  // One account's part: no fee entries taken off; an empty part is empty.
  auto part = calc::positions(conn(), "US", calc::effective_trades(conn(), "US", std::nullopt, "BBB"));
  EXPECT_DOUBLE_EQ(part["closed"][0]["realized"].get<double>(), -20.0);
  EXPECT_FALSE(part["closed"][0].contains("fees"));
  auto none = calc::positions(conn(), "US", {});
  EXPECT_TRUE(none["open"].empty());
  EXPECT_EQ(none["total_value"], 0);
}

TEST_F(Valuation, EurobondValueCarriesAccruedInterest) {
  conn().execute(
      "INSERT INTO bonds(ticker, name, currency, coupon_rate, frequency, maturity) "
      "VALUES('EUB','x','EUR',0.06,2,'2030-01-15')");
  trade("EB", "EUB", "2025-01-20", 1000, 0.98);
  trade("EB", "NODEF", "2025-01-20", 1000, 0.98);
  quote("EB", "EUB", 1.0);
  quote("EB", "NODEF", 1.0);
  auto pos = calc::positions(conn(), "EB");
  const json* e = open_row(pos, "EUB");
  const json* n = open_row(pos, "NODEF");
  ASSERT_TRUE(e && n);
  // 2025-07-15, coupons 2025-01-15 and 2025-07-15: a coupon day accrues nothing.
  EXPECT_EQ((*e)["accrued"], 0.0);
  EXPECT_EQ((*e)["currency"], "EUR");
  EXPECT_EQ((*n)["currency"], "USD");
  EXPECT_EQ((*n)["accrued"], 0.0);
  checks::detail::set_today(checks::day("2025-04-15"));
  pos = calc::positions(conn(), "EB");
  e = open_row(pos, "EUB");
  // Actual days, 90 of 181, on 1000 nominal at 3% a half.
  EXPECT_NEAR((*e)["accrued"].get<double>(), 1000 * 0.03 * 90.0 / 181.0, 1e-9);
  EXPECT_NEAR((*e)["value"].get<double>(), (*e)["clean_value"].get<double>() + (*e)["accrued"].get<double>(), 1e-9);
  EXPECT_NEAR((*e)["pl"].get<double>(), 1000 - 980, 1e-9);  // on the clean value
}

TEST_F(Valuation, HoldingsTotalOfASmallLedgerByHand) {
  quote("FX", "USDTRY", 30.0);
  quote("FX", "EURTRY", 33.0);
  quote("METAL", "GOLD", 2000.0);
  trade("TR", "THYAO", "2023-05-02", 100, 250);
  quote("TR", "THYAO", 300.0);  // 30,000
  trade("US", "AAPL", "2021-03-05", 10, 100);
  quote("US", "AAPL", 150.0);  // 1,500 $ = 45,000
  account("USD_DEMAND", "USD", 100);                  // 3,000
  account("TRY_DEMAND", "TRY", 1000, "us");           // linked to US stocks: 1,000
  int64_t gold = account("GOLD", "XAU", 10);          // 20,000
  entry(gold, "2020-11-30T10:00:00", 10, 1500.0);
  int64_t bes = account("BES", "TRY", 5000);          // no plan record: at its balance
  account("TRY_FUND", "TRY", 0.004);                  // an empty old total: no row
  account("PROPERTY", "TRY", 1e6);
  conn().execute("INSERT INTO properties(account_id, kind, cost) VALUES(?, 'land', 800000)",
                 {account("PROPERTY", "TRY", 0)});
  setting("realestate_nw", "\"off\"");
  conn().commit();

  auto h = calc::holdings(conn());
  double want = 30000 + 45000 + 3000 + 1000 + 20000 + 5000;
  // The empty old total still counts in net worth; it only makes no row.
  EXPECT_NEAR(h->total_try, want + 0.004, 1e-6);
  EXPECT_EQ(h->since, "2020-11-30");
  json rows = h->rows;
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0]["market"], "TR");
  EXPECT_EQ(rows[1]["market"], "US");
  EXPECT_NEAR(rows[1]["value_try"].get<double>(), 45000, 1e-9);
  EXPECT_NEAR(rows[1]["value_usd"].get<double>(), 1500, 1e-9);
  EXPECT_NEAR(rows[1]["weight"].get<double>(), 45000 / (want + 0.004), 1e-12);
  double sum = 0.0;
  for (auto& r : rows) {  // a copy: a missing key reads as null
    EXPECT_NE(r["balance_bucket"], "TRY_FUND");
    bool outside = r.contains("outside") && r["outside"] == true;
    if (!outside) sum += r["value_try"].get<double>();
    if (outside) {
      EXPECT_TRUE(r["weight"].is_null());
    }
    if (r["balance_bucket"] == "TRY_DEMAND") {
      EXPECT_EQ(r["bucket"], "us");
      EXPECT_EQ(r["broker_cash"], true);
    }
    if (r["balance_bucket"] == "GOLD") {
      EXPECT_NEAR(r["cost_basis"].get<double>(), 15000, 1e-9);
      EXPECT_NEAR(r["pl"].get<double>(), 5000, 1e-9);
      EXPECT_NEAR(r["pl_pct"].get<double>(), 5000.0 / 15000.0, 1e-12);
    }
    if (r["kind"] == "pension") {
      EXPECT_EQ(r["id"], bes);
      EXPECT_EQ(r["set_up"], false);
      EXPECT_EQ(r["source"], "balance");
      EXPECT_NEAR(r["split"]["null"].get<double>(), 5000, 1e-9);
    }
    if (r["balance_bucket"] == "PROPERTY" && r["value_native"] == 0.0) {
      EXPECT_NEAR(r["pl"].get<double>(), -800000, 1e-9);
      EXPECT_EQ(r["property"]["kind"], "land");
    }
  }
  EXPECT_NEAR(sum, want, 1e-6);
  EXPECT_NEAR(h->summary["METAL"]["unrealized"].get<double>(), 5000, 1e-9);
  EXPECT_NEAR(h->summary["US"]["unrealized"].get<double>(), 500, 1e-9);
  std::vector<std::string> keys;
  for (const auto& [k, v] : h->summary.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"TR", "US", "CR", "EB", "FN", "METAL"}));
}

TEST_F(Valuation, AnEmptyLedgerHasOnlyZeroSummariesAndNoSince) {
  auto h = calc::holdings(conn());
  EXPECT_TRUE(h->rows.empty());
  EXPECT_TRUE(h->since.is_null());
  EXPECT_EQ(h->summary["EB"]["currency"], "USD");
  EXPECT_EQ(h->summary["METAL"]["cost"], 0.0);
  auto a = calc::allocation(conn());
  EXPECT_EQ(a.size(), 9u);
  auto nw = calc::networth(conn());
  for (const auto& c : nw.classes) EXPECT_EQ(c["share"], 0);
}

TEST_F(Valuation, WeightsNeedANetWorthAboveHalfACent) {
  quote("TR", "AAA", 1.0);
  trade("TR", "AAA", "2024-01-01", 0.005, 1);
  auto h = calc::holdings(conn());
  EXPECT_TRUE(h->rows[0]["weight"].is_null());
  conn().execute("UPDATE trades SET qty=0.0051");
  h = calc::holdings(conn());
  EXPECT_NEAR(h->rows[0]["weight"].get<double>(), 1.0, 1e-12);
}

TEST_F(Valuation, NetWorthMovesLinkedAccountsAndAllocatesUnknownCurrenciesToCash) {
  quote("FX", "USDTRY", 35.0);
  account("USD_DEMAND", "USD", 100, "us");
  account("TR_CASH", "TRY", 200, "cash");
  account("TR_CASH", "XYZ", 10, "cash");     // a currency no class names
  account("GOLD", "XAU", 1, "us");            // metals cannot be linked
  auto nw = calc::networth(conn());
  auto cls = [&](const char* name) {
    for (const auto& c : nw.classes)
      if (c["name"] == name) return c["try"].get<double>();
    return -1.0;
  };
  EXPECT_NEAR(cls("USD"), 0, 1e-9);
  EXPECT_NEAR(cls("US Stocks"), 3500, 1e-9);
  EXPECT_NEAR(cls("TRY"), 200, 1e-9);
  EXPECT_NEAR(cls("TR Stocks"), 0, 1e-9);
  EXPECT_NEAR(cls("XYZ"), 10, 1e-9);  // an unknown code counts as lira
  json alloc;
  ASSERT_NO_THROW(alloc = calc::allocation(conn(), &nw));
  double cash = 0.0;
  for (const auto& r : alloc)
    if (r["id"] == "cash") cash = r["try"].get<double>();
  EXPECT_NEAR(cash, 200 + 10, 1e-9);
}

TEST_F(Valuation, MetalCostsByAverageAndFifo) {
  int64_t g = account("GOLD", "XAU", 5);
  entry(g, "2024-01-01", 4);          // no price
  entry(g, "2024-01-02", 6, 100.0);
  entry(g, "2024-02-01", -5, 150.0);
  int64_t s = account("SILVER", "XAG", 0);
  entry(s, "2024-01-01", -1, 10.0);   // a sale while nothing is held
  auto c = calc::metal_costs(conn());
  const auto& m = c->at(g);
  EXPECT_NEAR(m.realized, 150.0, 1e-9);
  EXPECT_NEAR(m.cost, 300.0, 1e-9);
  EXPECT_NEAR(m.unknown, 2.0, 1e-12);
  EXPECT_NEAR(m.qty, 5.0, 1e-12);
  EXPECT_NEAR(*m.avg_cost, 100.0, 1e-9);
  EXPECT_EQ(c->at(s).qty, 0.0);
  EXPECT_FALSE(c->at(s).avg_cost);

  setting("cost_method", "\"fifo\"");
  c = calc::metal_costs(conn());
  const auto& f = c->at(g);
  // The 4 unpriced grams go first, then 1 priced gram at 100.
  EXPECT_NEAR(f.realized, 150 - 100, 1e-9);
  EXPECT_NEAR(f.unknown, 0.0, 1e-12);
  EXPECT_NEAR(f.cost, 500.0, 1e-9);
}

TEST_F(Valuation, SoldListsWholeAndPartSalesNewestFirst) {
  trade("US", "AAA", "2023-01-01", 10, 10);
  trade("US", "AAA", "2023-06-01", -4, 15);
  trade("US", "AAA", "2024-01-01", 2, 20);  // bought after the last sale
  trade("TR", "BBB", "2022-01-01", 5, 10);
  trade("TR", "BBB", "2022-03-01", -5, 12, {{"tax", nullptr}});
  trade("TR", "BBB", "2022-05-01", 5, 10);
  trade("TR", "BBB", "2023-06-01", -5, 8);
  trade("TR", "HOLD", "2023-01-01", 5, 10);
  conn().execute("INSERT INTO dividends(market, ticker, year, amount, source) VALUES('TR','BBB',2022,7,'manual')");
  auto rows = calc::sold(conn());
  ASSERT_EQ(rows.size(), 2u);
  // Same last day: TR before US.
  EXPECT_EQ(rows[0]["ticker"], "BBB");
  EXPECT_FALSE(rows[0].contains("held"));
  EXPECT_EQ(rows[0]["from"], "2022-01-01");
  EXPECT_DOUBLE_EQ(rows[0]["bought"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(rows[0]["sold"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(rows[0]["total"].get<double>(), 7.0);
  EXPECT_EQ(rows[1]["held"], true);
  EXPECT_EQ(rows[1]["to"], "2023-06-01");
  EXPECT_DOUBLE_EQ(rows[1]["realized"].get<double>(), 20.0);
  EXPECT_DOUBLE_EQ(rows[1]["bought"].get<double>(), 40.0);
  EXPECT_DOUBLE_EQ(rows[1]["pct"].get<double>(), 0.5);
}

TEST(ValuationKinds, ExchangeTradedFundNames) {
  const std::pair<const char*, bool> cases[] = {
      {"XYZ PORTFÖY BORSA YATIRIM FONU", true}, {"xyz borsa yatırım fonu", true},
      {"ALTIN BYF", true},                      {"GOLD BYF. A", true},
      {"BYFX HOLDING", false},                  {"", false},
      {"Borsa Yatirim Fonu", true},             {"İŞ BORSA YATIRIM FONU", true}};
  for (const auto& [name, want] : cases) EXPECT_EQ(calc::is_byf(name), want) << name;
}

TEST_F(Valuation, KindsCurrenciesAndBuckets) {
  conn().execute("INSERT INTO bonds(ticker, currency) VALUES('EU1','EUR'),('EMPTY','')");
  conn().execute("INSERT INTO symbols(market, symbol, name, kind) VALUES('TR','GLD','X BYF','stock'),"
                 "('US','SPY','S','etf'),('TR','NOTR','Y','stock'),('US','VOO','Vanguard Borsa Yatırım Fonu','stock')");
  conn().execute("INSERT INTO instruments(market, ticker, kind) VALUES('EB','EU1','etf')");
  for (const char* t : {"GLD", "SPY", "NOTR", "VOO"}) trade(std::string(t) == "GLD" || std::string(t) == "NOTR" ? "TR" : "US", t, "2024-01-01", 1, 1);
  EXPECT_EQ(calc::cur_of(conn(), "EB", "EU1"), "EUR");
  EXPECT_EQ(calc::cur_of(conn(), "EB", "EMPTY"), "USD");
  EXPECT_EQ(calc::cur_of(conn(), "EB", "NONE"), "USD");
  EXPECT_EQ(calc::cur_of(conn(), "FN", "X"), "TRY");
  EXPECT_EQ(calc::cur_of(conn(), "CR", "BTC"), "USD");
  EXPECT_EQ(calc::instrument(conn(), "EB", "EU1"), "bond");
  EXPECT_EQ(calc::bucket_of(conn(), "EB", "EU1"), "funds");
  EXPECT_EQ(calc::instrument(conn(), "TR", "GLD"), "etf");
  EXPECT_EQ(calc::instrument(conn(), "US", "SPY"), "etf");
  EXPECT_EQ(calc::instrument(conn(), "US", "VOO"), "stock");  // a US name does not count
  EXPECT_EQ(calc::bucket_of(conn(), "TR", "NOTR"), "tr");
  EXPECT_THROW(calc::bucket_in({}, "XX", "A"), std::out_of_range);
  EXPECT_EQ(calc::bucket_in({}, "FN", "A"), "funds");
}

TEST_F(Valuation, SharedResultsAreOneObjectPerVersionAndFreshOutside) {
  trade("TR", "AAA", "2024-01-01", 1, 1);
  conn().commit();
  auto outside1 = calc::holdings(conn()), outside2 = calc::holdings(conn());
  EXPECT_NE(outside1.get(), outside2.get());
  {
    cache::reading r(cache::version());
    auto a = calc::holdings(conn()), b = calc::holdings(conn());
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(calc::positions_shared(conn(), "TR").get(), calc::positions_shared(conn(), "TR").get());
  }
  // A writer sees its own uncommitted rows.
  trade("TR", "BBB", "2024-01-01", 1, 1);
  EXPECT_EQ(calc::holdings(conn())->rows.size(), 2u);
}

}  // namespace

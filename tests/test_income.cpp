// The income model on small ledgers worked by hand: amounts and days, the
// context's lookups, received payments, payment patterns, pay lags,
// settling, and the expected payments of every kind of holding.
#include <gtest/gtest.h>

#include "analysis/income.hpp"
#include "core/cache.hpp"
#include "money/deposits.hpp"
#include "testutil.hpp"

namespace {

using json = db::json;
using income::Day;

class Income : public testutil::DayTest {  // today 2025-07-15
 protected:
  void SetUp() override {
    DayTest::SetUp();
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'USDTRY', 40, '2025-07-15T10:00:00', 't')");
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'EURTRY', 44, '2025-07-15T10:00:00', 't')");
  }
  void sql(const std::string& q, const db::Params& p = {}) {
    conn().execute(q, p);
    conn().commit();
  }
  void trade(const char* mk, const char* day, const char* tk, double qty, double price = 10) {
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?,?,?,?,?)", {mk, day, tk, qty, price});
  }
  void hist(const char* mk, const char* tk, const char* ex, json pay, double amount) {
    sql("INSERT INTO dividend_history(market, ticker, ex_date, pay_date, amount, source) VALUES(?,?,?,?,?,'server')",
        {mk, tk, ex, pay, amount});
  }
  int64_t account(const char* bucket, const char* label, const char* cur, double amount) {
    sql("INSERT INTO balances(bucket, label, currency, amount) VALUES(?,?,?,?)", {bucket, label, cur, amount});
    return conn().scalar("SELECT max(id) FROM balances").get<int64_t>();
  }
  income::Expected expect(std::vector<json>& paid, const char* horizon = "2026-07-15") {
    ctx_.emplace(conn(), checks::today());
    paid = income::received(*ctx_);
    return income::expected(*ctx_, paid, checks::day(horizon));
  }
  static std::vector<json> of(const income::Expected& x, const char* mk, const char* tk) {
    std::vector<json> out;
    for (const auto& e : x.events)
      if (e["market"] == mk && e["ticker"] == tk) out.push_back(e);
    return out;
  }
  std::optional<income::Ctx> ctx_;
};

TEST(IncomeAmounts, WithholdingMoneyAndDays) {
  struct Wh { const char* day; std::optional<double> now; double want; };
  for (const Wh& c : std::initializer_list<Wh>{{"2021-12-21", std::nullopt, 0.15},
                                               {"2021-12-22", std::nullopt, 0.10},
                                               {"2024-12-21", 0.175, 0.10},
                                               {"2024-12-22", 0.175, 0.175},
                                               {"2024-12-22", std::nullopt, 0.15},
                                               {"2024-12-22T10:00:00", 0.0, 0.0}})
    EXPECT_DOUBLE_EQ(income::tr_withholding(c.day, c.now), c.want) << c.day;

  EXPECT_EQ(income::money(100, 120, "TRY", 40), json::parse(R"({"net_try":100.0,"net_usd":2.5,"gross_try":120.0,"gross_usd":3.0})"));
  EXPECT_EQ(income::money(10, 12, "USD", 40), json::parse(R"({"net_try":400.0,"net_usd":10.0,"gross_try":480.0,"gross_usd":12.0})"));
  EXPECT_EQ(income::money(10, 10, "EUR", 40, 44)["net_usd"], 11.0);

  json total = income::zero();
  income::add(total, json::parse(R"({"net_try":1,"net_usd":2,"gross_try":3,"gross_usd":4,"net_x":5,"gross_x":6})"));
  income::add(total, income::zero());
  EXPECT_EQ(total["net_x"], 5.0);
  EXPECT_EQ(total["gross_usd"], 4.0);

  EXPECT_EQ(income::business_days_after(checks::day("2025-01-03"), 2), checks::day("2025-01-07"));
  EXPECT_EQ(income::business_days_after(checks::day("2025-01-04"), 1), checks::day("2025-01-06"));
  EXPECT_EQ(income::business_days_after(checks::day("2025-01-04"), 0), checks::day("2025-01-04"));
  EXPECT_EQ(income::next12_end(checks::day("2025-06-15")), checks::day("2026-05-31"));
  EXPECT_EQ(income::next12_end(checks::day("2024-03-31")), checks::day("2025-02-28"));
  EXPECT_EQ(income::public_(json{{"a", 1}, {"_claimed", 2}}), json({{"a", 1}}));
}

// A history of quarterly payments: (days before today, amount), oldest first.
std::vector<json> rows_of(std::initializer_list<std::pair<int, double>> xs, Day today) {
  std::vector<json> out;
  for (auto [ago, amount] : xs)
    out.push_back(json{{"ex_date", checks::iso(Day(std::chrono::sys_days(today) - std::chrono::days(ago)))},
                       {"pay_date", nullptr},
                       {"amount", amount}});
  return out;
}

TEST(IncomePattern, FrequencyChangeSuspensionAndProjection) {
  const Day today = checks::day("2025-07-15");
  struct Case {
    const char* name;
    std::vector<json> rows;
    json want;  // keys to compare
  };
  const Case cases[] = {
      {"nothing", {}, json::parse(R"({"frequency":null,"interval":null,"suspended":false,"lag":21,"change":null})")},
      {"quarterly, raised", rows_of({{300, 1.0}, {209, 1.0}, {118, 1.0}, {27, 1.1}}, today),
       json::parse(R"({"frequency":"quarterly","interval":91,"change":"raised","suspended":false,"last":1.1})")},
      {"quarterly, 137 days quiet", rows_of({{410, 1.0}, {319, 1.0}, {228, 1.0}, {137, 1.0}}, today),
       json::parse(R"({"frequency":"quarterly","suspended":true,"next":[]})")},
      {"quarterly, 136 days quiet", rows_of({{409, 1.0}, {318, 1.0}, {227, 1.0}, {136, 1.0}}, today),
       json::parse(R"({"frequency":"quarterly","suspended":false,"change":"same"})")},
      {"a cut after rises", rows_of({{300, 1.0}, {209, 1.0}, {118, 1.05}, {27, 0.8}}, today),
       json::parse(R"({"change":"cut","suspended":false})")},
      {"semi-annual at 146 days", rows_of({{300, 1.0}, {154, 1.0}, {8, 1.0}}, today),
       json::parse(R"({"frequency":"semi-annual","interval":146})")},
      {"irregular at 145 days", rows_of({{298, 1.0}, {153, 1.0}, {8, 1.0}}, today),
       json::parse(R"({"frequency":"irregular","interval":145})")},
      {"irregular at 81 days", rows_of({{170, 1.0}, {89, 1.0}, {8, 1.0}}, today), json::parse(R"({"frequency":"irregular"})")},
      {"one payment 400 days ago", rows_of({{400, 2.0}}, today),
       json::parse(R"({"frequency":"annual","interval":365,"suspended":false,"change":null})")},
      {"one payment 411 days ago", rows_of({{411, 2.0}}, today), json::parse(R"({"suspended":true})")},
  };
  for (const Case& c : cases) {
    json p = income::pattern("US", c.rows, today);
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(p[k], v) << c.name << " " << k;
  }
  // The cut is measured against the payment before it; projections repeat the newest.
  json cut = income::pattern("US", rows_of({{300, 1.0}, {209, 1.0}, {118, 1.05}, {27, 0.8}}, today), today);
  EXPECT_NEAR(cut["change_pct"].get<double>(), 0.8 / 1.05 - 1, 1e-12);
  ASSERT_FALSE(cut["next"].empty());
  EXPECT_EQ(cut["next"][0], json::array({"2025-09-17", 0.8}));  // 27 days ago + 91
  // A yearly payer keeps stepping by calendar years, from 29 February to the 28th.
  json leap = income::pattern("US", {json{{"ex_date", "2024-02-29"}, {"pay_date", "2024-03-20"}, {"amount", 1.0}}},
                              checks::day("2024-06-01"));
  EXPECT_EQ(leap["lag"], 20);
  EXPECT_EQ(leap["next"][0][0], "2025-02-28");
  EXPECT_EQ(leap["next"][1][0], "2026-02-28");
  // A declared row hides the projection near it; today's row counts as declared.
  json declared = income::pattern(
      "US", {json{{"ex_date", "2025-04-15"}, {"pay_date", nullptr}, {"amount", 1.0}},
             json{{"ex_date", "2025-07-15"}, {"pay_date", nullptr}, {"amount", 1.0}}},
      today);
  EXPECT_EQ(declared["last_ex"], "2025-04-15");
  EXPECT_EQ(declared["interval"], 365);  // one past payment
  EXPECT_EQ(declared["next"][0][0], "2026-04-15");
}

TEST(IncomeLag, OwnPaymentsOnlyWhereTheHistoryHasNoPayDates) {
  auto rows = [](std::initializer_list<const char*> exs, bool pays) {
    std::vector<json> out;
    for (const char* ex : exs) out.push_back(json{{"ex_date", ex}, {"pay_date", pays ? json("2025-01-30") : json(nullptr)}, {"amount", 1}});
    return out;
  };
  auto paid = [](std::initializer_list<std::pair<const char*, const char*>> xs) {
    std::vector<json> out;
    for (auto [day, note] : xs) out.push_back(json{{"kind", "dividend"}, {"date", day}, {"note", note}});
    return out;
  };
  struct Case {
    const char* name;
    const char* mk;
    std::vector<json> rows;
    std::vector<json> got;
    int want;
  };
  const std::vector<json> three = paid({{"2025-01-20", ""}, {"2025-04-21", ""}, {"2025-07-26", ""}});
  const Case cases[] = {
      {"TR keeps the pattern's", "TR", rows({"2025-01-01", "2025-04-01", "2025-07-01"}, false), three, 21},
      {"history pay dates win", "US", rows({"2025-01-01"}, true), three, 21},
      {"19, 20, 25 days: 20", "US", rows({"2025-01-01", "2025-04-01", "2025-07-01"}, false), three, 20},
      {"19 and 22: 20", "US", rows({"2025-01-01", "2025-04-01"}, false), paid({{"2025-01-20", ""}, {"2025-04-23", ""}}), 20},
      {"nothing recorded", "US", rows({"2025-01-01"}, false), {}, 21},
      {"over 60 days or before every ex", "US", rows({"2025-01-01"}, false), paid({{"2025-03-03", ""}, {"2024-12-01", ""}}), 21},
      {"on the ex-date: 0, so the pattern's", "US", rows({"2025-01-01"}, false), paid({{"2025-01-01", ""}}), 21},
      {"the later ex-date counts", "US", rows({"2025-01-01", "2025-01-20"}, false), paid({{"2025-01-30", ""}}), 10},
      {"added entries do not count", "US", rows({"2025-01-01"}, false),
       paid({{"2025-01-11", "From dividend history · ex 1 Jan 2025"}}), 21},
  };
  for (const Case& c : cases) {
    std::vector<json> got = c.got;
    std::vector<json*> ptrs;
    for (auto& g : got) ptrs.push_back(&g);
    EXPECT_EQ(income::lag(c.mk, c.rows, ptrs, 21), c.want) << c.name;
  }
  EXPECT_EQ(income::pay_guess("TR", checks::day("2025-07-10"), 21), checks::day("2025-07-14"));  // Thursday → Monday
  EXPECT_EQ(income::pay_guess("US", checks::day("2025-07-10"), 21), checks::day("2025-07-31"));
}

TEST(IncomeSettle, WindowsAndOnePaymentForOneExpected) {
  std::vector<json> paid = {json{{"market", "US"}, {"ticker", "A"}, {"date", "2025-03-05"}, {"ex_date", "2025-03-05"}},
                            json{{"market", "US"}, {"ticker", nullptr}, {"date", "2025-03-10"}}};
  struct Case { const char* ex; const char* pay; bool hit; };
  for (const Case& c : std::initializer_list<Case>{{"2025-03-10", "2025-03-20", true},
                                                   {"2025-03-11", "2025-03-20", false},
                                                   {"2025-01-01", "2025-01-19", true},
                                                   {"2025-01-01", "2025-01-18", false}}) {
    std::vector<json> copy = paid;
    auto got = income::by_asset(copy);
    EXPECT_EQ(income::settle(got, "US", "A", c.ex, c.pay) != nullptr, c.hit) << c.ex << " " << c.pay;
  }
  auto got = income::by_asset(paid);
  json* first = income::settle(got, "US", "A", "2025-03-01", "2025-03-05");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["ex_date"], "2025-03-01");
  EXPECT_FALSE(income::settle(got, "US", "A", "2025-03-02", "2025-03-06"));
  EXPECT_EQ(income::settle(got, "US", "A", "2025-03-01", "2025-03-05"), first);
}

TEST_F(Income, ContextLookups) {
  trade("US", "2025-01-02", "A", 10);
  trade("US", "2025-03-03", "A", 5);
  trade("US", "2025-03-03", "A", -15);
  trade("TR", "2025-02-01", "T", 100);
  const int64_t eur = account("EUR_CASH", "Euro savings", "EUR", 1000);
  sql("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?, '2025-05-01', 5, 'interest')", {eur});
  income::Ctx ctx(conn(), checks::today());
  EXPECT_EQ(ctx.qty_at("US", "A", "2025-01-01"), 0.0);
  EXPECT_EQ(ctx.qty_at("US", "A", "2025-01-02"), 10.0);
  EXPECT_EQ(ctx.qty_at("US", "A", "2025-03-03"), 0.0);  // after both trades of the day
  EXPECT_EQ(ctx.held("US", "A"), 0.0);
  EXPECT_EQ(ctx.held("TR", "T"), 100.0);
  EXPECT_EQ(ctx.first_trade("US", "A"), "2025-01-02");
  EXPECT_EQ(ctx.cur("DEP", "Euro savings"), "EUR");
  EXPECT_EQ(ctx.cur("DEP", "Nobody"), "TRY");
  EXPECT_DOUBLE_EQ(ctx.to_try("US", "A"), 40);
  EXPECT_DOUBLE_EQ(ctx.to_try("TR", "T"), 1);
  EXPECT_DOUBLE_EQ(ctx.wh("CR", "2025-01-01"), 0);
  // A copy reads through its own connection and shares the figures.
  db::Conn other = db::connect();
  income::Ctx copy = ctx.on(other);
  EXPECT_EQ(&copy.conn(), &other);
  EXPECT_EQ(&copy.pos("TR"), &ctx.pos("TR"));
  // Only the markets asked for are read.
  income::Ctx tr(conn(), checks::today(), {"TR"});
  EXPECT_TRUE(tr.pos("US").empty());
  EXPECT_TRUE(tr.pos("DEP").empty());
}

TEST_F(Income, OneSharedContextPerDataVersionInsideAReadOnlyRequest) {
  trade("TR", "2025-02-01", "T", 100);
  db::Conn a = db::connect(), b = db::connect();
  {
    cache::reading r(cache::version());
    income::Ctx one = income::shared_ctx(a);
    income::Ctx two = income::shared_ctx(b);
    EXPECT_EQ(&one.pos("TR"), &two.pos("TR"));
    EXPECT_EQ(&one.conn(), &a);
    EXPECT_EQ(&two.conn(), &b);
  }
  // Outside a read-only request every call builds its own.
  EXPECT_NE(&income::shared_ctx(a).pos("TR"), &income::shared_ctx(a).pos("TR"));
}

TEST_F(Income, ReceivedPaymentsOfEveryKind) {
  db::set_setting(conn(), "us_withholding", "0.2");
  conn().commit();
  trade("TR", "2023-01-02", "T", 100);
  sql("INSERT INTO dividends(market, ticker, source, pay_date, amount) VALUES('TR','T','manual','2023-05-10',90)");
  sql("INSERT INTO dividends(market, ticker, source, pay_date, amount, gross) VALUES('TR','T','manual','2023-06-10',90,95)");
  sql("INSERT INTO dividends(market, ticker, source, pay_date, amount) VALUES('US','U','manual','2024-01-10',80)");
  sql("INSERT INTO dividends(market, source, year, month, amount) VALUES('TR','import-month',2019,3,50)");
  sql("INSERT INTO dividends(market, ticker, source, pay_date, amount) VALUES('FN','F','manual','2024-01-10',1)");
  sql("INSERT INTO dividends(market, source, year, amount) VALUES('TR','import-annual',2019,1)");
  sql("INSERT INTO trades(market, date, ticker, qty, price, income) VALUES('CR','2024-02-01','ETH',0.5,40,1)");
  sql("INSERT INTO trades(market, date, ticker, qty, price, income) VALUES('CR','2024-02-02','SOL',2,NULL,1)");
  const int64_t acct = account("TRY_TIME", "Deposit", "TRY", 1000);
  sql("INSERT INTO account_tx(account_id, date, amount, gross, kind) VALUES(?, '2024-03-01', 100, 120, 'interest')", {acct});
  const int64_t yen = account("JPY_CASH", "Yen", "XYZ", 1000);
  sql("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?, '2024-03-01', 7, 'interest')", {yen});
  income::Ctx ctx(conn(), checks::today());
  auto got = income::received(ctx);
  ASSERT_EQ(got.size(), 8u);
  auto find = [&](const char* date, const char* mk) {
    for (const auto& e : got)
      if (e["date"] == date && e["market"] == mk) return e;
    return json();
  };
  const json tr = find("2023-05-10", "TR");
  EXPECT_DOUBLE_EQ(tr["gross"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(tr["withholding"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(tr["per_share"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(find("2023-06-10", "TR")["withholding"].get<double>(), 5);
  const json us = find("2024-01-10", "US");
  EXPECT_DOUBLE_EQ(us["gross"].get<double>(), 100);
  EXPECT_FALSE(us.contains("shares"));  // never traded in the ledger
  const json month = find("2019-03-15", "TR");
  EXPECT_TRUE(month["ticker"].is_null());
  EXPECT_EQ(month["currency"], "TRY");
  const json eth = find("2024-02-01", "CR");
  EXPECT_DOUBLE_EQ(eth["gross"].get<double>(), 20);
  EXPECT_EQ(eth["coins"], 0.5);
  // A reward without a price is worth nothing and says so.
  const json sol = find("2024-02-02", "CR");
  EXPECT_EQ(sol["gross"], 0.0);
  EXPECT_EQ(sol["unpriced"], true);
  std::vector<json> interest;
  for (const auto& e : got)
    if (e["market"] == "DEP") interest.push_back(e);
  ASSERT_EQ(interest.size(), 2u);
  EXPECT_DOUBLE_EQ(interest[0]["withholding"].get<double>(), 20);
  // A currency with no rate is left out of totals, never counted as dollars.
  EXPECT_EQ(interest[1]["unrated"], true);
  EXPECT_EQ(interest[1]["v"], income::zero());
  // Oldest first.
  EXPECT_EQ(got.front()["date"], "2019-03-15");
}

TEST_F(Income, ExpectedPaymentsOfASmallLedger) {
  // A quarterly US payer with pay dates; 10 shares since January.
  trade("US", "2025-01-02", "KO", 10);
  hist("US", "KO", "2024-09-13", "2024-10-01", 0.485);
  hist("US", "KO", "2024-11-29", "2024-12-16", 0.485);
  hist("US", "KO", "2025-03-14", "2025-04-01", 0.51);
  hist("US", "KO", "2025-06-13", "2025-07-01", 0.51);
  hist("US", "KO", "2025-09-12", "2025-10-01", 0.51);  // declared ahead
  // The July payment was recorded: it settles its expected payment.
  sql("INSERT INTO dividends(market, ticker, source, pay_date, amount) VALUES('US','KO','manual','2025-07-02',3.57)");
  // A BIST payer: a row paid in the 10% period and one announced ahead.
  trade("TR", "2024-01-02", "THY", 100);
  db::set_setting(conn(), "tr_withholding_now", "0.175");
  conn().commit();
  hist("TR", "THY", "2025-08-01", nullptr, 2.0);
  // A Eurobond paying 6% twice a year on 1 March and 1 September.
  trade("EB", "2025-01-02", "BOND", 1000, 1);
  sql("INSERT INTO bonds(ticker, currency, coupon_rate, frequency, maturity) VALUES('BOND','USD',0.06,2,'2030-03-01')");
  // A rent of 500 on the 5th; July's is already in.
  const int64_t home = account("PROPERTY", "Flat", "TRY", 1000000);
  sql("INSERT INTO properties(account_id, cost, rent, rent_day) VALUES(?, 800000, 500, 5)", {home});
  sql("INSERT INTO rents(property_id, date, amount) VALUES(?, '2025-07-05', 500)", {home});
  // A deposit on terms.
  const int64_t dep = account("TRY_TIME", "Deposit", "TRY", 100000);
  sql("INSERT INTO account_tx(account_id, date, amount) VALUES(?, '2025-07-01', 100000)", {dep});
  sql("INSERT INTO deposit_terms(account_id, enabled, rate, withholding, start, maturity) "
      "VALUES(?, 1, 0.45, 0.15, '2025-07-01', '2025-08-01')",
      {dep});

  std::vector<json> paid;
  income::Expected x = expect(paid);

  auto ko = of(x, "US", "KO");
  ASSERT_GE(ko.size(), 2u);
  EXPECT_EQ(ko[0]["status"], "declared");
  EXPECT_EQ(ko[0]["ex_date"], "2025-09-12");
  EXPECT_DOUBLE_EQ(ko[0]["gross"].get<double>(), 5.1);
  EXPECT_EQ(ko[0]["pay_estimated"], false);
  EXPECT_EQ(ko[1]["status"], "estimated");
  EXPECT_EQ(ko[1]["ex_date"], "2025-12-12");  // 91 days on
  EXPECT_EQ(ko[1]["pay_date"], "2025-12-30");  // the history's median lag, 18 days
  EXPECT_EQ(x.patterns.at({"US", "KO"})["frequency"], "quarterly");
  // The recorded July payment took the expected one's ex-date.
  bool claimed = false;
  for (const auto& p : paid)
    if (p["ticker"] == "KO") claimed = p["ex_date"] == "2025-06-13" && p.contains("_claimed");
  EXPECT_TRUE(claimed);

  auto thy = of(x, "TR", "THY");
  ASSERT_FALSE(thy.empty());
  EXPECT_EQ(thy[0]["pay_date"], "2025-08-05");  // two business days after a Friday
  EXPECT_EQ(thy[0]["pay_estimated"], true);
  EXPECT_DOUBLE_EQ(thy[0]["gross"].get<double>(), 200);
  EXPECT_DOUBLE_EQ(thy[0]["withholding"].get<double>(), 35);  // the current rate
  EXPECT_DOUBLE_EQ(thy[0]["v"]["net_usd"].get<double>(), 165.0 / 40);

  auto bond = of(x, "EB", "BOND");
  ASSERT_EQ(bond.size(), 2u);
  EXPECT_EQ(bond[0]["pay_date"], "2025-09-01");
  EXPECT_DOUBLE_EQ(bond[0]["gross"].get<double>(), 30);
  EXPECT_EQ(bond[1]["pay_date"], "2026-03-01");

  auto rent = of(x, "PROP", "Flat");
  ASSERT_EQ(rent.size(), 12u);  // August to next July
  EXPECT_EQ(rent[0]["pay_date"], "2025-08-05");
  EXPECT_EQ(rent[0]["net"], 500.0);

  auto dep_events = of(x, "DEP", "Deposit");
  const json status = deposits::status(conn(), checks::today());
  ASSERT_EQ(dep_events.size(), 1u);
  EXPECT_EQ(dep_events[0]["pay_date"], "2025-08-01");
  EXPECT_DOUBLE_EQ(dep_events[0]["gross"].get<double>(), status[0]["gross"].get<double>());
  EXPECT_DOUBLE_EQ(dep_events[0]["net"].get<double>(), status[0]["net"].get<double>());

  // Sorted by pay date, then ticker.
  for (size_t i = 1; i < x.events.size(); ++i)
    EXPECT_LE(x.events[i - 1]["pay_date"].get<std::string>(), x.events[i]["pay_date"].get<std::string>());
}

TEST_F(Income, DeclaredRowsAndTheCalendar) {
  trade("US", "2025-03-01", "A", 10);
  // Ex 70 days back, paid 50 days back, not recorded: still due.
  hist("US", "A", "2025-05-06", "2025-05-26", 1.0);
  // Ex 70 days back without a pay date: never guessed.
  hist("US", "A", "2025-05-07", nullptr, 1.0);
  // Bought after this ex-date: nothing was owed.
  hist("US", "A", "2025-02-20", "2025-05-30", 1.0);
  // A calendar entry 8 days from a declared payment is the same payment; one
  // 12 days away is another; one for DEP is ignored.
  hist("US", "A", "2025-08-10", "2025-08-20", 1.0);
  sql("INSERT INTO calendar(market, ticker, ex_date, pay_date, per_share) VALUES('US','A','2025-08-18',NULL,2)");
  sql("INSERT INTO calendar(market, ticker, ex_date, pay_date, per_share) VALUES('US','A','2025-08-22',NULL,3)");
  sql("INSERT INTO calendar(market, ticker, ex_date, pay_date, per_share) VALUES('DEP','A',NULL,'2025-08-22',3)");
  std::vector<json> paid;
  auto a = of(expect(paid), "US", "A");
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a[0]["ex_date"], "2025-05-06");
  EXPECT_EQ(a[0]["due"], true);
  EXPECT_EQ(a[1]["ex_date"], "2025-08-10");
  EXPECT_EQ(a[2]["ex_date"], "2025-08-22");
  EXPECT_EQ(a[2]["source"], "added by you");
  EXPECT_DOUBLE_EQ(a[2]["gross"].get<double>(), 30);
  EXPECT_TRUE(a[2].contains("cal_id"));
  for (const auto& e : a) EXPECT_NE(e["ex_date"], "2025-08-18");
}

TEST_F(Income, TheAssetWindowListsTheComingPaymentsOfTheModel) {
  trade("US", "2025-01-02", "KO", 10);
  hist("US", "KO", "2025-03-14", "2025-04-01", 0.5);
  hist("US", "KO", "2025-06-13", "2025-07-01", 0.5);
  json ev = income::for_asset(conn(), "US", "KO");
  ASSERT_FALSE(ev.empty());
  // July's payment is past: the window lists what is coming.
  EXPECT_EQ(ev[0]["status"], "estimated");
  EXPECT_EQ(ev[0]["ex_date"], "2025-09-12");
  EXPECT_DOUBLE_EQ(ev[0]["net"].get<double>(), ev[0]["gross"].get<double>() * (1 - income::Ctx(conn(), checks::today()).us_wh));
  for (const auto& e : ev) EXPECT_FALSE(e.contains("_claimed"));
}

}  // namespace

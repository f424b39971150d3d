#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "ledger/actions.hpp"
#include "ledger/invacct.hpp"
#include "test_ledger_fixture.hpp"

namespace {

using ledger_test::json;
using ledger_test::refusal;
using Shares = std::vector<std::pair<invacct::AccountKey, double>>;

// Today is 2024-06-30 (the ledger fixture's day).
class InvacctTest : public ledger_test::LedgerTest {
 protected:
  // An account made for no market (never a default account).
  int64_t plain(const char* name) {
    conn().execute("INSERT INTO inv_accounts(name, created) VALUES(?, '2024-01-01T00:00:00')", {name});
    int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  int64_t buy(int64_t acct, const char* tk, double qty, const char* date, const char* market = "US") {
    return trade("Buy", tk, qty, date, 10.0, {{"account_id", acct}}, market);
  }
  int64_t sell(int64_t acct, const char* tk, double qty, const char* date, const char* market = "US") {
    return trade("Sell", tk, qty, date, 10.0, {{"account_id", acct}}, market);
  }
  int64_t payout(const char* tk, const json& pay_date, const json& split = nullptr, double amount = 100) {
    conn().execute(
        "INSERT INTO dividends(market, ticker, pay_date, amount, gross, source, split) "
        "VALUES('US',?,?,?,?,'manual',?)",
        {tk, pay_date, amount, amount, split});
    int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  std::string stored_split(int64_t id) {
    json v = conn().scalar("SELECT split FROM dividends WHERE id=?", {id});
    return v.is_string() ? v.get<std::string>() : "<null>";
  }
};

TEST(InvacctReadSplit, ReadsTheTolerantWay) {
  using V = std::vector<std::pair<int64_t, double>>;
  struct Case {
    const char* text;
    std::optional<V> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"3": 60, "7": 40})", V{{3, 0.6}, {7, 0.4}}},
           {R"({"3": "3", "7": 1})", V{{3, 0.75}, {7, 0.25}}},
           {R"({"3": 0, "7": -1, "8": 5})", V{{8, 1.0}}},
           {R"({"x": 5, "7": "abc", "8": 2, "1.5": 3})", V{{8, 1.0}}},
           {R"({" 7 ": 1, "3": 1, "07": 2})", V{{7, 2.0 / 3}, {3, 1.0 / 3}}},
           {R"({"5": true, "6": false})", V{{5, 1.0}}},
           {R"({})", std::nullopt},
           {R"([1, 2])", std::nullopt},
           {"null", std::nullopt},
           {"", std::nullopt},
           {"not json", std::nullopt},
           {R"({"3": 0})", std::nullopt},
       }) {
    auto got = invacct::read_split(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    ASSERT_EQ(got->size(), c.want->size()) << c.text;
    for (size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i].first, (*c.want)[i].first) << c.text;
      EXPECT_NEAR((*got)[i].second, (*c.want)[i].second, 1e-12) << c.text;
    }
  }
}

TEST_F(InvacctTest, TypedSplitIsStoredScaledToOne) {
  int64_t a = plain("A"), b = plain("B");
  buy(a, "ABC", 10, "2024-01-10");
  int64_t d = payout("ABC", "2024-03-01");
  invacct::set_payout_split(conn(), d, {{std::to_string(a), 60}, {std::to_string(b), 40}});
  EXPECT_EQ(stored_split(d), "{\"" + std::to_string(a) + "\": 0.6, \"" + std::to_string(b) + "\": 0.4}");
  json w = invacct::set_payout_split(conn(), d, {{std::to_string(a), 1}, {std::to_string(b), 2}});
  EXPECT_EQ(stored_split(d),
            "{\"" + std::to_string(a) + "\": 0.333333, \"" + std::to_string(b) + "\": 0.666667}");
  EXPECT_EQ(w["typed"], true);
  ASSERT_EQ(w["accounts"].size(), 2u);
  EXPECT_EQ(w["accounts"][0]["id"], a);
  EXPECT_NEAR(w["accounts"][0]["share"].get<double>(), 0.333333, 1e-9);
  EXPECT_NEAR(w["accounts"][1]["share"].get<double>(), 0.666667, 1e-9);
  // A whole share keeps its decimal point.
  invacct::set_payout_split(conn(), d, {{std::to_string(b), 5}});
  EXPECT_EQ(stored_split(d), "{\"" + std::to_string(b) + "\": 1.0}");
}

TEST_F(InvacctTest, TypedSplitRefusalsChangeNothing) {
  int64_t a = plain("A");
  buy(a, "ABC", 10, "2024-01-10");
  int64_t d = payout("ABC", "2024-03-01", "{\"" + std::to_string(a) + "\": 1.0}");
  struct Case {
    json split;
    const char* sentence;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{{std::to_string(a), 0}}, "Give at least one account a share above zero"},
           {{{std::to_string(a), -3}, {"x", 2}}, "Give at least one account a share above zero"},
           {"{\"1\": 1}", "Give at least one account a share above zero"},
           {json::array({1}), "Give at least one account a share above zero"},
           {{{"999", 1}}, "Choose your own investment accounts"},
       }) {
    EXPECT_EQ(refusal([&] { invacct::set_payout_split(conn(), d, c.split); }), c.sentence) << c.split.dump();
    EXPECT_EQ(stored_split(d), "{\"" + std::to_string(a) + "\": 1.0}");
  }
  EXPECT_EQ(refusal([&] { invacct::set_payout_split(conn(), 999, nullptr); }), "Entry not found");
  EXPECT_EQ(refusal([&] { invacct::payout_split(conn(), 999); }), "Entry not found");
}

TEST_F(InvacctTest, TypedSplitMayNameAClosedOrNeverHoldingAccount) {
  int64_t a = plain("A"), gone = plain("Gone");
  conn().execute("UPDATE inv_accounts SET closed='2024-02-01T00:00:00' WHERE id=?", {gone});
  conn().commit();
  buy(a, "ABC", 10, "2024-01-10");
  int64_t d = payout("ABC", "2024-03-01");
  json w = invacct::set_payout_split(conn(), d, {{std::to_string(gone), 1}, {"junk", 4}});
  // The typed accounts come first, a holder without a typed share after.
  ASSERT_EQ(w["accounts"].size(), 2u);
  EXPECT_EQ(w["accounts"][0], (json{{"id", gone}, {"name", "Gone"}, {"share", 1.0}, {"held", 0.0}}));
  EXPECT_EQ(w["accounts"][1], (json{{"id", a}, {"name", "A"}, {"share", 0.0}, {"held", 10.0}}));
}

TEST_F(InvacctTest, ClearingATypedSplitGoesBackToHoldings) {
  int64_t a = plain("A"), b = plain("B");
  buy(a, "ABC", 30, "2024-01-10");
  buy(b, "ABC", 10, "2024-01-10");
  int64_t d = payout("ABC", "2024-03-01", "{\"" + std::to_string(b) + "\": 1.0}");
  for (const json& empty : {json(nullptr), json::object(), json(""), json(false), json(0), json::array()}) {
    invacct::set_payout_split(conn(), d, {{std::to_string(b), 1}});
    json w = invacct::set_payout_split(conn(), d, empty);
    EXPECT_EQ(stored_split(d), "<null>") << empty.dump();
    EXPECT_EQ(w["typed"], false);
    EXPECT_NEAR(w["accounts"][0]["share"].get<double>(), 0.75, 1e-12);
  }
}

TEST_F(InvacctTest, StoredSplitsThatDoNotReadCountAsNone) {
  int64_t a = plain("A"), b = plain("B");
  buy(a, "ABC", 30, "2024-01-10");
  buy(b, "ABC", 10, "2024-01-10");
  for (const char* text : {"{}", "[]", "null", "", "garbage", "{\"7\": 0}"}) {
    int64_t d = payout("ABC", "2024-03-01", text);
    EXPECT_EQ(invacct::payout_split(conn(), d)["typed"], false) << text;
    Shares s = invacct::Payouts(conn()).shares("US", "ABC", "2024-03-01", text);
    EXPECT_EQ(s, (Shares{{a, 0.75}, {b, 0.25}})) << text;
  }
}

// The rule's order: typed split, one account ever, holdings on the day, the
// market's default account.
TEST_F(InvacctTest, PayoutSharesFollowTheirPrecedence) {
  int64_t a = plain("A"), b = plain("B");
  buy(a, "ABC", 30, "2024-01-10");
  buy(b, "ABC", 10, "2024-02-01");
  buy(b, "ABC", 50, "2024-02-02");
  buy(a, "ONE", 5, "2024-03-01");
  sell(a, "ONE", 5, "2024-04-01");
  buy(a, "OUT", 5, "2024-01-05");
  buy(b, "OUT", 5, "2024-01-05");
  sell(a, "OUT", 5, "2024-01-20");
  invacct::Payouts p(conn());
  struct Case {
    const char* tk;
    json day, split;
    Shares want;
  };
  std::string typed = "{\"" + std::to_string(b) + "\": 2, \"" + std::to_string(a) + "\": 2}";
  for (const Case& c : std::initializer_list<Case>{
           {"ABC", "2024-02-01", typed, {{b, 0.5}, {a, 0.5}}},
           // The purchase on the pay date counts, the next day's does not.
           {"ABC", "2024-02-01", nullptr, {{a, 0.75}, {b, 0.25}}},
           {"ABC", "2024-02-01T18:00:00", nullptr, {{a, 0.75}, {b, 0.25}}},
           {"ABC", "2024-01-31", nullptr, {{a, 1.0}}},
           // No pay date: what is held now.
           {"ABC", "", nullptr, {{a, 30.0 / 90}, {b, 60.0 / 90}}},
           // One account ever, even before its first trade and after selling out.
           {"ONE", "2023-01-01", nullptr, {{a, 1.0}}},
           {"ONE", "2024-05-01", nullptr, {{a, 1.0}}},
           // Sold out before the pay date: no share.
           {"OUT", "2024-02-01", nullptr, {{b, 1.0}}},
       }) {
    Shares got = p.shares("US", c.tk, c.day.get<std::string>(), c.split);
    ASSERT_EQ(got.size(), c.want.size()) << c.tk << " " << c.day;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.want[i].first) << c.tk << " " << c.day;
      EXPECT_NEAR(got[i].second, c.want[i].second, 1e-12) << c.tk << " " << c.day;
    }
  }
}

TEST_F(InvacctTest, NobodyHoldingGoesToTheDefaultAccount) {
  int64_t b = plain("B");
  trade("Buy", "ABC", 10, "2024-01-10");  // into the US default account
  buy(b, "ABC", 10, "2024-01-10");
  int64_t def = invacct::defaults(conn()).at("US");
  EXPECT_EQ(invacct::Payouts(conn()).shares("US", "ABC", "2023-12-01"), (Shares{{def, 1.0}}));
  conn().execute("UPDATE inv_accounts SET closed='2024-05-01T00:00:00' WHERE id=?", {def});
  conn().commit();
  EXPECT_EQ(invacct::Payouts(conn()).shares("US", "ABC", "2023-12-01"), (Shares{{std::nullopt, 1.0}}));
  int64_t d = payout("ABC", "2023-12-01");
  EXPECT_EQ(invacct::payout_split(conn(), d)["accounts"], json::array());
}

TEST_F(InvacctTest, ALaterSplitScalesEveryAccountAlike) {
  int64_t a = plain("A"), b = plain("B");
  buy(a, "ABC", 30, "2024-01-10");
  buy(b, "ABC", 10, "2024-01-10");
  actions::add(conn(), {{"market", "US"}, {"ticker", "ABC"}, {"date", "2024-04-01"}, {"ratio", 2}});
  EXPECT_EQ(invacct::Payouts(conn()).shares("US", "ABC", "2024-02-01"), (Shares{{a, 0.75}, {b, 0.25}}));
  // The window reports the quantities on today's basis.
  int64_t d = payout("ABC", "2024-02-01");
  json w = invacct::payout_split(conn(), d);
  EXPECT_DOUBLE_EQ(w["accounts"][0]["held"].get<double>(), 60);
}

// The payout walk answers a day by a search over running holdings; it must
// give what walking the asset's trades up to that day gives, to the bit.
TEST_F(InvacctTest, PayoutSharesEqualTheWalkUpToTheDay) {
  const int64_t acct[] = {plain("A"), plain("B"), plain("C")};
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* tickers[] = {"ABC", "DEF", "GHI"};
  for (int i = 0; i < 300; ++i) {
    char day[32];
    std::snprintf(day, sizeof day, "2023-%02d-%02d%s", 1 + pick(12), 1 + pick(28), pick(4) == 0 ? "T15:30:00" : "");
    const double qty = (pick(3) == 0 ? -1 : 1) * (1 + pick(40)) / 3.0;
    conn().execute("INSERT INTO trades(market, ticker, date, qty, price, account_id, created) VALUES('US',?,?,?,10,?,?)",
                   {tickers[pick(3)], day, qty, acct[pick(3)], "2023-01-01T00:00:" + std::to_string(10 + pick(50))});
  }
  conn().commit();
  actions::add(conn(), {{"market", "US"}, {"ticker", "DEF"}, {"date", "2023-06-15"}, {"ratio", 3}});
  invacct::Payouts p(conn());
  for (const char* tk : tickers) {
    std::vector<std::string> days = {"", "2022-12-31", "2023-12-31"};
    for (int m = 1; m <= 12; ++m)
      for (int d : {1, 14, 28}) {
        char day[32];
        std::snprintf(day, sizeof day, "2023-%02d-%02d", m, d);
        days.push_back(day);
        days.push_back(std::string(day) + "T23:59:59");
      }
    for (const auto& day : days) {
      const invacct::PerAccount held =
          invacct::held_in(conn(), "US", tk, std::nullopt, day.empty() ? std::nullopt : std::optional(day));
      double total = 0.0;
      for (const auto& [a, q] : held) total += q;
      Shares want;
      for (const auto& [a, q] : held) want.emplace_back(a, q / total);
      if (!(total > 0)) want = {{std::nullopt, 1.0}};  // no default account for the market here
      EXPECT_EQ(p.shares("US", tk, day), want) << tk << " " << day;
    }
  }
}

TEST_F(InvacctTest, HeldInPerAccountInOrderOfFirstTrade) {
  int64_t a = plain("A"), b = plain("B"), c = plain("C"), e = plain("E");
  buy(b, "ABC", 5, "2024-01-12");
  buy(a, "ABC", 10, "2024-01-10");
  int64_t sale = sell(a, "ABC", 4, "2024-01-15");
  buy(c, "ABC", 3, "2024-01-10");
  sell(c, "ABC", 3, "2024-01-11");
  conn().execute("INSERT INTO trades(market, ticker, date, qty, price, account_id) VALUES('US','ABC','2024-01-10',"
                 "1e-9,1,?), ('US','ABC','2024-01-10',2e-9,1,?)",
                 {e, plain("F")});
  conn().commit();
  auto h = invacct::held_in(conn(), "US", "ABC");
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].first, a);
  EXPECT_DOUBLE_EQ(h[0].second, 6);
  EXPECT_EQ(h[1].first.value_or(-1), e + 1);  // 2e-9 counts, 1e-9 does not
  EXPECT_EQ(h[2].first, b);
  EXPECT_FALSE(h.count(c));
  EXPECT_DOUBLE_EQ(invacct::held_in(conn(), "US", "ABC", sale).of(a), 10);
  auto early = invacct::held_in(conn(), "US", "ABC", std::nullopt, "2024-01-10");
  EXPECT_DOUBLE_EQ(early.of(a), 10);
  EXPECT_FALSE(early.count(b));
  EXPECT_EQ(invacct::held_in(conn(), "US", "ABC", std::nullopt, "").size(), 3u);
}

TEST_F(InvacctTest, InAccountsLineLargestFirstWithShownNames) {
  trade("Buy", "ABC", 2, "2024-01-10");  // the US default account
  int64_t b = plain("Broker");
  EXPECT_EQ(invacct::in_accounts(conn(), "US", "ABC"), json::array());
  buy(b, "ABC", 5, "2024-01-11");
  int64_t def = invacct::defaults(conn()).at("US");
  conn().execute("UPDATE inv_accounts SET name='ABD hisseleri' WHERE id=?", {def});
  conn().commit();
  EXPECT_EQ(invacct::in_accounts(conn(), "US", "ABC"), json::array({json::array({"Broker", 5.0}), json::array({"US stocks", 2.0})}));
}

TEST_F(InvacctTest, PositionsShareDividendsByWhatEachBought) {
  int64_t a = plain("A"), b = plain("B");
  buy(a, "ABC", 30, "2024-01-10");
  buy(b, "ABC", 10, "2024-01-10");
  payout("ABC", "2024-03-01", nullptr, 100);
  auto per = invacct::positions(conn(), "US");
  ASSERT_TRUE(per);
  ASSERT_EQ(per->size(), 2u);
  const json& ra = (*per)[0].second["open"][0];
  const json& rb = (*per)[1].second["open"][0];
  EXPECT_DOUBLE_EQ(ra["dividends"].get<double>(), 75);
  EXPECT_DOUBLE_EQ(rb["dividends"].get<double>(), 25);
  EXPECT_DOUBLE_EQ(ra["total_return"].get<double>() - ra["pl"].get<double>() - ra["realized"].get<double>(), 75);
  // An account that only sold the asset gets none of its dividends.
  int64_t c = plain("C");
  conn().execute("INSERT INTO trades(market, ticker, date, qty, price, account_id) VALUES('US','ABC','2024-02-01',"
                 "-1,10,?)",
                 {c});
  conn().commit();
  per = invacct::positions(conn(), "US");
  EXPECT_DOUBLE_EQ((*per)[2].second["closed"][0]["dividends"].get<double>(), 0);
}

TEST_F(InvacctTest, PositionsNeedTwoAccounts) {
  trade("Buy", "ABC", 3, "2024-01-10");
  trade("Buy", "XYZ", 3, "2024-01-10");
  EXPECT_FALSE(invacct::positions(conn(), "US"));
  EXPECT_FALSE(invacct::by_account(conn()));
}

// Picking an account adds nothing when each market's trades sit in one
// account of its own; the answer equals counting the table.
TEST_F(InvacctTest, OneAccountEachAgreesWithCountingTheTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> trades;  // market, account (index into three)
    bool one_each;
  };
  for (const Case& c : std::vector<Case>{
           {"no trades", {}, true},
           {"one market, one account", {{"US", 0}, {"US", 0}}, true},
           {"two markets, an account each", {{"US", 0}, {"TR", 1}, {"TR", 1}}, true},
           {"two markets share an account", {{"US", 0}, {"TR", 0}}, false},
           {"one market in two accounts", {{"US", 0}, {"US", 1}}, false},
           {"two markets, one of them split", {{"US", 0}, {"TR", 1}, {"TR", 2}}, false},
       }) {
    conn().executescript("DELETE FROM trades; DELETE FROM inv_accounts;");
    const int64_t ids[] = {plain("A"), plain("B"), plain("C")};
    for (const auto& [market, a] : c.trades) buy(ids[a], "ABC", 1, "2024-01-10", market);
    conn().commit();
    auto n = conn().one("SELECT COUNT(DISTINCT account_id) AS a, COUNT(DISTINCT market) AS m, "
                        "COUNT(DISTINCT market || '/' || account_id) AS p FROM trades");
    const bool counted = n->integer("a") == n->integer("m") && n->integer("m") == n->integer("p");
    EXPECT_EQ(counted, c.one_each) << c.name;
    EXPECT_EQ(invacct::one_account_each(conn()), c.one_each) << c.name;
  }
}

TEST_F(InvacctTest, ByAccountListsEveryMarketOfAnAccount) {
  int64_t a = plain("Main");
  buy(a, "ABC", 2, "2024-01-10");
  buy(a, "BTC", 1, "2024-01-10", "CR");
  buy(a, "NOPRICE", 1, "2024-01-10");
  conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('US','ABC',5,'2024-06-30'),"
                 "('CR','BTC',100,'2024-06-30'),('FX','USDTRY',30,'2024-06-30')");
  conn().commit();
  auto v = invacct::by_account(conn());
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 1u);
  const json& acc = (*v)[0];
  EXPECT_EQ(acc["name"], "Main");
  EXPECT_EQ(acc["tax"], "taxable");
  ASSERT_EQ(acc["rows"].size(), 3u);
  EXPECT_EQ(acc["rows"][0]["ticker"], "BTC");
  EXPECT_DOUBLE_EQ(acc["rows"][0]["value_try"].get<double>(), 3000);
  EXPECT_DOUBLE_EQ(acc["rows"][0]["value_usd"].get<double>(), 100);
  EXPECT_EQ(acc["rows"][1]["ticker"], "ABC");
  EXPECT_DOUBLE_EQ(acc["rows"][1]["value_try"].get<double>(), 300);
  const json& none = acc["rows"][2];
  EXPECT_EQ(none["ticker"], "NOPRICE");
  EXPECT_FALSE(none.contains("avg_cost"));
  EXPECT_TRUE(none["value_try"].is_null());
  EXPECT_EQ(none.size(), 10u);
  EXPECT_EQ(acc["rows"][0].size(), 11u);
  EXPECT_DOUBLE_EQ(acc["value_try"].get<double>(), 3300);
  EXPECT_DOUBLE_EQ(acc["value_usd"].get<double>(), 110);
}

TEST_F(InvacctTest, ByAccountConvertsLiraHoldings) {
  int64_t a = plain("Lira"), b = plain("Other");
  buy(a, "THYAO", 3, "2024-01-10", "TR");
  buy(b, "THYAO", 1, "2024-01-10", "TR");
  conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('TR','THYAO',100,'2024-06-30'),"
                 "('FX','USDTRY',30,'2024-06-30')");
  conn().commit();
  auto v = invacct::by_account(conn());
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0]["name"], "Lira");
  EXPECT_DOUBLE_EQ((*v)[0]["value_try"].get<double>(), 300);
  EXPECT_DOUBLE_EQ((*v)[0]["value_usd"].get<double>(), 10);
  EXPECT_EQ((*v)[1]["name"], "Other");
}

TEST_F(InvacctTest, ShownNamesFollowTheMarketHint) {
  struct Case {
    const char* name;
    const char* market;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"BIST stocks", "TR", "BIST stocks"},
           {"TR hisseleri", "TR", "BIST stocks"},
           {"TR stocks", "TR", "BIST stocks"},
           {"bist stocks", "TR", "bist stocks"},
           {"BIST stocks", "", "BIST stocks"},
           {"TR stocks", "US", "TR stocks"},
           {"My broker", "TR", "My broker"},
       }) {
    EXPECT_EQ(invacct::shown(c.name, c.market), c.want) << c.name << " / " << c.market;
  }
  EXPECT_TRUE(invacct::default_names("XX").empty());
  EXPECT_TRUE(invacct::default_names("").empty());
}

}  // namespace

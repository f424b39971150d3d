// Trade cash flows, their database totals and sale money kept at the broker.
#include <cmath>
#include <random>

#include "test_accounts_fixture.hpp"

namespace accounts_test {
namespace {

using accounts::FlowKey;

std::string key_text(const FlowKey& k) {
  if (const auto* id = std::get_if<int64_t>(&k)) return std::to_string(*id);
  return std::get<std::string>(k);
}

// Adds up the listed movements per key, as the totals must come out.
accounts::Totals summed(const std::vector<accounts::Flow>& rows) {
  accounts::Totals out;
  for (const auto& f : rows) {
    auto& t = out[f.key];
    t.first += f.amount;
    t.second += 1;
  }
  return out;
}

void expect_agree(const accounts::Totals& listed, const accounts::Totals& summed_by_db, const std::string& where) {
  ASSERT_EQ(listed.size(), summed_by_db.size()) << where;
  for (const auto& [k, v] : listed) {
    auto it = summed_by_db.find(k);
    ASSERT_NE(it, summed_by_db.end()) << where << " key " << key_text(k);
    EXPECT_EQ(it->second.second, v.second) << where << " key " << key_text(k);
    EXPECT_NEAR(it->second.first, v.first, 1e-9 * std::max(1.0, std::fabs(v.first))) << where << " key " << key_text(k);
  }
}

class CashTest : public AccountsTest {
 protected:
  int64_t account(const char* kind, const char* cur, const char* name) {
    conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES(?,?,?,0)", {kind, name, cur});
    return conn.last_insert_rowid();
  }
  int64_t trade(const char* market, const char* day, const char* ticker, double qty, double price, double fee = 0,
                const json& created = "2025-01-01T10:00:00", const json& acct = nullptr) {
    conn.execute("INSERT INTO trades(market,date,ticker,qty,price,fee,created,account_id) VALUES(?,?,?,?,?,?,?,?)",
                 {market, day, ticker, qty, price, fee, created, acct});
    return conn.last_insert_rowid();
  }
  // The kept rows as (key, day, amount, what) texts, easy to compare whole.
  std::vector<std::string> kept() {
    std::vector<std::string> out;
    auto w = accounts::kept_walk(conn);
    for (const auto& r : *w)
      out.push_back(key_text(r.key) + " " + r.day + " " + numfmt::fixed(r.amount, 2) + " " + r.what);
    return out;
  }
};

// Random ledgers: markets, investment accounts with and without their own
// choice, euro and dollar Eurobonds, fees in every currency, payouts split
// or not, the rule on and off, a start moment or none.
TEST_F(CashTest, ListedFlowsAndDatabaseTotalsAgreeOnGeneratedLedgers) {
  const char* markets[] = {"TR", "US", "CR", "EB", "FN"};
  const char* tickers[] = {"AAA", "BBB", "EUB", "USB"};
  const char* fee_curs[] = {"TRY", "USD", "EUR", nullptr};
  conn.execute("INSERT INTO bonds(ticker,currency) VALUES('EUB','EUR'),('USB','USD')");
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto day = [&] { return "2024-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10)); };
    conn.executescript(
        "DELETE FROM trades; DELETE FROM dividends; DELETE FROM fees; DELETE FROM balances; DELETE FROM account_tx;"
        "DELETE FROM inv_accounts; DELETE FROM settings;");
    std::vector<int64_t> payers;
    if (pick(2)) payers.push_back(account("TR_CASH", "TRY", "tr broker"));
    if (pick(2)) payers.push_back(account("US_CASH", "USD", "us broker"));
    payers.push_back(account("TRY", "TRY", "lira"));
    payers.push_back(account("USD", "USD", "dollar"));
    payers.push_back(account("EUR", "EUR", "euro"));
    payers.push_back(account("GBP", "GBP", "pound"));
    for (int64_t p : payers)
      if (pick(3) == 0) conn.execute("INSERT INTO account_tx(account_id,date,amount) VALUES(?,?,?)", {p, day(), 500.0});
    std::vector<int64_t> inv;
    for (int i = 0; i < 4; ++i) {
      conn.execute("INSERT INTO inv_accounts(name,market_hint,created) VALUES(?,?,'2024-01-01T00:00:00')",
                   {"inv" + std::to_string(i), markets[pick(5)]});
      inv.push_back(conn.last_insert_rowid());
    }
    for (int i = 0; i < 60; ++i) {
      json acct = pick(3) == 0 ? json(nullptr) : json(inv[size_t(pick(4))]);
      conn.execute(
          "INSERT INTO trades(market,date,ticker,qty,price,fee,tax,income,moved,cash_out,created,account_id) "
          "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
          {markets[pick(5)], day(), tickers[pick(4)], double(pick(21) - 8), 1.0 + pick(50), pick(3) ? json(0.5) : json(nullptr),
           pick(4) == 0 ? json(0.25) : json(nullptr), pick(8) == 0 ? 1 : 0, pick(10) == 0 ? 1 : 0, pick(6) == 0 ? 1 : 0,
           pick(5) ? json("2024-0" + std::to_string(1 + pick(9)) + "-01T12:00:00") : json(nullptr), acct});
    }
    for (int i = 0; i < 10; ++i) {
      json split = pick(3) == 0 ? json("{\"" + std::to_string(inv[0]) + "\": 2, \"" + std::to_string(inv[1]) + "\": 1}")
                                : json(nullptr);
      conn.execute(
          "INSERT INTO dividends(market,ticker,pay_date,amount,source,split,created) VALUES(?,?,?,?,'manual',?,?)",
          {markets[pick(5)], tickers[pick(4)], day(), double(pick(40)), split, "2024-05-01T00:00:00"});
    }
    for (int i = 0; i < 8; ++i) {
      const char* cur = fee_curs[pick(4)];
      conn.execute("INSERT INTO fees(date,amount,currency) VALUES(?,?,?)",
                   {day(), pick(5) ? json(1.0 + pick(9)) : json(nullptr), cur ? json(cur) : json(nullptr)});
    }
    json pay = json::object();
    for (const char* m : markets)
      if (pick(2)) pay[m] = {{"account", pick(2) ? json(nullptr) : json(payers[size_t(pick(int(payers.size())))])}, {"since", day()}};
    for (int64_t a : inv)
      if (pick(3) == 0) pay["a" + std::to_string(a)] = {{"account", payers[size_t(pick(int(payers.size())))]}, {"since", day()}};
    accounts::save_pay(conn, pay);
    if (pick(3) == 0) db::set_setting(conn, "sale_cash", "\"off\"");
    if (pick(3) == 0) db::set_setting(conn, "sale_cash_from", "\"2024-04-01\"");
    conn.commit();

    accounts::WhatIf f = {{"TR", std::string("2024-03-01")},
                          {"EB", accounts::Choice{"2024-02-01", conn.one("SELECT * FROM balances WHERE bucket='EUR'")}}};
    auto some = conn.scalar("SELECT id FROM trades ORDER BY random() LIMIT 1");
    for (std::optional<int64_t> skip : {std::optional<int64_t>{}, std::optional<int64_t>{some.get<int64_t>()}})
      for (const accounts::WhatIf* what : {static_cast<const accounts::WhatIf*>(nullptr), static_cast<const accounts::WhatIf*>(&f)}) {
        std::string where = "seed " + std::to_string(seed) + (skip ? " skip" : "") + (what ? " what-if" : "");
        expect_agree(summed(accounts::flows(conn, skip, what)), accounts::flow_totals(conn, skip, what), where);
      }
    // Settling makes the missing broker cash accounts; the two still agree.
    accounts::settle(conn);
    conn.commit();
    expect_agree(summed(accounts::flows(conn)), accounts::flow_totals(conn), "seed " + std::to_string(seed) + " settled");
  }
}

TEST_F(CashTest, FlowRulesOnSmallLedgers) {
  int64_t usd = account("USD", "USD", "dollar");
  int64_t eur = account("EUR", "EUR", "euro");
  conn.execute("INSERT INTO bonds(ticker,currency) VALUES('EUB','EUR')");
  int64_t buy = trade("US", "2024-03-01", "AAPL", 10, 5, 1);
  conn.execute("UPDATE trades SET tax=0.5 WHERE id=?", {buy});
  trade("US", "2024-02-29", "AAPL", 10, 5);  // before the choice's day
  trade("US", "2024-03-02", "AAPL", -10, 5, 1);
  trade("EB", "2024-03-02", "EUB", 100, 1);
  conn.execute("INSERT INTO fees(date,amount,currency) VALUES('2024-03-05',2,NULL),('2024-03-05',3,'EUR')");
  accounts::save_pay(conn, {{"US", {{"account", usd}, {"since", "2024-03-01"}}},
                            {"EB", {{"account", eur}, {"since", "2024-01-01"}}}});
  conn.commit();
  auto t = accounts::flow_totals(conn);
  EXPECT_EQ(t[FlowKey{usd}], std::make_pair(-51.5 + 49.0 - 2.0, int64_t(3)));
  EXPECT_EQ(t[FlowKey{eur}], std::make_pair(-100.0, int64_t(1)));
  EXPECT_EQ(accounts::flow_totals(conn, buy)[FlowKey{usd}], std::make_pair(49.0 - 2.0, int64_t(2)));
  auto cur = accounts::flow_currency(conn);
  EXPECT_EQ(cur[FlowKey{eur}], "EUR");
  // A preview naming only the US market leaves the saved Eurobond choice out.
  accounts::WhatIf f = {{"US", std::string("2024-03-02")}};
  auto p = accounts::flow_totals(conn, std::nullopt, &f);
  EXPECT_EQ(p.count(FlowKey{eur}), 0u);
  EXPECT_EQ(p[FlowKey{usd}], std::make_pair(49.0 - 2.0, int64_t(2)));
}

TEST_F(CashTest, SaleMoneyPaysLaterBuysAsFarAsItReaches) {
  int64_t tr = account("TR_CASH", "TRY", "tr broker");
  // Same day: the sale counts before the buys; two buys share in id order.
  trade("TR", "2024-05-02", "THYAO", 20, 5);
  trade("TR", "2024-05-02", "THYAO", -10, 5, 1);
  trade("TR", "2024-05-02", "THYAO", 1, 5);
  trade("TR", "2024-05-01", "THYAO", 1, 5);  // a buy before any sale takes nothing
  conn.commit();
  std::string k = std::to_string(tr);
  EXPECT_EQ(kept(), (std::vector<std::string>{k + " 2024-05-02 49.00 sale", k + " 2024-05-02 -49.00 buy"}));
  // Money the person put in pays too, a withdrawal first makes a hole.
  conn.execute("INSERT INTO account_tx(account_id,date,amount) VALUES(?,'2024-05-03',-60),(?,'2024-05-04',100)",
               {tr, tr});
  trade("TR", "2024-05-05", "THYAO", 10, 5);
  conn.commit();
  EXPECT_EQ(kept().back(), k + " 2024-05-05 -40.00 buy");
  accounts::settle(conn);
  EXPECT_EQ(balance(tr), 40.0 + 49.0 - 49.0 - 40.0);
  EXPECT_TRUE(accounts::payer_ids(conn).count(tr));
  // Off: nothing is kept.
  db::set_setting(conn, "sale_cash", "\"off\"");
  EXPECT_TRUE(kept().empty());
  EXPECT_TRUE(accounts::kept_keys(conn).empty());
}

TEST_F(CashTest, StartMomentAndWhatIsNeverKept) {
  db::set_setting(conn, "sale_cash_from", "\"2024-05-01\"");
  conn.execute("INSERT INTO bonds(ticker,currency) VALUES('EUB','EUR')");
  trade("US", "2024-01-02", "AAPL", -1, 10, 0, "2024-05-01T00:00:00");  // at the moment: old way
  trade("US", "2023-01-02", "AAPL", -1, 20, 0, "2024-05-01T00:00:01");  // typed late: kept
  int64_t bare = trade("US", "2024-06-01", "AAPL", -1, 30);
  conn.execute("UPDATE trades SET created=NULL WHERE id=?", {bare});  // no stamp: old way
  trade("EB", "2024-06-01", "EUB", -100, 1);                            // euro bond
  int64_t out = trade("US", "2024-06-02", "AAPL", -1, 40);
  conn.execute("UPDATE trades SET cash_out=1 WHERE id=?", {out});
  conn.commit();
  // No US broker cash account yet: the row waits under the kind.
  EXPECT_EQ(kept(), (std::vector<std::string>{"US_CASH 2023-01-02 20.00 sale"}));
  EXPECT_EQ(accounts::flow_currency(conn)[FlowKey{std::string("US_CASH")}], "USD");
  db::set_setting(conn, "sale_cash_from", "\"2024-05-01T00:00:00\"");
  EXPECT_EQ(kept().size(), 1u);
  accounts::settle(conn);
  auto us = accounts::linked_account(conn, "US_CASH");
  ASSERT_TRUE(us);
  EXPECT_EQ(balance(us->integer("id")), 20.0);
  EXPECT_EQ(kept(), (std::vector<std::string>{std::to_string(us->integer("id")) + " 2023-01-02 20.00 sale"}));
}

TEST_F(CashTest, KeptDividendShareSkipsAnAccountWithItsOwnChoice) {
  int64_t usd = account("USD", "USD", "dollar");
  conn.execute("INSERT INTO inv_accounts(name,market_hint) VALUES('one','US'),('two','US')");
  conn.execute(
      "INSERT INTO dividends(market,ticker,pay_date,amount,source,split) VALUES('US','AAPL','2024-05-01',100,'manual',"
      "'{\"1\": 60, \"2\": 40}')");
  accounts::save_pay(conn, {{"a2", {{"account", usd}, {"since", "2024-01-01"}}}});
  conn.commit();
  EXPECT_EQ(kept(), (std::vector<std::string>{"US_CASH 2024-05-01 60.00 dividend"}));
  EXPECT_EQ(accounts::flow_totals(conn)[FlowKey{usd}], std::make_pair(40.0, int64_t(1)));
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

class SettleTest : public AccountsTest {
 protected:
  int64_t account(const char* kind, const char* cur, const char* name) {
    conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES(?,?,?,0)", {kind, name, cur});
    return conn.last_insert_rowid();
  }
};

TEST_F(SettleTest, ChoosingASettleAccountMovesTheChoicesOfItsKind) {
  int64_t a = account("TR_CASH", "TRY", "A");
  int64_t b = account("TR_CASH", "TRY", "B");
  int64_t dep = account("TRY_DEMAND", "TRY", "Deposit");
  conn.execute("INSERT INTO account_tx(account_id,date,amount) VALUES(?,'2024-01-01',10),(?,'2024-01-01',5)", {a, b});
  conn.execute("INSERT INTO inv_accounts(name,market_hint) VALUES('one','TR')");
  conn.execute("INSERT INTO trades(market,date,ticker,qty,price,account_id) VALUES('TR','2024-02-01','X',1,3,NULL)");
  accounts::save_pay(conn, {{"TR", {{"account", a}, {"since", "2024-01-01"}}},
                            {"FN", {{"account", dep}, {"since", "2024-01-01"}}},
                            {"a1", {{"account", a}, {"since", "2024-01-01"}}}});
  conn.commit();
  accounts::settle(conn);
  conn.commit();
  EXPECT_EQ(balance(a), 7.0);
  for (const json& bad : {json(dep), json(999), json("x"), json(true)})
    EXPECT_EQ(refusal([&] { accounts::choose_settle(conn, bad); }), "Choose a broker cash account") << bad.dump();
  EXPECT_FALSE(db::get_setting(conn, "settle_accounts"));
  EXPECT_EQ(accounts::choose_settle(conn, std::to_string(b)), (json{{"account", "B"}, {"type", "TR_CASH"}}));
  EXPECT_EQ(*db::get_setting(conn, "settle_accounts"), "{\"TR_CASH\": " + std::to_string(b) + "}");
  json p = accounts::pay_setting(conn);
  EXPECT_EQ(p["TR"]["account"], b);
  EXPECT_EQ(p["a1"]["account"], b);
  EXPECT_EQ(p["FN"]["account"], dep);
  EXPECT_EQ(balance(a), 10.0);
  EXPECT_EQ(balance(b), 2.0);
}

TEST_F(SettleTest, SettleMakesMissingAccountsAndDropsEmptyOnes) {
  int64_t empty = account("US_CASH", "USD", "Empty");
  conn.execute("INSERT INTO trades(market,date,ticker,qty,price,created) VALUES('TR','2024-02-01','X',-2,3,'2024-02-01T00:00:00')");
  conn.commit();
  accounts::settle(conn);
  conn.commit();
  EXPECT_FALSE(conn.one("SELECT 1 FROM balances WHERE id=?", {empty}));
  auto tr = accounts::linked_account(conn, "TR_CASH");
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->str("currency"), "TRY");
  EXPECT_EQ(balance(tr->integer("id")), 6.0);
  // A second settle finds everything right and writes nothing.
  std::string stamp = tr->str("updated");
  accounts::settle(conn);
  EXPECT_EQ(conn.scalar("SELECT updated FROM balances WHERE id=?", {tr->integer("id")}).get<std::string>(), stamp);
  conn.commit();
}

}  // namespace
}  // namespace accounts_test

namespace accounts_test {
namespace {

class NoticeTest : public AccountsTest {
 protected:
  // A file never opened with the sale-cash rule.
  NoticeTest() { conn.execute("DELETE FROM settings WHERE key LIKE 'sale_cash%'"); }
  void sale(const char* market, double qty, double price, const char* day = "2024-05-02") {
    conn.execute("INSERT INTO trades(market,date,ticker,qty,price,created) VALUES(?,?,'X',?,?,'2024-05-01T00:00:00')",
                 {market, day, qty, price});
  }
};

TEST_F(NoticeTest, AFileWithEarlierSalesKeepsItsNumbersUntilTheAnswer) {
  sale("US", -1, 0.004);
  sale("TR", -2, 5);
  sale("TR", 1, 3, "2024-05-03");
  conn.commit();
  accounts::resettle(conn);
  conn.commit();
  EXPECT_EQ(*db::get_setting(conn, "sale_cash_seen"), "1");
  EXPECT_TRUE(accounts::kept_from(conn));
  json notice = json::parse(*db::get_setting(conn, "sale_cash_notice"));
  EXPECT_EQ(notice["cash"], json::parse(R"([{"currency": "TRY", "amount": 7.0}])"));
  EXPECT_FALSE(accounts::linked_account(conn, "TR_CASH"));  // nothing kept yet
  // Seen once: the next opening makes no second notice.
  conn.execute("DELETE FROM settings WHERE key='sale_cash_notice'");
  accounts::resettle(conn);
  EXPECT_FALSE(db::get_setting(conn, "sale_cash_notice"));
  conn.commit();

  for (const json& bad : {json(nullptr), json("yes"), json(1)})
    EXPECT_EQ(refusal([&] { accounts::answer_notice(conn, bad); }), "Choose whether sale money stays at the broker");
  EXPECT_TRUE(accounts::kept_from(conn));
  EXPECT_EQ(accounts::answer_notice(conn, "keep"), (json{{"ok", true}}));
  EXPECT_TRUE(accounts::kept_from(conn));
  EXPECT_EQ(accounts::answer_notice(conn, "apply"), (json{{"ok", true}}));
  EXPECT_FALSE(accounts::kept_from(conn));
  auto tr = accounts::linked_account(conn, "TR_CASH");
  ASSERT_TRUE(tr);
  EXPECT_EQ(balance(tr->integer("id")), 7.0);
  // Newest first; the buy took 3 of the 10.
  EXPECT_EQ(accounts::kept_moves(conn, tr->integer("id")),
            json::parse(R"([{"date": "2024-05-03", "what": "buy", "ticker": "X", "amount": -3.0},
                            {"date": "2024-05-02", "what": "sale", "ticker": "X", "amount": 10.0}])"));
}

TEST_F(NoticeTest, AnEmptyFileFollowsTheRuleFromTheStart) {
  accounts::resettle(conn);
  conn.commit();
  EXPECT_EQ(*db::get_setting(conn, "sale_cash_seen"), "1");
  EXPECT_FALSE(accounts::kept_from(conn));
  EXPECT_FALSE(db::get_setting(conn, "sale_cash_notice"));
  sale("US", -1, 40);
  conn.commit();
  accounts::settle(conn);
  auto us = accounts::linked_account(conn, "US_CASH");
  ASSERT_TRUE(us);
  EXPECT_EQ(balance(us->integer("id")), 40.0);
  conn.commit();
}

}  // namespace
}  // namespace accounts_test

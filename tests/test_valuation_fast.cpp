// The fast roads of the long scans against the plain ones: columns read in
// place against rows of values, the whole-market trades against the records,
// and a settle inside a settle sharing one walk.
#include <gtest/gtest.h>

#include <random>

#include "core/cache.hpp"
#include "core/checks.hpp"
#include "core/db_cursor.hpp"
#include "ledger/accounts.hpp"
#include "testutil.hpp"
#include "valuation/calc_util.hpp"

namespace {

using json = db::json;

class Fast : public testutil::DayTest {
 protected:
  int64_t inv_account(const char* name) {
    conn().execute("INSERT INTO inv_accounts(name, created) VALUES(?, '2020-01-01T00:00:00')", {name});
    return conn().last_insert_rowid();
  }
  // A seeded ledger of `n` trades over a few tickers of `market`, with
  // splits, times of day, stamps, adjusted days, missing fees, rewards and
  // accounts, none of them in date order.
  void ledger(const char* market, int n, uint32_t seed, const std::vector<json>& accounts) {
    std::mt19937 rng(seed);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    auto day = [&](int y0) {
      char b[32];
      std::snprintf(b, sizeof b, "%04d-%02d-%02d", y0 + pick(6), 1 + pick(12), 1 + pick(28));
      return std::string(b);
    };
    const char* tickers[] = {"AAA", "BBB", "CCC", "DDD", "EEE"};
    for (const char* tk : {"AAA", "CCC", "EEE"})
      conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES(?,?,?,?)",
                     {market, tk, day(2020), pick(2) ? 2.0 : 0.5});
    for (int i = 0; i < n; ++i) {
      std::string d = day(2019);
      if (pick(4) == 0) d += "T1" + std::to_string(pick(10)) + ":00:00";
      json fee = pick(5) == 0 ? json(nullptr) : json(pick(100) / 10.0);
      json adjusted = pick(8) == 0 ? json(day(2020)) : json(nullptr);
      json created = pick(3) == 0 ? json(nullptr) : json(day(2019) + "T08:00:00");
      conn().execute(
          "INSERT INTO trades(market, ticker, date, qty, price, fee, tax, income, account_id, adjusted_through, "
          "created) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
          {market, tickers[pick(5)], d, pick(3) == 0 ? -(1.0 + pick(40)) : 1.0 + pick(60), 1.0 + pick(5000) / 7.0,
           fee, pick(6) == 0 ? json(pick(30) / 10.0) : json(nullptr), pick(10) == 0 ? json(1) : json(nullptr),
           accounts[static_cast<size_t>(pick(static_cast<int>(accounts.size())))], adjusted, created});
    }
  }
};

// ---- Columns read in place ------------------------------------------------------

TEST_F(Fast, CursorReadsEveryKindOfValueAsARowDoes) {
  conn().execute("CREATE TABLE mixed(a, b, c, d, e, f, g)");
  conn().execute("INSERT INTO mixed VALUES(NULL, 42, 2.5, '12.75', 'abc', x'0102', -7.9)");
  conn().execute("INSERT INTO mixed VALUES('', 0, -0.0, ' 3 ', '1e3', x'', 9007199254740993)");
  auto rows = conn().all("SELECT * FROM mixed ORDER BY rowid");
  db::Cursor c(conn(), "SELECT * FROM mixed ORDER BY rowid");
  for (const auto& row : rows) {
    ASSERT_TRUE(c.next());
    for (int i = 0; i < 7; ++i) {
      std::string col = row.names()[static_cast<size_t>(i)];
      SCOPED_TRACE(col + " = " + row[col].dump());
      EXPECT_EQ(c.value(i), row[col]);
      EXPECT_EQ(c.str(i), row.str(col));
      double a = c.num(i, -1.0), b = row.num(col, -1.0);
      EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << a << " " << b;
      EXPECT_EQ(c.integer(i, -5), row.integer(col, -5));
      EXPECT_EQ(c.is_number(i), row[col].is_number());
      EXPECT_EQ(c.is_null(i), row[col].is_null());
    }
  }
  EXPECT_FALSE(c.next());
}

TEST_F(Fast, CursorBindsItsValuesAndOnlyReads) {
  conn().execute("CREATE TABLE kv(k, v)");
  conn().execute("INSERT INTO kv VALUES('x', 1), ('y', 2.5), (3, 'z'), (NULL, 4)");
  db::Cursor c(conn(), "SELECT COUNT(*) FROM kv WHERE k=? OR v=? OR k=? OR k IS ?",
               {std::string("x"), 2.5, int64_t{3}, nullptr});
  ASSERT_TRUE(c.next());
  EXPECT_EQ(c.integer(0), 4);
  EXPECT_THROW(db::Cursor(conn(), "DELETE FROM kv"), db::Error);
  EXPECT_THROW(db::Cursor(conn(), "SELECT nothing FROM nowhere"), db::Error);
  EXPECT_THROW(db::Cursor(conn(), "SELECT ?", {int64_t{1}, int64_t{2}}), db::Error);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM kv"), 4);
}

// ---- Whole-market trades --------------------------------------------------------

TEST_F(Fast, MarketTradesEqualTheRecordsInValueAndOrder) {
  int64_t a = inv_account("one"), b = inv_account("two");
  ledger("US", 1500, 7, {nullptr, a, b});
  ledger("TR", 300, 8, {a});
  // Read in one pass over every market: a trade without a market or with
  // another spelling of one belongs to none of them.
  conn().execute("INSERT INTO trades(market, ticker, date, qty, price) VALUES(NULL,'AAA','2020-01-01',5,1), "
                 "('us','AAA','2020-01-01',7,1), (x'5553','AAA','2020-01-01',9,1)");
  auto same_as_records = [&](const char* m) {
    SCOPED_TRACE(m);
    const auto shared_fast = calc::detail::eff_trades_shared(conn(), m);
    const auto& fast = *shared_fast;
    auto recs = calc::effective_trades(conn(), m);
    ASSERT_EQ(fast.size(), recs.size());
    for (size_t i = 0; i < fast.size(); ++i) {
      const auto& e = fast[i];
      const json& r = recs[i];
      ASSERT_EQ(e.ticker, r["ticker"].is_string() ? r["ticker"].get<std::string>() : "") << i;
      ASSERT_EQ(e.date, r["date"].is_string() ? r["date"].get<std::string>() : "") << i;
      // Exactly the same numbers, not near ones: the walks must agree.
      ASSERT_EQ(e.qty, r["qty"].get<double>()) << i;
      ASSERT_EQ(e.price, r["price"].get<double>()) << i;
      ASSERT_EQ(e.fee, r["fee"].get<double>()) << i;
      ASSERT_EQ(e.tax, r["tax"].get<double>()) << i;
      ASSERT_EQ(e.income, r["income"].is_number() && r["income"].get<double>() != 0) << i;
      ASSERT_EQ(e.account, r["account_id"].is_number() ? calc::AccountKey(r["account_id"].get<int64_t>())
                                                       : calc::AccountKey())
          << i;
    }
  };
  // Rows written before trades carried a stamp have none.
  conn().execute("UPDATE trades SET created=NULL WHERE id % 3 = 0");
  ASSERT_TRUE(conn().one("SELECT 1 FROM trades WHERE created IS NULL"));
  for (const char* m : {"US", "TR", "CR", "us"}) same_as_records(m);
  {
    // Shared per data version every market is read at once; alone, one market:
    // the two roads give the same trades.
    cache::reading r(cache::version());
    for (const char* m : {"US", "TR", "CR", "us"}) same_as_records(m);
  }
  // Order keys of other kinds (a day missing, a stamp that is not a text)
  // are ordered as the database orders them. The records cannot carry a
  // missing day: the order is checked against the database's own.
  conn().execute("INSERT INTO trades(market, ticker, date, qty, price, created) VALUES"
                 "('US','AAA',NULL,1,1,'x'), ('US','AAA','2021-05-05',2,1,x'41'), "
                 "('US','BBB','2021-05-05',-1,1,5), ('US','BBB','2021-05-05',-1,1,'')");
  const auto odd = calc::detail::eff_trades_shared(conn(), "US");
  db::Cursor want(conn(), std::string("SELECT ticker, date, account_id FROM trades WHERE market='US'") +
                              calc::detail::TRADE_ORDER);
  size_t i = 0;
  for (; want.next(); ++i) {
    ASSERT_LT(i, odd->size());
    const auto& e = (*odd)[i];
    ASSERT_EQ(e.ticker, want.str(0)) << i;
    ASSERT_EQ(e.date, want.str(1)) << i;
    ASSERT_EQ(e.account, want.is_number(2) ? calc::AccountKey(want.integer(2)) : calc::AccountKey()) << i;
  }
  EXPECT_EQ(i, odd->size());
  conn().execute("DELETE FROM trades WHERE date IS NULL OR typeof(created)='blob'");
  for (const char* m : {"US", "TR"}) same_as_records(m);
  // The positions from the fast road equal those walked from the records.
  auto shared = calc::positions(conn(), "US");
  auto walked = calc::positions(conn(), "US", calc::effective_trades(conn(), "US"));
  EXPECT_EQ(shared["open"], walked["open"]);
  EXPECT_EQ(shared["closed"], walked["closed"]);
}

// ---- A settle inside a settle -----------------------------------------------------

TEST_F(Fast, ASettleInsideASettleSharesOneWalk) {
  db::Conn other = db::connect();
  {
    accounts::detail::Settling outer(conn());
    auto w1 = accounts::kept_walk(conn());
    EXPECT_EQ(accounts::kept_walk(conn()), w1);
    std::shared_ptr<const accounts::KeptRows> w2;
    {
      accounts::detail::Settling inner(conn());
      EXPECT_EQ(accounts::kept_walk(conn()), w1);
      {
        // Another connection's settle leaves this one's walk in place.
        accounts::detail::Settling elsewhere(other);
        EXPECT_NE(accounts::kept_walk(other), w1);
      }
      EXPECT_EQ(accounts::kept_walk(conn()), w1);
      inner.refresh();
      w2 = accounts::kept_walk(conn());
      EXPECT_NE(w2, w1);
    }
    // The inner settle walked again: the outer one goes on with the newer walk.
    EXPECT_EQ(accounts::kept_walk(conn()), w2);
  }
  // Outside every settle each call walks afresh.
  EXPECT_NE(accounts::kept_walk(conn()), accounts::kept_walk(conn()));
}

}  // namespace

// The register of money added to and taken out of the portfolio.
#include <algorithm>
#include <cstdint>
#include <set>

#include "core/cache.hpp"
#include "core/db_cursor.hpp"
#include "history/returns.hpp"
#include "ledger/accounts.hpp"
#include "money/fxrates.hpp"
#include "core/unvalued.hpp"

namespace returns {

namespace {

struct Gathered {
  std::string day;
  double amount;
  std::string currency;
  const char* what;
};

std::string_view market_currency(std::string_view market, std::string_view ticker,
                                 const std::set<std::string, std::less<>>& eur) {
  if (market == "EB" && eur.find(ticker) != eur.end()) return "EUR";
  std::string_view c = accounts::lookup(MKT_CUR, market);
  return c.empty() ? "TRY" : c;
}

// The flows in date order, equal days as they came. Sorting their places
// rather than the flows themselves moves no text.
Register by_date(Register in) {
  std::vector<uint32_t> order(in.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return in[a].date < in[b].date; });
  Register out;
  out.reserve(in.size());
  for (uint32_t i : order) out.push_back(std::move(in[i]));
  return out;
}

Register compute(db::Conn& conn) {
  const fxrates::Rates fx(conn);
  auto to_try = [&fx](std::string_view cur, std::string_view day) { return fx.rate(cur, day).first; };
  std::set<std::string, std::less<>> eur;
  for (const auto& r : conn.all("SELECT ticker FROM bonds WHERE currency='EUR'")) eur.insert(r.str("ticker"));
  std::vector<Gathered> g;
  Register out;
  // A flow in the register's figures; nothing for an amount of 0.
  auto add = [&](std::string day, double amount, std::string_view currency, const char* what) {
    if (amount == 0.0) return;
    double k = to_try(currency, day), u = to_try("USD", day);
    double t = amount * k;
    out.push_back({std::move(day), t, u != 0.0 ? t / u : 0.0, what});
  };
  // Interest, moves between own accounts, account fees and the close of a
  // fund account moved into holdings are no money in or out; a statement
  // value of a retirement plan is market movement.
  conn.each(
      "SELECT t.date, t.amount, t.price, t.kind, a.bucket, a.currency FROM account_tx t "
      "JOIN balances a ON a.id=t.account_id WHERE a.bucket NOT IN ('BES','PROPERTY') "
      "AND COALESCE(t.kind,'') NOT IN ('interest','moved','transfer','exchange','fee') "
      "AND NOT (COALESCE(t.auto,0)=1 AND a.bucket IN ('US_RET','RET'))",
      {}, [&](const db::Row& r) {
        std::string day = r.str("date").substr(0, 10);
        bool opening = r.str("kind") == "opening";
        if (accounts::among(accounts::METALS, r.str("bucket"))) {
          double price = r.num("price");
          if (price != 0.0) g.push_back({day, r.num("amount") * price, "TRY", opening ? "opening" : "metal"});
        } else {
          g.push_back({day, r.num("amount"), r.str("currency"), opening ? "opening" : "cash"});
        }
      });
  for (const auto& f : g) add(f.day, f.amount, f.currency, f.what);
  g.clear();
  // Every trade of the ledger, read in place: no Row per trade.
  db::Cursor t(conn,
               "SELECT market, ticker, date, qty, price, fee, tax FROM trades WHERE COALESCE(income,0)=0 AND "
               "COALESCE(moved,0)=0");
  while (t.next()) {
    std::string day = t.str(2);
    if (day.size() > 10) day.resize(10);
    const std::string market = t.str(0), ticker = t.str(1);
    add(std::move(day), t.num(3) * t.num(4) + t.num(5) + t.num(6), market_currency(market, ticker, eur), "trade");
  }
  conn.each(
      "SELECT market, ticker, pay_date, amount FROM dividends WHERE source='manual' AND pay_date IS NOT NULL AND "
      "pay_date<>'' AND " +
          unvalued::fits_sql("amount"),
      {}, [&](const db::Row& r) {
        g.push_back({r.str("pay_date").substr(0, 10), -r.num("amount"),
                     std::string(market_currency(r.str("market"), r.str("ticker"), eur)), "income"});
      });
  conn.each("SELECT date, amount, currency FROM fees WHERE " + unvalued::fits_sql("amount"), {}, [&](const db::Row& r) {
    std::string c = r.str("currency");
    g.push_back({r.str("date").substr(0, 10), r.num("amount"), c.empty() ? "TRY" : c, "fee"});
  });
  auto curs = accounts::flow_currency(conn);
  for (const auto& f : accounts::flows(conn)) {
    auto it = curs.find(f.key);
    std::string c = it != curs.end() ? it->second
                    : f.key == accounts::FlowKey(std::string("TR_CASH")) ? "TRY"
                                                                         : "USD";
    g.push_back({f.day, f.amount, c, "settled"});
  }
  for (const auto& f : g) add(f.day, f.amount, f.currency, f.what);
  return by_date(std::move(out));
}

}  // namespace

std::function<double(std::string_view, std::string_view)> rates(db::Conn& conn) {
  auto r = std::make_shared<fxrates::Rates>(conn);
  return [r](std::string_view cur, std::string_view day) { return r->rate(cur, day).first; };
}

std::shared_ptr<const Register> register_of(db::Conn& conn) {
  static const auto memo = cache::memo("returns.register", &compute);
  return memo(conn);
}

}  // namespace returns

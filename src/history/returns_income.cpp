// Income received and opening values: amounts that change net worth without
// being money added or taken out.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "history/returns_plans.hpp"
#include "ledger/accounts.hpp"
#include "valuation/calc_nb.hpp"
#include "core/unvalued.hpp"

namespace returns {

namespace {

std::string currency_of(std::string_view market, std::string_view fallback) {
  std::string_view c = accounts::lookup(MKT_CUR, market);
  return std::string(c.empty() ? fallback : c);
}

}  // namespace

std::vector<Flow> income_list(db::Conn& conn) {
  auto to_try = rates(conn);
  std::set<std::string, std::less<>> eur;
  for (const auto& r : conn.all("SELECT ticker FROM bonds WHERE currency='EUR'")) eur.insert(r.str("ticker"));
  struct Item {
    std::string day;
    double amount;
    std::string currency;
    const char* what;
  };
  std::vector<Item> items;
  conn.each("SELECT market, ticker, pay_date, amount FROM dividends WHERE pay_date IS NOT NULL AND pay_date<>'' AND " +
                unvalued::fits_sql("amount"),
            {},
            [&](const db::Row& r) {
              std::string m = r.str("market");
              bool eb = m == "EB";
              items.push_back({r.str("pay_date").substr(0, 10), r.num("amount"),
                               eb && eur.count(r.str("ticker")) ? "EUR" : currency_of(m, "TRY"),
                               eb ? "coupon" : "dividend"});
            });
  conn.each(
      "SELECT t.date, t.amount, a.currency FROM account_tx t JOIN balances a ON a.id=t.account_id\n"
      "    WHERE a.bucket NOT IN ('BES','US_RET','RET') AND t.kind='interest'",
      {}, [&](const db::Row& r) {
        items.push_back({r.str("date").substr(0, 10), r.num("amount"), r.str("currency"), "interest"});
      });
  conn.each("SELECT market, date, qty, price FROM trades WHERE COALESCE(income,0)=1", {}, [&](const db::Row& r) {
    items.push_back({r.str("date").substr(0, 10), r.num("qty") * r.num("price"), currency_of(r.str("market"), "USD"),
                     "staking"});
  });
  std::vector<Flow> out;
  for (const auto& it : items) {
    if (it.amount == 0.0) continue;
    double k = to_try(it.currency, it.day), u = to_try("USD", it.day);
    out.push_back({it.day, it.amount * k, it.amount * k / u, it.what});
  }
  std::stable_sort(out.begin(), out.end(), [](const Flow& a, const Flow& b) { return a.date < b.date; });
  return out;
}

std::vector<Flow> outside_openings(db::Conn& conn, std::optional<checks::Day> today, const ValuePath& path) {
  std::string t = checks::iso(today ? *today : checks::today());
  auto to_try = rates(conn);
  std::vector<Flow> out;
  auto add = [&](std::string day, double try_amount) {
    double u = to_try("USD", day);
    out.push_back({day, try_amount, try_amount / u, "opening"});
  };
  for (const auto& plan : calc::nb::pension_plans(conn)) {
    int64_t id = plan["account_id"].get<int64_t>();
    auto first = conn.one("SELECT date, amount, kind FROM account_tx WHERE account_id=? ORDER BY date, id LIMIT 1", {id});
    double v = 0.0;
    std::string day;
    if (!first) {
      // A plan set up from its statement alone joins the ledger today.
      day = t;
      v = plan["set_up"].get<bool>() ? plan["value"].get<double>() : 0.0;
    } else {
      if (first->str("kind") != "opening") continue;
      day = first->str("date").substr(0, 10);
      std::optional<double> p;
      if (PlanValue fn = path ? path(conn, id) : plan_value(conn, id)) p = fn(day);
      v = p ? *p : first->num("amount");
    }
    if (v != 0.0) add(day, v);
  }
  if (calc::nb::realestate_counted(conn)) {
    conn.each(
        "SELECT t.date, t.amount, a.currency FROM account_tx t JOIN balances a ON a.id=t.account_id "
        "WHERE a.bucket='PROPERTY' AND t.kind='opening'",
        {}, [&](const db::Row& r) {
          std::string day = r.str("date").substr(0, 10);
          add(day, r.num("amount") * to_try(r.str("currency"), day));
        });
  }
  std::sort(out.begin(), out.end(), [](const Flow& a, const Flow& b) {
    return std::tie(a.date, a.amount_try, a.amount_usd, a.what) < std::tie(b.date, b.amount_try, b.amount_usd, b.what);
  });
  return out;
}

std::vector<DayNet> openings(db::Conn& conn) {
  std::map<std::string, std::pair<double, double>> days;
  auto take = [&](const Flow& f) {
    if (f.what != "opening") return;
    auto& d = days[f.date];
    d.first += f.amount_try;
    d.second += f.amount_usd;
  };
  auto reg = register_of(conn);
  for (const auto& f : *reg) take(f);
  for (const auto& f : outside_openings(conn)) take(f);
  std::vector<DayNet> out;
  for (const auto& [day, sums] : days) out.push_back({day, sums.first, sums.second});
  return out;
}

}  // namespace returns

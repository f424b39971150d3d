// Every holding's profit in the other screen currencies, each entry at the
// rate of its own day.
#include <algorithm>

#include "analysis/fields.hpp"
#include "analysis/holding.hpp"
#include "core/cache.hpp"
#include "valuation/calc_util.hpp"
#include "core/unvalued.hpp"

namespace holding {

namespace {

using fields::day10;
using fields::num;

json sums() { return json{{"unrealized", 0.0}, {"realized", 0.0}, {"dividends", 0.0}, {"cost", 0.0}}; }
void add(json& s, const char* k, double v) { s[k] = s[k].get<double>() + v; }

struct Dated {
  std::string day;
  double amount;
  std::string cur;  // empty: the holding's own
};
using ByTicker = std::map<std::string, std::vector<Dated>, std::less<>>;

struct Walked {
  double cost = 0.0, realized = 0.0, dividends = 0.0, invested = 0.0;
  bool approx = false;
};

// One holding in one screen currency: purchases into per-account parcels at
// their days' rates, sales realized at theirs less the cost they take out.
Walked walk(const fxrates::Rates& r, const std::vector<const calc::detail::Eff*>& trades, const std::vector<Dated>& fees,
            const std::vector<Dated>& divs, const std::string& cur, const std::string& disp,
            const std::string& how) {
  Walked w;
  calc::Book book(how);
  auto conv = [&](double amount, const std::string& day) {
    auto [v, a] = at(r, amount, cur, day, disp);
    w.approx = w.approx || a;
    return v;
  };
  for (const calc::detail::Eff* tp : trades) {
    const calc::detail::Eff& t = *tp;
    const double q = t.qty, p = t.price, fee = t.fee, tax = t.tax;
    const std::string d = t.date.substr(0, 10);
    const auto& acct = t.account;
    if (t.income) w.dividends += conv(q * p, d);
    if (q > 0) {
      const double v = conv(q * p + fee, d);
      book.buy(q, v, acct);
      if (!t.income) w.invested += v;
    } else {
      // The whole fee and tax count even when the account held fewer units.
      const double n = std::min(-q, book.held(acct));
      const double took = book.take(n, acct).first;
      w.realized += conv(n * p - fee - tax, d) - took;
    }
  }
  for (const auto& f : fees) {
    auto [v, a] = at(r, f.amount, f.cur.empty() ? cur : f.cur, f.day, disp);
    w.approx = w.approx || a;
    w.realized -= v;
  }
  w.cost = book.cost();
  for (const auto& d : divs) w.dividends += conv(d.amount, d.day);
  return w;
}

// Metal accounts: lira purchases and sales at their days' rates in every
// screen currency but lira; an account whose cost is not fully known keeps
// its lira figures at today's rate.
void metal_then(db::Conn& conn, const fxrates::Rates& r, const calc::FxSnapshot& f,
                const std::vector<std::string>& ds, const std::string& how, ThenValues& out) {
  const auto h = calc::holdings(conn);
  std::vector<const json*> accts;
  for (const auto& row : h->rows)
    if (row.value("kind", "") == "balance" && row["balance_bucket"].is_string() &&
        std::find(calc::METALS.begin(), calc::METALS.end(), row["balance_bucket"].get<std::string>()) !=
            calc::METALS.end())
      accts.push_back(&row);
  if (accts.empty()) return;
  std::string marks;
  db::Params ps;
  for (auto m : calc::METALS) {
    marks += marks.empty() ? "?" : ",?";
    ps.emplace_back(std::string(m));
  }
  struct Entry {
    double units;
    json price;
    std::string day;
  };
  std::map<int64_t, std::vector<Entry>> by;
  conn.each("SELECT t.account_id, t.date, t.amount, t.price FROM account_tx t JOIN balances b ON b.id=t.account_id "
            "WHERE b.bucket IN (" + marks + ") ORDER BY t.date, t.id",
            ps, [&](const db::Row& row) {
              by[row["account_id"].get<int64_t>()].push_back({row.num("amount"), row["price"], day10(row["date"])});
            });
  json sm = json::object();
  for (const auto& disp : ds) {
    if (disp == "TRY") continue;
    json s = sums();
    const double k = now(f, "TRY", disp);
    for (const json* ap : accts) {
      const json& a = *ap;
      const int64_t id = a["id"].get<int64_t>();
      auto bi = by.find(id);
      const std::vector<Entry> none;
      const auto& ts = bi == by.end() ? none : bi->second;
      const bool unknown = std::any_of(ts.begin(), ts.end(), [](const Entry& e) { return e.units > 0 && !e.price.is_number(); });
      if (a["pl"].is_null() || ts.empty() || unknown) {
        add(s, "realized", num(a, "realized") * k);
        if (!a["pl"].is_null()) {
          add(s, "unrealized", a["pl"].get<double>() * k);
          add(s, "cost", num(a, "cost_basis") * k);
        }
        continue;
      }
      calc::Lots lots(how);
      double realized = 0.0;
      bool approx = false;
      for (const auto& e : ts) {
        if (e.units > 0) {
          auto [v, ap2] = at(r, e.units * e.price.get<double>(), "TRY", e.day, disp);
          lots.buy(e.units, v);
          approx = approx || ap2;
        } else if (e.units < 0 && lots.qty > 1e-12) {
          const double n = std::min(-e.units, lots.qty);
          const double took = lots.take(n).first;
          if (!e.price.is_number()) continue;  // units leave without proceeds
          auto [v, ap2] = at(r, n * e.price.get<double>(), "TRY", e.day, disp);
          realized += v - took;
          approx = approx || ap2;
        }
      }
      const double cost = lots.cost;
      const double pl = num(a, "value_try") * k - cost;
      out.rows[{"METAL", std::to_string(id)}][disp] =
          json{{"pl", pl},       {"pl_pct", cost > 0 ? json(pl / cost) : json(nullptr)},
               {"cost", cost},   {"realized", realized},
               {"dividends", 0.0}, {"total", pl + realized},
               {"rate_approx", approx}};
      add(s, "unrealized", pl);
      add(s, "realized", realized);
      add(s, "cost", cost);
    }
    sm[disp] = s;
  }
  if (!sm.empty()) out.summary["METAL"] = sm;
}

ThenValues work_out(db::Conn& conn) {
  ThenValues out;
  const fxrates::Rates r(conn);
  const calc::FxSnapshot f = calc::fx(conn);
  const std::vector<std::string> ds = disps(conn);
  const std::string how = calc::cost_method(conn);
  for (const char* market : {"TR", "US", "CR", "EB", "FN"}) {
    const auto pos = calc::positions_shared(conn, market);
    const auto trades = calc::detail::eff_trades_shared(conn, market);
    std::map<std::string, std::vector<const calc::detail::Eff*>, std::less<>> by_ticker;
    for (const auto& t : *trades) by_ticker[t.ticker].push_back(&t);
    ByTicker divs, fees;
    conn.each(std::string("SELECT ticker, ") + NO_PAY_DATE +
                  " AS day, amount FROM dividends WHERE market=? AND COALESCE(source,'')!='import-month' AND " +
                  unvalued::fits_sql("amount"),
              {std::string(market)}, [&](const db::Row& row) {
                divs[row.str("ticker")].push_back({day10(row["day"]), row.num("amount"), {}});
              });
    conn.each("SELECT ticker, date, amount, currency FROM fees WHERE market=? AND ticker IS NOT NULL AND ticker<>'' AND " +
                  unvalued::fits_sql("amount"),
              {std::string(market)}, [&](const db::Row& row) {
                fees[row.str("ticker")].push_back(
                    {day10(row["date"]), row.num("amount"), row["currency"].is_string() ? row.str("currency") : ""});
              });
    json sm = json::object();
    for (const char* part : {"open", "closed"}) {
      const bool held = std::string_view(part) == "open";
      for (const auto& x : (*pos)[part]) {
        const std::string tk = x.value("ticker", "");
        const std::string cur = calc::cur_of(conn, market, tk);
        const bool no_price = held && x.value("missing_price", false);
        for (const auto& disp : ds) {
          if (!sm.contains(disp)) sm[disp] = sums();
          json& s = sm[disp];
          if (disp == cur) {
            if (held && !no_price) {
              add(s, "unrealized", num(x, "pl"));
              add(s, "cost", num(x, "cost_basis"));
            }
            add(s, "realized", num(x, "realized"));
            add(s, "dividends", num(x, "dividends"));
            continue;
          }
          static const std::vector<const calc::detail::Eff*> no_trades;
          static const std::vector<Dated> no_dated;
          auto ti = by_ticker.find(tk);
          auto fi = fees.find(tk);
          auto di = divs.find(tk);
          const Walked w = walk(r, ti == by_ticker.end() ? no_trades : ti->second,
                                fi == fees.end() ? no_dated : fi->second, di == divs.end() ? no_dated : di->second,
                                cur, disp, how);
          if (no_price) {
            add(s, "realized", w.realized);
            add(s, "dividends", w.dividends);
            continue;
          }
          const double k = now(f, cur, disp);
          const double value = held ? (x.contains("clean_value") ? num(x, "clean_value") : num(x, "value")) * k : 0.0;
          const double pl = held ? value - w.cost : 0.0;
          out.rows[{market, tk}][disp] =
              json{{"pl", pl},
                   {"pl_pct", held && w.cost > 0 ? json(pl / w.cost) : json(nullptr)},
                   {"cost", w.cost},
                   {"realized", w.realized},
                   {"dividends", w.dividends},
                   {"total", pl + w.realized + w.dividends},
                   {"invested", w.invested},
                   {"rate_approx", w.approx}};
          add(s, "unrealized", pl);
          add(s, "realized", w.realized);
          add(s, "dividends", w.dividends);
          add(s, "cost", w.cost);
        }
      }
    }
    out.summary[market] = sm;
  }
  metal_then(conn, r, f, ds, how, out);
  return out;
}

const auto THEN_VALUES = cache::memo("holding.then_values", &work_out);

}  // namespace

std::shared_ptr<const ThenValues> then_values(db::Conn& conn) { return THEN_VALUES(conn); }

}  // namespace holding

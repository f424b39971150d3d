// Open, closed and sold positions.
#include <algorithm>
#include <cmath>

#include "core/cache.hpp"
#include "valuation/calc_util.hpp"
#include "core/unvalued.hpp"

namespace calc {

namespace {

using detail::Eff;

// What one asset's walk gives the positions: no steps are kept.
struct Sum {
  double qty = 0.0, cost = 0.0, realized = 0.0, over = 0.0;
  bool any_sale = false;
};

// The ledger walk of walk(), without the per-entry records.
Sum walk_sum(const std::vector<const Eff*>& ts, std::string_view method) {
  Sum s;
  Book book(method);
  for (const Eff* t : ts) {
    if (t->qty > 0) {
      book.buy(t->qty, t->qty * t->price + t->fee, t->account);
      continue;
    }
    s.any_sale = true;
    double want = -t->qty;
    double n = std::min(want, book.held(t->account));
    if (want - n > checks::DUST) s.over += want - n;
    double took = book.take(n, t->account).first;
    s.realized += n * t->price - t->fee - t->tax - took;
  }
  s.qty = book.qty();
  s.cost = book.cost();
  return s;
}

Eff eff_of(const json& t) {
  Eff e;
  e.ticker = t.value("ticker", "");
  e.date = t.value("date", "");
  e.qty = t.at("qty").get<double>();
  e.price = t.at("price").get<double>();
  e.fee = t.contains("fee") && t["fee"].is_number() ? t["fee"].get<double>() : 0.0;
  e.tax = t.contains("tax") && t["tax"].is_number() ? t["tax"].get<double>() : 0.0;
  e.income = t.contains("income") && t["income"].is_number() && t["income"].get<double>() != 0;
  if (t.contains("account_id") && t["account_id"].is_number()) e.account = t["account_id"].get<int64_t>();
  return e;
}

int days360(checks::Day a, checks::Day b) {
  int d1 = std::min(30, static_cast<int>(unsigned(a.day()))), d2 = static_cast<int>(unsigned(b.day()));
  if (d1 == 30 && d2 == 31) d2 = 30;
  return (int(b.year()) - int(a.year())) * 360 + (int(unsigned(b.month())) - int(unsigned(a.month()))) * 30 + d2 - d1;
}

}  // namespace

// The accrued interest per unit of nominal on `day` of bond definition `b`.
double accrued_fraction(const json& b, checks::Day day) {
  if (!b.is_object() || !b.contains("coupon_rate") || !b["coupon_rate"].is_number()) return 0.0;
  double rate = b["coupon_rate"].get<double>();
  int freq = b.contains("frequency") && b["frequency"].is_number() && b["frequency"].get<int>() > 0
                 ? b["frequency"].get<int>()
                 : 2;
  if (!b.contains("maturity") || !b["maturity"].is_string()) return 0.0;
  checks::Day mat;
  try {
    mat = checks::day(b["maturity"].get<std::string>());
  } catch (const std::exception&) {
    return 0.0;
  }
  if (day >= mat) return 0.0;
  int step = 12 / freq;
  if (step <= 0) step = 1;
  // Coupon dates run back from maturity on its day of the month.
  checks::Day next = mat, prev = mat;
  for (int k = 1;; ++k) {
    prev = checks::add_months(mat, -step * k);
    if (prev <= day) break;
    next = prev;
  }
  if (prev == day) return 0.0;
  std::string cur = b.contains("currency") && b["currency"].is_string() ? b["currency"].get<std::string>() : "USD";
  double part;
  if (cur == "EUR") {
    using std::chrono::sys_days;
    part = double((sys_days(day) - sys_days(prev)).count()) / double((sys_days(next) - sys_days(prev)).count());
  } else {
    part = double(days360(prev, day)) / double(days360(prev, next));
  }
  return rate / freq * part;
}

std::map<std::string, double, std::less<>> holding_fees(db::Conn& conn, std::string_view market) {
  std::map<std::string, double, std::less<>> out;
  std::optional<FxSnapshot> f;
  conn.each("SELECT ticker, amount, currency FROM fees WHERE market=? AND ticker IS NOT NULL AND ticker<>'' AND " +
                unvalued::fits_sql("amount"),
            {std::string(market)}, [&](const db::Row& r) {
              std::string tk = r.str("ticker");
              std::string cur = cur_of(conn, market, tk);
              std::string fc = r.str("currency");
              if (fc.empty()) fc = cur;
              double k = 1.0;
              if (fc != cur) {
                if (!f) f = fx(conn);
                double a = f->find(fc).value_or(0.0), b = f->find(cur).value_or(0.0);
                k = a / (b == 0.0 ? 1.0 : b);
              }
              out[tk] += r.num("amount") * k;
            });
  return out;
}

namespace {

json table(db::Conn& conn, std::string_view market, const std::vector<Eff>& trades, bool whole) {
  auto q = quotes(conn, market);
  std::map<std::string, std::vector<const Eff*>, std::less<>> by;
  for (const Eff& t : trades) by[t.ticker].push_back(&t);
  int last_year = int(checks::today().year()) - 1;
  std::string ly = std::to_string(last_year);
  std::map<std::string, std::pair<double, double>, std::less<>> div;  // all years, last year
  for (const Eff& t : trades)
    if (t.income) {
      auto& d = div[t.ticker];
      d.first += t.qty * t.price;
      if (t.date.compare(0, 4, ly) == 0) d.second += t.qty * t.price;
    }
  conn.each(
      "SELECT ticker, year, SUM(amount) AS a FROM dividends WHERE market=? AND source<>'import-month' AND " +
          unvalued::fits_sql("amount") + " GROUP BY ticker, year",
      {std::string(market)}, [&](const db::Row& r) {
        auto& d = div[r.str("ticker")];
        double a = r.num("a");
        d.first += a;
        if (r["year"].is_number() && r["year"].get<int64_t>() == last_year) d.second += a;
      });
  std::string how = cost_method(conn);
  std::map<std::string, double, std::less<>> fees;
  if (whole) fees = holding_fees(conn, market);
  json open = json::array(), closed = json::array();
  double tv = 0.0, tc = 0.0, un = 0.0, rl = 0.0, dv_all = 0.0;
  bool any_open = false, any = false;
  for (const auto& [tk, rows] : by) {
    Sum w = walk_sum(rows, how);
    auto fi = fees.find(tk);
    double fee = fi == fees.end() ? 0.0 : fi->second;
    double realized = w.realized - fee;
    auto di = div.find(tk);
    double dv = di == div.end() ? 0.0 : di->second.first;
    double dly = di == div.end() ? 0.0 : di->second.second;
    any = true;
    rl += realized;
    dv_all += dv;
    json r;
    r["ticker"] = tk;
    if (w.qty < checks::DUST) {
      r["realized"] = realized;
      r["dividends"] = dv;
      r["total_return"] = realized + dv;
      if (fee != 0.0) r["fees"] = fee;
      if (w.over != 0.0) r["oversold"] = w.over;
      closed.push_back(std::move(r));
      continue;
    }
    auto qi = q.find(tk);
    json price = qi == q.end() ? json(nullptr) : qi->second;
    double value = price.is_number() && price.get<double>() != 0.0 ? w.qty * price.get<double>() : 0.0;
    double pl = value - w.cost;
    r["qty"] = w.qty;
    r["cost_basis"] = w.cost;
    r["avg_cost"] = w.cost / w.qty;
    r["price"] = price;
    r["value"] = value;
    r["pl"] = pl;
    r["pl_pct"] = w.cost > 0 ? json(pl / w.cost) : json(nullptr);
    r["missing_price"] = price.is_null();
    r["realized"] = realized;
    r["dividends"] = dv;
    r["total_return"] = pl + realized + dv;
    r["div_last_year"] = dly;
    r["yield_on_cost"] = w.cost > 0 ? json(dly / w.cost) : json(nullptr);
    if (fee != 0.0) r["fees"] = fee;
    if (w.over != 0.0) r["oversold"] = w.over;
    any_open = true;
    tc += w.cost;
    un += pl;
    open.push_back(std::move(r));
  }
  if (market == "EB") {
    auto bonds = bond_info(conn);
    checks::Day day = checks::today();
    for (auto& r : open) {
      auto bi = bonds->find(r["ticker"].get<std::string>());
      const json* b = bi == bonds->end() ? nullptr : &bi->second;
      std::string cur = "USD";
      if (b && b->contains("currency") && (*b)["currency"].is_string() && !(*b)["currency"].get<std::string>().empty())
        cur = (*b)["currency"].get<std::string>();
      double value = r["value"].get<double>();
      double acc = b && !r["missing_price"].get<bool>() ? r["qty"].get<double>() * accrued_fraction(*b, day) : 0.0;
      r["currency"] = cur;
      r["clean_value"] = value;
      r["accrued"] = acc;
      r["value"] = value + acc;
    }
  }
  for (const auto& r : open) tv += r["value"].get<double>();
  for (auto& r : open) r["weight"] = tv != 0.0 ? json(r["value"].get<double>() / tv) : json(0);
  auto total = [](bool has, double v) { return has ? json(v) : json(0); };
  return json{{"open", std::move(open)},     {"closed", std::move(closed)}, {"total_value", total(any_open, tv)},
              {"total_cost", total(any_open, tc)}, {"unrealized", total(any_open, un)}, {"realized", total(any, rl)},
              {"dividends", total(any, dv_all)}};
}

json whole_market(db::Conn& conn, std::string market) {
  return table(conn, market, *detail::eff_trades_shared(conn, market), true);
}

const auto POSITIONS = cache::memo("calc.positions", &whole_market);

}  // namespace

std::shared_ptr<const json> positions_shared(db::Conn& conn, std::string_view market) {
  return POSITIONS(conn, std::string(market));
}

json positions(db::Conn& conn, std::string_view market) { return *positions_shared(conn, market); }

json positions(db::Conn& conn, std::string_view market, const std::vector<json>& trades) {
  std::vector<Eff> es;
  es.reserve(trades.size());
  for (const auto& t : trades) es.push_back(eff_of(t));
  return table(conn, market, es, false);
}

json sold(db::Conn& conn) {
  std::string how = cost_method(conn);
  struct Row {
    std::string to;
    json r;
  };
  std::vector<Row> rows;
  for (std::string_view m : {"TR", "US", "CR", "EB", "FN"}) {
    auto pos = positions_shared(conn, m);
    std::map<std::string, const json*, std::less<>> closed;
    std::set<std::string, std::less<>> open;
    for (const auto& c : (*pos)["closed"]) closed[c["ticker"].get<std::string>()] = &c;
    for (const auto& o : (*pos)["open"]) open.insert(o["ticker"].get<std::string>());
    const auto shared = detail::eff_trades_shared(conn, m);
    const std::vector<Eff>& trades = *shared;
    std::map<std::string, std::vector<const Eff*>, std::less<>> by;
    std::vector<std::string> first_order;
    for (const Eff& t : trades) {
      if (!closed.count(t.ticker) && !open.count(t.ticker)) continue;
      auto& g = by[t.ticker];
      if (g.empty()) first_order.push_back(t.ticker);
      g.push_back(&t);
    }
    auto head = [&](const std::string& tk) {
      json r;
      r["market"] = m;
      r["ticker"] = tk;
      r["currency"] = cur_of(conn, m, tk);
      r["bucket"] = bucket_of(conn, m, tk);
      return r;
    };
    for (const auto& tk : open) {
      auto it = by.find(tk);
      if (it == by.end()) continue;
      const auto& g = it->second;
      double sold_amt = 0.0;
      std::string to;
      bool any = false;
      for (const Eff* t : g)
        if (t->qty < 0) {
          any = true;
          sold_amt += -t->qty * t->price - t->fee - t->tax;
          to = std::max(to, t->date.substr(0, 10));
        }
      if (!any) continue;
      double realized = walk_sum(g, how).realized;
      double bought = sold_amt - realized;
      json r = head(tk);
      r["held"] = true;
      r["from"] = g.front()->date.substr(0, 10);
      r["to"] = to;
      r["bought"] = bought;
      r["sold"] = sold_amt;
      r["realized"] = realized;
      r["dividends"] = 0.0;
      r["total"] = realized;
      r["pct"] = bought > 0 ? json(realized / bought) : json(nullptr);
      rows.push_back({to, std::move(r)});
    }
    for (const auto& tk : first_order) {
      auto ci = closed.find(tk);
      if (ci == closed.end()) continue;
      const auto& g = by[tk];
      double bought = 0.0, sold_amt = 0.0;
      std::string from = g.front()->date.substr(0, 10), to = from;
      for (const Eff* t : g) {
        std::string d = t->date.substr(0, 10);
        from = std::min(from, d);
        to = std::max(to, d);
        if (t->qty > 0 && !t->income) bought += t->qty * t->price + t->fee;
        if (t->qty < 0) sold_amt += -t->qty * t->price - t->fee - t->tax;
      }
      const json& c = *ci->second;
      json r = head(tk);
      r["from"] = from;
      r["to"] = to;
      r["bought"] = bought;
      r["sold"] = sold_amt;
      r["realized"] = c["realized"];
      r["dividends"] = c["dividends"];
      r["total"] = c["total_return"];
      r["pct"] = bought > 0 ? json(c["total_return"].get<double>() / bought) : json(nullptr);
      rows.push_back({to, std::move(r)});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.to > b.to; });
  json out = json::array();
  for (auto& r : rows) out.push_back(std::move(r.r));
  return out;
}

}  // namespace calc

#include "analysis/holding.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "analysis/fields.hpp"
#include "history/returns.hpp"
#include "money/pair.hpp"
#include "text/i18n.hpp"
#include "core/unvalued.hpp"

namespace holding {

namespace {

using fields::day10;
using fields::income;
using fields::num;
int days_between(std::string_view a, std::string_view b) {
  using std::chrono::sys_days;
  return static_cast<int>((sys_days(checks::day(b)) - sys_days(checks::day(a))).count());
}
int days_between(const checks::Day& a, const checks::Day& b) {
  using std::chrono::sys_days;
  return static_cast<int>((sys_days(b) - sys_days(a)).count());
}

}  // namespace

std::vector<Flow> flows(db::Conn& conn, std::string_view market, std::string_view ticker) {
  std::vector<Flow> out;
  for (const auto& t : calc::effective_trades(conn, market, std::nullopt, std::string(ticker))) {
    if (income(t)) continue;
    const double q = num(t, "qty"), p = num(t, "price"), fee = num(t, "fee"), tax = num(t, "tax");
    // A purchase's tax is not money put in; a sale's is taken from its proceeds.
    const double amount = q > 0 ? q * p + fee : q * p + fee + tax;
    out.emplace_back(day10(t["date"]), amount);
  }
  conn.each(std::string("SELECT ") + NO_PAY_DATE +
                " AS day, amount FROM dividends WHERE market=? AND ticker=? AND COALESCE(source,'')!='import-month' AND " +
                unvalued::fits_sql("amount"),
            {std::string(market), std::string(ticker)}, [&](const db::Row& r) {
              const double a = r.num("amount");
              if (a != 0.0 && r["day"].is_string()) out.emplace_back(day10(r["day"]), -a);
            });
  std::sort(out.begin(), out.end());
  return out;
}

double invested(db::Conn& conn, std::string_view market, std::string_view ticker) {
  double total = 0.0;
  for (const auto& t : calc::effective_trades(conn, market, std::nullopt, std::string(ticker)))
    if (num(t, "qty") > 0 && !income(t)) total += num(t, "qty") * num(t, "price") + num(t, "fee");
  return total;
}

json mwr(db::Conn& conn, std::string_view market, std::string_view ticker, double value,
         std::optional<checks::Day> today, const std::vector<Flow>* fl) {
  const std::string to_day = checks::iso(today ? *today : checks::today());
  std::vector<Flow> own;
  if (!fl) {
    own = flows(conn, market, ticker);
    fl = &own;
  }
  if (fl->empty()) return nullptr;
  const std::string d0 = fl->front().first;
  // A holding sold out ends on its last movement.
  const std::string end = value > 0 ? to_day : std::min(to_day, fl->back().first);
  const int days = days_between(d0, end);
  std::map<std::string, double> totals;
  for (const auto& [d, a] : *fl)
    if (d <= end) totals[d] += a;
  if (days < 1)
    return json{{"pct", nullptr}, {"annual", nullptr}, {"method", nullptr},
                {"since", d0},   {"to", end},         {"days", days}};
  returns::Flows pts;
  double in = 0.0, out = 0.0;
  for (const auto& [d, a] : totals) {
    pts.emplace_back(days_between(d0, d), a);
    if (a > 0) in += a;
    if (a < 0) out -= a;
  }
  const json m = returns::measure(0.0, pts, value, days);
  return json{{"pct", m["pct"]}, {"annual", m["annual"]}, {"method", m["method"]}, {"since", d0},
              {"to", end},       {"days", days},          {"money_in", in},       {"money_out", out},
              {"gain", m["gain"]}};
}

std::vector<std::string> disps(db::Conn& conn) {
  std::vector<std::string> out = {"TRY", "USD"};
  if (auto x = pair::extra(conn)) out.push_back(*x);
  return out;
}

std::pair<double, bool> at(const fxrates::Rates& r, double amount, std::string_view cur, std::string_view day,
                           std::string_view disp) {
  const fxrates::Both b = r.both(amount, cur, day);
  if (disp == "TRY") return {b.lira, b.approx};
  if (disp == "USD") return {b.usd, b.approx};
  auto [k, a2] = r.rate(disp, day);
  return {k == 0.0 ? 0.0 : b.lira / k, b.approx || a2};
}

double now(const calc::FxSnapshot& f, std::string_view cur, std::string_view disp) {
  if (cur == disp) return 1.0;
  const auto c = f.find(cur), d = f.find(disp);
  const double rc = c && *c != 0.0 ? *c : 0.0;
  const double rd = d && *d != 0.0 ? *d : 1.0;
  return rc / rd;
}

json mwr_ccy(db::Conn& conn, std::string_view market, std::string_view ticker, double value,
             std::optional<checks::Day> today) {
  const std::vector<Flow> fl = flows(conn, market, ticker);
  json out = json::object();
  if (fl.empty()) return out;
  const std::string cur = calc::cur_of(conn, market, ticker);
  const fxrates::Rates r(conn);
  const calc::FxSnapshot f = calc::fx(conn);
  // Today's value in another currency needs today's rates; without them the
  // figure is unknown, never worked out at a rate of 0 or 1.
  const auto own = f.find(cur);
  const bool own_ok = cur == "TRY" || (f.ok && own && *own > 0.0);
  const double lira = own_ok ? value * (cur == "TRY" ? 1.0 : *own) : 0.0;
  for (const auto& c : disps(conn)) {
    const auto rc = f.find(c);
    if (!own_ok || !(c == "TRY" || (f.ok && rc && *rc > 0.0))) {
      out[c] = json{{"pct", nullptr}, {"annual", nullptr}, {"why", i18n::t("no exchange rate today")}};
      continue;
    }
    const double v = lira / *rc;
    std::vector<Flow> turned;
    turned.reserve(fl.size());
    for (const auto& [d, a] : fl) turned.emplace_back(d, at(r, a, cur, d, c).first);
    const json m = mwr(conn, market, ticker, v, today, &turned);
    out[c] = m.is_null() ? json(nullptr) : json{{"pct", m["pct"]}, {"annual", m["annual"]}};
  }
  return out;
}

json price_cagr(db::Conn& conn, std::string_view market, std::string_view ticker, const json& since,
                const json& price, std::optional<checks::Day> today) {
  const checks::Day t = today ? *today : checks::today();
  if (market == "EB" || !since.is_string() || since.get<std::string>().empty()) return nullptr;
  if (!price.is_number() || price.get<double>() == 0.0) return nullptr;
  const checks::Day d0 = checks::day(since.get<std::string>().substr(0, 10));
  if (days_between(d0, t) < 365) return nullptr;
  using std::chrono::days;
  using std::chrono::sys_days;
  const std::string s0 = checks::iso(d0);
  const std::string before = checks::iso(checks::Day(sys_days(d0) - days(10)));
  const std::string after = checks::iso(checks::Day(sys_days(d0) + days(10)));
  const std::string mk(market), tk(ticker);
  auto row = conn.one(
      "SELECT date, close FROM price_history WHERE market=? AND symbol=? AND date<=? AND date>=? AND close>0 "
      "ORDER BY date DESC LIMIT 1",
      {mk, tk, s0, before});
  if (!row)
    row = conn.one(
        "SELECT date, close FROM price_history WHERE market=? AND symbol=? AND date>? AND date<=? AND close>0 "
        "ORDER BY date LIMIT 1",
        {mk, tk, s0, after});
  if (!row) return nullptr;
  const std::string cd = day10((*row)["date"]);
  const double close = row->num("close");
  const int n = days_between(checks::day(cd), t);
  const double p = price.get<double>();
  return json{{"annual", std::pow(p / close, 365.0 / n) - 1}, {"pct", p / close - 1}, {"since", cd},
              {"start", close},                               {"price", p},           {"days", n}};
}

json split(db::Conn& conn, std::string_view market, std::string_view ticker, const json& pos) {
  json out = json::object();
  if (!pos.is_object() || pos.empty() || pos.value("missing_price", false)) return out;
  const std::string cur = calc::cur_of(conn, market, ticker);
  const calc::FxSnapshot f = calc::fx(conn);
  const fxrates::Rates r(conn);
  const std::string how = calc::cost_method(conn);
  const auto trades = calc::effective_trades(conn, market, std::nullopt, std::string(ticker));
  for (const auto& disp : disps(conn)) {
    if (disp == cur) continue;
    calc::Book book(how);
    bool approx = false;
    for (const auto& t : trades) {
      const double q = num(t, "qty");
      const auto acct = fields::account(t);
      if (q > 0) {
        auto [v, a] = at(r, q * num(t, "price") + num(t, "fee"), cur, day10(t["date"]), disp);
        book.buy(q, v, acct);
        approx = approx || a;
      } else {
        book.take(std::min(-q, book.held(acct)), acct);
      }
    }
    const double cost_then = book.cost();
    const double k = now(f, cur, disp);
    const double value = (pos.contains("clean_value") ? num(pos, "clean_value") : num(pos, "value")) * k;
    out[disp] = json{{"pl", value - cost_then},
                     {"price", num(pos, "pl") * k},
                     {"currency", num(pos, "cost_basis") * k - cost_then},
                     {"cost_then", cost_then},
                     {"rate_approx", approx}};
  }
  return out;
}

}  // namespace holding

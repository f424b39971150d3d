// Returns over the dashboard's fixed periods and over any range of the chart.
#include "history/returns.hpp"
#include "money/fxrates.hpp"
#include "money/pair.hpp"
#include "valuation/calc.hpp"
#include "valuation/calc_nb.hpp"

namespace returns {

std::pair<double, double> end_value(db::Conn& conn, const calc::NetWorth& nw) {
  double pension = calc::nb::pension_value(calc::nb::pension_plans(conn));
  double t = nw.total_try - pension - prop_now(nw);
  return {t, t / nw.fx.usdtry};
}

double prop_now(const calc::NetWorth& nw) { return nw.property_counted ? nw.property_try : 0.0; }

std::optional<ThirdRate> third(db::Conn& conn) {
  auto cur = pair::extra(conn);
  if (!cur || cur->empty()) return std::nullopt;
  auto r = std::make_shared<fxrates::Rates>(conn);
  return ThirdRate([r, c = *cur](std::string_view day) {
    double v = r->rate(c, day.substr(0, 10)).first;
    // A day without a rate of the third currency counts it at par rather
    // than dividing by nothing.
    return v != 0.0 && std::isfinite(v) ? v : 1.0;
  });
}

json periods(db::Conn& conn, std::optional<checks::Day> today, const calc::NetWorth* nw) {
  checks::Day d = today ? *today : checks::today();
  auto pts = points(conn, checks::iso(d));
  std::optional<calc::NetWorth> own;
  if (!nw) nw = &own.emplace(calc::networth(conn));
  if (pts.empty() || !nw->fx.ok) return json::object();
  auto [end_try, end_usd] = end_value(conn, *nw);
  auto reg = register_of(conn);
  auto x = third(conn);
  json out = json::object();
  json first_days = starts(d, pts.front().date);
  for (const auto& [name, start] : first_days.items())
    out[name] = one(*reg, *on_or_before(pts, start.get<std::string>()), d, end_try, end_usd, x);
  return out;
}

json between(db::Conn& conn, std::string_view start, std::string_view end, std::optional<checks::Day> today) {
  checks::Day d = today ? *today : checks::today();
  std::string t = checks::iso(d);
  std::string e = end.empty() ? t : std::min(std::string(end), t);
  auto pts = points(conn, t);
  if (pts.empty()) return nullptr;
  const Point* p = on_or_before(pts, start);
  if (e == t) {
    calc::NetWorth nw = calc::networth(conn);
    if (!nw.fx.ok) return nullptr;
    auto [end_try, end_usd] = end_value(conn, nw);
    return one(*register_of(conn), *p, d, end_try, end_usd, third(conn));
  }
  const Point* q = on_or_before(pts, e);
  if (q->date <= p->date) return nullptr;
  // A past end point leaves its pension plans out as the start point does;
  // its real estate is out already.
  return one(*register_of(conn), *p, checks::day(q->date), q->total_try - q->bt, q->total_usd - q->bu, third(conn));
}

}  // namespace returns

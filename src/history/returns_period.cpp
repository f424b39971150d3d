// The return of one period measured from the stored net-worth history points.
#include <chrono>
#include <cmath>
#include <map>

#include "core/checks.hpp"
#include "history/returns_plans.hpp"
#include "plans/pension.hpp"

namespace returns {

json starts(checks::Day today, const json& first) {
  using std::chrono::days;
  using std::chrono::sys_days;
  auto iso = [](sys_days d) { return checks::iso(checks::Day(d)); };
  return {{"1D", iso(sys_days(today) - days(1))},
          {"1W", iso(sys_days(today) - days(7))},
          {"1M", checks::iso(checks::add_months(today, -1))},
          {"YTD", checks::iso(checks::Day(today.year() - std::chrono::years(1), std::chrono::December,
                                          std::chrono::day(31)))},
          {"1Y", checks::iso(checks::add_months(today, -12))},
          {"ALL", first}};
}

PlanValue plan_value(db::Conn& conn, int64_t account_id) {
  pension::DayFn fn = pension::value_path(conn, account_id).first;
  if (!fn) return {};
  return [fn](std::string_view day) -> std::optional<double> {
    std::optional<pension::DayValue> v = fn(day);
    if (!v) return std::nullopt;
    return v->own + v->state;
  };
}

std::vector<Point> points(db::Conn& conn, std::string_view before, const ValuePath& path) {
  std::vector<Point> pts;
  for (const auto& r : conn.all("SELECT date, total_try, total_usd FROM snapshots WHERE source='ledger' AND "
                                "date<? ORDER BY date",
                                {std::string(before)}))
    pts.push_back({r.str("date"), r.num("total_try"), r.num("total_usd")});
  auto entries = conn.all(
      "SELECT t.account_id, t.date, t.amount FROM account_tx t JOIN balances a ON a.id=t.account_id "
      "WHERE a.bucket='BES' ORDER BY t.date");
  // Each plan's day function, asked once per call; accounts in first-entry order.
  std::vector<std::pair<int64_t, PlanValue>> plans;
  for (const auto& e : entries) {
    int64_t id = e.integer("account_id");
    bool known = false;
    for (const auto& p : plans) known = known || p.first == id;
    if (!known) plans.emplace_back(id, path ? path(conn, id) : plan_value(conn, id));
  }
  std::map<int64_t, double> holding;
  size_t cur = 0;
  for (auto& pt : pts) {
    while (cur < entries.size() && entries[cur].str("date").substr(0, 10) <= pt.date) {
      holding[entries[cur].integer("account_id")] += entries[cur].num("amount");
      ++cur;
    }
    double bt = 0.0;
    for (const auto& [id, fn] : plans) {
      auto h = holding.find(id);
      if (h == holding.end()) continue;
      std::optional<double> v;
      if (fn && std::abs(h->second) > 1e-09) v = fn(pt.date);
      bt += v ? *v : h->second;
    }
    pt.bt = bt;
    pt.bu = pt.total_try != 0.0 ? bt * pt.total_usd / pt.total_try : 0.0;
  }
  std::map<std::string, std::pair<double, double>> prop;
  for (const auto& r : conn.all("SELECT date, value_try, value_usd FROM snapshot_buckets WHERE bucket='property'"))
    prop[r.str("date")] = {r.num("value_try"), r.num("value_usd")};
  for (auto& pt : pts) {
    auto it = prop.find(pt.date);
    if (it == prop.end()) continue;
    std::tie(pt.pt, pt.pu) = it->second;
    pt.total_try -= pt.pt;
    pt.total_usd -= pt.pu;
  }
  return pts;
}

const Point* on_or_before(const std::vector<Point>& pts, std::string_view d) {
  const Point* found = nullptr;
  for (const auto& p : pts) {
    if (p.date > d) break;
    found = &p;
  }
  if (found) return found;
  return pts.empty() ? nullptr : &pts.front();
}

json one(const Register& reg, const Point& p, checks::Day end_day, double end_try, double end_usd,
         const std::optional<ThirdRate>& third) {
  using std::chrono::sys_days;
  sys_days d0 = sys_days(checks::day(p.date));
  double days = (sys_days(end_day) - d0).count();
  std::string e = checks::iso(end_day);
  // Net by day: the start day's flows belong to the start value, the end
  // day's to the period.
  std::vector<std::pair<std::string, std::pair<double, double>>> net;
  for (const auto& f : reg) {
    if (!(f.date > p.date && f.date <= e)) continue;
    if (net.empty() || net.back().first != f.date) net.push_back({f.date, {0.0, 0.0}});
    net.back().second.first += f.amount_try;
    net.back().second.second += f.amount_usd;
  }
  Flows ft, fu, fx;
  for (const auto& [day, sums] : net) {
    if (!(std::abs(sums.first) > 1e-09 || std::abs(sums.second) > 1e-09)) continue;
    double t = (sys_days(checks::day(day)) - d0).count();
    ft.emplace_back(t, sums.first);
    fu.emplace_back(t, sums.second);
    if (third) fx.emplace_back(t, sums.first / (*third)(day));
  }
  json out = {{"since", p.date},
              {"to", e},
              {"days", static_cast<int64_t>(days)},
              {"try", measure(p.total_try - p.bt, ft, end_try, days)},
              {"usd", measure(p.total_usd - p.bu, fu, end_usd, days)}};
  if (third)
    out["x"] = measure((p.total_try - p.bt) / (*third)(p.date), fx, end_try / (*third)(e), days);
  return out;
}

}  // namespace returns

// Money in and out netted by day and added up by month.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "history/returns.hpp"

namespace returns {

std::span<const Flow> rows_between(const Register& reg, std::string_view since, std::string_view to) {
  // The register is sorted by date, so the range is one stretch of it.
  auto lo = std::upper_bound(reg.begin(), reg.end(), since,
                             [](std::string_view d, const Flow& f) { return d < f.date; });
  auto hi = std::upper_bound(lo, reg.end(), to, [](std::string_view d, const Flow& f) { return d < f.date; });
  return {lo, hi};
}

std::vector<DayNet> daily(std::span<const Flow> rows) {
  std::map<std::string, std::pair<double, double>> days;
  for (const auto& f : rows) {
    auto& d = days[f.date];
    d.first += f.amount_try;
    d.second += f.amount_usd;
  }
  std::vector<DayNet> out;
  for (const auto& [day, sums] : days)
    if (std::abs(sums.first) > NO_FLOW) out.push_back({day, sums.first, sums.second});
  return out;
}

std::vector<std::pair<std::string, DaySplit>> split(std::span<const Flow> rows) {
  std::vector<std::pair<std::string, DaySplit>> out;
  std::map<std::string, size_t, std::less<>> at;
  std::vector<std::pair<double, double>> income;  // the day's "income" rows, beside out
  for (const auto& f : rows) {
    auto [it, fresh] = at.try_emplace(f.date, out.size());
    if (fresh) {
      out.push_back({f.date, {}});
      income.push_back({0.0, 0.0});
    }
    DaySplit& d = out[it->second].second;
    d.t += f.amount_try;
    d.u += f.amount_usd;
    if (f.what == "opening") {
      d.open_t += f.amount_try;
      d.open_u += f.amount_usd;
    } else if (f.what == "income") {
      income[it->second].first += f.amount_try;
      income[it->second].second += f.amount_usd;
    }
  }
  // Income taken out counts as kept outside only as far as the day's other
  // flows do not bring it back in.
  auto outside = [](double total, double opening, double inc) {
    return inc < 0.0 ? std::max(inc, std::min(total - opening, 0.0)) : 0.0;
  };
  for (size_t i = 0; i < out.size(); ++i) {
    DaySplit& d = out[i].second;
    d.out_t = outside(d.t, d.open_t, income[i].first);
    d.out_u = outside(d.u, d.open_u, income[i].second);
  }
  return out;
}

json monthly_flows(db::Conn& conn, std::string_view start, std::string_view end) {
  std::string e = end.empty() ? checks::iso(checks::today()) : std::string(end);
  auto reg = register_of(conn);
  struct Month {
    double in_t = 0, out_t = 0, in_u = 0, out_u = 0, kept_t = 0, kept_u = 0;
  };
  std::map<std::string, Month, std::less<>> months;
  for (const auto& [day, d] : split(rows_between(*reg, start, e))) {
    Month& m = months[day.substr(0, 7)];
    m.kept_t += d.out_t;
    m.kept_u += d.out_u;
    double a = d.t - d.open_t - d.out_t, b = d.u - d.open_u - d.out_u;
    if (std::abs(a) <= NO_FLOW) continue;
    // The lira figure picks the side; the dollar figure follows it.
    (a > 0 ? m.in_t : m.out_t) += a;
    (a > 0 ? m.in_u : m.out_u) += b;
  }
  // A start too short to hold a month is the caller's fault; stoi says so.
  int y = std::stoi(std::string(start.substr(0, 4)));
  int mo = std::stoi(std::string(start.substr(5, 2)));
  std::string last = e.substr(0, 7);
  json out = json::array();
  for (;;) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d-%02d", y, mo);
    if (std::string_view(key) > last) break;
    Month m;
    if (auto it = months.find(std::string_view(key)); it != months.end()) m = it->second;
    out.push_back({{"month", key},
                   {"in_try", m.in_t},
                   {"out_try", m.out_t},
                   {"in_usd", m.in_u},
                   {"out_usd", m.out_u},
                   {"kept_try", m.kept_t},
                   {"kept_usd", m.kept_u}});
    if (++mo > 12) {
      mo = 1;
      ++y;
    }
  }
  return out;
}

}  // namespace returns

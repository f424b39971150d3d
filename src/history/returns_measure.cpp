#include <cmath>

#include "history/returns.hpp"
#include "text/i18n.hpp"

namespace returns {

namespace detail {

std::optional<double> solve(double v0, const Flows& flows, double v1, double days) {
  // Net present value at log-growth x: the start value out at 0, each flow
  // out at its part of the period, the end value back at 1.
  auto npv = [&](double x) {
    double s = -v0;
    for (const auto& [t, amount] : flows) s += -amount * std::exp(-x * (t / days));
    return s + v1 * std::exp(-x);
  };
  double lo = -12.0, hi = 12.0;
  double a = npv(lo), b = npv(hi);
  if (!(a > 0 && 0 > b)) return std::nullopt;
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    if (npv(mid) > 0) lo = mid;
    else hi = mid;
    if (hi - lo < 1e-9) break;
  }
  return std::exp((lo + hi) / 2) - 1;
}

std::optional<double> dietz(double v0, const Flows& flows, double v1, double days) {
  double tot = 0.0, den = v0;
  for (const auto& [t, amount] : flows) {
    tot += amount;
    den += amount * (1 - t / days);
  }
  if (den > 1e-9) return (v1 - v0 - tot) / den;
  return std::nullopt;
}

}  // namespace detail

json measure(double v0, const Flows& flows, double v1, double days) {
  double tot = 0.0;
  for (const auto& f : flows) tot += f.second;
  json out = {{"pct", nullptr}, {"gain", v1 - v0 - tot}, {"flows", tot}, {"method", nullptr}, {"annual", nullptr}};
  if (days <= 0) return out;
  std::optional<double> r = detail::solve(v0, flows, v1, days);
  json method = "money-weighted";
  if (!r) {
    r = detail::dietz(v0, flows, v1, days);
    method = i18n::t("Modified Dietz");
  }
  if (!r) return out;
  out["pct"] = *r;
  out["method"] = method;
  if (days > 365 && *r > -1) out["annual"] = std::pow(1 + *r, 365.0 / days) - 1;
  return out;
}

}  // namespace returns

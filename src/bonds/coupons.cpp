#include "bonds/coupons.hpp"

#include <algorithm>
#include <chrono>

namespace coupons {

namespace {

int step_of(int freq) { return 12 / freq; }

Day nth(Day maturity, int step, int k) { return checks::add_months(maturity, -step * k); }

int days_between(Day a, Day b) {
  return static_cast<int>((std::chrono::sys_days(b) - std::chrono::sys_days(a)).count());
}

}  // namespace

std::vector<Day> coupon_dates(Day maturity, int freq, Day after, std::optional<Day> until) {
  const int step = step_of(freq);
  std::vector<Day> out;
  for (int k = 0; k <= MAX_STEPS; ++k) {
    Day d = nth(maturity, step, k);
    if (d <= after) break;
    if (!until || d <= *until) out.push_back(d);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<Day> previous_coupon(Day maturity, int freq, Day today) {
  const int step = step_of(freq);
  for (int k = 0; k <= MAX_STEPS; ++k) {
    Day d = nth(maturity, step, k);
    if (d <= today) return d;
  }
  return std::nullopt;
}

int days_30_360(Day a, Day b) {
  int d1 = static_cast<int>(static_cast<unsigned>(a.day()));
  int d2 = static_cast<int>(static_cast<unsigned>(b.day()));
  if (d1 == 31) d1 = 30;
  if (d2 == 31 && d1 == 30) d2 = 30;
  return 360 * (static_cast<int>(b.year()) - static_cast<int>(a.year())) +
         30 * (static_cast<int>(static_cast<unsigned>(b.month())) - static_cast<int>(static_cast<unsigned>(a.month()))) +
         (d2 - d1);
}

double period_fraction(Day maturity, int freq, Day day, std::string_view currency) {
  if (day >= maturity) return 0.0;
  auto prev = previous_coupon(maturity, freq, day);
  if (!prev || *prev == day) return 0.0;
  if (currency == "EUR") {
    // The period's end is counted from its start, not read off the schedule.
    Day next = checks::add_months(*prev, step_of(freq));
    double whole = std::max(days_between(*prev, next), 1);
    return std::min(days_between(*prev, day) / whole, 1.0);
  }
  return std::min(days_30_360(*prev, day) / (360.0 / freq), 1.0);
}

double accrued_fraction(const json& bond, Day day) {
  if (!bond.is_object() || bond.empty()) return 0.0;
  const json rate = bond.value("coupon_rate", json(nullptr));
  if (!rate.is_number() || rate.get<double>() == 0.0) return 0.0;
  Day maturity = checks::day(bond.value("maturity", json(nullptr)));
  const json fj = bond.value("frequency", json(nullptr));
  int f = fj.is_number() ? fj.get<int>() : 0;
  if (f == 0) f = 2;
  const json cj = bond.value("currency", json(nullptr));
  std::string cur = cj.is_string() ? cj.get<std::string>() : "";
  if (cur.empty()) cur = "USD";
  return rate.get<double>() / f * period_fraction(maturity, f, day, cur);
}

}  // namespace coupons

// Eurobond coupon dates and accrued interest. Plain date arithmetic: reads no
// table, keeps no state, safe to call from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/checks.hpp"

namespace coupons {

using Day = checks::Day;
using json = nlohmann::ordered_json;

// The schedule has no issue date: its dates are maturity moved back by whole
// coupon steps, at most MAX_STEPS of them.
inline constexpr int MAX_STEPS = 400;

// The coupon dates later than `after` (and on or before `until`, when given),
// ascending. `freq` is 1, 2 or 4 and is not checked.
std::vector<Day> coupon_dates(Day maturity, int freq, Day after, std::optional<Day> until = std::nullopt);
// The latest coupon date on or before `today` (maturity itself once it is
// reached), or nullopt beyond the schedule's reach.
std::optional<Day> previous_coupon(Day maturity, int freq, Day today);
// Whole 30/360 (bond basis) days from `a` to `b`.
int days_30_360(Day a, Day b);
// The share, 0.0 to 1.0, of the current coupon period passed on `day`: actual
// days for "EUR", 30/360 for every other currency.
double period_fraction(Day maturity, int freq, Day day, std::string_view currency = "USD");
// Interest accrued on `day` as a fraction of the nominal, for a bond's terms
// (`coupon_rate`, `frequency`, `maturity`, `currency`); 0.0 for none.
// A maturity that is no date reaches the caller as checks::day's error.
double accrued_fraction(const json& bond, Day day);

}  // namespace coupons

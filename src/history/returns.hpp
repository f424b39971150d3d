// Money-weighted returns: the register of money added to and taken out of the
// portfolio, the one return equation every return figure uses, and the return
// of one period measured from the stored net-worth history points.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace returns {

using json = db::json;

// ---- The return equation ----------------------------------------------------------

// (days from the start of the period, amount): money put in positive, taken
// out negative, in the currency of the start and end values.
using Flows = std::vector<std::pair<double, double>>;

// The return of one period as a record with all five keys: `pct` (growth over
// the whole period as a fraction, null when the period has no length or no
// method answers), `gain` (v1 - v0 - the flows), `flows` (their sum),
// `method` ("money-weighted", the translated "Modified Dietz", or null) and
// `annual` (the yearly rate, only for periods longer than 365 days). Pure;
// never throws for ordinary numbers.
json measure(double v0, const Flows& flows, double v1, double days);

namespace detail {
// The growth over the period by bisection of the money-weighted equation, or
// nullopt when the log-growth range [-12, 12] holds no sign change. days > 0.
std::optional<double> solve(double v0, const Flows& flows, double v1, double days);
// The Modified Dietz rate, or nullopt when the weighted capital is 1e-9 or
// less. days > 0.
std::optional<double> dietz(double v0, const Flows& flows, double v1, double days);
}  // namespace detail

}  // namespace returns

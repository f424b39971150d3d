// Interest terms of cash accounts: switching interest on, changing and off,
// putting a matured period's reminder off, and confirming it into an
// Interest entry. They check and settle the account through the account
// model, so they sit beside it; the interest itself is money/deposits.
// Each write commits its own transaction and writes nothing when refused.
#pragma once

#include <optional>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "money/deposits.hpp"

namespace deposits {

inline constexpr int SNOOZE_DAYS = 7;

// Whether an account kind may carry interest terms: a current cash or
// deposit kind that is no retirement plan.
bool eligible(std::string_view bucket);
// (rate, withholding, maturity) of a terms form for a period from `start`.
std::tuple<double, double, Day> check_terms(const json& b, Day start);
// The amount that earns no interest; 0.0 for none.
double check_free(const json& v);
json set_terms(db::Conn& conn, int64_t account_id, const json& b, std::optional<Day> today = std::nullopt);
// The matured deposits waiting for confirmation and not put off.
json pending(db::Conn& conn, std::optional<Day> today = std::nullopt);
// Account id -> net interest earned so far, above 0.005 only.
std::map<int64_t, double> earned(db::Conn& conn, std::optional<Day> today = std::nullopt);
json later(db::Conn& conn, int64_t account_id, std::optional<Day> today = std::nullopt);
json confirm(db::Conn& conn, int64_t account_id, const json& b, std::optional<Day> today = std::nullopt);

namespace detail {
// The confirmed-interest note of a period at `rate` (a fraction).
std::string closed_note(const std::string& start, const std::string& maturity, double rate);
}  // namespace detail

}  // namespace deposits

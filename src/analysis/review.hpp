// The monthly and yearly review: net worth at both ends after debts, money
// added, income, pay and rent, debt paid down, the return against the tax
// home's inflation, and the best and worst of what is held now. Worked out
// when asked; nothing is stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace review {

using json = db::json;
using Day = checks::Day;

// How far before a day the review looks for a holding's close: an older
// close is no price of that day.
inline constexpr int CLOSE_DAYS = 10;

// The review of one month ("YYYY-MM") or year ("YYYY"); without a key the
// month just ended, or the running year (the one just ended in January).
// Refuses another kind, a key that names no period and a period that has not
// started. Reads only.
json period(db::Conn& conn, std::string_view kind, std::optional<std::string> key = std::nullopt,
            std::optional<Day> today = std::nullopt);

// The month before today's month, "YYYY-MM".
std::string last_month(std::optional<Day> today = std::nullopt);

namespace detail {
// (the last day before the period, its last day cut at today); throws
// std::invalid_argument for a key that names no period.
std::pair<Day, Day> range(std::string_view kind, std::string_view key, Day today);
// The first day with anything to review, "YYYY-MM-DD".
std::string first(db::Conn& conn, Day today);
std::vector<std::string> months(db::Conn& conn, Day today);
std::vector<int> years(db::Conn& conn, Day today);
// The last positive close on or before `day`, at most CLOSE_DAYS before it.
std::optional<double> close(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day);
// What was owed at `a` less what is owed at `b`; null without debts.
json debt_paid(const json& a, const json& b);
// {all, paid_in, all_days, paid_in_days, count} of the rent after s0 up to s1.
json rent(db::Conn& conn, std::string_view s0, std::string_view s1);
// {try, usd, count} of the pay booked by itself after s0 up to s1.
json salary(db::Conn& conn, std::string_view s0, std::string_view s1);
}  // namespace detail

}  // namespace review

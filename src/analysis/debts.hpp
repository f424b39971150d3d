// What the person owes: each debt's balance on a day (a loan paid down month
// by month from its entered balance, a card's statement less what was paid
// on it) and today's totals that net worth subtracts. Reads only.
#pragma once

#include <optional>
#include <string_view>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace debts {

using json = db::json;

// Every debt by id: its columns, `payments` (oldest first) and, for a card,
// `statements` (by closing date).
json rows(db::Conn& conn);
// What debt `d` (a record of rows()) owes on `day`, in its own currency;
// never below 0 after the balance date.
double balance_on(const json& d, checks::Day day);
// Today's totals: total_try, total_usd (debts left out of net worth
// excluded), monthly_try, monthly_usd (the payments of running debts) and
// count (every debt).
json totals(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

}  // namespace debts

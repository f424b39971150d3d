// Today's debt totals that net worth and the dashboard subtract, and the
// Dashboard's Debts card, over the debt records of the ledger area
// (ledger/debts.hpp). Reads only.
#pragma once

#include <optional>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "ledger/debts.hpp"

namespace debts {

// Today's totals: total_try, total_usd (debts left out of net worth
// excluded), monthly_try, monthly_usd (the payments of running debts) and
// count (every debt).
json totals(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

// The Dashboard's Debts card: the four totals, count, the next payment that
// has a payment day ({id, name, kind, date, amount, currency, overdue}, or
// null), no_day (debts still owed without a payment day) and, only when not
// zero, outside_try and outside_usd (what the debts left out of net worth
// owe). Null without any debt.
json card(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

}  // namespace debts

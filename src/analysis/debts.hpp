// The debts page's figures over the debt records of the ledger area
// (ledger/debts.hpp): the summary with today's totals, the Dashboard's Debts
// card, and the chart of what was paid and owed month by month. Reads only.
#pragma once

#include <optional>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "ledger/debts.hpp"

namespace debts {

// Every debt with today's figures (now, months_left, paid_off, statements,
// next_due ...), kinds, currencies, more, the four totals in lira and
// dollars, today, and `incomplete` when a debt's currency has no rate today
// (such a debt is left out of the totals).
json summary(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

// The currencies the debt form offers first, and the rest.
json offered(db::Conn& conn);

// Today's totals: total_try, total_usd (debts left out of net worth
// excluded), monthly_try, monthly_usd (the payments of running debts),
// count (every debt) and, only when true, incomplete.
json totals(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

// The Dashboard's Debts card: the four totals, count, the next payment that
// has a payment day ({id, name, kind, date, amount, currency, overdue}, or
// null), no_day (debts still owed without a payment day) and, only when not
// zero, outside_try and outside_usd (what the debts left out of net worth
// owe). Null without any debt.
json card(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

// The chart: `n` months up to today's, then at most `ahead` months of
// planned payments; each month with what was paid and what was owed.
json monthly(db::Conn& conn, std::optional<checks::Day> today = std::nullopt,
             const std::vector<json>* ds = nullptr, int n = 12, int ahead = 4);

}  // namespace debts

// Deposits with interest switched on as the holdings page reads them: each
// one's terms, the interest accrued so far and an estimate of what the whole
// period pays. Estimates; reads only.
#pragma once

#include <optional>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace deposits {

using json = db::json;

// One record per switched-on deposit whose account exists, earliest
// maturity first: account_id, label, account_type, currency, balance, rate,
// withholding_rate, start, maturity, days, days_left, matured,
// accrued_gross, earned, gross, withholding, net, snoozed, booked, renews,
// next, free, daily.
json status(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

}  // namespace deposits

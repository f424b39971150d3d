// Today's debt totals that net worth and the dashboard subtract, over the
// debt records of the ledger area (ledger/debts.hpp). Reads only.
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

}  // namespace debts

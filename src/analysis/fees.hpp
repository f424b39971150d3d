// What the person pays in fees: commissions and other fees by calendar year,
// and what the funds held cost a year at the fee typed for each fund (kept
// in the setting fund_fees).
#pragma once

#include "core/db.hpp"

namespace fees {

using json = db::json;

// The stored fees themselves are read by fees::fund_fees (analysis/holdinfo).
// Sets (a number or its text, 0 to 0.2) or clears (null or "") one fund's
// fee and commits: {ticker, fee}. Refuses a missing code, a fee that is no
// number and one outside 0..0.2; nothing is stored then.
json set_fund_fee(db::Conn& conn, const json& ticker, const json& fee);
// {years: [{year, trade_try, trade_usd, other_try, other_usd, (trade_x,
// other_x)}], funds: [{ticker, value_try, value_usd, fee, cost_try,
// cost_usd}], funds_total_try, funds_total_usd}. Reads only.
json summary(db::Conn& conn);

}  // namespace fees

// The payments one holding is expected to make over the next year, as the
// asset window lists them. Reads only.
#pragma once

#include <optional>
#include <string_view>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace income {

using json = db::json;

// The declared payments of the holding (the fetched dividend history) whose
// pay day lies from today up to 365 days ahead, by pay day: {status
// "declared", type "dividend", market, ticker, ex_date, pay_date,
// pay_estimated, per_share, shares, gross, currency}, `shares` the units held
// before the ex-date. Payments the income model would estimate from a
// holding's pattern are not among them.
json for_asset(db::Conn& conn, std::string_view market, std::string_view ticker,
               std::optional<checks::Day> today = std::nullopt);

}  // namespace income

// Turkish funds held as ledger holdings: what the trade ledger needs of them.
#pragma once

#include <optional>
#include <string_view>

#include "core/db.hpp"

namespace funds {

// The withholding tax if `units` (default: all held) of fund `ticker` were
// sold at `price` (default: its quote), oldest units first: {"tax", "lots"},
// where lots are the purchases the sale would take from. `tax` is null while
// a withholding rate it needs is missing; no rate table is kept yet, so it is
// null for now. Writes nothing.
db::json estimate(db::Conn& conn, std::string_view ticker, std::optional<double> price = std::nullopt,
                  std::optional<double> units = std::nullopt);

}  // namespace funds

// The trades as the history walks them, read without the valuation core's
// general records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"

namespace rebuild::detail {

// One trade: quantity and price after every split and bonus issue dated up
// to `today`, as the valuation core's effective trades give them, in their
// order.
struct TradeStep {
  std::string ticker;
  std::string date;
  double qty = 0.0;
  std::optional<double> price;
};
std::vector<TradeStep> trade_steps(db::Conn& conn, std::string_view market, const std::string& today);

}  // namespace rebuild::detail

// The trades as the history walks them, read without the valuation core's
// general records.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"

namespace rebuild::detail {

// Every trade by market: quantity and price after every split and bonus
// issue dated up to `today`, as the valuation core's effective trades give
// them, in their order.
struct TradeStep {
  std::string ticker;
  std::string date;
  double qty = 0.0;
  std::optional<double> price;
};
std::map<std::string, std::vector<TradeStep>, std::less<>> trade_steps(db::Conn& conn, const std::string& today);

}  // namespace rebuild::detail

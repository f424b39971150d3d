// Crypto staking as the holdings page and the asset window read it: which
// coins are staked, and one coin's rewards. Reads only.
#pragma once

#include <string_view>

#include "core/db.hpp"

namespace staking {

using json = db::json;

// The coins with staking switched on: {ticker, enabled, since, apy,
// last_ack} as stored.
json listing(db::Conn& conn);
// One coin's panel: enabled, apy, since, rewards (date, qty, price; newest
// first), received_qty, received_value, last. The ticker is matched in any
// letter case.
json summary(db::Conn& conn, std::string_view ticker);

}  // namespace staking

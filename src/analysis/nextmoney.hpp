// Where to put new money: the amount split across the exposure groups below
// their targets, biggest gap first. Reads only.
#pragma once

#include <string_view>

#include "core/db.hpp"

namespace nextmoney {

using json = db::json;

// The split of `amount` (a number or text holding one) in `ccy` ("TRY" or
// "USD"): {ok, amount, ccy, rows, untargeted, total_before, unclassified,
// disclaimer}, or {ok false, no_targets true, why} without targets. `mix`
// takes the current mix as the targets; `rebalance` also accepts 0.
// Refuses a bad amount or currency before reading anything.
json split(db::Conn& conn, const json& amount, std::string_view ccy = "TRY", bool mix = false, bool rebalance = false);

}  // namespace nextmoney

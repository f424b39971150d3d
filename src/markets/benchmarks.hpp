// The comparison and statistics series the price history keeps for the
// benchmark pages, and the statistics settings the fetch workers need.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace benchmarks {

using Key = std::pair<std::string, std::string>;

// EVDS series codes by key: the setting evds_codes over the defaults.
std::map<std::string, std::string> evds_codes(db::Conn& conn);
// True when the central bank's statistics can be had: through the price
// server, or with a key saved earlier.
bool stats_available(db::Conn& conn);
// {set, via, last}: whether the statistics can be had now, through what
// ("server", "key" or null), and the newest stored CPI day or null.
db::json key_state(db::Conn& conn);
// (market, symbol) -> first day of every comparison series, `d0` being the
// ledger's first day. Reads only.
std::map<Key, checks::Day> wanted(db::Conn& conn, checks::Day d0);
// Hands the statistics key and codes to the network layer, so that history
// fetches on worker threads need no connection.
void prepare(db::Conn& conn);

}  // namespace benchmarks

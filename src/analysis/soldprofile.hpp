// How the person sells: what the units sold would be worth today, and the
// profile their sales draw.
#pragma once

#include <optional>
#include <string>

#include "core/checks.hpp"

#include "core/db.hpp"

namespace soldprofile {

using json = db::json;

// "Since you sold" per sold holding: an object keyed by market "/" ticker,
// each {units, price, would, pct} or null when the holding has no positive
// price today or no units sold. `rows` are those of calc::sold (read from the
// database when null). Units carry every later split and bonus issue, so
// today's price applies to them. Reads only.
json since(db::Conn& conn, const json& rows = nullptr);

// The profile of how the person sells, from the ledger alone: a profile code
// ("too_early", "hold", "trader", "active", "patient", "long"), its step, the
// figures behind it, up to three habit codes and one point per sale. All time
// without `start`, else the period from `start` to `end` (today when empty,
// never later). Null without a purchase on or before the end, or for a
// period with nothing held and nothing sold. Reads only.
json profile(db::Conn& conn, std::optional<checks::Day> today = std::nullopt, const std::string& start = "",
             const std::string& end = "");
// The all-time profile with `last12` (null while the first purchase is less
// than twelve months old); null when nothing was ever bought.
json periods(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);
// The profile of calendar year `y` (up to today for the running year); null
// for a year after today's, when there is none or it is too early to tell.
json year(db::Conn& conn, int y, std::optional<checks::Day> today = std::nullopt);

}  // namespace soldprofile

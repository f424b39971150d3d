// How the person sells: what the units sold would be worth today.
#pragma once

#include <string>

#include "core/db.hpp"

namespace soldprofile {

using json = db::json;

// "Since you sold" per sold holding: an object keyed by market "/" ticker,
// each {units, price, would, pct} or null when the holding has no positive
// price today or no units sold. `rows` are those of calc::sold (read from the
// database when null). Units carry every later split and bonus issue, so
// today's price applies to them. Reads only.
json since(db::Conn& conn, const json& rows = nullptr);

}  // namespace soldprofile

// The refresh's network phase without a price server.
#pragma once

#include "prices/prices.hpp"

namespace prices {

// The network phase of a run with no price server, from the public sources:
// whole-market and batched answers first, then one code at a time for what
// they left out. False when a source or a wanted code failed. Writes nothing.
bool fetch_direct(db::Conn& conn, Refresher& r, bool partial, const Pick& pick);

}  // namespace prices

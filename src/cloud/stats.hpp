// Usage counts: what preparing a file needs of them.
#pragma once

#include "core/checks.hpp"
#include "core/db.hpp"

namespace stats {

// The oldest day the data shows (first trade, first account entry, first
// label), never later than `today`; `today` when there is none or a stored
// day cannot be read.
checks::Day first_day(db::Conn& conn, checks::Day today);

// Keeps the day this installation first ran (device setting
// `stats_first_run`) once the data shows a day before today. Does not commit.
void settle_first_run(db::Conn& conn);

}  // namespace stats

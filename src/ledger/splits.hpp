// The splits of the price server's list that wait to be recorded, and their
// recording as corporate actions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/checks.hpp"
#include "ledger/actions.hpp"

namespace splits {

using json = db::json;

// The setting that keeps the server's list: {"splits": [{market, ticker, date, ratio}, ...]}.
inline constexpr const char* KEY = "server_splits";
inline constexpr int KEEP_DAYS = 30;  // how far back a split is still asked about
inline constexpr int NEAR = 3;        // days around a recorded action that cover a split

// The listed splits to ask about, in list order, each as the action preview
// gives it: of a TR or US code with trades, dated from KEEP_DAYS before
// `today` up to it, with no action of that code within NEAR days, and
// changing what is held now. Reads only.
std::vector<json> pending(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

// Records the waiting split `b` names (market and date as given, the code
// upper-cased) with the list's ratio and its fixed uid; refuses "This split
// is no longer waiting to be recorded" when none matches, else as
// actions::add. Commits.
json record(db::Conn& conn, const json& b, std::optional<checks::Day> today = std::nullopt);

}  // namespace splits

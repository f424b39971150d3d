// Small per-holding facts the asset window shows beside the ledger's view:
// the holding's note, whether its dividends are reinvested and a fund's
// yearly fee. Reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace notes {
// The holding's note (the columns of holding_notes plus since_pct, the quoted
// price's change since price_then as a fraction), or null without a note.
db::json get(db::Conn& conn, std::string_view market, std::string_view ticker);
// Saves the note of the body (reason, look_on) and commits: the note as
// read back, or null when both are empty and the note is removed. Only the
// markets TR, US, CR, EB and FN keep notes.
db::json save(db::Conn& conn, std::string_view market, std::string_view ticker, const db::json& b,
              std::optional<std::string> today = std::nullopt);
}  // namespace notes

namespace divs {
// The switched-on reinvestment rows: {market, ticker, enabled, since}.
db::json drip_list(db::Conn& conn);
}  // namespace divs

namespace fees {
// Fund ticker -> yearly fee typed for it (setting fund_fees), numbers only.
db::json fund_fees(db::Conn& conn);
}  // namespace fees

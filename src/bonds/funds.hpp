// Turkish investment funds held in the trade ledger: each fund's withholding
// profile, its purchase lots and the tax a sale would attract, and the
// one-time move of an old fund account into fund units. Everything runs on
// the caller's connection and thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace funds {

using json = db::json;

// Units bought on or after this day take the new withholding rate.
inline constexpr const char* CUTOFF = "2025-07-09";
// Tax kinds with their English labels, in the order offered.
struct TaxKind {
  const char* code;
  const char* label;
};
extern const TaxKind KINDS[2];

// ---- Withholding profiles and estimate ----------------------------------------

// {ticker, kind, rate_new, rate_old} of the fund (code in any case); the last
// three null when no profile is saved.
json profile(db::Conn& conn, std::string_view ticker);
// Checks the body's kind and rates, then replaces the fund's profile in one
// committed transaction; the profile read afresh. Refused bodies store nothing.
json set_profile(db::Conn& conn, std::string_view ticker, const json& b);
// Purchases still held, oldest first in the ledger's order: {date, units,
// cost, date_assumed, cost_assumed}. Sales take the oldest units first.
json lots(db::Conn& conn, std::string_view ticker);
// The profile's rate for units bought on `date`; null when not entered.
json rate_for(const json& prof, std::string_view date);
// The withholding if `units` (default: all held) were sold at `price`
// (default: the fund's quote). `tax` is null while a rate it needs is missing.
db::json estimate(db::Conn& conn, std::string_view ticker, std::optional<double> price = std::nullopt,
                  std::optional<double> units = std::nullopt);
// {profile, kinds, estimate, cutoff} for the fund's panel.
json summary(db::Conn& conn, std::string_view ticker);

// ---- Moving old fund accounts -------------------------------------------------

// The old fund accounts still holding more than 0.005, by name:
// {id, label, type, currency, balance, value_try}. Reads only.
json open_accounts(db::Conn& conn);
// Books the person's lots as purchases of fund `ticker` and closes the
// account, after every check and a "pre-fund-move" backup, in one committed
// transaction. `today` defaults to checks::today().
json move(db::Conn& conn, int64_t account_id, const json& ticker, const json& lots_in, const json& price,
          std::optional<checks::Day> today = std::nullopt);
// Undoes the move whose closing entry is `moved_id`, after its checks and a
// "pre-fund-move-undo" backup, in one committed transaction.
json undo_move(db::Conn& conn, int64_t moved_id);
// The notes a move from this account writes on its purchases, for its name
// now and each earlier name; empty for an unknown account.
std::set<std::string> from_notes(db::Conn& conn, int64_t account_id);

}  // namespace funds

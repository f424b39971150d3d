// US retirement plans: the setup kept in a plan's record, and the repair a
// database file gets when it is prepared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db.hpp"

namespace usplan {

// Name of the line that holds a plan's uninvested cash.
inline constexpr const char* CASH_FUND = "Uninvested";

// The setup inside a retirement record: its data without the account's own
// keys; nullopt for no record, a record of another country or an empty setup.
std::optional<db::json> setup_of(const std::optional<db::json>& record);

// Stores `s` (nullopt removes the setup) in the plan's record, keeping its
// kind, holder and the account's own keys. Does not commit.
void write(db::Conn& conn, int64_t account_id, const std::optional<db::json>& s);

// Drops fund lines named as the cash line that carry neither the cash flag
// nor a ticker, and with no flagged cash line left, the stored cash base.
// Does not commit.
void repair(db::Conn& conn);

// Records who paid a Deposit into a US retirement plan (entry `tx_id` of
// account `account_id` on `date`), pre-tax or Roth, and its tax year, from
// the entry form `b`. Writes one row of us_contrib; does not commit.
void note_contrib(db::Conn& conn, int64_t tx_id, int64_t account_id, const db::json& b, const std::string& date);

}  // namespace usplan

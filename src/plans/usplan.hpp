// US retirement plans: the setup kept in a plan's record, and the repair a
// database file gets when it is prepared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/db.hpp"

namespace usplan {

// Name of the line that holds a plan's uninvested cash.
inline constexpr const char* CASH_FUND = "Uninvested";

// The setup inside a retirement record: its data without the account's own
// keys; nullopt for no record, a record of another country or an empty setup.
std::optional<db::json> setup_of(const std::optional<db::json>& record);

// Every set-up US plan whose account exists, by account id, each with its
// live cash line. Shared per data version: callers must not change it.
using Setups = std::map<int64_t, db::json>;
std::shared_ptr<const Setups> all_setups(db::Conn& conn);

// `s` with the money booked on the plan since its cash line was last written
// (`cash_base`, else the statement day) shown in that line, a new line when
// it has none; a setup without funds comes back as it was. Reads only.
db::json live_cash(db::Conn& conn, int64_t account_id, const db::json& s);

// A setup's funds, each with `price` (its ticker's dollar quote, null
// without one) and `value_now` (price × shares; a fund without a ticker its
// typed value; else null), and their total in dollars: nullopt for no funds
// and as soon as one fund has no value.
struct Invested {
  db::json funds = db::json::array();
  std::optional<double> total;
};
Invested invested(db::Conn& conn, const db::json& setup);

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

// The person's tax home (TR, US or OTHER), as far as preparing a file needs it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "db.hpp"

namespace taxhome {

// Tables whose rows mean that an install already holds data.
inline constexpr std::array<std::string_view, 6> DATA_TABLES = {
    "trades", "balances", "account_tx", "dividends", "fees", "debts"};

// The decoded value of the setting `tax_home`; null when there is no row, the
// row holds null or its text is not JSON.
db::json raw(db::Conn& conn);

// "TR", "US" or "OTHER": the stored home when it is one of them, else "TR".
std::string get(db::Conn& conn);

// An install that already holds data and has no home stored gets "TR".
// Does not commit.
void settle_existing(db::Conn& conn);

// Once: a US home still holding the old default share of 0.2 withheld from
// US dividends gets 0.0. Does not commit.
void migrate_us_withholding(db::Conn& conn);

}  // namespace taxhome

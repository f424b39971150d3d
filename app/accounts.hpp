// The account model and broker cash: the upkeep a database file gets when it
// is prepared, and the cash-for-trades choices that upkeep reads and writes.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db.hpp"

namespace accounts {

// Each market's default broker cash kind.
struct Link {
  std::string_view market;
  std::string_view kind;
};
inline constexpr std::array<Link, 5> LINK = {{
    {"TR", "TR_CASH"}, {"US", "US_CASH"}, {"CR", "US_CASH"}, {"EB", "US_CASH"}, {"FN", "TR_CASH"}}};
// The broker cash kinds.
inline constexpr std::array<std::string_view, 2> BROKER = {"TR_CASH", "US_CASH"};

// The broker cash kind of `market`; empty for a market outside LINK.
std::string_view link_kind(std::string_view market);

// The settle choice (setting `settle_accounts`): broker cash kind -> account id.
// A damaged setting reads as no choice.
std::map<std::string, int64_t> settle_choice(db::Conn& conn);

// The `balances` row of the default broker cash account of kind `typ`: the
// chosen one while it exists with that kind, else the lowest id of the kind.
// Makes no account.
std::optional<db::Row> linked_account(db::Conn& conn, std::string_view typ);

// Markets of the older setting `cash_follows` with their first day, in order.
db::json old_follows(db::Conn& conn);

// The saved cash-for-trades choices (`cash_pay`): an object from choice key
// (a market, or "a" and an investment account id) to {"account": id or null,
// "since": day}. Without a `cash_pay` row, the older setting's markets.
db::json pay_setting(db::Conn& conn);

// pay_setting with each market's null account set to its default broker cash
// account's id where one exists.
db::json materialized(db::Conn& conn);

// Stores `p` as `cash_pay` and drops the older `cash_follows`. Does not commit.
void save_pay(db::Conn& conn, const db::json& p);

// Brings older account data into the present form each time a file is
// prepared. Does not commit.
void migrate(db::Conn& conn);

// Once per file: each account's first entry noted "Opening balance" counts as
// its opening value. Does not commit.
void migrate_openings(db::Conn& conn);

// Sets the balances that follow trades to what the ledger says. Does not commit.
void resettle(db::Conn& conn);

}  // namespace accounts

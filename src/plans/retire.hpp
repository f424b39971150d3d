// Retirement plans of the rules-pack engine: their records and the repairs a
// database file gets when it is prepared.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace retire {

// Tables in which older versions kept plans.
inline constexpr std::array<std::string_view, 6> OLD_TABLES = {
    "pension_plans", "pension_funds", "pension_history", "bes_holders", "us_plan_setup", "us_ret_plans"};

// Keys of a US record's data that belong to the account, not to its setup.
inline constexpr std::array<std::string_view, 1> US_PLAN_KEYS = {"employer_name"};

// A plan's record: {"country", "kind", "holder", "data"}, data parsed (text that
// is not a JSON object reads as {}); nullopt when the account has none.
std::optional<db::json> get(db::Conn& conn, int64_t account_id);

// Records of `country` whose account exists, by ascending account id.
std::map<int64_t, db::json> records(db::Conn& conn, std::string_view country);

// Writes a record as given; `updated` defaults to now. Does not commit.
void put(db::Conn& conn, int64_t account_id, std::string_view country, std::string_view kind,
         const db::json& holder, const db::json& data,
         std::optional<std::string> updated = std::nullopt);

// Holder name -> year of birth (setting `ret_birth_years`); damaged reads as {}.
db::json birth_years(db::Conn& conn);

// A private pension record's data built from an old flat plan row.
db::json bes_data(const db::json& p);

// Copies plans out of the older tables into `ret_plans` where the old record
// is newer or there is no copy, drops those tables and commits; gives how many
// records it wrote. A file without them costs one query and is not changed.
int adopt(db::Conn& conn);

// Clears holders stored as the text "None"; a year kept under "None" becomes
// the person's own year when that is empty. Gives how many records changed.
// Does not commit.
int heal_none(db::Conn& conn);

}  // namespace retire

// Small helpers shared by the trade ledger's source files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ledger/ledger.hpp"

namespace ledger::util {

// The member `k` of an object, or null.
const json& get(const json& b, std::string_view k);
// The member `k`, or the refusal "missing field {k}".
const json& need(const json& b, std::string_view k);
// Null, or text that is empty once trimmed.
bool blank(const json& v);
// Text as it is; other values as JSON text; null and false as "".
std::string text(const json& v);
// The day of an entry: a year-month-day day, today at the latest.
std::string entry_date(const json& s);
// The table of an entry kind; "" for another kind.
std::string table_of(std::string_view kind);
// A whole-number value, else nullopt.
std::optional<int64_t> opt_id(const json& v);
// Inserts `cols` (names from the parser or the table) into the kind's table,
// replacing a row of the same id or uid when `replace`; the new id.
int64_t insert(db::Conn& conn, std::string_view kind, const json& cols, bool replace = false);
// Gives a parsed trade without an account its market's default account.
void give_account(db::Conn& conn, Parsed& p);

}  // namespace ledger::util

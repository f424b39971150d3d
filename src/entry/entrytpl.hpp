// Saved entries: entries of the panel kept under a name, optionally due on a
// day of the month, or bought by an amount each time. All kept in one
// setting as a JSON list.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace entrytpl {

using json = db::json;

inline constexpr const char* KEY = "entry_templates";
// The entry keys a saved entry keeps.
inline constexpr std::array<std::string_view, 16> FIELDS = {
    "type",  "market",   "ticker",      "qty",      "price",    "fee",  "amount", "gross",
    "withholding", "received", "currency", "note", "from", "to", "name", "account_type"};
inline constexpr std::array<std::string_view, 10> TYPES = {"Buy",     "Sell",       "Reward",   "Dividend", "Fee",
                                                           "Deposit", "Withdrawal", "Interest", "Transfer", "Exchange"};

// Every saved entry with `due` (and `suggest` for a plan by amount), in
// stored order. Reads only.
std::vector<json> listing(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);
// Stores a new or changed saved entry from the request `b` and returns it;
// refuses a bad name, entry, due day or amount. Commits.
json save(db::Conn& conn, const json& b, std::optional<checks::Day> today = std::nullopt);
// Removes saved entry `tid` and returns it; refuses an unknown id. Commits.
json remove(db::Conn& conn, int64_t tid);
// Notes that an entry dated `day` was saved from `tid`. Commits.
json used(db::Conn& conn, int64_t tid, const json& day);
// The saved entries due on `today`, in stored order.
std::vector<json> due(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

// An account of kind `typ` renamed from `old_name` (any letter case) to
// `new_name`: the saved transfers and exchanges naming it in `from` or `to`
// follow, order kept. Writes only when one changed; does not commit (it
// runs inside the rename's transaction).
void rename_account(db::Conn& conn, std::string_view typ, std::string_view old_name, std::string_view new_name);

namespace detail {
std::vector<json> all(db::Conn& conn);
bool is_due(const json& t, checks::Day today);
json suggest(db::Conn& conn, const json& t);
}  // namespace detail

}  // namespace entrytpl

// Helpers shared by the debts units; not for use outside them.
#pragma once

#include <string>
#include <string_view>

#include "ledger/debts.hpp"

namespace debts::detail {

// A form value as text: "" for null, text as is, anything else as JSON.
std::string text_of(const json& v);
// A typed amount within [lo, hi], never empty.
double num(const json& v, std::string_view what, double lo = 0.0, double hi = 1e12);
// "YYYY-MM-DD" of a real day, or the refusals naming `what`.
std::string iso(const json& s, std::string_view what);
bool empty(const json& v);
// A due date on or after the closing date and at most 62 days after it.
void due_check(const std::string& closing, const std::string& due);
// Copies a card's newest statement into its row. Does not commit.
void mirror(db::Conn& conn, int64_t id);
int64_t insert_statement(db::Conn& conn, int64_t id, const std::string& closing, const json& due, double amount,
                         const json& created);

}  // namespace debts::detail

// Small helpers shared by the accounts module's source files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "ledger/accounts.hpp"
#include "text/i18n.hpp"

namespace accounts::util {

using json = db::json;

// The member `k` of an object, or null (also when `b` is no object).
inline const json& field(const json& b, std::string_view k) {
  static const json none;
  if (!b.is_object()) return none;
  auto it = b.find(std::string(k));
  return it == b.end() ? none : *it;
}

// Text of a string value; empty for anything else.
inline std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Any value as text: strings as they are, other values as JSON.
inline std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// Missing or the empty text.
inline bool blank(const json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

// White space (Unicode) removed from both ends.
std::string strip(std::string_view s);
// The first `n` characters (code points) of `s`.
std::string first_chars(std::string_view s, size_t n);
inline std::string cut(std::string_view s, size_t n) { return first_chars(s, n); }

// A number or a text that reads whole as a plain decimal number.
std::optional<double> plain_number(const json& v);

// Whether a stored value counts as set (not null, false, zero or empty).
bool truthy(const json& v);
bool digits_only(const std::string& s);
// An id from a value written with digits only (the number 12 or the text
// "12"); nullopt for anything else.
std::optional<int64_t> stored_id(const json& v);
// The currency movements of choice `key` are booked in for payer `a`: its
// own, else that of the market's broker cash kind.
std::string payer_currency(std::string_view key, const std::optional<db::Row>& a);
// The flow key of choice `key` for payer `a`: its id, else the broker cash kind.
FlowKey flow_key(std::string_view key, const std::optional<db::Row>& a);

// Throws a refusal carrying the sentence `msg`, already translated.
[[noreturn]] inline void refuse(const std::string& msg) { throw checks::Refusal(msg); }

// Runs `f` and commits; rolls back and passes the error on when it throws.
template <class F>
auto in_tx(db::Conn& conn, F&& f) {
  try {
    auto r = f();
    conn.commit();
    return r;
  } catch (...) {
    conn.rollback();
    throw;
  }
}

}  // namespace accounts::util

namespace accounts {
// The key in `P` of the choice that pays for a trade of `market` in
// investment account `inv_account` (none: the market's default), or nullopt
// when no choice pays for it.
std::optional<std::string> pay_key(db::Conn& conn, const Pays& P, const std::string& market,
                                   std::optional<int64_t> inv_account);
}  // namespace accounts


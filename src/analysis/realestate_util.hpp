// The readers and checks every real-estate input passes, shared by the
// module's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace realestate::detail {

using json = db::json;

// A number not below zero; nullopt for an empty value when `none`.
std::optional<double> num(const json& v, std::string_view what, bool none);
// A date as "YYYY-MM-DD", or the refusal "Enter {what} as a date".
std::string day(const json& v, std::string_view what);
bool empty(const json& v);
std::string text_of(const json& v);
std::string today_or(const std::optional<std::string>& today);
// Refuses "Account not found" unless `id` is a property account.
void must_be_property(db::Conn& conn, int64_t id);

// Runs `fn` as one transaction: committed when it returns, rolled back whole
// when it throws.
template <class F>
auto in_one(db::Conn& conn, F&& fn) {
  try {
    auto r = fn();
    conn.commit();
    return r;
  } catch (...) {
    conn.rollback();
    throw;
  }
}

}  // namespace realestate::detail

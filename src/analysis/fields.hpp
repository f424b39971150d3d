// Reading the fields of a ledger record as the analysis modules need them:
// a missing or empty number counts 0, a day is the first ten characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db.hpp"

namespace fields {

using json = db::json;

inline double num(const json& r, const char* k) {
  auto it = r.find(k);
  return it != r.end() && it->is_number() ? it->get<double>() : 0.0;
}
// The text of a field, "" when it is missing, null or not text.
inline std::string text(const json& r, const char* k) {
  auto it = r.find(k);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}
inline std::string day10(const json& v) {
  return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string();
}
// A reward entry (such as a staking reward): units received without money put in.
inline bool income(const json& t) {
  auto it = t.find("income");
  return it != t.end() && ((it->is_number() && it->get<double>() != 0) || (it->is_boolean() && it->get<bool>()));
}
// The entry's investment account; nullopt for none.
inline std::optional<int64_t> account(const json& t) {
  auto it = t.find("account_id");
  if (it == t.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace fields

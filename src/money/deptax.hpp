// The Turkish deposit withholding table: which table is in force and the
// rate for one currency and term. Reads only; safe from any thread with its
// own connection.
#pragma once

#include <optional>
#include <string_view>

#include "core/db.hpp"

namespace deptax {

using json = db::json;

// The table beside the program, relative to db::ROOT.
inline constexpr const char* FILE = "app/data/deposit-tax.json";

// The file's table; {"rates": {}} when it is missing or unreadable.
json app();
// The table in force (the server's kept copy when at least as recent as the
// file's), with "expired" added.
json table(db::Conn& conn);
// "demand", "upto_6m", "upto_1y" or "over_1y" for days to maturity.
std::string_view term_of(std::optional<double> days);
// The withholding rate in percent, or nullopt when not confirmed, not
// covered, or the table has expired.
std::optional<double> rate(db::Conn& conn, std::string_view currency, std::optional<double> days);

}  // namespace deptax

// Debts as the rest of the program reads them: every debt with its payments
// and card statements, and what the debts owed on any day. Reads only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "money/fxrates.hpp"

namespace debts {

using json = db::json;

// A balance at or below this is paid off.
inline constexpr double PAID_OFF = 0.005;

// The kinds paid down month by month (every kind but "card").
inline constexpr std::array<std::string_view, 4> AMORTIZED = {"loan", "car", "mortgage", "other"};

// Every debt by id: each column of its row, its `payments` by date then id,
// and for a card its `statements` by closing date then id.
std::vector<json> rows(db::Conn& conn);

// What debt `d` (a record of rows()) owed on `day` ("YYYY-MM-DD"; a longer
// text counts by its first ten characters), in its own currency, never below
// zero before the balance date's schedule is built back.
double balance_on(const json& d, std::string_view day);

// Payments still to go from the record's own balance; nullopt when the
// payment never covers the interest (or a debt without a schedule owes).
std::optional<long> months_left(const json& d);

// What the debts `ds` owed on `day`, as (lira, dollars) at that day's rates.
std::pair<double, double> total_on(const fxrates::Rates& rates, const std::vector<json>& ds, std::string_view day);

}  // namespace debts

// Real estate, as far as net worth needs it.
namespace realestate {

using json = db::json;

// Whether real estate counts in net worth (setting `realestate_nw` not "off").
bool counted(db::Conn& conn);
// Ids of the debts net worth leaves out: those tied to a property while real
// estate does not count.
std::vector<int64_t> outside_debts(db::Conn& conn);

}  // namespace realestate

// The person's money measured against the reference series: what the
// portfolio (or the part a set of refs selects) was worth at a range's
// start, then every deposit and withdrawal on its day, put into each series
// instead and measured with the one return equation. Also the same replay
// against caller-given prices, and the real return against the tax home's
// consumer prices. Reads only; keeps nothing between calls.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "markets/benchmarks.hpp"
#include "money/fxrates.hpp"

namespace benchmarks {

using Refs = std::set<std::string>;

// Units of `ccy` one unit of `cur` is worth on a day. Holds `rates`.
std::function<double(std::string_view day)> conv(const fxrates::Rates& rates, std::string cur, std::string ccy);

// One movement of money of a selection in its own currency: purchases and
// deposits positive, sales, dividends paid and withdrawals negative.
struct LabelFlow {
  std::string day;
  double amount = 0.0;
  std::string cur;
  bool operator==(const LabelFlow&) const = default;
};
// The flows of the holdings ("h:MARKET/TICKER") and accounts ("a:ID") of
// `refs`: holdings first, then accounts, unsorted. A metal entry without a
// price counts at that day's metal price, so its grams never show as gain.
std::vector<LabelFlow> label_flows(db::Conn& conn, const Refs& refs);

// A dated pair of amounts: lira and dollars.
struct DayPair {
  std::string day;
  double t = 0.0, u = 0.0;
  bool operator==(const DayPair&) const = default;
};
struct ValueLine {
  std::vector<DayPair> points;  // in date order, today's value last when known
  std::vector<DayPair> flows;   // sorted by (day, lira, dollars)
};
// The portfolio without pension plans and counted real estate (refs
// nullopt), or the selection of `refs`.
ValueLine yours(db::Conn& conn, const std::optional<Refs>& refs, checks::Day today);

// The comparison record {ok: true, since, to, days, currency, start_value,
// end_value, money_in, money_out, you, benchmarks, line, evds, real?, home}
// or {ok: false, why}. Refuses a currency without rates.
json compare(db::Conn& conn, std::string_view start, std::string_view end = {}, std::string_view ccy = "TRY",
             const std::optional<Refs>& refs = std::nullopt, std::optional<checks::Day> today = std::nullopt);

// A price in the replay's currency on a day, nullopt when there is none.
using PriceFn = std::function<std::optional<double>(std::string_view day)>;
// The whole portfolio's money replayed into each price line ("TRY" reads the
// lira side, any other code the dollar side): {since, to, currency,
// start_value, end_value, money_in, money_out, you, rows}; a row is null when
// a price it needs is missing or not above zero. Null for a history of fewer
// than two points from the start on.
json same_money(db::Conn& conn, std::string_view start, std::string_view ccy,
                const std::vector<std::pair<std::string, PriceFn>>& prices,
                std::optional<checks::Day> today = std::nullopt);

// The real return over a returns range (a returns::between record) against
// the tax home's consumer prices: the comparison's `real` with `label` and
// `source`; null when it cannot be worked out.
json real_try(db::Conn& conn, const json& rng);

}  // namespace benchmarks

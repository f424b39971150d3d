// Portfolio valuation core. For now only today's exchange rates.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace calc {

// Every month of the legacy monthly table that has a dollar rate.
inline constexpr const char* MONTH_RATE_SQL =
    "SELECT month, usdtry FROM monthly WHERE usdtry IS NOT NULL";

// Today's rates, lira per one unit of each currency.
struct FxSnapshot {
  double usdtry = 1.0;  // never 0: 1.0 when no dollar rate exists at all
  double eurtry = 1.0;  // the dollar's rate when no euro rate exists
  double eurusd = 1.0;  // eurtry / usdtry
  // TRY 1.0, USD, EUR, then every currency::EXTRA code in table order; an
  // extra currency without any rate holds 0.0.
  std::vector<std::pair<std::string, double>> rates;
  double gold_gram = 0.0;  // the METAL quote GOLD, lira per gram; 0.0 when missing
  bool ok = false;         // false when usdtry is 1.0 only for want of a rate

  // The entry of `cur` in `rates`, nullopt when the map lacks the code.
  std::optional<double> find(std::string_view cur) const;
};

// Today's rates from the FX quotes, else each currency's newest positive
// stored daily close. Reads only; database errors reach the caller.
FxSnapshot fx(db::Conn& conn);

// The entry `cur` of `f.rates`, or 1.0 when the map has no such code (an
// unknown code counts as lira). A code present with 0.0 gives 0.0.
double rate(const FxSnapshot& f, std::string_view cur);

}  // namespace calc

// ---- Trades and their walk ----------------------------------------------------
// The smallest part of the valuation core that the trade ledger stands on:
// effective trades, the cost walk, an asset's currency, the ETF set, the cost
// method and a plain positions table. Nothing here is shared between
// requests yet; every call reads the connection it is given, so a writer sees
// its own uncommitted rows.

namespace calc {

using json = nlohmann::ordered_json;

// "TRY" for TR and FN, a Eurobond's own currency ("USD" when none is known),
// "USD" for every other market.
std::string cur_of(db::Conn& conn, std::string_view market, std::string_view ticker);

// The stored trades of `market` (of `ticker` only, when given) as records of
// every column, ordered by date, a day's purchases before its sales, created,
// id; with later splits and bonus issues applied (`qty`, `price`), the stored
// values in `raw_qty`/`raw_price` and the product of ratios in `factor`.
// `today` (default checks::today()) bounds the actions applied.
std::vector<json> effective_trades(db::Conn& conn, std::string_view market,
                                   std::optional<std::string> today = std::nullopt,
                                   std::optional<std::string> ticker = std::nullopt);

// (market, ticker) pairs counted as exchange-traded funds.
std::set<std::pair<std::string, std::string>> etfs(db::Conn& conn);

// The setting cost_method: "avg" or "fifo" ("avg" for anything else).
std::string cost_method(db::Conn& conn);

// The walk of trade records in the given order, one cost book per investment
// account (`account_id`; one book when `pooled`).
struct Walk {
  double qty = 0.0;       // held over all books
  double cost = 0.0;      // cost of what is held
  double realized = 0.0;  // sum of the sales' realized gains
  std::vector<json> steps;  // copies with qty_after, avg_after, realized (and over)
};
Walk walk(const std::vector<json>& trades, std::string_view method = "avg", bool pooled = false);

// One market's holdings: {"open": [...], "closed": [...]}. Open records hold
// ticker, qty, cost_basis, avg_cost, price, value, pl, pl_pct, missing_price,
// realized, dividends, total_return, fees (when not zero) and weight; closed
// ones ticker, realized, dividends, total_return and fees (when not zero).
json positions(db::Conn& conn, std::string_view market);

}  // namespace calc

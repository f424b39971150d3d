// Portfolio valuation core. For now only today's exchange rates.
#pragma once

#include <optional>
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

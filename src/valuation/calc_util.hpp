// What the valuation core's own files share, and the flat trades that other
// whole-ledger walks read.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "valuation/calc.hpp"

namespace calc::detail {

// One effective trade with only what the walks read: equal in values and
// order to effective_trades(), without a JSON object per trade.
struct Eff {
  std::string ticker;
  std::string date;
  double qty = 0.0;
  double price = 0.0;
  double fee = 0.0;
  double tax = 0.0;
  bool income = false;
  Book::Acct account;
};

// Splits and bonus issues of one market up to `day` (inclusive), by ticker,
// oldest first.
using Actions = std::map<std::string, std::vector<std::pair<std::string, double>>, std::less<>>;
Actions actions(db::Conn& conn, std::string_view market, const std::string& day);
// The product of the ratios of the actions after both the trade's day and its
// adjusted_through day.
double factor(const Actions& acts, std::string_view ticker, std::string_view date, std::string_view adjusted);
// The day text effective trades are taken at.
std::string day_of(const std::optional<std::string>& today);
// The order every walk reads trades in.
inline constexpr const char* TRADE_ORDER = " ORDER BY date, qty<0, created, id";

// Every market's effective trades as of `day`, read in one pass.
using EffByMarket = std::map<std::string, std::vector<Eff>, std::less<>>;
EffByMarket eff_all(db::Conn& conn, const std::string& day);
// Every effective trade of `market` as of `today` (today when nullopt), in
// the order of effective_trades(); shared per data version.
std::shared_ptr<const std::vector<Eff>> eff_trades_shared(db::Conn& conn, std::string_view market,
                                                          std::optional<std::string> today = std::nullopt);
// Every market's, as of today; shared per data version.
std::shared_ptr<const EffByMarket> eff_all_shared(db::Conn& conn);

}  // namespace calc::detail

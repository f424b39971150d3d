// What one holding earned, from the money that went in and came out: its
// money-weighted return in each screen currency, its price growth, the split
// of its profit into a price part and a currency part, and every holding's
// profit in the other screen currencies with each entry at its own day's
// rate. Worked out from the ledger on demand; reads only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "money/fxrates.hpp"
#include "valuation/calc.hpp"

namespace holding {

using json = db::json;

// A dividend row's day: its pay date, else the 15th of its month (December
// without a month).
inline constexpr const char* NO_PAY_DATE =
    "COALESCE(NULLIF(pay_date,''), CAST(year AS TEXT) || '-' || printf('%02d', COALESCE(month, 12)) || '-15')";

// (day "YYYY-MM-DD", amount in the holding's currency): above 0 money put in.
using Flow = std::pair<std::string, double>;

// Purchases, sales (net of fee and tax), and dividends received, by (day,
// amount). Rewards are not money put in.
std::vector<Flow> flows(db::Conn& conn, std::string_view market, std::string_view ticker);
// What every purchase cost, fees included, in the holding's currency.
double invested(db::Conn& conn, std::string_view market, std::string_view ticker);
// {pct, annual, method, since, to, days, money_in, money_out, gain} with
// `value` today's value; null without a flow. `fl` replaces the holding's own
// flows (in the currency of `value`).
json mwr(db::Conn& conn, std::string_view market, std::string_view ticker, double value,
         std::optional<checks::Day> today = std::nullopt, const std::vector<Flow>* fl = nullptr);
// Screen currency -> {pct, annual} (null when not measurable), each flow at
// its own day's rate; an empty object without a flow.
json mwr_ccy(db::Conn& conn, std::string_view market, std::string_view ticker, double value,
             std::optional<checks::Day> today = std::nullopt);
// {annual, pct, since, start, price, days} from the close near `since` to
// `price`; null for bonds, under a year, or without a close within ten days.
json price_cagr(db::Conn& conn, std::string_view market, std::string_view ticker, const json& since,
                const json& price, std::optional<checks::Day> today = std::nullopt);
// Screen currency (other than the holding's) -> {pl, price, currency,
// cost_then, rate_approx}; an empty object without a priced position.
json split(db::Conn& conn, std::string_view market, std::string_view ticker, const json& pos);

// "TRY", "USD" and the pair's third currency when it has one.
std::vector<std::string> disps(db::Conn& conn);
// `amount` of `cur` in `disp` at the rates of `day`, and whether a rate was
// approximate.
std::pair<double, bool> at(const fxrates::Rates& r, double amount, std::string_view cur, std::string_view day,
                           std::string_view disp);
// Units of `disp` one unit of `cur` is worth today.
double now(const calc::FxSnapshot& f, std::string_view cur, std::string_view disp);

// Every holding's profit in each other screen currency at its entries' own
// days' rates. `rows` is keyed by (market, ticker), and by ("METAL", account
// id as text) for a precious-metal account; `summary` by market.
struct ThenValues {
  std::map<std::pair<std::string, std::string>, json, std::less<>> rows;
  json summary = json::object();
};
// Shared per data version inside read-only requests: never change it.
std::shared_ptr<const ThenValues> then_values(db::Conn& conn);

}  // namespace holding

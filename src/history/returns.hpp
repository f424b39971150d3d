// Money-weighted returns: the register of money added to and taken out of the
// portfolio, the one return equation every return figure uses, and the return
// of one period measured from the stored net-worth history points.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace returns {

using json = db::json;

// ---- The return equation ----------------------------------------------------------

// (days from the start of the period, amount): money put in positive, taken
// out negative, in the currency of the start and end values.
using Flows = std::vector<std::pair<double, double>>;

// The return of one period as a record with all five keys: `pct` (growth over
// the whole period as a fraction, null when the period has no length or no
// method answers), `gain` (v1 - v0 - the flows), `flows` (their sum),
// `method` ("money-weighted", the translated "Modified Dietz", or null) and
// `annual` (the yearly rate, only for periods longer than 365 days). Pure;
// never throws for ordinary numbers.
json measure(double v0, const Flows& flows, double v1, double days);

namespace detail {
// The growth over the period by bisection of the money-weighted equation, or
// nullopt when the log-growth range [-12, 12] holds no sign change. days > 0.
std::optional<double> solve(double v0, const Flows& flows, double v1, double days);
// The Modified Dietz rate, or nullopt when the weighted capital is 1e-9 or
// less. days > 0.
std::optional<double> dietz(double v0, const Flows& flows, double v1, double days);
}  // namespace detail

}  // namespace returns

namespace returns {

// ---- The money in and out register ---------------------------------------------

// The currency of each market's prices and trades; a market not listed counts
// as TRY.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> MKT_CUR = {
    {{"TR", "TRY"}, {"FN", "TRY"}, {"US", "USD"}, {"CR", "USD"}, {"EB", "USD"}}};
// The broker cash account kinds.
inline constexpr std::array<std::string_view, 2> BROKER_TYPES = {"TR_CASH", "US_CASH"};
// Net-worth history buckets whose value moves with the dollar, and with the lira.
inline constexpr std::array<std::string_view, 4> USD_LINKED = {"us", "eurobond", "crypto", "metals"};
inline constexpr std::array<std::string_view, 2> TRY_LINKED = {"tr", "funds"};

// One flow of money into (positive) or out of (negative) the portfolio, in
// lira and in dollars at its day's rates. `what` is "cash", "opening",
// "metal", "trade", "income", "fee" or "settled".
struct Flow {
  std::string date;  // "YYYY-MM-DD"
  double amount_try = 0.0;
  double amount_usd = 0.0;
  std::string what;
  bool operator==(const Flow&) const = default;
};
using Register = std::vector<Flow>;

// Every flow of the whole ledger, sorted by date (rows of one day in the
// order they were gathered). Shared between the read-only requests of one
// data version: callers must not change it.
std::shared_ptr<const Register> register_of(db::Conn& conn);

// TRY per unit of `currency` on `day` (1.0 for TRY), from one set of day
// rates of the connection made for the call. `conn` must outlive the function.
std::function<double(std::string_view currency, std::string_view day)> rates(db::Conn& conn);

}  // namespace returns

namespace returns {

// ---- The return of one period from the history points ------------------------------

// The first day of each fixed period for the calculation day `today`, in the
// order 1D, 1W, 1M, YTD, 1Y, ALL, as "YYYY-MM-DD"; "ALL" is `first` unchanged.
json starts(checks::Day today, const json& first = nullptr);

// One stored net-worth history point as returns read it: totals without that
// day's real estate (`pt`, `pu`), and what the private pension plans held
// (`bt`, `bu`), which the return leaves out too.
struct Point {
  std::string date;
  double total_try = 0.0, total_usd = 0.0;
  double bt = 0.0, bu = 0.0;
  double pt = 0.0, pu = 0.0;
};

// A private pension plan's value on a day (own savings plus the state
// contribution, in TRY), nullopt for a day it cannot value.
using PlanValue = std::function<std::optional<double>(std::string_view day)>;
// The day function of a plan's account; an empty function for a plan that has
// none (typed without fund codes), which is then counted at what was paid in.
using ValuePath = std::function<PlanValue(db::Conn& conn, int64_t account_id)>;

// The points worked out from the ledger dated strictly before `before`, in date
// order. `path` values the pension plans; without one every plan counts at
// what was paid in by the day. Reads only.
std::vector<Point> points(db::Conn& conn, std::string_view before, const ValuePath& path = {});

// The last point dated on or before `d`; the first point when all are later;
// nullptr when there are none. Points into `pts`.
const Point* on_or_before(const std::vector<Point>& pts, std::string_view d);

// TRY per unit of the currency pair's third currency on a day (never 0).
using ThirdRate = std::function<double(std::string_view day)>;

// One period's return from point `p` to `end_day` with the end values (already
// without the pension plans and counted real estate): {since, to, days, try,
// usd} and, only with `third`, `x` in the third currency. The register's
// flows after p's day and up to `end_day` are netted by day.
json one(const Register& reg, const Point& p, checks::Day end_day, double end_try, double end_usd,
         const std::optional<ThirdRate>& third = std::nullopt);

}  // namespace returns

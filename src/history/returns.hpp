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
#include <span>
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

// A day's net within this of zero is no flow: a purchase and the broker cash
// that paid for it leave rounding dust.
inline constexpr double NO_FLOW = 0.005;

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

namespace calc {
struct NetWorth;
struct Holdings;
}  // namespace calc

namespace returns {

// ---- Period and range returns -----------------------------------------------------

// Today's end value (TRY, USD): net worth without the pension plans and
// without counted real estate, the dollar side at today's rate.
std::pair<double, double> end_value(db::Conn& conn, const calc::NetWorth& nw);
// The real estate inside today's net worth, 0.0 while real estate does not count.
double prop_now(const calc::NetWorth& nw);
// The rate of the currency pair's third currency, nullopt for a TRY/USD pair.
// The function holds its own rates and may outlive `conn`.
std::optional<ThirdRate> third(db::Conn& conn);

// The six fixed periods {1D, 1W, 1M, YTD, 1Y, ALL} ending at today's value;
// an empty object without a stored point before today or without a dollar
// rate today. `nw` is today's net worth when the caller has it.
json periods(db::Conn& conn, std::optional<checks::Day> today = std::nullopt,
             const calc::NetWorth* nw = nullptr);
// The return from the point on or before `start` to `end` (today's value
// when `end` is empty, today or later, else the point on or before it);
// null when it cannot be measured.
json between(db::Conn& conn, std::string_view start, std::string_view end = {},
             std::optional<checks::Day> today = std::nullopt);

// ---- Money in and out by day and month ------------------------------------------

// Every register row dated after `since` and up to `to` (text order). The
// rows stay where they are: the span points into `reg`.
std::span<const Flow> rows_between(const Register& reg, std::string_view since, std::string_view to);

// One day's net amounts.
struct DayNet {
  std::string day;
  double t = 0.0, u = 0.0;
  bool operator==(const DayNet&) const = default;
};
// The rows netted by day, ascending, without the days whose TRY net lies
// within 0.005 of zero.
std::vector<DayNet> daily(std::span<const Flow> rows);

// One day's net flow with the parts that are no money added or taken out:
// opening values, and income kept outside the ledger (zero or negative).
struct DaySplit {
  double t = 0.0, u = 0.0;
  double open_t = 0.0, out_t = 0.0;
  double open_u = 0.0, out_u = 0.0;
};
// Every day of the rows in the order of its first row, none left out.
std::vector<std::pair<std::string, DaySplit>> split(std::span<const Flow> rows);

// Money added and taken out by month from the month of `start` to that of
// `end` (empty for today): {month, in_try, out_try, in_usd, out_usd,
// kept_try, kept_usd}, oldest first. Counts days after `start` up to `end`.
json monthly_flows(db::Conn& conn, std::string_view start, std::string_view end = {});

// ---- Income and opening values ------------------------------------------------------

// Income received (dividends and coupons after withholding, deposit interest,
// staking rewards) at their days' rates, by date; `what` names the kind.
std::vector<Flow> income_list(db::Conn& conn);
// Opening values that the register does not carry: a pension plan's value on
// the day it joined the ledger and counted property's opening entries; `what`
// "opening". `path` values the plans as for points().
std::vector<Flow> outside_openings(db::Conn& conn, std::optional<checks::Day> today = std::nullopt,
                                   const ValuePath& path = {});
// Every opening value entered, summed by day, ascending.
std::vector<DayNet> openings(db::Conn& conn);

// ---- Liquid assets ------------------------------------------------------------------

// Whether a holdings row (kind, balance_bucket, bucket) is cash at a broker.
bool broker_cash(const json& row);
// Money usable at short notice: {try, usd, share, parts}; parts "deposits",
// "broker" and "money_market" in the order of their first rows. Works out
// what it is not given; never changes `h`.
json liquid(db::Conn& conn, const calc::NetWorth* nw = nullptr, const calc::Holdings* h = nullptr);

// ---- Net-worth change explained -------------------------------------------------------

// The share (0 to 1) of today's cash accounts held in other currencies than TRY.
double cash_usd_share(db::Conn& conn);
// Why net worth moved from the point on or before `start` to `end` (today
// when empty or later): {since, to, approx, rates, pair_rates, split_known,
// try, usd}; null when the range cannot be explained. Both ends are after
// the debts net worth counts.
json explain(db::Conn& conn, std::string_view start, std::string_view end = {},
             std::optional<checks::Day> today = std::nullopt);

}  // namespace returns

namespace returns {

// ---- The net-worth line -----------------------------------------------------------

// Gives each point `op_try` and `op_usd`: the opening values of every day up
// to and including the point's day. `points` is in date order.
void add_openings(json& points, const std::vector<DayNet>& openings);

}  // namespace returns

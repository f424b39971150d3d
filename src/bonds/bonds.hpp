// Eurobonds: each bond's terms, its typed prices and quote, the yield and
// rate-of-return solvers, and the figures of the bond panel.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bonds/coupons.hpp"
#include "core/db.hpp"

namespace bonds {

using json = db::json;
using Day = checks::Day;

// The coupon calendar under this module's name as well.
using coupons::accrued_fraction;
using coupons::coupon_dates;
using coupons::period_fraction;

// ---- Terms and typed prices (writes take the request's connection) ----------

// The stored terms (`BondTerms`) of `ticker` as stored, or null.
json get_bond(db::Conn& conn, std::string_view ticker);
// The bond form's object cleaned into `BondTerms`, or a refusal. Writes nothing.
json validate_bond(const json& b);
// Typed prices newest first as {date, price}, a newer quote in front.
json prices(db::Conn& conn, std::string_view ticker);
// Refuses a typed bond price (a fraction of par) that is not above 0 and at
// most 3: a figure past 300 % of par can only be a slip, such as a
// percentage typed where a fraction is kept.
void check_price(double price);
// Enters or corrects one day's price (a fraction of par) and re-quotes, in one
// committed transaction; every check comes before the first write.
json set_price(db::Conn& conn, const json& ticker, const json& day, const json& price,
               const json& old_day = nullptr, std::optional<Day> today = std::nullopt);
// Deletes one day's price and re-quotes; refused, with nothing written, when
// neither a price nor the quote is of that day.
json delete_price(db::Conn& conn, const json& ticker, const json& day);
// A strict "YYYY-MM-DD" day; std::invalid_argument for anything else.
Day parse_day(const json& s);

// ---- Solvers (no state, any thread) --------------------------------------------

// Yield to maturity, compounded `freq` times a year, solved against the dirty
// price; nullopt when no yield between -90 % and 1000 % fits.
std::optional<double> ytm(std::optional<double> price, double coupon, int freq, Day maturity, Day today,
                          std::string_view currency = "USD");
// Yearly rate of return of dated signed amounts; nullopt when none between
// -99 % and 10000 % fits or the flows are not of both signs.
std::optional<double> xirr(const std::vector<std::pair<Day, double>>& flows);

// ---- Bond panel -------------------------------------------------------------------

// Price, coupons received, accrued interest, XIRR, yields and the next coupon
// of one bond (`ticker` as stored). Reads only.
json analytics(db::Conn& conn, std::string_view ticker, std::optional<Day> today = std::nullopt);

// ---- Definitions ---------------------------------------------------------------------

// Every defined bond by maturity, earliest first: its stored terms (currency
// "USD" when none), `held` (an open Eurobond position has the code) and the
// figures of analytics() without `bond`. Reads only.
json listing(db::Conn& conn, std::optional<Day> today = std::nullopt);
// Checks the bond form with validate_bond() and writes the definition in one
// committed transaction, replacing a stored one with the same code whole.
// {ok, ticker}.
json save_bond(db::Conn& conn, const json& b);
// Deletes the definition of `ticker` (upper-cased) in one committed
// transaction; the bond's trades, prices, quote and coupons stay. {ok}.
json delete_bond(db::Conn& conn, std::string_view ticker);

namespace detail {
// The bond's quote {price, ts}, or null.
json quote(db::Conn& conn, std::string_view tk);
// Brings the quote in line with the newest typed price, never keeping one of
// day `gone`; the bond's price afterwards, or null. Does not commit.
json requote(db::Conn& conn, std::string_view tk, std::optional<std::string> gone = std::nullopt);
// `s` with a-z made A-Z: codes and ISINs are ASCII.
std::string upper(std::string_view s);
// The first `n` characters (code points) of `s`.
std::string cut(std::string_view s, size_t n);
}  // namespace detail

}  // namespace bonds

// The exchange rate of a past day: the one rule every page and calculation
// uses to convert an amount of some day. Rates are lira per one unit.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "valuation/calc.hpp"
#include "core/db.hpp"

namespace fxrates {

// How many calendar days after a stored daily rate it still stands for a day
// without one.
inline constexpr int LOOKBACK = 10;

// Yearly average lira per dollar, used only by usd_guess.
inline constexpr std::array<std::pair<int, double>, 21> USD_YEARLY{{
    {2005, 1.34}, {2006, 1.43}, {2007, 1.3},  {2008, 1.3},   {2009, 1.55}, {2010, 1.5},
    {2011, 1.67}, {2012, 1.79}, {2013, 1.9},  {2014, 2.19},  {2015, 2.72}, {2016, 3.02},
    {2017, 3.64}, {2018, 4.81}, {2019, 5.67}, {2020, 7.0},   {2021, 8.89}, {2022, 16.55},
    {2023, 23.74}, {2024, 32.8}, {2025, 39.4},
}};

// A rate and whether it is approximate: carried over from today (or, in
// usd_guess, a year's average) rather than the day's own or its month's.
using Answer = std::pair<double, bool>;

// An amount converted at the rates of its day.
struct Both {
  double lira;
  double usd;
  bool approx;
};

// The rate of any account currency on any day. A day is "YYYY-MM-DD" text;
// only its first ten characters count, so a longer stamp stands for its day.
// The constructor reads today's rates, the daily series of every currency of
// the table and the monthly dollar rates; afterwards the object holds no
// connection, so it may outlive the one it was made with and be asked from
// several threads at once. Rates stored after it was made are not seen.
class Rates {
 public:
  // Database errors reach the caller.
  explicit Rates(db::Conn& conn);

  // Today's dollar and euro rates (never 0 for the dollar).
  double u() const { return u_; }
  double e() const { return e_; }

  // The dollar: the day's stored rate or one of up to LOOKBACK days before,
  // else the month's rate (neither approximate), else today's (approximate).
  Answer usd(std::string_view day) const;
  // As usd, but an approximate day takes its year's USD_YEARLY average when
  // the table has that year.
  Answer usd_guess(std::string_view day) const;
  Answer eur(std::string_view day) const { return rate("EUR", day); }
  // Any currency. TRY is (1.0, false); USD is usd(day); every other takes its
  // own stored rate near the day, else the day's dollar rate times today's
  // cross rate against the dollar, always approximate. A code outside the
  // table, or one with no rate at all, gives (0.0, true).
  Answer rate(std::string_view cur, std::string_view day) const;
  // `amount` of `cur` in lira and in dollars at the day's rates; approximate
  // when either rate used is.
  Both both(double amount, std::string_view cur, std::string_view day) const;

 private:
  struct Series {
    std::vector<int32_t> days;  // day numbers, ascending
    std::vector<double> vals;
  };
  const Series* series(std::string_view cur) const;
  Answer usd_uncached(std::string_view day) const;
  Answer rate_uncached(std::string_view cur, std::string_view day) const;
  Answer memo(std::string_view cur, std::string_view day, bool dollar) const;

  double u_ = 1.0;
  double e_ = 1.0;
  calc::FxSnapshot now_;
  // Filled in the constructor, read-only afterwards.
  std::vector<std::pair<std::string, Series>> series_;
  std::unordered_map<std::string, double> month_;
  // Guarded by mu_; only gains entries. Two threads that work out the same
  // key store equal answers, so the work is done outside the lock.
  mutable std::mutex mu_;
  mutable std::unordered_map<std::string, Answer> memo_;
};

namespace detail {
// The value of `vals` standing for `day` in the dated series, if any: the last
// stored day on or before it, when at most LOOKBACK days before.
std::optional<double> near(const std::vector<int32_t>& days, const std::vector<double>& vals,
                           std::string_view day);
// Day number of the "YYYY-MM-DD" beginning of `s`; nullopt when it has none.
std::optional<int32_t> day_number(std::string_view s);
}  // namespace detail

}  // namespace fxrates

// Interest of cash accounts with deposit terms, worked out day by day from the
// account's own entries. Reads only; nothing here writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace deposits {

using Day = checks::Day;
using json = db::json;

// The divisor of a yearly rate, leap years included.
inline constexpr int YEAR = 365;

// The terms of one account as the interest reads them.
struct Terms {
  int64_t account_id = 0;
  std::string start;     // "YYYY-MM-DD"
  std::string maturity;  // "YYYY-MM-DD"
  double rate = 0.0;         // yearly, a fraction
  double withholding = 0.0;  // share withheld as tax
  bool renews = false;
  double free = 0.0;  // balance that earns nothing
  bool daily = false;
};
// A deposit_terms row (or a row joining it); a missing or non-number `free`
// or `daily` counts as none.
Terms terms_of(const db::Row& r);

// One entry of an account: its stored date text, amount and kind.
struct Entry {
  std::string date;
  double amount = 0.0;
  std::string kind;
};

// Every entry of one account by date and id, read once so that many days can
// be asked about without a query each.
class Book {
 public:
  Book() = default;
  Book(db::Conn& conn, int64_t account_id);
  explicit Book(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Gross interest from `start` (inclusive) to `upto` (exclusive) at `rate` a
// year on each day's closing balance less `free`, never below zero.
double accrued(const Book& book, double rate, Day start, Day upto, double free = 0.0);
double accrued(db::Conn& conn, int64_t account_id, double rate, Day start, Day upto, double free = 0.0);

// (gross, net) of daily compounding from the terms' start to `upto`.
std::pair<double, double> compounded(const Book& book, const Terms& t, Day upto);

// Net interest the running period has earned by `day` and that is not booked
// yet, never below zero; with `roll` a deposit that renews keeps earning over
// the rolled periods.
double earned_on(const Book& book, const Terms& t, Day day, bool roll = true);
double earned_on(db::Conn& conn, const Terms& t, Day day, bool roll = true);

// A confirmed period: start, maturity and the net interest booked.
struct ClosedPeriod {
  Day start;
  Day maturity;
  double amount;
};
// Account id -> its confirmed periods, read back from their interest entries.
std::map<int64_t, std::vector<ClosedPeriod>> closed_periods(db::Conn& conn);

// The part of a confirmed period's booked interest earned by `day`, spread
// over the period by the balance held each day; 0.0 outside every period.
double closed_on(const Book& book, const std::vector<ClosedPeriod>& periods, Day day);
double closed_on(db::Conn& conn, int64_t account_id, const std::vector<ClosedPeriod>& periods, Day day);

}  // namespace deposits

namespace deposits {

// Deposits with interest switched on as the holdings page reads them, one
// record per deposit whose account exists, earliest maturity first:
// account_id, label, account_type, currency, balance, rate,
// withholding_rate, start, maturity, days, days_left, matured,
// accrued_gross, earned, gross, withholding, net, snoozed, booked, renews,
// next, free, daily. Estimates; reads only.
db::json status(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);

}  // namespace deposits

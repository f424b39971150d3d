// Net-worth history: the days it has points on, the value of every bucket on
// each of them worked out from the ledger, the stored copy of those points
// (kept current by the background rebuild) and the reads the pages make.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "ledger/accounts.hpp"
#include "valuation/calc.hpp"

namespace rebuild {

using json = db::json;
using Day = checks::Day;

// ---- History days and dated series ------------------------------------------------

namespace detail {
// Days since 1970-01-01 of a "YYYY-MM-DD" text (its first ten characters) or a
// calendar date.
int32_t day_number(std::string_view s);
int32_t day_number(Day d);
}  // namespace detail

// Every weekday of this many most recent days gets a point.
inline constexpr int DAILY_DAYS = 400;

// The first day of the ledger ("YYYY-MM-DD"): the earlier of the first trade
// and the first account entry; nullopt when there is neither.
std::optional<std::string> first_date(db::Conn& conn);

// The history days from `start` to `today`, ascending, each once: `start`,
// every Friday after it, every 31 December in between, every weekday of the
// last DAILY_DAYS days, and `today`.
std::vector<Day> days_of(Day start, Day today);

// Dated values, each looked up as the last one on or before a day. Built once;
// never changed afterwards, so it may be read from any thread.
class Series {
 public:
  using Pairs = std::vector<std::pair<std::string, std::optional<double>>>;
  Series() = default;
  // Sorted by date here; the dates are "YYYY-MM-DD".
  explicit Series(Pairs pairs);
  // The value of the last date on or before `day` (also a stored null); with
  // nothing on or before it, the first value when it lies at most
  // `forward_days` days after `day`; else nullopt.
  std::optional<double> at(std::string_view day, int forward_days = 0) const;
  // The same with the day as detail::day_number gives it.
  std::optional<double> at(int32_t day, int forward_days = 0) const;
  // The same for days asked in ascending order: `pos` (0 at first) keeps
  // where the last lookup ended, so a walk over the days reads each value
  // about once.
  std::optional<double> at(int32_t day, size_t& pos, int forward_days = 0) const;
  // Adds a value after every stored one (`day` later than the last); for
  // building from rows already in date order.
  void append(int32_t day, std::optional<double> value);
  // Puts appended values in day order, equal days keeping their order.
  void sort();
  bool empty() const { return d_.empty(); }
  size_t size() const { return d_.size(); }

 private:
  std::optional<double> value(size_t upto, int32_t day, int forward_days) const;
  std::vector<int32_t> d_;  // days since 1970-01-01, ascending
  std::vector<double> v_;   // NaN where the stored value is null
};

// ---- History points ------------------------------------------------------------

// The nine net-worth buckets, in the order every point lists them.
inline constexpr const std::array<std::string_view, 9>& BUCKETS = calc::BUCKETS;
// Market code -> bucket, in the order the markets are walked.
inline constexpr const std::array<accounts::Pair, 5>& MKT_BUCKET = accounts::MKT_GROUP;
// Account kind -> bucket for an account no asset group claims; metal kinds go
// to "metals", any other kind to "cash".
inline constexpr std::array<accounts::Pair, 9> ACC_BUCKET = {{{"TR_CASH", "tr"},
                                                              {"US_CASH", "us"},
                                                              {"BOND_USD", "eurobond"},
                                                              {"BOND_OTHER_TRY", "eurobond"},
                                                              {"CRYPTO_USD", "crypto"},
                                                              {"BES", "retirement"},
                                                              {"US_RET", "retirement"},
                                                              {"RET", "retirement"},
                                                              {"PROPERTY", "property"}}};
// Grams per troy ounce.
inline constexpr double OZ = metals::OZ;

// One day of the history: every bucket's value in TRY (in BUCKETS order) and
// the day's TRY per USD (never 0). `approx` is set when an account was left
// out for want of a rate of its currency.
struct BucketPoint {
  std::string day;
  std::array<double, 9> val{};
  double usd = 0.0;
  bool approx = false;
  double total() const;
};

// Label refs: "h:MARKET/TICKER" for a market holding, "a:KEY" for an account
// (its balances id, or TR_CASH / US_CASH for broker cash still to be made).
using Refs = std::set<std::string>;

// Values the ledger on every history day up to `today` (default
// checks::today()), only the holdings and accounts of `only` when given.
// Reads only; database errors reach the caller.
std::vector<BucketPoint> points(db::Conn& conn, std::optional<Day> today = std::nullopt,
                                const std::optional<Refs>& only = std::nullopt);

// ---- Rebuild, signature and staleness ---------------------------------------------

// SHA-1 (40 lower-case hex digits) over what feeds the history now. Only ever
// compared with digests of this process.
std::string signature(db::Conn& conn);

// Rebuilds the stored history when its digest moved since the last check of
// this database; true when stored points changed or older snapshots were set
// aside. Commits its own writes. For the background job.
bool ensure(db::Conn& conn);

// Sets older snapshots aside, works the points out and replaces every stored
// ledger point when any differs by more than 0.001 TRY. Gives 0 when nothing
// was written, else the number of new points (1 when there are none) or of the
// snapshots set aside. Commits its own writes; a failed write leaves the
// stored points as they were.
int64_t rebuild(db::Conn& conn, std::optional<Day> today = std::nullopt);

// True while a ledger change of the open file waits for the history rebuild:
// the revision moved since the last check and a rebuild job waits or runs.
bool stale(db::Conn& conn);

// Forgets every digest checked, so the next ensure works everything out again
// (after the database was replaced), and the stored closes kept. Any thread.
void forget_checked();

namespace detail {
// Forgets the stored closes kept from the last full read. Any thread.
void forget_series();
// The counter that moves with every change of the stored closes (the
// comparison series aside).
int64_t prices_rev(db::Conn& conn);
}  // namespace detail

// Records `rev` as the ledger revision the stored points of `path` were built
// at, unless one is recorded already. Any thread.
void note_ledger_at(const std::string& path, int64_t rev);
// The revision recorded for `path`, if any. Any thread.
std::optional<int64_t> ledger_at(const std::string& path);
// Sets the record after a check. Any thread.
void set_ledger_at(const std::string& path, int64_t rev);

// ---- Reading the history ----------------------------------------------------------

// The stored points in date order as records {date, total_try, total_usd,
// tr_stock_value, bist100, source, buckets}, ending with today's live point
// when rates are known. Read afresh on every call.
json history(db::Conn& conn, std::optional<Day> today = std::nullopt);

// The history line of the holdings and accounts `refs` selects, worked out
// from the ledger and ending with today's live value. Shared between the
// read-only requests of one data version: callers must not change it.
std::shared_ptr<const json> history_for(db::Conn& conn, const Refs& refs, std::optional<Day> today = std::nullopt);

}  // namespace rebuild

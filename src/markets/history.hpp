// The price history store: one close per series per day in the series' own
// unit, which series are wanted and when each is fetched, the backfill from
// the price server, today's point, split rescaling and the reads.
//
// Operations that change data for a caller (rescale, forget, record_today)
// run inside the caller's transaction; backfill, sync_trade_prices and
// rebase commit their own short transactions. No network call runs while a
// transaction is open.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "prices/providers.hpp"

namespace history {

using json = db::json;
using Day = checks::Day;
// A local date and time without zone.
using Now = std::chrono::local_seconds;
using Key = std::pair<std::string, std::string>;  // (market, symbol)
using Points = providers::Points;

// ---- Constants ------------------------------------------------------------------
inline const std::vector<std::string> MARKETS = {"TR", "US", "CR"};
inline constexpr int RETRY_MINUTES = 60;
inline constexpr int SLACK_DAYS = 10;
inline const std::map<std::string, int> REACH_DAYS = {{"FN", 1826}};
inline constexpr int CHART_DAYS = 366;
inline const std::set<std::string> CHART_MARKETS = {"TR", "US", "CR", "FN", "PF"};
inline constexpr int CLOSED_DAYS = 7;
inline constexpr int STARTS_DAYS = 7;
inline constexpr size_t CHUNK = 8;
inline constexpr int REBASED_KEEP = 200;
inline constexpr int MAX_GAP = 7;
inline constexpr int SPARK_DAYS = 90;

// ---- Days and the clock ----------------------------------------------------------
Day add_days(Day d, int n);
// Whole days from `a` to `b` (b − a).
int days_between(Day a, Day b);
// The calculation day.
Day _today();
// The computer's local date and time.
Now _now();
Day day_of(Now n);
// "YYYY-MM-DDTHH:MM:SS" read as a local time; nullopt when it does not read.
std::optional<Now> read_stamp(const std::string& s);
std::string stamp_text(Now n);
// TR and US prices seen on a weekend belong to the Friday before.
Day trading_day(const std::string& market, Day day);

// ---- Wanted series ------------------------------------------------------------------
std::map<Key, Day> wanted(db::Conn& conn);
// Assets of TR, US, CR and FN that have trades and are not held now.
std::set<Key> closed(db::Conn& conn);

// ---- The daily plan ---------------------------------------------------------------
struct Coverage {
  std::string first;
  std::string last;
  int64_t days = 0;
};
struct PlanEntry {
  std::string market;
  std::string ticker;
  Day start;
  bool operator==(const PlanEntry&) const = default;
};
std::map<Key, Coverage> coverage(db::Conn& conn);
// The ph_tried map; unreadable text gives an empty object.
json _tried(db::Conn& conn);
std::optional<std::string> starts_late(const json* t, Day first, const Coverage* c,
                                       std::optional<Day> today = std::nullopt);
std::vector<PlanEntry> plan(db::Conn& conn, std::optional<Now> now = std::nullopt, bool force = false);
bool due(db::Conn& conn, std::optional<Now> now = std::nullopt);

// ---- The source chain and the backfill ----------------------------------------------
struct FetchOutcome {
  std::string market;
  std::string ticker;
  std::optional<std::string> source;
  std::optional<Points> points;
  std::optional<std::string> error;
};
// Asks the series' sources in order and keeps the answer reaching furthest
// back. Ordinary errors become text; anything else (the job queue's signals)
// passes through.
FetchOutcome _fetch(const PlanEntry& job);

struct BackfillResult {
  int ok = 0;
  int failed = 0;
  int64_t points = 0;
  json errors = json::array();
  json to_json() const;
};
using Progress = std::function<void(int, int)>;
BackfillResult backfill(db::Conn& conn, bool force = false, std::optional<Now> now = std::nullopt,
                        const Progress& progress = nullptr,
                        const std::optional<std::vector<std::string>>& markets = std::nullopt);

// ---- Today's point and trade prices ------------------------------------------------
// Today's points from the quotes; inside the caller's transaction.
int record_today(db::Conn& conn, std::optional<Day> today = std::nullopt);
// Fund prices typed on trades as "trade" points; commits.
void sync_trade_prices(db::Conn& conn);

// ---- Reads ---------------------------------------------------------------------------
std::vector<std::pair<std::string, double>> series(db::Conn& conn, const std::string& market,
                                                   const std::string& ticker,
                                                   const std::optional<std::string>& since = std::nullopt);
std::optional<double> day_change(db::Conn& conn, const std::string& market, const std::string& ticker,
                                 const json& price, const json& ts, int max_gap = MAX_GAP);
std::optional<double> fund_day_change(db::Conn& conn, const std::string& ticker, const json& price,
                                      std::optional<Day> today = std::nullopt, int max_gap = MAX_GAP);
// `r` a holdings row: market, ticker, price, price_source, price_ts.
std::optional<double> holding_day_change(db::Conn& conn, const json& r);
std::map<Key, std::vector<double>> sparks(db::Conn& conn, int days = SPARK_DAYS,
                                          std::optional<Day> today = std::nullopt);

// ---- Splits and refills ----------------------------------------------------------------
bool rescale(db::Conn& conn, const std::string& market, const std::string& ticker, const std::string& day,
             const json& ratio, bool removed = false);
void forget(db::Conn& conn, const std::string& market, const std::string& ticker);
std::vector<Key> rebase(db::Conn& conn, std::optional<Day> today = std::nullopt);

// ---- Coverage summary ---------------------------------------------------------------------
json summary(db::Conn& conn);

namespace detail {
// Test hook: where a series' sources come from; nullptr goes back to the
// network layer's chain.
using ChainFn = std::function<providers::Chain<Points>(const std::string&, const std::string&, const std::string&)>;
void set_chain(ChainFn fn);
}  // namespace detail

}  // namespace history

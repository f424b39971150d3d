// The dividend history of the stocks held: its refresh through the dividend
// sources, the change events noticed on the way, and when it is due.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace divs {

using json = db::json;
using Pair = std::pair<std::string, std::string>;  // (market, ticker)

// Days back within which a US payment without a pay date makes the refresh
// look the pay date up.
inline constexpr int PAY_FILL_DAYS = 120;
// The largest move of an ex-date that still counts as the same payment.
inline constexpr int MOVE_WINDOW = 45;
// An amount changes when it moves by more than this share of the stored one.
inline constexpr double AMOUNT_TOLERANCE = 0.005;

struct RefreshResult {
  int ok = 0;      // a source answered
  int none = 0;    // every source said the stock pays nothing
  int failed = 0;  // no source answered
  int events = 0;  // dividend rows written
  json to_json() const;
};

// Fetches the dividends of every TR and US stock held (or only those of
// `only` that are held) on the fetch pool and writes them, the fetch log,
// the change events and the refresh stamps in one transaction. `progress`
// may stop the refresh by throwing; nothing is written then.
RefreshResult refresh_history(db::Conn& conn, const std::optional<std::vector<Pair>>& only = std::nullopt,
                              const std::function<void(int, int)>& progress = {});

// True when the daily refresh is due: never done, done a day or more ago,
// or its stamp does not read.
bool refresh_due(db::Conn& conn, std::optional<db::LocalTime> now = std::nullopt);

// Stocks held whose dividends were never asked for: US first, then TR.
std::vector<Pair> new_tickers(db::Conn& conn);

// The pay dates a US answer lacks for recent payments, taken from the
// public dividend list; the events unchanged when that fails.
json fill_pay(const std::string& market, const std::string& ticker, const std::string& name, const json& events);

// A source's events with every event that is no real payment left out: an
// ex-date that is no day, an amount that is not a finite number at or above
// zero. A pay date that is no day is taken as unknown.
json clean(const json& events);

// Notes announced, changed, moved and withdrawn payments ahead of the
// stored ones as alert events, deleting the rows that moved or left. An
// empty answer says nothing and changes nothing. Inside the caller's
// transaction; does not commit.
void note_changes(db::Conn& conn, const std::string& market, const std::string& ticker, const json& events,
                  const std::string& now);

}  // namespace divs

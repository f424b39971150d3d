// The BIST and US sector lists kept on this device, read by background jobs
// that pages kick, and the sector maps built from them. A page never waits
// on a source: it kicks the job and answers from the tables.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/db.hpp"
#include "prices/sources.hpp"

namespace sectors {

using json = db::json;

inline constexpr int SECTOR_DAYS = 7;
inline constexpr int US_MINUTES = 15;
// The source of the US list's prices when they did not come from the quote
// feed; the US map's default for us_moves_src.
inline constexpr const char* NASDAQ_LABEL = providers::NASDAQ_SITE;

// What a kick knows of a list's last read. Guarded by the module's lock.
struct FetchState {
  std::optional<std::string> tried;  // local stamp of the kick that asked last
  std::optional<std::string> error;  // the last failed read's text, 200 chars
};

// Newest stamp of a list, null when it is empty.
json sectors_ts(db::Conn& conn);
json us_ts(db::Conn& conn);
// The bist_sectors row of `symbol` (exact match) keyed by column, or null.
json bist_row(db::Conn& conn, const std::string& symbol);

// US code -> (last price, previous close).
using Moves = std::map<std::string, std::pair<double, double>>;
// Reads the BIST list (or takes `given`, a code -> record map already read)
// and replaces bist_sectors in one transaction; the number stored. Refuses a
// list that shrank below half of 20 or more stored rows.
int refresh_sectors(db::Conn& conn, const std::optional<json>& given = std::nullopt);
// Reads the US list (or takes `given`), applies the day moves and replaces
// us_sectors with us_moves_src in one transaction; the number stored.
int refresh_us(db::Conn& conn, const std::optional<json>& given = std::nullopt,
               const std::optional<Moves>& moves = std::nullopt);

// True while the list's job waits or runs; asks for it when the list is
// stale and no kick asked within the wait. Never waits on the job.
bool sectors_kick(db::Conn& conn);
bool us_kick(db::Conn& conn);
// The jobs "sectors" and "us_sectors" (any other name reads the US list).
// `progress` is the job runner's callback; its signals pass untouched. The
// short message in the language in use.
std::string run_sectors(db::Conn& conn, const std::string& job,
                        const std::function<void(int, int)>& progress = nullptr);

// Explore's sector maps, answered from the tables with the state of the
// list's read. `retry` frees a held-back list when its job is idle.
json bist_map(db::Conn& conn, bool retry = false);
json us_map(db::Conn& conn, bool retry = false);
// A BIST sector name with its known misspellings mended; "" for null.
std::string spelled(const json& sector);

namespace detail {
FetchState state(const std::string& job);
// Test hook: both states back to a fresh process.
void reset();
}  // namespace detail

}  // namespace sectors

// Price and daily-history problems as Settings shows them, and the report
// of them the person may send to the maker.
#pragma once

#include <functional>
#include <string>

#include "core/db.hpp"
#include "prices/prices.hpp"

namespace problems {

using json = prices::json;

inline constexpr const char* KEY = "last_problem_report";
inline constexpr int SAME_DAYS = 7;
inline constexpr int GAP_MINUTES = 60;
// History that starts within this many days of the first purchase is complete.
inline constexpr int SLACK_DAYS = 10;
inline constexpr size_t MAX_MESSAGE = 4000;

// {problems, offline, sent, wait}: the failed prices of the last refresh,
// then the holdings whose daily history failed. Reads only.
json listing(db::Conn& conn);

// Sends one message record {kind, message, reply}; answers {ok, ...}.
using Send = std::function<json(const json&)>;

// Sends the list through `send` unless it is empty, offline only, already
// sent this week or a report went less than an hour ago (each a refusal).
// Marks an accepted report (commits). Returns the sender's answer.
json report(db::Conn& conn, const Send& send);

namespace detail {
// True when `ticker` has trades in no market but `market`.
bool own_ticker(db::Conn& conn, const std::string& market, const std::string& ticker);
// The newest failed history fetch of this series, or null.
json last_error(db::Conn& conn, const std::string& market, const std::string& ticker);
// One entry's report line.
std::string line(const json& p);
// SHA-1 of the sorted "kind MARKET:TICKER" lines, lower-case hex.
std::string sig(const json& ps);
}  // namespace detail

}  // namespace problems

// Company facts of BIST and US codes, kept in company_facts and looked up
// again a day after a success or an hour after a failure. A failed look
// never loses the facts kept before.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/db.hpp"

namespace fundamentals {

using json = db::json;

inline constexpr double DAY = 86400;
inline constexpr double RETRY = 3600;
inline constexpr int SECTOR_DAYS = 7;
inline constexpr int US_MINUTES = 15;
inline constexpr const char* FIELDS[] = {
    "name",   "kind",       "currency", "sector",         "industry", "country", "employees", "website",
    "market_cap", "pe",     "forward_pe", "pb",           "dividend_yield", "beta", "low52",  "high52",
    "total_assets", "expense_ratio", "category", "family", "holdings", "sectors", "mix"};

// Local time now as "YYYY-MM-DDTHH:MM:SS".
std::string _now();
// Seconds from the local stamp `ts` to now; infinity when it does not read
// as a local date and time (null, malformed, or with a zone).
double _age(const json& ts);
// The code as the public quote source writes it: THYAO.IS, BRK-B.
std::string yahoo_code(const std::string& market, const std::string& symbol);
// True for a code of ASCII capitals, digits, dots and hyphens.
bool valid_code(const std::string& symbol);
// (facts, sources) from the sources; raises when none answers.
std::pair<json, json> fetch(const std::string& market, const std::string& symbol);
// fetch(), or (null, the error's text). Never raises.
std::pair<json, json> _try(const std::string& market, const std::string& symbol);
// {ts, ok, message, facts, sources} of the kept row, or null.
json stored(db::Conn& conn, const std::string& market, const std::string& symbol);
bool due(const json& row);
// The kept row, looked up again first when `refresh` and due. Refuses a
// code that valid_code() does not take.
json facts(db::Conn& conn, const std::string& market, const std::string& symbol, bool refresh = true);
bool jobs_active(const std::string& job);

// The position rows of TR, US and FN from the shared holdings table.
db::json _held_rows(db::Conn& conn);
// What the person holds of one TR or US stock directly and through the ETFs
// they hold, looked through by each ETF's top holdings. With `refresh`, due
// ETF facts are fetched first (four at a time, no transaction open) and
// written in one transaction on `conn`.
json overlap(db::Conn& conn, const std::string& market, const std::string& symbol, bool refresh = true);
// The sorted codes among an ETF's top holdings that the person holds.
json _mine(db::Conn& conn, const json& f);
// The asset window's company block of a TR or US code; refuses other markets.
json company(db::Conn& conn, const std::string& market, const std::string& symbol);

namespace detail {
// Test hook: the clock's local stamp; empty goes back to the clock.
void set_now(const std::string& stamp);
}  // namespace detail

}  // namespace fundamentals

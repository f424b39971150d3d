// The public web sources asked directly when no price server is in use:
// quotes, day rates, fund prices, coin prices, daily history and dividends,
// each from the source's own documented interface. Every function here makes
// its requests through the network layer (providers::http_get and friends),
// so the guard, the busy waits and the background retry apply, and fails with
// ProviderError (NoData when the source answered with nothing).
//
// Every function is safe to call from any thread; the only state is the
// shared tables of providers.hpp and the cookie jars of the sessions.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prices/providers.hpp"

namespace providers {

// ---- Hosts ----------------------------------------------------------------------

// Each public source's scheme and host, by the source's short name. The paths
// stand with each fetcher.
extern const std::vector<std::pair<std::string, std::string>> HOSTS;

// The address of `path` on source `source`'s host. When a stand-in base is
// set (tests, the self-test against a fake), the address is that base, "/",
// the source's host name and the path, so one stand-in serves every source.
std::string web_url(std::string_view source, std::string_view path);

// ---- Readers --------------------------------------------------------------------

// A number written the Turkish way (1.234,56) or the plain way; nullopt for a
// text with no number. A single point followed by exactly three digits reads
// as a thousands point when `turkish` says the column is in the Turkish format.
std::optional<double> parse_tr(std::string_view x, bool turkish = false);
std::optional<double> parse_tr(const json& x, bool turkish = false);

// The header row's folded cells and the rows after it of the first table
// whose first three rows hold a row with every wanted title. Raises
// ProviderError "expected table not found (page layout may have changed)".
std::pair<std::vector<std::string>, Table> find_table(const std::vector<Table>& tables,
                                                      const std::vector<std::string>& headers);

// `s` percent-encoded for a URL path: letters, digits and _.-~/ stay.
std::string path_quote(std::string_view s);

// Nasdaq's amount text ("$3,105.20") as a non-negative number.
std::optional<double> money(const json& x);
// A US month/day/year date as "YYYY-MM-DD", only when it is a real calendar
// day with a four-digit year.
std::optional<std::string> us_date(const json& x);
// A failure's kind as a source's message names it: the network layer's
// kinds, JSONDecodeError, and KeyError for an answer missing a member.
std::string source_kind(const std::exception& e);
// A JSON number (not a boolean) or a text that reads whole as one.
std::optional<double> as_number(const json& v);
// Seconds since the epoch at 00:00 UTC of `day` ("YYYY-MM-DD").
long long stamp(const std::string& day);
// The UTC day of an instant in seconds.
std::string utc_day(long long seconds);

// ---- Quotes and day rates -----------------------------------------------------------

// Lira per one unit of each foreign account currency, from the central
// bank's daily document; always holds USDTRY and EURTRY.
std::map<std::string, double> tcmb_fx();
std::map<std::string, double> tcmb_parse(std::string_view raw);

// The last price of one Yahoo symbol, in the currency `expect_ccy` when given.
double yahoo_price(const std::string& symbol, const std::string& expect_ccy = "");
std::map<std::string, double> yahoo_fx(const std::vector<std::string>& extra = {});
double yahoo_bist(const std::string& ticker);
double yahoo_us(const std::string& ticker);
std::map<std::string, double> yahoo_index();
// Lira per gram of a metal of METAL_FUTURES from its dollar futures price.
double derived_metal(const std::string& code, double usdtry);

// (price, previous close) of many US codes, 20 to a request, four at a time;
// what cannot be had is missing.
using Moves = std::map<std::string, std::pair<double, double>>;
Moves yahoo_moves(const std::vector<std::string>& symbols, size_t size = 20);
Moves spark_moves(std::string_view raw);

// Every BIST stock's last price; fills MYNET_INFO with names and day changes
// once the whole list has been read and checked.
std::map<std::string, double> mynet_bist();
std::map<std::string, double> mynet_bist_read(std::string_view page);
std::map<std::string, double> mynet_index();

// Nasdaq's quote API: the asset classes to ask, likelier first.
std::vector<std::string> nasdaq_classes(const std::string& ticker);
// The non-empty "data" objects of one ticker's answers, class by class; stops
// at the first `take` returns true for. Raises ProviderError when no class
// was taken and a request failed.
void nasdaq_each(const std::string& ticker, const std::string& path, const std::string& extra,
                 const std::function<bool(const json&)>& take);
double nasdaq_us(const std::string& ticker);

// TEFAS fund prices: the shortest accepted period reaching back to `start`.
int tefas_months(const std::string& start, const std::string& today = "");
Points tefas_series(const std::string& code, int months = 1);
double tefas_price(const std::string& code);
Points tefas_history(const std::string& code, const std::string& start);

// Coin prices in dollars of the tickers COINGECKO_IDS knows, in one request.
std::map<std::string, double> coingecko_prices(const std::vector<std::string>& symbols);
double binance_price(const std::string& symbol);

// ---- Daily history -------------------------------------------------------------------

Points yahoo_history(const std::string& symbol, const std::string& start, const std::string& expect_ccy = "",
                     const std::string& end = "");
Points nasdaq_history(const std::string& ticker, const std::string& start, const std::string& end = "");
Points binance_history(const std::string& symbol, const std::string& start, const std::string& end = "");
Points coingecko_history(const std::string& symbol, const std::string& start, const std::string& end = "");

// ---- Statistics series ---------------------------------------------------------------

// True for a plain EVDS series code (letters, digits, ".", "_", "-"), the
// only kind that may go into the service's address.
bool evds_code_ok(std::string_view code);
// The day an EVDS date text names ("2020-1", "15-01-2020", "2020-Q1",
// "2020-01-31..."), monthly and quarterly values on the 15th; nullopt for a
// text that names no real day.
std::optional<std::string> evds_day(std::string_view s);
// One EVDS series from `start` to `end` (today when empty), one value a day,
// oldest first, never empty; the key defaults to EVDS's. Raises ProviderError.
Points evds_series(const std::string& code, const std::string& start,
                   const std::optional<std::string>& key = std::nullopt, const std::string& end = "");
// One FRED series from `start` on, oldest first, one value a day, never empty.
Points fred_series(const std::string& series_id, const std::string& start);

// ---- Whole-market lists -------------------------------------------------------------------
// Each list is all or nothing, with a floor below which it raises
// ProviderError; with the price server in use each (given no answers) is the
// server's copy. Lists keep the order of their source; codes are keys.

// The label of Nasdaq's web site in messages.
inline constexpr const char* NASDAQ_SITE = "Nasdaq.com";

// A US security name without its share-class tail, at most 120 characters.
std::string us_name(const json& n);
// The first list of objects with a "symbol" member, depth first; nullptr when none.
const json* rows_with_symbol(const json& d);
// A figure text with its sign ("-0.45%", "$1,234.50"); nullopt when none reads.
std::optional<double> signed_num(const json& x);
// The largest US companies {code: {name, sector, industry, market_cap, pct,
// price}}, largest first, from the three stock screeners (`raws` in
// SCREENER's order when given; a missing or failing one is skipped).
json us_sectors(const std::optional<std::vector<std::string>>& raws = std::nullopt,
                std::optional<size_t> top = 500);
// Every US stock and ETF {code: [name, kind, exchange or null]} from the screeners.
json nasdaq_screener(const std::optional<std::vector<std::string>>& raws = std::nullopt);
// A symbol directory file's lines from its header on, or why it is none.
struct SymbolLines {
  std::vector<std::string> lines;
  std::string reason;
};
SymbolLines symbol_lines(std::string_view raw);
// Every US stock and ETF from the Nasdaq Trader directory's two files, over
// HTTPS only; `raw_files` read instead when given.
json nasdaq_symbols(const std::optional<std::vector<std::string>>& raw_files = std::nullopt);
// The US symbol list: the server's copy, else the directory, else the screeners.
json us_symbols();
// Every TEFAS investment fund {code: name or null}; raises NoData.
json tefas_funds();
// Every BIST company {code: {sector, name?, market_cap?, pe?, pb?}} of İş
// Yatırım's ratios page (`raw` read instead when given).
json isyatirim_sectors(const std::optional<std::string>& raw = std::nullopt);
// The 100 largest coins' movers {ticker: [name, price, 24-hour change as a
// fraction]}, stablecoins left out.
json coingecko_markets(const std::optional<std::string>& raw = std::nullopt);

// ---- Dividends --------------------------------------------------------------------------

// Cash dividends {ex_date, pay_date, amount}, sorted by ex_date, never empty.
json nasdaq_dividends(const std::string& ticker);
json yahoo_dividends(const std::string& symbol, const std::string& currency = "");
// True for a plain share code (capitals and digits), the only kind that may
// go into İş Yatırım's addresses.
bool isy_code_ok(std::string_view code);
// İş Yatırım's capital-increase answer for one share, through the session
// the process keeps (the card page opened once per half hour).
std::string isy_sermaye(const std::string& code);
// One BIST share's cash dividends (ex_date = pay_date), from `raw` when given.
json isyatirim_dividends(const std::string& ticker, const std::optional<std::string>& raw = std::nullopt);

// ---- Company facts ------------------------------------------------------------------------

// A Yahoo figure: a bare number or an object's "raw", finite; else nullopt.
std::optional<double> yahoo_raw(const json& x);
// The Cookie header of a fresh Yahoo session, from the cookie pages.
std::string yahoo_cookie();
// (cookie, crumb) of the Yahoo session, fetched on first use or when `fresh`.
std::pair<std::string, std::string> yahoo_crumb(bool fresh = false);
// One code's quote-summary answer; a refusal renews the session once.
std::string yahoo_summary_raw(const std::string& symbol);
// The 23 facts of one Yahoo code, from `raw` when given.
json yahoo_company(const std::string& symbol, const std::optional<std::string>& raw = std::nullopt);
// A Nasdaq summary figure (a value object or a bare text); "0.72%" is 0.0072.
std::optional<double> nq(const json& v);
// Nasdaq's company summary of one US code: sector, industry, market_cap, pe,
// forward_pe, dividend_yield, beta, low52, high52 (null where not given).
// `raws`: data objects or whole answer texts, read instead of asking.
json nasdaq_company(const std::string& ticker, const std::optional<std::vector<json>>& raws = std::nullopt);
// (facts narrowed to `fields` and never empty, source names) of one
// instrument from the public sources; raises ProviderError.
std::pair<json, json> company_facts(const std::string& market, const std::string& symbol,
                                    const std::vector<std::string>& fields);

namespace detail {
// Test hook: the Yahoo session forgotten.
void forget_yahoo_session();
// Test hook: İş Yatırım's session forgotten, its clock (seconds) replaced;
// nullptr goes back to the real clock.
void forget_isy_session(std::function<double()> clock = nullptr);
// Test hook: every source's host replaced by `base` ("" goes back to the real
// hosts). The environment variable VORN_WEB_SOURCES sets the same at start.
void set_web_base(const std::string& base);
}  // namespace detail

}  // namespace providers

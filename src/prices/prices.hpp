// Current prices: the price-server connection in force, the codes that need a
// price, and the price refresh (network first, then one short write).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "prices/providers.hpp"

namespace prices {

using json = providers::json;
using Key = std::pair<std::string, std::string>;  // (market, symbol)

inline constexpr const char* LOG_FAIL = "fail";
inline constexpr const char* FAILED = "failed";
inline constexpr const char* NO_ANSWER = "price server: no answer";
inline constexpr size_t SERVER_BATCH = 200;
inline constexpr double QUOTE_TIMEOUT = 30;
// How far from the stored price a fetched one may move before it is logged.
inline constexpr double JUMP = 0.4;
// fetch_log rows kept below the newest one.
inline constexpr int LOG_KEEP = 400;

// The maker's server address (the one the account server uses; empty when
// none is configured), without a trailing "/".
std::string server_url();

// Fills providers::server() from the settings: the address, the signed-in
// account's token or else this install's guest key, and the guest flags. On
// background work with nobody signed in it may first ask the price server for
// a guest key (renewing an expired one); on behalf of the page it never waits
// on the network. Raises only what reading the settings raises.
void apply_server(db::Conn& conn);

// ---- Held, followed and used codes --------------------------------------------

// The codes of `market` the trade ledger holds now (net quantity further than
// 5e-9 from zero), ascending as SQLite groups them.
std::vector<std::string> held(db::Conn& conn, const std::string& market);
// The currencies beyond TRY, USD and EUR in use by an account, a debt or the
// currency pair, in the order of currency::EXTRA.
std::vector<std::string> fx_used(db::Conn& conn);
// The sorted fund codes of every private pension plan, past funds included.
std::vector<std::string> pension_codes(db::Conn& conn);
// Codes of TR, US, CR and FN that have trades but are held no more, sorted.
std::vector<Key> closed(db::Conn& conn);

// Narrows one market's codes to those a run asks for now.
using Pick = std::function<std::vector<std::string>(const std::string&, const std::vector<std::string>&)>;

// The followed pairs (watch lists, price alerts, sold positions) as the price
// server prices them, each passed through `pick`; repeats dropped.
std::vector<Key> followed(db::Conn& conn, const Pick& pick);
// Every price one refresh needs, in request order; no repeats.
std::vector<Key> server_items(db::Conn& conn, bool partial, const Pick& pick, bool follow = true);

// ---- The refresh ---------------------------------------------------------------

// Local time to the second, "YYYY-MM-DDTHH:MM:SS", the stamp of every row a
// refresh writes.
std::string now();

// A source's time as a stored stamp: an ISO date or date-time, a "Z" or
// offset turned into local time, to the second; nullopt when it does not read.
std::optional<std::string> stamp_of(const std::string& ts);

// One write the refresh queues for its write phase.
struct Op {
  std::string sql;
  db::Params params;
};

// Everything one refresh learns in its network phase. Used by one thread.
class Refresher {
 public:
  // Reads the typed prices and every stored price.
  explicit Refresher(db::Conn& conn);
  void log(const std::string& grp, const std::string& symbol, const std::string& provider,
           const std::string& status, const std::string& msg = "");
  void store(const std::string& market, const std::string& symbol, const json& price,
             const std::string& source, const std::string& grp,
             const std::optional<std::string>& ts = std::nullopt);
  void fail(const std::string& grp, const std::string& symbol, const std::string& err);

  json results = json::array();
  std::vector<Op> ops;
  std::set<Key> manual;
  std::map<Key, double> old;
};

// The network phase: asks the price server for every wanted price in batches
// of SERVER_BATCH and hands each outcome to `r`. False when a request failed
// (every code not quiet is then failed). Writes nothing.
bool fetch_from_server(db::Conn& conn, Refresher& r, bool partial, const Pick& pick);

// Queues the quiet prices, names and day's moves of the whole BIST list.
void bist_extras(Refresher& r, const json& allq, const std::set<std::string>& skip);

// True when the exchange rates came and at most a tenth of share prices failed.
bool critical_ok(const json& results);

// The write phase: one transaction with everything `r` collected. A full run
// also records itself as the last refresh. Commits.
json write(db::Conn& conn, Refresher& r, bool partial);

// A full refresh, or a partial one of the codes `only` names ({market: [..]}).
// Returns {counts, critical_ok, results}.
json refresh(db::Conn& conn, const std::optional<json>& only = std::nullopt);

// Held codes without a price: {"all": true} when a rate or a held metal's
// price is missing, else {market: [codes]} ("TR", "US", "CR", "FN", "PF").
json missing(db::Conn& conn);

// Keeps official fund names {code: name} with the current stamp; opens no
// transaction of its own.
void keep_fund_names(db::Conn& conn, const std::map<std::string, std::string>& names);

// ---- One live quote and a past close ----------------------------------------------

inline constexpr const char* ONE_MARKETS[] = {"TR", "US", "CR", "FN", "PF"};
inline constexpr double ONE_SECONDS = 300;  // reuse of a price or a history window
inline constexpr double NONE_SECONDS = 20;  // reuse of an answer without a price
inline constexpr size_t ONE_KEEP = 500;     // remembered quotes before the map is emptied
inline constexpr size_t PAST_KEEP = 50;     // remembered history windows likewise

// The current price of one code from the price server: {price, source, ts,
// currency} or {price: null, error, currency}. `now` in seconds since the
// epoch, 0 for the clock. Refuses a market or code it does not take.
json quote_one(db::Conn& conn, const std::string& market, const std::string& code, double now = 0);
// The close of `day` (or the nearest within 7 days before it): {price, date}
// or {price: null, error}. Refuses a bad code or day.
json close_on(db::Conn& conn, const std::string& market, const std::string& code, const std::string& day,
              double now = 0);

// ---- Price days ---------------------------------------------------------------------

inline constexpr const char* TD_SOURCES[] = {"twelvedata", "twelve_data", "twelve-data", "twelve data"};

// A fund price's day: `v` when it is exactly a real "YYYY-MM-DD" no later
// than tomorrow, else nullopt.
std::optional<std::string> price_day(const json& v);
// The day whose end-of-day price the stored price of this code is (the
// newest close equal to it, else the day it was fetched), or null.
json price_date(db::Conn& conn, const std::string& market, const std::string& symbol);
// The newest such day over the funds held and the pension funds, or null.
json tefas_date(db::Conn& conn);
// The markets holding a Twelve Data price, ascending.
std::vector<std::string> td_markets(db::Conn& conn);

namespace detail {
// Empties the remembered quotes and history windows; the number of quotes kept.
void forget_one();
size_t one_size();
}  // namespace detail

// ---- Status -----------------------------------------------------------------------

// Seconds from a local time written in strptime `format` to now; nullopt
// when the text does not read whole.
std::optional<double> seconds_since(const std::string& text, const char* format);

// The setting refresh_minutes as whole minutes; 30 when absent or unreadable.
int refresh_minutes(db::Conn& conn);

// How prices stand: {backup_age_days, last_refresh, age_minutes, critical_ok,
// last_good, refresh_minutes, why, empty, offline, providers, results}.
json status(db::Conn& conn);

}  // namespace prices

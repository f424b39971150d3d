// The one road to the outside for market data: the guarded HTTP calls with
// their busy waits and one background retry, the client of the maker's price
// server, the source chains for history and dividends, the text fold and the
// price sanity test, and the shared tables the web sources fill.
//
// Every function here is safe to call from any thread. Nothing here is
// stored on disk; everything starts empty at every run.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/opener.hpp"

namespace providers {

using json = nlohmann::ordered_json;
using Headers = opener::Headers;

// ---- Errors -----------------------------------------------------------------

// A source failed: no answer, a refused request, an answer that cannot be read,
// a guard that refused the request.
class ProviderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The source works but has nothing for this code (a stock that pays nothing).
class NoData : public ProviderError {
 public:
  using ProviderError::ProviderError;
};

// A gzip body whose packed data is damaged or cut short.
class GzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name of a failure's kind as messages and the fetch log show it:
// "HTTPError", "URLError", "TimeoutError", "ConnectionError",
// "JSONDecodeError", "ProviderError", "NoData", "GzipError", else "Error".
std::string kind_name(const std::exception& e);

// ---- Constants --------------------------------------------------------------

inline constexpr const char* UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";
inline constexpr double RETRY_WAIT = 2.0;  // seconds
inline constexpr double RETRY_MAX = 10.0;  // seconds
inline constexpr int BUSY_TRIES = 2;
// Largest answer body held, packed or unpacked; the symbol catalog may be
// larger than any other answer.
inline constexpr size_t MAX_BODY = size_t{64} << 20;
inline constexpr size_t MAX_CATALOG = size_t{256} << 20;

// ---- The price-server connection ---------------------------------------------

// The price-server connection in force. Empty `url` or `token` mean none.
struct Server {
  std::string url;    // base address, no trailing "/"
  std::string token;  // Bearer credential
  bool guest = false;
  bool pricekey = false;
  bool expired = false;
};

// Held while the settings step rewrites the record and while an expired
// guest key is marked. Re-entrant.
extern std::recursive_mutex SERVER_LOCK;

// A copy of the record; each field as it stood at one moment.
Server server();
// Changes the record while holding SERVER_LOCK.
void update_server(const std::function<void(Server&)>& change);
// Reads and clears `expired` in one step.
bool take_expired();

// ---- Thread marks and the fetch pool -----------------------------------------

// The calling thread's background mark: only background work gets the one
// more try after a failed request and asks for a new guest key.
void background(bool on = true);
bool in_background();

// Marks the calling thread as the price server's own work: use_server() is
// then false on it. The desktop program never sets it.
void server_side(bool on = true);
// True when the price server has an address and this thread is not marked
// by server_side().
bool use_server();

// True in the browser build while its sample portfolio is shown; never in
// the desktop program.
bool sample_web();

// ---- One pass over many codes -------------------------------------------------

// While a Pass lives, an address that could not be reached (refused, not
// found, no connection in time, no TLS) is not asked again by this thread or
// the pools it makes: its later requests fail at once with the same failure,
// so a refresh of many codes does not wait on a dead source once per code.
// A source that answers keeps every busy wait and retry. A pass made inside
// another joins it.
class Pass {
 public:
  struct Dead;
  Pass();
  ~Pass();
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

 private:
  std::shared_ptr<Dead> outer_;
};

// A scoped pool of at most `workers` threads that carry the background mark
// and the pass of the thread that made the pool (taken when the pool is made).
class Pool {
 public:
  explicit Pool(int workers = 4);

  // Runs `fn` over `inputs`; results in the order of the inputs. The first
  // failure, in input order, is raised once every task has ended.
  template <class In, class Fn>
  auto map(Fn fn, const std::vector<In>& inputs) -> std::vector<decltype(fn(inputs[0]))> {
    using Out = decltype(fn(inputs[0]));
    std::vector<std::optional<Out>> got(inputs.size());
    std::vector<std::exception_ptr> errs(inputs.size());
    run(inputs.size(), [&](size_t i) {
      try {
        got[i].emplace(fn(inputs[i]));
      } catch (...) {
        errs[i] = std::current_exception();
      }
    });
    for (auto& e : errs)
      if (e) std::rethrow_exception(e);
    std::vector<Out> out;
    out.reserve(got.size());
    for (auto& g : got) out.push_back(std::move(*g));
    return out;
  }

 private:
  void run(size_t n, const std::function<void(size_t)>& task);
  int workers_;
  bool mark_;
  std::shared_ptr<Pass::Dead> pass_;
};

inline Pool pool(int workers = 4) { return Pool(workers); }

// ---- Text fold and price sanity ----------------------------------------------

// The comparison form of a text: Turkish dotted and dotless i made plain,
// compatibility-decomposed, combining marks dropped, lower-cased (not the
// Turkish way), trimmed. Remembers the last 8192 texts.
std::string fold(std::string_view s);
// The fold of a value's display text: null as "none", booleans as
// "true"/"false", numbers in their shortest form.
std::string fold_value(const json& v);

// True when `p` is a finite number (not a boolean, not a text) with lo < p < hi.
bool ok(const json& p, double lo = 0.0, double hi = 1e9);
bool ok(double p, double lo = 0.0, double hi = 1e9);

// A BIST company name as shown: every dotless "ı" made "i" unless the name
// is already spelled in Turkish (holds a letter of TR_ONLY).
std::string tr_name(const std::string& name);

// ---- HTTP with guard, busy waits and one retry -------------------------------

// GET; the body, unpacked when gzipped. Raises ProviderError from the guard or
// for a body past MAX_BODY, opener::HttpError, opener::NetError, GzipError.
std::string http_get(const std::string& url, double timeout = 12, const Headers& headers = {});
// POST of `payload` as JSON text; the body as http_get gives it.
std::string http_post_json(const std::string& url, const json& payload, double timeout = 20,
                           const Headers& headers = {});

// Status, body and headers (names lower-cased, the last of a repeated name).
struct Full {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};
// GET for a large answer that may not have changed: a 304 is a result with an
// empty body. Busy waits as http_get, no background retry.
Full http_get_full(const std::string& url, double timeout = 60, const Headers& headers = {},
                   size_t max_body = MAX_BODY);

// ---- Price-server calls --------------------------------------------------------

// {"Authorization": "Bearer <token>"} when a token is in force, else empty.
Headers server_headers();
// POST of `payload` to the price server's `path`; the decoded JSON answer.
// Every failure is a ProviderError "price server: " + the failure's kind
// ("busy" for a 503 left after the waits); no address ends at once.
json server_post(const std::string& path, const json& payload, double timeout = 60);

// The symbol catalog: (rows, new ETag) after a 200; (nullopt, etag) after a
// 304. Failures pass through unchanged.
std::pair<std::optional<std::vector<json>>, std::optional<std::string>> server_symbols(
    const std::optional<std::string>& etag = std::nullopt);
// The member "data" of a whole-market list; nullopt on any failure.
std::optional<json> server_data(const std::string& name);
// The movers cards answer whole; nullopt on any failure.
std::optional<json> server_movers();
// One company's (facts, sources). Raises ProviderError.
std::pair<json, json> server_company(const std::string& market, const std::string& symbol);
// One stock's dividend events, never empty. Raises NoData for a stock that
// pays nothing, else ProviderError.
json server_dividends(const std::string& market, const std::string& ticker);

// Daily closes: (day "YYYY-MM-DD", close).
using Points = std::vector<std::pair<std::string, double>>;
struct HistoryItem {
  std::string market;
  std::string ticker;
  std::string start;  // "YYYY-MM-DD"
};
struct History {
  std::map<std::string, Points> series;  // keyed "MARKET:TICKER", never empty
  json missing = json::array();          // the server's reasons, as sent
};
// Up to 50 series in one request; notes fund names and refilled series.
History server_history_many(const std::vector<HistoryItem>& items, double timeout = 300);
// One series from `start` on, never empty; raises ProviderError.
Points server_history(const std::string& market, const std::string& ticker,
                      const std::string& start);

// ---- Source chains ------------------------------------------------------------

template <class T>
using Chain = std::vector<std::pair<std::string, std::function<T()>>>;

// Where an instrument's daily history comes from, in order. Makes no request.
Chain<Points> history_chain(const std::string& market, const std::string& ticker,
                            const std::string& start);
// Where a stock's dividend events come from, in order. Makes no request.
Chain<json> dividends_chain(const std::string& market, const std::string& ticker);

// The web sources' lists (names and fetchers) that the chains fall back on.
Chain<Points> history_direct(const std::string& market, const std::string& ticker,
                             const std::string& start);
Chain<json> dividends_direct(const std::string& market, const std::string& ticker);

// ---- Shared tables ---------------------------------------------------------------

// A table shared between fetchers and readers; every change is one step.
template <class T>
class Shared {
 public:
  T get() const {
    std::lock_guard<std::mutex> g(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard<std::mutex> g(mu_);
    value_ = std::move(v);
  }
  void update(const std::function<void(T&)>& change) {
    std::lock_guard<std::mutex> g(mu_);
    change(value_);
  }
  // The whole table, left empty.
  T take() {
    std::lock_guard<std::mutex> g(mu_);
    T out = std::move(value_);
    value_ = T{};
    return out;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

struct Evds {
  std::optional<std::string> key;
  std::map<std::string, std::string> codes;
};

extern Shared<std::map<std::string, std::string>> TEFAS_NAMES;  // fund code -> official name
extern Shared<std::map<std::string, json>> MYNET_INFO;          // BIST code -> name, day change
extern Shared<std::set<std::string>> US_ETFS;
extern Shared<std::map<std::string, std::string>> US_EXCHANGE;  // ticker -> exchange name
extern Shared<Evds> EVDS;
// "MARKET:TICKER" -> day the price server refilled the series.
extern Shared<std::map<std::string, std::string>> REBASED;

// ---- Fixed tables of the direct web sources ------------------------------------

inline constexpr int TR_TZ_HOURS = 3;  // Türkiye's time: UTC+3, no daylight saving
extern const char* const TEFAS_URL;
extern const std::vector<int> TEFAS_PERIODS;
extern const std::vector<std::pair<std::string, std::string>> METAL_FUTURES;
extern const std::vector<std::string> TR_ONLY;
extern const std::vector<std::string> NASDAQ_FILES;
extern const std::vector<std::string> NASDAQ_FTP;
extern const std::vector<std::pair<std::string, std::string>> US_EXCHANGES;
struct Screener {
  std::string kind;
  std::optional<std::string> exchange;
  std::string path;
};
extern const std::vector<Screener> SCREENER;
extern const std::vector<std::pair<std::string, std::string>> US_SECTOR_NAMES;
extern const char* const SPARK;
extern const char* const TEFAS_RETURNS_URL;
extern const Headers NASDAQ_HDR;
extern const std::vector<std::pair<std::string, std::string>> COINGECKO_IDS;
extern const char* const ISY_CARD;
extern const char* const ISY_SERMAYE;
extern const std::vector<std::string> DIVIDEND_MARKETS;  // markets with web dividend sources
extern const std::vector<std::string> EVDS_URLS;
struct YahooSymbol {
  std::string symbol;
  std::string currency;
};
extern const std::vector<std::pair<std::string, YahooSymbol>> BENCH_YAHOO;
extern const std::vector<std::pair<std::string, std::string>> FRED;
extern const char* const YAHOO_SUMMARY;
extern const char* const YAHOO_MODULES;
extern const char* const ISY_URL;

// ---- HTML tables ------------------------------------------------------------------

// The tables of an HTML page as rows of cell texts, in the order their end
// tags come; white space in a cell collapsed and trimmed; rows without cells
// dropped. Invalid UTF-8 reads as U+FFFD.
using Table = std::vector<std::vector<std::string>>;
std::vector<Table> html_tables(std::string_view page);

// ---- Test hooks -------------------------------------------------------------------

namespace detail {
// `s` with a-z made A-Z and every other byte left alone.
std::string ascii_upper(std::string s);
// Requests sent since the start, each try counted.
size_t tries();
// The clock's sleep between tries (seconds); nullptr goes back to a real sleep.
void set_sleep(std::function<void(double)> fn);
void sleep(double seconds);
// Throws ProviderError when `url` may not be asked.
void guard(const std::string& url);
std::optional<double> busy(const std::exception& failure);
std::optional<double> retry_after(const std::exception& failure);
void expired(const std::exception& failure, const std::string& url);
// The body unpacked by the gzip rules: marked or starting 1F 8B; not gzip
// after all gives it back as read; damaged data raises GzipError.
std::string unpack(std::string body, const std::string& content_encoding, size_t max_body);
// How many texts the fold remembers, and whether it holds `s`.
size_t fold_memo_size();
bool fold_memo_has(const std::string& s);
}  // namespace detail

}  // namespace providers

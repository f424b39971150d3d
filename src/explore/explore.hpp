// Explore: the local catalog of every instrument, the search over it, the
// figures of any instrument's window (held or not), the queue of histories
// wanted for instruments not held, and the watch lists.
//
// Every function takes the caller's connection and is safe to call from any
// thread; the shared state (the instrument index, the history queue) guards
// itself. Nothing called from a request reaches the network.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace explore {

using json = db::json;
using Key = std::pair<std::string, std::string>;  // (market, symbol)
using Points = std::vector<std::pair<std::string, double>>;

// ---- Vocabulary ----------------------------------------------------------------
extern const std::vector<std::string> MARKET_ORDER;
extern const std::vector<std::string> HOLDABLE;
extern const std::vector<std::string> FETCHABLE;
extern const std::vector<std::string> LOOKUP_MARKETS;
extern const std::vector<std::string> SERVER_MARKETS;
extern const std::vector<std::string> PERIODS;
// (period, months back) of the comparison periods, in order.
extern const std::vector<std::pair<std::string, int>> CMP_MONTHS;
extern const std::vector<Key> REFS;
// (code, English label, folded words) in the order they are tried.
struct FundCat {
  const char* key;
  const char* label;
  std::vector<const char*> words;
};
extern const std::vector<FundCat> FUND_CATS;
// (index code, name, currency) in order.
struct Index {
  const char* code;
  const char* name;
  const char* ccy;
};
extern const std::vector<Index> IDX;
// The ten currencies of the pairs: (code, English name, word after "in").
struct FxCcy {
  const char* code;
  const char* name;
  const char* in;
};
extern const std::vector<FxCcy> FX_CCY;
// The 90 pair codes, built from FX_CCY.
const std::vector<std::string>& fx_pairs();

inline constexpr int YEARS = 5;
inline constexpr int SLACK = 7;
inline constexpr int RETRY_MINUTES = 60;
inline constexpr int CATALOG_HOURS = 12;
inline constexpr int DIV_RETRY_DAYS = 7;
inline constexpr size_t LIST_NAME_MAX = 40;
inline constexpr int RECENT_MAX = 12;
// explore_tried.ok: 0 the last try failed, OK_TOPUP it brought a history,
// OK_FULL it did and the stored history reaches back the whole range.
inline constexpr int OK_TOPUP = 1;
inline constexpr int OK_FULL = 2;
extern const std::vector<std::string> COLUMNS;
extern const std::vector<std::string> DEFAULT_COLUMNS;

// ---- Names and keys ------------------------------------------------------------
// Pair codes a typed text means, best first, at most four.
std::vector<std::string> fx_query(std::string_view q);
// A pair's display name in the calling thread's language.
std::string fx_name(const std::string& sym);
// A name written in capitals put in Turkish title case; others unchanged.
std::string tr_title(const std::string& s);
// The category key of a fund's name, or nullopt.
std::optional<std::string> fund_category(const std::string& name);
// The English label of a category key.
std::optional<std::string> fund_cat_label(const std::string& key);
// The fund company ("İş Portföy") of a fund's name, or nullopt.
std::optional<std::string> fund_founder(const std::string& name);
// Refuses an unknown market ("unknown market") or a malformed code ("unknown code").
void check_key(const std::string& market, const std::string& symbol);

// ---- The instrument index -------------------------------------------------------
struct Row {
  std::string market, symbol;
  std::optional<std::string> name;
  std::string kind;
  std::string folded;
};
using Rows = std::shared_ptr<const std::vector<Row>>;
// Every instrument, sorted by market order then code; rebuilt only when the
// stored lists or the calling thread's language changed. Never copied.
Rows index(db::Conn& conn);
// The index row of a key, or nullptr (valid while `rows` is held).
const Row* find(const Rows& rows, const std::string& market, const std::string& symbol);
// The US exchange of a ticker from the last build; nullopt for other markets.
std::optional<std::string> exchange_of(db::Conn& conn, const std::string& market,
                                       const std::string& symbol);
// Forces the next index() to rebuild (after the lists were written).
void forget_index();
std::set<Key> held_keys(db::Conn& conn);
bool ever_held(db::Conn& conn, const std::string& market, const std::string& symbol);
std::set<Key> followed_keys(db::Conn& conn);

// ---- Search and recent ------------------------------------------------------------
// The search answer {results, catalog, lookup}; reads only.
json search(db::Conn& conn, std::string_view q, long long limit = 20);
std::vector<Key> recent(db::Conn& conn);
json add_recent(db::Conn& conn, const std::string& market, const std::string& symbol);
json clear_recent(db::Conn& conn);
json catalog_state(db::Conn& conn);
// True when the catalog job should run now.
bool catalog_due(db::Conn& conn);

// ---- The catalog job -------------------------------------------------------------
// Fetches the instrument lists (server or public lists) and stores them;
// the result map as the job's message reads it. Network failures stay inside.
json refresh_catalog(db::Conn& conn, const std::function<void(int, int)>& progress = nullptr);

// ---- Series ------------------------------------------------------------------------
// The last value on or before a day.
class Step {
 public:
  explicit Step(const Points& pts);
  std::optional<double> at(std::string_view day) const;
  std::optional<std::string> first() const;
  const std::vector<std::string>& days() const { return d_; }

 private:
  std::vector<std::string> d_;
  std::vector<double> v_;
};
Key hist_key(const std::string& market, const std::string& symbol);
Points raw_series(db::Conn& conn, const std::string& mk, const std::string& sym);
std::optional<std::vector<std::string>> fx_legs(const std::string& symbol);
Points series(db::Conn& conn, const std::string& market, const std::string& symbol);
std::string currency(const std::string& market, const std::string& symbol);
struct Quote {
  std::optional<double> price;
  std::string ts;
  std::string source;
};
std::optional<Quote> quote(db::Conn& conn, const std::string& market, const std::string& symbol);
// The trading day a price seen at stamp `ts` belongs to; "" for no stamp.
// The one rule for every live price: a weekend belongs to the Friday before.
std::string trade_day(const std::string& market, const std::string& ts);

// ---- Figures -------------------------------------------------------------------------
std::string months_back(const std::string& day, int months);
std::string period_start(const std::string& p, const std::string& end);
// {period: {from, TRY, USD, real} | null} in PERIODS order.
json returns(const Points& pts, const Points& fx_pts, const std::string& cur,
             const Points& cpi_pts = {}, const std::string& real_in = "TRY");
// {volatility, worst_fall, high, low, since} over the last year, or null.
json risk(const Points& pts);
std::optional<double> try_since(const Points& pts, const Points& fx_pts, const std::string& cur,
                                const std::string& since, const std::string& to = "TRY");
std::optional<double> try_between(const Points& pts, const Points& fx_pts, const std::string& cur,
                                  const std::string& a, const std::string& b,
                                  const std::string& to = "TRY");
// The tax home's inflation series.
Points cpi(db::Conn& conn, const json& home);
json rets_try(db::Conn& conn, const std::string& market, const std::string& symbol,
              const Points& fx_pts, const std::optional<std::string>& since_all,
              const std::string& to = "TRY");
// The same-period comparison from day a to day b.
json period_compare(db::Conn& conn, const std::string& market, const std::string& symbol,
                    const std::string& a, const std::string& b);
// The instrument window; may queue the history fetch.
json instrument(db::Conn& conn, const std::string& market, const std::string& symbol);

// ---- The history queue ---------------------------------------------------------------
// The day from which the history should be fetched, or nullopt. `now` is a
// local "YYYY-MM-DDTHH:MM:SS" stamp; empty for the clock.
std::optional<std::string> plan_one(db::Conn& conn, const std::string& market,
                                    const std::string& symbol, const std::string& now = "");
// Queues the instrument (and its reference series) and wakes the job.
int request(db::Conn& conn, const std::string& market, const std::string& symbol, bool refs = true);
bool pending(const std::string& market, const std::string& symbol);
// Queues the top-up of every followed instrument that is due.
int queue_followed(db::Conn& conn);
// The job "explore": {ok, failed, errors}.
json run_queue(db::Conn& conn, const std::function<void(int, int)>& progress = nullptr);

// ---- Watch lists -----------------------------------------------------------------------
json follow(db::Conn& conn, const std::string& market, const std::string& symbol, bool on = true,
            const json& list_id = nullptr, const json& list_ids = nullptr);
json lists(db::Conn& conn);
json create_list(db::Conn& conn, const json& name);
json update_list(db::Conn& conn, const json& lid, const json& b);
json delete_list(db::Conn& conn, const json& lid);

namespace detail {
// Empties the queue and the busy set.
void reset_queue();
std::vector<Key> queued();
// Marks keys busy / not busy, as the job does around a batch.
void set_busy(const std::vector<Key>& keys, bool on);
}  // namespace detail

}  // namespace explore

// Portfolio valuation core: what the person holds and what it is worth
// today, worked out from the stored ledger. Reads only; never writes.
//
// Six results are shared between the read-only requests of one data version
// (cache::memo): bond_info, etfs, effective trades, positions, the holdings
// table and metal costs. Outside a read-only request (a request that writes,
// background work) every call reads through the caller's own connection, so
// a writer sees its own uncommitted rows. Shared results must not be changed.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "money/metals.hpp"

namespace calc {

using json = nlohmann::ordered_json;

// ---- Cost lots and book ----------------------------------------------------------

// One pool of units and their cost, by weighted average or oldest first. A
// purchase's cost may be unknown (nullopt): such units are held and sold like
// any other, carried at no cost.
class Lots {
 public:
  struct Lot {
    double units;
    std::optional<double> cost;  // total cost of `units`
  };
  explicit Lots(std::string_view method = "avg") : fifo(method == "fifo") {}
  void buy(double qty, std::optional<double> cost);
  // Removes up to `qty` units: (known cost taken, units taken of unknown cost).
  std::pair<double, double> take(double qty);

  bool fifo;
  double qty = 0.0;
  double cost = 0.0;
  std::deque<Lot> q;
};

// One asset's lots, apart for each investment account (nullopt: no account),
// or one set for all when pooled.
class Book {
 public:
  using Acct = std::optional<int64_t>;
  explicit Book(std::string_view method = "avg", bool pooled = false) : method_(method), pooled_(pooled) {}
  Lots& lots(Acct acct = std::nullopt);
  void buy(double qty, std::optional<double> cost, Acct acct = std::nullopt) { lots(acct).buy(qty, cost); }
  std::pair<double, double> take(double qty, Acct acct = std::nullopt) { return lots(acct).take(qty); }
  double held(Acct acct = std::nullopt) { return lots(acct).qty; }
  double qty() const;
  double cost() const;

 private:
  std::string method_;
  bool pooled_;
  std::vector<std::pair<Acct, Lots>> by_;  // in order of first use; few accounts
};

// ---- Ledger walk and cost method ---------------------------------------------------

inline constexpr std::array<std::string_view, 2> METHODS = {"avg", "fifo"};

// The setting cost_method: "avg" or "fifo" ("avg" for anything else).
std::string cost_method(db::Conn& conn);

// The walk of one asset's entries in the order given.
struct Walk {
  double qty = 0.0;         // held over all accounts
  double cost = 0.0;        // cost of what is held
  double realized = 0.0;    // sum of the sales' realized gains
  std::vector<json> steps;  // copies with qty_after, avg_after, realized (and over)
};
// Entries are records with qty, price, fee, tax (optional) and account_id
// (optional); they are not changed.
Walk walk(const std::vector<json>& trades, std::string_view method = "avg", bool pooled = false);

// ---- Effective trades ------------------------------------------------------------

// The stored trades of `market` (of `ticker` only, when given) as records of
// every column, ordered by date, a day's purchases before its sales, created,
// id; with later splits and bonus issues up to `today` (default
// checks::today()) applied to `qty` and `price`, the stored values in
// `raw_qty`/`raw_price` and the product of ratios in `factor`.
std::vector<json> effective_trades(db::Conn& conn, std::string_view market,
                                   std::optional<std::string> today = std::nullopt,
                                   std::optional<std::string> ticker = std::nullopt);
// The same list, shared per data version inside read-only requests.
std::shared_ptr<const std::vector<json>> effective_trades_shared(db::Conn& conn, std::string_view market,
                                                                  std::optional<std::string> today = std::nullopt,
                                                                  std::optional<std::string> ticker = std::nullopt);

// ---- Asset kinds, currencies and buckets ---------------------------------------------

inline constexpr std::array<std::string_view, 9> BUCKETS = {"tr",   "us",     "funds",      "eurobond", "crypto",
                                                            "cash", "metals", "retirement", "property"};
inline constexpr const std::array<std::string_view, 16>& METALS = metals::ALL;
inline constexpr std::array<std::string_view, 3> TRY_B = {"TRY_TIME", "TRY_DEMAND", "TRY_FUND"};
inline constexpr std::array<std::string_view, 3> USD_B = {"USD_TIME", "USD_DEMAND", "USD_FUND"};
inline constexpr std::array<std::string_view, 3> EUR_B = {"EUR_TIME", "EUR_DEMAND", "EUR_FUND"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> GROUP_CLASS = {
    {{"tr", "TR Stocks"}, {"us", "US Stocks"}, {"funds", "Funds and ETFs"}, {"eurobond", "Eurobond"}, {"crypto", "Crypto"}}};
// Display names, English; translated where sent.
extern const std::array<std::pair<std::string_view, std::string_view>, 9> BUCKET_NAMES;
// Net-worth class name -> allocation bucket; nullopt for a name it lacks.
std::optional<std::string_view> bucket_of_class(std::string_view name);

// Every month of the legacy monthly table that has a dollar rate.
inline constexpr const char* MONTH_RATE_SQL = "SELECT month, usdtry FROM monthly WHERE usdtry IS NOT NULL";

using BondInfo = std::map<std::string, json, std::less<>>;
// Every bond definition by code, shared per data version.
std::shared_ptr<const BondInfo> bond_info(db::Conn& conn);

using EtfSet = std::set<std::pair<std::string, std::string>>;
// (market, ticker) pairs counted as exchange-traded funds, shared per version.
std::shared_ptr<const EtfSet> etfs_shared(db::Conn& conn);
EtfSet etfs(db::Conn& conn);
// True when a Borsa Istanbul instrument name says it is an ETF.
bool is_byf(std::string_view name);

// "TRY" for TR and FN, a Eurobond's own currency ("USD" when none is known),
// "USD" for every other market.
std::string cur_of(db::Conn& conn, std::string_view market, std::string_view ticker);
// "bond", "coin", "fund", "etf" or "stock".
std::string instrument(db::Conn& conn, std::string_view market, std::string_view ticker);
std::string bucket_of(db::Conn& conn, std::string_view market, std::string_view ticker);
// Throws std::out_of_range for a market outside TR, US, CR, EB and FN.
std::string bucket_in(const EtfSet& etf, std::string_view market, std::string_view ticker);

// ---- Today's rates and quotes ------------------------------------------------------

// Today's rates, lira per one unit of each currency.
struct FxSnapshot {
  double usdtry = 1.0;  // never 0: 1.0 when no dollar rate exists at all
  double eurtry = 1.0;  // the dollar's rate when no euro rate exists
  double eurusd = 1.0;  // eurtry / usdtry
  // TRY 1.0, USD, EUR, then every currency::EXTRA code in table order; an
  // extra currency without any rate holds 0.0.
  std::vector<std::pair<std::string, double>> rates;
  double gold_gram = 0.0;  // the METAL quote GOLD, lira per gram; 0.0 when missing
  // Lira per unit held of every metal account kind, in METALS order.
  std::vector<std::pair<std::string, double>> metals;
  bool ok = false;  // false when usdtry is 1.0 only for want of a rate

  // The entry of `cur` in `rates`, nullopt when the map lacks the code.
  std::optional<double> find(std::string_view cur) const;
  double metal(std::string_view code) const;
  json to_json() const;
};

// Latest stored price by symbol of `market` (null where the column is empty).
std::map<std::string, json, std::less<>> quotes(db::Conn& conn, std::string_view market);
// Every market's latest prices by (market, symbol).
std::map<std::pair<std::string, std::string>, json, std::less<>> quotes(db::Conn& conn);
// The newest positive stored daily close of `cur`, 0.0 when there is none.
double last_rate(db::Conn& conn, std::string_view cur);
// Today's rates from the FX quotes, else each currency's newest positive
// stored daily close. Reads only; database errors reach the caller.
FxSnapshot fx(db::Conn& conn);
// The entry `cur` of `f.rates`, or 1.0 when the map has no such code (an
// unknown code counts as lira). A code present with 0.0 gives 0.0.
double rate(const FxSnapshot& f, std::string_view cur);

// ---- Positions ------------------------------------------------------------------------

// One market's positions table: open, closed, total_value, total_cost,
// unrealized, realized, dividends. Amounts in the asset's currency.
json positions(db::Conn& conn, std::string_view market);
// The whole ledger's table, shared per data version.
std::shared_ptr<const json> positions_shared(db::Conn& conn, std::string_view market);
// The table of exactly `trades` (one investment account's part): fee entries
// are not taken off; dividends stay the whole market's.
json positions(db::Conn& conn, std::string_view market, const std::vector<json>& trades);
// An investment account id, nullopt for trades not placed in an account yet.
using AccountKey = std::optional<int64_t>;
// One market's positions worked out per investment account, in the order the
// accounts first trade ({"open", "closed"} tables from each account's own
// trades), each asset's dividends shared in proportion to what each account
// bought; nullopt when the market's trades lie in fewer than two accounts.
std::optional<std::vector<std::pair<AccountKey, json>>> account_positions(db::Conn& conn, std::string_view market);
// Ticker -> total of its fee entries in the holding's currency.
std::map<std::string, double, std::less<>> holding_fees(db::Conn& conn, std::string_view market);

// Holdings sold wholly or in part, newest last sale first.
json sold(db::Conn& conn);

// ---- Net worth, allocation and the holdings table ------------------------------------

struct NetWorth {
  FxSnapshot fx;
  json classes = json::array();  // name, try, usd, eur, share
  double total_try = 0.0;
  double total_usd = 0.0;
  double total_eur = 0.0;
  double tr_stock_value = 0.0;
  double us_stock_value_usd = 0.0;
  double property_try = 0.0;
  bool property_counted = true;
  json to_json() const;
};
NetWorth networth(db::Conn& conn, std::optional<std::string> today = std::nullopt);
// One row per bucket: id, name, try, usd, share.
json allocation(db::Conn& conn, const NetWorth* nw = nullptr);
// Dollar value of every US retirement plan.
double us_ret(db::Conn& conn);

// The holdings table: rows, total_try, fx, summary, since.
struct Holdings {
  json rows = json::array();
  double total_try = 0.0;
  FxSnapshot fx;
  json summary = json::object();
  json since;  // "YYYY-MM-DD" or null
  json to_json() const;
};
// The shared table of the current data version (built afresh outside a
// read-only request); with `now`, a table of the caller's own.
std::shared_ptr<const Holdings> holdings(db::Conn& conn);
Holdings holdings(db::Conn& conn, const NetWorth& now);

// Units, cost, unknown-cost units, realized and average cost of one metal
// account.
struct MetalCost {
  double qty = 0.0;
  double cost = 0.0;
  double unknown = 0.0;
  double realized = 0.0;
  std::optional<double> avg_cost;
};
using MetalCosts = std::map<int64_t, MetalCost>;
std::shared_ptr<const MetalCosts> metal_costs(db::Conn& conn);

// ---- History statistics -------------------------------------------------------------

// The points of the net-worth history that the weekly figures read: every
// point not made from the ledger, every Friday and the earliest day. An SQL
// condition on `snapshots`, to be put inside a WHERE clause.
inline constexpr const char* WEEKLY =
    "(source<>'ledger' OR strftime('%w', date)='5' OR date=(SELECT MIN(date) FROM snapshots))";
// change / base, or null when base is zero.
json ratio(double change, double base);
// History points ({"date", "total_try", "total_usd", ...}) less what the debts
// that count in net worth owed on each point's day, with "debts_try" and
// "debts_usd" added; the points as given when no debt counts.
std::vector<json> less_debts(db::Conn& conn, const std::vector<json>& pts);
// The Dashboard's history figures: {"peak", "ytd", "vs_yesterday", "vs_last",
// "vs_month", "window_2y", "window_1y", "yearly"} against the live figures
// `now` ({"total_usd", "total_try", "classes": [{"name", "usd", "try"}]});
// an empty object when no point is stored. Reads only.
json history_stats(db::Conn& conn, const json& now, std::optional<checks::Day> today = std::nullopt);

}  // namespace calc

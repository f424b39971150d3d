// The trade ledger: trades, crypto rewards, manual dividends and fees of the
// five markets; the one entry parser, the sale guard, the rows of the Ledger
// with their groups, search and paging, changes and their Undo, the dividend
// calendar, moves between investment accounts, the asset window, the entry
// preview and the search-box suggestions.
//
// Every operation that writes runs its checks and writes in one transaction
// that takes the write lock at its start (a second writer waits) and commits
// it itself; a refusal rolls back everything it wrote. Refusals are
// checks::Refusal carrying the translated sentence.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "ledger/accounts.hpp"
#include "money/fxrates.hpp"

namespace ledger {

using json = db::json;
using Pair = accounts::Pair;

// ---- Vocabulary ------------------------------------------------------------------

// Market -> its trading currency; a market is valid exactly when listed here.
inline constexpr std::array<Pair, 5> CUR = {
    {{"TR", "TRY"}, {"US", "USD"}, {"CR", "USD"}, {"EB", "USD"}, {"FN", "TRY"}}};
// Market -> the Holdings group of its entries; the account model's table.
inline constexpr const auto& GROUP_OF_MARKET = accounts::MKT_GROUP;
// Entry kind -> its table.
inline constexpr std::array<Pair, 3> TABLE = {
    {{"trade", "trades"}, {"dividend", "dividends"}, {"fee", "fees"}}};
// Account kind -> net-worth bucket, as the net-worth history counts them.
extern const std::vector<Pair> ACC_BUCKET;
// Search word -> the row type it stands for.
extern const std::vector<Pair> TYPE_WORDS;
// Currency code -> the words that find it, separated by single spaces.
inline constexpr std::array<Pair, 5> CUR_WORDS = {{{"EUR", "eur euro avro"},
                                                   {"USD", "usd dollar dolar"},
                                                   {"TRY", "try lira"},
                                                   {"GBP", "gbp pound sterlin"},
                                                   {"CHF", "chf franc frank"}}};
// Query keys that make a list request a filtered one, and the parts of a total.
inline constexpr std::array<std::string_view, 9> FILTERS = {"type", "account", "holding", "q",  "from",
                                                            "to",   "market",  "group",   "inv"};
inline constexpr std::array<std::string_view, 6> PARTS = {"bought", "sold", "income", "fees", "cash_in", "cash_out"};
inline constexpr std::array<Pair, 7> PART_OF = {{{"Buy", "bought"},
                                                 {"Sell", "sold"},
                                                 {"Dividend", "income"},
                                                 {"Interest", "income"},
                                                 {"Fee", "fees"},
                                                 {"Deposit", "cash_in"},
                                                 {"Withdrawal", "cash_out"}}};

bool is_market(std::string_view m);

// ---- Entries ----------------------------------------------------------------------

// A parsed entry: its kind and its columns in insert order.
struct Parsed {
  std::string kind;
  json cols = json::object();
};

// The asset code trimmed and in upper case; refuses an empty code, one with no
// letter and one not shaped like a ticker, symbol or ISIN.
std::string clean_ticker(const json& raw);
// Checks an entry body (Buy, Sell, Reward, Dividend, Fee) and gives the row
// its table stores. `exclude` is a stored trade left out of every held
// quantity (the trade being changed). Writes nothing.
Parsed parse(db::Conn& conn, const json& b, std::optional<int64_t> exclude = std::nullopt);
// Parses and stores a new entry: {"id", "kind"}. Commits.
json add_entry(db::Conn& conn, const json& b);
// Records a declared dividend in the calendar: {"ok": true}. Commits.
json add_calendar(db::Conn& conn, const json& b);

// ---- Sale guard --------------------------------------------------------------------

// Whether no account's running quantity of the holding ever goes below -DUST.
bool never_negative(db::Conn& conn, std::string_view market, std::string_view ticker);
// The first effective trade at which an account goes short, if any.
std::optional<json> short_sale(db::Conn& conn, std::string_view market, std::string_view ticker);
// Refuses "{what} would leave a later sale larger than ..." when the holding
// was sound (`was_ok`) and is not any more.
void guard(db::Conn& conn, std::string_view market, std::string_view ticker, bool was_ok, std::string_view what);

// ---- Changes and Undo -----------------------------------------------------------------

// Changes a stored entry, possibly into another kind:
// {"ok", "id", "kind", "before": {"kind", "row"}}. Commits.
json update_entry(db::Conn& conn, std::string_view kind, int64_t id, const json& b);
// Deletes a stored entry; gives its row as it was. Commits.
json delete_entry(db::Conn& conn, std::string_view kind, int64_t id);
// Puts an entry back under its own id, removing the entry `replaces` names (a
// kind-changing edit's); whether it was handed out is the caller's check. Commits.
json restore_entry(db::Conn& conn, std::string_view kind, const json& row, const json& replaces = nullptr);
// Removes the chosen rows ({"kind": "trade", "dividend", "fee" or
// "account", "id"}; other kinds are passed over) all in one transaction, or
// none of them: gives [{"kind", "row"}, ...] in the order removed. Undo notes
// of the owners are kept back until the whole removal is kept. Commits.
json delete_rows(db::Conn& conn, const json& rows);

// ---- Moves between investment accounts -------------------------------------------------

// Moves chosen trades into one open account; gives the before list
// [[trade id, account id or null], ...]. Commits.
json move_trades(db::Conn& conn, const json& ids, const json& account_id);
// Undo of move_trades, from a before list it handed out. Commits.
void put_back_accounts(db::Conn& conn, const json& before);
// Moves a quantity of one holding between accounts: the ShareMove record
// {"ok", "undo", "from", "all"?}. Commits.
json move_shares(db::Conn& conn, std::string_view market, std::string_view ticker, const json& from_id,
                 const json& to_id, const json& qty);
// Undo of move_shares, from a record it handed out. Commits.
void unmove_shares(db::Conn& conn, const json& undo, const json& from_id);
// (cost of what is held, realized gain) of a holding, to the cent.
std::pair<double, double> figures(db::Conn& conn, std::string_view market, std::string_view ticker);

// ---- Rows, search and the list ------------------------------------------------------------

// The Ledger rows of trades, dividends, fees and splits (one holding, or dated
// on or after `since`) followed by the account rows; or one account's rows.
std::vector<json> rows(db::Conn& conn, std::optional<std::string> market = std::nullopt,
                       std::optional<std::string> ticker = std::nullopt,
                       std::optional<int64_t> account_id = std::nullopt,
                       std::optional<std::string> since = std::nullopt);
// Adds amount_try, amount_usd and rate_approx to every row in place.
void convert(std::vector<json>& rows, const fxrates::Rates& rates);
// The Holdings tab of a row.
std::string group_of(const json& r, const std::set<std::pair<std::string, std::string>>& etfs);
void add_groups(db::Conn& conn, std::vector<json>& rows);
// Every row with its group, in the Ledger's order, shared per data version; callers copy.
std::shared_ptr<const std::vector<json>> all_rows(db::Conn& conn);
// Whether a row matches the search text (already lower-cased) as words.
bool hit(std::string_view txt, const json& r, const std::map<std::pair<std::string, std::string>, std::string>* names);
// The search text as a non-negative number, if it reads as one.
std::optional<double> num(std::string_view txt);
bool num_hit(double n, const json& r);

// The parsed query: key -> its values.
using Query = std::map<std::string, std::vector<std::string>>;
// One page of the Ledger with its totals.
json list_ledger(db::Conn& conn, const Query& qs);
// (kind, id) of every row the query chooses, all pages.
std::set<std::pair<std::string, int64_t>> keys(db::Conn& conn, const Query& qs);
// The number of rows the whole Ledger shows.
int64_t count(db::Conn& conn);

// ---- Asset window, preview and suggestions ---------------------------------------------------

json asset_detail(db::Conn& conn, std::string_view market, std::string_view ticker);
json preview(db::Conn& conn, const json& b, std::optional<int64_t> exclude = std::nullopt);
// preview() with `cash_account` and `cash_after` when a cash account pays for
// the trade on its day. Writes nothing.
json preview_paid(db::Conn& conn, const json& b, std::optional<int64_t> exclude = std::nullopt);
json assets(db::Conn& conn);

namespace detail {
// Forgets every handed-out Undo record (tests).
void forget_undo();
// The signed quantity held now over all accounts, leaving out one trade.
double pos_qty(db::Conn& conn, std::string_view market, std::string_view ticker,
               std::optional<int64_t> exclude_trade = std::nullopt);
// Runs `f` in one write transaction begun with BEGIN IMMEDIATE; commits, or
// rolls back and passes the error on. A transaction the caller left open is
// committed first, since these operations commit their own work.
void write_block(db::Conn& conn, const std::function<void()>& f);
// Notes an Undo record as handed out; take() accepts it once, unchanged.
void hand_out(const json& rec);
bool take(const json& rec);
}  // namespace detail

}  // namespace ledger

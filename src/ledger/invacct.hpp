// Investment accounts that every trade belongs to: the upkeep a database file
// gets when it is prepared.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "core/db.hpp"
#include "ledger/accounts.hpp"
#include "text/i18n.hpp"

namespace invacct {

// The English name a market's default account is made and shown under,
// translated where it is used; the account model's table of the same name.
inline constexpr const auto& MARKET_NAME = accounts::MARKET_NAME;
// The translated name of `market`'s default account; the code itself when
// the table has none.
std::string market_name(std::string_view market);

// The set of every name the market's default account may be stored under:
// its English name, that name in each catalog's language and its former
// names. Empty for a market without a default-account name.
std::set<std::string> default_names(std::string_view market);

// The name to show for an account stored as `name` whose market hint is
// `market`: a default-account name is shown as the market's name in the
// language in use; any other name as stored.
std::string shown(std::string_view name, std::string_view market);

// Shown name of every investment account, closed ones included.
std::map<int64_t, std::string> names(db::Conn& conn);

// Market -> id of its default account: the open account made for it with the
// lowest id.
std::map<std::string, int64_t> defaults(db::Conn& conn);

// Places every trade without an account in its market's default account,
// making that account where the market has none; gives how many trades it
// placed. Does not commit.
int64_t settle(db::Conn& conn);

// Writes each account's `pays_from` from the saved cash-for-trades choices.
// Does not commit.
void mirror_pays(db::Conn& conn);

// Run when a file is prepared: the default-account trigger, the column
// dividends.split, settling and the cash mirror. Does not commit.
void migrate(db::Conn& conn);

// ---- What the trade ledger asks of investment accounts ------------------------

// The account a trade goes into. A given id (not null, not empty text) must
// name an open account, else the refusal "Choose an open investment account";
// the market is then not looked at. Without an id: the market's default
// account, or nullopt when it has none and `make` is false, else a new default
// account (taxable, named after the market) made inside the caller's
// transaction.
std::optional<int64_t> for_trade(db::Conn& conn, std::string_view market, const db::json& account_id = nullptr,
                                 bool make = true);

// Keeps `account_id` as the last account used for `market` (setting
// inv_last); writes only when the value changes. Does not commit.
void remember(db::Conn& conn, std::string_view market, std::optional<int64_t> account_id);

// True when the account takes trades of `market`: it exists and has no market
// yet, or the market is among its trades' markets or is its market hint.
bool suits(db::Conn& conn, int64_t account_id, std::string_view market);

// ---- Holdings by account -------------------------------------------------------------

// An account id, nullopt for trades not placed in an account yet.
using AccountKey = std::optional<int64_t>;

// Quantities (or shares) per account, in the order the accounts first
// appear; looked up like a map.
struct PerAccount : std::vector<std::pair<AccountKey, double>> {
  size_t count(const AccountKey& a) const;
  // The value of `a`, 0.0 when it is not listed.
  double of(const AccountKey& a) const;
};

// Quantity of one asset per account from its effective trades (splits and
// bonus issues up to today applied, also with `before`), leaving out trade
// `exclude_trade` and, with a non-empty `before`, every trade dated after
// that day; only quantities above 1e-9, in the order accounts first appear.
PerAccount held_in(db::Conn& conn, std::string_view market, std::string_view ticker,
                   std::optional<int64_t> exclude_trade = std::nullopt,
                   std::optional<std::string> before = std::nullopt);

// The asset window's In accounts line: [[shown name, quantity], ...] largest
// first, empty unless at least two accounts hold the asset.
db::json in_accounts(db::Conn& conn, std::string_view market, std::string_view ticker);

// One market's positions per account: calc::account_positions.
std::optional<std::vector<std::pair<AccountKey, db::json>>> positions(db::Conn& conn, std::string_view market);

// The Holdings page's By account view: accounts with their open holdings in
// every market, largest value first; nullopt when grouping by account would
// show nothing that grouping by market does not.
std::optional<db::json> by_account(db::Conn& conn);
// True when the trades of each market sit in one account of its own, no
// account shared between markets: picking an account shows nothing that
// picking a market does not.
bool one_account_each(db::Conn& conn);

// ---- Payout splits ----------------------------------------------------------------------

// A typed payout split read the tolerant way: nullopt for empty text, no JSON,
// no object or no member with a whole-number key and a share above zero;
// else the shares scaled to add up to 1, in the text's order (a repeated id
// keeps its first place and its last share).
std::optional<std::vector<std::pair<int64_t, double>>> read_split(std::string_view v);

// The stored form of a typed split given as JSON text: null for an empty
// value, else the split scaled to 1 with shares rounded to 6 places. Refuses
// "Give at least one account a share above zero" and "Choose your own
// investment accounts". Writes nothing.
db::json split_text(db::Conn& conn, const db::json& v);

// Splits payouts among investment accounts; made once per pass, keeps each
// asset's trades once read. `conn` must stay open while it lives. One thread.
class Payouts {
 public:
  explicit Payouts(db::Conn& conn);
  // For a pass over the payouts of these assets only: each asset's account is
  // read through its own index instead of grouping every trade.
  Payouts(db::Conn& conn, const std::set<std::pair<std::string, std::string>>& assets);
  // {account id: share}, shares adding up to 1, in order: the typed split,
  // else the one account the asset was ever traded in, else what each held
  // at the end of `day` (every trade when empty), else the market's default
  // account (nullopt when the market has none). Never empty.
  std::vector<std::pair<AccountKey, double>> shares(std::string_view market, std::string_view ticker,
                                                    std::string_view day, const db::json& split = nullptr);

 private:
  // One asset's trades in walk order: each one's day and what every account
  // held after it (after[i]: after the first i trades, nothing left out), so
  // a payout's day is one search, not a walk.
  struct Track {
    std::vector<std::string> days;
    std::vector<PerAccount> after;
    std::set<int64_t> accounts;  // every account it was traded in
  };
  const Track& track(std::string_view market, std::string_view ticker);
  static void step(Track& tr, std::string_view date, const AccountKey& account, double qty);

  db::Conn& conn_;
  std::map<std::pair<std::string, std::string>, Track, std::less<>> tracks_;
  std::set<std::string, std::less<>> read_;  // markets whose trades are in tracks_
  std::map<std::string, int64_t> defaults_;
  bool only_ = false;  // built for a few assets: never read whole markets
};

// The window of one payout: {typed, accounts: [{id, name, share, held}]}.
// Refuses "Entry not found".
db::json payout_split(db::Conn& conn, int64_t dividend_id);

// Stores a typed split (any scale; an empty value clears it) and gives the
// window as it now stands. Refuses as split_text() does and "Entry not found".
// Commits.
db::json set_payout_split(db::Conn& conn, int64_t dividend_id, const db::json& split);

// ---- Editing and lists ------------------------------------------------------------------

// Tax treatments in order, and the text shown for each (translated where sent).
inline constexpr std::array<std::string_view, 3> TAX = {"taxable", "deferred", "exempt"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> TAX_NAME = {
    {{"taxable", i18n::N("Taxable")},
     {"deferred", i18n::N("Tax-deferred (traditional IRA, 401(k))")},
     {"exempt", i18n::N("Tax-free (Roth, HSA)")}}};

// The (name, tax) of body `b` ready to store for tax home `home`, or a refusal.
std::pair<std::string, std::string> clean(const db::json& b, std::string_view home);

// Makes an account from {name, tax, market, pays_from, since}; the accounts
// overview with `id`. Refusals change nothing. Commits.
db::json create(db::Conn& conn, const db::json& b);

// Renames, sets the tax treatment or cash source, closes or reopens account
// `i` from {name, tax, pays_from, since, close, reopen}; the accounts overview.
// A refusal undoes every change of the call. Commits.
db::json update(db::Conn& conn, int64_t i, const db::json& b);

// Saves which cash account pays for account `i`'s trades (none for null, ""
// or 0) from `since`, and mirrors it into pays_from. Refuses "Choose the cash
// account that pays". Does not commit.
void set_pays(db::Conn& conn, int64_t i, const db::json& pays_from, const db::json& since = nullptr);

// (market, ticker) -> quantity the account holds, as stored (before corporate
// actions); only sums above 1e-9.
std::map<std::pair<std::string, std::string>, double> holding(db::Conn& conn, int64_t i);

// The open accounts trades or shares can move into: [{id, name, markets}] by
// shown name.
db::json open_list(db::Conn& conn);

// Lower-cased name -> id of the open accounts (a default account under every
// name it may carry); the lower id keeps a shared name.
std::map<std::string, int64_t> open_names(db::Conn& conn);

// The account of an imported Account name: the open one of that name, else a
// new taxable account made for `market`; nullopt for an empty name. Does not
// commit.
std::optional<int64_t> by_name(db::Conn& conn, const db::json& name, std::string_view market);

// Every account's record, open ones first.
db::json rows(db::Conn& conn);

// The accounts overview: {accounts, by_market, last, n, home, defaults,
// bucket, tax}.
db::json get(db::Conn& conn);

}  // namespace invacct

// Investment accounts that every trade belongs to: the upkeep a database file
// gets when it is prepared.
#pragma once

#include <array>
#include <map>
#include <optional>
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

// Quantity of one asset per account (nullopt: trades without an account), from
// its effective trades, leaving out trade `exclude_trade` and, with `before`,
// every trade dated after it; quantities of 1e-09 or less are left out.
std::map<std::optional<int64_t>, double> held_in(db::Conn& conn, std::string_view market, std::string_view ticker,
                                                 std::optional<int64_t> exclude_trade = std::nullopt,
                                                 std::optional<std::string> before = std::nullopt);

// Shown name of every investment account, closed ones included; an account
// stored under a name its market's default account has had is shown under the
// market's name in the language in use.
std::map<int64_t, std::string> names(db::Conn& conn);

// A payout split from JSON text: nullopt for empty text, no JSON or no object;
// else the entries whose key is a whole number and whose value is a number
// above zero, in the text's order.
std::optional<std::vector<std::pair<int64_t, double>>> read_split(std::string_view v);

// Keeps `account_id` as the last account used for `market` (setting
// inv_last); writes only when the value changes. Does not commit.
void remember(db::Conn& conn, std::string_view market, std::optional<int64_t> account_id);

// True when the account takes trades of `market`: it exists and has no market
// yet, or the market is among its trades' markets or is its market hint.
bool suits(db::Conn& conn, int64_t account_id, std::string_view market);

// Splits payouts among investment accounts; made once per list, keeps each
// asset's trades once read. `conn` must stay open while it lives. One thread.
class Payouts {
 public:
  explicit Payouts(db::Conn& conn) : conn_(conn) {}
  // {account id: share}, shares adding up to 1: the typed split, else the one
  // account the asset was traded in, else what each held on `day`, else the
  // market's default account (nullopt when the market has none).
  std::vector<std::pair<std::optional<int64_t>, double>> shares(std::string_view market, std::string_view ticker,
                                                                std::string_view day, const db::json& split);

 private:
  db::Conn& conn_;
  std::map<std::pair<std::string, std::string>, std::vector<db::json>> trades_;
  std::optional<std::map<std::string, int64_t>> defaults_;
};

}  // namespace invacct

// Investment accounts that every trade belongs to: the upkeep a database file
// gets when it is prepared.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "core/db.hpp"
#include "text/i18n.hpp"

namespace invacct {

// The English name a market's default account is made and shown under,
// translated where it is used.
struct MarketName {
  std::string_view market;
  std::string_view name;
};
inline constexpr std::array<MarketName, 5> MARKET_NAME = {{
    {"TR", i18n::N("BIST stocks")},
    {"US", i18n::N("US stocks")},
    {"CR", i18n::N("Crypto")},
    {"EB", "Eurobond"},
    {"FN", i18n::N("TEFAS funds")},
}};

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

}  // namespace invacct

// The currencies a cash account can be held in, fixed for the whole run, and
// the one unit of every exchange rate: lira per one unit of the currency.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/i18n.hpp"

namespace currency {

using json = nlohmann::ordered_json;

struct Currency {
  std::string_view code;                   // ISO 4217, three upper-case letters
  std::string_view name;                   // English; translated where it is sent
  std::optional<std::string_view> symbol;  // the sign, when the currency has one
  int decimals;
};

// TRY, USD and EUR must stay the first three rows: FOREIGN and EXTRA are cut
// by position. A new currency goes after EUR.
inline constexpr std::array<Currency, 10> CURRENCIES{{
    {"TRY", i18n::N("Turkish lira"), "\u20BA", 2},
    {"USD", i18n::N("US dollar"), "$", 2},
    {"EUR", i18n::N("Euro"), "\u20AC", 2},
    {"GBP", i18n::N("British pound"), "\u00A3", 2},
    {"CHF", i18n::N("Swiss franc"), std::nullopt, 2},
    {"JPY", i18n::N("Japanese yen"), "\u00A5", 0},
    {"SAR", i18n::N("Saudi riyal"), std::nullopt, 2},
    {"RUB", i18n::N("Russian ruble"), "\u20BD", 2},
    {"CAD", i18n::N("Canadian dollar"), "CA$", 2},
    {"MXN", i18n::N("Mexican peso"), "MX$", 2},
}};

namespace detail {
constexpr std::array<std::string_view, CURRENCIES.size()> codes() {
  std::array<std::string_view, CURRENCIES.size()> out{};
  for (size_t i = 0; i < CURRENCIES.size(); ++i) out[i] = CURRENCIES[i].code;
  return out;
}
}  // namespace detail

// Every code, in table order: the list incoming codes are checked against.
inline constexpr std::array<std::string_view, CURRENCIES.size()> CODES = detail::codes();
// Every code but the lira: the currencies with a rate against it.
inline constexpr std::span<const std::string_view> FOREIGN{CODES.data() + 1, CODES.size() - 1};
// Every code but TRY, USD and EUR: the ones whose deposit kinds come from here.
inline constexpr std::span<const std::string_view> EXTRA{CODES.data() + 3, CODES.size() - 3};

// Search words of the EXTRA currencies (English, and Turkish without its letters).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> WORDS{{
    {"GBP", "pound sterling sterlin ingiliz"},
    {"CHF", "franc frank isvicre swiss"},
    {"JPY", "yen japon japanese"},
    {"SAR", "riyal riyali suudi saudi"},
    {"RUB", "ruble rubl rouble rus russian"},
    {"CAD", "canadian kanada"},
    {"MXN", "peso mexican meksika"},
}};

// The row of `code` (exact, upper case), or nullptr for a code the table lacks.
// This is the table's INFO lookup.
const Currency* find(std::string_view code);
// True when `code` is one of CODES.
bool is_code(std::string_view code);
// The search words of an EXTRA code; empty for any other.
std::string_view words(std::string_view code);

// One record per code in CODES order (code, name, symbol, decimals), the name
// translated into the calling thread's language. A new list on every call.
json infos();
// The symbol a currency's rate is stored under: the code followed by "TRY".
// No special case: the lira gives "TRYTRY".
std::string symbol(std::string_view cur);

struct DepositKind {
  std::string code;      // "GBP_TIME"
  std::string label;     // "GBP time deposit", English
  std::string currency;  // "GBP"
};
// The time and then the demand deposit kind of every EXTRA currency, in order.
std::vector<DepositKind> deposit_types();

}  // namespace currency

// Precious-metal account kinds (grams, Turkish gold coins, troy ounces) and
// the price of one unit held, from the latest quotes and the daily closes.
// Every table is a compile-time constant; every function only reads and is
// safe to call from any thread with its own connection.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "text/i18n.hpp"

namespace metals {

using json = db::json;

// The grams in one troy ounce.
inline constexpr double OZ = 31.1034768;

// The metals held in grams; each code is also its metal's price symbol.
inline constexpr std::array<std::string_view, 4> GRAMS = {"GOLD", "SILVER", "PLATINUM", "PALLADIUM"};

// A Turkish gold coin: its own (untranslated) name, gross and fine grams.
// The fine grams are fixed figures, not worked out from the gross weight.
struct Coin {
  std::string_view code;
  std::string_view name;
  double gross;
  double fine;
};
inline constexpr std::array<Coin, 8> COINS = {{
    {"GOLD_CEYREK", "Çeyrek altın", 1.754, 1.608},
    {"GOLD_YARIM", "Yarım altın", 3.508, 3.217},
    {"GOLD_TAM", "Tam altın", 7.016, 6.43},
    {"GOLD_ATA", "Cumhuriyet altını", 7.216, 6.615},
    {"GOLD_YARIM_ATA", "Yarım Ata", 3.608, 3.307},
    {"GOLD_CEYREK_ATA", "Çeyrek Ata", 1.804, 1.654},
    {"GOLD_IKIBUCUK", "İkibuçuk altın", 17.54, 16.079},
    {"GOLD_BESLI", "Beşli altın", 35.08, 32.157},
}};

// A metal held in troy ounces: the metal's English name and its gram code.
struct Ounce {
  std::string_view code;
  std::string_view name;
  std::string_view metal;
};
inline constexpr std::array<Ounce, 4> OUNCES = {{
    {"GOLD_OZ", i18n::N("Gold"), "GOLD"},
    {"SILVER_OZ", i18n::N("Silver"), "SILVER"},
    {"PLATINUM_OZ", i18n::N("Platinum"), "PLATINUM"},
    {"PALLADIUM_OZ", i18n::N("Palladium"), "PALLADIUM"},
}};

namespace detail {
constexpr std::array<std::string_view, 16> all() {
  std::array<std::string_view, 16> out{};
  size_t i = 0;
  for (auto g : GRAMS) out[i++] = g;
  for (const auto& c : COINS) out[i++] = c.code;
  for (const auto& o : OUNCES) out[i++] = o.code;
  return out;
}
}  // namespace detail

// Every metal kind: the gram codes, the coins, then the ounces.
inline constexpr std::array<std::string_view, 16> ALL = detail::all();

// The coin of `code`, or nullptr.
const Coin* coin(std::string_view code);
// The ounce kind of `code`, or nullptr.
const Ounce* ounce(std::string_view code);
// True for one of the sixteen metal kinds.
bool is_metal(std::string_view code);
// FINE: the coin's fine grams; nullopt for any other code.
std::optional<double> fine(std::string_view code);
// MOZ_OF: the symbol of the ounce-price series of a metal kind (gram codes
// map to themselves, coins to GOLD, ounces to their metal); empty for a code
// that is no metal.
std::string_view moz_of(std::string_view code);
// BASE: the metal a kind is made of; the same pairs as moz_of.
std::string_view base(std::string_view code);

// The metal kinds offered for a new account in tax home `home`: grams and
// coins for exactly "TR", else the ounce kinds.
std::vector<std::string_view> for_home(std::string_view home);

// Latest prices of market METAL: symbol -> lira per gram of the pure metal.
using Quotes = std::map<std::string, double, std::less<>>;
// Reads the METAL rows of `quotes` (missing prices as 0).
Quotes metal_quotes(db::Conn& conn);

// Today's lira price of one unit held (gram, coin or ounce); 0.0 when the
// price it needs is missing or zero.
double unit_price(std::string_view code, const Quotes& quotes);
// From a gram of pure metal to one unit held: OZ for an ounce code, the fine
// grams for a coin, 1.0 otherwise.
double history_factor(std::string_view code);
// The price per unit held on every stored day, ascending, with today's live
// price as the last point; lira per unit, but US dollars per ounce for an
// ounce code. Empty for a code that is no metal or has no stored closes.
std::vector<std::pair<std::string, double>> history(db::Conn& conn, std::string_view code);
// Today's change against the last close before today (Friday's at the
// weekend), as a fraction; nullopt when nothing recent compares.
// `today` is "YYYY-MM-DD", empty for checks::today().
std::optional<double> day_change(db::Conn& conn, std::string_view code, const Quotes& quotes,
                                 std::string_view today = {}, int max_gap = 7);

}  // namespace metals

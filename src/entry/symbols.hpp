// Whether a typed asset code is a real code of its market: known codes from
// local tables, a code checked once with the price server and remembered,
// and the codes suggested while typing (local tables only).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "text/i18n.hpp"

namespace symbols {

using json = db::json;

// The markets whose codes are checked and suggested, with the name messages
// show for each (translated when a message is made).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> MARKET_NAME = {
    {{"TR", "BIST"}, {"US", "US"}, {"CR", i18n::N("coin")}, {"FN", i18n::N("TEFAS fund")}}};

// The network reason words: no source could be reached.
inline constexpr std::array<std::string_view, 5> NETWORK = {"URLError", "OSError", "TimeoutError",
                                                            "ConnectionError", "gaierror"};

// Upper case by the general Unicode rule (a lower-case i becomes I, never
// the Turkish dotted capital).
std::string upper(std::string_view s);
// A code trimmed and upper-cased.
std::string clean(std::string_view code);

// True when the code needs no check: empty, of a market outside MARKET_NAME,
// or already traded, quoted, listed, a priceable coin, a known fund or in the
// explored history. Reads local tables only.
bool known(db::Conn& conn, std::string_view market, std::string_view ticker);

// True when the code is known or a price source knows it (then remembered in
// `symbols`, committed at once); otherwise refuses with a sentence that says
// why. May wait on the network: call it with no write of the caller pending
// that must not be committed.
bool check(db::Conn& conn, std::string_view market, std::string_view ticker);

// Up to `limit` suggested codes of `market` for the typed text, best first:
// {symbol, name, held}. Empty for a market outside MARKET_NAME.
std::vector<json> search(db::Conn& conn, std::string_view market, std::string_view q, size_t limit = 12);

// Makes sure a guest key is held before a new code is checked.
void need_key(db::Conn& conn);

struct Lookup {
  bool found = false;
  std::string name;
  std::string reason;
};
// What the price sources say about a cleaned code of one of the four markets.
Lookup lookup(std::string_view market, std::string_view tk);

namespace detail {
// One question to the price server: true (it has a price), false (it has
// none), nullopt (it cannot be asked).
std::optional<bool> ask_server(std::string_view market, std::string_view tk);
}  // namespace detail

}  // namespace symbols

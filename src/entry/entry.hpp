// The entry panel's reading side: its vocabulary, typed numbers and days, the
// one asset box, the typed-line reader, the hint for a chosen asset or
// account and the warnings before saving. Everything here only reads; the
// ledger routes do the saving.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "text/i18n.hpp"

namespace entry {

using json = db::json;
using Pair = std::pair<std::string_view, std::string_view>;

// ---- Vocabulary (every word stored folded) -------------------------------------

// The markets of listed securities, in the order the box searches them.
inline constexpr std::array<std::string_view, 4> SEC_MARKETS = {"TR", "US", "CR", "FN"};
// The caption beside a security, by market (translated when an item is made).
inline constexpr std::array<Pair, 5> CHIP = {{{"TR", "BIST · TRY"},
                                              {"US", "US · USD"},
                                              {"CR", i18n::N("Crypto · USD")},
                                              {"FN", i18n::N("TEFAS fund · TRY")},
                                              {"EB", "Eurobond"}}};
// What people call each metal account kind.
inline constexpr std::array<Pair, 8> METAL_WORDS = {{{"GOLD", "gold gram altin altın"},
                                                     {"SILVER", "silver gumus gümüş"},
                                                     {"PLATINUM", "platinum platin"},
                                                     {"PALLADIUM", "palladium paladyum"},
                                                     {"GOLD_OZ", "gold ounce oz troy"},
                                                     {"SILVER_OZ", "silver ounce oz troy"},
                                                     {"PLATINUM_OZ", "platinum ounce oz troy"},
                                                     {"PALLADIUM_OZ", "palladium ounce oz troy"}}};
// The words that begin a word for gold.
inline constexpr std::array<std::string_view, 14> GOLD_WORDS = {
    "altin", "gold", "gram", "ceyrek", "yarim", "tam", "cumhuriyet",
    "ata",   "resat", "ikibucuk", "besli", "coin", "coins", "sikke"};
// Names of a near-identical trade and account entry in a duplicate warning.
inline constexpr std::array<Pair, 3> DUP_TRADE = {{{"Buy", i18n::N("buy of {qty} {tk}")},
                                                   {"Sell", i18n::N("sale of {qty} {tk}")},
                                                   {"Reward", i18n::N("staking reward of {qty} {tk}")}}};
inline constexpr std::array<Pair, 6> DUP_ACCT = {{{"Deposit", i18n::N("deposit of {v} to {label}")},
                                                  {"Withdrawal", i18n::N("withdrawal of {v} from {label}")},
                                                  {"Interest", i18n::N("interest of {v} on {label}")},
                                                  {"Buy", i18n::N("buy of {v} for {label}")},
                                                  {"Sell", i18n::N("sale of {v} from {label}")},
                                                  {"Fee", i18n::N("fee of {v} from {label}")}}};
// The ten entry types and the words that name each.
inline constexpr std::array<Pair, 10> VERBS = {{{"Buy", "buy b al aldim alis"},
                                                {"Sell", "sell s sat sattim satis"},
                                                {"Dividend", "div dividend temettu kar payi"},
                                                {"Interest", "interest faiz"},
                                                {"Deposit", "deposit dep yatir yatirdim yatirma"},
                                                {"Withdrawal", "withdraw withdrawal cek cektim cekim"},
                                                {"Fee", "fee komisyon masraf"},
                                                {"Reward", "reward stake staking odul"},
                                                {"Transfer", "transfer aktar havale eft virman"},
                                                {"Exchange", "exchange doviz bozdur cevir fx"}}};
// Word -> entry type, built from VERBS once.
const std::map<std::string, std::string, std::less<>>& verb_of();
inline constexpr std::array<Pair, 10> CUR_WORDS = {{{"usd", "USD"},
                                                    {"dolar", "USD"},
                                                    {"$", "USD"},
                                                    {"eur", "EUR"},
                                                    {"euro", "EUR"},
                                                    {"avro", "EUR"},
                                                    {"€", "EUR"},
                                                    {"try", "TRY"},
                                                    {"tl", "TRY"},
                                                    {"₺", "TRY"}}};
inline constexpr std::array<std::pair<std::string_view, int>, 4> DAY_WORDS = {
    {{"today", 0}, {"bugun", 0}, {"yesterday", 1}, {"dun", 1}}};
inline constexpr std::array<std::array<std::string_view, 12>, 2> MONTH_NAMES = {
    {{"january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
      "november", "december"},
     {"ocak", "subat", "mart", "nisan", "mayis", "haziran", "temmuz", "agustos", "eylul", "ekim", "kasim",
      "aralik"}}};

// ---- Typed numbers and days -------------------------------------------------------

// One typed word as a number ("12k", "1.234,56", "₺1.250"), by the calling
// thread's number format; nullopt when it is no number.
std::optional<double> read_number(std::string_view t);

// ---- The asset box and the typed line -------------------------------------------

// The asset box's items for the typed text `q`, best first, at most `limit`
// (more only for the plain offer to open an account). `only` holds the item
// shapes wanted ("sec", "acct", "kind"), `markets` the security markets (EB
// for the Eurobonds); empty means all. `named` offers a new account with the
// typed name. Reads only; never asks the network.
std::vector<json> search(db::Conn& conn, std::string_view q, size_t limit = 12,
                         const std::vector<std::string>& only = {}, const std::vector<std::string>& markets = {},
                         bool named = false);

// One typed entry line read into type, asset, target, day and numbers, with
// the fields still `missing`; the empty object for a line that is only a
// search. `today` defaults to checks::today().
json parse(db::Conn& conn, std::string_view text, std::optional<checks::Day> today = std::nullopt);

// ---- Hint and warnings ------------------------------------------------------------

// What the panel shows once an asset, account kind or currency pair is
// chosen; `b` holds the query's values as text. Refuses a date that is no
// "YYYY-MM-DD" day.
json hint(db::Conn& conn, const json& b);

// The warnings about an entry before it is saved: {"warnings": [...]}.
// Never refuses a readable entry; an unreadable date or number gives none.
json check(db::Conn& conn, const json& b);

// ---- Helpers shared by the module's files ------------------------------------------

namespace detail {

using Close = std::pair<std::optional<double>, std::optional<std::string>>;

// The comparison form of a typed word: lower case, accents stripped, the
// Turkish dotted and dotless i made plain; "" for nothing.
std::string fold(std::string_view s);
// A folded month word (3 letters or more) as 1..12, else 0.
int month(std::string_view w);
// The day one typed word names, never after `today`; nullopt when none.
std::optional<std::string> day(std::string_view tok, checks::Day today);

// The stored price of a security for `day` and the day it is from.
Close close(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day);
// The price of one unit of a metal kind: lira per gram or coin, dollars per
// ounce for an ounce kind.
Close metal_close(db::Conn& conn, std::string_view code, std::string_view day);
// Lira per unit of a metal kind on `day`.
Close metal_close_try(db::Conn& conn, std::string_view code, std::string_view day);
// (day - n, day + n) as "YYYY-MM-DD".
std::pair<std::string, std::string> near(std::string_view day, int n = 1);
// A day as messages write it.
std::string dd(std::string_view iso);
// The declared dividend of an asset nearest `day`, or null.
json declared(db::Conn& conn, std::string_view mk, std::string_view tk, std::string_view day);

// The rank of a candidate against the typed text (0 best .. 3), nullopt when
// it does not match.
std::optional<int> rank_code(std::string_view q, std::string_view code, std::string_view name,
                             std::string_view words = {});
bool gold_q(std::string_view fq);
bool gold(std::string_view typ);
std::string words(std::string_view typ);
std::map<std::pair<std::string, std::string>, double> held(db::Conn& conn);
std::set<std::pair<std::string, std::string>> recent(db::Conn& conn, int days = 120);

}  // namespace detail

}  // namespace entry

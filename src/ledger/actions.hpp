// Corporate actions: stock splits, reverse splits and bonus issues of TR and
// US stocks. Recording one never rewrites the ledger: the valuation core
// applies the table to earlier trades whenever it reads them. Adding and
// deleting are guarded so that no sale that was covered becomes uncovered.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"

namespace actions {

using json = db::json;

// The markets an action can name.
inline constexpr std::array<std::string_view, 2> MARKETS = {"TR", "US"};

// {"TR": [...], "US": [...]}: the distinct non-empty tickers traded in each
// market, held now or not, sorted.
json traded(db::Conn& conn);

// The checked action {market, ticker, date, ratio, note}, or a refusal with
// the translated sentence. `today` defaults to checks::today(). Writes nothing.
json check(db::Conn& conn, const json& b, std::optional<std::string> today = std::nullopt);

// What saving would change: the checked action followed by `trades` (how many
// trades it rewrites), `first` and `last` (their first and last day, null when
// none), `qty_now` and `qty_after` (the stock's quantity over all accounts now
// and once the action applies). Refuses as check() does. Writes nothing.
json preview(db::Conn& conn, const json& b, std::optional<std::string> today = std::nullopt);

// Saves the action with `uid` (default: the split list's uid of its market,
// ticker and date) and puts the stock's stored closes on the new scale, all in
// one transaction; refuses, writing nothing, when a later sale would become
// larger than what its account held. {ok, id, market, ticker, date, ratio,
// note}. Commits.
json add(db::Conn& conn, const json& b, std::optional<std::string> today = std::nullopt,
         std::optional<std::string> uid = std::nullopt);

// Removes action `id_` (a whole number or its text) under the same guard and
// puts the closes back; unless `ask_again`, a split from the list is then not
// asked about again. {ok, deleted: {market, ticker, date, ratio, note}}, the
// record Undo needs. Commits.
json remove(db::Conn& conn, const json& id_, bool ask_again = false);

// Below this |ln ratio| a jump in the closes cannot be told from an ordinary
// day's move, so the series is fetched again instead of rescaled.
inline constexpr double SURE = 0.223;
// Device setting: per series key ("US:ABC"), the splits added and whether
// adding each changed the closes, so that removing one undoes exactly that.
inline constexpr const char* SCALED = "ph_scaled";

// Multiplies the stored closes of one series dated before `day` by `factor`.
// Does not commit.
void scale_closes(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day,
                  double factor);
// Puts one series' stored closes on the scale the ledger uses after a split
// of `ratio` on `day` is added (or removed). Adding divides the closes before
// `day` when the series jumps there by about the ratio, and notes whether it
// did; removing undoes exactly what the add did (by the jump test when the
// add left no note). A ratio whose |ln| is below SURE forgets the series instead.
// True when closes changed. Does not commit. Both the corporate actions and
// the price history store rescale through it.
bool rescale_closes(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day,
                    double ratio, bool removed = false);
// Drops every stored close of one series, its fetch record in ph_tried and its
// rescale notes, so that the daily plan fetches it whole again. Does not commit.
void forget_closes(db::Conn& conn, std::string_view market, std::string_view ticker);

namespace detail {
// Days (first ten characters) of the trades the action {market, ticker, date}
// rewrites, oldest first: those whose later of day and adjusted_through is
// before the action's date.
std::vector<std::string> affected(db::Conn& conn, const json& a);
}  // namespace detail

}  // namespace actions

// The server's list of recent splits, as far as recorded actions need it.
namespace splits {

// The uid of a split on every device: the MD5 hex digest of
// "split:{market}:{ticker}:{date}".
std::string uid(std::string_view market, std::string_view ticker, std::string_view date);

// For a deleted action row whose uid is the list's uid of its market, ticker
// and date: dismisses its "split_confirm" alert so it is not asked about
// again. Any other row is left alone. Does not commit.
void forgotten(db::Conn& conn, const db::json& row);

}  // namespace splits

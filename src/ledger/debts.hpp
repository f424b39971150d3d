// Debts: cards, loans, car loans, mortgages and other debts with their
// payments and card statements; what they owed on any day, and every write.
// Writing operations commit their own transaction unless said otherwise.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "money/fxrates.hpp"
#include "text/i18n.hpp"

namespace debts {

using json = db::json;
using Day = checks::Day;

// A balance at or below this is paid off.
inline constexpr double PAID_OFF = 0.005;

// Kind code -> English label, in the order the page shows them.
inline constexpr std::array<std::pair<std::string_view, const char*>, 5> KINDS = {{
    {"card", i18n::N("Credit card")},
    {"loan", i18n::N("Loan")},
    {"car", i18n::N("Car loan")},
    {"mortgage", i18n::N("Mortgage")},
    {"other", i18n::N("Other debt")}}};
// The kinds paid down month by month (every kind but "card").
inline constexpr std::array<std::string_view, 4> AMORTIZED = {"loan", "car", "mortgage", "other"};
inline constexpr int MAX_ROWS = 50;
inline constexpr std::array<std::string_view, 11> COLS = {"kind", "name",  "currency", "balance", "as_of",   "rate",
                                                          "payment", "start", "note", "due_day", "due_date"};
inline constexpr const char* MERGE_LATER = "debt_merge_later";
// Days a payment may come late and still count for its own due date.
inline constexpr int LATE = 10;

// The translated label of a kind ("Loan" for an unknown code).
std::string kind_label(std::string_view kind);
bool amortized(const json& d);

// ---- Records -----------------------------------------------------------------------

// Every debt by id: each column of its row, its `payments` by date then id
// (with from_id and from_name of the paying account), and for a card its
// `statements` by closing date then id.
std::vector<json> rows(db::Conn& conn);
// One record; refuses "Debt not found".
json row(db::Conn& conn, int64_t id);

// The checked form: exactly the keys of COLS.
json validate(const json& b, std::optional<Day> today = std::nullopt);
// A new debt; `b` may carry `payments` and `statements` (an undo).
json add(db::Conn& conn, const json& b, std::optional<Day> today = std::nullopt);
json update(db::Conn& conn, int64_t id, const json& b, std::optional<Day> today = std::nullopt);
// Removes a debt with its payments and statements; their withdrawals stay as
// plain entries. The answer carries what an undo needs.
json remove(db::Conn& conn, int64_t id);

// ---- What a debt owes ---------------------------------------------------------------

// What debt `d` owed on `day` ("YYYY-MM-DD"; a longer text counts by its
// first ten characters), in its own currency.
double balance_on(const json& d, std::string_view day);
// Payments still to go from the record's own balance; nullopt when the
// payment never covers the interest (or a debt without a schedule owes).
std::optional<long> months_left(const json& d);
// Whole months from a to b, counted towards zero.
int months_between(const Day& a, const Day& b);
// Paid since the balance date up to and including `day` (all of it without).
double paid_since(const json& d, std::optional<std::string> day = std::nullopt);
// Whether any payment is dated on or after the balance date.
bool any_since(const json& d);
// (due date, amount, owed after) of the payments still to come; nullopt
// without a plan, empty when paid off.
using Due = std::tuple<Day, double, double>;
std::optional<std::vector<Due>> plan_dues(const json& d, const Day& today, std::optional<double> now = std::nullopt);

// ---- Payment days ----------------------------------------------------------------------

// Day `dd` of the month of `y`/`m`, on the month's last day when shorter.
Day due_in(int dd, std::chrono::year y, std::chrono::month m);
int due_day(const json& d);
// The first day on or after `from` that falls on day `dd` of a month.
Day next_due(int dd, const Day& from);
// The last payment day strictly before `today`.
Day prev_due(const json& d, const Day& today);
// Whether a payment is recorded in the cycle that `due` closes.
bool cycle_paid(const json& d, const Day& due, int late = LATE);
// The day the last `n` payments really fell on when not the payment day.
std::optional<int> pay_day_hint(const json& d, size_t n = 3);

// ---- Payments -------------------------------------------------------------------------

json pay(db::Conn& conn, int64_t id, const json& b, std::optional<Day> today = std::nullopt);
json unpay(db::Conn& conn, int64_t pid);
std::vector<std::pair<std::string, double>> past_months(const json& d, std::optional<Day> today = std::nullopt);
json fill_past(db::Conn& conn, int64_t id, std::optional<Day> today = std::nullopt);

// ---- Card statements -------------------------------------------------------------------

// A card's statements newest first with paid, is_paid, paid_on, paid_from, pay_on.
json statement_rows(const json& d, std::optional<Day> today = std::nullopt);
std::string pay_day(const std::string& closing, const json& due, const json& nxt, std::optional<Day> today = std::nullopt);
json new_statement(db::Conn& conn, int64_t id, const json& b, std::optional<Day> today = std::nullopt);
json edit_statement(db::Conn& conn, int64_t sid, const json& b, std::optional<Day> today = std::nullopt);
json drop_statement(db::Conn& conn, int64_t sid);
// `d` is a summary row (a record with `now`).
std::optional<Day> late_due(const json& d, const Day& today, int late = LATE);
std::optional<Day> next_card_due(const json& d, const Day& today);

// ---- Same card and merging -------------------------------------------------------------

std::string card_key(const json& d);
// The kept card a new card entry belongs to, or null.
json same_card(db::Conn& conn, const json& b);
json into_card(db::Conn& conn, const json& card, const json& b, std::optional<Day> today = std::nullopt);
json merge_groups(db::Conn& conn, std::optional<Day> today = std::nullopt);
json merge_later(db::Conn& conn, const json& key, std::optional<Day> today = std::nullopt);
std::vector<json> merge_check(db::Conn& conn, const json& ids);
json merge(db::Conn& conn, const json& ids);

// What the debts `ds` owed on `day`, as (lira, dollars) at that day's rates.
std::pair<double, double> total_on(const fxrates::Rates& rates, const std::vector<json>& ds, std::string_view day);

namespace detail {
// Payment id -> owning statement id under the card's present dates.
std::map<int64_t, int64_t> owners(const json& d);
}  // namespace detail

}  // namespace debts

// Real estate, as far as net worth needs it.
namespace realestate {

using json = db::json;

// Whether real estate counts in net worth (setting `realestate_nw` not "off").
bool counted(db::Conn& conn);
// Ids of the debts net worth leaves out: those tied to a property while real
// estate does not count.
std::vector<int64_t> outside_debts(db::Conn& conn);

}  // namespace realestate

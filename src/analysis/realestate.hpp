// Real estate: properties as accounts of kind PROPERTY with their facts,
// values and equity after linked debts, rent received with the legal rent
// limits and the rent line, and property costs. Each write checks first,
// then writes in one transaction it commits; refusals change nothing.
// (Whether real estate counts and the debts it leaves out live with the
// debt records, ledger/debts.hpp.)
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "ledger/debts.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace realestate {

inline constexpr const char* TYPE = "PROPERTY";
inline constexpr std::array<std::pair<std::string_view, const char*>, 5> KINDS = {{
    {"home", i18n::N("Home")},
    {"land", i18n::N("Land")},
    {"shop", i18n::N("Shop or office")},
    {"car", i18n::N("Car")},
    {"other", i18n::N("Other")}}};
inline constexpr std::array<std::pair<std::string_view, const char*>, 10> COST_KINDS = {{
    {"repairs", i18n::N("Repairs and upkeep")},
    {"tax", i18n::N("Property tax")},
    {"insurance", i18n::N("Insurance")},
    {"fees", i18n::N("Building fees")},
    {"management", i18n::N("Management")},
    {"bills", i18n::N("Bills you pay")},
    {"interest", i18n::N("Loan interest")},
    {"improvement", i18n::N("Improvement")},
    {"own_rent", i18n::N("Rent of the home you live in")},
    {"other", i18n::N("Other")}}};
inline constexpr std::array<std::string_view, 3> COUNTRIES = {"TR", "US", "OTHER"};
inline constexpr double LAND_PCT = 20.0;
inline constexpr int MONTHS_MAX = 240;
inline constexpr std::array<std::string_view, 11> COLS = {"kind",     "bought",   "cost",     "area",
                                                          "sell_at_fire", "rent", "rent_day", "land_pct",
                                                          "let_from", "withheld", "country"};

// Every debt with what it owes today: {id, name, currency, property_id, now,
// now_try}, in id order. `fx` gives today's lira rates.
std::vector<json> debts_today(db::Conn& conn, const calc::FxSnapshot& fx);

// ---- Properties and facts ---------------------------------------------------------
// Account id -> its stored facts (every column of properties), for rows
// whose account is a property.
std::map<int64_t, json> details(db::Conn& conn);
// The tax facts with defaults: {land_pct, let_from, withheld, country}.
// `tax_home` empty reads the tax home.
json facts(db::Conn& conn, const json& p, std::string_view tax_home = {});
// Opens a property: {ok, account_id, account_type, name}.
json open_property(db::Conn& conn, const json& b, std::optional<std::string> today = std::nullopt);
// Changes the facts the body sends (only those are checked); the eleven
// facts as stored.
json set_details(db::Conn& conn, int64_t account_id, const json& b, std::optional<std::string> today = std::nullopt);
// Links the debt to the property, or unlinks it with nullopt.
void link_debt(db::Conn& conn, int64_t debt_id, std::optional<int64_t> account_id);

// ---- Values, equity and suggestions ------------------------------------------------
// One row per property account by id: value, equity after linked debts,
// twelve-month rent and costs, facts and the index suggestion.
json rows(db::Conn& conn, const calc::FxSnapshot* fx = nullptr);
// What the house price index suggests the property is worth now; null when
// nothing applies.
json suggest(db::Conn& conn, int64_t account_id, std::string_view cur, double value);

// ---- Rent ---------------------------------------------------------------------------
json add_rent(db::Conn& conn, int64_t account_id, const json& b, std::optional<std::string> today = std::nullopt);
json change_rent(db::Conn& conn, int64_t rent_id, const json& b);
json delete_rent(db::Conn& conn, int64_t rent_id);
// Rents newest first, of one property when `account_id` is not 0.
json rents(db::Conn& conn, int64_t account_id = 0);

// ---- Rent limits and the rent line ---------------------------------------------------
using Levels = std::map<std::string, double>;  // "YYYY-MM" -> index level
Levels cpi(db::Conn& conn, std::string_view cur);
// (rate, index month) for a rent year starting in `month`; nullopt when the
// index lacks the months.
std::optional<std::pair<double, std::string>> limit_rate(const Levels& levels, std::string_view cur,
                                                         std::string_view month);
// Each rent year's start after `start` with its limit, up to the first
// start after `until` (today when empty), at most 20.
json limits(db::Conn& conn, std::string_view cur, std::string_view start, std::string_view until = {});
// The rent line of a property; null without rent or an index.
json rent_line(db::Conn& conn, int64_t account_id);

// ---- Costs ----------------------------------------------------------------------------
json add_cost(db::Conn& conn, int64_t account_id, const json& b, std::optional<std::string> today = std::nullopt);
json delete_cost(db::Conn& conn, int64_t cost_id);
json costs(db::Conn& conn, int64_t account_id = 0);

namespace detail {
// "YYYY-MM" moved by k months.
std::string month_add(std::string_view m, int k);
// The day k months after `day`, clamped to the month's last day.
std::string anniversary(std::string_view day, int k);
// The rent steps (date, amount) of one request, sorted.
std::vector<std::pair<std::string, double>> steps(const json& raises, const std::string& day, double amt);
double amount_on(const std::vector<std::pair<std::string, double>>& steps, std::string_view d);
}  // namespace detail

}  // namespace realestate

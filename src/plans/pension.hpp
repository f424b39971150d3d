// The Turkish private pension (BES): what the account model reads of a plan
// set up from its statement, its state contribution and its employer part.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace pension {

using json = db::json;

// The state contribution rate (a fraction) from each day on, ascending.
inline constexpr std::pair<std::string_view, double> STATE_RATES[] = {
    {"0001-01-01", 0.0}, {"2013-01-01", 0.25}, {"2022-01-22", 0.30}, {"2026-01-01", 0.20}};

// The plan record of a private pension account set up from its statement,
// as one flat object (stmt_date, emp_pct, emp_cap, holder, ...); nullopt when
// the account has none.
std::optional<json> get_plan(db::Conn& conn, int64_t account_id);

// One own payment into a plan.
struct Payment {
  std::string date;
  double amount;
  int64_t account_id;
};
// Every own payment (positive entries that are not openings) into the
// private pension plans of the same holder as this account, in day order.
std::vector<Payment> bes_rows(db::Conn& conn, int64_t account_id);

// What is known of the plan today; `value` is its worth.
json status(db::Conn& conn, int64_t account_id);

// What the employer adds to one own payment.
double emp_match(const json& plan, double own);

// The state contribution rate in force on `day` ("YYYY-MM-DD...").
double state_rate(std::string_view day);

// The state contribution on each (day, own payment), in the order given.
std::vector<double> state_by_row(const std::vector<std::pair<std::string, double>>& rows);

// Records whose plan it is (white space collapsed, 40 characters; empty for
// the person's own). Refuses "No such BES plan". Does not commit.
void set_holder(db::Conn& conn, int64_t account_id, std::string_view name);
// Marks the plan as automatic enrolment ("OKS") or a plain plan ("BES").
// Refuses "No such BES plan". Does not commit.
void set_oks(db::Conn& conn, int64_t account_id, bool on);

}  // namespace pension

namespace pension {

// A plan's value on one day: own savings and the state contribution, in TRY;
// `estimated` for a day before the statement.
struct DayValue {
  double own = 0.0;
  double state = 0.0;
  bool estimated = false;
};
// The value of a plan on a day ("YYYY-MM-DD", longer text cut to ten
// characters), nullopt for a day it cannot value.
using DayFn = std::function<std::optional<DayValue>(std::string_view day)>;

// The day function of a plan valued by its fund units, and a note on how far
// back its values go ({"why": "typed"} when the plan is not valued by units,
// {"why": "no_history", "date": statement day} when its units cannot be
// told). The function is empty when the plan has no values by day.
std::pair<DayFn, json> value_path(db::Conn& conn, int64_t account_id);

}  // namespace pension

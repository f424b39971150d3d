// Asset groups: the nine allocation groups of the net-worth history shown
// like one holding. Membership is a set of label refs, so a group's return
// is worked out the way a label's is. Reads only.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace groups {

using json = db::json;
using Refs = std::set<std::string>;

// `bucket` unchanged when it is a group id; else the refusal "Choose one of
// the asset groups".
std::string check(std::string_view bucket);
// The group's holdings ("h:M/T", sold ones too) and accounts ("a:ID");
// without `broker_cash` the accounts of outside() are left out.
Refs refs(db::Conn& conn, std::string_view bucket, bool broker_cash = true);
// Accounts a group's return leaves out: broker cash and every account
// trades pay from, whose money would count twice.
std::set<int64_t> outside(db::Conn& conn);
// Ledger figures beside the window: {mwr, flow_line, income_12m,
// income_yield, put_in, taken_out, first}. `rate` gives today's lira per
// unit; `held` (default `value`) closes the return.
json extras(db::Conn& conn, std::string_view bucket, double value, double u,
            const std::function<double(std::string_view)>& rate, std::optional<checks::Day> today = std::nullopt,
            std::optional<double> held = std::nullopt);
// The group window from the Holdings answer's `rows`, in the person's pair.
json page(db::Conn& conn, std::string_view bucket, const json& rows);
// The value line, the money-in line and the percentage pairs of `out` put
// into the person's pair; `out` unchanged for TRY | USD.
json& pair_sides(db::Conn& conn, json& out);

}  // namespace groups

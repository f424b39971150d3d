// Alert settings: which alerts the person wants and how early. The tables
// are built once and read without a lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace alerts {

using json = nlohmann::ordered_json;

// The default settings record (14 fields, in order).
const json& DEFAULTS();
// Every alert kind with its alert group and severity, in order.
struct Kind {
  std::string_view kind, group, severity;
};
const std::vector<Kind>& GROUPS();
// The alert groups with their English labels, in order.
const std::vector<std::pair<std::string_view, const char*>>& GROUP_NAMES();
// The settings row of each kind that can be switched off.
const std::map<std::string, std::string, std::less<>>& ROW_KINDS();

// Brings a stored or sent value of older versions up to date, in place.
json& migrate(json& c);
// The settings record of the database: DEFAULTS overlaid by what is stored.
json config(db::Conn& conn);
// A new cleaned record from what the page sent, or a refusal.
json clean_config(const json& v);

}  // namespace alerts

// Allocation targets by exposure group: the groups a target can be set on
// and the check of a new value.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace exposure {

// The groups a target can be set on, in order, with their English labels.
const std::vector<std::pair<std::string_view, const char*>>& TARGET_GROUPS();

// The targets to store from a form: blanks and zeros dropped, each value a
// number of zero or more on a target group, the rest adding up to 100.
// A refusal otherwise.
nlohmann::ordered_json clean_targets(const nlohmann::ordered_json& v);

}  // namespace exposure

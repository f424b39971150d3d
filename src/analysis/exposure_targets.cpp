#include "analysis/exposure_targets.hpp"

#include <cmath>
#include <string>

#include "core/checks.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace exposure {

using json = nlohmann::ordered_json;

const std::vector<std::pair<std::string_view, const char*>>& TARGET_GROUPS() {
  static const std::vector<std::pair<std::string_view, const char*>> t = {
      {"equity", i18n::N("Equities")},      {"fixed_income", i18n::N("Fixed income")},
      {"cash", i18n::N("Cash and money market")}, {"metals", i18n::N("Precious metals")},
      {"crypto", i18n::N("Crypto")},        {"other", i18n::N("Mixed / other")}};
  return t;
}

json clean_targets(const json& v) {
  std::vector<std::pair<std::string, double>> got;
  if (v.is_object()) {
    for (const auto& [k, x] : v.items()) {
      if (x.is_null() || (x.is_string() && x.get<std::string>().empty())) continue;
      got.emplace_back(k, checks::finite(x, "each target"));
    }
  } else if (!(v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_string() && v.get<std::string>().empty()) ||
               (v.is_array() && v.empty()) || (v.is_number() && v.get<double>() == 0))) {
    throw checks::Refusal(i18n::t("Send the targets as an object"));
  }
  for (const auto& [k, x] : got) {
    bool known = false;
    for (const auto& [g, label] : TARGET_GROUPS()) known = known || g == k;
    if (!known) {
      std::string names;
      for (const auto& [g, label] : TARGET_GROUPS()) names += (names.empty() ? "" : ", ") + i18n::t(label);
      throw checks::Refusal(i18n::t("Targets can be set on:") + " " + names);
    }
  }
  for (const auto& [k, x] : got)
    if (x < 0) throw checks::Refusal(i18n::t("A target cannot be below zero"));
  json out = json::object();
  double sum = 0;
  for (const auto& [k, x] : got)
    if (x > 0) {
      out[k] = x;
      sum += x;
    }
  // Judged on the sum at two decimals, the figure the message shows: typed
  // thirds (33.33 three times, 99.99) pass, a float hair never decides.
  const double shown = numfmt::round_half_even(sum, 2);
  if (!out.empty() && numfmt::round_half_even(std::fabs(shown - 100), 2) > 0.01)
    throw checks::Refusal(i18n::t("Targets must total 100% (now {v1}%)", {{"v1", numfmt::q(numfmt::round_half_even(sum, 4))}}));
  return out;
}

}  // namespace exposure

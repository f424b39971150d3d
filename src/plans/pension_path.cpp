// A plan's value on past days, for the net-worth history and the returns.
#include "plans/pension.hpp"

namespace pension {

std::pair<DayFn, json> value_path(db::Conn& conn, int64_t account_id) {
  std::optional<json> plan = get_plan(conn, account_id);
  auto member = [&](const char* k) -> json {
    if (!plan) return nullptr;
    auto it = plan->find(k);
    return it == plan->end() ? json(nullptr) : *it;
  };
  const json mode = member("mode"), funds = member("funds");
  if (!plan || mode != "tefas" || !funds.is_array() || funds.empty()) return {DayFn(), json{{"why", "typed"}}};
  // Valuing by units needs the statement's units and the funds' daily
  // prices, which this program does not keep yet: the plan's units cannot be
  // told, so it counts at what was paid in.
  const json stmt = member("stmt_date");
  const std::string day = stmt.is_string() ? stmt.get<std::string>().substr(0, 10) : "";
  return {DayFn(), json{{"why", "no_history"}, {"date", day.empty() ? json(nullptr) : json(day)}}};
}

}  // namespace pension

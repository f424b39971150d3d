// Dashboard: net worth and the cards asked for after the page shows.
//
// The debts figures (totals, the Debts card) and the goals are not kept by
// this program yet: while a debt exists, the figures that would have to
// subtract it are left out of the answer rather than shown without it.
#include <set>

#include "http/server.hpp"
#include "valuation/calc.hpp"

namespace server {

namespace {

bool any_debt(db::Conn& c) { return c.one("SELECT 1 FROM debts LIMIT 1").has_value(); }

Result dashboard(db::Conn& c, const std::string&, const Query&, const Match&) {
  const calc::NetWorth n = calc::networth(c);
  json out = json::object();
  if (!any_debt(c)) out["networth"] = n.to_json();
  return out;
}
VORN_HANDLER(dashboard);

// The card names of `want`: split at every comma, matched exactly.
std::set<std::string> wanted_cards(const Query& qs) {
  const std::string want = qs.first("want").value_or("debts,goals");
  std::set<std::string> names;
  size_t from = 0;
  for (;;) {
    size_t comma = want.find(',', from);
    names.insert(want.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return names;
}

Result dashboard_cards(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  const auto names = wanted_cards(qs);
  json out = json::object();
  if (!names.count("debts") || !any_debt(c)) out["debts"] = nullptr;
  out["goals"] = nullptr;  // no goal can be kept yet
  return out;
}
VORN_HANDLER(dashboard_cards);

}  // namespace

}  // namespace server

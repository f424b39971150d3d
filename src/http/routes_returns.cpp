// The net-worth chart's routes: the return over a range with its explanation
// and monthly flows, the net-worth line, and a precious metal's price line.
#include "core/regex.hpp"
#include "history/benchmarks_compare.hpp"
#include "history/rebuild.hpp"
#include "history/returns.hpp"
#include "http/server.hpp"
#include "ledger/labels.hpp"
#include "money/metals.hpp"
#include "valuation/calc.hpp"

namespace server {

namespace {

// A query day: its first value cut to ten characters, empty when absent.
std::string query_day(const Query& qs, std::string_view name) {
  return i18n::head(qs.first(name).value_or(""), 10);
}

bool day_form(const std::string& d) {
  static const regex::Pattern re("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
  return re.search(d).has_value();
}

Result get_returns(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  std::string from = query_day(qs, "from"), to = query_day(qs, "to");
  if (!day_form(from) || (!to.empty() && !day_form(to)))
    throw checks::Refusal(i18n::t("Give from (and optionally to) as YYYY-MM-DD"));
  if (qs.first("only") == "range") {
    std::string start = returns::starts(checks::today())["1Y"].get<std::string>();
    json range = returns::between(c, start, to);
    return json{{"range", range}, {"real", benchmarks::real_try(c, range)}};
  }
  json range = returns::between(c, from, to);
  json out = {{"range", range}, {"real", benchmarks::real_try(c, range)}};
  out["explain"] = returns::explain(c, from, to);
  out["months"] = returns::monthly_flows(c, from, to);
  return out;
}
VORN_HANDLER(get_returns);

Result history(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  // A label filter answers the selected holdings' own line, shared as it is.
  std::optional<labels::Filter> f =
      labels::parse_filter(qs.first("report").value_or(""), qs.first("labels").value_or(""),
                           qs.first("mode").value_or(""));
  if (f) return *rebuild::history_for(c, labels::refs_for(c, *f));
  const json line = rebuild::history(c);
  json points = calc::less_debts(c, std::vector<json>(line.begin(), line.end()));
  returns::add_openings(points, returns::openings(c));
  return points;
}
VORN_HANDLER(history);

Result get_metal_history(db::Conn& c, const std::string&, const Query&, const Match& m) {
  json out = json::array();
  for (const auto& [day, price] : metals::history(c, m[1])) out.push_back({day, price});
  return out;
}
VORN_HANDLER(get_metal_history);

}  // namespace

}  // namespace server

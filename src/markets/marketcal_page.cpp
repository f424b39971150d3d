// The markets calendar: closures of the markets that concern the person,
// whether each trades today and next, and the dividend days of stocks they
// hold and follow.
#include <algorithm>
#include <set>

#include "markets/marketcal.hpp"
#include "money/taxhome.hpp"

namespace marketcal {

namespace {

Day later(Day d, int n) { return Day{std::chrono::sys_days{d} + std::chrono::days{n}}; }

// Every (market, symbol) that stands in any watch list.
std::set<std::pair<std::string, std::string>> followed_keys(db::Conn& conn) {
  std::set<std::pair<std::string, std::string>> out;
  conn.each("SELECT DISTINCT market, symbol FROM favorites", {},
            [&](const db::Row& r) { out.emplace(r.str("market"), r.str("symbol")); });
  return out;
}

}  // namespace

std::vector<std::string> markets(db::Conn& conn) {
  if (taxhome::tr_rules(conn)) return {"TR", "US"};
  return {"US"};
}

json events(db::Conn&, Day, Day) {
  // The expected payments come from the income model, which this build does
  // not have yet: no dividend day can be dated.
  return json::array();
}

json calendar(db::Conn& conn, int days, std::optional<Day> today) {
  const Day t = today ? *today : checks::today();
  const Day last = later(t, days);
  const auto named = markets(conn);
  const auto followed = followed_keys(conn);
  auto is_named = [&](const json& m) {
    return m.is_string() && std::find(named.begin(), named.end(), m.get<std::string>()) != named.end();
  };
  json closed = json::array();
  for (auto& c : closures(t, last))
    if (is_named(c["market"])) closed.push_back(c);
  json items = json::array();
  for (auto& e : events(conn, t, last))
    if (e["market"].is_string() && e["ticker"].is_string() &&
        followed.count({e["market"].get<std::string>(), e["ticker"].get<std::string>()}))
      items.push_back(e);
  json open = json::object(), next = json::object();
  for (const auto& m : named) {
    open[m] = is_open(m, t);
    Day n = t;
    for (int i = 0; i < 15; ++i)
      if (is_open(m, later(t, i))) {
        n = later(t, i);
        break;
      }
    next[m] = checks::iso(n);
  }
  return json{{"from", checks::iso(t)}, {"to", checks::iso(last)},        {"closures", closed},
              {"events", items},        {"open_today", open},             {"next_open", next},
              {"known_until", checks::iso(known_until())}};
}

}  // namespace marketcal

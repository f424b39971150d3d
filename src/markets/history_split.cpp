// Keeping stored closes on the ledger's scale after splits and server
// refills, and the coverage summary.
#include <algorithm>
#include <cmath>

#include "ledger/actions.hpp"
#include "markets/history.hpp"
#include "text/i18n.hpp"

namespace history {

namespace {

json read_object(db::Conn& conn, const char* key) {
  json v = json::parse(db::get_setting(conn, key, "{}").value_or("{}"), nullptr, false);
  return v.is_object() ? v : json::object();
}

}  // namespace

// One rescale serves the corporate actions and the history store alike.
bool rescale(db::Conn& conn, const std::string& market, const std::string& ticker, const std::string& day,
             const json& ratio, bool removed) {
  if (!ratio.is_number()) return false;
  return actions::rescale_closes(conn, market, ticker, day, ratio.get<double>(), removed);
}

void forget(db::Conn& conn, const std::string& market, const std::string& ticker) {
  actions::forget_closes(conn, market, ticker);
}

std::vector<Key> rebase(db::Conn& conn, std::optional<Day> today) {
  std::map<std::string, std::string> reports = providers::REBASED.take();
  std::vector<Key> out;
  if (reports.empty()) return out;
  json kept = read_object(conn, "ph_rebased");
  const std::string cutoff = checks::iso(add_days(today ? *today : _today(), -REBASED_KEEP));
  try {
    for (const auto& [key, day] : reports) {
      auto it = kept.find(key);
      if (it != kept.end() && *it == day) continue;
      size_t colon = key.find(':');
      if (colon == std::string::npos) continue;
      std::string market = key.substr(0, colon), ticker = key.substr(colon + 1);
      forget(conn, market, ticker);
      kept[key] = day;
      out.emplace_back(market, ticker);
    }
    json pruned = json::object();
    for (const auto& [k, v] : kept.items())
      if (v.is_string() && v.get<std::string>() >= cutoff) pruned[k] = v;
    db::set_setting(conn, "ph_rebased", pruned.dump());
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return out;
}

json summary(db::Conn& conn) {
  const auto want = wanted(conn);
  const auto cov = coverage(conn);
  const json tried = _tried(conn);
  json holdings = json::array(), others = json::array();
  int with_history = 0, complete_n = 0;
  for (const auto& [key, first] : want) {
    const auto& [market, ticker] = key;
    auto ci = cov.find(key);
    const Coverage* c = ci == cov.end() ? nullptr : &ci->second;
    auto ti = tried.find(market + ":" + ticker);
    const json* t = ti == tried.end() ? nullptr : &*ti;
    json label = nullptr;
    if (market == "FX") label = i18n::t("Exchange rate");
    else if (market == "MOZ") label = i18n::t("Metal price (USD per ounce)");
    else if (market == "BENCH") label = "Benchmark";
    auto starts = starts_late(t, first, c);
    const bool complete = c && checks::day(c->first) <= add_days(first, SLACK_DAYS);
    json row = {{"market", market},
                {"ticker", ticker},
                {"label", label},
                {"first_purchase", checks::iso(first)},
                {"from", c ? json(c->first) : json(nullptr)},
                {"to", c ? json(c->last) : json(nullptr)},
                {"days", c ? c->days : 0},
                {"starts", starts ? json(*starts) : json(nullptr)},
                {"complete", complete},
                {"last_try", t && t->is_object() && t->contains("ts") ? (*t)["ts"] : json(nullptr)},
                {"last_ok", t && t->is_object() && t->contains("ok") ? (*t)["ok"] : json(nullptr)}};
    if (market == "FX" || market == "MOZ" || market == "BENCH") {
      others.push_back(std::move(row));
    } else {
      with_history += c && c->days > 1;
      complete_n += complete;
      holdings.push_back(std::move(row));
    }
  }
  const int n = static_cast<int>(holdings.size());
  for (auto& r : others) holdings.push_back(std::move(r));
  return {{"holdings", n}, {"with_history", with_history}, {"complete", complete_n}, {"rows", holdings}};
}

}  // namespace history

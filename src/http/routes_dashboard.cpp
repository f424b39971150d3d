// Dashboard: net worth less debts, its history figures, returns and liquid
// assets, and the cards asked for after the page shows.
#include <set>

#include "analysis/dashboard.hpp"
#include "analysis/debts.hpp"
#include "history/returns.hpp"
#include "http/server.hpp"
#include "valuation/calc.hpp"

namespace server {

namespace {

bool any_debt(db::Conn& c) { return c.one("SELECT 1 FROM debts LIMIT 1").has_value(); }

// Net worth less what is owed; `n` itself while no debt exists.
json net_of_debts(db::Conn& c, const calc::NetWorth& n) {
  json out = n.to_json();
  if (!any_debt(c)) return out;
  const json d = debts::totals(c);
  // The euro figure converts the lira debt total at today's rate.
  out["total_try"] = n.total_try - d["total_try"].get<double>();
  out["total_usd"] = n.total_usd - d["total_usd"].get<double>();
  out["total_eur"] = n.total_eur - d["total_try"].get<double>() / n.fx.eurtry;
  out["assets_try"] = n.total_try;
  out["assets_usd"] = n.total_usd;
  out["debts"] = d;
  return out;
}

// Returns and liquid assets count before debts; the history figures after.
Result dashboard(db::Conn& c, const std::string&, const Query&, const Match&) {
  const calc::NetWorth n = calc::networth(c);
  // The extras hand back the shared table they read; liquid assets reuse it.
  auto [extras, h] = dashboard::extras(c);
  json nd = net_of_debts(c, n);
  json out = {{"networth", nd}};
  out["stats"] = calc::history_stats(c, nd);
  out["returns"] = returns::periods(c, std::nullopt, &n);
  out["liquid"] = returns::liquid(c, &n, h.get());
  for (const char* k : {"freshness", "movers", "attention"}) out[k] = std::move(extras[k]);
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

// Each card is worked out only when asked for.
Result dashboard_cards(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  const auto names = wanted_cards(qs);
  json out = json::object();
  out["debts"] = names.count("debts") ? debts::card(c) : json(nullptr);
  out["goals"] = nullptr;  // goals cannot be kept yet, so there is none to show
  return out;
}
VORN_HANDLER(dashboard_cards);

}  // namespace

}  // namespace server

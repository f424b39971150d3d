// Liquid assets: deposits, broker cash and money-market funds, counted as the
// cash-minimum alert counts cash.
#include <algorithm>
#include <vector>

#include "history/returns.hpp"
#include "valuation/calc.hpp"
#include "valuation/calc_nb.hpp"

namespace returns {

namespace {

std::string text_of(const json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The account kinds whose balances are liquid: deposits of every currency and
// the broker cash kinds.
bool liquid_kind(std::string_view kind) {
  for (auto b : BROKER_TYPES)
    if (kind == b) return true;
  return calc::nb::is_deposit(kind);
}

}  // namespace

bool broker_cash(const json& row) {
  if (text_of(row, "kind") != "balance") return false;
  return calc::nb::broker_cash(text_of(row, "balance_bucket"), text_of(row, "bucket"));
}

json liquid(db::Conn& conn, const calc::NetWorth* nw, const calc::Holdings* h) {
  std::optional<calc::NetWorth> own_nw;
  if (!nw) nw = &own_nw.emplace(calc::networth(conn));
  std::shared_ptr<const calc::Holdings> own_h;
  if (!h) h = (own_h = calc::holdings(conn)).get();
  double u = nw->fx.usdtry;
  std::vector<std::pair<std::string, double>> parts;
  // Broker cash by the allocation bucket its row counts in, so that the
  // allocation can say how much of a market's share is cash at the broker.
  std::vector<std::pair<std::string, double>> broker_in;
  auto add = [&](const char* part, double v) {
    for (auto& p : parts)
      if (p.first == part) {
        p.second += v;
        return;
      }
    parts.emplace_back(part, v);
  };
  for (const auto& r : h->rows) {
    double v = r.contains("value_try") && r["value_try"].is_number() ? r["value_try"].get<double>() : 0.0;
    if (text_of(r, "kind") == "balance") {
      if (broker_cash(r)) {
        add("broker", v);
        const std::string b = text_of(r, "bucket");
        auto it = std::find_if(broker_in.begin(), broker_in.end(), [&](const auto& p) { return p.first == b; });
        if (it == broker_in.end()) broker_in.emplace_back(b, v);
        else it->second += v;
      }
      else if (liquid_kind(text_of(r, "balance_bucket"))) add("deposits", v);
    } else if (text_of(r, "exposure") == "money_market") {
      add("money_market", v);
    }
  }
  double total = 0.0;
  json pj = json::object();
  for (const auto& [name, v] : parts) {
    total += v;
    pj[name] = {{"try", v}, {"usd", v / u}};
  }
  if (pj.contains("broker")) {
    json in = json::object();
    for (const auto& [b, v] : broker_in) in[b] = {{"try", v}, {"usd", v / u}};
    pj["broker"]["in"] = std::move(in);
  }
  double t = nw->total_try != 0.0 ? nw->total_try : 1.0;
  return {{"try", total}, {"usd", total / u}, {"share", total / t}, {"parts", pj}};
}

double cash_usd_share(db::Conn& conn) {
  auto h = calc::holdings(conn);
  double total = 0.0, foreign = 0.0;
  for (const auto& r : h->rows) {
    if (text_of(r, "bucket") != "cash" || text_of(r, "kind") != "balance") continue;
    double v = r.contains("value_try") && r["value_try"].is_number() ? r["value_try"].get<double>() : 0.0;
    total += v;
    std::string c = text_of(r, "currency");
    if (!c.empty() && c != "TRY") foreign += v;
  }
  return total > 0.0 ? foreign / total : 0.0;
}

}  // namespace returns

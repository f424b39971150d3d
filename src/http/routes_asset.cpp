// The asset window: the ledger's view of one holding, held or sold out, with
// what other modules know about it.
#include "analysis/exposure.hpp"
#include "analysis/holding.hpp"
#include "analysis/holdinfo.hpp"
#include "analysis/income.hpp"
#include "bonds/bonds.hpp"
#include "bonds/funds.hpp"
#include "http/server.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"
#include "markets/history.hpp"
#include "money/staking.hpp"
#include "prices/prices.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace server {

namespace {

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The instrument's shown name: funds from fund_names, the rest from symbols.
json name_of(db::Conn& c, const std::string& mk, const std::string& tk) {
  auto row = mk == "FN" ? c.one("SELECT name FROM fund_names WHERE ticker=?", {tk})
                        : c.one("SELECT name FROM symbols WHERE market=? AND symbol=?", {mk, tk});
  if (!row || !(*row)["name"].is_string()) return nullptr;
  std::string n = trimmed(row->str("name"));
  return n.empty() ? json(nullptr) : json(n);
}

// The daily closes, oldest first: the holdings' history, else the one kept
// for Explore.
json closes(db::Conn& c, const std::string& mk, const std::string& tk) {
  json out = json::array();
  for (const auto& [d, v] : history::series(c, mk, tk)) out.push_back(json::array({d, v}));
  if (!out.empty()) return out;
  c.each("SELECT date, close FROM explore_history WHERE market=? AND symbol=? AND close>0 ORDER BY date",
         {mk, tk}, [&](const db::Row& r) { out.push_back(json::array({r["date"], r["close"]})); });
  return out;
}

json held_in(db::Conn& c, const std::string& mk, const std::string& tk) {
  const auto names = invacct::names(c);
  json out = json::array();
  for (const auto& [id, qty] : invacct::held_in(c, mk, tk)) {
    auto n = id ? names.find(*id) : names.end();
    out.push_back({{"id", id ? json(*id) : json(nullptr)},
                   {"name", n == names.end() ? std::string("?") : n->second},
                   {"qty", qty}});
  }
  return out;
}

Result get_asset(db::Conn& c, const std::string&, const Query&, const Match& m) {
  json a = ledger::asset_detail(c, m[1], m[2]);
  const std::string mk = a["market"].get<std::string>();
  const std::string tk = a["ticker"].get<std::string>();

  bool drip = false;
  for (const auto& d : divs::drip_list(c))
    if (d["market"] == mk && d["ticker"] == tk) drip = true;
  a["drip"] = drip;
  a["events"] = income::for_asset(c, mk, tk);
  const bool held = a["position"].is_object() && !a["position"].empty();
  if (held) {
    // The forward yield on cost from the year's expected payments; last
    // year's figure moves to yield_last_year. A copy: the position stays.
    json p = a["position"];
    double fwd = 0.0;
    for (const auto& e : a["events"])
      if (e.contains("gross") && e["gross"].is_number()) fwd += e["gross"].get<double>();
    const json cb = p.value("cost_basis", json(nullptr));
    const json last = p.value("yield_on_cost", json(nullptr));
    p["yield_on_cost"] = cb.is_number() && cb.get<double>() > 0 ? json(fwd / cb.get<double>()) : json(nullptr);
    p["yield_last_year"] = last;
    a["position"] = std::move(p);
  }
  a["in_accounts"] = invacct::in_accounts(c, mk, tk);
  a["held_in"] = held_in(c, mk, tk);
  a["inv_open"] = invacct::open_list(c);
  a["rates"] = calc::fx(c).to_json()["rates"];
  // A copy: adding keys to the answer moves its values.
  const json pos = a["position"];
  const double value = held && pos.contains("value") && pos["value"].is_number() ? pos["value"].get<double>() : 0.0;
  // A held holding without a price has no value to end its return on: its
  // return is unknown, not a loss of everything.
  const bool priced = !held || (pos.contains("price") && pos["price"].is_number());
  a["mwr"] = priced ? holding::mwr(c, mk, tk, value) : json(nullptr);
  if (!priced) a["mwr_why"] = i18n::t("no price");
  a["pl_split"] = holding::split(c, mk, tk, held ? pos : json(nullptr));
  {
    const auto then = holding::then_values(c);
    auto ti = then->rows.find(std::make_pair(mk, tk));
    a["then"] = ti == then->rows.end() ? json(nullptr) : ti->second;
  }
  a["note"] = notes::get(c, mk, tk);
  if (mk == "FN") {
    const json fees = fees::fund_fees(c);
    a["fund_fee"] = fees.contains(tk) ? fees[tk] : json(nullptr);
    a["price_date"] = prices::price_date(c, "FN", tk);
  }
  a["invested"] = holding::invested(c, mk, tk);
  a["mwr_ccy"] = priced ? holding::mwr_ccy(c, mk, tk, value) : json::object();
  a["price_cagr"] = held ? holding::price_cagr(c, mk, tk, a["mwr"].is_object() ? a["mwr"]["since"] : json(nullptr),
                                               pos.value("price", json(nullptr)))
                         : json(nullptr);
  if (mk == "EB") {
    a["bond"] = bonds::analytics(c, tk);
    a["bond_prices"] = bonds::prices(c, tk);
  }
  if (mk == "CR") a["staking"] = staking::summary(c, tk);
  a["instrument"] = calc::instrument(c, mk, tk);
  a["name"] = name_of(c, mk, tk);
  a["exposure"] = exposure::info(c, mk, tk);

  const json q = a["quote"];
  const bool quoted = q.is_object();
  a["price_source"] = quoted ? q.value("source", json(nullptr)) : json(nullptr);
  if (mk == "FN") a["fund"] = funds::summary(c, tk);
  a["history"] = closes(c, mk, tk);
  json day = nullptr;
  if (quoted) {
    json row = {{"market", mk},
                {"ticker", tk},
                {"price", q.value("price", json(nullptr))},
                {"price_ts", q.value("ts", json(nullptr))},
                {"price_source", q.value("source", json(nullptr))}};
    if (auto d = history::holding_day_change(c, row)) day = *d;
  }
  a["day_pct"] = day;
  // Without a stored quote the last close stands in, except for a bond,
  // whose price is typed by hand.
  if (!quoted && !a["history"].empty() && mk != "EB") {
    const json& last = a["history"].back();
    a["quote"] = {{"market", mk},
                  {"symbol", tk},
                  {"price", last[1]},
                  {"ts", last[0].get<std::string>().substr(0, 10) + "T00:00:00"},
                  {"source", "last_close"}};
    a["price_source"] = "last_close";
  }
  return a;
}
VORN_HANDLER(get_asset);

}  // namespace

}  // namespace server

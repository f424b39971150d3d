// Holdings broken down by investment account.
#include <algorithm>
#include <map>
#include <set>

#include "core/checks.hpp"
#include "valuation/calc.hpp"
#include "valuation/calc_util.hpp"
#include "ledger/invacct.hpp"

namespace invacct {

using json = db::json;

json in_accounts(db::Conn& conn, std::string_view market, std::string_view ticker) {
  PerAccount h = held_in(conn, market, ticker);
  json out = json::array();
  if (h.size() < 2) return out;
  std::stable_sort(h.begin(), h.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  auto shown_names = names(conn);
  for (const auto& [a, q] : h) {
    auto n = a ? shown_names.find(*a) : shown_names.end();
    out.push_back({n == shown_names.end() ? "?" : n->second, q});
  }
  return out;
}

std::optional<std::vector<std::pair<AccountKey, json>>> positions(db::Conn& conn, std::string_view market) {
  return calc::account_positions(conn, market);
}

bool one_account_each(db::Conn& conn) {
  // From the trades already read for the holdings, not another pass over the
  // table: markets, accounts and market-account pairs counted alike.
  const auto all = calc::detail::eff_all_shared(conn);
  std::set<int64_t> accounts;
  size_t pairs = 0;
  for (const auto& [market, trades] : *all) {
    std::set<int64_t> here;
    for (const auto& t : trades)
      if (t.account) here.insert(*t.account);
    pairs += here.size();
    accounts.insert(here.begin(), here.end());
  }
  return accounts.size() == all->size() && pairs == all->size();
}

std::optional<json> by_account(db::Conn& conn) {
  if (one_account_each(conn)) return std::nullopt;
  calc::FxSnapshot f = calc::fx(conn);
  double usd = f.usdtry > 0 ? f.usdtry : 1.0;
  std::map<int64_t, db::Row> accounts;
  for (auto& r : conn.all("SELECT * FROM inv_accounts")) accounts.emplace(r.integer("id"), r);
  std::vector<std::pair<AccountKey, json>> listed;
  for (const auto& [m, unused] : MARKET_NAME) {
    auto per = positions(conn, m);
    if (!per) {
      auto only = conn.one("SELECT DISTINCT account_id FROM trades WHERE market=?", {std::string(m)});
      if (!only) continue;
      const json& id = (*only)["account_id"];
      per.emplace();
      per->emplace_back(id.is_number_integer() ? AccountKey(id.get<int64_t>()) : std::nullopt,
                        calc::positions(conn, m));
    }
    for (const auto& entry : *per) {
      const auto& a = entry.first;
      const auto& table = entry.second;
      for (const auto& row : table["open"]) {
        std::string tk = row["ticker"];
        std::string cur = calc::cur_of(conn, m, tk);
        auto r = f.find(cur);
        double rate = r && *r != 0.0 ? *r : (cur == "TRY" ? 1.0 : usd);
        auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& p) { return p.first == a; });
        if (it == listed.end()) {
          auto acc = a ? accounts.find(*a) : accounts.end();
          std::string name = acc == accounts.end() ? "" : acc->second.str("name");
          std::string tax = acc == accounts.end() ? "" : acc->second.str("tax");
          it = listed.insert(listed.end(), {a,
                                            {{"id", a ? json(*a) : json(nullptr)},
                                             {"name", name.empty() ? "?" : name},
                                             {"tax", tax.empty() ? "taxable" : tax},
                                             {"rows", json::array()}}});
        }
        json h = {{"market", m}, {"ticker", tk}, {"qty", row["qty"]}};
        if (row.value("missing_price", false)) {
          h["currency"] = cur;
          for (const char* k : {"value", "pl", "value_try", "value_usd", "pl_try", "pl_usd"}) h[k] = nullptr;
        } else {
          double value = row["value"], pl = row["pl"];
          h["avg_cost"] = row.contains("avg_cost") ? row["avg_cost"] : json(nullptr);
          h["currency"] = cur;
          h["value"] = value;
          h["pl"] = pl;
          h["value_try"] = value * rate;
          h["value_usd"] = value * rate / usd;
          h["pl_try"] = pl * rate;
          h["pl_usd"] = pl * rate / usd;
        }
        it->second["rows"].push_back(std::move(h));
      }
    }
  }
  auto num = [](const json& v) { return v.is_number() ? v.get<double>() : 0.0; };
  json out = json::array();
  for (auto& [a, rec] : listed) {
    auto& rows = rec["rows"];
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const json& x, const json& y) { return num(x["value_try"]) > num(y["value_try"]); });
    std::vector<std::pair<const char*, double>> sums;
    for (const char* k : {"value_try", "value_usd", "pl_try", "pl_usd"}) {
      double s = 0.0;
      for (const auto& r : rows) s += num(r[k]);
      sums.emplace_back(k, s);
    }
    // Set after the sums: adding keys moves the object's members.
    for (const auto& [k, s] : sums) rec[k] = s;
    out.push_back(std::move(rec));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const json& x, const json& y) { return x["value_try"].get<double>() > y["value_try"].get<double>(); });
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace invacct

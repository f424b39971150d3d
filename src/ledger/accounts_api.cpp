// The entry form's options.
#include "ledger/accounts_api.hpp"

#include "ledger/accounts.hpp"
#include "money/currency.hpp"
#include "plans/retire.hpp"

namespace accounts {

json options(db::Conn& conn) {
  std::map<int64_t, json> holders;
  for (const auto& [id, rec] : retire::records(conn, "TR")) holders[id] = rec.value("holder", json(nullptr));
  const auto plans = us_plans(conn);

  json groups = json::object();
  for (const auto& [code, name] : GROUP_NAME) groups[std::string(code)] = i18n::t(name);

  json types = json::object();
  for (const Kind& k : TYPES) {
    json rec = {{"label", shown(k.code)}, {"currency", k.unit}, {"group", std::string(kind_group(k.code))}};
    if (k.code.ends_with("_TIME")) rec["old"] = true;
    types[k.code] = std::move(rec);
  }

  json extra = json::array();
  for (std::string_view c : currency::EXTRA) extra.push_back(std::string(c));

  json us = json::array();
  for (const UsPlan& p : US_PLANS)
    us.push_back({std::string(p.code), i18n::t(p.label), std::string(p.tax), i18n::t(lookup(US_HINT, p.code)),
                  among(US_EMP, p.code)});

  // SQLite's default collation compares bytes: "Bank" < "bank" < "Çek".
  json list = json::array();
  for (const auto& r : conn.all("SELECT id, bucket, label, amount, currency FROM balances ORDER BY label")) {
    const std::string typ = r.str("bucket");
    if (FUND_OLD.contains(typ)) continue;
    const int64_t id = r.integer("id");
    json a = {{"id", id}, {"type", typ}, {"name", r["label"]}, {"amount", r["amount"]}, {"currency", r["currency"]}};
    if (typ == "BES") {
      auto it = holders.find(id);
      a["holder"] = it == holders.end() ? json(nullptr) : it->second;
    } else if (typ == "US_RET") {
      auto it = plans.find(id);
      a["plan"] = it == plans.end() ? json(nullptr) : it->second;
    }
    list.push_back(std::move(a));
  }
  return {{"groups", std::move(groups)}, {"types", std::move(types)}, {"currencies", currency::infos()},
          {"extra", std::move(extra)},   {"us_plans", std::move(us)}, {"accounts", std::move(list)}};
}

}  // namespace accounts

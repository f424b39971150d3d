// The least the valuation core needs of modules that do not offer it yet:
// the private pension plans together, real estate's facts and setting,
// exposure classes, broker cash. Each reads only.
#include "analysis/exposure.hpp"
#include "ledger/debts.hpp"
#include "ledger/accounts.hpp"
#include "money/currency.hpp"
#include "plans/pension.hpp"
#include "plans/usplan.hpp"
#include "valuation/calc_nb.hpp"

namespace calc::nb {

json pension_plans(db::Conn& conn) {
  json plans = json::array();
  conn.each("SELECT id, amount FROM balances WHERE bucket='BES' ORDER BY id", {}, [&](const db::Row& r) {
    int64_t id = r.integer("id");
    json s = pension::status(conn, id);
    double bal = r.num("amount");
    // A plan without a status record of its own counts as not set up, at
    // its balance, rather than failing every table that lists it.
    if (!s.is_object()) s = json::object();
    json out = json::object();
    bool set = s.contains("set_up") && s["set_up"].is_boolean() && s["set_up"].get<bool>();
    double value = s.contains("value") && s["value"].is_number() ? s["value"].get<double>() : bal;
    auto get = [&](const char* k, json d) { return s.contains(k) ? json(s[k]) : d; };
    out["account_id"] = id;
    out["set_up"] = set;
    out["value"] = value;
    out["own_value"] = get("own_value", value);
    out["state_value"] = set ? get("state_value", 0.0) : json(0.0);
    out["paid_in"] = get("paid_in", nullptr);
    out["accessible"] = get("accessible", value);
    out["source"] = set ? get("source", nullptr) : json("balance");
    out["funds"] = set ? get("funds", json::array()) : json::array();
    out["state_exposure"] = get("state_exposure", nullptr);
    out["emp"] = get("emp", nullptr);
    out["next_due"] = get("next_due", nullptr);
    out["holder"] = get("holder", nullptr);
    plans.push_back(std::move(out));
  });
  return plans;
}

double pension_value(const json& plans) {
  double v = 0.0;
  for (const auto& p : plans) v += p["value"].get<double>();
  return v;
}

json pension_split(db::Conn& conn, const json& s) {
  json split = json::object();
  auto add_to = [&](const std::string& key, double v) { split[key] = split.value(key, 0.0) + v; };
  auto number = [](const json& v) { return v.is_number() ? v.get<double>() : 0.0; };
  // Nothing as a key is written "null": a class not yet known.
  const json set = s.value("set_up", json());
  if (set.is_boolean() && set.get<bool>()) {
    const json funds = s.value("funds", json::array());
    for (const auto& fnd : funds) {
      const json code = fnd.value("code", json());
      json ex = code.is_string() ? exposure::of(conn, "PF", code.get<std::string>()) : json();
      add_to(ex.is_string() ? ex.get<std::string>() : "null", number(fnd.value("share_value", json())));
    }
    json se = s.value("state_exposure", json());
    add_to(se.is_string() ? se.get<std::string>() : "null", number(s.value("state_value", json())));
    const json emp = s.value("emp", json());
    add_to("null", emp.is_object() ? number(emp.value("value", json())) : 0.0);
    if (funds.empty()) add_to("null", number(s.value("own_value", json())));
  } else {
    add_to("null", number(s.value("value", json())));
  }
  return split;
}

json us_plan_split(db::Conn& conn, int64_t account_id, double value_try) {
  const auto setups = usplan::all_setups(conn);
  const auto it = setups->find(account_id);
  if (it == setups->end()) return nullptr;
  const auto inv = usplan::invested(conn, it->second);
  if (!inv.total || *inv.total <= 0.0) return nullptr;
  json split = json::object();
  for (const json& f : inv.funds) {
    const json v = f.value("value_now", json());
    if (!v.is_number()) continue;
    const json tk = f.value("ticker", json());
    // A fund the plan alone offers has no code to classify by.
    std::string key = "mixed";
    if (tk.is_string() && !tk.get<std::string>().empty()) {
      const json c = exposure::of(conn, "US", tk.get<std::string>());
      key = c.is_string() ? c.get<std::string>() : "null";
    }
    split[key] = split.value(key, 0.0) + value_try * v.get<double>() / *inv.total;
  }
  return split;
}

bool realestate_counted(db::Conn& conn) { return realestate::counted(conn); }

std::map<int64_t, json> realestate_details(db::Conn& conn) {
  std::map<int64_t, json> out;
  conn.each("SELECT * FROM properties", {}, [&](const db::Row& r) { out[r.integer("account_id")] = r.object(); });
  return out;
}

ExposureMap exposures(db::Conn& conn) {
  ExposureMap out;
  conn.each("SELECT market, ticker, exposure FROM exposures", {}, [&](const db::Row& r) {
    if (r["exposure"].is_string() && !r.str("exposure").empty())
      out[{r.str("market"), r.str("ticker")}] = r.str("exposure");
  });
  return out;
}

json exposure_of(const ExposureMap& own, std::string_view market, std::string_view ticker, const EtfSet& etf) {
  auto it = own.find(std::pair<std::string, std::string>(market, ticker));
  if (it != own.end()) return it->second;
  if (market == "CR") return "crypto";
  if (market == "EB") return "fixed_income";
  if ((market == "TR" || market == "US") && !etf.count(std::pair<std::string, std::string>(market, ticker)))
    return "equity";
  // US ETFs by the price server's list and funds by their holdings report
  // are classified by their own modules; unclassified here.
  return nullptr;
}

json of_balance(std::string_view kind) {
  if (kind == "TR_CASH" || kind == "US_CASH") return "cash";
  if (metals::is_metal(kind)) return "metals";
  if (kind == "BOND_USD" || kind == "BOND_OTHER_TRY") return "fixed_income";
  if (kind == "CRYPTO_USD") return "crypto";
  if (kind == "US_RET" || kind == "RET") return "mixed";
  if (is_deposit(kind)) return "cash";
  return nullptr;
}

bool is_deposit(std::string_view kind) {
  for (auto c : currency::CODES)
    if (kind == std::string(c) + "_TIME" || kind == std::string(c) + "_DEMAND") return true;
  return false;
}

bool broker_cash(std::string_view balance_bucket, std::string_view bucket) {
  if (balance_bucket == "TR_CASH" || balance_bucket == "US_CASH") return true;
  if (!is_deposit(balance_bucket)) return false;
  for (std::string_view g : {"tr", "us", "crypto", "eurobond", "funds"})
    if (bucket == g) return true;
  return false;
}

std::string row_group(const db::Row& r) {
  return accounts::row_group(r.str("bucket"), r.has("grp") ? r["grp"] : json());
}

}  // namespace calc::nb

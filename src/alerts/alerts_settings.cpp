// The alert settings record: its defaults, the older forms it is brought up
// from, and the check of a new value.
#include <algorithm>
#include <cmath>
#include <set>

#include "alerts/alerts.hpp"
#include "core/checks.hpp"
#include "money/currency.hpp"
#include "text/i18n.hpp"

namespace alerts {

namespace {

struct Row {
  std::string_view id;
  std::vector<std::string_view> kinds;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> t = {
      {"ex", {"ex_soon"}},
      {"coupon", {"pay_soon"}},
      {"news", {"announced", "amount_changed", "date_changed", "review"}},
      {"bad", {"cut", "suspended", "withdrawn"}},
      {"deposit", {"deposit_soon"}},
      {"bond", {"bond_maturity"}},
      {"drift", {"drift"}},
      {"conc", {"concentration"}},
      {"move", {"move"}},
      {"fav", {"fav_price", "fav_move"}},
      {"investor", {"investor_new"}},
      {"insider", {"insider_buy"}},
      {"nw", {"nw_move"}},
      {"review", {"review_ready"}},
      {"fire", {"fire_milestone"}},
      {"cash", {"cash_low"}},
      {"cash_neg", {"cash_negative"}},
      {"debt", {"debt_due"}},
      {"card", {"card_due"}},
      {"goal", {"goal_reached"}},
      {"salary", {"salary_check"}},
      {"price", {"price_missing", "price_stale"}},
      {"fx", {"fx_missing"}},
      {"refresh", {"refresh_old"}},
      {"backup", {"backup_old"}},
      {"exposure", {"exposure_missing"}},
      {"dates", {"dates_never"}}};
  return t;
}

bool is_empty(const json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_string() && v.get<std::string>().empty()) ||
         (v.is_number() && v.get<double>() == 0) || ((v.is_array() || v.is_object()) && v.empty());
}

json sorted_unique(std::set<std::string> s) {
  json out = json::array();
  for (const auto& x : s) out.push_back(x);
  return out;
}

// Members of the list `v` that `keep` accepts, sorted, without repeats.
template <class Keep>
json kept(const json& v, Keep keep) {
  std::set<std::string> s;
  if (v.is_array())
    for (const auto& x : v)
      if (x.is_string() && keep(x.get<std::string>())) s.insert(x.get<std::string>());
  return sorted_unique(std::move(s));
}

[[noreturn]] void out_of_range(const char* what, int lo, int hi) {
  throw checks::Refusal(i18n::t("{v1} must be between {lo} and {hi}",
                                {{"v1", i18n::cap(i18n::t(what))}, {"lo", lo}, {"hi", hi}}));
}

json field(const json& c, const char* k) { return c.contains(k) ? c[k] : DEFAULTS()[k]; }

}  // namespace

const json& DEFAULTS() {
  static const json t = {{"ex_days", 7},      {"pay_days", 7},        {"dep_days", 7},     {"bond_days", 60},
                         {"drift_pp", 5.0},   {"move_pct", 5.0},      {"nw_pct", 5.0},     {"cash_min", 0},
                         {"cash_ccy", "TRY"}, {"conc_pct", 25.0},     {"nw_ccy", nullptr}, {"debt_days", 3},
                         {"kinds_off", json::array({"salary_check"})}, {"off", json::array()}};
  return t;
}

const std::vector<Kind>& GROUPS() {
  static const std::vector<Kind> t = {
      {"drip", "income", "action"},           {"staking", "income", "action"},
      {"pay_due", "income", "action"},        {"review", "income", "info"},
      {"ex_soon", "income", "info"},          {"pay_soon", "income", "info"},
      {"announced", "income", "info"},        {"amount_changed", "income", "info"},
      {"date_changed", "income", "info"},     {"withdrawn", "income", "warn"},
      {"cut", "income", "warn"},              {"suspended", "income", "warn"},
      {"deposit_matured", "maturity", "action"}, {"deposit_soon", "maturity", "info"},
      {"bond_maturity", "maturity", "info"},  {"drift", "allocation", "warn"},
      {"concentration", "allocation", "warn"}, {"targets_confirm", "allocation", "action"},
      {"move", "prices", "info"},             {"fav_price", "prices", "info"},
      {"fav_move", "prices", "info"},         {"exposure_missing", "data", "warn"},
      {"pension_due", "wealth", "action"},    {"us_pay_due", "wealth", "action"},
      {"ret_pay_due", "wealth", "action"},    {"template_due", "wealth", "action"},
      {"pension_setup", "data", "action"},    {"cash_low", "wealth", "warn"},
      {"nw_move", "wealth", "info"},          {"fire_milestone", "wealth", "info"},
      {"review_ready", "wealth", "info"},     {"look_again", "wealth", "action"},
      {"price_missing", "data", "warn"},      {"price_stale", "data", "warn"},
      {"fx_missing", "data", "warn"},         {"refresh_old", "data", "warn"},
      {"dates_never", "data", "info"},        {"fund_move", "data", "action"},
      {"backup_old", "data", "warn"},         {"cash_negative", "data", "warn"},
      {"debt_due", "debts", "info"},          {"card_due", "debts", "info"},
      {"debt_pay", "debts", "action"},        {"goal_reached", "debts", "info"},
      {"salary_check", "debts", "info"},      {"money_check", "wealth", "action"},
      {"money_short", "wealth", "action"},    {"investor_new", "prices", "info"},
      {"insider_buy", "prices", "info"},      {"split_confirm", "data", "action"}};
  return t;
}

const std::vector<std::pair<std::string_view, const char*>>& GROUP_NAMES() {
  static const std::vector<std::pair<std::string_view, const char*>> t = {
      {"income", i18n::N("Dividends and income")},   {"maturity", i18n::N("Deposits and bonds")},
      {"allocation", i18n::N("Allocation drift")},   {"prices", i18n::N("Large price moves")},
      {"wealth", i18n::N("Net worth, cash and goals")}, {"data", i18n::N("Data and housekeeping")},
      {"debts", i18n::N("Debts and goals")}};
  return t;
}

const std::map<std::string, std::string, std::less<>>& ROW_KINDS() {
  static const std::map<std::string, std::string, std::less<>> t = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const Row& r : rows())
      for (auto k : r.kinds) m.emplace(std::string(k), std::string(r.id));
    return m;
  }();
  return t;
}

json& migrate(json& c) {
  if (!c.contains("pay_days") && c.contains("ex_days")) c["pay_days"] = c["ex_days"];
  if (!c.contains("dep_days") && c.contains("ex_days")) c["dep_days"] = c["ex_days"];
  if (!c.contains("kinds_off") && c.contains("off") && c["off"].is_array() && !c["off"].empty()) {
    std::set<std::string> off;
    for (const auto& g : c["off"])
      if (g.is_string()) off.insert(g.get<std::string>());
    std::set<std::string> kinds;
    for (const Kind& k : GROUPS())
      if (off.count(std::string(k.group)) && k.severity != "action" && ROW_KINDS().count(k.kind))
        kinds.insert(std::string(k.kind));
    c["kinds_off"] = sorted_unique(std::move(kinds));
    c["off"] = json::array();
  }
  if (!c.empty() && !c.contains("debt_days")) {
    std::set<std::string> kinds{"salary_check"};
    if (c.contains("kinds_off") && c["kinds_off"].is_array())
      for (const auto& k : c["kinds_off"])
        if (k.is_string()) kinds.insert(k.get<std::string>());
    c["kinds_off"] = sorted_unique(std::move(kinds));
    c["debt_days"] = DEFAULTS()["debt_days"];
  }
  return c;
}

json config(db::Conn& conn) {
  std::string raw = db::get_setting(conn, "alerts").value_or("");
  json v = json::parse(raw.empty() ? "{}" : raw, nullptr, false);
  if (!v.is_object()) v = json::object();
  migrate(v);
  json out = DEFAULTS();
  for (auto& [k, x] : v.items())
    if (out.contains(k)) out[k] = x;
  return out;
}

json clean_config(const json& v) {
  if (!is_empty(v) && !v.is_object()) throw checks::Refusal(i18n::t("Send the alert settings as an object"));
  json c = v.is_object() ? v : json::object();
  migrate(c);
  json out = json::object();
  struct Ranged {
    const char* key;
    const char* what;
    int lo, hi;
  };
  static const Ranged RANGED[] = {{"ex_days", i18n::N("the ex-date warning"), 1, 30},
                                  {"pay_days", i18n::N("the coupon warning"), 1, 30},
                                  {"dep_days", i18n::N("the deposit warning"), 1, 60},
                                  {"bond_days", i18n::N("the bond warning"), 1, 365},
                                  {"debt_days", i18n::N("the debt payment warning"), 1, 30},
                                  {"drift_pp", i18n::N("the drift"), 1, 50},
                                  {"move_pct", i18n::N("the daily move"), 1, 50}};
  for (const Ranged& r : RANGED) {
    double x = checks::finite(field(c, r.key), r.what);
    if (x < r.lo || x > r.hi) out_of_range(r.what, r.lo, r.hi);
    if (std::string_view(r.key).ends_with("_days")) out[r.key] = static_cast<int64_t>(std::trunc(x));
    else out[r.key] = x;
  }
  struct Pct {
    const char* key;
    const char* what;
    int lo, hi;
  };
  static const Pct PCT[] = {{"nw_pct", i18n::N("the net worth change"), 1, 50},
                            {"conc_pct", i18n::N("one holding's share"), 5, 100}};
  for (const Pct& p : PCT) {
    json x = field(c, p.key);
    std::optional<double> d;
    if (x.is_number()) d = x.get<double>();
    else if (x.is_string()) d = checks::decimal(x.get<std::string>());
    if (!d) throw checks::Refusal(i18n::t("Enter {what} as a number", {{"what", i18n::t(p.what)}}));
    if (!(*d >= p.lo && *d <= p.hi)) out_of_range(p.what, p.lo, p.hi);
    out[p.key] = *d;
  }
  json cm = c.contains("cash_min") ? c["cash_min"] : json(0);
  double cash = is_empty(cm) ? 0.0 : checks::finite(cm, i18n::N("the cash minimum"));
  if (cash < 0 || cash > 1e13) throw checks::Refusal(i18n::t("The cash minimum must be zero (off) or more"));
  out["cash_min"] = cash == std::trunc(cash) ? json(static_cast<int64_t>(cash)) : json(cash);
  json ccy = field(c, "cash_ccy");
  if (!ccy.is_string() || !currency::is_code(ccy.get<std::string>()))
    throw checks::Refusal(i18n::t("Choose the currency of the cash minimum"));
  out["cash_ccy"] = ccy;
  json nw = c.contains("nw_ccy") ? c["nw_ccy"] : json(nullptr);
  if (is_empty(nw)) nw = nullptr;
  if (!nw.is_null() && nw != "TRY" && nw != "USD")
    throw checks::Refusal(i18n::t("The net worth move is measured in TRY or USD"));
  out["nw_ccy"] = nw;
  out["off"] = kept(c.contains("off") ? c["off"] : json(), [](const std::string& g) {
    for (const auto& [id, label] : GROUP_NAMES())
      if (id == g) return true;
    return false;
  });
  out["kinds_off"] = kept(c.contains("kinds_off") ? c["kinds_off"] : json(),
                          [](const std::string& k) { return ROW_KINDS().count(k) > 0; });
  // The record's fields in their one order.
  json ordered = json::object();
  for (const char* k : {"ex_days", "pay_days", "dep_days", "bond_days", "debt_days", "drift_pp", "move_pct", "nw_pct",
                        "conc_pct", "cash_min", "cash_ccy", "nw_ccy", "off", "kinds_off"})
    ordered[k] = out[k];
  return ordered;
}

}  // namespace alerts

// The person's exposure choices, the allocation by exposure group over the
// shared holdings table, and the saved targets with the carried-over
// proposal of the old targets by holding group.
#include <cctype>
#include <cmath>
#include <string>

#include "analysis/exposure.hpp"
#include "analysis/exposure_targets.hpp"
#include "core/cache.hpp"
#include "core/checks.hpp"
#include "text/i18n.hpp"
#include "valuation/calc_nb.hpp"

namespace exposure {

namespace {

// Old holding groups whose targets carry over to one exposure group.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> OLD_TARGET_MAP = {{{"tr", "equity"},
                                                                                          {"us", "equity"},
                                                                                          {"eurobond", "fixed_income"},
                                                                                          {"crypto", "crypto"},
                                                                                          {"cash", "cash"},
                                                                                          {"metals", "metals"},
                                                                                          {"gold", "metals"}}};

std::string upper_trim(std::string_view s) {
  std::string out(i18n::strip(s));
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

Chosen read_chosen(db::Conn& conn) {
  Chosen out;
  conn.each("SELECT market, ticker, exposure FROM exposures", {}, [&](const db::Row& r) {
    if (r["exposure"].is_string() && !r.str("exposure").empty())
      out[{r.str("market"), upper_trim(r.str("ticker"))}] = r.str("exposure");
  });
  return out;
}
const auto CHOSEN = cache::memo("exposure.chosen", &read_chosen);

bool flag(const json& row, const char* k) { return row.contains(k) && row[k].is_boolean() && row[k].get<bool>(); }
double num(const json& row, const char* k) {
  return row.contains(k) && row[k].is_number() ? row[k].get<double>() : 0.0;
}
std::string text(const json& row, const char* k) {
  return row.contains(k) && row[k].is_string() ? row[k].get<std::string>() : std::string();
}
// The split's part without a class is written under "null" (a JSON key
// cannot be null) or the empty key.
bool no_class(std::string_view k) { return k.empty() || k == "null"; }

// A JSON number as the old targets show it: whole numbers as integers.
json shown(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
  return v;
}

// The JSON object a setting holds; empty for a missing, empty or damaged text.
json setting_object(db::Conn& conn, const char* key) {
  const std::string text = db::get_setting(conn, key).value_or("");
  if (text.empty()) return json::object();
  json v = json::parse(text, nullptr, false);
  return v.is_object() ? v : json::object();
}

}  // namespace

std::string_view group_of(std::string_view cls) {
  if (cls == "equity" || cls == "fixed_income" || cls == "cash" || cls == "metals" || cls == "crypto") return cls;
  if (cls == "money_market") return "cash";
  if (cls == "mixed") return "other";
  return {};
}

std::shared_ptr<const Chosen> chosen(db::Conn& conn) { return CHOSEN(conn); }

json of(db::Conn& conn, std::string_view market, std::string_view ticker) {
  auto ch = chosen(conn);
  auto it = ch->find(std::pair<std::string, std::string>(market, upper_trim(ticker)));
  if (it != ch->end()) return it->second;
  return default_of(conn, market, ticker);
}

json set_exposure(db::Conn& conn, std::string_view market, std::string_view ticker, const json& value) {
  bool known = false;
  for (auto m : SETTABLE_MARKETS) known = known || m == market;
  if (!known) throw checks::Refusal(i18n::t("The exposure of this kind of holding is fixed"));
  const std::string tk = upper_trim(ticker);
  if (tk.empty()) throw checks::Refusal(i18n::t("Enter the asset"));
  const bool clear = value.is_null() || (value.is_string() && value.get<std::string>().empty());
  if (clear) {
    conn.execute("DELETE FROM exposures WHERE market=? AND ticker=?", {std::string(market), tk});
  } else {
    bool ok = false;
    for (auto s : SETTABLE) ok = ok || (value.is_string() && value.get<std::string>() == s);
    if (!ok) {
      std::string names;
      for (auto s : SETTABLE)
        for (const auto& [c, label] : CHOICES)
          if (c == s) names += (names.empty() ? "" : ", ") + i18n::t(label);
      throw checks::Refusal(i18n::t("Choose one of:") + " " + names);
    }
    conn.execute("INSERT OR REPLACE INTO exposures(market, ticker, exposure, updated) VALUES(?,?,?,?)",
                 {std::string(market), tk, value.get<std::string>(), checks::stamp()});
  }
  conn.commit();
  return json{{"ok", true}, {"market", market}, {"ticker", tk}, {"exposure", of(conn, market, tk)}};
}

json allocation(db::Conn& conn, const calc::Holdings* h) {
  std::shared_ptr<const calc::Holdings> shared;
  if (!h) {
    shared = calc::holdings(conn);
    h = shared.get();
  }
  std::array<double, GROUPS.size()> sum{};
  auto add = [&](std::string_view cls, double v) {
    std::string_view g = group_of(cls);
    size_t i = GROUPS.size() - 1;  // unset
    for (size_t k = 0; k < GROUPS.size(); ++k)
      if (!g.empty() && GROUPS[k].first == g) i = k;
    sum[i] += v;
  };
  double property = 0.0;
  for (const json& r : h->rows) {
    const std::string bucket = text(r, "balance_bucket");
    const double v = num(r, "value_try");
    if (bucket == "PROPERTY") {
      if (!flag(r, "outside")) property += v;
      continue;
    }
    if (r.contains("split") && r["split"].is_object() && !r["split"].empty()) {
      for (const auto& [k, part] : r["split"].items()) add(no_class(k) ? "" : k, part.is_number() ? part.get<double>() : 0.0);
      continue;
    }
    std::string cls = text(r, "exposure");
    // The table classifies a position by the person's choice and the share
    // default only; a US ETF and a fund get theirs from the server list and
    // the kept holdings report.
    if (cls.empty() && text(r, "kind") == "stock") {
      json c = of(conn, text(r, "market"), text(r, "ticker"));
      if (c.is_string()) cls = c.get<std::string>();
    }
    add(cls, v);
  }
  double T = h->total_try - property;
  if (T == 0.0) T = 1.0;
  double C = 0.0;
  for (size_t k = 0; k + 1 < GROUPS.size(); ++k) C += sum[k];
  if (C == 0.0) C = 1.0;
  const double usdtry = h->fx.usdtry;
  json plans = json::array();
  for (const json& r : h->rows)
    if (text(r, "balance_bucket") == "US_RET" && !flag(r, "set_up") &&
        !(r.contains("split") && r["split"].is_object() && !r["split"].empty()) && num(r, "value_try") > 0.005)
      plans.push_back({{"id", r.value("id", json())}, {"label", r.value("label", json())}, {"share", num(r, "value_try") / T}});
  json out = json::array();
  for (size_t k = 0; k < GROUPS.size(); ++k) {
    const bool unset = GROUPS[k].first == "unset";
    json row = {{"id", GROUPS[k].first},
                {"name", i18n::t(GROUPS[k].second)},
                {"try", sum[k]},
                {"usd", sum[k] / usdtry},
                {"share", sum[k] / T},
                {"share_classified", unset ? json(nullptr) : json(sum[k] / C)}};
    if (GROUPS[k].first == "other" && !plans.empty()) row["plans"] = plans;
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<const json*> unclassified(db::Conn& conn, const calc::Holdings& h) {
  std::vector<const json*> out;
  for (const json& r : h.rows) {
    if (text(r, "balance_bucket") == "PROPERTY") continue;
    if (r.contains("split") && r["split"].is_object() && !r["split"].empty()) {
      double none = 0.0;
      for (const auto& [k, part] : r["split"].items())
        if (no_class(k) && part.is_number()) none += part.get<double>();
      if (none > 0.005) out.push_back(&r);
      continue;
    }
    if (std::fabs(num(r, "value_try")) <= 0.005) continue;
    if (!text(r, "exposure").empty()) continue;
    if (text(r, "kind") == "stock" && of(conn, text(r, "market"), text(r, "ticker")).is_string()) continue;
    out.push_back(&r);
  }
  return out;
}

json unclassified_list(db::Conn& conn, const calc::Holdings& h, const json& given) {
  const json plans = given.is_array() ? given : calc::nb::pension_plans(conn);
  auto reduced = [](const json& r, const json& value) {
    return json{{"market", r.value("market", json())},
                {"ticker", r.value("ticker", json())},
                {"label", r.value("label", json())},
                {"value_try", value}};
  };
  json out = json::array();
  for (const json* r : unclassified(conn, h)) {
    const json* plan = nullptr;
    if (text(*r, "kind") == "pension")
      for (const json& p : plans)
        if (p.value("account_id", json()) == r->value("id", json())) plan = &p;
    if (!plan || !flag(*plan, "set_up")) {
      out.push_back(reduced(*r, r->value("value_try", json())));
      continue;
    }
    double open = 0.0;
    for (const auto& [k, part] : (*r)["split"].items())
      if (no_class(k) && part.is_number()) open += part.get<double>();
    const json funds = plan->value("funds", json::array());
    for (const json& f : funds) {
      const std::string code = text(f, "code");
      const double v = num(f, "share_value");
      if (code.empty() || v <= 0.005 || of(conn, "PF", code).is_string()) continue;
      json e = reduced(*r, v);
      e["market"] = "PF";
      e["ticker"] = code;
      e["label"] = i18n::t("{fund} in {plan}", {{"fund", code}, {"plan", text(*r, "label")}});
      out.push_back(std::move(e));
      open -= v;
    }
    // The employer's part and a state contribution without a class stay
    // with the plan.
    if (open > 0.005) out.push_back(reduced(*r, open));
  }
  return out;
}

json targets(db::Conn& conn) {
  const json stored = setting_object(conn, "exposure_targets");
  json out = json::object();
  for (const auto& [k, v] : stored.items())
    for (const auto& [g, label] : TARGET_GROUPS())
      if (g == k && v.is_number()) out[k] = v.get<double>();
  return out;
}

json proposal(db::Conn& conn) {
  if (!targets(conn).empty()) return nullptr;
  const json stored = setting_object(conn, "targets");
  json old = json::object();
  for (const auto& [k, v] : stored.items()) {
    if (!v.is_number()) continue;
    const double x = v.get<double>();
    if (x != 0.0) old[k] = x;
  }
  if (old.empty()) return nullptr;
  json carried = json::object(), left = json::object();
  double total = 0.0;
  for (const auto& [k, v] : old.items()) {
    std::string_view to;
    for (const auto& [from, g] : OLD_TARGET_MAP)
      if (from == k) to = g;
    if (to.empty()) {
      left[k] = shown(v.get<double>());
      continue;
    }
    const std::string key(to);
    carried[key] = (carried.contains(key) ? carried[key].get<double>() : 0.0) + v.get<double>();
    total += v.get<double>();
  }
  for (auto& [k, v] : carried.items()) v = shown(v.get<double>());
  return json{{"targets", carried}, {"left_out", left}, {"old", old}, {"total", carried.empty() ? json(0) : json(total)}};
}

}  // namespace exposure

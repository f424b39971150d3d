#include "analysis/nextmoney.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis/exposure.hpp"
#include "analysis/exposure_targets.hpp"
#include "core/checks.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace nextmoney {

namespace {

std::optional<double> read_amount(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return checks::decimal(v.get<std::string>());
  return std::nullopt;
}

std::string label_of(std::string_view g) {
  for (const auto& [id, label] : exposure::GROUPS)
    if (id == g) return i18n::t(label);
  return std::string(g);
}

}  // namespace

json split(db::Conn& conn, const json& amount_in, std::string_view ccy, bool mix, bool rebalance) {
  auto a = read_amount(amount_in);
  if (!a) throw checks::Refusal(i18n::t("Enter the amount as a number"));
  const double amount = *a;
  const bool in_range = (amount > 0 && amount < 1e13) || (amount == 0 && rebalance);
  if (!in_range) throw checks::Refusal(i18n::t("The amount must be above zero"));
  if (ccy != "TRY" && ccy != "USD") throw checks::Refusal(i18n::t("The currency must be TRY or USD"));

  json targets = exposure::targets(conn);
  const double factor = ccy == "USD" ? 1.0 / calc::fx(conn).usdtry : 1.0;
  const json alloc = exposure::allocation(conn);
  auto value = [&](std::string_view g) {
    for (const auto& r : alloc)
      if (r["id"].get<std::string>() == g) return r["try"].get<double>() * factor;
    return 0.0;
  };
  const auto& groups = exposure::TARGET_GROUPS();
  if (mix) {
    double pos = 0.0;
    for (const auto& [g, label] : groups) pos += std::max(value(g), 0.0);
    targets = json::object();
    if (pos > 0)
      for (const auto& [g, label] : groups)
        if (value(g) > 0) targets[std::string(g)] = value(g) / pos * 100;
  }
  double tsum = 0.0;
  for (const auto& [g, t] : targets.items()) tsum += t.get<double>();
  if (targets.empty() || tsum <= 0)
    return json{{"ok", false}, {"no_targets", true}, {"why", i18n::t("Set a target for each group first.")}};

  struct G {
    std::string id;
    double target, weight, value, held, gap, add = 0.0;
  };
  std::vector<G> gs;
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& [g, t] : targets.items()) {
      const double pct = t.get<double>();
      if ((pass == 0) != (pct > 0)) continue;
      const double v = value(g);
      gs.push_back({g, pct, pct / tsum, v, std::max(v, 0.0), 0.0});
    }
  double before = 0.0;
  for (const auto& [g, label] : groups) before += value(g);
  const double after = before + amount;
  double hi = -amount;
  for (auto& g : gs) {
    g.gap = g.weight * after - g.held;
    hi = std::max(hi, g.gap);
  }
  // Bisection of the fill level: every group that receives money ends the
  // same distance short of its target.
  auto given_at = [&](double c) {
    double s = 0.0;
    for (const auto& g : gs)
      if (g.weight > 0) s += std::max(g.gap - c, 0.0);
    return s;
  };
  double lo = -amount;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    if (given_at(mid) > amount) lo = mid;
    else hi = mid;
  }
  double placed = 0.0;
  for (auto& g : gs) {
    g.add = g.weight > 0 ? std::max(g.gap - hi, 0.0) : 0.0;
    placed += g.add;
  }
  if (amount - placed > 1e-6)
    for (auto& g : gs) g.add += (amount - placed) * g.weight;

  std::stable_sort(gs.begin(), gs.end(), [](const G& x, const G& y) { return x.add > y.add; });
  json rows = json::array();
  for (const auto& g : gs)
    rows.push_back({{"id", g.id},
                    {"name", label_of(g.id)},
                    {"target", g.target / 100},
                    {"now", g.value},
                    {"share_now", before != 0 ? g.value / before : 0.0},
                    {"add", g.add},
                    {"share_after", after != 0 ? (g.value + g.add) / after : 0.0},
                    {"buy", g.gap > 0 ? g.gap : 0.0},
                    {"sell", g.gap < 0 ? -g.gap : 0.0}});
  json untargeted = json::array();
  if (!mix)
    for (const auto& [g, label] : groups) {
      const std::string id(g);
      const double v = value(g);
      if (targets.contains(id) || v <= 0.005) continue;
      untargeted.push_back({{"id", id},
                            {"name", i18n::t(label)},
                            {"target", 0},
                            {"now", v},
                            {"share_now", before != 0 ? v / before : 0.0},
                            {"add", 0},
                            {"share_after", after != 0 ? v / after : 0.0},
                            {"buy", 0},
                            {"sell", v}});
    }
  return json{{"ok", true},
              {"amount", amount},
              {"ccy", ccy},
              {"rows", rows},
              {"untargeted", untargeted},
              {"total_before", before},
              {"unclassified", value("unset")},
              {"disclaimer",
               {{"tr", "Bilgi ama\u00e7l\u0131d\u0131r, yat\u0131r\u0131m tavsiyesi de\u011fildir."},
                {"en", "For information only. This is not investment advice."}}}};
}

}  // namespace nextmoney

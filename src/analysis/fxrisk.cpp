#include "analysis/fxrisk.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "analysis/exposure.hpp"
#include "analysis/realestate.hpp"
#include "core/checks.hpp"
#include "money/metals.hpp"
#include "money/pair.hpp"
#include "money/taxhome.hpp"
#include "plans/usplan.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace fxrisk {

namespace {

// US-listed funds of shares outside the US.
const std::set<std::string, std::less<>> INTL = {
    "ACWX", "EEM",  "EFA",  "EWG",  "EWJ",  "EWU",  "EWZ",  "FSPSX", "FTIHX", "FXI", "FZILX",
    "IEFA", "IEMG", "INDA", "IXUS", "MCHI", "SCHC", "SCHE", "SCHF",  "SPDW",  "SPEM", "SWISX",
    "VEA",  "VEMAX", "VEU", "VGK",  "VPL",  "VSS",  "VTIAX", "VTMGX", "VWO",  "VXUS"};

const Move LIRA_DOWN{"lira_down", i18n::N("USD/TRY and EUR/TRY"), 20, "fx"};
const Move LIRA_UP{"lira_up", i18n::N("USD/TRY and EUR/TRY"), -10, "fx"};
const Move EUR_DOWN{"eur_down", "EUR/USD", -10, "EUR"};
const Move USD_DOWN{"usd_down", "EUR/USD", 10, "notusd"};
const Move TOP_DOWN{"top_down", nullptr, -30, "top"};
const std::vector<Move> MARKETS = {
    {"bist_down", "BIST", -20, "TR"},
    {"tefas_down", i18n::N("TEFAS funds"), -15, "fund_tr"},
    {"us_down", i18n::N("US shares"), -20, "US"},
    {"intl_down", i18n::N("International shares"), -20, "intl"},
    {"bond_down", i18n::N("Bonds"), -10, "bond"},
    {"crypto_down", i18n::N("Crypto"), -40, "CR"},
    {"gold_down", i18n::N("Gold"), -15, "metal:GOLD"},
    {"silver_down", i18n::N("Silver"), -20, "metal:SILVER"},
    {"platinum_down", i18n::N("Platinum"), -20, "metal:PLATINUM"},
    {"palladium_down", i18n::N("Palladium"), -20, "metal:PALLADIUM"},
};

std::string str(const json& row, const char* k) {
  return row.contains(k) && row[k].is_string() ? row[k].get<std::string>() : std::string();
}
double num(const json& row, const char* k) {
  return row.contains(k) && row[k].is_number() ? row[k].get<double>() : 0.0;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A size as typed: a number unchanged, text in decimal notation; nullopt for
// anything else.
std::optional<double> size_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return checks::decimal(v.get<std::string>());
  return std::nullopt;
}

}  // namespace

const std::vector<Move>& MOVES() {
  static const std::vector<Move> all = [] {
    std::vector<Move> v = {LIRA_DOWN, LIRA_UP, EUR_DOWN, USD_DOWN};
    v.insert(v.end(), MARKETS.begin(), MARKETS.end());
    v.push_back(TOP_DOWN);
    return v;
  }();
  return all;
}

std::vector<Offered> moves(const json& given, std::string_view home, bool lira, std::string_view other,
                           const std::optional<Holding>& top) {
  std::vector<Offered> cands;
  auto put = [&](const Move& m, std::string label) {
    cands.push_back({std::string(m.id), std::move(label), 0.0, m.dflt, std::string(m.what)});
  };
  if (home == "TR") {
    for (const Move* m : {&LIRA_DOWN, &LIRA_UP, &EUR_DOWN}) put(*m, i18n::t(m->label));
  } else {
    put(USD_DOWN, "USD/" + std::string(other));
    if (lira)
      for (const Move* m : {&LIRA_DOWN, &LIRA_UP}) put(*m, i18n::t(m->label));
  }
  for (const Move& m : MARKETS) put(m, i18n::t(m.label));
  if (top) put(TOP_DOWN, top->second);
  for (Offered& o : cands) {
    const json* g = given.is_object() && given.contains(o.id) && !given[o.id].is_null() ? &given[o.id] : nullptr;
    if (!g) {
      o.p = o.dflt;
      continue;
    }
    auto v = size_of(*g);
    if (!v) throw checks::Refusal(i18n::t("{label}: the move must be a number of percent", {{"label", o.label}}));
    if (std::isnan(*v) || *v < -LIMIT || *v > 500)
      throw checks::Refusal(
          i18n::t("{label}: the move must be between \u2212{LIMIT}% and +500%", {{"label", o.label}, {"LIMIT", 95}}));
    o.p = *v;
  }
  return cands;
}

namespace detail {

std::string group_of(const json& row) {
  const std::string bb = str(row, "balance_bucket");
  if (str(row, "kind") == "balance" && (str(row, "bucket") == "metals" || metals::is_metal(bb))) return "Gold";
  std::string cur = str(row, "currency");
  if (cur.empty()) cur = "TRY";
  if (cur == "TRY" || cur == "USD" || cur == "EUR") return cur;
  return "Other";
}

std::string tag(db::Conn& conn, std::string_view market, std::string_view ticker, const json& known) {
  if (market == "CR") return "CR";
  if (market == "EB") return "bond";
  if (market == "TR") return "TR";
  if (market == "FN") return "fund_tr";
  if (INTL.count(upper(ticker))) return "intl";
  // The holdings row already carries the class `of` gives; only a row
  // without one is asked again (a US ETF by the server's list).
  json cls = known.is_string() ? known : exposure::of(conn, market, ticker);
  if (cls.is_string() && cls.get<std::string>() == "fixed_income") return "bond";
  return "US";
}

Factor factor(std::string_view what_, double k, const std::optional<Holding>& top) {
  const std::string what(what_);
  return [what, k, top](const json* row, std::string_view group, std::string_view tag) -> double {
    if (what == "fx") return group != "TRY" ? k : 1.0;
    if (what == "notusd") return group != "USD" && group != "Gold" ? k : 1.0;
    if (what == "EUR") return group == "EUR" ? k : 1.0;
    if (what.rfind("metal:", 0) == 0) {
      if (!row || group != "Gold") return 1.0;
      return metals::base(str(*row, "balance_bucket")) == std::string_view(what).substr(6) ? k : 1.0;
    }
    if (what == "top") {
      if (!row || !top || str(*row, "kind") != "stock") return 1.0;
      return str(*row, "market") == top->first && str(*row, "ticker") == top->second ? k : 1.0;
    }
    if (what == "US" || what == "intl" || what == "bond" || what == "fund_tr") return tag == what ? k : 1.0;
    if (!row) return 1.0;
    return str(*row, "kind") == "stock" && str(*row, "market") == what ? k : 1.0;
  };
}

std::optional<Holding> top(const std::vector<const json*>& rows, const std::vector<Part>& parts, double tot) {
  if (tot <= 0) return std::nullopt;
  std::vector<std::pair<Holding, double>> sums;  // in order of first row
  for (const json* r : rows) {
    if (str(*r, "kind") != "stock") continue;
    Holding h{str(*r, "market"), str(*r, "ticker")};
    auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == h; });
    if (it == sums.end()) sums.emplace_back(h, num(*r, "value_try"));
    else it->second += num(*r, "value_try");
  }
  if (sums.empty()) return std::nullopt;
  auto best = sums.begin();
  for (auto it = sums.begin(); it != sums.end(); ++it)
    if (it->second > best->second) best = it;
  const auto& [h, own] = *best;
  if (own / tot < TOP_SHARE) return std::nullopt;
  std::string t;
  for (const Part& p : parts)
    if (str(*p.row, "kind") == "stock" && str(*p.row, "market") == h.first && str(*p.row, "ticker") == h.second) {
      t = p.tag;
      break;
    }
  const bool by_market = h.first == "TR" || h.first == "CR";
  const bool by_tag = !t.empty() && t != "TR" && t != "CR";
  double peers = 0.0;
  for (const Part& p : parts) {
    const bool same_tag = by_tag && p.tag == t;
    const bool same_market = by_market && str(*p.row, "kind") == "stock" && str(*p.row, "market") == h.first;
    if (same_tag || same_market) peers += num(*p.row, "value_try") * p.share;
  }
  if (peers > 1.1 * own) return h;
  return std::nullopt;
}

}  // namespace detail

json exposure(db::Conn& conn, const json& given) {
  auto table = calc::holdings(conn);
  const double u = table->fx.usdtry;
  std::vector<const json*> rows;
  for (const json& r : table->rows)
    if (num(r, "value_try") > 0 && str(r, "balance_bucket") != "PROPERTY") rows.push_back(&r);
  const std::string home = taxhome::get(conn);
  std::vector<detail::Part> parts;
  bool whole = false;
  std::shared_ptr<const usplan::Setups> setups;
  for (const json* r : rows) {
    const std::string g = detail::group_of(*r);
    if (str(*r, "kind") == "stock") {
      parts.push_back({r, g, detail::tag(conn, str(*r, "market"), str(*r, "ticker"), r->value("exposure", json())), 1.0});
      continue;
    }
    if (str(*r, "balance_bucket") != "US_RET") {
      parts.push_back({r, g, "", 1.0});
      continue;
    }
    // A US plan moves with what its funds hold; without funds valued it
    // counts whole as US shares.
    if (!setups) setups = usplan::all_setups(conn);
    const json id = r->value("id", json());
    auto it = id.is_number_integer() ? setups->find(id.get<int64_t>()) : setups->end();
    usplan::Invested inv;
    if (it != setups->end()) inv = usplan::invested(conn, it->second);
    if (!inv.total || *inv.total == 0.0) {
      parts.push_back({r, g, "US", 1.0});
      whole = true;
      continue;
    }
    for (const json& f : inv.funds) {
      const std::string tk = str(f, "ticker");
      parts.push_back({r, g, tk.empty() ? "US" : detail::tag(conn, "US", tk), num(f, "value_now") / *inv.total});
    }
  }
  const pair::Pair pr = pair::get(conn);
  std::string other = pr.main == "USD" ? pr.beside : pr.main;
  if (other == "USD" || other == "TRY") other = "EUR";

  std::map<std::string, double, std::less<>> owned, owed;
  for (auto g : GROUPS) owned[std::string(g)] = owed[std::string(g)] = 0.0;
  for (const json* r : rows) owned[detail::group_of(*r)] += num(*r, "value_try");
  for (const json& d : realestate::debts_today(conn, table->fx)) {
    const std::string cur = str(d, "currency");
    const bool known = std::find(GROUPS.begin(), GROUPS.end(), cur) != GROUPS.end();
    owed[known ? cur : "Other"] += num(d, "now_try");
  }
  double total = 0.0;
  for (auto g : GROUPS) total += owned.find(g)->second - owed.find(g)->second;
  const bool positive = total > 0.5;

  json groups = json::array();
  for (auto g : GROUPS) {
    const double o = owned.find(g)->second, w = owed.find(g)->second;
    if (o == 0.0 && w == 0.0) continue;
    groups.push_back({{"id", g},
                      {"try", o - w},
                      {"usd", (o - w) / u},
                      {"owned_try", o},
                      {"owed_try", w},
                      {"share", positive ? json((o - w) / total) : json(nullptr)}});
  }

  auto held = [&](const detail::Factor& f) {
    double s = 0.0;
    for (const auto& p : parts) s += num(*p.row, "value_try") * p.share * f(p.row, p.group, p.tag);
    for (auto g : GROUPS) s -= owed.find(g)->second * f(nullptr, g, "");
    return s;
  };
  const auto top = detail::top(rows, parts, total);
  const auto offered = moves(given, home == "TR" ? "TR" : "US", owned["TRY"] > 0, other, top);

  std::vector<json> ccy, rest;
  json top_row;
  for (const auto& m : offered) {
    const double moved = held(detail::factor(m.what, 2.0, top)) - total;
    if (std::fabs(moved) < 0.5) continue;
    const double k = 1 + m.p / 100;
    const double now = held(detail::factor(m.what, k, top));
    const double fu = m.what == "fx" ? k : 1.0;
    const double dt = now - total, du = now / (u * fu) - total / u;
    json share = nullptr, pct_try = nullptr, pct_usd = nullptr, share_usd = nullptr;
    if (positive) {
      share = moved / total;
      pct_try = dt / total;
      pct_usd = du / (total / u);
      share_usd = m.what == "fx" ? (total - moved) / total : moved / total;
    }
    json row = {{"id", m.id},       {"label", m.label},     {"move", m.p},         {"default", m.dflt},
                {"try", dt},        {"usd", du},            {"share", share},      {"pct_try", pct_try},
                {"pct_usd", pct_usd}, {"share_try", share}, {"share_usd", share_usd}};
    if (m.what == "fx" || m.what == "notusd" || m.what == "EUR") ccy.push_back(std::move(row));
    else if (m.id == "top_down") top_row = std::move(row);
    else rest.push_back(std::move(row));
  }
  auto mag = [](const json& r) { return r["share"].is_number() ? std::fabs(r["share"].get<double>()) : 0.0; };
  std::stable_sort(rest.begin(), rest.end(), [&](const json& a, const json& b) { return mag(a) > mag(b); });
  json whatif = json::array();
  for (auto& r : ccy) whatif.push_back(std::move(r));
  for (auto& r : rest) whatif.push_back(std::move(r));
  if (!top_row.is_null()) whatif.push_back(std::move(top_row));

  json note = nullptr;
  if (whole && home != "TR") note = i18n::t("Plans without their funds set are counted as US shares.");
  return json{{"groups", groups}, {"total_try", total}, {"total_usd", total / u}, {"whatif", whatif},
              {"usdtry", u},      {"home", home},       {"other", other},         {"note", note}};
}

}  // namespace fxrisk

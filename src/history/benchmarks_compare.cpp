#include "history/benchmarks_compare.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "history/rebuild.hpp"
#include "history/returns.hpp"
#include "markets/history.hpp"
#include "money/currency.hpp"
#include "money/metals.hpp"
#include "money/taxhome.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace benchmarks {

namespace {

// Below this a day's net is no flow.
constexpr double NET_CUT = 1e-09;

int day_gap(std::string_view a, std::string_view b) { return history::days_between(checks::day(a), checks::day(b)); }

// A number for an answer: null when it is not finite.
json num(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

// Every non-finite number of a record becomes null: a measure over a
// degenerate series can overflow, and JSON has no such numbers.
void finite_only(json& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) v = nullptr;
  else if (v.is_structured())
    for (auto& x : v) finite_only(x);
}

// The value of the last day on or before `day`, else the first value; the
// days ascending and not empty.
double on_or_before(const std::vector<std::string>& d, const std::vector<double>& v, std::string_view day) {
  auto it = std::upper_bound(d.begin(), d.end(), day, [](std::string_view k, const std::string& x) { return k < x; });
  return it == d.begin() ? v.front() : v[static_cast<size_t>(it - d.begin()) - 1];
}

json refusal(const std::string& why) { return json{{"ok", false}, {"why", why}}; }

// The days' nets of `flows` (already in the wanted currency) after `since`
// and up to `to`, without the days that net to nothing.
std::vector<std::pair<std::string, double>> day_nets(const std::vector<std::pair<std::string, double>>& flows,
                                                     const std::string& since, const std::string& to) {
  std::map<std::string, double> by;
  for (const auto& [d, a] : flows)
    if (d > since && d <= to) by[d] += a;
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [d, a] : by)
    if (std::abs(a) > NET_CUT) out.emplace_back(d, a);
  return out;
}

// A series' level in the comparison's currency. Only positive stored values
// count: a level of zero or below is a gap, filled from the last good value.
class Level {
 public:
  Level(const Series& s, std::function<double(std::string_view)> fx) : fx_(std::move(fx)) {
    for (size_t i = 0; i < s.d().size(); ++i)
      if (std::isfinite(s.v()[i]) && s.v()[i] > 0) {
        d_.push_back(s.d()[i]);
        v_.push_back(s.v()[i]);
      }
  }
  bool empty() const { return d_.empty(); }
  const std::string& first_day() const { return d_.front(); }
  // nullopt when the conversion has no rate for the day.
  std::optional<double> at(std::string_view day) const {
    double l = on_or_before(d_, v_, day) * fx_(day);
    if (!std::isfinite(l) || l <= 0) return std::nullopt;
    return l;
  }

 private:
  std::function<double(std::string_view)> fx_;
  std::vector<std::string> d_;
  std::vector<double> v_;
};

returns::Flows offsets(const std::vector<std::pair<std::string, double>>& nets, const std::string& since) {
  returns::Flows out;
  out.reserve(nets.size());
  for (const auto& [d, a] : nets) out.emplace_back(day_gap(since, d), a);
  return out;
}

// The lira price of one unit of a metal kind on every stored day.
class MetalPrices {
 public:
  MetalPrices(db::Conn& conn, const std::string& code, const fxrates::Rates& rates) {
    const bool ounce = metals::ounce(code) != nullptr;
    for (auto& [d, p] : metals::history(conn, code)) {
      d_.push_back(d);
      v_.push_back(ounce ? p * rates.usd(d).first : p);
    }
  }
  double at(std::string_view day) const {
    return d_.empty() ? 0.0 : on_or_before(d_, v_, day);
  }

 private:
  std::vector<std::string> d_;
  std::vector<double> v_;
};

}  // namespace

std::function<double(std::string_view)> conv(const fxrates::Rates& rates, std::string cur, std::string ccy) {
  if (cur == ccy) return [](std::string_view) { return 1.0; };
  return [&rates, cur = std::move(cur), ccy = std::move(ccy)](std::string_view day) {
    return rates.rate(cur, day).first / rates.rate(ccy, day).first;
  };
}

std::vector<LabelFlow> label_flows(db::Conn& conn, const Refs& refs) {
  std::set<std::string> eur;
  for (const auto& r : conn.all("SELECT ticker FROM bonds WHERE currency='EUR'")) eur.insert(r.str("ticker"));
  std::vector<std::pair<std::string, std::string>> holdings;
  std::vector<int64_t> accounts;
  for (const auto& ref : refs) {
    if (ref.rfind("h:", 0) == 0) {
      size_t slash = ref.find('/', 2);
      if (slash != std::string::npos) holdings.emplace_back(ref.substr(2, slash - 2), ref.substr(slash + 1));
    } else if (ref.rfind("a:", 0) == 0) {
      try {
        size_t used = 0;
        int64_t id = std::stoll(ref.substr(2), &used);
        if (used == ref.size() - 2) accounts.push_back(id);
      } catch (const std::exception&) {
        // A ref the program never builds; it selects nothing.
      }
    }
  }
  std::vector<LabelFlow> out;
  for (const auto& [market, ticker] : holdings) {
    std::string cur = "TRY";
    if (market == "EB" && eur.count(ticker)) cur = "EUR";
    else
      for (const auto& [m, c] : returns::MKT_CUR)
        if (m == market) cur = c;
    for (const auto& r : conn.all("SELECT date, qty, price, fee, tax FROM trades WHERE market=? AND ticker=? AND "
                                  "COALESCE(income,0)=0 AND COALESCE(moved,0)=0",
                                  {market, ticker}))
      out.push_back({r.str("date").substr(0, 10), r.num("qty") * r.num("price") + r.num("fee") + r.num("tax"), cur});
    for (const auto& r : conn.all("SELECT pay_date, amount FROM dividends WHERE market=? AND ticker=? AND "
                                  "source='manual' AND pay_date IS NOT NULL AND pay_date<>''",
                                  {market, ticker}))
      out.push_back({r.str("pay_date").substr(0, 10), -r.num("amount"), cur});
  }
  std::optional<fxrates::Rates> rates;
  std::map<std::string, MetalPrices> metal_prices;
  for (int64_t id : accounts) {
    auto acc = conn.one("SELECT bucket, currency FROM balances WHERE id=?", {id});
    if (!acc) continue;
    const std::string kind = acc->str("bucket");
    const bool metal = metals::is_metal(kind);
    for (const auto& r : conn.all("SELECT date, amount, price FROM account_tx WHERE account_id=? AND "
                                  "(kind IS NULL OR kind NOT IN ('interest','moved','fee')) ORDER BY id",
                                  {id})) {
      const std::string day = r.str("date").substr(0, 10);
      if (!metal) {
        out.push_back({day, r.num("amount"), acc->str("currency")});
        continue;
      }
      double price = r.num("price");
      if (price == 0.0 && r.num("amount") != 0.0) {
        if (!rates) rates.emplace(conn);
        auto it = metal_prices.find(kind);
        if (it == metal_prices.end()) it = metal_prices.emplace(kind, MetalPrices(conn, kind, *rates)).first;
        price = it->second.at(day);
      }
      out.push_back({day, r.num("amount") * price, "TRY"});
    }
  }
  return out;
}

ValueLine yours(db::Conn& conn, const std::optional<Refs>& refs, checks::Day today) {
  const std::string iso = checks::iso(today);
  ValueLine out;
  if (!refs) {
    for (const auto& p : returns::points(conn, iso)) out.points.push_back({p.date, p.total_try - p.bt, p.total_usd - p.bu});
    calc::NetWorth nw = calc::networth(conn);
    if (nw.fx.ok) {
      auto [t, u] = returns::end_value(conn, nw);
      out.points.push_back({iso, t, u});
    }
    const auto reg = returns::register_of(conn);
    out.flows.reserve(reg->size());
    for (const auto& f : *reg) out.flows.push_back({f.date, f.amount_try, f.amount_usd});
  } else {
    const auto line = rebuild::history_for(conn, *refs, today);
    for (const auto& p : *line)
      out.points.push_back({p["date"].get<std::string>(), p.value("total_try", 0.0), p.value("total_usd", 0.0)});
    fxrates::Rates rates(conn);
    for (const auto& f : label_flows(conn, *refs)) {
      auto b = rates.both(f.amount, f.cur, f.day);
      out.flows.push_back({f.day, b.lira, b.usd});
    }
  }
  std::sort(out.flows.begin(), out.flows.end(), [](const DayPair& a, const DayPair& b) {
    return std::tie(a.day, a.t, a.u) < std::tie(b.day, b.t, b.u);
  });
  return out;
}

json compare(db::Conn& conn, std::string_view start, std::string_view end, std::string_view ccy_in,
             const std::optional<Refs>& refs, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  const std::string t_iso = checks::iso(today);
  const std::string end_day = end.empty() ? t_iso : std::min(std::string(end.substr(0, 10)), t_iso);
  const std::string ccy(ccy_in);
  if (!currency::is_code(ccy)) throw checks::Refusal(i18n::t("Choose a currency Vorn has rates for"));
  const fxrates::Rates rates(conn);
  ValueLine yl = yours(conn, refs, today);
  if (ccy != "TRY") {
    double r = rates.rate(ccy, t_iso).first;
    if (!(r > 0) || !std::isfinite(r))
      return refusal(i18n::t("No exchange rate for {ccy} yet. Refresh prices to get it.", {{"ccy", ccy}}));
  }
  // Values and flows in ccy.
  auto in_ccy = [&](const DayPair& p) {
    if (ccy == "TRY") return p.t;
    if (ccy == "USD") return p.u;
    return p.t / rates.rate(ccy, p.day).first;
  };
  std::vector<DayPair> pts;
  for (auto& p : yl.points)
    if (p.day <= end_day) pts.push_back(p);
  if (pts.size() < 2)
    return refusal(i18n::t("Not enough history yet: the chart needs history points, which are built from your ledger."));
  size_t s = 0;
  for (size_t i = 0; i < pts.size(); ++i)
    if (pts[i].day <= start.substr(0, 10)) s = i;
  pts.erase(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(s));
  if (pts.size() < 2) return refusal(i18n::t("Choose a longer range: there is no history point after the start."));
  const std::string since = pts.front().day, to = pts.back().day;
  const int days = day_gap(since, to);
  std::vector<std::pair<std::string, double>> flows;
  flows.reserve(yl.flows.size());
  for (const auto& f : yl.flows)
    if (f.day > since && f.day <= to) flows.emplace_back(f.day, in_ccy(f));
  const auto nets = day_nets(flows, since, to);
  const returns::Flows offs = offsets(nets, since);
  std::vector<double> vals;
  vals.reserve(pts.size());
  for (const auto& p : pts) vals.push_back(in_ccy(p));
  const double v0 = vals.front(), v1 = vals.back();
  double money_in = 0.0, money_out = 0.0;
  for (const auto& [d, a] : nets) (a > 0 ? money_in : money_out) += a;
  json you = returns::measure(v0, offs, v1, days);
  // Time-weighted line.
  json line = json::array();
  line.push_back({{"date", since}, {"you", 0.0}, {"value", num(v0)}});
  double factor = 1.0;
  size_t c = 0;
  for (size_t i = 1; i < pts.size(); ++i) {
    double f = 0.0;
    while (c < nets.size() && nets[c].first <= pts[i].day) f += nets[c++].second;
    if (vals[i - 1] > 0) factor *= (vals[i] - f) / vals[i - 1];
    line.push_back({{"date", pts[i].day}, {"you", num(factor - 1)}, {"value", num(vals[i])}});
  }
  you["twr"] = num(factor - 1);
  json out = {{"ok", true},           {"since", since},        {"to", to},
              {"days", days},         {"currency", ccy},       {"start_value", num(v0)},
              {"end_value", num(v1)}, {"money_in", money_in},  {"money_out", -money_out},
              {"you", you},           {"benchmarks", json::array()}, {"line", line},
              {"evds", key_state(conn)}};
  const auto shown = order(conn);
  const std::string cid = cpi_id(conn);
  std::vector<std::string> ids = shown;
  if (std::find(ids.begin(), ids.end(), cid) == ids.end()) ids.push_back(cid);
  const bool made_up = taxhome::made_up(conn);
  json entries = json::array();
  for (const auto& id : ids) {
    Series sr(conn, id);
    const SeriesRow& m = sr.meta();
    json e = {{"id", id},
              {"label", i18n::t(m.label)},
              {"source", made_up ? i18n::t(taxhome::SAMPLE_SOURCE) : i18n::t(m.source)},
              {"freq", m.freq},
              {"first", sr.first() ? json(*sr.first()) : json(nullptr)},
              {"last", sr.last() ? json(*sr.last()) : json(nullptr)},
              {"evds", m.evds}};
    if (id == "CPI") {
      std::string n = i18n::t("Money that only grew with TÜİK CPI, shown in the currency you're viewing.");
      if (ccy != "TRY")
        n += " " + i18n::t("Converted to {ccy} at each day's rate: when the lira falls faster than prices rise, this "
                           "line goes down even though prices in lira went up.",
                           {{"ccy", ccy}});
      e["note"] = n;
    } else if (id == "USCPI") {
      std::string n = i18n::t("Money that only grew with US consumer prices (CPI-U), shown in the currency you're viewing.");
      if (ccy != "USD") n += " " + i18n::t("Converted to {ccy} at each day's rate.", {{"ccy", ccy}});
      e["note"] = n;
    }
    Level lv(sr, conv(rates, std::string(m.cur), ccy));
    if (m.evds && !out["evds"]["set"].get<bool>() && sr.d().empty()) {
      e["missing"] = "server";
      entries.push_back(e);
      continue;
    }
    if (lv.empty()) {
      e["missing"] = "history";
      entries.push_back(e);
      continue;
    }
    if (day_gap(since, lv.first_day()) > stale_days(m.freq)) {
      e["missing"] = "start";
      entries.push_back(e);
      continue;
    }
    // The same money: the start value and each day's net buy or sell units.
    auto l0 = lv.at(since), lt = lv.at(to);
    double units = l0 ? v0 / *l0 : 0.0;
    bool ok = l0 && lt;
    std::vector<double> flow_levels;
    flow_levels.reserve(nets.size());
    for (const auto& [d, a] : nets) {
      auto l = lv.at(d);
      ok = ok && l;
      flow_levels.push_back(l ? *l : 1.0);
      if (l) units += a / *l;
    }
    if (!ok) {
      // A day whose level cannot be had (no rate to convert it) leaves the
      // series unmeasured rather than bought at a made-up price.
      e["missing"] = "history";
      entries.push_back(e);
      continue;
    }
    const double end_value = units * *lt;
    json mres = returns::measure(v0, offs, end_value, days);
    const std::optional<std::string> last = sr.last();
    const bool stale = !last || day_gap(*last, to) > stale_days(m.freq);
    json path = json::array();
    double u2 = v0 / *l0;
    size_t k = 0;
    for (const auto& pt : line) {
      const std::string d = pt["date"].get<std::string>();
      while (k < nets.size() && nets[k].first <= d) {
        u2 += nets[k].second / flow_levels[k];
        ++k;
      }
      auto l = lv.at(d);
      path.push_back({d, l ? num(*l / *l0 - 1) : json(nullptr), l ? num(u2 * *l) : json(nullptr)});
    }
    e["pct"] = mres["pct"];
    e["annual"] = mres["annual"];
    e["method"] = mres["method"];
    e["end_value"] = num(end_value);
    e["diff"] = num(v1 - end_value);
    e["level"] = num(*lt / *l0 - 1);
    e["gap"] = stale ? json{{"from", last ? json(*last) : json(nullptr)}, {"to", to}} : json(nullptr);
    e["path"] = path;
    entries.push_back(e);
  }
  const json* infl = nullptr;
  for (const auto& e : entries)
    if (e["id"] == cid && e.contains("pct") && !e["pct"].is_null()) {
      infl = &e;
      break;
    }
  for (const auto& e : entries)
    if (std::find(shown.begin(), shown.end(), e["id"].get<std::string>()) != shown.end())
      out["benchmarks"].push_back(e);
  if (infl && you["pct"].is_number()) {
    auto ratio = [](const json& a, const json& b) -> json {
      if (!a.is_number() || !b.is_number()) return nullptr;
      return num((1 + a.get<double>()) / (1 + b.get<double>()) - 1);
    };
    out["real"] = {{"pct", ratio(you["pct"], (*infl)["pct"])},
                   {"annual", ratio(you["annual"], (*infl)["annual"])},
                   {"against", cid},
                   {"currency", ccy},
                   {"gap", (*infl)["gap"]}};
  }
  json home = taxhome::refs(conn);
  out["home"] = {{"ccy", home["ccy"]}, {"cpi", home["cpi"]}, {"cpi_label", home["cpi_label"]},
                 {"cpi_source", home["cpi_source"]}};
  finite_only(out);
  return out;
}

json same_money(db::Conn& conn, std::string_view start, std::string_view ccy,
                const std::vector<std::pair<std::string, PriceFn>>& prices, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  ValueLine yl = yours(conn, std::nullopt, today);
  auto& pts = yl.points;
  if (pts.size() < 2) return nullptr;
  size_t s = 0;
  for (size_t i = 0; i < pts.size(); ++i)
    if (pts[i].day <= start.substr(0, 10)) s = i;
  pts.erase(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(s));
  if (pts.size() < 2) return nullptr;
  const bool lira = ccy == "TRY";
  const std::string d0 = pts.front().day, d1 = pts.back().day;
  const int days = day_gap(d0, d1);
  const double v0 = lira ? pts.front().t : pts.front().u, v1 = lira ? pts.back().t : pts.back().u;
  std::vector<std::pair<std::string, double>> flows;
  for (const auto& f : yl.flows) flows.emplace_back(f.day, lira ? f.t : f.u);
  const auto nets = day_nets(flows, d0, d1);
  const returns::Flows offs = offsets(nets, d0);
  double money_in = 0.0, money_out = 0.0;
  for (const auto& [d, a] : nets) (a > 0 ? money_in : money_out) += a;
  json rows = json::object();
  for (const auto& [key, price] : prices) {
    auto good = [](const std::optional<double>& p) { return p && std::isfinite(*p) && *p > 0; };
    auto p0 = price(d0);
    if (!good(p0)) {
      rows[key] = nullptr;
      continue;
    }
    double units = v0 / *p0;
    bool ok = true;
    for (const auto& [d, a] : nets) {
      auto p = price(d);
      if (!good(p)) {
        ok = false;
        break;
      }
      units += a / *p;
    }
    std::optional<double> p1;
    if (ok) p1 = price(d1);
    if (!ok || !good(p1)) {
      rows[key] = nullptr;
      continue;
    }
    const double e = units * *p1;
    json m = returns::measure(v0, offs, e, days);
    rows[key] = {{"end_value", num(e)}, {"pct", m["pct"]}, {"annual", m["annual"]}, {"diff", num(v1 - e)}};
  }
  json out = {{"since", d0},        {"to", d1},           {"currency", ccy},          {"start_value", num(v0)},
              {"end_value", num(v1)}, {"money_in", money_in}, {"money_out", -money_out},
              {"you", returns::measure(v0, offs, v1, days)}, {"rows", rows}};
  finite_only(out);
  return out;
}

json real_try(db::Conn& conn, const json& rng) {
  const std::string id = cpi_id(conn);
  const std::string cur = id == "CPI" ? "TRY" : "USD";
  const char* side = id == "CPI" ? "try" : "usd";
  if (!rng.is_object() || rng.empty()) return nullptr;
  const json fig = rng.value(side, json(nullptr));
  if (!fig.is_object() || fig.empty() || !fig.value("pct", json(nullptr)).is_number()) return nullptr;
  if (id == "CPI" && !evds_on(conn)) return nullptr;
  Series sr(conn, id);
  const std::string since = rng.value("since", ""), to = rng.value("to", "");
  if (sr.d().empty() || *sr.first() > since) return nullptr;
  json c = compare(conn, since, to, cur);
  if (!c.value("ok", false) || !c.contains("real") || c["real"].empty()) return nullptr;
  json out = c["real"];
  out["label"] = c["home"]["cpi_label"];
  out["source"] = c["home"]["cpi_source"];
  return out;
}

}  // namespace benchmarks

// Price series of any instrument, returns and risk figures, and the
// same-period comparison. Everything here only reads.
#include <algorithm>
#include <cmath>
#include <map>

#include "explore/explore.hpp"
#include "markets/history.hpp"
#include "money/metals.hpp"
#include "money/taxhome.hpp"
#include "text/i18n.hpp"

namespace explore {

namespace {

json opt(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

std::string add_days(const std::string& day, int n) {
  return checks::iso(history::add_days(checks::day(day), n));
}
int days_between(const std::string& a, const std::string& b) {
  return history::days_between(checks::day(a), checks::day(b));
}

// Index of the last point on or before `day`, or -1.
long last_on_or_before(const Points& pts, const std::string& day) {
  auto it = std::upper_bound(pts.begin(), pts.end(), day,
                             [](const std::string& d, const std::pair<std::string, double>& p) { return d < p.first; });
  return static_cast<long>(it - pts.begin()) - 1;
}

// The start point for a change from day s: the last point on or before it,
// or the first point when the history begins at most SLACK days later.
std::optional<size_t> start_point(const Points& pts, const std::string& s) {
  long i = last_on_or_before(pts, s);
  if (i >= 0) return static_cast<size_t>(i);
  if (pts.empty() || pts.front().first > add_days(s, SLACK)) return std::nullopt;
  return 0;
}

const Index* idx_of(const std::string& sym) {
  for (const auto& x : IDX)
    if (sym == x.code) return &x;
  return nullptr;
}

bool is_fx_ccy(std::string_view c) {
  return std::any_of(FX_CCY.begin(), FX_CCY.end(), [&](const FxCcy& x) { return c == x.code; });
}

// A converter of (value, day) from `cur` into `to` ("TRY" or "USD").
std::optional<double> conv_to(const std::string& cur, const std::string& to, const Step& fx, double v,
                              const std::string& day) {
  if (cur == to) return v;
  auto u = fx.at(day);
  if (!u || *u == 0) return std::nullopt;
  return to == "TRY" ? v * *u : v / *u;
}

// The points of a pair quoted in a third currency turned into lira.
Points into_lira(db::Conn& conn, const Points& pts, const std::string& ccy) {
  Step rate(raw_series(conn, "FX", ccy + "TRY"));
  Points out;
  for (const auto& [d, v] : pts) {
    auto r = rate.at(d);
    if (r && *r != 0) out.push_back({d, v * *r});
  }
  return out;
}

}  // namespace

// ---- Step ---------------------------------------------------------------------------

Step::Step(const Points& pts) {
  d_.reserve(pts.size());
  v_.reserve(pts.size());
  for (const auto& [d, v] : pts) {
    d_.push_back(d);
    v_.push_back(v);
  }
}

std::optional<double> Step::at(std::string_view day) const {
  auto it = std::upper_bound(d_.begin(), d_.end(), day, [](std::string_view a, const std::string& b) { return a < b; });
  size_t n = static_cast<size_t>(it - d_.begin());
  if (n == 0) return std::nullopt;
  return v_[n - 1];
}

std::optional<std::string> Step::first() const {
  if (d_.empty()) return std::nullopt;
  return d_.front();
}

// ---- Series ---------------------------------------------------------------------------

Key hist_key(const std::string& market, const std::string& symbol) {
  if (market == "METAL") {
    std::string s = symbol == "GOLD_USD" ? "GOLD" : symbol;
    std::string_view m = metals::moz_of(s);
    return {"MOZ", m.empty() ? s : std::string(m)};
  }
  if (market == "IDX") return {"BENCH", symbol};
  return {market, symbol};
}

Points raw_series(db::Conn& conn, const std::string& mk, const std::string& sym) {
  std::map<std::string, double> by_day;
  conn.each("SELECT date, close FROM explore_history WHERE market=? AND symbol=?", {mk, sym},
            [&](const db::Row& r) {
              const json& c = r["close"];
              by_day[r.str("date")] = c.is_number() ? c.get<double>() : 0.0;
            });
  conn.each("SELECT date, close FROM price_history WHERE market=? AND symbol=? AND close>0", {mk, sym},
            [&](const db::Row& r) { by_day[r.str("date")] = r.num("close"); });
  Points out;
  out.reserve(by_day.size());
  for (const auto& [d, c] : by_day)
    if (c != 0 && std::isfinite(c)) out.push_back({d, c});
  return out;
}

std::optional<std::vector<std::string>> fx_legs(const std::string& symbol) {
  if (symbol.size() != 6) return std::nullopt;
  std::string a = symbol.substr(0, 3), b = symbol.substr(3);
  if (!is_fx_ccy(a) || !is_fx_ccy(b) || b == "TRY") return std::nullopt;
  std::vector<std::string> out;
  if (a != "TRY") out.push_back(a + "TRY");
  out.push_back(b + "TRY");
  return out;
}

Points series(db::Conn& conn, const std::string& market, const std::string& symbol) {
  Key hk = hist_key(market, symbol);
  if (market == "METAL" && symbol == "GOLD_USD") return raw_series(conn, hk.first, hk.second);
  if (market == "METAL") {
    Points oz = raw_series(conn, hk.first, hk.second);
    Step usd(raw_series(conn, "FX", "USDTRY"));
    double factor = metals::history_factor(symbol);
    Points out;
    for (const auto& [d, c] : oz) {
      auto u = usd.at(d);
      if (!u || *u == 0) continue;
      out.push_back({d, c * *u / metals::OZ * factor});
    }
    return out;
  }
  if (market == "FX" && fx_legs(symbol)) {
    std::string a = symbol.substr(0, 3), b = symbol.substr(3);
    Points out;
    if (a == "TRY") {
      for (const auto& [d, c] : raw_series(conn, "FX", b + "TRY"))
        if (c != 0) out.push_back({d, 1.0 / c});
      return out;
    }
    Step q(raw_series(conn, "FX", b + "TRY"));
    for (const auto& [d, c] : raw_series(conn, "FX", a + "TRY")) {
      auto r = q.at(d);
      if (!r || *r == 0) continue;
      out.push_back({d, c / *r});
    }
    return out;
  }
  return raw_series(conn, hk.first, hk.second);
}

std::string currency(const std::string& market, const std::string& symbol) {
  if (market == "FX" && symbol.size() == 6 && is_fx_ccy(symbol.substr(3))) return symbol.substr(3);
  if (market == "METAL" && symbol == "GOLD_USD") return "USD";
  if (market == "IDX") {
    const Index* x = idx_of(symbol);
    if (!x) throw std::out_of_range("no currency for index " + symbol);
    return x->ccy;
  }
  if (market == "US" || market == "CR") return "USD";
  if (market == "TR" || market == "FN" || market == "PF" || market == "METAL" || market == "FX") return "TRY";
  throw std::out_of_range("no currency for market " + market);
}

std::optional<Quote> quote(db::Conn& conn, const std::string& market, const std::string& symbol) {
  auto row = [&](const std::string& m, const std::string& s) -> std::optional<Quote> {
    auto r = conn.one("SELECT price, ts, source FROM quotes WHERE market=? AND symbol=?", {m, s});
    if (!r) return std::nullopt;
    Quote q;
    if ((*r)["price"].is_number()) q.price = (*r)["price"].get<double>();
    q.ts = r->str("ts");
    q.source = r->str("source");
    return q;
  };
  auto priced = [](const std::optional<Quote>& q) { return q && q->price && *q->price != 0; };
  if (market == "METAL") {
    auto g = row("METAL", "GOLD");
    if (symbol == "GOLD_USD") {
      auto u = row("FX", "USDTRY");
      if (!priced(g) || !priced(u)) return std::nullopt;
      return Quote{*g->price * metals::OZ / *u->price, g->ts, g->source};
    }
    if (metals::coin(symbol)) {
      if (!priced(g)) return std::nullopt;
      return Quote{*metals::fine(symbol) * *g->price, g->ts, g->source};
    }
    return row("METAL", symbol);
  }
  if (market == "FX") {
    if (auto legs = fx_legs(symbol)) {
      auto leg = [&](const std::string& c) -> std::optional<Quote> {
        if (c == "TRY") return Quote{1.0, "", ""};
        auto q = row("FX", c + "TRY");
        if (!priced(q)) return std::nullopt;
        return q;
      };
      auto a = leg(symbol.substr(0, 3)), b = leg(symbol.substr(3));
      if (!a || !b) return std::nullopt;
      std::string ts;
      for (const auto* s : {&a->ts, &b->ts})
        if (!s->empty() && (ts.empty() || *s < ts)) ts = *s;
      return Quote{*a->price / *b->price, ts, "derived"};
    }
  }
  auto q = row(market == "IDX" ? "INDEX" : market, symbol);
  if (!priced(q)) return std::nullopt;
  return q;
}

std::string trade_day(const std::string& market, const std::string& ts) {
  if (ts.size() < 10) return "";
  auto d = history::read_stamp(ts.substr(0, 10) + "T00:00:00");
  if (!d) return "";
  bool weekday = market == "IDX" || market == "FX" || market == "METAL";
  return checks::iso(history::trading_day(weekday ? "US" : market, history::day_of(*d)));
}

// ---- Figures ---------------------------------------------------------------------------

std::string months_back(const std::string& day, int months) { return checks::add_months(day, -months); }

std::string period_start(const std::string& p, const std::string& end) {
  if (p == "1W") return add_days(end, -7);
  if (p == "YTD") return std::to_string(static_cast<int>(checks::day(end).year()) - 1) + "-12-31";
  for (const auto& [k, m] : CMP_MONTHS)
    if (k == p) return months_back(end, m);
  throw std::out_of_range("no start for period " + p);
}

json returns(const Points& pts, const Points& fx_pts, const std::string& cur, const Points& cpi_pts,
             const std::string& real_in) {
  json out = json::object();
  for (const auto& p : PERIODS) out[p] = nullptr;
  if (pts.size() < 2) return out;
  Step fx(fx_pts), infl(cpi_pts);
  auto conv = [&](double v, const std::string& d) -> std::pair<std::optional<double>, std::optional<double>> {
    auto u = fx.at(d);
    if (!u) return {std::nullopt, std::nullopt};
    if (cur == "TRY") return {v, *u != 0 ? std::optional<double>(v / *u) : std::nullopt};
    return {v * *u, v};
  };
  const auto& [end_day, end_v] = pts.back();
  auto [end_try, end_usd] = conv(end_v, end_day);
  auto change = [](const std::optional<double>& a, const std::optional<double>& b) -> std::optional<double> {
    if (!a || !b || *a == 0 || *b == 0) return std::nullopt;
    return *b / *a - 1;
  };
  for (const auto& p : PERIODS) {
    size_t si;
    if (p == "1D") {
      si = pts.size() - 2;
    } else {
      std::string s = period_start(p, end_day);
      auto sp = start_point(pts, s);
      if (!sp) continue;
      si = *sp;
    }
    auto [s_try, s_usd] = conv(pts[si].second, pts[si].first);
    json r = json::object();
    r["from"] = pts[si].first;
    auto t = change(s_try, end_try), u = change(s_usd, end_usd);
    r["TRY"] = opt(t);
    r["USD"] = opt(u);
    r["real"] = nullptr;
    const auto& fig = real_in == "USD" ? u : t;
    if (!infl.days().empty() && fig && p != "1D" && p != "1W" && p != "1M") {
      auto c0 = infl.at(pts[si].first), c1 = infl.at(end_day);
      if (c0 && c1 && *c0 != 0 && *c1 != 0 && *infl.first() <= pts[si].first)
        r["real"] = (1 + *fig) / (*c1 / *c0) - 1;
    }
    out[p] = r;
  }
  return out;
}

json risk(const Points& pts) {
  if (pts.size() < 20) return nullptr;
  const std::string& end = pts.back().first;
  std::string cut = add_days(end, -365);
  std::vector<double> year;
  std::string first_day;
  for (const auto& [d, v] : pts)
    if (d >= cut) {
      if (year.empty()) first_day = d;
      year.push_back(v);
    }
  if (year.size() < 20) return nullptr;
  std::vector<double> ch;
  for (size_t i = 1; i < year.size(); ++i)
    if (year[i - 1] > 0 && year[i] > 0) ch.push_back(std::log(year[i] / year[i - 1]));
  if (ch.empty() || year.front() <= 0) return nullptr;
  double span = std::max(1, days_between(first_day, end));
  double per_year = static_cast<double>(ch.size()) * 365 / span;
  double m = 0;
  for (double c : ch) m += c;
  m /= static_cast<double>(ch.size());
  double ss = 0;
  for (double c : ch) ss += (c - m) * (c - m);
  double vol = std::sqrt(ss / std::max<double>(1, static_cast<double>(ch.size()) - 1) * per_year);
  double peak = year.front(), worst = 0;
  for (double v : year) {
    peak = std::max(peak, v);
    worst = std::min(worst, v / peak - 1);
  }
  return json{{"volatility", vol},
              {"worst_fall", worst},
              {"high", *std::max_element(year.begin(), year.end())},
              {"low", *std::min_element(year.begin(), year.end())},
              {"since", cut}};
}

std::optional<double> try_since(const Points& pts, const Points& fx_pts, const std::string& cur,
                                const std::string& since, const std::string& to) {
  if (pts.size() < 2) return std::nullopt;
  auto sp = start_point(pts, since);
  if (!sp) return std::nullopt;
  size_t e = pts.size() - 1;
  if (since >= pts.back().first) sp = e;
  Step fx(fx_pts);
  auto a = conv_to(cur, to, fx, pts[*sp].second, pts[*sp].first);
  auto b = conv_to(cur, to, fx, pts[e].second, pts[e].first);
  if (!a || !b || *a == 0 || *b == 0) return std::nullopt;
  return *b / *a - 1;
}

std::optional<double> try_between(const Points& pts, const Points& fx_pts, const std::string& cur,
                                  const std::string& a, const std::string& b, const std::string& to) {
  if (pts.size() < 2 || a.empty() || b.empty() || b <= a) return std::nullopt;
  auto i = start_point(pts, a);
  if (!i) return std::nullopt;
  long j = last_on_or_before(pts, b);
  if (j <= static_cast<long>(*i)) return std::nullopt;
  Step fx(fx_pts);
  auto x = conv_to(cur, to, fx, pts[*i].second, pts[*i].first);
  auto y = conv_to(cur, to, fx, pts[j].second, pts[j].first);
  if (!x || !y || *x == 0 || *y == 0) return std::nullopt;
  return *y / *x - 1;
}

Points cpi(db::Conn& conn, const json& home) { return raw_series(conn, "BENCH", home.value("cpi", "CPI")); }

json rets_try(db::Conn& conn, const std::string& market, const std::string& symbol, const Points& fx_pts,
              const std::optional<std::string>& since_all, const std::string& to) {
  Points s = series(conn, market, symbol);
  std::string cur = currency(market, symbol);
  json r = returns(s, fx_pts, cur);
  json out = json::object();
  for (const auto& [k, m] : CMP_MONTHS)
    if (r[k].is_object() && !r[k][to].is_null()) out[k] = r[k][to];
  if (since_all && !since_all->empty()) out["ALL"] = opt(try_since(s, fx_pts, cur, *since_all, to));
  return out;
}

json period_compare(db::Conn& conn, const std::string& market, const std::string& symbol, const std::string& a,
                    const std::string& b) {
  check_key(market, symbol);
  std::string da = checks::iso_date(a, i18n::t("the first day")), db_ = checks::iso_date(b, i18n::t("the last day"));
  if (db_ <= da) throw checks::Refusal(i18n::t("The end of the period must be after its start"));
  Points fx_pts = raw_series(conn, "FX", "USDTRY");
  std::string cur = currency(market, symbol);
  Points pts = series(conn, market, symbol);
  auto q = quote(conn, market, symbol);
  if (q && q->price && !pts.empty() && q->ts.size() >= 10 && q->ts.substr(0, 10) > pts.back().first)
    pts.push_back({q->ts.substr(0, 10), *q->price});
  if (market == "FX" && cur != "TRY" && cur != "USD") {
    pts = into_lira(conn, pts, cur);
    cur = "TRY";
  }
  json H = taxhome::refs(conn);
  std::string to = H["ccy"];
  json compared = json::array();
  for (const char* k : {"index", "gold", "fx"}) {
    const json& ref = H[k];
    std::string m = ref[0], c = ref[1];
    if (m == market && c == symbol) continue;
    compared.push_back(json{{"market", m}, {"symbol", c}, {"label", ref[2]},
                            {"ret", opt(try_between(series(conn, m, c), fx_pts, currency(m, c), a, b, to))}});
  }
  Points infl = cpi(conn, H);
  if (!infl.empty()) {
    Step st(infl);
    auto c0 = st.at(a), c1 = st.at(b);
    std::optional<double> ret;
    if (days_between(a, b) >= 60 && c0 && c1 && *c0 != 0 && *c1 != 0 && infl.front().first <= a) ret = *c1 / *c0 - 1;
    compared.push_back(json{{"market", "CPI"}, {"symbol", H["cpi"]}, {"label", H["cpi_label"]},
                            {"ret", opt(ret)}, {"to", infl.back().first}});
  }
  return json{{"from", a}, {"to", b}, {"ccy", to}, {"own", opt(try_between(pts, fx_pts, cur, a, b, to))},
              {"compared", compared}};
}

}  // namespace explore

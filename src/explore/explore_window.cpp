// The instrument window: everything shown for one instrument, from what is
// stored; a missing or stale history is queued, never waited for.
#include <cmath>

#include "explore/explore.hpp"
#include "money/taxhome.hpp"
#include "text/i18n.hpp"

namespace explore {

namespace {

json opt(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

json points_json(const Points& pts) {
  json out = json::array();
  for (const auto& [d, v] : pts) out.push_back(json::array({d, v}));
  return out;
}

bool same_metal(const std::string& m1, const std::string& s1, const std::string& m2, const std::string& s2) {
  auto base = [](const std::string& s) { return s == "GOLD_USD" ? std::string("GOLD") : s; };
  return m1 == "METAL" && m2 == "METAL" && base(s1) == base(s2);
}

}  // namespace

json instrument(db::Conn& conn, const std::string& market, const std::string& symbol) {
  check_key(market, symbol);
  Rows rows = index(conn);
  const Row* row = find(rows, market, symbol);
  Points pts = series(conn, market, symbol);
  const std::string cur = currency(market, symbol);
  auto live = quote(conn, market, symbol);

  // Price and series: the live price joins the series on its trading day.
  std::optional<double> price;
  json price_ts = nullptr, price_source = nullptr;
  if (live && live->price) {
    price = live->price;
    price_ts = live->ts.empty() ? json(nullptr) : json(live->ts);
    price_source = live->source;
  } else if (!pts.empty()) {
    price = pts.back().second;
    price_ts = pts.back().first;
    price_source = "history";
  }
  if (live && live->price && !pts.empty()) {
    std::string td = trade_day(market, live->ts);
    if (!td.empty() && td > pts.back().first) {
      pts.push_back({td, *live->price});
    } else if (!td.empty() && td == pts.back().first) {
      pts.back().second = *live->price;
    } else {
      price = pts.back().second;
      price_ts = pts.back().first;
      price_source = "history";
    }
  }

  json H = taxhome::refs(conn);
  const std::string home_ccy = H["ccy"];
  Points fx_pts = raw_series(conn, "FX", "USDTRY");
  Points infl = cpi(conn, H);

  const bool third = market == "FX" && cur != "TRY" && cur != "USD";
  json rets;
  if (third) {
    Step rate(raw_series(conn, "FX", cur + "TRY"));
    Points lira;
    for (const auto& [d, v] : pts) {
      auto r = rate.at(d);
      if (r && *r != 0) lira.push_back({d, v * *r});
    }
    rets = returns(lira, fx_pts, "TRY", infl, home_ccy);
  } else {
    rets = returns(pts, fx_pts, cur, infl, home_ccy);
  }

  // Day's change.
  std::optional<double> day_pct;
  if (market == "FX") {
    if (pts.size() >= 2 && pts[pts.size() - 2].second != 0)
      day_pct = pts.back().second / pts[pts.size() - 2].second - 1;
  } else {
    if (market == "TR") {
      auto mv = conn.one("SELECT pct, ts FROM market_moves WHERE market='TR' AND symbol=?", {symbol});
      if (mv && (*mv)["pct"].is_number() && price_ts.is_string() && mv->str("ts").size() >= 10 &&
          mv->str("ts").substr(0, 10) == price_ts.get<std::string>().substr(0, 10))
        day_pct = (*mv)["pct"].get<double>();
    }
    if (!day_pct && rets["1D"].is_object() && (cur == "TRY" || cur == "USD") && rets["1D"][cur].is_number())
      day_pct = rets["1D"][cur].get<double>();
  }

  json name = row && row->name ? json(*row->name) : json(nullptr);
  json fund = nullptr;
  if (market == "FN" || market == "PF") {
    std::string n = row && row->name ? *row->name : "";
    auto cat = fund_category(n);
    auto founder = fund_founder(n);
    auto label = cat ? fund_cat_label(*cat) : std::nullopt;
    fund = json{{"name", name},
                {"founder", founder ? json(*founder) : json(nullptr)},
                {"category", cat ? json(*cat) : json(nullptr)},
                {"category_label", label ? json(*label) : json(nullptr)}};
  }
  json dividends = json::array();
  if (market == "TR" || market == "US")
    conn.each(
        "SELECT ex_date, pay_date, amount, source FROM dividend_history WHERE market=? AND ticker=? "
        "ORDER BY ex_date DESC LIMIT 12",
        {market, symbol}, [&](const db::Row& r) { dividends.push_back(r.object()); });

  // Own returns in the home currency.
  std::optional<std::string> since;
  if (!pts.empty()) since = pts.front().first;
  json own = json::object();
  for (const auto& [k, m] : CMP_MONTHS)
    if (rets[k].is_object() && rets[k][home_ccy].is_number()) own[k] = rets[k][home_ccy];
  if (since) {
    if (third)
      own["ALL"] = rets["5Y"].is_object() ? rets["5Y"][home_ccy] : json(nullptr);
    else
      own["ALL"] = opt(try_since(pts, fx_pts, cur, *since, home_ccy));
  }

  json compared = json::array();
  for (const char* k : {"index", "gold", "fx"}) {
    const json& ref = H[k];
    std::string m = ref[0], c = ref[1];
    if ((m == market && c == symbol) || same_metal(m, c, market, symbol)) continue;
    json r = rets_try(conn, m, c, fx_pts, since, home_ccy);
    compared.push_back(json{{"market", m}, {"symbol", c}, {"label", ref[2]},
                            {"ret", r.contains("1Y") ? r["1Y"] : json(nullptr)}, {"rets", r}});
  }
  if (!infl.empty()) {
    Step st(infl);
    std::string today = checks::iso(checks::today());
    json r = json::object();
    auto fig = [&](const std::string& start) -> json {
      auto c0 = st.at(start), c1 = st.at(today);
      if (c0 && c1 && *c0 != 0 && *c1 != 0 && infl.front().first <= start) return *c1 / *c0 - 1;
      return nullptr;
    };
    for (const auto& [k, m] : CMP_MONTHS)
      if (k != "1M") r[k] = fig(months_back(today, m));
    if (since) r["ALL"] = fig(*since);
    compared.push_back(json{{"market", "CPI"}, {"symbol", H["cpi"]}, {"label", H["cpi_label"]},
                            {"ret", r.contains("1Y") ? r["1Y"] : json(nullptr)}, {"rets", r},
                            {"to", infl.back().first}});
  }

  bool held = held_keys(conn).count({market, symbol}) > 0;
  json followed = json::array();
  conn.each("SELECT list_id FROM favorites WHERE market=? AND symbol=?", {market, symbol},
            [&](const db::Row& r) { followed.push_back(r["list_id"]); });

  if (plan_one(conn, market, symbol)) request(conn, market, symbol);

  Key tk = hist_key(market, symbol);
  if (market == "FX")
    if (auto legs = fx_legs(symbol)) tk = {"FX", legs->front()};
  json fetch = nullptr;
  if (auto t = conn.one("SELECT ts, ok, message FROM explore_tried WHERE market=? AND symbol=?", {tk.first, tk.second}))
    fetch = json{{"ts", (*t)["ts"]}, {"ok", t->integer("ok") >= OK_TOPUP}, {"message", (*t)["message"]}};

  json price_date = nullptr;
  if (market == "FN" || market == "PF") {
    if (!pts.empty() && price && std::abs(pts.back().second - *price) <= 1e-09 * std::abs(*price))
      price_date = pts.back().first;
    else if (price_ts.is_string())
      price_date = price_ts.get<std::string>().substr(0, 10);
  }

  json out = json::object();
  out["market"] = market;
  out["symbol"] = symbol;
  out["name"] = name;
  out["kind"] = row ? json(row->kind) : json(nullptr);
  out["known"] = row != nullptr;
  out["currency"] = cur;
  auto ex = exchange_of(conn, market, symbol);
  out["exchange"] = ex ? json(*ex) : json(nullptr);
  out["price"] = opt(price);
  out["price_ts"] = price ? price_ts : json(nullptr);
  out["price_source"] = price ? price_source : json(nullptr);
  out["day_pct"] = opt(day_pct);
  out["history"] = points_json(pts);
  out["price_date"] = price_date;
  out["returns"] = rets;
  out["risk"] = risk(pts);
  out["compared"] = compared;
  out["own_try"] = own;
  out["since"] = since ? json(*since) : json(nullptr);
  out["dividends"] = dividends;
  out["fund"] = fund;
  out["held"] = held;
  out["asset_window"] = ever_held(conn, market, symbol);
  out["followed"] = followed;
  out["pending"] = pending(market, symbol);
  out["fetch"] = fetch;
  out["cpi_to"] = infl.empty() ? json(nullptr) : json(infl.back().first);
  out["home"] = json{{"ccy", H["ccy"]}, {"cpi", H["cpi"]}, {"cpi_label", H["cpi_label"]},
                     {"cpi_source", H["cpi_source"]}};
  return out;
}

}  // namespace explore

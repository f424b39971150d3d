// The net-worth line read straight from the stored points, with today's live
// point, and the opening values summed along it.
#include <map>

#include "history/returns.hpp"
#include "valuation/calc.hpp"

namespace returns {

namespace {

constexpr std::array<std::string_view, 9> BUCKETS = {"tr",   "us",     "funds",      "eurobond", "crypto",
                                                     "cash", "metals", "retirement", "property"};

json bucket_record(const std::map<std::string, std::pair<double, double>, std::less<>>& v) {
  json out = json::object();
  for (auto b : BUCKETS) {
    auto it = v.find(b);
    auto [t, u] = it == v.end() ? std::pair<double, double>{0.0, 0.0} : it->second;
    out[std::string(b)] = {{"try", t}, {"usd", u}};
  }
  return out;
}

}  // namespace

json stored_line(db::Conn& conn, std::optional<checks::Day> today) {
  std::string t = checks::iso(today ? *today : checks::today());
  std::map<std::string, std::map<std::string, std::pair<double, double>, std::less<>>> buckets;
  conn.each("SELECT date, bucket, value_try, value_usd FROM snapshot_buckets WHERE date<?", {t},
            [&](const db::Row& r) { buckets[r.str("date")][r.str("bucket")] = {r.num("value_try"), r.num("value_usd")}; });
  json out = json::array();
  conn.each("SELECT date, total_try, total_usd, tr_stock_value, bist100, source FROM snapshots WHERE date<? "
            "ORDER BY date",
            {t}, [&](const db::Row& r) {
              json p = r.object();
              p["buckets"] = bucket_record(buckets[r.str("date")]);
              out.push_back(std::move(p));
            });
  calc::NetWorth nw = calc::networth(conn);
  if (!nw.fx.ok) return out;
  std::map<std::string, std::pair<double, double>, std::less<>> now;
  for (const auto& r : calc::holdings(conn)->rows) {
    if (!r.contains("bucket") || !r["bucket"].is_string()) continue;
    double v = r.contains("value_try") && r["value_try"].is_number() ? r["value_try"].get<double>() : 0.0;
    // Real estate counts in the line only while it counts in net worth.
    if (r["bucket"] == "property" && !nw.property_counted) continue;
    auto& b = now[r["bucket"].get<std::string>()];
    b.first += v;
    b.second += v / nw.fx.usdtry;
  }
  out.push_back({{"date", t},
                 {"total_try", nw.total_try},
                 {"total_usd", nw.total_usd},
                 {"tr_stock_value", nw.tr_stock_value},
                 {"bist100", nullptr},
                 {"source", "live"},
                 {"buckets", bucket_record(now)}});
  return out;
}

void add_openings(json& points, const std::vector<DayNet>& openings) {
  size_t i = 0;
  double t = 0.0, u = 0.0;
  for (auto& p : points) {
    std::string day = p["date"].get<std::string>();
    for (; i < openings.size() && openings[i].day <= day; ++i) {
      t += openings[i].t;
      u += openings[i].u;
    }
    p["op_try"] = t;
    p["op_usd"] = u;
  }
}

}  // namespace returns

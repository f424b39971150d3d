#include <algorithm>
#include <map>

#include "core/cache.hpp"
#include "history/rebuild.hpp"
#include "ledger/labels.hpp"

namespace rebuild {

namespace {

json point(std::string date, double total_try, double total_usd, json tr_stock, json bist, std::string source,
           json buckets) {
  return json{{"date", std::move(date)},     {"total_try", total_try}, {"total_usd", total_usd},
              {"tr_stock_value", std::move(tr_stock)}, {"bist100", std::move(bist)}, {"source", std::move(source)},
              {"buckets", std::move(buckets)}};
}

json value(double try_, double usd) { return json{{"try", try_}, {"usd", usd}}; }

// Today's live point may replace a stored one of the same day; a stored
// history that ends after the day (a clock set back) gets none.
bool room_for_today(json& list, const std::string& day) {
  if (list.empty()) return false;
  const std::string last = list.back()["date"].is_string() ? list.back()["date"].get<std::string>() : "";
  if (day < last) return false;
  if (last == day) list.erase(list.size() - 1);
  return true;
}

json history_for_refs(db::Conn& conn, std::vector<std::string> refs, std::optional<Day> today) {
  const Refs only(refs.begin(), refs.end());
  json out = json::array();
  for (const BucketPoint& p : points(conn, today, only)) {
    const double total = p.total();
    json buckets = json::object();
    for (size_t b = 0; b < BUCKETS.size(); ++b) buckets[std::string(BUCKETS[b])] = value(p.val[b], p.val[b] / p.usd);
    out.push_back(point(p.day, total, total / p.usd, nullptr, nullptr, "ledger", std::move(buckets)));
    if (p.approx) out.back()["approx"] = true;
  }
  std::shared_ptr<const calc::Holdings> h = calc::holdings(conn);
  const std::string day = checks::iso(today ? *today : checks::today());
  if (h->fx.ok && room_for_today(out, day)) {
    std::vector<std::pair<std::string, double>> sums;  // in order of first occurrence
    double total = 0.0;
    for (const json& row : h->rows) {
      if (!only.count(labels::ref_of(row))) continue;
      const std::string bucket = row["bucket"].is_string() ? row["bucket"].get<std::string>() : "";
      const double v = row["value_try"].is_number() ? row["value_try"].get<double>() : 0.0;
      auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == bucket; });
      if (it == sums.end()) sums.push_back({bucket, v});
      else it->second += v;
      total += v;
    }
    json buckets = json::object();
    for (const auto& [b, v] : sums) buckets[b] = value(v, v / h->fx.usdtry);
    out.push_back(point(day, total, total / h->fx.usdtry, nullptr, nullptr, "live", std::move(buckets)));
  }
  return out;
}

const auto history_for_memo = cache::memo("rebuild.history_for", &history_for_refs);

}  // namespace

json history(db::Conn& conn, std::optional<Day> today) {
  std::map<std::string, json> buckets;
  conn.each("SELECT date, bucket, value_try, value_usd FROM snapshot_buckets", {}, [&](const db::Row& r) {
    json& b = buckets[r.str("date")];
    if (b.is_null()) b = json::object();
    b[r.str("bucket")] = value(r.num("value_try"), r.num("value_usd"));
  });
  json out = json::array();
  conn.each("SELECT date, total_try, total_usd, tr_stock_value, bist100, source FROM snapshots ORDER BY date", {},
            [&](const db::Row& r) {
              auto it = buckets.find(r.str("date"));
              json p = json::object();
              for (size_t i = 0; i < r.size(); ++i) p[r.names()[i]] = r[i];
              p["buckets"] = it == buckets.end() ? json() : std::move(it->second);
              out.push_back(std::move(p));
            });
  const std::string day = checks::iso(today ? *today : checks::today());
  const calc::NetWorth nw = calc::networth(conn);
  if (nw.fx.ok && room_for_today(out, day)) {
    json b = json::object();
    for (const json& row : calc::allocation(conn, &nw)) b[row["id"].get<std::string>()] = value(row["try"].get<double>(), row["usd"].get<double>());
    out.push_back(point(day, nw.total_try, nw.total_usd, nullptr, nullptr, "live", std::move(b)));
  }
  return out;
}

std::shared_ptr<const json> history_for(db::Conn& conn, const Refs& refs, std::optional<Day> today) {
  return history_for_memo(conn, std::vector<std::string>(refs.begin(), refs.end()), today);
}

}  // namespace rebuild

// The Dashboard's history figures over the stored net-worth points, and those
// points less what was owed on their day.
#include <algorithm>
#include <map>

#include "core/checks.hpp"
#include "ledger/debts.hpp"
#include "money/fxrates.hpp"
#include "valuation/calc.hpp"

namespace calc {

namespace {

using checks::Day;
using std::chrono::sys_days;

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
Day day_of(const json& p) { return checks::day(p.at("date").get<std::string>()); }

std::vector<json> read(db::Conn& conn, const std::string& sql, const db::Params& p = {}) {
  std::vector<json> out;
  conn.each(sql, p, [&](const db::Row& r) { out.push_back(r.object()); });
  return out;
}

// The change from `ref` to the live figures; the date's key is `key`.
json change(const json& ref, const char* key, double usd, double lira) {
  double du = usd - num(ref.at("total_usd")), dt = lira - num(ref.at("total_try"));
  return {{key, ref["date"]}, {"usd", du}, {"try", dt}, {"pct_usd", ratio(du, num(ref["total_usd"]))},
          {"pct_try", ratio(dt, num(ref["total_try"]))}};
}

// Bucket -> {"usd", "try"} as stored for one day.
json stored_buckets(db::Conn& conn, const json& date) {
  json out = json::object();
  conn.each("SELECT bucket, value_usd, value_try FROM snapshot_buckets WHERE date=?", {date},
            [&](const db::Row& r) { out[r.str("bucket")] = {{"usd", r["value_usd"]}, {"try", r["value_try"]}}; });
  return out;
}

}  // namespace

json ratio(double change, double base) { return base != 0 ? json(change / base) : json(nullptr); }

std::vector<json> less_debts(db::Conn& conn, const std::vector<json>& pts) {
  std::vector<int64_t> outside = realestate::outside_debts(conn);
  std::vector<json> ds;
  for (auto& d : debts::rows(conn))
    if (std::find(outside.begin(), outside.end(), d["id"].get<int64_t>()) == outside.end()) ds.push_back(std::move(d));
  if (ds.empty()) return pts;
  fxrates::Rates rates(conn);
  std::vector<json> out;
  out.reserve(pts.size());
  for (const auto& p : pts) {
    auto [t, u] = debts::total_on(rates, ds, p.at("date").get<std::string>());
    json n = p;
    n["total_try"] = num(p.at("total_try")) - t;
    n["total_usd"] = num(p.at("total_usd")) - u;
    n["debts_try"] = t;
    n["debts_usd"] = u;
    out.push_back(std::move(n));
  }
  return out;
}

json history_stats(db::Conn& conn, const json& now, std::optional<Day> today) {
  const Day t = today.value_or(checks::today());
  const std::string tiso = checks::iso(t);
  const double usd = num(now.at("total_usd")), lira = num(now.at("total_try"));

  const std::vector<json> weekly = less_debts(
      conn, read(conn, std::string("SELECT * FROM snapshots WHERE (") + WEEKLY +
                           " OR strftime('%m-%d', date)='12-31') ORDER BY date"));
  if (weekly.empty()) return json::object();
  std::vector<json> last =
      read(conn, "SELECT date, total_usd, total_try FROM snapshots WHERE date<? ORDER BY date DESC LIMIT 1", {tiso});
  if (!last.empty()) last = less_debts(conn, last);

  // The highest point in one currency (the earliest of equal highs), today
  // included. Dollars and lira each have their own: the lira's peak may fall
  // on another day, and the page shows the one of the currency chosen.
  auto peak_of = [&](const char* col, double now_v, const char* key, const char* diff) {
    const json* top = &weekly.front();
    for (const auto& p : weekly)
      if (num(p[col]) > num((*top)[col])) top = &p;
    json date = (*top)["date"];
    double high = num((*top)[col]);
    if (now_v > high) {
      date = tiso;
      high = now_v;
    }
    return json{{"date", date}, {key, high}, {diff, now_v - high}, {"diff_pct", ratio(now_v - high, high)}};
  };
  json peak = peak_of("total_usd", usd, "usd", "diff_usd");
  json peak_try = peak_of("total_try", lira, "try", "diff_try");

  auto at_or_after = [&](Day d) -> const json& {
    for (const auto& p : weekly)
      if (day_of(p) >= d) return p;
    return weekly.back();
  };
  auto at_or_before = [&](const std::vector<json>& set, Day d) -> const json& {
    const json* found = &set.front();
    for (const auto& p : set) {
      if (day_of(p) > d) break;
      found = &p;
    }
    return *found;
  };

  const json& year_start = at_or_before(weekly, Day(t.year() - std::chrono::years(1), std::chrono::December,
                                                    std::chrono::day(31)));
  std::vector<json> full =
      read(conn, "SELECT date, total_usd, total_try FROM snapshots WHERE date<? ORDER BY date", {tiso});
  full = full.empty() ? weekly : less_debts(conn, full);

  // Last month on today's day number, cut to that month's length.
  std::chrono::year_month prev = std::chrono::year_month(t.year(), t.month()) - std::chrono::months(1);
  auto prev_last = std::chrono::year_month_day_last(prev.year(), std::chrono::month_day_last(prev.month()));
  Day month_day(prev.year(), prev.month(), std::min(t.day(), prev_last.day()));
  const json& month_point = at_or_before(full, month_day);
  const json& week_point = at_or_before(full, Day(sys_days(t) - std::chrono::days(7)));

  // Each calendar year's last weekly point.
  std::map<int, const json*> kept;
  for (const auto& p : weekly) kept[static_cast<int>(day_of(p).year())] = &p;
  json live = json::object();
  for (const auto& c : now.at("classes")) {
    auto b = bucket_of_class(c.at("name").get<std::string>());
    std::string key = b ? std::string(*b) : c["name"].get<std::string>();
    if (!live.contains(key)) live[key] = {{"usd", 0.0}, {"try", 0.0}};
    live[key]["usd"] = live[key]["usd"].get<double>() + num(c.at("usd"));
    live[key]["try"] = live[key]["try"].get<double>() + num(c.at("try"));
  }
  json yearly = json::array();
  const int this_year = static_cast<int>(t.year());
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it == kept.begin()) continue;
    const json& start = *std::prev(it)->second;
    const bool current = it->first == this_year;
    double eu = current ? usd : num((*it->second)["total_usd"]);
    double et = current ? lira : num((*it->second)["total_try"]);
    double du = eu - num(start["total_usd"]), dt = et - num(start["total_try"]);
    json to = current ? json(tiso) : (*it->second)["date"];
    json from_b = stored_buckets(conn, start["date"]);
    json to_b = current ? live : stored_buckets(conn, to);
    json buckets = json::object();
    if (!from_b.empty() && !to_b.empty()) {
      for (const json* side : {&from_b, &to_b})
        for (const auto& item : side->items()) {
          const std::string k = item.key();
          if (buckets.contains(k)) continue;
          auto val = [&](const json& s, const char* f) { return s.contains(k) ? num(s[k][f]) : 0.0; };
          buckets[k] = {{"usd", val(to_b, "usd") - val(from_b, "usd")}, {"try", val(to_b, "try") - val(from_b, "try")}};
        }
    }
    json pu = ratio(du, num(start["total_usd"]));
    yearly.push_back({{"year", it->first}, {"usd", du}, {"try", dt}, {"pct", pu}, {"pct_usd", pu},
                      {"pct_try", ratio(dt, num(start["total_try"]))}, {"since", start["date"]}, {"to", to},
                      {"held", to_b}, {"buckets", buckets}});
  }

  auto window = [&](int years) {
    Day ref(t.year() - std::chrono::years(years), t.month(), t.day());
    if (!ref.ok()) ref = Day(ref.year(), ref.month(), std::chrono::day(28));
    const json& s = at_or_after(ref);
    long days = std::max<long>(1, (sys_days(t) - sys_days(day_of(s))).count());
    double du = usd - num(s["total_usd"]), dt = lira - num(s["total_try"]);
    return json{{"since", s["date"]},          {"days", days},
                {"usd", du},                   {"try", dt},
                {"weekly_usd", du / (days / 7.0)},  {"monthly_usd", du / (days / 30.0)},
                {"weekly_try", dt / (days / 7.0)},  {"monthly_try", dt / (days / 30.0)},
                {"pct_usd", ratio(du, num(s["total_usd"]))}};
  };

  json out = {{"peak", peak}, {"peak_try", peak_try}, {"ytd", change(year_start, "since", usd, lira)}};
  out["vs_yesterday"] = last.empty() ? json(nullptr) : change(last.front(), "date", usd, lira);
  out["vs_last"] = change(week_point, "date", usd, lira);
  out["vs_month"] = change(month_point, "date", usd, lira);
  out["window_2y"] = window(2);
  out["window_1y"] = window(1);
  out["yearly"] = std::move(yearly);
  return out;
}

}  // namespace calc

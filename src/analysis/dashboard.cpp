#include "analysis/dashboard.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <array>
#include <cstdio>
#include <map>
#include <vector>

#include "core/checks.hpp"
#include "core/sample.hpp"
#include "markets/history.hpp"
#include "money/metals.hpp"

namespace dashboard {

namespace {

// Days a market's price may be old before it counts as stale.
constexpr std::array<std::pair<std::string_view, double>, 5> STALE_DAYS = {
    {{"TR", 4}, {"US", 4}, {"CR", 1}, {"EB", 45}, {"FN", 7}}};

std::optional<double> stale_days(std::string_view market) {
  for (const auto& [m, d] : STALE_DAYS)
    if (m == market) return d;
  return std::nullopt;
}

std::string str_of(const json& r, const char* k) {
  auto it = r.find(k);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool flag(const json& r, const char* k) {
  auto it = r.find(k);
  return it != r.end() && ((it->is_boolean() && it->get<bool>()) || (it->is_number() && it->get<double>() != 0));
}
std::string label_of(const json& r) {
  const std::string l = str_of(r, "label");
  return l.empty() ? str_of(r, "ticker") : l;
}

// Seconds of a local "YYYY-MM-DD[THH:MM[:SS]]" stamp; nullopt when it does
// not read as one.
std::optional<double> seconds(const std::string& s) {
  if (s.size() < 10) return std::nullopt;
  checks::Day d;
  try {
    d = checks::day(s.substr(0, 10));
  } catch (...) {
    return std::nullopt;
  }
  if (!d.ok()) return std::nullopt;
  double secs = std::chrono::sys_days(d).time_since_epoch().count() * 86400.0;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    int h = 0, m = 0;
    double sec = 0;
    const std::string t = s.substr(11);
    if (std::sscanf(t.c_str(), "%2d:%2d:%lf", &h, &m, &sec) < 2) return std::nullopt;
    if (h > 23 || m > 59 || sec >= 61 || sec < 0) return std::nullopt;
    secs += h * 3600.0 + m * 60.0 + sec;
  }
  return secs;
}

// The age in days of a price stamp, nullopt when it has none or it is unreadable.
std::optional<double> age(const json& stamp, const std::string& clock) {
  if (!stamp.is_string() || stamp.get<std::string>().empty()) return std::nullopt;
  auto a = seconds(stamp.get<std::string>());
  auto b = seconds(clock);
  if (!a || !b) return std::nullopt;
  return (*b - *a) / 86400.0;
}

json entry(const json& r) { return json{{"market", str_of(r, "market")}, {"ticker", str_of(r, "ticker")}, {"label", label_of(r)}}; }

}  // namespace

std::string now() {
  if (sample::on()) return std::string(sample::AS_OF) + "T18:00:00";
  return checks::stamp();
}

json freshness(db::Conn&, const calc::Holdings& h, std::optional<std::string> clock_in) {
  const std::string clock = clock_in ? *clock_in : now();
  int64_t updated = 0;
  json stale = json::array(), missing = json::array(), manual = json::array();
  for (const auto& r : h.rows) {
    if (str_of(r, "kind") == "balance") continue;
    const auto limit = stale_days(str_of(r, "market"));
    if (!limit) continue;
    const json e = entry(r);
    if (flag(r, "missing_price") || !r.contains("price") || r["price"].is_null()) {
      missing.push_back(e);
      continue;
    }
    if (flag(r, "manual")) {
      manual.push_back(e);
      continue;
    }
    const json ts = r.value("price_ts", json(nullptr));
    const auto a = age(ts, clock);
    if (!a || *a > *limit) {
      json s = e;
      s["since"] = ts.is_string() ? ts.get<std::string>().substr(0, 10) : std::string();
      stale.push_back(std::move(s));
    } else {
      ++updated;
    }
  }
  return json{{"updated", updated}, {"stale", stale}, {"missing", missing}, {"manual", manual}};
}

json day_moves(db::Conn& conn, const calc::Holdings& h) {
  const double u = h.fx.usdtry;
  const metals::Quotes mq = metals::metal_quotes(conn);
  json out = json::array();
  for (const auto& r : h.rows) {
    std::optional<double> p;
    json move;
    const double value = r.contains("value_try") && r["value_try"].is_number() ? r["value_try"].get<double>() : 0.0;
    if (str_of(r, "kind") == "balance") {
      const std::string bb = str_of(r, "balance_bucket");
      if (bb.empty() || !metals::is_metal(bb) || value == 0.0) continue;
      p = metals::day_change(conn, bb, mq);
      move = {{"market", "METAL"}, {"ticker", bb}, {"label", str_of(r, "label").empty() ? bb : str_of(r, "label")}};
    } else {
      if (!r.contains("price") || !r["price"].is_number() || r["price"].get<double>() == 0.0) continue;
      p = history::holding_day_change(conn, r);
      move = entry(r);
    }
    if (!p || *p <= -1) continue;
    const double lira = value * (1 - 1 / (1 + *p));
    move["pct"] = *p;
    move["try"] = lira;
    move["usd"] = lira / u;
    if (move["market"] == "METAL") move["account_id"] = r["id"];
    out.push_back(std::move(move));
  }
  return out;
}

json movers(db::Conn& conn, const calc::Holdings& h, size_t n, std::optional<std::string> clock_in) {
  const std::string clock = clock_in ? *clock_in : now();
  std::map<std::pair<std::string, std::string>, json> stamps;
  for (const auto& r : h.rows)
    if (str_of(r, "kind") != "balance")
      stamps[{str_of(r, "market"), str_of(r, "ticker")}] = r.value("price_ts", json(nullptr));
  std::vector<json> kept;
  for (auto& m : day_moves(conn, h)) {
    if (m["market"] == "METAL") {
      kept.push_back(std::move(m));
      continue;
    }
    auto si = stamps.find({m["market"].get<std::string>(), m["ticker"].get<std::string>()});
    const json ts = si == stamps.end() ? json(nullptr) : si->second;
    const auto a = age(ts, clock);
    // A move measured from an old price is not shown.
    if (a && *a > stale_days(m["market"].get<std::string>()).value_or(4)) continue;
    m["asof"] = ts.is_string() && !ts.get<std::string>().empty() ? json(ts.get<std::string>().substr(0, 10)) : json(nullptr);
    kept.push_back(std::move(m));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const json& a, const json& b) {
    return std::fabs(a["try"].get<double>()) > std::fabs(b["try"].get<double>());
  });
  if (kept.size() > n) kept.resize(n);
  json out = json::array();
  for (auto& m : kept)
    if (std::fabs(m["pct"].get<double>()) >= 0.0005) out.push_back(std::move(m));
  return out;
}

// The alert list has no collector yet: nothing is shown, so nothing is counted.
json attention(db::Conn&, size_t) { return json{{"count", 0}, {"top", json::array()}}; }

std::pair<json, std::shared_ptr<const calc::Holdings>> extras(db::Conn& conn) {
  auto h = calc::holdings(conn);
  json out = json::object();
  out["freshness"] = freshness(conn, *h);
  out["movers"] = movers(conn, *h);
  out["attention"] = attention(conn);
  return {std::move(out), std::move(h)};
}

}  // namespace dashboard

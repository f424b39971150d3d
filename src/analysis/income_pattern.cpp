// What a stock's dividend history shows, the pay lag, and which recorded
// payment settles an expected one.
#include <algorithm>
#include <cmath>

#include "analysis/income.hpp"
#include "markets/history.hpp"

namespace income {

namespace {

std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// The median cut toward zero.
int median(std::vector<int> xs) {
  std::sort(xs.begin(), xs.end());
  const size_t n = xs.size();
  const double m = n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2.0;
  return static_cast<int>(std::trunc(m));
}

double amount_of(const json& r) { return r.contains("amount") && r["amount"].is_number() ? r["amount"].get<double>() : 0.0; }

bool rising(const std::vector<double>& xs) {
  for (size_t i = 1; i < xs.size(); ++i)
    if (xs[i] < 0.995 * xs[i - 1]) return false;
  return true;
}

}  // namespace

json pattern(std::string_view market, const std::vector<json>& rows, Day today) {
  (void)market;
  json p{{"frequency", nullptr}, {"interval", nullptr}, {"last", nullptr},   {"last_ex", nullptr},
         {"change", nullptr},    {"suspended", false},  {"next", json::array()}, {"lag", 21}};
  std::vector<const json*> past;
  for (const auto& r : rows)
    if (checks::day(r["ex_date"]) < today) past.push_back(&r);
  std::vector<int> lags;
  for (const auto& r : rows)
    if (!text(r.value("pay_date", json())).empty())
      lags.push_back(history::days_between(checks::day(r["ex_date"]), checks::day(r["pay_date"])));
  if (!lags.empty()) p["lag"] = median(lags);
  if (past.empty()) return p;

  const Day L = checks::day((*past.back())["ex_date"]);
  const Day window = history::add_days(L, -400);
  std::vector<Day> recent;
  for (const json* r : past) {
    const Day d = checks::day((*r)["ex_date"]);
    if (d >= window) recent.push_back(d);
  }
  std::vector<int> gaps;
  for (size_t i = 1; i < recent.size(); ++i) gaps.push_back(history::days_between(recent[i - 1], recent[i]));
  const int interval = gaps.empty() ? 365 : std::max(20, median(gaps));
  p["interval"] = interval;
  const int n = static_cast<int>(std::nearbyint(365.0 / interval));  // half to even
  p["frequency"] = n == 12 ? "monthly" : n == 4 ? "quarterly" : n == 2 ? "semi-annual" : n == 1 ? "annual"
                 : n > 12  ? "monthly"
                           : "irregular";
  const double latest = amount_of(*past.back());
  p["last"] = (*past.back())["amount"];
  p["last_ex"] = (*past.back())["ex_date"];

  std::vector<double> seq;
  for (const auto& r : rows)
    if (checks::day(r["ex_date"]) >= window) seq.push_back(amount_of(r));
  const std::optional<double> prev = past.size() > 1 ? std::optional<double>(amount_of(*past[past.size() - 2])) : std::nullopt;
  auto year_ago = [&](Day d) -> std::optional<double> {
    const Day target = history::add_days(d, -365);
    for (const json* r : past)
      if (std::abs(history::days_between(target, checks::day((*r)["ex_date"]))) <= 25) return amount_of(*r);
    return std::nullopt;
  };
  const bool steady = rising(seq) || n <= 1;
  bool cut_now = false;
  if (!steady && prev && latest < *prev * 0.995) {
    auto at = std::find(seq.begin(), seq.end(), latest);
    std::vector<double> before(seq.begin(), at == seq.end() ? seq.end() - (seq.empty() ? 0 : 1) : at);
    cut_now = rising(before);
  }
  std::optional<double> base = steady || cut_now ? prev : year_ago(L);
  if (base && *base != 0) {
    p["change"] = latest > *base * 1.005 ? "raised" : latest < *base * 0.995 ? "cut" : "same";
    if (p["change"] != "same") {
      p["change_pct"] = latest / *base - 1;
      p["change_date"] = p["last_ex"];
    }
  }

  std::vector<Day> known;
  for (const auto& r : rows) {
    const Day d = checks::day(r["ex_date"]);
    if (d >= today) known.push_back(d);
  }
  if (known.empty() && history::days_between(L, today) > interval + SUSPEND_AFTER) {
    p["suspended"] = true;
    return p;
  }
  const double newest = rows.empty() ? latest : amount_of(rows.back());
  auto step = [&](Day d) { return n <= 1 ? checks::add_months(d, 12) : history::add_days(d, interval); };
  const Day horizon = history::add_days(today, 800);
  const int near = std::max(interval / 2, 20);
  for (Day d = step(L); d <= horizon; d = step(d)) {
    if (d < today) continue;
    if (std::any_of(known.begin(), known.end(), [&](Day k) { return std::abs(history::days_between(k, d)) <= near; }))
      continue;
    double amount = newest;
    if (!steady && !cut_now) {
      auto ya = year_ago(d);
      amount = ya && *ya != 0 ? *ya : latest;
    }
    p["next"].push_back(json::array({checks::iso(d), amount}));
  }
  return p;
}

std::optional<int> own_lag(const std::vector<json>& rows, const std::vector<json*>& got) {
  std::vector<Day> exs;
  for (const auto& r : rows) exs.push_back(checks::day(r["ex_date"]));
  std::sort(exs.begin(), exs.end());
  std::vector<int> lags;
  for (const json* g : got) {
    if (text(g->value("kind", json())) != "dividend") continue;
    if (text(g->value("note", json())).rfind("From dividend history", 0) == 0) continue;
    const Day pd = checks::day((*g)["date"]);
    std::optional<Day> ex;
    for (const Day& x : exs) {
      const int gap = history::days_between(x, pd);
      if (gap >= 0 && gap <= 60) ex = x;  // ascending: the latest one wins
    }
    if (ex) lags.push_back(history::days_between(*ex, pd));
  }
  if (lags.empty()) return std::nullopt;
  return median(lags);
}

int lag(std::string_view mk, const std::vector<json>& rows, const std::vector<json*>& got, int pat_lag) {
  if (mk == "TR") return pat_lag;
  for (const auto& r : rows)
    if (!text(r.value("pay_date", json())).empty()) return pat_lag;
  auto own = own_lag(rows, got);
  return own && *own != 0 ? *own : pat_lag;
}

Day pay_guess(std::string_view market, Day ex, int lag_days) {
  if (market == "TR") return business_days_after(ex, 2);
  return history::add_days(ex, lag_days);
}

ByAsset by_asset(std::vector<json>& paid) {
  ByAsset out;
  for (auto& e : paid) {
    const std::string tk = text(e.value("ticker", json()));
    if (!tk.empty()) out[{text(e["market"]), tk}].push_back(&e);
  }
  return out;
}

json* settle(ByAsset& got, const std::string& mk, const std::string& tk, const std::string& ex, const std::string& pay) {
  auto it = got.find({mk, tk});
  if (it == got.end()) return nullptr;
  const std::string lo = checks::iso(history::add_days(checks::day(ex), -5));
  const std::string hi = checks::iso(history::add_days(checks::day(pay), MATCH_AFTER));
  const json key = json::array({mk, tk, ex});
  for (json* e : it->second) {
    const std::string d = text((*e)["date"]).substr(0, 10);
    if (d < lo || d > hi) continue;
    auto c = e->find("_claimed");
    if (c != e->end() && !c->is_null() && *c != key) continue;
    (*e)["_claimed"] = key;
    (*e)["ex_date"] = ex;
    return e;
  }
  return nullptr;
}

}  // namespace income

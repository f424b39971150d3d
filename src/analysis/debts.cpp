#include "analysis/debts.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "money/currency.hpp"
#include "money/pair.hpp"
#include "money/taxhome.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "valuation/calc.hpp"

namespace debts {

namespace {

using std::chrono::sys_days;

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string text(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }
std::string cur_of(const json& d) { return d["currency"].is_string() ? d["currency"].get<std::string>() : "TRY"; }

// Today's lira per unit of `cur`, or nullopt when no rate is known: a debt
// must not count one dollar as one lira for want of a rate.
std::optional<double> rate_today(const calc::FxSnapshot& fx, const std::string& cur) {
  if (cur == "TRY") return 1.0;
  if (!fx.ok) return std::nullopt;
  const std::optional<double> r = fx.find(cur);
  if (!r || !(*r > 0)) return std::nullopt;
  return *r;
}

}  // namespace

json offered(db::Conn& conn) {
  std::vector<std::string> first;
  const json refs = taxhome::refs(conn);
  const pair::Pair p = pair::get(conn);
  for (const std::string& c : {refs.value("ccy", std::string("TRY")), p.main, p.beside, std::string("USD"), std::string("EUR")})
    if (currency::is_code(c) && std::find(first.begin(), first.end(), c) == first.end()) first.push_back(c);
  json more = json::array();
  for (auto c : currency::CODES)
    if (std::find(first.begin(), first.end(), c) == first.end()) more.push_back(std::string(c));
  return {{"currencies", first}, {"more", more}};
}

json summary(db::Conn& conn, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  const std::string iso = checks::iso(today);
  const calc::FxSnapshot fx = calc::fx(conn);
  const std::vector<json> ds = rows(conn);
  const std::vector<int64_t> left_out = realestate::outside_debts(conn);
  const std::set<int64_t> outside(left_out.begin(), left_out.end());
  double owed = 0.0, monthly = 0.0;
  bool incomplete = false;
  json out_rows = json::array();
  for (const json& d : ds) {
    const double now = balance_on(d, iso);
    const std::string kind = d["kind"].is_string() ? d["kind"].get<std::string>() : "loan";
    const bool sched = amortized(d);
    const double rate = num(d["rate"]);
    std::optional<long> left;
    if (sched && num(d["payment"]) != 0 && any_since(d)) {
      json copy = d;
      copy["balance"] = now;
      left = months_left(copy);
    } else if (auto l = months_left(d)) {
      const int gone = std::max(0, months_between(checks::day(text(d["as_of"])), today));
      left = std::max<long>(0, *l - gone);
    }
    json paid_off = left ? json(checks::iso(checks::add_months(today, static_cast<int>(*left)))) : json(nullptr);
    if (auto plan = plan_dues(d, today, now)) {
      left = static_cast<long>(plan->size());
      paid_off = plan->empty() ? json(nullptr) : json(checks::iso(std::get<0>(plan->back())));
    }
    const std::string start = text(d["start"]);
    const bool running = now > PAID_OFF && (start.empty() || start <= iso);
    const std::optional<double> r = rate_today(fx, cur_of(d));
    json row = d;
    row["kind_label"] = kind_label(kind);
    row["now"] = now;
    row["past_missing"] = past_months(d, today).size();
    row["month_interest"] = sched && rate > 0 && now > 0 ? json(numfmt::round_half_even(now * rate / 12, 2)) : json(nullptr);
    row["estimated"] = sched && num(d["payment"]) != 0 && text(d["as_of"]) != iso;
    row["paid"] = paid_since(d, iso);
    row["months_left"] = left ? json(*left) : json(nullptr);
    row["paid_off"] = paid_off;
    row["interest_month"] = now * rate / 12;
    row["now_try"] = r ? json(now * *r) : json(nullptr);
    const auto hint = pay_day_hint(d);
    row["day_hint"] = hint ? json(*hint) : json(nullptr);
    if (kind == "card") row["statements"] = statement_rows(d, today);
    json probe = d;
    probe["now"] = now;
    const auto late = kind == "card" ? late_due(probe, today) : std::nullopt;
    const auto next = kind == "card" ? (late ? late : next_card_due(d, today)) : std::nullopt;
    row["next_due"] = next ? json(checks::iso(*next)) : json(nullptr);
    row["overdue"] = late.has_value();
    if (!r && now > PAID_OFF) {
      row["no_rate"] = true;
      incomplete = true;
    }
    if (outside.count(d["id"].get<int64_t>())) row["outside"] = true;
    else if (r) owed += now * *r;
    if (running && r) monthly += num(d["payment"]) * *r;
    out_rows.push_back(std::move(row));
  }
  json kinds = json::object();
  for (const auto& [k, label] : KINDS) kinds[std::string(k)] = i18n::t(label);
  const json cur = offered(conn);
  json out = {{"rows", out_rows},          {"kinds", kinds},
              {"currencies", cur["currencies"]}, {"more", cur["more"]},
              {"total_try", owed},         {"total_usd", owed / fx.usdtry},
              {"monthly_try", monthly},    {"monthly_usd", monthly / fx.usdtry},
              {"today", iso}};
  if (incomplete) out["incomplete"] = true;
  return out;
}

json totals(db::Conn& conn, std::optional<checks::Day> today) {
  const json s = summary(conn, today);
  json out = {{"total_try", s["total_try"]},
              {"total_usd", s["total_usd"]},
              {"monthly_try", s["monthly_try"]},
              {"monthly_usd", s["monthly_usd"]},
              {"count", s["rows"].size()}};
  if (s.contains("incomplete")) out["incomplete"] = true;
  return out;
}

json card(db::Conn& conn, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  const std::string iso = checks::iso(today);
  const json s = summary(conn, today);
  if (s["rows"].empty()) return nullptr;
  std::vector<json> next;
  int64_t no_day = 0;
  double outside_try = 0.0;
  for (const json& d : s["rows"]) {
    const double now = num(d["now"]);
    const int dd = due_day(d);
    if (d.value("outside", false)) outside_try += num(d["now_try"]);
    if (dd <= 0) {
      if (now > PAID_OFF) ++no_day;
      continue;
    }
    const std::string start = text(d["start"]);
    if (now <= PAID_OFF || (!start.empty() && start > iso)) continue;
    const bool is_card = d["kind"] == "card";
    double amount = is_card ? now : num(d["payment"]);
    checks::Day date;
    if (is_card) {
      const auto late = late_due(d, today);
      const auto nd = late ? late : next_card_due(d, today);
      if (!nd) continue;
      date = *nd;
    } else {
      date = next_due(dd, today);
      if (cycle_paid(d, date)) date = next_due(dd, checks::Day(sys_days(date) + std::chrono::days(1)));
    }
    amount = std::min(amount, now);
    if (amount == 0.0) continue;
    const std::string name = d["name"].is_string() ? d["name"].get<std::string>() : "";
    next.push_back(json{{"id", d["id"]},
                        {"name", name.empty() ? d["kind_label"] : json(name)},
                        {"kind", d["kind"]},
                        {"date", checks::iso(date)},
                        {"amount", amount},
                        {"currency", d["currency"]},
                        {"overdue", checks::iso(date) < iso}});
  }
  std::stable_sort(next.begin(), next.end(), [](const json& a, const json& b) {
    return a["date"].get<std::string>() < b["date"].get<std::string>();
  });
  json out = {{"total_try", s["total_try"]},     {"total_usd", s["total_usd"]}, {"monthly_try", s["monthly_try"]},
              {"monthly_usd", s["monthly_usd"]}, {"count", s["rows"].size()}};
  if (s.contains("incomplete")) out["incomplete"] = true;
  out["next"] = next.empty() ? json(nullptr) : next.front();
  out["no_day"] = no_day;
  if (outside_try != 0.0) {
    out["outside_try"] = outside_try;
    out["outside_usd"] = outside_try / calc::fx(conn).usdtry;
  }
  return out;
}

json monthly(db::Conn& conn, std::optional<checks::Day> today_in, const std::vector<json>* ds_in, int n, int ahead) {
  using namespace std::chrono;
  const checks::Day today = today_in ? *today_in : checks::today();
  const std::string tiso = checks::iso(today);
  std::vector<json> own;
  if (!ds_in) own = rows(conn);
  const std::vector<json>& ds = ds_in ? *ds_in : own;
  json out = json::array();
  if (ds.empty()) return out;
  const fxrates::Rates R(conn);
  auto name_of = [](const json& d) {
    const std::string nm = d["name"].is_string() ? d["name"].get<std::string>() : "";
    return nm.empty() ? kind_label(d["kind"].is_string() ? d["kind"].get<std::string>() : "loan") : nm;
  };
  auto began = [](const json& d) {
    const std::string s = text(d.value("start", json(nullptr)));
    return s.empty() ? text(d["as_of"]) : s;
  };
  const int base = int(today.year()) * 12 + int(unsigned(today.month())) - 1;
  for (int i = n - 1; i >= 0; --i) {
    const int k = base - i;
    const year y{k / 12};
    const month m{unsigned(k % 12 + 1)};
    const std::string lo = checks::iso(y / m / day{1});
    const checks::Day last = y / m / std::chrono::last;
    const bool run = y == today.year() && m == today.month();
    const std::string end = run ? tiso : checks::iso(last);
    json items = json::array(), by_kind = json::object();
    double mt = 0, mu = 0;
    bool est = false;
    for (const json& d : ds) {
      std::string first, lastm;
      for (const json& p : d["payments"]) {
        if (text(p["date"]) < text(d["as_of"])) continue;
        const std::string mm = text(p["date"]).substr(0, 7);
        if (first.empty()) first = mm;
        lastm = mm;
      }
      double got = 0;
      std::string gdate;
      bool any = false;
      for (const json& p : d["payments"]) {
        const std::string x = text(p["date"]);
        if (lo <= x && x <= end) {
          any = true;
          got += num(p["amount"]);
          gdate = std::max(gdate, x);
        }
      }
      const bool sched = amortized(d);
      json item;
      if (any) {
        item = {{"debt_id", d["id"]}, {"name", name_of(d)}, {"kind", d["kind"]}, {"amount", got},
                {"currency", d["currency"]}, {"estimated", false}, {"date", gdate}};
      } else if (due_day(d) > 0 && sched && cycle_paid(d, due_in(due_day(d), y, m))) {
        continue;
      } else if (sched && num(d["payment"]) != 0 && began(d) < lo) {
        const double b = balance_on(d, lo);
        const std::string mo = lo.substr(0, 7);
        if (!(b > PAID_OFF) || !(run || first.empty() || mo < first || mo > lastm)) continue;
        item = {{"debt_id", d["id"]}, {"name", name_of(d)}, {"kind", d["kind"]},
                {"amount", std::min(num(d["payment"]), b * (1 + num(d["rate"]) / 12))},
                {"currency", d["currency"]}, {"estimated", true}, {"date", end}};
      } else {
        continue;
      }
      const fxrates::Both v = R.both(item["amount"].get<double>(), cur_of(d), item["date"].get<std::string>());
      item["try"] = v.lira;
      item["usd"] = v.usd;
      if (item["estimated"].get<bool>()) {
        est = true;
        if (run) item["planned"] = true;
      }
      const std::string kd = d["kind"].is_string() ? d["kind"].get<std::string>() : "loan";
      if (!by_kind.contains(kd)) by_kind[kd] = {{"try", 0.0}, {"usd", 0.0}};
      by_kind[kd]["try"] = by_kind[kd]["try"].get<double>() + v.lira;
      by_kind[kd]["usd"] = by_kind[kd]["usd"].get<double>() + v.usd;
      mt += v.lira;
      mu += v.usd;
      items.push_back(std::move(item));
    }
    const auto [ot, ou] = total_on(R, ds, end);
    char mon[8];
    std::snprintf(mon, sizeof mon, "%04d-%02u", int(y), unsigned(m));
    out.push_back({{"month", mon}, {"date", end}, {"running", run}, {"try", mt}, {"usd", mu}, {"by_kind", by_kind},
                   {"estimated", est}, {"items", items}, {"owed_try", ot}, {"owed_usd", ou}});
  }
  std::map<int64_t, std::optional<std::vector<Due>>> plans;
  for (const json& d : ds) plans[d["id"].get<int64_t>()] = plan_dues(d, today);
  for (int j = 1; j <= ahead; ++j) {
    const int k = base + j;
    const year y{k / 12};
    const month m{unsigned(k % 12 + 1)};
    const std::string lo = checks::iso(y / m / day{1});
    const checks::Day last = y / m / std::chrono::last;
    const std::string end = checks::iso(last);
    json items = json::array();
    double mt = 0, mu = 0;
    for (const json& d : ds) {
      if (!amortized(d) || num(d["payment"]) == 0 || !(began(d) <= lo)) continue;
      const auto& plan = plans[d["id"].get<int64_t>()];
      double amount = 0;
      if (plan) {
        for (const auto& [due, a, after] : *plan)
          if (due.year() == y && due.month() == m) amount += a;
        if (amount == 0) continue;
      } else {
        const double b = balance_on(d, lo);
        if (b <= PAID_OFF) continue;
        if (due_day(d) > 0 && cycle_paid(d, due_in(due_day(d), y, m))) continue;
        amount = std::min(num(d["payment"]), b * (1 + num(d["rate"]) / 12));
      }
      const fxrates::Both v = R.both(amount, cur_of(d), tiso);
      items.push_back({{"debt_id", d["id"]}, {"name", name_of(d)}, {"kind", d["kind"]}, {"amount", amount},
                       {"currency", d["currency"]}, {"estimated", true}, {"planned", true}, {"date", end},
                       {"try", v.lira}, {"usd", v.usd}});
      mt += v.lira;
      mu += v.usd;
    }
    if (items.empty()) break;
    std::vector<json> unplanned;
    for (const json& d : ds)
      if (!plans[d["id"].get<int64_t>()]) unplanned.push_back(d);
    auto [ot, ou] = total_on(R, unplanned, end);
    for (const json& d : ds) {
      const auto& plan = plans[d["id"].get<int64_t>()];
      if (!plan || plan->empty()) continue;
      std::optional<double> b;
      for (const auto& [due, a, after] : *plan)
        if (sys_days(due) <= sys_days(last)) b = b ? std::min(*b, after) : after;
      if (!b) b = std::get<2>(plan->front()) + std::get<1>(plan->front());
      if (*b != 0) {
        const fxrates::Both v = R.both(*b, cur_of(d), end);
        ot += v.lira;
        ou += v.usd;
      }
    }
    char mon[8];
    std::snprintf(mon, sizeof mon, "%04d-%02u", int(y), unsigned(m));
    out.push_back({{"month", mon}, {"date", end}, {"running", false}, {"future", true}, {"try", mt}, {"usd", mu},
                   {"estimated", true}, {"items", items}, {"owed_try", ot}, {"owed_usd", ou}});
  }
  return out;
}

}  // namespace debts

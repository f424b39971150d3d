// Why net worth changed over a range: money added and taken out, opening
// values, income, the currency move, the private pension, real estate, debts,
// and the market move as whatever is left.
#include <algorithm>
#include <cmath>
#include <map>

#include "history/returns.hpp"
#include "ledger/debts.hpp"
#include "money/fxrates.hpp"
#include "money/pair.hpp"
#include "valuation/calc.hpp"
#include "valuation/calc_nb.hpp"

namespace returns {

namespace {

constexpr std::array<const char*, 4> INCOME_KINDS = {"dividend", "coupon", "interest", "staking"};

struct Ends {
  double v0, v1, p0, p1, x0, x1, fx, d0, d1;
};

json side(bool lira, const Ends& e, const std::vector<DayNet>& nets, const std::vector<Flow>& income,
          const std::vector<std::pair<std::string, DaySplit>>& days) {
  double flows = 0.0, inc = 0.0, opened = 0.0, income_out = 0.0, added = 0.0, taken = 0.0;
  for (const auto& n : nets) flows += lira ? n.t : n.u;
  for (const auto& f : income) inc += lira ? f.amount_try : f.amount_usd;
  for (const auto& [day, d] : days) {
    double net = lira ? d.t : d.u, open = lira ? d.open_t : d.open_u, out = lira ? d.out_t : d.out_u;
    opened += open;
    income_out += out;
    double own = net - open - out;
    if (std::abs(own) <= NO_FLOW) continue;
    (own > 0 ? added : taken) += own;
  }
  json by_kind = json::object();
  for (const char* k : INCOME_KINDS) {
    bool seen = false;
    double sum = 0.0;
    for (const auto& f : income)
      if (f.what == k) {
        seen = true;
        sum += lira ? f.amount_try : f.amount_usd;
      }
    if (seen) by_kind[k] = sum;
  }
  double start = e.v0 + e.p0 + e.x0 - e.d0, end = e.v1 + e.p1 + e.x1 - e.d1;
  return {{"start", start},
          {"end", end},
          {"change", end - start},
          {"debts", e.d0 - e.d1},
          {"debts_start", e.d0},
          {"debts_end", e.d1},
          {"flows", flows},
          {"added", added},
          {"taken", taken},
          {"opened", opened},
          {"income_out", income_out},
          {"income", inc},
          {"currency", e.fx},
          {"market", e.v1 - e.v0 - flows - inc - e.fx},
          {"bes", e.p1 - e.p0},
          {"property", e.x1 - e.x0},
          {"by_kind", by_kind}};
}

json rate_or_null(std::optional<double> r) { return r ? json(*r) : json(nullptr); }

}  // namespace

json explain(db::Conn& conn, std::string_view start, std::string_view end, std::optional<checks::Day> today) {
  checks::Day d = today ? *today : checks::today();
  std::string t = checks::iso(d);
  std::string to = end.empty() ? t : std::min(std::string(end), t);
  auto pts = points(conn, t);
  if (pts.empty()) return nullptr;
  const Point& p = *on_or_before(pts, start);
  Ends et{}, eu{};
  std::optional<double> u1;
  if (to == t) {
    calc::NetWorth nw = calc::networth(conn);
    if (!nw.fx.ok) return nullptr;
    auto [v1t, v1u] = end_value(conn, nw);
    u1 = nw.fx.usdtry;
    double pension = calc::nb::pension_value(calc::nb::pension_plans(conn));
    et.v1 = v1t, eu.v1 = v1u;
    et.p1 = pension, eu.p1 = pension / *u1;
    et.x1 = prop_now(nw), eu.x1 = et.x1 / *u1;
  } else {
    const Point& q = *on_or_before(pts, to);
    if (q.date <= p.date) return nullptr;
    to = q.date;
    et.v1 = q.total_try - q.bt, eu.v1 = q.total_usd - q.bu;
    et.p1 = q.bt, eu.p1 = q.bu;
    et.x1 = q.pt, eu.x1 = q.pu;
    if (q.total_usd != 0.0) u1 = q.total_try / q.total_usd;
  }
  const std::string& since = p.date;
  std::optional<double> u0;
  if (p.total_usd != 0.0) u0 = p.total_try / p.total_usd;
  et.v0 = p.total_try - p.bt, eu.v0 = p.total_usd - p.bu;
  et.p0 = p.bt, eu.p0 = p.bu;
  et.x0 = p.pt, eu.x0 = p.pu;

  std::map<std::string, std::pair<double, double>> buckets;
  for (const auto& r : conn.all("SELECT bucket, value_try, value_usd FROM snapshot_buckets WHERE date=?", {since}))
    buckets[r.str("bucket")] = {r.num("value_try"), r.num("value_usd")};
  bool split_known = !buckets.empty();
  double c = split_known ? cash_usd_share(conn) : 0.0;
  auto bucket = [&](std::string_view b) {
    auto it = buckets.find(std::string(b));
    return it == buckets.end() ? std::pair<double, double>{0.0, 0.0} : it->second;
  };
  double a = bucket("cash").first * c, l = bucket("cash").second * (1.0 - c);
  for (auto b : USD_LINKED) a += bucket(b).first;
  for (auto b : TRY_LINKED) l += bucket(b).second;

  auto reg = register_of(conn);
  auto rows = rows_between(*reg, since, to);
  auto nets = daily(rows);
  std::vector<Flow> income;
  for (auto& f : income_list(conn))
    if (f.date > since && f.date <= to) income.push_back(std::move(f));
  auto days = split(rows);

  // Net worth is counted after debts, less those of a property left out of it.
  const std::vector<int64_t> outside = realestate::outside_debts(conn);
  std::vector<json> owed;
  for (auto& d : debts::rows(conn))
    if (std::find(outside.begin(), outside.end(), d["id"].get<int64_t>()) == outside.end()) owed.push_back(std::move(d));
  if (!owed.empty()) {
    fxrates::Rates at(conn);
    std::tie(et.d0, eu.d0) = debts::total_on(at, owed, since);
    std::tie(et.d1, eu.d1) = debts::total_on(at, owed, to);
  }
  if (split_known && u0 && u1 && *u0 != 0.0 && *u1 != 0.0) {
    et.fx = a * (*u1 / *u0 - 1.0);
    eu.fx = l * (*u0 / *u1 - 1.0);
  }

  pair::Pair pr = pair::get(conn);
  fxrates::Rates rates(conn);
  auto per_try = [&](const std::string& code, const std::string& day) -> std::optional<double> {
    if (code == "TRY") return 1.0;
    double v = rates.rate(code, day).first;
    return v != 0.0 ? std::optional<double>(v) : std::nullopt;
  };
  auto pair_rate = [&](const std::string& day) -> std::optional<double> {
    auto b = per_try(pr.beside, day), m = per_try(pr.main, day);
    if (!b || !m) return std::nullopt;
    return *b / *m;
  };
  json pair_rates = {{"name", pr.beside + "/" + pr.main},
                     {"from", rate_or_null(pair_rate(since))},
                     {"to", rate_or_null(pair_rate(to))}};
  return {{"since", since},
          {"to", to},
          {"approx", true},
          {"rates", {{"from", rate_or_null(u0)}, {"to", rate_or_null(u1)}}},
          {"pair_rates", pair_rates},
          {"split_known", split_known},
          {"try", side(true, et, nets, income, days)},
          {"usd", side(false, eu, nets, income, days)}};
}

}  // namespace returns

#include "analysis/soldprofile.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "analysis/fields.hpp"
#include "valuation/calc.hpp"
#include "valuation/calc_util.hpp"
#include "core/unvalued.hpp"

namespace soldprofile {

namespace {
constexpr double DUST = 5e-09;
}

json since(db::Conn& conn, const json& rows_in) {
  const json rows = rows_in.is_null() ? calc::sold(conn) : rows_in;
  const auto prices = calc::quotes(conn);
  // Units sold per (market, ticker), one walk of each market's trades.
  std::map<std::string, std::map<std::string, double, std::less<>>, std::less<>> units_by;
  json out = json::object();
  for (const auto& r : rows) {
    const std::string mk = r["market"].get<std::string>();
    const std::string tk = r["ticker"].get<std::string>();
    auto mi = units_by.find(mk);
    if (mi == units_by.end()) {
      auto& per = units_by[mk];
      for (const calc::detail::Eff& t : *calc::detail::eff_trades_shared(conn, mk))
        if (t.qty < 0) per[t.ticker] += -t.qty;
      mi = units_by.find(mk);
    }
    auto ui = mi->second.find(tk);
    const double units = ui == mi->second.end() ? 0.0 : ui->second;
    auto pi = prices.find(std::make_pair(mk, tk));
    const json px = pi == prices.end() ? json(nullptr) : pi->second;
    const std::string key = mk + "/" + tk;
    if (!px.is_number() || px.get<double>() <= 0 || units <= DUST) {
      out[key] = nullptr;
      continue;
    }
    const double would = units * px.get<double>();
    const double sold = r.value("sold", 0.0);
    out[key] = json{{"units", units}, {"price", px}, {"would", would},
                    {"pct", sold > 1e-09 ? json(would / sold - 1) : json(nullptr)}};
  }
  return out;
}

}  // namespace soldprofile

namespace soldprofile {

namespace {

constexpr double YEAR = 365.25;
constexpr int TOO_EARLY_MONTHS = 6;
constexpr double SOLD_SHARE = 0.05;
constexpr double TRADER_DAYS = YEAR / 4;
constexpr double ACTIVE_DAYS = YEAR;
constexpr double PATIENT_DAYS = 3 * YEAR;
constexpr std::array<std::string_view, 5> STEPS = {"trader", "active", "patient", "long", "hold"};
constexpr size_t MIN_WINS = 5;
constexpr size_t MIN_LOSSES = 3;
constexpr double EARLY_PROFIT = 0.15;
constexpr double RUN_PROFIT = 0.5;
constexpr double EARLY_LOSS = -0.1;
constexpr double DEEP_LOSS = -0.3;
constexpr double LONGER = 1.5;
constexpr size_t REGULAR_MONTHS = 10;
constexpr double DIVIDEND_SHARE = 0.25;
constexpr size_t MAX_HABITS = 3;
constexpr double NO_COST = 1e-09;

using calc::detail::Eff;
using fields::num;
int days(std::string_view a, std::string_view b) {
  using std::chrono::sys_days;
  return static_cast<int>((sys_days(checks::day(b.substr(0, 10))) - sys_days(checks::day(a.substr(0, 10)))).count());
}
// Days of [a, b) inside [start, end); an empty start has no lower bound.
int overlap(const std::string& a, const std::string& b, const std::string& start, const std::string& end) {
  const std::string lo = !start.empty() && start > a ? start : a;
  const std::string hi = std::min(b, end);
  return lo < hi ? std::max(0, days(lo, hi)) : 0;
}

struct Sale {
  double realized = 0, cost = 0, units = 0, unit_days = 0, cost_oldest = 0;
};
struct HoldingWalk {
  std::map<std::string, Sale> sales;
  double money_days = 0, bought = 0, held_at_start = 0, sold = 0;
  std::optional<std::string> first;
};

// One holding's entries: sales with their gain and time held (units matched
// oldest first whatever the cost method), and the money held in the period.
// The gain of each sale is the ledger walk's, by the cost method.
HoldingWalk walk_holding(const std::vector<const Eff*>& ts, const std::string& how, double k, const std::string& start,
                         const std::string& end) {
  HoldingWalk w;
  calc::Book book(how);
  struct Parcel {
    double units, unit_cost;
    std::string day;
  };
  std::deque<Parcel> parcels;
  auto held_now = [&] {
    double c = 0;
    for (const auto& p : parcels) c += p.units * p.unit_cost;
    return c * k;
  };
  std::optional<double> at_start;
  std::optional<std::string> last;
  for (const Eff* t : ts) {
    const std::string day = t->date.substr(0, 10);
    if (day > end) break;
    if (!at_start && !start.empty() && day >= start) at_start = held_now();
    if (last) w.money_days += held_now() * overlap(*last, day, start, end);
    last = day;
    const bool inside = start.empty() || day >= start;
    const double q = t->qty, p = t->price, fee = t->fee;
    if (q > 0) {
      book.buy(q, q * p + fee, t->account);
      const double cost = t->income ? 0.0 : q * p + fee;
      parcels.push_back({q, cost / q, day});
      if (inside) w.bought += cost * k;
      if (!t->income && (!w.first || day < *w.first)) w.first = day;
      continue;
    }
    const double held = std::min(-q, book.held(t->account));
    const double over = -q - held > checks::DUST ? -q - held : 0.0;
    const double rz = held * p - fee - t->tax - book.take(held, t->account).first;
    const double n = -q - over;
    Sale scratch;
    Sale& r = inside ? w.sales[day] : scratch;
    r.realized += rz * k;
    r.cost += (n * p - fee - t->tax - rz) * k;
    double left = n;
    while (left > DUST && !parcels.empty()) {
      Parcel& f = parcels.front();
      const double take = std::min(f.units, left);
      r.units += take;
      r.unit_days += take * days(f.day, day);
      r.cost_oldest += take * f.unit_cost * k;
      if (inside) w.sold += take * f.unit_cost * k;
      left -= take;
      f.units -= take;
      if (f.units <= DUST) parcels.pop_front();
    }
  }
  w.held_at_start = at_start ? *at_start : (!start.empty() ? held_now() : 0.0);
  if (last) w.money_days += held_now() * overlap(*last, end, start, end);
  return w;
}

// Each ticker's dividends received in the period, in its own currency.
std::map<std::string, double> divs_in(db::Conn& conn, std::string_view market, const std::string& start,
                                      const std::string& end) {
  std::map<std::string, double> out;
  conn.each("SELECT ticker, year, month, pay_date, amount FROM dividends WHERE market=? AND "
            "COALESCE(source,'')!='import-month' AND " +
                unvalued::fits_sql("amount"),
            {std::string(market)}, [&](const db::Row& r) {
              std::string day;
              if (r["pay_date"].is_string() && !r.str("pay_date").empty())
                day = r.str("pay_date").substr(0, 10);
              else {
                const std::string y = r["year"].is_null() ? "" : std::to_string(static_cast<int>(r.num("year")));
                const int m = static_cast<int>(r.num("month"));
                char mm[8];
                std::snprintf(mm, sizeof mm, "%02d", m);
                day = m != 0 ? y + "-" + mm + "-15" : y + "-06-30";
              }
              if ((start.empty() || day >= start) && day <= end) out[r.str("ticker")] += r.num("amount");
            });
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

json profile(db::Conn& conn, std::optional<checks::Day> today_in, const std::string& start, const std::string& end_in) {
  const std::string today = checks::iso(today_in ? *today_in : checks::today());
  const std::string end = std::min(end_in.empty() ? today : end_in.substr(0, 10), today);
  const std::string how = calc::cost_method(conn);
  const calc::FxSnapshot f = calc::fx(conn);
  const std::string end_month = end.substr(0, 7);
  std::string m0 = checks::add_months(end.substr(0, 8) + "01", -11).substr(0, 7);
  if (!start.empty()) m0 = std::max(m0, start.substr(0, 7));
  const int months = (std::stoi(end.substr(0, 4)) - std::stoi(m0.substr(0, 4))) * 12 + std::stoi(end.substr(5, 2)) -
                     std::stoi(m0.substr(5, 2)) + 1;
  double money_days = 0, bought = 0, held_at_start = 0, sold = 0, realized = 0, dividends = 0;
  std::optional<std::string> first;
  std::set<std::string> buy_months;
  json points = json::array();
  for (const char* market : {"TR", "US", "CR", "EB", "FN"}) {
    if (start.empty()) {
      const auto pos = calc::positions_shared(conn, market);
      for (const char* part : {"open", "closed"})
        for (const auto& row : (*pos)[part]) {
          const double k = calc::rate(f, calc::cur_of(conn, market, row.value("ticker", "")));
          realized += num(row, "realized") * k;
          dividends += num(row, "dividends") * k;
        }
    } else {
      for (const auto& [tk, amount] : divs_in(conn, market, start, end))
        dividends += amount * calc::rate(f, calc::cur_of(conn, market, tk));
    }
    const auto trades = calc::detail::eff_trades_shared(conn, market);
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Eff*>, std::less<>> by;
    for (const Eff& t : *trades) {
      auto& g = by[t.ticker];
      if (g.empty()) order.push_back(t.ticker);
      g.push_back(&t);
    }
    for (const auto& tk : order) {
      const auto& rows = by[tk];
      const double k = calc::rate(f, calc::cur_of(conn, market, tk));
      for (const Eff* t : rows) {
        const std::string d = t->date.substr(0, 10);
        const std::string m = d.substr(0, 7);
        if (t->qty > 0 && !t->income && m0 <= m && m <= end_month) buy_months.insert(m);
        if (!start.empty() && t->income && start <= d && d <= end) dividends += t->qty * t->price * k;
      }
      const HoldingWalk w = walk_holding(rows, how, k, start, end);
      money_days += w.money_days;
      bought += w.bought;
      held_at_start += w.held_at_start;
      sold += w.sold;
      if (w.first && (!first || *w.first < *first)) first = w.first;
      if (w.sales.empty()) continue;
      const std::string bucket = calc::bucket_of(conn, market, tk);
      for (const auto& [day, s] : w.sales) {
        if (s.units <= DUST) continue;
        if (!start.empty()) realized += s.realized;
        points.push_back(json{{"market", market},
                              {"ticker", tk},
                              {"bucket", bucket},
                              {"date", day},
                              {"units", s.units},
                              {"days", s.unit_days / s.units},
                              {"pct", s.cost > NO_COST ? json(s.realized / s.cost) : json(nullptr)}});
      }
    }
  }
  if (!first || (!start.empty() && money_days <= 0 && points.empty())) return nullptr;
  const double base = held_at_start + bought;
  const double share = base > 0 ? sold / base : 0.0;
  const std::optional<double> h = sold > NO_COST ? std::optional<double>(money_days / sold) : std::nullopt;
  std::string prof;
  if (*first > checks::add_months(end, -TOO_EARLY_MONTHS))
    prof = "too_early";
  else if (share < SOLD_SHARE || !h)
    prof = "hold";
  else if (*h < TRADER_DAYS)
    prof = "trader";
  else if (*h < ACTIVE_DAYS)
    prof = "active";
  else if (*h < PATIENT_DAYS)
    prof = "patient";
  else
    prof = "long";
  std::vector<double> win_pct, loss_pct, win_days, loss_days;
  for (const auto& p : points) {
    if (!p["pct"].is_number()) continue;
    const double v = p["pct"].get<double>();
    if (v > 0) {
      win_pct.push_back(v);
      win_days.push_back(p["days"].get<double>());
    } else if (v < 0) {
      loss_pct.push_back(v);
      loss_days.push_back(p["days"].get<double>());
    }
  }
  const std::optional<double> take = win_pct.size() >= MIN_WINS ? std::optional(median(win_pct)) : std::nullopt;
  const std::optional<double> cut = loss_pct.size() >= MIN_LOSSES ? std::optional(median(loss_pct)) : std::nullopt;
  std::optional<double> ratio;
  if (win_pct.size() >= MIN_LOSSES && loss_pct.size() >= MIN_LOSSES) {
    const double dw = median(win_days), dl = median(loss_days);
    if (dw > 0) ratio = dl / dw;
  }
  const std::optional<double> div_share =
      realized > 0 && dividends > 0 ? std::optional(dividends / (realized + dividends)) : std::nullopt;
  const bool losers_longer = ratio && *ratio >= LONGER;
  const bool winners_longer = ratio && *ratio > 0 && 1 / *ratio >= LONGER;
  const std::vector<std::pair<const char*, bool>> habit = {
      {"takes_profit_early", take && *take < EARLY_PROFIT},
      {"lets_winners_run", take && *take >= RUN_PROFIT},
      {"cuts_losses_early", cut && *cut > EARLY_LOSS},
      {"sits_through_drops", cut && *cut <= DEEP_LOSS},
      {"holds_losers_longer", losers_longer},
      {"holds_winners_longer", winners_longer},
      {"regular_buyer", buy_months.size() >= REGULAR_MONTHS},
      {"dividend_collector", div_share && *div_share >= DIVIDEND_SHARE}};
  json habits = json::array();
  for (const auto& [code, holds] : habit)
    if (holds && habits.size() < MAX_HABITS) habits.push_back(code);
  json longer = nullptr;
  if (losers_longer)
    longer = {{"side", "losers"}, {"times", *ratio}};
  else if (winners_longer)
    longer = {{"side", "winners"}, {"times", 1 / *ratio}};
  json step = nullptr;
  for (size_t i = 0; i < STEPS.size(); ++i)
    if (STEPS[i] == prof) step = i;
  std::vector<json> pts(points.begin(), points.end());
  std::stable_sort(pts.begin(), pts.end(),
                   [](const json& a, const json& b) { return a["date"].get<std::string>() < b["date"].get<std::string>(); });
  auto opt = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  return json{{"profile", prof},
              {"step", step},
              {"h_days", opt(h)},
              {"sold_share", share},
              {"first", *first},
              {"start", start.empty() ? json(nullptr) : json(start)},
              {"end", end},
              {"sales", pts.size()},
              {"take_profit", opt(take)},
              {"wins", win_pct.size()},
              {"cut_loss", opt(cut)},
              {"losses", loss_pct.size()},
              {"longer", longer},
              {"buy_months", buy_months.size()},
              {"months", months},
              {"dividend_share", opt(div_share)},
              {"habits", habits},
              {"points", pts}};
}

json periods(db::Conn& conn, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  json p = profile(conn, today);
  if (p.is_null()) return nullptr;
  const std::string s = checks::iso(checks::add_months(today, -12));
  p["last12"] = p["first"].get<std::string>() <= s ? profile(conn, today, s) : json(nullptr);
  return p;
}

json year(db::Conn& conn, int y, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  const int ty = static_cast<int>(today.year());
  if (y > ty || y < 1) return nullptr;
  char start[32], end[32];
  std::snprintf(start, sizeof start, "%04d-01-01", y);
  std::snprintf(end, sizeof end, "%04d-12-31", y);
  json p = profile(conn, today, start, y < ty ? std::string(end) : checks::iso(today));
  if (p.is_null() || p.value("profile", "") == "too_early") return nullptr;
  return p;
}

}  // namespace soldprofile

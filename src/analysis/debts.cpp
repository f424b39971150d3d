#include "analysis/debts.hpp"

#include <chrono>
#include <cmath>
#include <set>
#include <string>

#include "valuation/calc.hpp"
#include "valuation/calc_nb.hpp"

namespace debts {

namespace {

using namespace std::chrono;
using checks::Day;

constexpr double PAID_OFF = 0.005;

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string text(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }
int due_day_of(const json& d) {
  const json& v = d.value("due_day", json(nullptr));
  if (v.is_number()) return v.get<int>();
  if (v.is_string() && !v.get<std::string>().empty()) return std::atoi(v.get<std::string>().c_str());
  return 0;
}
bool amortized(const json& d) { return !(d["kind"].is_string() && d["kind"].get<std::string>() == "card"); }

// Whole months from a to b, counted towards zero.
int months(Day a, Day b) {
  int m = (int(b.year()) - int(a.year())) * 12 + int(unsigned(b.month())) - int(unsigned(a.month()));
  if (b >= a && unsigned(b.day()) < unsigned(a.day())) --m;
  if (b < a && unsigned(b.day()) > unsigned(a.day())) ++m;
  return m;
}

// The payment day of month (y, m): due_day, or the month's last day.
Day due_in(int due, year y, month m) {
  const unsigned end = unsigned(year_month_day_last{y, month_day_last{m}}.day());
  return y / m / day{std::min<unsigned>(static_cast<unsigned>(due), end)};
}

// Payment days after a, up to and including b (a <= b).
int dues_after(int due, Day a, Day b) {
  int n = (int(b.year()) - int(a.year())) * 12 + int(unsigned(b.month())) - int(unsigned(a.month())) + 1;
  if (due_in(due, a.year(), a.month()) <= a) --n;
  if (due_in(due, b.year(), b.month()) > b) --n;
  return std::max(n, 0);
}

int steps(const json& d, Day a, Day dy) {
  const int due = due_day_of(d);
  if (due <= 0) return months(a, dy);
  return dy >= a ? dues_after(due, a, dy) : -dues_after(due, dy, a);
}

double back(double b, double r, double p, int k) {
  for (int i = 0; i < k; ++i) b = (b + p) / (1 + r);
  return b;
}

// Payments on or after the balance date, dated after lo and up to hi.
double paid_in(const json& d, const std::string& lo, const std::string& hi) {
  const std::string as_of = text(d["as_of"]);
  double s = 0.0;
  for (const auto& p : d["payments"]) {
    const std::string x = text(p["date"]);
    if (x >= as_of && x > lo && x <= hi) s += num(p["amount"]);
  }
  return s;
}

double paid_since(const json& d, const std::string& upto) {
  const std::string as_of = text(d["as_of"]);
  double s = 0.0;
  for (const auto& p : d["payments"]) {
    const std::string x = text(p["date"]);
    if (x >= as_of && x <= upto) s += num(p["amount"]);
  }
  return s;
}

std::optional<int> months_left(const json& d, double b) {
  const double p = num(d["payment"]);
  if (!amortized(d) || p <= 0 || b <= 0) return b > 0 ? std::nullopt : std::optional<int>(0);
  const double r = num(d["rate"]) / 12;
  if (r <= 0) return static_cast<int>(std::ceil(b / p));
  if (p <= b * r) return std::nullopt;
  return static_cast<int>(std::ceil(-std::log(1 - b * r / p) / std::log(1 + r)));
}

// A loan with payments recorded since its balance date: months counted from
// the balance date, each month's recorded payments in place of the plan's.
double with_payments(const json& d, Day dy) {
  const Day a = checks::day(text(d["as_of"]));
  const int M = months(a, dy);
  const double r = num(d["rate"]) / 12, p = num(d["payment"]), bal = num(d["balance"]);
  if (M < 0) return r > 0 ? back(bal, r, p, -M) : bal + p * -M;
  const std::string as_of = checks::iso(a), iso = checks::iso(dy);
  std::vector<Day> ends = {a};
  int k0 = -1, k1 = 0;
  double on_day = 0.0;
  for (const auto& pay : d["payments"]) {
    const std::string x = text(pay["date"]);
    if (x < as_of) continue;
    if (x == as_of && x <= iso) on_day += num(pay["amount"]);
    const Day xd = checks::day(x);
    size_t i = 0;
    while (xd > ends[i]) {
      ++i;
      if (i == ends.size()) ends.push_back(checks::add_months(a, static_cast<int>(i)));
    }
    const int k = static_cast<int>(i);
    k0 = k0 < 0 ? k : std::min(k0, k);
    k1 = std::max(k1, k);
  }
  k0 = std::max(k0, 1);
  double b = std::max(bal - on_day, 0.0);
  for (int i = 1; i <= M; ++i) {
    if (b <= PAID_OFF) return 0.0;
    const double pay = k0 <= i && i <= k1 ? paid_in(d, checks::iso(checks::add_months(a, i - 1)),
                                                    checks::iso(checks::add_months(a, i)))
                                          : p;
    b = std::max(b * (1 + r) - pay, 0.0);
  }
  return std::max(b - paid_in(d, checks::iso(checks::add_months(a, M)), iso), 0.0);
}

}  // namespace

double balance_on(const json& d, Day dy) {
  const std::string iso = checks::iso(dy);
  if (!amortized(d) && d.contains("statements") && !d["statements"].empty()) {
    const json* in_force = nullptr;
    for (const auto& s : d["statements"])
      if (text(s["closing"]) <= iso) in_force = &s;
    if (!in_force) return 0.0;
    const std::string closing = text((*in_force)["closing"]);
    double paid = 0.0;
    for (const auto& p : d["payments"]) {
      const std::string x = text(p["date"]);
      if (x >= closing && x <= iso) paid += num(p["amount"]);
    }
    return std::max(num((*in_force)["amount"]) - paid, 0.0);
  }
  const std::string start = text(d["start"]).empty() ? text(d["as_of"]) : text(d["start"]);
  if (iso < start) return 0.0;
  const double bal = num(d["balance"]), p = num(d["payment"]);
  if (!amortized(d) || p <= 0) return std::max(bal - paid_since(d, iso), 0.0);
  const std::string as_of = text(d["as_of"]);
  for (const auto& pay : d["payments"])
    if (text(pay["date"]) >= as_of) return with_payments(d, dy);
  const int m = steps(d, checks::day(as_of), dy);
  const double r = num(d["rate"]) / 12;
  if (m == 0) return bal;
  if (m > 0 && r <= 0) return std::max(bal - p * m, 0.0);
  if (m > 0) {
    auto left = months_left(d, bal);
    if (left && m >= *left) return 0.0;
    const double g = std::pow(1 + r, m);
    return std::max(bal * g - p * (g - 1) / r, 0.0);
  }
  return r <= 0 ? bal + p * -m : back(bal, r, p, -m);
}

json rows(db::Conn& conn) {
  json out = json::array();
  for (const auto& r : conn.all("SELECT * FROM debts ORDER BY id")) {
    json d = r.object();
    json pays = json::array();
    conn.each("SELECT * FROM debt_payments WHERE debt_id=? ORDER BY date, id", {r["id"]},
              [&](const db::Row& p) { pays.push_back(p.object()); });
    d["payments"] = std::move(pays);
    if (r.str("kind") == "card") {
      json st = json::array();
      conn.each("SELECT * FROM debt_statements WHERE debt_id=? ORDER BY closing, id", {r["id"]},
                [&](const db::Row& s) { st.push_back(s.object()); });
      d["statements"] = std::move(st);
    }
    out.push_back(std::move(d));
  }
  return out;
}

json totals(db::Conn& conn, std::optional<Day> today) {
  const Day t = today ? *today : checks::today();
  const std::string iso = checks::iso(t);
  const calc::FxSnapshot fx = calc::fx(conn);
  // Debts of a property stay out of net worth while real estate does not count.
  std::set<int64_t> outside;
  if (!calc::nb::realestate_counted(conn))
    conn.each("SELECT id FROM debts WHERE property_id IS NOT NULL", {},
              [&](const db::Row& r) { outside.insert(r.integer("id")); });
  double owed = 0.0, monthly = 0.0;
  const json ds = rows(conn);
  for (const auto& d : ds) {
    const double now = balance_on(d, t);
    const double rate = calc::rate(fx, d["currency"].is_string() ? d["currency"].get<std::string>() : "TRY");
    if (!outside.count(d["id"].get<int64_t>())) owed += now * rate;
    const std::string start = text(d["start"]);
    if (now > PAID_OFF && (start.empty() || start <= iso)) monthly += num(d["payment"]) * rate;
  }
  return json{{"total_try", owed},
              {"total_usd", owed / fx.usdtry},
              {"monthly_try", monthly},
              {"monthly_usd", monthly / fx.usdtry},
              {"count", ds.size()}};
}

}  // namespace debts

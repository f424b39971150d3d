// Debts: their records, what they owed on a day, and payment days.
#include "ledger/debts.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/checks.hpp"
#include "text/i18n.hpp"

namespace debts {

namespace {

using checks::Day;
using std::chrono::sys_days;

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string day10(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }

// Payments dated on or after the balance date.
std::vector<const json*> since(const json& d) {
  std::vector<const json*> out;
  std::string a = day10(d["as_of"]);
  for (const auto& p : d["payments"])
    if (day10(p["date"]) >= a) out.push_back(&p);
  return out;
}
// Sum of those dated after `lo` up to and including `hi`.
double paid_in(const json& d, const std::string& lo, const std::string& hi) {
  double s = 0;
  for (const json* p : since(d)) {
    std::string x = day10((*p)["date"]);
    if (x > lo && x <= hi) s += num((*p)["amount"]);
  }
  return s;
}

int ymi(const Day& x) { return static_cast<int>(x.year()) * 12 + static_cast<int>(static_cast<unsigned>(x.month())); }
unsigned dom(const Day& x) { return static_cast<unsigned>(x.day()); }

int months(const Day& a, const Day& b) { return months_between(a, b); }
// The payment day of the month of `x`.
Day due_in(int due, const Day& x) { return debts::due_in(due, x.year(), x.month()); }
// Payment days after a, up to and including b (a <= b).
int dues_after(int due, const Day& a, const Day& b) {
  int n = ymi(b) - ymi(a) + 1;
  if (due_in(due, a) <= a) --n;
  if (due_in(due, b) > b) --n;
  return std::max(n, 0);
}
int steps(const json& d, const Day& a, const Day& day) {
  int due = due_day(d);
  if (due <= 0) return months(a, day);
  return day >= a ? dues_after(due, a, day) : -dues_after(due, day, a);
}
double back(double b, double r, double p, int k) {
  for (int i = 0; i < k; ++i) b = (b + p) / (1 + r);
  return b;
}

double with_payments(const json& d, const Day& day) {
  const Day a = checks::day(day10(d["as_of"]));
  const int m = months(a, day);
  const double r = num(d["rate"]) / 12, p = num(d["payment"]), b0 = num(d["balance"]);
  const std::string iso = checks::iso(day), a_iso = checks::iso(a);
  if (m < 0) return r > 0 ? back(b0, r, p, -m) : b0 + p * -m;
  auto end = [&](int i) { return checks::iso(checks::add_months(a, i)); };
  // The month each payment since the balance date falls in (0: on the date).
  int k0 = -1, k1 = 0;
  for (const json* pay : since(d)) {
    std::string x = day10((*pay)["date"]);
    int i = 0;
    while (x > end(i)) ++i;
    k0 = k0 < 0 ? i : std::min(k0, i);
    k1 = std::max(k1, i);
  }
  k0 = std::max(k0, 1);
  double b = b0;
  for (const json* pay : since(d))
    if (day10((*pay)["date"]) == a_iso && a_iso <= iso) b -= num((*pay)["amount"]);
  b = std::max(b, 0.0);
  for (int i = 1; i <= m; ++i) {
    if (b <= PAID_OFF) return 0.0;
    double paid = (k0 <= i && i <= k1) ? paid_in(d, end(i - 1), end(i)) : p;
    b = std::max(b * (1 + r) - paid, 0.0);
  }
  return std::max(b - paid_in(d, end(m), iso), 0.0);
}

}  // namespace

std::string kind_label(std::string_view kind) {
  for (const auto& [k, label] : KINDS)
    if (k == kind) return i18n::t(label);
  return i18n::t("Loan");
}

bool amortized(const json& d) {
  std::string k = d.value("kind", json(nullptr)).is_string() ? d["kind"].get<std::string>() : "";
  return std::find(AMORTIZED.begin(), AMORTIZED.end(), k) != AMORTIZED.end();
}

int due_day(const json& d) {
  const json& v = d.value("due_day", json(nullptr));
  return v.is_number() ? v.get<int>() : 0;
}

int months_between(const Day& a, const Day& b) {
  int m = ymi(b) - ymi(a);
  if (b >= a && dom(b) < dom(a)) --m;
  if (b < a && dom(b) > dom(a)) ++m;
  return m;
}

double paid_since(const json& d, std::optional<std::string> day) {
  double s = 0;
  for (const json* p : since(d))
    if (!day || day10((*p)["date"]) <= day->substr(0, 10)) s += num((*p)["amount"]);
  return s;
}

bool any_since(const json& d) { return !since(d).empty(); }

Day due_in(int dd, std::chrono::year y, std::chrono::month m) {
  const Day last = y / m / std::chrono::last;
  unsigned d = std::min(static_cast<unsigned>(std::max(dd, 1)), static_cast<unsigned>(last.day()));
  return Day(y, m, std::chrono::day(d));
}

Day next_due(int dd, const Day& from) {
  for (int i = 0; i < 2; ++i) {
    const auto ym = from.year() / from.month() + std::chrono::months(i);
    const Day d = due_in(dd, ym.year(), ym.month());
    if (std::chrono::sys_days(d) >= std::chrono::sys_days(from)) return d;
  }
  return from;  // not reached: next month's day always lies ahead
}

Day prev_due(const json& d, const Day& today) {
  const int dd = due_day(d);
  for (int i = 0; i < 2; ++i) {
    const auto ym = today.year() / today.month() - std::chrono::months(i);
    const Day x = due_in(dd, ym.year(), ym.month());
    if (std::chrono::sys_days(x) < std::chrono::sys_days(today)) return x;
  }
  return today;  // not reached
}

bool cycle_paid(const json& d, const Day& due, int late) {
  using std::chrono::days;
  const std::string lo = checks::iso(Day(sys_days(checks::add_months(due, -1)) + days(late)));
  const std::string hi = checks::iso(Day(sys_days(due) + days(late)));
  if (!d.contains("payments") || !d["payments"].is_array()) return false;
  for (const auto& p : d["payments"]) {
    const std::string x = day10(p["date"]);
    if (lo < x && x <= hi) return true;
  }
  return false;
}

std::optional<int> pay_day_hint(const json& d, size_t n) {
  const int dd = due_day(d);
  if (!amortized(d) || dd <= 0) return std::nullopt;
  const json& ps = d.value("payments", json::array());
  if (!ps.is_array() || ps.size() < n || n == 0) return std::nullopt;
  std::vector<Day> last;
  for (size_t i = ps.size() - n; i < ps.size(); ++i) last.push_back(checks::day(day10(ps[i]["date"])));
  unsigned top = 0;
  for (const Day& x : last) top = std::max(top, dom(x));
  for (const Day& x : last) {
    const unsigned end = unsigned((x.year() / x.month() / std::chrono::last).day());
    if (dom(x) != top && !(dom(x) == end && end < top)) return std::nullopt;
  }
  if (static_cast<int>(top) == dd) return std::nullopt;
  return static_cast<int>(top);
}

std::optional<std::vector<Due>> plan_dues(const json& d, const Day& today, std::optional<double> now) {
  const int dd = due_day(d);
  const double p = num(d["payment"]);
  if (!amortized(d) || dd <= 0 || p == 0) return std::nullopt;
  double b = now ? *now : balance_on(d, checks::iso(today));
  const double r = num(d["rate"]) / 12;
  std::vector<Due> out;
  if (b <= PAID_OFF) return out;
  json copy = d;
  copy["balance"] = b;
  const std::optional<long> n = months_left(copy);
  if (!n) return std::nullopt;
  Day due = next_due(dd, today);
  if (cycle_paid(d, due)) due = next_due(dd, Day(sys_days(due) + std::chrono::days(1)));
  for (long i = 0; i < *n; ++i) {
    const double amount = std::min(p, b * (1 + r));
    b = std::max(b * (1 + r) - amount, 0.0);
    out.emplace_back(due, amount, b);
    due = next_due(dd, Day(sys_days(due) + std::chrono::days(1)));
  }
  return out;
}

std::vector<json> rows(db::Conn& conn) {
  std::map<int64_t, json> pays, stmts;
  conn.each("SELECT p.*, t.account_id AS from_id, b.label AS from_name FROM debt_payments p "
            "LEFT JOIN account_tx t ON t.id=p.tx_id LEFT JOIN balances b ON b.id=t.account_id ORDER BY p.date, p.id",
            {}, [&](const db::Row& r) {
    auto& l = pays[r.integer("debt_id")];
    if (l.is_null()) l = json::array();
    l.push_back(r.object());
  });
  conn.each("SELECT * FROM debt_statements ORDER BY closing, id", {}, [&](const db::Row& r) {
    auto& l = stmts[r.integer("debt_id")];
    if (l.is_null()) l = json::array();
    l.push_back(r.object());
  });
  std::vector<json> out;
  conn.each("SELECT * FROM debts ORDER BY id", {}, [&](const db::Row& r) {
    json d = r.object();
    int64_t id = r.integer("id");
    d["payments"] = pays.count(id) ? pays[id] : json::array();
    if (r.str("kind") == "card") d["statements"] = stmts.count(id) ? stmts[id] : json::array();
    out.push_back(std::move(d));
  });
  return out;
}

json row(db::Conn& conn, int64_t id) {
  for (auto& d : rows(conn))
    if (d["id"].is_number_integer() && d["id"].get<int64_t>() == id) return std::move(d);
  throw checks::Refusal(i18n::t("Debt not found"));
}

std::optional<long> months_left(const json& d) {
  double b = num(d["balance"]), p = num(d["payment"]), r = num(d["rate"]) / 12;
  if (!amortized(d) || p == 0 || b <= 0) {
    if (b > 0) return std::nullopt;
    return 0;
  }
  if (r <= 0) return static_cast<long>(std::ceil(b / p));
  if (p <= b * r) return std::nullopt;
  return static_cast<long>(std::ceil(-std::log(1 - b * r / p) / std::log(1 + r)));
}

double balance_on(const json& d, std::string_view day_text) {
  const std::string iso(day_text.substr(0, 10));
  const Day day = checks::day(iso);
  const json& st = d.value("statements", json(nullptr));
  if (d.value("kind", json(nullptr)) == "card" && st.is_array() && !st.empty()) {
    const json* now = nullptr;
    for (const auto& s : st)
      if (day10(s["closing"]) <= iso) now = &s;
    if (!now) return 0.0;
    std::string closing = day10((*now)["closing"]);
    double paid = 0;
    for (const auto& p : d["payments"]) {
      std::string x = day10(p["date"]);
      if (x >= closing && x <= iso) paid += num(p["amount"]);
    }
    return std::max(num((*now)["amount"]) - paid, 0.0);
  }
  std::string start = day10(d.value("start", json(nullptr)));
  if (iso < (start.empty() ? day10(d["as_of"]) : start)) return 0.0;
  const double b0 = num(d["balance"]), p = num(d["payment"]);
  if (!amortized(d) || p == 0) return std::max(b0 - paid_since(d, iso), 0.0);
  if (!since(d).empty()) return with_payments(d, day);
  const int m = steps(d, checks::day(day10(d["as_of"])), day);
  const double r = num(d["rate"]) / 12;
  if (m == 0) return b0;
  if (m > 0 && r <= 0) return std::max(b0 - p * m, 0.0);
  if (m > 0) {
    auto left = months_left(d);
    if (left && m >= *left) return 0.0;
    double g = std::pow(1 + r, m);
    return std::max(b0 * g - p * (g - 1) / r, 0.0);
  }
  return r <= 0 ? b0 + p * -m : back(b0, r, p, -m);
}

std::pair<double, double> total_on(const fxrates::Rates& rates, const std::vector<json>& ds, std::string_view day) {
  double lira = 0, usd = 0;
  std::string d10(day.substr(0, 10));
  for (const auto& d : ds) {
    double owed = balance_on(d, d10);
    if (owed == 0) continue;
    auto b = rates.both(owed, d.value("currency", json(nullptr)).is_string() ? d["currency"].get<std::string>() : "TRY",
                        d10);
    lira += b.lira;
    usd += b.usd;
  }
  return {lira, usd};
}

}  // namespace debts

namespace realestate {

using json = db::json;

bool counted(db::Conn& conn) {
  auto v = db::get_setting(conn, "realestate_nw");
  if (!v || v->empty()) return true;
  json j = json::parse(*v, nullptr, false);
  if (j.is_discarded()) return *v != "off";
  return !(j.is_string() && j.get<std::string>() == "off");
}

std::vector<int64_t> outside_debts(db::Conn& conn) {
  std::vector<int64_t> out;
  if (counted(conn)) return out;
  conn.each(
      "SELECT id FROM debts WHERE property_id IN (SELECT id FROM balances WHERE bucket='PROPERTY') ORDER BY id", {},
      [&](const db::Row& r) { out.push_back(r.integer("id")); });
  return out;
}

}  // namespace realestate

#include "analysis/debts.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace debts {

namespace {

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string text(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }

// Days a payment may come late and still count for its own due date.
constexpr int LATE = 10;

int64_t int_of(const json& v) { return v.is_number() ? static_cast<int64_t>(v.get<double>()) : 0; }

checks::Day plus_days(const checks::Day& d, int n) {
  return checks::Day(std::chrono::sys_days(d) + std::chrono::days(n));
}

// The next day on or after `from` that falls on payment day `dd`, on the
// month's last day when the month is shorter.
checks::Day next_due(int dd, const checks::Day& from) {
  for (int i = 0; i < 2; ++i) {
    const auto ym = from.year() / from.month() + std::chrono::months(i);
    const checks::Day last = ym / std::chrono::last;
    const checks::Day d = static_cast<unsigned>(dd) >= unsigned(last.day()) ? last : checks::Day(ym / std::chrono::day(dd));
    if (std::chrono::sys_days(d) >= std::chrono::sys_days(from)) return d;
  }
  return from;  // not reached: next month's day always lies ahead
}

// Whether a payment falls in the cycle that `due` closes.
bool cycle_paid(const json& d, const checks::Day& due) {
  const std::string lo = checks::iso(plus_days(checks::add_months(due, -1), LATE));
  const std::string hi = checks::iso(plus_days(due, LATE));
  if (!d.contains("payments") || !d["payments"].is_array()) return false;
  for (const auto& p : d["payments"]) {
    const std::string day = text(p["date"]);
    if (lo < day && day <= hi) return true;
  }
  return false;
}

std::string kind_label(std::string_view kind) {
  if (kind == "card") return i18n::t("Credit card");
  if (kind == "car") return i18n::t("Car loan");
  if (kind == "mortgage") return i18n::t("Mortgage");
  if (kind == "other") return i18n::t("Other debt");
  return i18n::t("Loan");
}

}  // namespace

json card(db::Conn& conn, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  const std::string iso = checks::iso(today);
  const std::vector<json> ds = rows(conn);
  if (ds.empty()) return nullptr;
  const calc::FxSnapshot fx = calc::fx(conn);
  const std::vector<int64_t> left_out = realestate::outside_debts(conn);
  const std::set<int64_t> outside(left_out.begin(), left_out.end());
  json out = totals(conn, today);
  std::vector<json> next;
  int64_t no_day = 0;
  double outside_try = 0.0;
  for (const auto& d : ds) {
    const double now = balance_on(d, iso);
    const std::string cur = d["currency"].is_string() ? d["currency"].get<std::string>() : "TRY";
    if (outside.count(d["id"].get<int64_t>())) outside_try += now * calc::rate(fx, cur);
    const int64_t dd = int_of(d.value("due_day", json(nullptr)));
    const std::string start = text(d["start"]);
    // A debt that has not started owes nothing yet.
    const bool started = start.empty() || start <= iso;
    if (dd <= 0) {
      if (now > PAID_OFF && started) ++no_day;
      continue;
    }
    if (now <= PAID_OFF || !started) continue;
    const std::string kind = d["kind"].is_string() ? d["kind"].get<std::string>() : "loan";
    const bool is_card = kind == "card";
    double amount = is_card ? now : num(d["payment"]);
    std::optional<checks::Day> date;
    if (is_card) {
      // A statement due date that went by unpaid, up to LATE days ago; else
      // the entered due date while it lies ahead; else the next payment day.
      const std::string due = text(d.value("due_date", json(nullptr)));
      if (!due.empty() && due < iso && due >= checks::iso(plus_days(today, -LATE)))
        date = checks::day(due);
      else if (!due.empty() && due >= iso)
        date = checks::day(due);
      else
        date = next_due(static_cast<int>(dd), today);
    } else {
      date = next_due(static_cast<int>(dd), today);
      if (cycle_paid(d, *date)) date = next_due(static_cast<int>(dd), plus_days(*date, 1));
    }
    amount = std::min(amount, now);
    if (amount == 0.0) continue;
    const std::string name = d["name"].is_string() ? d["name"].get<std::string>() : "";
    next.push_back(json{{"id", d["id"]},
                        {"name", name.empty() ? kind_label(kind) : name},
                        {"kind", kind},
                        {"date", checks::iso(*date)},
                        {"amount", amount},
                        {"currency", cur},
                        {"overdue", checks::iso(*date) < iso}});
  }
  std::stable_sort(next.begin(), next.end(), [](const json& a, const json& b) {
    return a["date"].get<std::string>() < b["date"].get<std::string>();
  });
  out["next"] = next.empty() ? json(nullptr) : next.front();
  out["no_day"] = no_day;
  if (outside_try != 0.0) {
    out["outside_try"] = outside_try;
    out["outside_usd"] = outside_try / fx.usdtry;
  }
  return out;
}

json totals(db::Conn& conn, std::optional<checks::Day> today) {
  const std::string iso = checks::iso(today ? *today : checks::today());
  const calc::FxSnapshot fx = calc::fx(conn);
  const std::vector<int64_t> left_out = realestate::outside_debts(conn);
  const std::set<int64_t> outside(left_out.begin(), left_out.end());
  double owed = 0.0, monthly = 0.0;
  const std::vector<json> ds = rows(conn);
  for (const auto& d : ds) {
    const double now = balance_on(d, iso);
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

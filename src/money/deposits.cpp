#include "money/deposits.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace deposits {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string day10(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }
int between(const checks::Day& a, const checks::Day& b) { return static_cast<int>((sys_days(b) - sys_days(a)).count()); }

// The amount that earns nothing: never below 0, 0 when unreadable.
double free_of(const db::Row& t) { return t.has("free") ? std::max(0.0, num(t["free"])) : 0.0; }
bool daily_of(const db::Row& t) { return t.has("daily") && num(t["daily"]) != 0.0; }

// The same day a month on; the month's last day when it lacks that day.
checks::Day month_on(const checks::Day& d) {
  const auto ym = d.year() / d.month() + std::chrono::months(1);
  const checks::Day last = ym / std::chrono::last;
  return d.day() > last.day() ? last : checks::Day(ym / d.day());
}

// Gross interest from `start` up to `upto` (that day not included): each
// day's closing balance above `free` earns rate / 365. A daily account also
// earns on the net interest of the days before.
double accrued(db::Conn& conn, int64_t id, double rate, const checks::Day& start, const checks::Day& upto,
               double free, bool daily, double wh) {
  if (between(start, upto) <= 0) return 0.0;
  std::map<std::string, double> moves;
  double opening = 0.0;
  const std::string s0 = checks::iso(start);
  conn.each("SELECT date, amount FROM account_tx WHERE account_id=? ORDER BY date, id", {id},
            [&](const db::Row& r) {
              const std::string d = day10(r["date"]);
              if (d < s0)
                opening += r.num("amount");
              else
                moves[d] += r.num("amount");
            });
  double bal = opening, gross = 0.0, net_kept = 0.0;
  auto mi = moves.begin();
  for (sys_days d = sys_days(start); d < sys_days(upto); d += days(1)) {
    const std::string iso = checks::iso(checks::Day(d));
    while (mi != moves.end() && mi->first <= iso) bal += (mi++)->second;
    const double base = bal + (daily ? net_kept : 0.0);
    const double i = std::max(0.0, base - free) * rate / 365.0;
    gross += i;
    net_kept += i * (1 - wh);
  }
  return gross;
}

// Interest the person entered by hand for the period, from a week before
// maturity on; null when there is none.
json booked(db::Conn& conn, int64_t id, const checks::Day& maturity) {
  const std::string from = checks::iso(checks::Day(sys_days(maturity) - days(7)));
  auto r = conn.one(
      "SELECT MAX(date) AS date, SUM(amount) AS net, SUM(COALESCE(gross, amount)) AS gross, COUNT(*) AS n "
      "FROM account_tx WHERE account_id=? AND kind='interest' AND date>=? "
      "AND COALESCE(note,'') NOT LIKE '%confirmed by you'",
      {id, from});
  if (!r || r->num("n") == 0) return nullptr;
  return json{{"date", day10((*r)["date"])}, {"net", (*r)["net"]}, {"gross", (*r)["gross"]}, {"count", (*r)["n"]}};
}

}  // namespace

json status(db::Conn& conn, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  const std::string today_iso = checks::iso(today);
  json out = json::array();
  std::vector<db::Row> terms;
  conn.each(
      "SELECT t.*, b.bucket, b.label, b.currency, b.amount FROM deposit_terms t JOIN balances b ON b.id=t.account_id "
      "WHERE t.enabled=1 ORDER BY t.maturity",
      {}, [&](const db::Row& r) { terms.push_back(r); });
  for (const auto& t : terms) {
    const int64_t id = t["account_id"].get<int64_t>();
    const checks::Day start = checks::day(t["start"]);
    const checks::Day maturity = checks::day(t["maturity"]);
    const bool matured = sys_days(today) >= sys_days(maturity);
    const double rate = num(t["rate"]);
    const double wh = num(t["withholding"]);
    const double free = free_of(t);
    const bool daily = daily_of(t);
    const double balance = num(t["amount"]);
    const checks::Day upto = matured ? maturity : today;
    const double acc = accrued(conn, id, rate, start, upto, free, daily, wh);
    const double earned = acc * (1 - wh);
    double rest = 0.0;
    if (!matured)
      rest = std::max(0.0, balance + (daily ? earned : 0.0) - free) * rate / 365.0 * between(today, maturity);
    const double gross = acc + rest;
    const bool renews = num(t["renews"]) != 0.0 || daily;
    json next = nullptr;
    if (renews) {
      const checks::Day nm = daily ? month_on(maturity) : checks::Day(sys_days(maturity) + days(between(start, maturity)));
      next = json{{"start", checks::iso(maturity)}, {"maturity", checks::iso(nm)}, {"rate", t["rate"]}, {"withholding", wh}};
    }
    out.push_back(json{{"account_id", id},
                       {"label", t["label"]},
                       {"account_type", t["bucket"]},
                       {"currency", t["currency"]},
                       {"balance", t["amount"]},
                       {"rate", t["rate"]},
                       {"withholding_rate", wh},
                       {"start", t["start"]},
                       {"maturity", t["maturity"]},
                       {"days", between(start, maturity)},
                       {"days_left", std::max(0, between(today, maturity))},
                       {"matured", matured},
                       {"accrued_gross", acc},
                       {"earned", earned},
                       {"gross", gross},
                       {"withholding", gross * wh},
                       {"net", gross * (1 - wh)},
                       {"snoozed", t["snooze"].is_string() && t.str("snooze") > today_iso},
                       {"booked", matured ? booked(conn, id, maturity) : json(nullptr)},
                       {"renews", renews},
                       {"next", next},
                       {"free", free},
                       {"daily", daily}});
  }
  return out;
}

}  // namespace deposits

// What each deposit has earned so far and what its period will pay, for the
// holdings page; the interest itself is worked out by the day-by-day walk.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "money/deposits.hpp"

namespace deposits {

namespace {

using json = db::json;
using std::chrono::days;
using std::chrono::sys_days;

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string day10(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }
int between(const Day& a, const Day& b) { return static_cast<int>((sys_days(b) - sys_days(a)).count()); }

// The same day a month on; the month's last day when it lacks that day.
Day month_on(const Day& d) {
  const auto ym = d.year() / d.month() + std::chrono::months(1);
  const Day last = ym / std::chrono::last;
  return d.day() > last.day() ? last : Day(ym / d.day());
}

// Interest the person entered by hand for the period, from a week before
// maturity on; null when there is none.
json booked(db::Conn& conn, int64_t id, const std::string& start, const Day& maturity) {
  const std::string from = checks::iso(Day(sys_days(maturity) - days(7)));
  auto r = conn.one(
      "SELECT MAX(date) AS date, SUM(amount) AS net, SUM(COALESCE(gross, amount)) AS gross, COUNT(*) AS n "
      "FROM account_tx WHERE account_id=? AND kind='interest' AND date>=? AND date>? "
      "AND COALESCE(note,'') NOT LIKE '%confirmed by you'",
      {id, from, start});
  if (!r || r->num("n") == 0) return nullptr;
  return json{{"date", day10((*r)["date"])}, {"net", (*r)["net"]}, {"gross", (*r)["gross"]}, {"count", (*r)["n"]}};
}

}  // namespace

json status(db::Conn& conn, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  const std::string today_iso = checks::iso(today);
  json out = json::array();
  std::vector<db::Row> rows;
  conn.each(
      "SELECT t.*, b.bucket, b.label, b.currency, b.amount FROM deposit_terms t JOIN balances b ON b.id=t.account_id "
      "WHERE t.enabled=1 ORDER BY t.maturity",
      {}, [&](const db::Row& r) { rows.push_back(r); });
  for (const auto& r : rows) {
    const Terms t = terms_of(r);
    const Day start = checks::day(r["start"]);
    const Day maturity = checks::day(r["maturity"]);
    const bool matured = sys_days(today) >= sys_days(maturity);
    const double wh = t.withholding;
    const double balance = num(r["amount"]);
    const Day upto = matured ? maturity : today;
    const Book book(conn, t.account_id);
    const double acc = t.daily ? compounded(book, t, upto).first : accrued(book, t.rate, start, upto, t.free);
    const double earned = earned_on(book, t, today, false);
    double rest = 0.0;
    if (!matured)
      rest = std::max(0.0, balance + (t.daily ? earned_on(book, t, today, true) : 0.0) - t.free) * t.rate / YEAR *
             between(today, maturity);
    const double gross = acc + rest;
    const bool renews = t.renews || t.daily;
    json next = nullptr;
    if (renews) {
      const Day nm = t.daily ? month_on(maturity) : Day(sys_days(maturity) + days(between(start, maturity)));
      next = json{{"start", checks::iso(maturity)}, {"maturity", checks::iso(nm)}, {"rate", r["rate"]}, {"withholding", wh}};
    }
    out.push_back(json{{"account_id", t.account_id},
                       {"label", r["label"]},
                       {"account_type", r["bucket"]},
                       {"currency", r["currency"]},
                       {"balance", r["amount"]},
                       {"rate", r["rate"]},
                       {"withholding_rate", wh},
                       {"start", r["start"]},
                       {"maturity", r["maturity"]},
                       {"days", between(start, maturity)},
                       {"days_left", std::max(0, between(today, maturity))},
                       {"matured", matured},
                       {"accrued_gross", acc},
                       {"earned", earned},
                       {"gross", gross},
                       {"withholding", gross * wh},
                       {"net", gross * (1 - wh)},
                       {"snoozed", r["snooze"].is_string() && r.str("snooze") > today_iso},
                       {"booked", matured ? booked(conn, t.account_id, t.start.substr(0, 10), maturity) : json(nullptr)},
                       {"renews", renews},
                       {"next", next},
                       {"free", t.free},
                       {"daily", t.daily}});
  }
  return out;
}

}  // namespace deposits

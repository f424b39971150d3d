#include "money/deposits.hpp"

#include <algorithm>
#include <chrono>

#include "core/regex.hpp"

namespace deposits {

namespace {

using std::chrono::sys_days;

int64_t days_between(Day a, Day b) { return (sys_days(b) - sys_days(a)).count(); }

Day plus_days(Day d, int64_t n) { return Day(sys_days(d) + std::chrono::days(n)); }

std::string_view head10(std::string_view s) { return s.substr(0, std::min<size_t>(10, s.size())); }

double keep_of(const Terms& t) { return 1.0 - t.withholding; }

}  // namespace

Terms terms_of(const db::Row& r) {
  Terms t;
  t.account_id = r.integer("account_id");
  t.start = r.str("start");
  t.maturity = r.str("maturity");
  t.rate = r.num("rate");
  t.withholding = r.num("withholding");
  t.renews = r.has("renews") && r.integer("renews") != 0;
  t.free = r.has("free") && r["free"].is_number() ? r["free"].get<double>() : 0.0;
  t.daily = r.has("daily") && r["daily"].is_number() && r["daily"].get<double>() != 0.0;
  return t;
}

Book::Book(db::Conn& conn, int64_t account_id) {
  conn.each("SELECT date, amount, kind FROM account_tx WHERE account_id=? ORDER BY date, id", {account_id},
            [&](const db::Row& r) {
              entries_.push_back({r.str("date"), r.num("amount"), r["kind"].is_string() ? r.str("kind") : ""});
            });
}

double accrued(const Book& book, double rate, Day start, Day upto, double free) {
  if (sys_days(upto) <= sys_days(start)) return 0.0;
  const std::string s = checks::iso(start), u = checks::iso(upto);
  double bal = 0.0, total = 0.0;
  Day last = start;
  for (const Entry& e : book.entries()) {
    if (e.date >= u) break;
    if (e.date <= s) {
      bal += e.amount;
      continue;
    }
    const Day d = checks::day(e.date);
    total += double(days_between(last, d)) * std::max(bal - free, 0.0);
    bal += e.amount;
    last = d;
  }
  total += double(days_between(last, upto)) * std::max(bal - free, 0.0);
  return total * rate / YEAR;
}

double accrued(db::Conn& conn, int64_t account_id, double rate, Day start, Day upto, double free) {
  if (sys_days(upto) <= sys_days(start)) return 0.0;
  return accrued(Book(conn, account_id), rate, start, upto, free);
}

std::pair<double, double> compounded(const Book& book, const Terms& t, Day upto) {
  const Day start = checks::day(t.start);
  if (sys_days(upto) <= sys_days(start)) return {0.0, 0.0};
  const std::string u = checks::iso(upto);
  const std::string s = t.start.substr(0, 10);
  // Later entries by day number, so the day walk compares numbers instead of
  // writing each day as text (the history asks this for every point).
  struct Later {
    int64_t day;
    double amount;
    bool interest;
  };
  std::vector<Later> later;
  double bal = 0.0;
  for (const Entry& e : book.entries()) {
    if (e.date >= u) break;
    if (head10(e.date) <= s) bal += e.amount;
    else later.push_back({sys_days(checks::day(std::string(head10(e.date)))).time_since_epoch().count(), e.amount,
                          e.kind == "interest"});
  }
  const double keep = keep_of(t);
  double gross = 0.0, net = 0.0, booked = 0.0;
  size_t next = 0;
  const int64_t first = sys_days(start).time_since_epoch().count(), end = sys_days(upto).time_since_epoch().count();
  for (int64_t d = first; d < end; ++d) {
    for (; next < later.size() && later[next].day <= d; ++next) {
      bal += later[next].amount;
      if (later[next].interest) booked += later[next].amount;
    }
    const double g = std::max(bal + std::max(net - booked, 0.0) - t.free, 0.0) * t.rate / YEAR;
    gross += g;
    net += g * keep;
  }
  return {gross, net};
}

double earned_on(const Book& book, const Terms& t, Day day, bool roll) {
  const Day start = checks::day(t.start), mat = checks::day(t.maturity);
  if (sys_days(day) <= sys_days(start)) return 0.0;
  const double keep = keep_of(t);
  double net;
  if (t.daily) {
    net = compounded(book, t, day).second;
  } else {
    const Day end = sys_days(day) < sys_days(mat) ? day : mat;
    net = accrued(book, t.rate, start, end, t.free) * keep;
    if (roll && sys_days(day) > sys_days(mat) && t.renews) {
      // The bank rolls the deposit over into periods of the same length, on
      // the balance plus the interest not booked yet.
      const int64_t length = std::max<int64_t>(days_between(start, mat), 1);
      const int64_t cap = days_between(mat, day) / length + 2;
      Day s = mat;
      double extra = net;
      for (int64_t pass = 0; pass < cap; ++pass) {
        const Day e = days_between(plus_days(s, length), day) < 0 ? day : plus_days(s, length);
        const double g =
            (accrued(book, t.rate, s, e, t.free) + extra * t.rate / YEAR * double(days_between(s, e))) * keep;
        net += g;
        extra += g;
        s = e;
        if (sys_days(s) >= sys_days(day)) break;
      }
    }
  }
  const std::string from = checks::iso(start), to = checks::iso(day);
  double booked = 0.0;
  for (const Entry& e : book.entries())
    if (e.kind == "interest" && e.date > from && e.date <= to) booked += e.amount;
  return std::max(net - booked, 0.0);
}

double earned_on(db::Conn& conn, const Terms& t, Day day, bool roll) {
  return earned_on(Book(conn, t.account_id), t, day, roll);
}

std::map<int64_t, std::vector<ClosedPeriod>> closed_periods(db::Conn& conn) {
  static const regex::Pattern closed(
      "^Interest for ([0-9]{4}-[0-9][0-9]-[0-9][0-9]) to ([0-9]{4}-[0-9][0-9]-[0-9][0-9]) at .*confirmed by you$");
  std::map<int64_t, std::vector<ClosedPeriod>> out;
  conn.each("SELECT account_id, amount, note FROM account_tx WHERE kind='interest' AND note LIKE 'Interest for "
            "%confirmed by you'",
            {}, [&](const db::Row& r) {
              const std::string note = r["note"].is_string() ? r.str("note") : "";
              std::optional<regex::Match> m = closed.search(note);
              if (!m) return;
              const std::string a = m->group(note, 1), b = m->group(note, 2);
              const double amount = r.num("amount");
              if (!(a < b) || !(amount > 0.0)) return;
              // A note naming no real day (31 February) is no period at all.
              Day s, e;
              try {
                s = checks::day(a);
                e = checks::day(b);
              } catch (const std::exception&) {
                return;
              }
              out[r.integer("account_id")].push_back({s, e, amount});
            });
  return out;
}

double closed_on(const Book& book, const std::vector<ClosedPeriod>& periods, Day day) {
  for (const ClosedPeriod& p : periods) {
    if (!(sys_days(p.start) < sys_days(day) && sys_days(day) < sys_days(p.maturity))) continue;
    const double whole = accrued(book, 1.0, p.start, p.maturity);
    const double part = accrued(book, 1.0, p.start, day);
    return whole > 0.0 ? p.amount * part / whole : 0.0;
  }
  return 0.0;
}

double closed_on(db::Conn& conn, int64_t account_id, const std::vector<ClosedPeriod>& periods, Day day) {
  for (const ClosedPeriod& p : periods)
    if (sys_days(p.start) < sys_days(day) && sys_days(day) < sys_days(p.maturity))
      return closed_on(Book(conn, account_id), periods, day);
  return 0.0;
}

}  // namespace deposits

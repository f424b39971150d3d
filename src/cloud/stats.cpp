#include "cloud/stats.hpp"

namespace stats {

namespace {

// A YYYY-MM-DD day from the first ten characters, or nothing.
std::optional<checks::Day> iso_day(const std::string& s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  checks::Day d{std::chrono::year(std::stoi(s.substr(0, 4))),
                std::chrono::month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
                std::chrono::day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
  if (!d.ok()) return std::nullopt;
  return d;
}

}  // namespace

checks::Day first_day(db::Conn& conn, checks::Day today) {
  std::optional<checks::Day> d;
  for (const auto& r : conn.all(
           "SELECT MIN(date) FROM trades UNION ALL SELECT MIN(date) FROM account_tx UNION ALL "
           "SELECT MIN(created) FROM labels")) {
    const auto& v = r[0];
    if (v.is_null()) continue;
    std::string s = v.is_string() ? v.get<std::string>() : v.dump();
    if (s.empty()) continue;
    auto day = iso_day(s);
    if (!day) return today;
    if (!d || *day < *d) d = day;
  }
  if (!d) return today;
  return std::min(*d, today);
}

void settle_first_run(db::Conn& conn) {
  if (!db::get_setting(conn, "stats_first_run", "").value_or("").empty()) return;
  checks::Day t = checks::today();
  checks::Day d = first_day(conn, t);
  if (d < t) db::set_setting(conn, "stats_first_run", checks::iso(d));
}

}  // namespace stats

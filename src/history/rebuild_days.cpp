#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "history/rebuild.hpp"

namespace rebuild {

namespace sc = std::chrono;

namespace detail {

int32_t day_number(std::string_view s) {
  // The history's dates are always "YYYY-MM-DD"; anything else goes through
  // the general reader, which refuses text that is no date.
  auto digit = [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-' && digit(0) && digit(1) && digit(2) && digit(3) && digit(5) &&
      digit(6) && digit(8) && digit(9)) {
    int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    unsigned m = unsigned((s[5] - '0') * 10 + (s[6] - '0'));
    unsigned d = unsigned((s[8] - '0') * 10 + (s[9] - '0'));
    sc::year_month_day ymd{sc::year{y}, sc::month{m}, sc::day{d}};
    if (ymd.ok()) return int32_t(sc::sys_days{ymd}.time_since_epoch().count());
  }
  return int32_t(sc::sys_days{checks::day(s)}.time_since_epoch().count());
}

int32_t day_number(Day d) { return int32_t(sc::sys_days{d}.time_since_epoch().count()); }

}  // namespace detail

std::optional<std::string> first_date(db::Conn& conn) {
  std::optional<std::string> best;
  for (const char* sql : {"SELECT MIN(date) FROM trades", "SELECT MIN(date) FROM account_tx"}) {
    json v = conn.scalar(sql);
    if (!v.is_string() || v.get<std::string>().empty()) continue;
    std::string s = v.get<std::string>();
    if (!best || s < *best) best = s;
  }
  if (best) best = best->substr(0, 10);
  return best;
}

std::vector<Day> days_of(Day start, Day today) {
  const sc::sys_days s{start}, t{today};
  std::set<sc::sys_days> out{s};
  unsigned wd = (sc::weekday{s}.c_encoding() + 6) % 7;  // Monday 0
  int ahead = int((4 + 7 - wd) % 7);
  for (sc::sys_days f = s + sc::days{ahead == 0 ? 7 : ahead}; f <= t; f += sc::days{7}) out.insert(f);
  for (int y = int(start.year()); y < int(today.year()); ++y) {
    sc::sys_days eoy{sc::year{y} / sc::December / 31};
    if (eoy >= s) out.insert(eoy);
  }
  for (sc::sys_days d = std::max(t - sc::days{DAILY_DAYS}, s); d <= t; d += sc::days{1})
    if (unsigned c = sc::weekday{d}.c_encoding(); c != 0 && c != 6) out.insert(d);
  out.insert(t);
  std::vector<Day> days;
  for (sc::sys_days d : out)
    if (d <= t) days.emplace_back(d);
  return days;
}

Series::Series(Pairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  d_.reserve(pairs.size());
  v_.reserve(pairs.size());
  for (const auto& [day, value] : pairs) {
    d_.push_back(detail::day_number(day));
    v_.push_back(value ? *value : std::numeric_limits<double>::quiet_NaN());
  }
}

void Series::append(int32_t day, std::optional<double> value) {
  d_.push_back(day);
  v_.push_back(value ? *value : std::numeric_limits<double>::quiet_NaN());
}

void Series::sort() {
  if (std::is_sorted(d_.begin(), d_.end())) return;
  std::vector<size_t> order(d_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d_[a] < d_[b]; });
  std::vector<int32_t> d;
  std::vector<double> v;
  for (size_t i : order) {
    d.push_back(d_[i]);
    v.push_back(v_[i]);
  }
  d_ = std::move(d);
  v_ = std::move(v);
}

std::optional<double> Series::at(std::string_view day, int forward_days) const {
  return at(detail::day_number(day), forward_days);
}

std::optional<double> Series::at(int32_t day, int forward_days) const {
  return value(size_t(std::upper_bound(d_.begin(), d_.end(), day) - d_.begin()), day, forward_days);
}

std::optional<double> Series::at(int32_t day, size_t& pos, int forward_days) const {
  size_t lo = pos;
  if (lo > d_.size() || (lo > 0 && d_[lo - 1] > day)) lo = 0;  // an earlier day: start over
  // Gallop from where the last day ended; everything before lo is on or before `day`.
  size_t step = 1;
  while (lo + step <= d_.size() && d_[lo + step - 1] <= day) {
    lo += step;
    step *= 2;
  }
  const size_t hi = std::min(lo + step - 1, d_.size());
  pos = size_t(std::upper_bound(d_.begin() + std::ptrdiff_t(lo), d_.begin() + std::ptrdiff_t(hi), day) - d_.begin());
  return value(pos, day, forward_days);
}

// The value of the last of the first `upto` days, or the forward one.
std::optional<double> Series::value(size_t upto, int32_t day, int forward_days) const {
  double v;
  if (upto > 0) v = v_[upto - 1];
  else if (!d_.empty() && forward_days != 0 && d_[0] - day <= forward_days) v = v_[0];
  else return std::nullopt;
  if (std::isnan(v)) return std::nullopt;
  return v;
}

}  // namespace rebuild

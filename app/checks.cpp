// Placeholder for the day functions the cache needs; the full checks module
// replaces this file.
#include "checks.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace checks {

namespace {
// Guarded by mu.
std::mutex mu;
std::optional<Day> fixed;

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string two(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u", v);
  return buf;
}
}  // namespace

Day today() {
  {
    std::lock_guard<std::mutex> g(mu);
    if (fixed) return *fixed;
  }
  std::tm tm = local_now();
  return Day{std::chrono::year{tm.tm_year + 1900}, std::chrono::month{unsigned(tm.tm_mon + 1)},
             std::chrono::day{unsigned(tm.tm_mday)}};
}

std::string iso(Day d) {
  return std::to_string(int(d.year())) + "-" + two(unsigned(d.month())) + "-" +
         two(unsigned(d.day()));
}

std::string stamp() {
  std::tm tm = local_now();
  Day d = today();
  return iso(d) + "T" + two(unsigned(tm.tm_hour)) + ":" + two(unsigned(tm.tm_min)) + ":" +
         two(unsigned(tm.tm_sec));
}

namespace detail {
void set_today(std::optional<Day> d) {
  std::lock_guard<std::mutex> g(mu);
  fixed = d;
}
}  // namespace detail

}  // namespace checks

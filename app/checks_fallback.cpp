// Plain stand-ins for three day functions, so that the program links while
// their module is still on its way. Weak: the module's own definitions win.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "checks.hpp"

namespace checks {

namespace {
std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace

__attribute__((weak)) Day today() {
  std::tm tm = local_now();
  return Day{std::chrono::year(tm.tm_year + 1900), std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
             std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

__attribute__((weak)) std::string iso(Day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

__attribute__((weak)) std::string stamp() {
  std::tm tm = local_now();
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

}  // namespace checks

#include "markets/marketcal.hpp"

#include <ctime>

#include "text/i18n.hpp"

namespace marketcal {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

struct Fixed {
  unsigned month, day;
  const char* name;
};
constexpr Fixed TR_FIXED[] = {
    {1, 1, i18n::N("New Year's Day")},
    {4, 23, i18n::N("National Sovereignty and Children's Day")},
    {5, 1, i18n::N("Labour Day")},
    {5, 19, i18n::N("Youth and Sports Day")},
    {7, 15, i18n::N("Democracy and National Unity Day")},
    {8, 30, i18n::N("Victory Day")},
    {10, 29, i18n::N("Republic Day")},
};
constexpr const char* RAMAZAN = i18n::N("Ramazan Bayramı");
constexpr const char* KURBAN = i18n::N("Kurban Bayramı");

// Close of the day in UTC, hour and minute, no daylight saving.
const std::map<std::string, std::pair<int, int>> CLOSE_UTC = {{"US", {21, 0}}, {"TR", {15, 10}}};

Day ymd(int y, unsigned m, unsigned d) { return Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}; }
Day plus(Day d, int n) { return Day{sys_days{d} + days{n}}; }

void closed(DayTable& t, Day d, const char* name) { t[checks::iso(d)] = {"closed", name}; }
void early(DayTable& t, Day d, const std::string& name) { t.emplace(checks::iso(d), Special{"early", name}); }

// Seconds since the epoch in UTC of an ISO date-time; a text without a zone
// is the computer's local time.
std::optional<std::time_t> utc_of(const std::string& s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return std::nullopt;
  size_t at = 10;
  if (s.size() > 10 && (s[10] == 'T' || s[10] == ' ')) {
    int n = 0;
    if (std::sscanf(s.c_str() + 11, "%2d:%2d%n", &h, &mi, &n) < 2) return std::nullopt;
    at = 11 + n;
    if (at < s.size() && s[at] == ':') {
      int m2 = 0;
      std::sscanf(s.c_str() + at + 1, "%2d%n", &sec, &m2);
      at += 1 + m2;
    }
    while (at < s.size() && (s[at] == '.' || (s[at] >= '0' && s[at] <= '9'))) ++at;
  }
  const std::string zone = s.substr(at);
  const long long base = (sys_days{ymd(y, mo, d)}.time_since_epoch().count()) * 86400LL + h * 3600 + mi * 60 + sec;
  if (zone.empty()) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }
  if (zone == "Z" || zone == "z") return static_cast<std::time_t>(base);
  int oh = 0, om = 0;
  if ((zone[0] == '+' || zone[0] == '-') && std::sscanf(zone.c_str() + 1, "%2d:%2d", &oh, &om) >= 1) {
    long long off = (oh * 60 + om) * 60LL * (zone[0] == '-' ? -1 : 1);
    return static_cast<std::time_t>(base - off);
  }
  return std::nullopt;
}

}  // namespace

const std::map<int, std::pair<Bayram, Bayram>> BAYRAM = {
    {2025, {{"2025-03-29", "2025-03-30", 3}, {"2025-06-05", "2025-06-06", 4}}},
    {2026, {{"2026-03-19", "2026-03-20", 3}, {"2026-05-26", "2026-05-27", 4}}},
    {2027, {{"2027-03-08", "2027-03-09", 3}, {"2027-05-15", "2027-05-16", 4}}},
    {2028, {{"2028-02-25", "2028-02-26", 3}, {"2028-05-04", "2028-05-05", 4}}},
    {2029, {{"2029-02-13", "2029-02-14", 3}, {"2029-04-23", "2029-04-24", 4}}},
};

int weekday(Day d) { return static_cast<int>(std::chrono::weekday{sys_days{d}}.iso_encoding()) - 1; }

Day _nth(int y, unsigned m, int wd, int n) {
  if (n >= 1) {
    Day first = ymd(y, m, 1);
    return plus(first, ((wd - weekday(first)) % 7 + 7) % 7 + 7 * (n - 1));
  }
  Day last = Day{std::chrono::year_month_day_last{std::chrono::year{y}, std::chrono::month_day_last{std::chrono::month{m}}}};
  return plus(last, -(((weekday(last) - wd) % 7 + 7) % 7));
}

Day easter(int y) {
  int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
  return ymd(y, month, day);
}

Day _observed(Day d) {
  int wd = weekday(d);
  if (wd == 5) return plus(d, -1);
  if (wd == 6) return plus(d, 1);
  return d;
}

DayTable us_days(int y) {
  DayTable t;
  Day ny = ymd(y, 1, 1);
  if (weekday(ny) == 6) closed(t, plus(ny, 1), i18n::N("New Year's Day"));
  else if (weekday(ny) != 5) closed(t, ny, i18n::N("New Year's Day"));
  closed(t, _nth(y, 1, 0, 3), i18n::N("Martin Luther King Jr. Day"));
  closed(t, _nth(y, 2, 0, 3), i18n::N("Presidents' Day"));
  closed(t, plus(easter(y), -2), i18n::N("Good Friday"));
  closed(t, _nth(y, 5, 0, -1), i18n::N("Memorial Day"));
  if (y >= 2022) closed(t, _observed(ymd(y, 6, 19)), i18n::N("Juneteenth"));
  closed(t, _observed(ymd(y, 7, 4)), i18n::N("Independence Day"));
  closed(t, _nth(y, 9, 0, 1), i18n::N("Labor Day"));
  Day thanks = _nth(y, 11, 3, 4);
  closed(t, thanks, i18n::N("Thanksgiving"));
  closed(t, _observed(ymd(y, 12, 25)), i18n::N("Christmas"));
  if (weekday(ymd(y, 7, 3)) <= 3) early(t, ymd(y, 7, 3), i18n::N("Day before Independence Day"));
  early(t, plus(thanks, 1), i18n::N("Day after Thanksgiving"));
  if (weekday(ymd(y, 12, 24)) <= 3) early(t, ymd(y, 12, 24), i18n::N("Christmas Eve"));
  return t;
}

DayTable tr_days(int y) {
  DayTable t;
  for (const auto& f : TR_FIXED) closed(t, ymd(y, f.month, f.day), f.name);
  early(t, ymd(y, 10, 28), "Republic Day eve");  // translated through "{name} eve"
  if (auto it = BAYRAM.find(y); it != BAYRAM.end()) {
    for (const auto& [b, name] : {std::pair{it->second.first, RAMAZAN}, std::pair{it->second.second, KURBAN}}) {
      early(t, checks::day(b.arife), std::string(name) + " eve");
      Day first = checks::day(b.first);
      for (int i = 0; i < b.days; ++i) closed(t, plus(first, i), name);
    }
  }
  return t;
}

Day known_until() { return ymd(BAYRAM.rbegin()->first, 12, 31); }

std::string _name(const std::string& n) {
  const std::string eve = " eve";
  if (n.size() > eve.size() && n.compare(n.size() - eve.size(), eve.size(), eve) == 0)
    return i18n::t("{name} eve", {{"name", i18n::t(n.substr(0, n.size() - eve.size()))}});
  return i18n::t(n);
}

json closures(Day start, Day end) {
  std::vector<std::pair<std::string, json>> out;
  for (int y = static_cast<int>(start.year()); y <= static_cast<int>(end.year()); ++y)
    for (const auto& [market, table] : {std::pair<std::string, DayTable>{"TR", tr_days(y)}, {"US", us_days(y)}})
      for (const auto& [day, s] : table) {
        Day d = checks::day(day);
        if (d < start || d > end || weekday(d) > 4) continue;
        out.emplace_back(day + market, json{{"date", day}, {"market", market}, {"kind", s.kind}, {"name", _name(s.name)}});
      }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json list = json::array();
  for (auto& [k, v] : out) list.push_back(std::move(v));
  return list;
}

bool is_open(const std::string& market, Day d) {
  if (weekday(d) > 4) return false;
  const int y = static_cast<int>(d.year());
  DayTable t = market == "TR" ? tr_days(y) : us_days(y);
  auto it = t.find(checks::iso(d));
  return it == t.end() || it->second.kind != "closed";
}

std::optional<Day> last_close(const std::string& market, const std::optional<std::string>& now) {
  auto c = CLOSE_UTC.find(market);
  if (c == CLOSE_UTC.end()) return std::nullopt;
  std::time_t at = now ? utc_of(*now).value_or(std::time(nullptr)) : std::time(nullptr);
  const long long secs = static_cast<long long>(at);
  long long day_n = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  const long long in_day = secs - day_n * 86400;
  Day day{sys_days{days{day_n}}};
  if (in_day < c->second.first * 3600LL + c->second.second * 60LL) day = plus(day, -1);
  for (int i = 0; i < 15; ++i) {
    if (is_open(market, day)) return day;
    day = plus(day, -1);
  }
  return day;
}

}  // namespace marketcal

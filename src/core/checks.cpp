#include "core/checks.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/db.hpp"
#include "core/unvalued.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "core/sample.hpp"

namespace checks {

namespace {

// ---- Text helpers ------------------------------------------------------

// Length of the UTF-8 sequence that starts with `c` (1 for a stray byte).
size_t seq_len(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as typed: optional sign, digits with an optional point and
// fraction, an optional exponent, or the words nan, inf and infinity. Never a
// comma, never hexadecimal.
std::optional<double> read_decimal(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::string word = i18n::ascii_lower(s.substr(i));
  if (word == "nan") return std::nan("");
  if (word == "inf" || word == "infinity")
    return neg ? -HUGE_VAL : HUGE_VAL;
  size_t whole = 0, frac = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++whole;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac;
  }
  if (whole + frac == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The C locale always: a window toolkit may switch the process to one whose
  // decimal point is a comma. Out of range reads as infinity or zero.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string text(s);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// How a value reads as text where a message or a date reader needs it.
std::string as_text(const json& x) {
  if (x.is_string()) return x.get<std::string>();
  if (x.is_null()) return "None";
  if (x.is_boolean()) return x.get<bool>() ? "True" : "False";
  if (x.is_number_float()) {
    double v = x.get<double>();
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == std::trunc(v) && std::fabs(v) < 1e16) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", v);
      return buf;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
  return x.dump();
}

std::string enter(std::string_view what) {
  return i18n::cap(i18n::t("Enter {what}", {{"what", i18n::t(what)}}));
}

// ---- Days --------------------------------------------------------------

constexpr long long NO_FIXED_DAY = LLONG_MIN;
// Days since 1970-01-01 fixed by the test hook, or NO_FIXED_DAY.
std::atomic<long long> fixed_day{NO_FIXED_DAY};

// Reads `n` ASCII digits at `p`; nullopt when any is not a digit.
std::optional<int> digits(std::string_view s, size_t p, size_t n) {
  if (p + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    if (!is_digit(s[p + k])) return std::nullopt;
    v = v * 10 + (s[p + k] - '0');
  }
  return v;
}

[[noreturn]] void bad_date(std::string_view text, std::string_view why = {}) {
  std::string msg = why.empty() ? "Invalid isoformat string: '" + std::string(text) + "'"
                                : std::string(why);
  throw Refusal(msg);
}

Day from_iso_week(int year, int week, int weekday, std::string_view text) {
  using namespace std::chrono;
  // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday
  // in a leap year; week 1 is the one holding 4 January.
  sys_days jan1{std::chrono::year{year} / January / 1};
  unsigned first = std::chrono::weekday{jan1}.iso_encoding();
  int weeks = (first == 4 || (first == 3 && std::chrono::year{year}.is_leap())) ? 53 : 52;
  if (week < 1 || week > weeks || weekday < 1 || weekday > 7) bad_date(text);
  sys_days jan4 = jan1 + days{3};
  sys_days week1 = jan4 - days{std::chrono::weekday{jan4}.iso_encoding() - 1};
  Day d{week1 + days{(week - 1) * 7 + (weekday - 1)}};
  int y = static_cast<int>(d.year());
  if (y < 1 || y > 9999) bad_date(text, "year " + std::to_string(y) + " is out of range");
  return d;
}

// The ISO 8601 forms a stored day may take: YYYY-MM-DD, YYYYMMDD and the
// week dates YYYY-Www-D, YYYYWwwD, YYYY-Www, YYYYWww. Anything left over
// after the date in a ten-character text is ignored.
Day read_date(std::string_view s) {
  if (s.size() != 7 && s.size() != 8 && s.size() != 10) bad_date(s);
  auto year = digits(s, 0, 4);
  if (!year) bad_date(s);
  size_t p = 4;
  bool dash = p < s.size() && s[p] == '-';
  if (dash) ++p;
  if (p < s.size() && s[p] == 'W') {
    auto week = digits(s, ++p, 2);
    if (!week) bad_date(s);
    p += 2;
    int weekday = 1;
    if (p < s.size()) {
      if (dash && s[p++] != '-') bad_date(s);
      auto wd = digits(s, p, 1);
      if (!wd) bad_date(s);
      weekday = *wd;
    }
    if (*year < 1) bad_date(s, "year 0 is out of range");
    return from_iso_week(*year, *week, weekday, s);
  }
  auto month = digits(s, p, 2);
  if (!month) bad_date(s);
  p += 2;
  if (dash && (p >= s.size() || s[p++] != '-')) bad_date(s);
  auto dd = digits(s, p, 2);
  if (!dd) bad_date(s);
  if (*year < 1) bad_date(s, "year " + std::to_string(*year) + " is out of range");
  if (*month < 1 || *month > 12) bad_date(s, "month must be in 1..12");
  Day d{std::chrono::year{*year}, std::chrono::month(static_cast<unsigned>(*month)),
        std::chrono::day(static_cast<unsigned>(*dd))};
  if (*dd < 1 || !d.ok()) bad_date(s, "day is out of range for month");
  return d;
}

// The first ten characters (code points) of `s`.
std::string_view first_ten(std::string_view s) {
  size_t i = 0;
  for (int n = 0; n < 10 && i < s.size(); ++n) i += seq_len(static_cast<unsigned char>(s[i]));
  return s.substr(0, std::min(i, s.size()));
}

Day local_date(std::tm* now_out = nullptr) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  if (now_out) *now_out = tm;
  long long f = fixed_day.load();
  if (f != NO_FIXED_DAY) return Day{std::chrono::sys_days{std::chrono::days{f}}};
  return Day{std::chrono::year{tm.tm_year + 1900}, std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
             std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

}  // namespace

// ---- Numbers -----------------------------------------------------------

double finite(const json& x, std::string_view what) {
  if (x.is_boolean() || x.is_null() || (x.is_string() && x.get_ref<const std::string&>().empty()))
    throw Refusal(enter(what));
  double v;
  std::string typed;
  if (x.is_number()) {
    v = x.get<double>();
    typed = as_text(x);
  } else if (x.is_string()) {
    typed = std::string(i18n::strip(x.get_ref<const std::string&>()));
    auto r = decimal(typed);
    if (!r) throw Refusal(i18n::cap(i18n::t("Enter {what} as a number", {{"what", i18n::t(what)}})));
    v = *r;
  } else {
    throw Refusal(i18n::cap(i18n::t("Enter {what} as a number", {{"what", i18n::t(what)}})));
  }
  if (!std::isfinite(v)) {
    if (typed.empty()) typed = as_text(json(v));
    throw Refusal(i18n::t("{v1} must be an ordinary number, not {v2}",
                          {{"v1", i18n::cap(i18n::t(what))}, {"v2", typed}}));
  }
  if (!unvalued::fits(v))
    throw Refusal(i18n::t("{v1} is larger than Vorn can count: at most {v2}",
                          {{"v1", i18n::cap(i18n::t(what))}, {"v2", numfmt::q(unvalued::MAX)}}));
  return v;
}

std::optional<double> decimal(std::string_view s) { return read_decimal(i18n::strip(s)); }

json parse_number(const json& x) {
  if (!x.is_string()) return x;
  std::string_view t = i18n::strip(x.get_ref<const std::string&>());
  std::string s;
  for (size_t i = 0; i < t.size();) {
    if (t[i] == ' ') {
      ++i;
    } else if (t.compare(i, 2, "\xC2\xA0") == 0) {
      i += 2;
    } else {
      s += t[i++];
    }
  }
  auto without = [](std::string v, char c) {
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
    return v;
  };
  size_t comma = s.rfind(','), point = s.rfind('.');
  if (comma != std::string::npos && point != std::string::npos) {
    if (comma > point) {
      std::string v = without(s, '.');
      std::replace(v.begin(), v.end(), ',', '.');
      return v;
    }
    return without(s, ',');
  }
  if (comma == std::string::npos && point == std::string::npos) return s;
  char sep = comma != std::string::npos ? ',' : '.';
  if (std::count(s.begin(), s.end(), sep) > 1) return without(s, sep);
  // A lone separator groups thousands only as the person's format writes
  // them, and only in the shape -?[1-9]\d{0,2}(sep\d{3})+.
  size_t at = s.find(sep);
  if (sep == (numfmt::turkish() ? '.' : ',')) {
    size_t lead = s[0] == '-' ? 1 : 0;
    size_t head = at - lead;
    bool grouped = head >= 1 && head <= 3 && s[lead] >= '1' && s[lead] <= '9' &&
                   s.size() - at - 1 == 3;
    for (size_t i = lead; grouped && i < s.size(); ++i)
      if (i != at && !is_digit(s[i])) grouped = false;
    if (grouped) return without(s, sep);
  }
  return s.substr(0, at) + "." + s.substr(at + 1);
}

std::optional<double> number(const json& v, std::string_view what, std::optional<double> lo,
                             std::optional<double> hi, bool none, bool pct) {
  if (lo.has_value() != hi.has_value())
    throw std::invalid_argument("checks::number needs both limits or neither");
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) {
    if (none) return std::nullopt;
    throw Refusal(enter(what));
  }
  double x = finite(parse_number(v), what);
  if ((lo && x < *lo) || (hi && x > *hi)) {
    std::string rng = pct ? i18n::t("{v1}% and {v2}%", {{"v1", numfmt::q(*lo * 100)}, {"v2", numfmt::q(*hi * 100)}})
                          : i18n::t("{v1} and {v2}", {{"v1", numfmt::q(*lo)}, {"v2", numfmt::q(*hi)}});
    throw Refusal(i18n::t("{v1} must be between {rng}", {{"v1", i18n::cap(i18n::t(what))}, {"rng", rng}}));
  }
  return x;
}

void no_constants(std::string_view name) {
  throw Refusal(i18n::t("{name} is not a number Vorn accepts", {{"name", std::string(name)}}));
}

const json& shaped(const json& b, std::initializer_list<std::string_view> dicts,
                   std::initializer_list<std::string_view> lists) {
  auto refuse = [] { throw Refusal(i18n::t("Vorn could not read this request")); };
  if (!b.is_object()) refuse();
  auto given = [&](std::string_view name) -> const json* {
    auto it = b.find(std::string(name));
    if (it == b.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
      return nullptr;
    return &*it;
  };
  for (std::string_view name : dicts)
    if (const json* f = given(name); f && !f->is_object()) refuse();
  for (std::string_view name : lists)
    if (const json* f = given(name); f && !f->is_array()) refuse();
  for (std::string_view name : lists)
    if (const json* f = given(name))
      for (const json& el : *f)
        if (!el.is_object() && !el.is_array()) refuse();
  return b;
}

// ---- Days and stamps ---------------------------------------------------

Day today() {
  // Looked for on every call: starting or leaving the sample changes today at once.
  std::error_code ec;
  if (std::filesystem::exists(db::DATA / "sample.on", ec)) return day(sample::AS_OF);
  return local_date();
}

Day day(std::string_view s) { return read_date(first_ten(s)); }
Day day(const char* s) { return day(std::string_view(s ? s : "None")); }
Day day(const std::string& s) { return day(std::string_view(s)); }
Day day(const json& s) { return day(std::string_view(as_text(s))); }

std::string iso(Day d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::string stamp() {
  std::tm now{};
  Day d = local_date(&now);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", iso(d).c_str(), now.tm_hour, now.tm_min,
                now.tm_sec);
  return buf;
}

Day add_months(Day d, int n) {
  long long total = static_cast<long long>(static_cast<unsigned>(d.month())) - 1 + n;
  long long q = total >= 0 ? total / 12 : -((-total + 11) / 12);
  long long y = static_cast<int>(d.year()) + q;
  unsigned m = static_cast<unsigned>(total - q * 12) + 1;
  if (y < 1 || y > 9999) throw Refusal("year " + std::to_string(y) + " is out of range");
  using namespace std::chrono;
  year_month ym{year{static_cast<int>(y)}, month{m}};
  unsigned last = static_cast<unsigned>(year_month_day_last{ym.year(), month_day_last{ym.month()}}.day());
  return Day{ym.year(), ym.month(), std::chrono::day{std::min(static_cast<unsigned>(d.day()), last)}};
}

std::string add_months(std::string_view d, int n) { return iso(add_months(day(d), n)); }

std::string iso_date(const json& s, std::string_view what) {
  try {
    return iso(day(s));
  } catch (const Refusal&) {
    throw Refusal(i18n::cap(i18n::t("Enter {what} as year-month-day", {{"what", i18n::t(what)}})));
  }
}

std::string past_date(const json& s, std::string_view what) {
  std::string d = iso_date(s, what);
  if (d > iso(today()))
    throw Refusal(i18n::t(
        "{d} is in the future. The ledger holds what has already happened; add this entry on or after that day",
        {{"d", numfmt::day(d)}}));
  return d;
}

namespace detail {
void set_today(std::optional<Day> d) {
  fixed_day.store(d ? std::chrono::sys_days{*d}.time_since_epoch().count() : NO_FIXED_DAY);
}
}  // namespace detail

}  // namespace checks

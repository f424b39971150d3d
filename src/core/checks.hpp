// Checks that every incoming number, date and request body passes, and the
// one meaning of "today" for every calculation.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace checks {

using json = nlohmann::ordered_json;
using Day = std::chrono::year_month_day;

// A request the program will not carry out. The message is the sentence
// shown to the person, already translated; the server answers with `status`
// and `code` ("invalid" with 400 unless a named kind says otherwise).
class Refusal : public std::runtime_error {
 public:
  explicit Refusal(const std::string& msg, int status = 400, std::string code = "invalid")
      : std::runtime_error(msg), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  int status_;
  std::string code_;
};

// Quantities below this count as nothing.
inline constexpr double DUST = 5e-09;

// ---- Numbers ---------------------------------------------------------------
// `x` (number or text) as an ordinary number, or a refusal naming `what`.
double finite(const json& x, std::string_view what = "the number");
// Text read as a decimal number the way finite() reads it: white space
// around it ignored, an optional sign, digits with an optional point and
// fraction, an optional exponent, or nan and infinity in any letter case.
// nullopt when it does not read. Never refuses.
std::optional<double> decimal(std::string_view s);
// Typed text with either separator style made readable by finite(); any
// other value comes back unchanged. Never refuses.
json parse_number(const json& x);
// A typed number within [lo, hi]; nullopt for an empty value when `none`.
// Give both limits or neither (the refusal names both); `pct` writes them as
// percentages of fractions.
std::optional<double> number(const json& v, std::string_view what,
                             std::optional<double> lo = std::nullopt,
                             std::optional<double> hi = std::nullopt, bool none = false,
                             bool pct = false);
// The JSON reader's hook for the bare words NaN, Infinity and -Infinity.
[[noreturn]] void no_constants(std::string_view name);
// `b` when it is an object whose named parts are objects (`dicts`) or lists
// of objects or lists (`lists`); else the refusal "Vorn could not read this request".
const json& shaped(const json& b, std::initializer_list<std::string_view> dicts = {},
                   std::initializer_list<std::string_view> lists = {});

// ---- Days and stamps --------------------------------------------------------
// The day every calculation means by today: the sample portfolio's fixed day
// while it is shown, else the local date (or the test hook's day).
Day today();
// A stored day from text ("YYYY-MM-DD", a longer stamp, "YYYYMMDD", an ISO
// week date) or a JSON value written as text. Refuses with a technical
// message for text that is no date; meant for days stored or checked before.
Day day(std::string_view s);
Day day(const char* s);
Day day(const std::string& s);
Day day(const json& s);
inline Day day(Day d) { return d; }
// "YYYY-MM-DD".
std::string iso(Day d);
// Local time now, "YYYY-MM-DDTHH:MM:SS".
std::string stamp();
// `d` moved by `n` months, clamped to the month's last day. Refuses with a
// technical message when the year leaves 1..9999.
Day add_months(Day d, int n);
std::string add_months(std::string_view d, int n);
// A typed date as "YYYY-MM-DD", or the refusal "Enter {what} as year-month-day".
std::string iso_date(const json& s, std::string_view what = "the date");
// As iso_date, and refused when later than today().
std::string past_date(const json& s, std::string_view what = "the date");

namespace detail {
// Test hook: fixes the local date that today() and stamp() read. nullopt
// goes back to the clock. Every day function honours it.
void set_today(std::optional<Day> d);
}  // namespace detail

}  // namespace checks

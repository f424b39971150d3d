// When Borsa Istanbul ("TR") and the US exchanges ("US") are closed or close
// early, worked out from coded rules and the published Bayram dates. No
// state: every answer comes from the calendar and, for last_close, the clock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace marketcal {

using Day = checks::Day;
using json = checks::json;

struct Special {
  std::string kind;  // "closed" or "early"
  std::string name;  // English; translated when sent
  bool operator==(const Special&) const = default;
};
using DayTable = std::map<std::string, Special>;  // "YYYY-MM-DD" -> special day

struct Bayram {
  const char* arife;
  const char* first;
  int days;
};
// Per year: Ramazan, then Kurban.
extern const std::map<int, std::pair<Bayram, Bayram>> BAYRAM;

// Weekday of `d`, 0 = Monday to 6 = Sunday.
int weekday(Day d);
// The n-th weekday `wd` (0 = Monday) of the month; n = -1 for the last.
Day _nth(int y, unsigned m, int wd, int n);
Day easter(int y);
// The day the US exchanges close for a holiday on `d`.
Day _observed(Day d);
DayTable us_days(int y);
DayTable tr_days(int y);
Day known_until();
// A table's name in the language in use.
std::string _name(const std::string& n);
// {date, market, kind, name} of every special weekday from start to end.
json closures(Day start, Day end);
bool is_open(const std::string& market, Day d);
// The latest day of `market` whose close has happened at `now` (an ISO
// date-time, with or without a zone; absent: the clock). Only TR and US.
std::optional<Day> last_close(const std::string& market, const std::optional<std::string>& now = std::nullopt);

// The markets the calendar names: TR then US, or US alone.
std::vector<std::string> markets(db::Conn& conn);
// The dated ex-day and pay-day items of expected stock dividends from
// `start` to `end`, both included.
json events(db::Conn& conn, Day start, Day end);
// The markets calendar from `today` (absent: checks::today()) to `days`
// days later. Reads only.
json calendar(db::Conn& conn, int days = 45, std::optional<Day> today = std::nullopt);

}  // namespace marketcal

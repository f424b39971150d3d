// Published housing indexes: the area tables, the area the person follows
// (one Turkish, one US), the stored series of that area and the housing
// page built from them. Nothing here fetches: the history job keeps the
// series under market BENCH.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace housing {

using json = db::json;

struct Area {
  const char* code;
  const char* name;  // English, translated where it is sent
};
struct UsArea {
  const char* code;
  const char* name;
};

// Turkish areas in the order of the chooser; US areas likewise.
extern const std::vector<Area> AREAS;
extern const std::vector<UsArea> US_AREAS;
// Old sub-region codes a stored setting may still hold -> their group.
extern const std::map<std::string, std::string> GROUP_OF;

// Name of a Turkish or US area code (English), or nullptr when unknown.
const char* area_name(const std::string& code);
const char* us_name(const std::string& code);
// The Case-Shiller series id of a US area (its "USHPI_" entry of the FRED
// series map), or nullptr.
const char* us_fred(const std::string& code);

// True when the US tables apply (tax home other than TR).
bool _us(db::Conn& conn);
// The chosen Turkish area, always one of AREAS.
std::string area(db::Conn& conn);
// The chosen US area, always one of US_AREAS.
std::string us_area(db::Conn& conn);
// Saves the choice of the list that applies, commits, and asks for the
// history job; refuses a code that is not on that list. {area}.
json set_area(db::Conn& conn, const std::string& a);
// {"HPI_<area>": house price code, "RENT": rent code} with `c` the EVDS
// codes in use.
std::map<std::string, std::string> codes(db::Conn& conn, const std::map<std::string, std::string>& c);
using Points = std::vector<std::pair<std::string, double>>;
// The stored BENCH series `sym`, oldest first, rows without a close left out.
Points _series(db::Conn& conn, const std::string& sym);
// b / a - 1 over the last row and the row `months` rows before it; none
// when the series is too short or the base is zero.
std::optional<double> _chg(const Points& pts, int months);
// The housing page of the chosen area (US form when _us()).
json page(db::Conn& conn);
json us_page(db::Conn& conn);

}  // namespace housing

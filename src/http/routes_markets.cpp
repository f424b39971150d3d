// Explore's markets calendar, company block and sector maps; the housing
// page and its area.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "http/server.hpp"
#include "markets/fundamentals.hpp"
#include "markets/housing.hpp"
#include "markets/marketcal.hpp"
#include "markets/sectors.hpp"
#include "text/i18n.hpp"

namespace server {

namespace {

std::string ascii_upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

// The span in days: a whole number held between 7 and 120, 45 when absent.
int span_days(const Query& qs) {
  std::string v = qs.first("days").value_or("");
  if (v.empty()) return 45;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v.c_str(), &end, 10);
  if (end == v.c_str() || *end != '\0' || errno == ERANGE)
    throw checks::Refusal(i18n::t("The number of days must be a whole number"));
  return static_cast<int>(std::clamp<long>(n, 7, 120));
}

Result get_explore_calendar(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  return marketcal::calendar(c, span_days(qs));
}
VORN_HANDLER(get_explore_calendar);

Result get_explore_company(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return fundamentals::company(c, m[1], ascii_upper(m[2]));
}
VORN_HANDLER(get_explore_company);

Result get_explore_sectors(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  const std::string mk = ascii_upper(qs.first("m").value_or(""));
  const bool retry = !qs.first("retry").value_or("").empty();
  return mk == "US" ? sectors::us_map(c, retry) : sectors::bist_map(c, retry);
}
VORN_HANDLER(get_explore_sectors);

Result get_housing(db::Conn& c, const std::string&, const Query&, const Match&) { return housing::page(c); }
VORN_HANDLER(get_housing);

Result put_housing_area(db::Conn& c, const std::string& body, const Query&, const Match&) {
  const Body b = parse_body(body);
  const json& v = b.value();
  json a = v.contains("area") ? v["area"] : json(nullptr);
  std::string code = a.is_string() ? a.get<std::string>() : a.is_number() ? a.dump() : "";
  return housing::set_area(c, code);
}
VORN_HANDLER(put_housing_area);

}  // namespace

}  // namespace server

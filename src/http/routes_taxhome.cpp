// Tax home and currency pair routes.
#include "http/server.hpp"
#include "money/pair.hpp"
#include "money/taxhome.hpp"

namespace server {

namespace {

Result get_tax_home(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  std::string tz = i18n::head(qs.first("tz").value_or(""), 64);
  std::string langs = qs.first("langs").value_or("");
  std::vector<std::string> list;
  size_t from = 0;
  while (from <= langs.size() && list.size() < 4) {
    size_t end = langs.find(',', from);
    if (end == std::string::npos) end = langs.size();
    if (end > from) list.push_back(langs.substr(from, end - from));
    from = end + 1;
  }
  return taxhome::info(c, tz, list);
}
VORN_HANDLER(get_tax_home);

Result put_tax_home(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return taxhome::save(c, parse_body(body).value());
}
VORN_HANDLER(put_tax_home);

Result get_ccy_pair(db::Conn& c, const std::string&, const Query&, const Match&) { return pair::info(c); }
VORN_HANDLER(get_ccy_pair);

Result put_ccy_pair(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  return pair::save(c, b.get("main"), b.get("beside"));
}
VORN_HANDLER(put_ccy_pair);

}  // namespace

}  // namespace server

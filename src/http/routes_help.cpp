// Help routes: the article list, search, one article and what was seen.
#include "http/server.hpp"
#include "money/taxhome.hpp"
#include "text/helppage.hpp"

namespace server {

namespace {

Result get_help(db::Conn& c, const std::string&, const Query&, const Match&) {
  return helppage::index(i18n::current(), taxhome::get(c));
}
VORN_HANDLER(get_help);

Result get_help_search(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  std::string q = i18n::head(qs.first("q").value_or(""), 100);
  return json{{"results", helppage::search(q, i18n::current(), taxhome::get(c))}};
}
VORN_HANDLER(get_help_search);

Result get_help_seen(db::Conn& c, const std::string&, const Query&, const Match&) { return helppage::seen(c); }
VORN_HANDLER(get_help_seen);

Result put_help_seen(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return helppage::mark(c, parse_body(body).value());
}
VORN_HANDLER(put_help_seen);

Result get_help_article(db::Conn& c, const std::string&, const Query&, const Match& m) {
  auto a = helppage::article(m[1], i18n::current(), taxhome::get(c));
  if (!a) throw checks::Refusal(i18n::t("No such Help article"));
  return *a;
}
VORN_HANDLER(get_help_article);

}  // namespace

}  // namespace server

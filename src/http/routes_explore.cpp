// Explore's search, instrument window, period comparison, recent list,
// following and watch lists.
#include "core/jobs.hpp"
#include "explore/explore.hpp"
#include "http/server.hpp"
#include "prices/providers.hpp"

namespace server {

namespace {

std::string arg(const Query& qs, std::string_view name) { return qs.first(name).value_or(""); }

// An absent, null, false, zero or empty value is the empty text.
std::string text_form(const json& v) {
  if (!db::given(v)) return "";
  return v.is_string() ? v.get<std::string>() : db::json_text(v, false);
}

Result get_explore_search(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  if (explore::catalog_due(c)) jobs::request({"catalog"});
  auto limit = qs.first("limit");
  return explore::search(c, arg(qs, "q"), limit ? std::stoll(*limit) : 20);
}
VORN_HANDLER(get_explore_search);

Result get_explore_inst(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return explore::instrument(c, m[1], providers::detail::ascii_upper(m[2]));
}
VORN_HANDLER(get_explore_inst);

Result get_explore_period(db::Conn& c, const std::string&, const Query& qs, const Match& m) {
  return explore::period_compare(c, m[1], providers::detail::ascii_upper(m[2]), arg(qs, "from"), arg(qs, "to"));
}
VORN_HANDLER(get_explore_period);

Result post_explore_recent(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  if (db::given(b.get("clear"))) return explore::clear_recent(c);
  return explore::add_recent(c, text_form(b.get("market")), providers::detail::ascii_upper(text_form(b.get("symbol"))));
}
VORN_HANDLER(post_explore_recent);

Result post_explore_follow(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  bool on = b.contains("on") ? db::given(b.get("on")) : true;
  return explore::follow(c, text_form(b.get("market")), providers::detail::ascii_upper(text_form(b.get("symbol"))),
                         on, b.get("list_id"), b.get("lists"));
}
VORN_HANDLER(post_explore_follow);

Result get_explore_lists(db::Conn& c, const std::string&, const Query&, const Match&) { return explore::lists(c); }
VORN_HANDLER(get_explore_lists);

Result post_explore_list(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return explore::create_list(c, parse_body(body).get("name"));
}
VORN_HANDLER(post_explore_list);

Result put_explore_list(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return explore::update_list(c, json(m[1]), parse_body(body).value());
}
VORN_HANDLER(put_explore_list);

Result delete_explore_list(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return explore::delete_list(c, json(m[1]));
}
VORN_HANDLER(delete_explore_list);

}  // namespace

}  // namespace server

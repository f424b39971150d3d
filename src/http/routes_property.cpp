// Property routes: properties with their facts, rent, the rent line, costs
// and the link of a debt to a property.
#include "analysis/realestate.hpp"
#include "analysis/realestate_util.hpp"
#include "http/server.hpp"

namespace server {

namespace {

int64_t id_of(const Match& m, size_t i = 1) { return std::stoll(m[i]); }

Result post_property(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return realestate::open_property(c, parse_body(body).value());
}
VORN_HANDLER(post_property);

Result get_properties(db::Conn& c, const std::string&, const Query&, const Match&) {
  json kinds = json::object(), cost_kinds = json::object();
  for (const auto& [k, l] : realestate::KINDS) kinds[std::string(k)] = i18n::t(l);
  for (const auto& [k, l] : realestate::COST_KINDS) cost_kinds[std::string(k)] = i18n::t(l);
  json rows = realestate::rows(c);
  return json{{"rows", rows},
              {"counted", realestate::counted(c)},
              {"kinds", kinds},
              {"rents", realestate::rents(c)},
              {"costs", realestate::costs(c)},
              {"cost_kinds", cost_kinds}};
}
VORN_HANDLER(get_properties);

Result put_property(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return realestate::set_details(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(put_property);

Result post_rent(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return realestate::add_rent(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(post_rent);

Result put_rent(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return realestate::change_rent(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(put_rent);

Result delete_rent(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return realestate::delete_rent(c, id_of(m));
}
VORN_HANDLER(delete_rent);

Result get_rent_line(db::Conn& c, const std::string&, const Query& qs, const Match& m) {
  const int64_t id = id_of(m);
  auto a = c.one("SELECT currency FROM balances WHERE id=? AND bucket=?", {id, realestate::TYPE});
  if (!a) throw checks::Refusal(i18n::t("Account not found"));
  const std::string cur = a->str("currency");
  json lim = json::array();
  const std::string from = qs.first("from").value_or("");
  if (!from.empty() && (cur == "TRY" || cur == "USD")) {
    const std::string d = realestate::detail::day(from, i18n::t("the date"));
    if (!realestate::cpi(c, cur).empty()) lim = realestate::limits(c, cur, d);
  }
  return json{{"line", realestate::rent_line(c, id)}, {"limits", lim}, {"legal", cur == "TRY"}};
}
VORN_HANDLER(get_rent_line);

Result post_property_cost(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return realestate::add_cost(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(post_property_cost);

Result delete_property_cost(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return realestate::delete_cost(c, id_of(m));
}
VORN_HANDLER(delete_property_cost);

Result put_debt_property(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  const json v = parse_body(body).get("property_id");
  std::optional<int64_t> to;
  if (!realestate::detail::empty(v)) {
    if (v.is_number()) to = static_cast<int64_t>(v.get<double>());
    else to = std::stoll(realestate::detail::text_of(v));
  }
  realestate::link_debt(c, id_of(m), to);
  return json{{"ok", true}};
}
VORN_HANDLER(put_debt_property);

}  // namespace

}  // namespace server

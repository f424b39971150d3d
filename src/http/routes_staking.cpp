// Staking routes: the coins with staking on and the reminders due, switching
// a coin's staking and yield, and remind-me-later.
#include "analysis/staking.hpp"
#include "http/server.hpp"

namespace server {

namespace {

Result get_staking(db::Conn& c, const std::string&, const Query&, const Match&) {
  return json{{"enabled", staking::listing(c)}, {"pending", staking::pending(c)}};
}
VORN_HANDLER(get_staking);

// A body with `enabled` switches; without it only the yield changes.
Result put_staking(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  const Body b = parse_body(body);
  if (b.contains("enabled")) return staking::set_staking(c, m[1], b.get("enabled"), b.get("apy"));
  return staking::set_apy(c, m[1], b.get("apy"));
}
VORN_HANDLER(put_staking);

Result post_staking_ack(db::Conn& c, const std::string& body, const Query&, const Match&) {
  const json& t = text(parse_body(body).at("ticker"), "ticker");
  return staking::ack(c, t.get<std::string>());
}
VORN_HANDLER(post_staking_ack);

}  // namespace

}  // namespace server

// Bond routes: the defined bonds with their figures, a bond's definition and
// its typed daily prices.
#include "bonds/bonds.hpp"
#include "http/server.hpp"

namespace server {

namespace {

Result get_bonds(db::Conn& c, const std::string&, const Query&, const Match&) { return bonds::listing(c); }
VORN_HANDLER(get_bonds);

Result post_bond(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return bonds::save_bond(c, parse_body(body).value());
}
VORN_HANDLER(post_bond);

Result get_bond_prices(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return bonds::prices(c, m[1]);
}
VORN_HANDLER(get_bond_prices);

Result put_bond_price(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  Body b = parse_body(body);
  return bonds::set_price(c, m[1], b.get("date"), b.get("price"), b.get("old_date"));
}
VORN_HANDLER(put_bond_price);

Result del_bond_price(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return bonds::delete_price(c, m[1], m[2]);
}
VORN_HANDLER(del_bond_price);

Result del_bond(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return bonds::delete_bond(c, m[1]);
}
VORN_HANDLER(del_bond);

}  // namespace

}  // namespace server

// Investment account and payout split routes.
#include "http/server.hpp"
#include "ledger/invacct.hpp"

namespace server {

namespace {

int64_t id_of(const Match& m) { return std::stoll(m[1]); }

Result get_inv_accounts(db::Conn& c, const std::string&, const Query&, const Match&) { return invacct::get(c); }
VORN_HANDLER(get_inv_accounts);

Result post_inv_account(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return invacct::create(c, parse_body(body).value());
}
VORN_HANDLER(post_inv_account);

Result put_inv_account(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return invacct::update(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(put_inv_account);

Result get_payout_split(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return invacct::payout_split(c, id_of(m));
}
VORN_HANDLER(get_payout_split);

Result put_payout_split(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return invacct::set_payout_split(c, id_of(m), parse_body(body).get("split"));
}
VORN_HANDLER(put_payout_split);

}  // namespace

}  // namespace server

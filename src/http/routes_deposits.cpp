// Deposit routes: interest terms of cash accounts, confirming a matured
// period, putting it off, and the withholding table.
#include "http/server.hpp"
#include "ledger/deposits_terms.hpp"
#include "money/deptax.hpp"

namespace server {

namespace {

int64_t id_of(const Match& m) { return std::stoll(m[1]); }

Result get_deposits(db::Conn& c, const std::string&, const Query&, const Match&) {
  json terms = deposits::status(c);
  json pending = json::array();
  for (const json& s : terms)
    if (s["matured"].get<bool>() && !s["snoozed"].get<bool>()) pending.push_back(s);
  return json{{"terms", std::move(terms)}, {"pending", std::move(pending)}};
}
VORN_HANDLER(get_deposits);

Result put_deposit(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return deposits::set_terms(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(put_deposit);

Result post_deposit_confirm(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return deposits::confirm(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(post_deposit_confirm);

Result post_deposit_later(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return deposits::later(c, id_of(m));
}
VORN_HANDLER(post_deposit_later);

Result get_deposit_tax(db::Conn& c, const std::string&, const Query&, const Match&) { return deptax::table(c); }
VORN_HANDLER(get_deposit_tax);

}  // namespace

}  // namespace server

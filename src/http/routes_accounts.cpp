// Account and balance routes: the entry form's options, opening an account in
// one step, and the account window's rename, delete, typed balance, money kept
// at the broker and asset group.
#include "http/server.hpp"
#include "ledger/accounts.hpp"

namespace server {

namespace {

int64_t id_of(const Match& m) { return std::stoll(m[1]); }

Result account_options(db::Conn& c, const std::string&, const Query&, const Match&) {
  return accounts::options(c);
}
VORN_HANDLER(account_options);

Result post_open_account(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return accounts::open_account(c, parse_body(body).value());
}
VORN_HANDLER(post_open_account);

Result del_balance(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return accounts::delete_account(c, id_of(m));
}
VORN_HANDLER(del_balance);

Result put_balance(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  Body b = parse_body(body);
  return accounts::set_balance(c, id_of(m), b.get("amount"), !falsy(b.get("confirm")));
}
VORN_HANDLER(put_balance);

Result put_balance_name(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return accounts::rename(c, id_of(m), parse_body(body).get("name"));
}
VORN_HANDLER(put_balance_name);

Result get_account_kept(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return json{{"rows", accounts::kept_moves(c, id_of(m))}};
}
VORN_HANDLER(get_account_kept);

Result get_account_group(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return accounts::group_info(c, id_of(m));
}
VORN_HANDLER(get_account_group);

Result put_account_group(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  Body b = parse_body(body);
  return accounts::set_group(c, id_of(m), b.get("group"), b.get("pay"), b.get("since"));
}
VORN_HANDLER(put_account_group);

}  // namespace

}  // namespace server

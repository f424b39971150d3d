// Broker cash and payer routes: which account pays for each market's trades,
// the broker cash account each currency settles in, and the one-time question
// whether earlier sale money stays at the broker.
#include "http/server.hpp"
#include "ledger/accounts.hpp"

namespace server {

namespace {

Result broker_preview(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  return accounts::follow_preview(c, b.get("market"), b.get("since"), b.get("account_id"));
}
VORN_HANDLER(broker_preview);

Result broker_settle(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return accounts::choose_settle(c, parse_body(body).get("account_id"));
}
VORN_HANDLER(broker_settle);

Result get_cash_pay(db::Conn& c, const std::string&, const Query&, const Match&) { return accounts::pay_rows(c); }
VORN_HANDLER(get_cash_pay);

Result put_cash_pay(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  return accounts::set_pay(c, b.get("market"), b.get("account_id"), b.get("since"));
}
VORN_HANDLER(put_cash_pay);

Result post_sale_cash_answer(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return accounts::answer_notice(c, parse_body(body).get("answer"));
}
VORN_HANDLER(post_sale_cash_answer);

}  // namespace

}  // namespace server

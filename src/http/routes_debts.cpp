// Debt routes: the Debts page, every write on debts, payments, card
// statements and card merging.
#include "analysis/debts.hpp"
#include "http/server.hpp"
#include "ledger/debts.hpp"

namespace server {

namespace {

int64_t id_of(const Match& m) { return std::stoll(m[1]); }

Result get_debts(db::Conn& c, const std::string&, const Query&, const Match&) {
  json out = debts::summary(c);
  out["months"] = debts::monthly(c);
  out["merge"] = debts::merge_groups(c);
  return out;
}
VORN_HANDLER(get_debts);

// A card typed again under its name becomes that card's statement; an undo
// (payments or statements sent back) is always a debt of its own.
Result post_debt(db::Conn& c, const std::string& body, const Query&, const Match&) {
  const json b = parse_body(body).value();
  auto given = [&](const char* k) { return b.contains(k) && b[k].is_array() && !b[k].empty(); };
  if (!given("payments") && !given("statements")) {
    const json card = debts::same_card(c, b);
    if (!card.is_null()) return debts::into_card(c, card, b);
  }
  return debts::add(c, b);
}
VORN_HANDLER(post_debt);

Result put_debt(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return debts::update(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(put_debt);

Result del_debt(db::Conn& c, const std::string&, const Query&, const Match& m) { return debts::remove(c, id_of(m)); }
VORN_HANDLER(del_debt);

Result pay_debt(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return debts::pay(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(pay_debt);

Result fill_past_debt(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return debts::fill_past(c, id_of(m));
}
VORN_HANDLER(fill_past_debt);

Result post_statement(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return debts::new_statement(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(post_statement);

Result put_statement(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return debts::edit_statement(c, id_of(m), parse_body(body).value());
}
VORN_HANDLER(put_statement);

Result del_statement(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return debts::drop_statement(c, id_of(m));
}
VORN_HANDLER(del_statement);

// Checked, backed up, then merged: a refusal leaves no backup behind.
Result merge_debts(db::Conn& c, const std::string& body, const Query&, const Match&) {
  const json ids = parse_body(body).get("ids");
  debts::merge_check(c, ids);
  const std::optional<std::string> file = db::backup("pre-merge");
  json out = debts::merge(c, ids);
  out["backup"] = file ? json(*file) : json(nullptr);
  return out;
}
VORN_HANDLER(merge_debts);

Result merge_debts_later(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return debts::merge_later(c, parse_body(body).get("key", ""));
}
VORN_HANDLER(merge_debts_later);

Result del_debt_payment(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return debts::unpay(c, id_of(m));
}
VORN_HANDLER(del_debt_payment);

}  // namespace

}  // namespace server

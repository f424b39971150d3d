// Hand-entered dividend dates, corporate actions and typed prices.
#include "bonds/bonds.hpp"
#include "entry/symbols.hpp"
#include "http/server.hpp"
#include "ledger/actions.hpp"
#include "ledger/ledger.hpp"
#include "ledger/splits.hpp"
#include "markets/history.hpp"
#include "prices/prices.hpp"
#include "text/i18n.hpp"

namespace server {

namespace {

// The market of a price path, upper-cased; refused unless prices are kept
// for it, so no row is stored under a market nothing reads.
std::string price_market(const std::string& raw) {
  std::string m = symbols::upper(raw);
  bool known = ledger::is_market(m);
  for (const char* one : prices::ONE_MARKETS) known = known || m == one;
  if (!known) throw checks::Refusal(i18n::t("Unknown market"));
  return m;
}

Result post_calendar(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return ledger::add_calendar(c, parse_body(body).value());
}
VORN_HANDLER(post_calendar);

Result del_calendar(db::Conn& c, const std::string&, const Query&, const Match& m) {
  c.execute("DELETE FROM calendar WHERE id=?", {std::stoll(m[1])});
  c.commit();
  return json{{"ok", true}};
}
VORN_HANDLER(del_calendar);

Result record_split(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  json r = splits::record(c, {{"market", b.get("market")}, {"ticker", b.get("ticker")}, {"date", b.get("date")}});
  return json{{"ok", true}, {"id", r["id"]}};
}
VORN_HANDLER(record_split);

Result del_action(db::Conn& c, const std::string&, const Query& qs, const Match& m) {
  return actions::remove(c, json(m[1]), qs.first("again").value_or("") == "1");
}
VORN_HANDLER(del_action);

Result put_quote(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  std::string market = price_market(m[1]);
  if (market == "FN")
    throw checks::Refusal(
        i18n::t("Fund prices come from TEFAS and cannot be typed. Refresh prices to get the latest one."));
  double price = checks::finite(parse_body(body).get("price"), i18n::N("the price"));
  if (price < 0) throw checks::Refusal(i18n::t("The price cannot be below zero"));
  if (market == "EB") bonds::check_price(price);
  try {
    c.execute(
        "INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source, manual) VALUES(?,?,?,?,'manual',1)",
        {market, symbols::upper(m[2]), price, checks::stamp()});
    // Today's history point follows at once, so a held instrument shows the typed price.
    if (ledger::is_market(market)) history::record_today(c);
    c.commit();
  } catch (...) {
    c.rollback();
    throw;
  }
  return json{{"ok", true}};
}
VORN_HANDLER(put_quote);

Result unlock_quote(db::Conn& c, const std::string&, const Query&, const Match& m) {
  c.execute("UPDATE quotes SET manual=0 WHERE market=? AND symbol=?", {price_market(m[1]), symbols::upper(m[2])});
  c.commit();
  return json{{"ok", true}};
}
VORN_HANDLER(unlock_quote);

}  // namespace

}  // namespace server

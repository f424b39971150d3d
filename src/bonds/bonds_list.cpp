// The list of defined bonds and the writes of their definitions.
#include <set>

#include "bonds/bonds.hpp"
#include "ledger/ledger.hpp"
#include "valuation/calc.hpp"

namespace bonds {

json listing(db::Conn& conn, std::optional<Day> today) {
  std::set<std::string> held;
  const json positions = calc::positions(conn, "EB");
  for (const auto& p : positions["open"])
    if (p.contains("ticker") && p["ticker"].is_string()) held.insert(p["ticker"].get<std::string>());
  json out = json::array();
  for (const auto& r : conn.all("SELECT ticker, name, currency, coupon_rate, frequency, maturity FROM bonds "
                                "ORDER BY maturity, ticker")) {
    json row = r.object();
    if (!row["currency"].is_string() || row["currency"].get<std::string>().empty()) row["currency"] = "USD";
    row["held"] = held.count(r.str("ticker")) > 0;
    json figures = analytics(conn, r.str("ticker"), today);
    figures.erase("bond");
    // A figure named like a column (the currency) takes the column's place.
    for (auto& [k, v] : figures.items()) row[k] = std::move(v);
    out.push_back(std::move(row));
  }
  return out;
}

json save_bond(db::Conn& conn, const json& b) {
  const json d = validate_bond(b);
  ledger::detail::write_block(conn, [&] {
    conn.execute("INSERT OR REPLACE INTO bonds(ticker, name, currency, coupon_rate, frequency, maturity) "
                 "VALUES(?,?,?,?,?,?)",
                 {d["ticker"], d["name"], d["currency"], d["coupon_rate"], d["frequency"], d["maturity"]});
  });
  return {{"ok", true}, {"ticker", d["ticker"]}};
}

json delete_bond(db::Conn& conn, std::string_view ticker) {
  ledger::detail::write_block(
      conn, [&] { conn.execute("DELETE FROM bonds WHERE ticker=?", {detail::upper(ticker)}); });
  return {{"ok", true}};
}

}  // namespace bonds

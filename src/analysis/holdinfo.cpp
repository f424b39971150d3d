#include "analysis/holdinfo.hpp"

namespace notes {

db::json get(db::Conn& conn, std::string_view market, std::string_view ticker) {
  auto row = conn.one(
      "SELECT market, ticker, reason, look_on, set_on, price_then, updated FROM holding_notes "
      "WHERE market=? AND ticker=?",
      {std::string(market), std::string(ticker)});
  if (!row) return nullptr;
  db::json out = row->object();
  const db::json now = conn.scalar("SELECT price FROM quotes WHERE market=? AND symbol=?",
                                   {std::string(market), std::string(ticker)});
  const db::json& then = (*row)["price_then"];
  out["since_pct"] = now.is_number() && now.get<double>() != 0.0 && then.is_number() && then.get<double>() != 0.0
                         ? db::json(now.get<double>() / then.get<double>() - 1)
                         : db::json(nullptr);
  return out;
}

}  // namespace notes

namespace divs {

db::json drip_list(db::Conn& conn) {
  db::json out = db::json::array();
  conn.each("SELECT market, ticker, enabled, since FROM drip WHERE enabled=1", {},
            [&](const db::Row& r) { out.push_back(r.object()); });
  return out;
}

}  // namespace divs

namespace fees {

db::json fund_fees(db::Conn& conn) {
  db::json out = db::json::object();
  auto text = db::get_setting(conn, "fund_fees");
  if (!text) return out;
  // A damaged setting reads as no fees typed rather than failing the page.
  db::json v = db::json::parse(*text, nullptr, false);
  if (!v.is_object()) return out;
  for (const auto& [k, fee] : v.items())
    if (fee.is_number()) out[k] = fee;
  return out;
}

}  // namespace fees

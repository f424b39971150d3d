// The day a stored price belongs to, and the markets priced by Twelve Data.
#include <algorithm>

#include "prices/prices.hpp"

namespace prices {

json price_date(db::Conn& conn, const std::string& market, const std::string& symbol) {
  auto q = conn.one("SELECT price, ts FROM quotes WHERE market=? AND symbol=?", {market, symbol});
  if (!q || !(*q)["price"].is_number()) return nullptr;
  const double p = (*q)["price"].get<double>();
  json d = conn.scalar("SELECT MAX(date) FROM price_history WHERE market=? AND symbol=? AND ABS(close - ?) <= 1e-9 * ABS(?)",
                       {market, symbol, p, p});
  if (!d.is_null()) return d;
  std::string ts = q->str("ts");
  return ts.empty() ? json(nullptr) : json(ts.substr(0, 10));
}

json tefas_date(db::Conn& conn) {
  std::string best;
  auto take = [&](const json& d) {
    if (d.is_string() && d.get<std::string>() > best) best = d.get<std::string>();
  };
  for (auto& s : held(conn, "FN")) take(price_date(conn, "FN", s));
  for (auto& s : pension_codes(conn)) take(price_date(conn, "PF", s));
  return best.empty() ? json(nullptr) : json(best);
}

std::vector<std::string> td_markets(db::Conn& conn) {
  std::vector<std::string> out;
  conn.each("SELECT DISTINCT market FROM quotes WHERE lower(source) IN (?,?,?,?)",
            {TD_SOURCES[0], TD_SOURCES[1], TD_SOURCES[2], TD_SOURCES[3]},
            [&](const db::Row& r) { out.push_back(r.str("market")); });
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace prices

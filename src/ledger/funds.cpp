#include "ledger/funds.hpp"

#include <algorithm>
#include <deque>

#include "core/checks.hpp"
#include "valuation/calc.hpp"

namespace funds {

using json = db::json;

db::json estimate(db::Conn& conn, std::string_view ticker, std::optional<double> price, std::optional<double> units) {
  // Purchases still held, oldest first.
  std::deque<json> lots;
  for (const auto& t : calc::effective_trades(conn, "FN", std::nullopt, std::string(ticker))) {
    double q = t["qty"].get<double>();
    if (q > 0) {
      lots.push_back({{"date", t["date"]}, {"acquired", t.contains("acquired") ? t["acquired"] : json(nullptr)},
                      {"units", q}, {"price", t["price"]}});
      continue;
    }
    double left = -q;
    while (left > checks::DUST && !lots.empty()) {
      double u = lots.front()["units"].get<double>();
      double k = std::min(u, left);
      left -= k;
      if (u - k <= checks::DUST)
        lots.pop_front();
      else
        lots.front()["units"] = u - k;
    }
  }
  double held = 0.0;
  for (const auto& l : lots) held += l["units"].get<double>();
  double want = units.value_or(held);
  json taken = json::array();
  for (const auto& l : lots) {
    if (want <= checks::DUST) break;
    double k = std::min(want, l["units"].get<double>());
    json x = l;
    x["units"] = k;
    taken.push_back(std::move(x));
    want -= k;
  }
  if (!price) {
    json q = conn.scalar("SELECT price FROM quotes WHERE market='FN' AND symbol=?", {std::string(ticker)});
    if (q.is_number()) price = q.get<double>();
  }
  return {{"tax", nullptr}, {"price", price ? json(*price) : json(nullptr)}, {"lots", taken}};
}

}  // namespace funds

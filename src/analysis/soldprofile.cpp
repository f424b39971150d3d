#include "analysis/soldprofile.hpp"

#include <map>

#include "valuation/calc.hpp"

namespace soldprofile {

namespace {
constexpr double DUST = 5e-09;
}

json since(db::Conn& conn, const json& rows_in) {
  const json rows = rows_in.is_null() ? calc::sold(conn) : rows_in;
  const auto prices = calc::quotes(conn);
  // Units sold per (market, ticker), one walk of each market's trades.
  std::map<std::string, std::map<std::string, double, std::less<>>, std::less<>> units_by;
  json out = json::object();
  for (const auto& r : rows) {
    const std::string mk = r["market"].get<std::string>();
    const std::string tk = r["ticker"].get<std::string>();
    auto mi = units_by.find(mk);
    if (mi == units_by.end()) {
      auto& per = units_by[mk];
      for (const auto& t : calc::effective_trades(conn, mk)) {
        double q = t.value("qty", 0.0);
        if (q < 0) per[t["ticker"].get<std::string>()] += -q;
      }
      mi = units_by.find(mk);
    }
    auto ui = mi->second.find(tk);
    const double units = ui == mi->second.end() ? 0.0 : ui->second;
    auto pi = prices.find(std::make_pair(mk, tk));
    const json px = pi == prices.end() ? json(nullptr) : pi->second;
    const std::string key = mk + "/" + tk;
    if (!px.is_number() || px.get<double>() <= 0 || units <= DUST) {
      out[key] = nullptr;
      continue;
    }
    const double would = units * px.get<double>();
    const double sold = r.value("sold", 0.0);
    out[key] = json{{"units", units}, {"price", px}, {"would", would},
                    {"pct", sold > 1e-09 ? json(would / sold - 1) : json(nullptr)}};
  }
  return out;
}

}  // namespace soldprofile

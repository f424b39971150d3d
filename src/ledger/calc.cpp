#include "ledger/calc.hpp"

#include <map>

#include "money/currency.hpp"

namespace calc {

using json = nlohmann::ordered_json;

namespace {

// Latest stored price of each symbol of `market`. A price may be null.
std::map<std::string, json, std::less<>> quotes(db::Conn& conn, std::string_view market) {
  std::map<std::string, json, std::less<>> out;
  conn.each("SELECT symbol, price FROM quotes WHERE market=?", {std::string(market)},
            [&](const db::Row& r) { out[r.str("symbol")] = r["price"]; });
  return out;
}

// Missing, null and 0 all mean no rate; a negative number counts as present.
double present(const std::map<std::string, json, std::less<>>& q, std::string_view sym) {
  auto it = q.find(sym);
  if (it == q.end() || !it->second.is_number()) return 0.0;
  return it->second.get<double>();
}

// The newest positive stored daily close of `cur`, 0.0 when there is none.
double last_rate(db::Conn& conn, std::string_view cur) {
  json v = conn.scalar(
      "SELECT close FROM price_history WHERE market='FX' AND symbol=? AND close>0 "
      "ORDER BY date DESC LIMIT 1",
      {currency::symbol(cur)});
  return v.is_number() ? v.get<double>() : 0.0;
}

}  // namespace

std::optional<double> FxSnapshot::find(std::string_view cur) const {
  for (const auto& [c, r] : rates)
    if (c == cur) return r;
  return std::nullopt;
}

FxSnapshot fx(db::Conn& conn) {
  auto fxq = quotes(conn, "FX");
  auto metal = quotes(conn, "METAL");
  FxSnapshot f;
  double usd0 = present(fxq, "USDTRY");
  if (usd0 == 0.0) usd0 = last_rate(conn, "USD");
  double usd = usd0 == 0.0 ? 1.0 : usd0;
  double eur = present(fxq, "EURTRY");
  if (eur == 0.0) eur = last_rate(conn, "EUR");
  if (eur == 0.0) eur = usd;
  f.usdtry = usd;
  f.eurtry = eur;
  f.eurusd = eur / usd;
  f.rates = {{"TRY", 1.0}, {"USD", usd}, {"EUR", eur}};
  for (std::string_view c : currency::EXTRA) {
    double r = present(fxq, currency::symbol(c));
    if (r == 0.0) r = last_rate(conn, c);
    f.rates.emplace_back(std::string(c), r);
  }
  f.gold_gram = present(metal, "GOLD");
  f.ok = usd0 != 0.0;
  return f;
}

double rate(const FxSnapshot& f, std::string_view cur) { return f.find(cur).value_or(1.0); }

}  // namespace calc

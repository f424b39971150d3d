// Today's rates and quotes.
#include "money/currency.hpp"
#include "valuation/calc.hpp"
#include "core/unvalued.hpp"

namespace calc {

std::map<std::string, json, std::less<>> quotes(db::Conn& conn, std::string_view market) {
  std::map<std::string, json, std::less<>> out;
  conn.each("SELECT symbol, price FROM quotes WHERE market=? AND " + unvalued::fits_sql("price"), {std::string(market)},
            [&](const db::Row& r) { out[r.str("symbol")] = r["price"]; });
  return out;
}

std::map<std::pair<std::string, std::string>, json, std::less<>> quotes(db::Conn& conn) {
  std::map<std::pair<std::string, std::string>, json, std::less<>> out;
  conn.each("SELECT market, symbol, price FROM quotes WHERE " + unvalued::fits_sql("price"), {},
            [&](const db::Row& r) { out[{r.str("market"), r.str("symbol")}] = r["price"]; });
  return out;
}

double last_rate(db::Conn& conn, std::string_view cur) {
  json v = conn.scalar(
      "SELECT close FROM price_history WHERE market='FX' AND symbol=? AND close>0 AND " + unvalued::fits_sql("close") +
          " ORDER BY date DESC LIMIT 1",
      {currency::symbol(cur)});
  return v.is_number() ? v.get<double>() : 0.0;
}

namespace {

// Missing, null and 0 all mean no rate; a negative number counts as present.
double present(const std::map<std::string, json, std::less<>>& q, std::string_view sym) {
  auto it = q.find(sym);
  if (it == q.end() || !it->second.is_number()) return 0.0;
  return it->second.get<double>();
}

}  // namespace

std::optional<double> FxSnapshot::find(std::string_view cur) const {
  for (const auto& [c, r] : rates)
    if (c == cur) return r;
  return std::nullopt;
}

double FxSnapshot::metal(std::string_view code) const {
  for (const auto& [c, r] : metals)
    if (c == code) return r;
  return 0.0;
}

json FxSnapshot::to_json() const {
  json r = json::object(), m = json::object();
  for (const auto& [c, v] : rates) r[c] = v;
  for (const auto& [c, v] : metals) m[c] = v;
  return {{"usdtry", usdtry}, {"eurtry", eurtry}, {"eurusd", eurusd}, {"rates", r},
          {"gold_gram", gold_gram}, {"metals", m}, {"ok", ok}};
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
  metals::Quotes mq;
  for (const auto& [k, v] : metal) mq[k] = v.is_number() ? v.get<double>() : 0.0;
  for (auto code : METALS) f.metals.emplace_back(std::string(code), metals::unit_price(code, mq));
  f.ok = usd0 != 0.0;
  return f;
}

double rate(const FxSnapshot& f, std::string_view cur) { return f.find(cur).value_or(1.0); }

}  // namespace calc

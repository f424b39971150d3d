#include "analysis/fields.hpp"
#include "analysis/fees.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

#include "analysis/holdinfo.hpp"
#include "core/checks.hpp"
#include "money/fxrates.hpp"
#include "money/pair.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"
#include "core/unvalued.hpp"

namespace fees {

json set_fund_fee(db::Conn& conn, const json& ticker, const json& fee) {
  std::string code = ticker.is_string() ? std::string(i18n::strip(ticker.get<std::string>())) : std::string();
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
  if (code.empty()) throw checks::Refusal(i18n::t("Which fund?"));
  json fees = fund_fees(conn);
  fees.erase(code);
  json stored = nullptr;
  if (!(fee.is_null() || (fee.is_string() && fee.get<std::string>().empty()))) {
    std::optional<double> x;
    if (fee.is_number() && !fee.is_boolean()) x = fee.get<double>();
    else if (fee.is_string()) x = checks::decimal(i18n::strip(fee.get<std::string>()));
    if (!x) throw checks::Refusal(i18n::t("Enter the fee a year as a number, such as 2.5 for 2.5%"));
    if (!std::isfinite(*x) || *x < 0 || *x > 0.2)
      throw checks::Refusal(i18n::t("A fund's fee a year is between 0% and 20%"));
    fees[code] = *x;
    stored = *x;
  }
  db::set_setting(conn, "fund_fees", db::json_text(fees));
  conn.commit();
  return json{{"ticker", code}, {"fee", stored}};
}

json summary(db::Conn& conn) {
  const fxrates::Rates rates(conn);
  const auto X = pair::x_of(conn);
  const bool third = pair::extra(conn).has_value() && !pair::extra(conn)->empty();
  // year -> trade try, usd, other try, usd, trade x, other x
  std::map<std::string, std::array<double, 6>> years;
  auto add = [&](const std::string& date, double amount, const std::string& cur, bool trade) {
    const std::string day = date.substr(0, 10);
    auto b = rates.both(amount, cur, day);
    auto& y = years[date.substr(0, 4)];
    const size_t o = trade ? 0 : 2;
    y[o] += b.lira;
    y[o + 1] += b.usd;
    std::optional<double> x = X ? (*X)(b.usd, day) : std::nullopt;
    y[trade ? 4 : 5] += x ? *x : 0.0;
  };
  std::map<std::pair<std::string, std::string>, std::string> cur_of;
  for (const auto& r : conn.all("SELECT market, ticker, date, fee FROM trades WHERE fee>0")) {
    auto k = std::make_pair(r.str("market"), r.str("ticker"));
    auto it = cur_of.find(k);
    if (it == cur_of.end()) it = cur_of.emplace(k, calc::cur_of(conn, k.first, k.second)).first;
    add(r.str("date"), r.num("fee"), it->second, true);
  }
  for (const auto& r : conn.all("SELECT date, amount, currency FROM fees WHERE amount>0 AND " + unvalued::fits_sql("amount"))) {
    std::string c = r.str("currency");
    add(r.str("date"), r.num("amount"), c.empty() ? "TRY" : c, false);
  }
  for (const auto& r : conn.all("SELECT t.date, t.amount, b.currency FROM account_tx t JOIN balances b ON "
                                "b.id=t.account_id WHERE t.kind='fee'")) {
    const double a = std::abs(r.num("amount"));
    if (a == 0) continue;
    std::string c = r.str("currency");
    add(r.str("date"), a, c.empty() ? "TRY" : c, false);
  }
  json ys = json::array();
  for (auto it = years.rbegin(); it != years.rend(); ++it) {
    const auto& y = it->second;
    json rec = {{"year", std::atoi(it->first.c_str())}, {"trade_try", y[0]}, {"trade_usd", y[1]},
                {"other_try", y[2]}, {"other_usd", y[3]}};
    if (third) {
      rec["trade_x"] = y[4];
      rec["other_x"] = y[5];
    }
    ys.push_back(rec);
  }
  const auto ff = fund_fees(conn);
  const auto h = calc::holdings(conn);
  const double usdtry = h->fx.usdtry;
  std::vector<json> funds;
  for (const auto& row : h->rows) {
    if (fields::text(row, "kind") != "stock" || fields::text(row, "market") != "FN") continue;
    const std::string t = fields::text(row, "ticker");
    const double v = fields::num(row, "value_try");
    const json fee = ff.contains(t) ? ff[t] : json(nullptr);
    json cost_t = fee.is_null() ? json(nullptr) : json(v * fee.get<double>());
    json cost_u = fee.is_null() ? json(nullptr) : json(v * fee.get<double>() / usdtry);
    funds.push_back({{"ticker", t}, {"value_try", v}, {"value_usd", v / usdtry}, {"fee", fee}, {"cost_try", cost_t},
                     {"cost_usd", cost_u}});
  }
  auto cost = [](const json& f) { return f["cost_try"].is_number() ? f["cost_try"].get<double>() : 0.0; };
  std::stable_sort(funds.begin(), funds.end(), [&](const json& a, const json& b) { return cost(a) > cost(b); });
  double total = 0.0;
  for (const auto& f : funds) total += cost(f);
  return json{{"years", ys}, {"funds", funds}, {"funds_total_try", total}, {"funds_total_usd", total / usdtry}};
}

}  // namespace fees

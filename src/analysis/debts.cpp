#include "analysis/debts.hpp"

#include <set>
#include <string>

#include "valuation/calc.hpp"

namespace debts {

namespace {

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string text(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }

}  // namespace

json totals(db::Conn& conn, std::optional<checks::Day> today) {
  const std::string iso = checks::iso(today ? *today : checks::today());
  const calc::FxSnapshot fx = calc::fx(conn);
  const std::vector<int64_t> left_out = realestate::outside_debts(conn);
  const std::set<int64_t> outside(left_out.begin(), left_out.end());
  double owed = 0.0, monthly = 0.0;
  const std::vector<json> ds = rows(conn);
  for (const auto& d : ds) {
    const double now = balance_on(d, iso);
    const double rate = calc::rate(fx, d["currency"].is_string() ? d["currency"].get<std::string>() : "TRY");
    if (!outside.count(d["id"].get<int64_t>())) owed += now * rate;
    const std::string start = text(d["start"]);
    if (now > PAID_OFF && (start.empty() || start <= iso)) monthly += num(d["payment"]) * rate;
  }
  return json{{"total_try", owed},
              {"total_usd", owed / fx.usdtry},
              {"monthly_try", monthly},
              {"monthly_usd", monthly / fx.usdtry},
              {"count", ds.size()}};
}

}  // namespace debts

#include "analysis/income.hpp"

#include <chrono>
#include <string>

#include "analysis/fields.hpp"
#include "valuation/calc.hpp"

namespace income {

namespace {
constexpr double DUST = 5e-09;
using fields::day10;
}  // namespace

json for_asset(db::Conn& conn, std::string_view market, std::string_view ticker, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  const std::string from = checks::iso(today);
  const std::string to = checks::iso(checks::Day(std::chrono::sys_days(today) + std::chrono::days(365)));
  const std::string mk(market), tk(ticker);
  const auto trades = calc::effective_trades(conn, market, std::nullopt, tk);
  const std::string cur = calc::cur_of(conn, market, ticker);
  json out = json::array();
  conn.each(
      "SELECT ex_date, pay_date, amount FROM dividend_history WHERE market=? AND ticker=? AND amount>0 "
      "AND COALESCE(NULLIF(pay_date,''), ex_date) BETWEEN ? AND ? ORDER BY COALESCE(NULLIF(pay_date,''), ex_date), ex_date",
      {mk, tk, from, to}, [&](const db::Row& r) {
        const std::string ex = day10(r["ex_date"]);
        double shares = 0.0;
        // Units held at the close before the ex-date earn the payment.
        for (const auto& t : trades)
          if (day10(t["date"]) < ex && t["qty"].is_number()) shares += t["qty"].get<double>();
        if (shares <= DUST) return;
        const std::string pay = day10(r["pay_date"]);
        const double per = r.num("amount");
        out.push_back(json{{"status", "declared"},
                           {"type", "dividend"},
                           {"market", mk},
                           {"ticker", tk},
                           {"ex_date", ex},
                           {"pay_date", pay.empty() ? ex : pay},
                           {"pay_estimated", pay.empty()},
                           {"per_share", per},
                           {"shares", shares},
                           {"gross", per * shares},
                           {"currency", cur}});
      });
  return out;
}

}  // namespace income

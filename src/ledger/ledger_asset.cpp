// One asset's window and the preview of an entry before it is saved.
#include <algorithm>
#include <cmath>

#include "core/checks.hpp"
#include "bonds/funds.hpp"
#include "valuation/calc.hpp"
#include "ledger/ledger.hpp"
#include "ledger/ledger_util.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "core/unvalued.hpp"

namespace ledger {

using namespace util;

namespace {
// The id the previewed entry walks under: no stored trade has it, and it sorts
// the entry after the stored trades of its day and side.
constexpr int64_t MARKER = 1000000000000;
}  // namespace

json asset_detail(db::Conn& conn, std::string_view market, std::string_view ticker) {
  std::string mk(market), code(ticker);
  for (auto& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json pos = calc::positions(conn, mk);
  json position = nullptr, closed = nullptr;
  for (const auto& r : pos["open"])
    if (r["ticker"] == code) {
      position = r;
      break;
    }
  for (const auto& r : pos["closed"])
    if (r["ticker"] == code) {
      closed = r;
      break;
    }
  if (position.is_null() && closed.is_null()) throw checks::Refusal(i18n::t("Unknown asset"));
  auto q = conn.one("SELECT * FROM quotes WHERE market=? AND symbol=?", {mk, code});
  auto w = calc::walk(calc::effective_trades(conn, mk, std::nullopt, code), calc::cost_method(conn));
  std::map<int64_t, const json*> steps;
  for (const auto& s : w.steps) steps[s["id"].get<int64_t>()] = &s;
  std::vector<json> rs = rows(conn, mk, code);
  for (auto& r : rs) {
    if (r["kind"] != "trade") continue;
    auto it = steps.find(r["id"].get<int64_t>());
    if (it == steps.end()) continue;
    const json& s = *it->second;
    r["qty_after"] = s["qty_after"];
    r["avg_after"] = s["avg_after"];
    r["realized"] = s["realized"];
    r["adj_price"] = s["price"];
    r["adj_qty"] = std::abs(s["qty"].get<double>());
  }
  std::stable_sort(rs.begin(), rs.end(), [](const json& a, const json& b) {
    if (a["date"] != b["date"]) return a["date"].get<std::string>() > b["date"].get<std::string>();
    return a["id"].get<int64_t>() > b["id"].get<int64_t>();
  });
  convert(rs, fxrates::Rates(conn));
  std::map<int64_t, double> years;
  double no_year = 0.0;
  bool has_no_year = false;
  conn.each(
      "SELECT year, pay_date, amount FROM dividends WHERE market=? AND ticker=? AND source IN "
      "('import-annual','manual') AND " +
          unvalued::fits_sql("amount"),
      {mk, code}, [&](const db::Row& r) {
        std::optional<int64_t> y;
        if (r["year"].is_number()) {
          y = r.integer("year");
        } else {
          std::string pd = r.str("pay_date");
          if (pd.size() >= 4 && std::all_of(pd.begin(), pd.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
            y = std::stoll(pd.substr(0, 4));
        }
        if (y) {
          years[*y] += r.num("amount");
        } else {
          no_year += r.num("amount");
          has_no_year = true;
        }
      });
  json divs = json::array();
  for (auto it = years.rbegin(); it != years.rend(); ++it) divs.push_back({{"year", it->first}, {"net", it->second}});
  if (has_no_year) divs.push_back({{"year", nullptr}, {"net", no_year}});
  auto fx = calc::fx(conn);
  return {{"market", mk},
          {"ticker", code},
          {"currency", calc::cur_of(conn, mk, code)},
          {"position", position},
          {"closed", closed},
          {"quote", q ? q->object() : json(nullptr)},
          {"usdtry", fx.usdtry},
          {"eurtry", fx.eurtry},
          {"transactions", rs},
          {"dividends", divs}};
}

json preview(db::Conn& conn, const json& b, std::optional<int64_t> exclude) {
  Parsed p = parse(conn, b, exclude);
  if (p.kind != "trade") throw checks::Refusal(i18n::t("Preview is only for buys and sells"));
  const json& e = p.cols;
  std::string mk = e["market"].get<std::string>(), tk = e["ticker"].get<std::string>();
  std::vector<json> list;
  for (auto& t : calc::effective_trades(conn, mk, std::nullopt, tk))
    if (!exclude || t["id"].get<int64_t>() != *exclude) list.push_back(std::move(t));
  // The splits and bonus issues after the entry's day apply to it as they do
  // to the stored trades, so the preview shows what the saved entry will.
  double f = 1.0;
  conn.each("SELECT ratio FROM corporate_actions WHERE market=? AND ticker=? AND substr(date,1,10)>? AND "
            "substr(date,1,10)<=? AND ratio IS NOT NULL",
            {mk, tk, e["date"], checks::iso(checks::today())}, [&](const db::Row& r) { f *= r.num("ratio"); });
  json entry = e;
  entry["id"] = MARKER;
  entry["raw_qty"] = e["qty"];
  entry["raw_price"] = e["price"];
  entry["qty"] = e["qty"].get<double>() * f;
  entry["price"] = f != 0.0 ? e["price"].get<double>() / f : e["price"].get<double>();
  entry["factor"] = f;
  list.push_back(entry);
  std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
    std::string da = a["date"].get<std::string>().substr(0, 10), dbb = b["date"].get<std::string>().substr(0, 10);
    if (da != dbb) return da < dbb;
    bool sa = a["qty"].get<double>() < 0, sb = b["qty"].get<double>() < 0;
    if (sa != sb) return !sa;
    return a["id"].get<int64_t>() < b["id"].get<int64_t>();
  });
  auto w = calc::walk(list, calc::cost_method(conn));
  double total = 0.0;
  const json* own = nullptr;
  for (const auto& s : w.steps) {
    total += s["qty"].get<double>();
    if (total < -checks::DUST)
      throw checks::Refusal(i18n::t("On {date} this would sell more {ticker} than you hold",
                                    {{"date", numfmt::day(s["date"].get<std::string>())}, {"ticker", tk}}));
    if (s["id"] == json(MARKER)) own = &s;
  }
  double q = e["qty"].get<double>(), pr = e["price"].get<double>(), fee = e["fee"].get<double>();
  double tax = e.contains("tax") && e["tax"].is_number() ? e["tax"].get<double>() : 0.0;
  double cash = e["income"] == 1 ? 0.0 : q > 0 ? -(q * pr + fee) : -q * pr - fee - tax;
  json out = {{"qty", w.qty},
              {"avg_cost", w.qty > checks::DUST ? json(w.cost / w.qty) : json(nullptr)},
              {"cost_basis", w.cost},
              {"entry_realized", own ? (*own)["realized"] : json(nullptr)},
              {"entry_qty", q},
              {"cash", cash},
              {"currency", calc::cur_of(conn, mk, tk)}};
  const json& qn = get(b, "qty_now");
  if (!blank(qn)) out["held_before"] = checks::finite(qn, i18n::N("what you have now")) - q;
  if (mk == "FN" && q < 0) out["tax_estimate"] = funds::estimate(conn, tk, pr, -q)["tax"];
  return out;
}

}  // namespace ledger

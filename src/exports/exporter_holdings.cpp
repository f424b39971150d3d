// The holdings report: what the person holds now, one row per market
// holding at the latest price, then the total.
#include <algorithm>
#include <cmath>

#include "exports/exporter.hpp"
#include "valuation/calc.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace exporter {

namespace {

const std::vector<const char*>& header_en() {
  static const std::vector<const char*> t = {
      i18n::N("Bucket"),        i18n::N("Asset"),         i18n::N("Market"),       i18n::N("Currency"),
      i18n::N("Quantity"),      i18n::N("Average cost"),  i18n::N("Price"),        i18n::N("Value (native)"),
      i18n::N("Value (TRY)"),   i18n::N("Value (USD)"),   i18n::N("Weight %"),     i18n::N("Cost basis"),
      i18n::N("Unrealized P&L"), i18n::N("P&L %"),        i18n::N("Realized P&L"), i18n::N("Dividends and income"),
      i18n::N("Price updated")};
  return t;
}

std::vector<std::string> header() {
  std::vector<std::string> out;
  for (const char* h : header_en()) out.push_back(i18n::t(h));
  return out;
}

// The markets in the report's bucket order, with the bucket's group name.
struct Market {
  const char* code;
  const char* group;
};
constexpr Market MARKETS[] = {{"TR", i18n::N("BIST stocks")},
                              {"US", i18n::N("US stocks")},
                              {"FN", i18n::N("Funds and ETFs")},
                              {"EB", i18n::N("Eurobond")},
                              {"CR", i18n::N("Crypto")}};

std::string market_shown(std::string_view m) {
  if (m == "CR") return i18n::t("Crypto");
  if (m == "EB") return i18n::t("Eurobond");
  if (m == "FN") return i18n::t("Fund");
  return std::string(m);
}

json r2(const json& x, int d = 2) {
  if (x.is_null()) return "";
  if (x.is_number_integer()) return x;
  return numfmt::round_half_even(x.get<double>(), d);
}

json r2(double x, int d = 2) { return numfmt::round_half_even(x, d); }

}  // namespace

std::vector<std::vector<json>> holdings_rows(db::Conn& conn) {
  calc::FxSnapshot fx = calc::fx(conn);
  struct Held {
    const Market* m;
    json row;
    std::string cur;
    double value_try;
  };
  std::vector<Held> held;
  double total_try = 0;
  for (const Market& m : MARKETS) {
    json p = calc::positions(conn, m.code);
    for (const json& r : p["open"]) {
      std::string cur = calc::cur_of(conn, m.code, r.value("ticker", ""));
      double v = r.value("value", 0.0) * calc::rate(fx, cur);
      held.push_back({&m, r, cur, r.value("missing_price", false) ? 0.0 : v});
      total_try += held.back().value_try;
    }
  }
  std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
    if (a.m != b.m) return a.m < b.m;
    return a.value_try > b.value_try;
  });
  std::vector<std::vector<json>> rows;
  for (const Held& h : held) {
    const json& r = h.row;
    double k = std::string_view(h.m->code) == "EB" ? 100 : 1;
    bool missing = r.value("missing_price", false);
    json avg = r["avg_cost"].is_number() ? r2(r["avg_cost"].get<double>() * k, 6) : json("");
    if (missing) {
      rows.push_back({i18n::t(h.m->group), r["ticker"], market_shown(h.m->code), h.cur, r2(r["qty"], 8), avg, "", "",
                      "", "", "", r2(r["cost_basis"]), "", "", r2(r["realized"]), r2(r["dividends"]),
                      i18n::t("no price")});
      continue;
    }
    double price = r["price"].is_number() ? r["price"].get<double>() : 0;
    double weight = total_try != 0 ? h.value_try / total_try : 0;
    rows.push_back({i18n::t(h.m->group), r["ticker"], market_shown(h.m->code), h.cur, r2(r["qty"], 8), avg,
                    price ? r2(price * k, 6) : json(""), r2(r["value"]), r2(h.value_try), r2(h.value_try / fx.usdtry),
                    r2(weight * 100), r2(r["cost_basis"]), r2(r["pl"]),
                    r["pl_pct"].is_number() ? r2(r["pl_pct"]) : json(""), r2(r["realized"]), r2(r["dividends"]), ""});
  }
  rows.push_back({i18n::t("Total"), "", "", "", "", "", "", "", r2(total_try), r2(total_try / fx.usdtry),
                  total_try != 0 ? json(100.0) : json(""), "", "", "", "", "", ""});
  return rows;
}

std::string holdings_csv(db::Conn& conn) { return csv(header(), holdings_rows(conn), comma_csv(conn)); }

std::string holdings_xlsx(db::Conn& conn) {
  std::set<size_t> numeric;
  for (size_t i = 4; i <= 15; ++i) numeric.insert(i);
  return xlsx({Sheet{i18n::t("Holdings"), header(), holdings_rows(conn), numeric}});
}

}  // namespace exporter

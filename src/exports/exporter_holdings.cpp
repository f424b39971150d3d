// The holdings report: what the person holds now, read from the same
// holdings table the Holdings screen shows, then the total, the debts owed
// and net worth.
#include <algorithm>
#include <cmath>

#include "analysis/debts.hpp"
#include "exports/exporter.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "valuation/calc.hpp"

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

constexpr std::string_view RANKED[] = {"tr",   "us",     "funds",      "eurobond", "crypto",
                                       "cash", "metals", "retirement", "property"};

size_t rank(const json& bucket) {
  if (!bucket.is_string()) return std::size(RANKED);
  const std::string& b = bucket.get_ref<const std::string&>();
  return static_cast<size_t>(std::find(std::begin(RANKED), std::end(RANKED), b) - std::begin(RANKED));
}

std::string group_name(const json& bucket) {
  std::string b = bucket.is_string() ? bucket.get<std::string>() : "";
  for (const auto& [id, name] : calc::BUCKET_NAMES)
    if (id == b) return i18n::t(name);
  return b;
}

std::string market_shown(const json& m) {
  std::string s = m.is_string() ? m.get<std::string>() : "";
  if (s == "CR") return i18n::t("Crypto");
  if (s == "EB") return i18n::t("Eurobond");
  if (s == "FN") return i18n::t("Fund");
  return s;
}

std::string unit_name(const json& cur) {
  if (cur == "PC") return i18n::t("coins");
  if (cur == "OZ") return i18n::t("ounces");
  return i18n::t("grams");
}

std::string debt_kind(const json& kind) {
  static const std::pair<const char*, const char*> KINDS[] = {{"card", i18n::N("Credit card")},
                                                              {"loan", i18n::N("Loan")},
                                                              {"car", i18n::N("Car loan")},
                                                              {"mortgage", i18n::N("Mortgage")},
                                                              {"other", i18n::N("Other debt")}};
  for (const auto& [k, label] : KINDS)
    if (kind == k) return i18n::t(label);
  return i18n::t("Other debt");
}

// None gives the empty cell; an integer stays as it is.
json r2(const json& x, int d = 2) {
  if (!x.is_number()) return "";
  if (x.is_number_integer()) return x;
  return numfmt::round_half_even(x.get<double>(), d);
}
json r2(double x, int d = 2) { return numfmt::round_half_even(x, d); }

json field(const json& row, const char* k) { return row.contains(k) ? row[k] : json(nullptr); }

double num(const json& row, const char* k) {
  json v = field(row, k);
  return v.is_number() ? v.get<double>() : 0.0;
}

json scaled(const json& row, const char* k, double by, int d) {
  json v = field(row, k);
  return v.is_number() ? r2(v.get<double>() * by, d) : json("");
}

std::vector<json> report_row(const json& r) {
  json weight = r2(num(r, "weight") * 100);
  if (field(r, "kind") == "stock") {
    double k = field(r, "market") == "EB" ? 100 : 1;
    std::vector<json> out = {group_name(field(r, "bucket")), field(r, "ticker"), market_shown(field(r, "market")),
                             field(r, "currency"),    r2(field(r, "qty"), 8), scaled(r, "avg_cost", k, 6)};
    if (field(r, "missing_price") == true) {
      out.insert(out.end(), {"", "", "", "", "", r2(field(r, "cost_basis")), "", "", r2(field(r, "realized")),
                             r2(field(r, "dividends")), i18n::t("no price")});
      return out;
    }
    json price = num(r, "price") != 0 ? scaled(r, "price", k, 6) : json("");
    std::string ts = field(r, "price_ts").is_string() ? r["price_ts"].get<std::string>() : "";
    std::replace(ts.begin(), ts.end(), 'T', ' ');
    out.insert(out.end(), {price, r2(field(r, "value_native")), r2(field(r, "value_try")), r2(field(r, "value_usd")),
                           weight, r2(field(r, "cost_basis")), r2(field(r, "pl")), scaled(r, "pl_pct", 100, 2),
                           r2(field(r, "realized")), r2(field(r, "dividends")), ts});
    return out;
  }
  if (field(r, "unit_price").is_number())
    return {group_name(field(r, "bucket")), field(r, "label"), "", unit_name(field(r, "currency")),
            r2(field(r, "value_native"), 4), "", r2(field(r, "unit_price"), 4), "", r2(field(r, "value_try")),
            r2(field(r, "value_usd")), weight, "", "", "", "", "", ""};
  return {group_name(field(r, "bucket")), field(r, "label"), "", field(r, "currency"), "", "", "",
          r2(field(r, "value_native")), r2(field(r, "value_try")), r2(field(r, "value_usd")), weight, "", "", "", "", "",
          ""};
}

}  // namespace

std::vector<std::vector<json>> holdings_rows(db::Conn& conn) {
  std::shared_ptr<const calc::Holdings> h = calc::holdings(conn);
  std::vector<const json*> sorted;
  for (const json& r : h->rows) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const json* a, const json* b) {
    size_t ra = rank(field(*a, "bucket")), rb = rank(field(*b, "bucket"));
    if (ra != rb) return ra < rb;
    return num(*a, "value_try") > num(*b, "value_try");
  });
  std::vector<std::vector<json>> rows;
  for (const json* r : sorted) rows.push_back(report_row(*r));
  const double usdtry = h->fx.usdtry;
  rows.push_back({i18n::t("Total"), "", "", "", "", "", "", "", r2(h->total_try), r2(h->total_try / usdtry),
                  h->total_try != 0 ? json(100.0) : json(""), "", "", "", "", "", ""});
  // Every debt owed is listed; only those net worth counts are subtracted.
  const std::string today = checks::iso(checks::today());
  const calc::FxSnapshot& fx = h->fx;
  for (const json& d : debts::rows(conn)) {
    double now = debts::balance_on(d, today);
    if (!(now > debts::PAID_OFF)) continue;
    std::string cur = d.contains("currency") && d["currency"].is_string() ? d["currency"].get<std::string>() : "TRY";
    double now_try = now * calc::rate(fx, cur);
    rows.push_back({i18n::t("Debts"), field(d, "name"), debt_kind(field(d, "kind")), cur, "", "", "", r2(-now),
                    r2(-now_try), r2(-now_try / usdtry), "", "", "", "", "", "", ""});
  }
  double owed = debts::totals(conn)["total_try"].get<double>();
  if (owed > debts::PAID_OFF) {
    double net = h->total_try - owed;
    rows.push_back({i18n::t("Net worth"), "", "", "", "", "", "", "", r2(net), r2(net / usdtry), "", "", "", "", "",
                    "", ""});
  }
  return rows;
}

std::string holdings_csv(db::Conn& conn) { return csv(header(), holdings_rows(conn), comma_csv(conn)); }

std::string holdings_xlsx(db::Conn& conn) {
  std::set<size_t> numeric;
  for (size_t i = 4; i <= 15; ++i) numeric.insert(i);
  return xlsx({Sheet{i18n::t("Holdings"), header(), holdings_rows(conn), numeric}});
}

}  // namespace exporter

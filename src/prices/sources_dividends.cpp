// Cash dividends from the public sources, and the per-market source lists the
// dividend chain walks when no price server is in use.
#include <algorithm>
#include <charconv>

#include "prices/sources.hpp"

namespace providers {

namespace {


// An object member, or an empty object for a missing, null or empty one;
// anything else is a reading error.
const json& member(const json& o, const char* k) {
  static const json EMPTY = json::object();
  if (o.is_null() || (o.is_object() && o.empty())) return EMPTY;
  if (!o.is_object()) throw json::type_error::create(302, "not an object", nullptr);
  auto it = o.find(k);
  if (it == o.end() || it->is_null() || (it->is_object() && it->empty()) || (it->is_array() && it->empty()))
    return EMPTY;
  return *it;
}

// A dividend amount with its sign kept: "-$0.24" is a negative amount, which
// the caller skips, not a payment of 0.24.
std::optional<double> signed_amount(const json& v) {
  if (v.is_number() && !v.is_boolean()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  bool minus = s.find('-') != std::string::npos;
  std::optional<double> m = money(v);
  if (!m) return std::nullopt;
  return minus ? -*m : *m;
}

json sorted_events(json events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const json& a, const json& b) { return a["ex_date"].get<std::string>() < b["ex_date"].get<std::string>(); });
  return events;
}

}  // namespace

json nasdaq_dividends(const std::string& ticker) {
  std::string lower = ticker;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string sym = path_quote(lower);
  std::optional<std::string> failure;
  json rows = json::array();
  for (const auto& cls : nasdaq_classes(ticker)) {
    try {
      json doc = json::parse(http_get(web_url("nasdaq", "/api/quote/" + sym + "/dividends?assetclass=" + cls), 12, NASDAQ_HDR));
      const json& r = member(member(member(doc, "data"), "dividends"), "rows");
      if (!r.empty()) {
        rows = r;
        break;
      }
    } catch (const std::exception& e) {
      failure = source_kind(e);
    }
  }
  if (rows.empty()) {
    if (failure) throw ProviderError("nasdaq " + ticker + ": " + *failure);
    throw NoData("nasdaq " + ticker + ": no dividends");
  }
  json events = json::array();
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    std::string type = "Cash";
    if (row.contains("type")) type = row["type"].is_string() ? row["type"].get<std::string>() : row["type"].is_null() ? "None" : row["type"].dump();
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    if (type != "cash") continue;
    auto ex = row.contains("exOrEffDate") ? us_date(row["exOrEffDate"]) : std::nullopt;
    auto pay = row.contains("paymentDate") ? us_date(row["paymentDate"]) : std::nullopt;
    auto amount = row.contains("amount") ? signed_amount(row["amount"]) : std::nullopt;
    if (!ex || !amount || !(*amount > 0) || !ok(*amount)) continue;
    events.push_back({{"ex_date", *ex}, {"pay_date", pay ? json(*pay) : json(nullptr)}, {"amount", *amount}});
  }
  if (events.empty()) throw NoData("nasdaq " + ticker + ": no cash dividends");
  return sorted_events(std::move(events));
}

json yahoo_dividends(const std::string& symbol, const std::string& expect_ccy) {
  const std::string who = "yahoo " + symbol;
  json result;
  try {
    json doc = json::parse(http_get(web_url("yahoo", "/v8/finance/chart/" + path_quote(symbol) + "?range=5y&interval=3mo&events=div")));
    result = doc.at("chart").at("result").at(0);
  } catch (const std::exception& e) {
    throw ProviderError(who + ": " + source_kind(e));
  }
  const json& meta = member(result, "meta");
  const std::string ccy = meta.contains("currency") && meta["currency"].is_string() ? meta["currency"].get<std::string>() : "";
  if (!expect_ccy.empty() && !ccy.empty() && detail::ascii_upper(ccy) != expect_ccy)
    throw ProviderError(who + ": currency " + ccy + ", expected " + expect_ccy);
  json events = json::array();
  const json& divs = member(member(result, "events"), "dividends");
  for (const auto& [k, v] : divs.items()) {
    if (!v.is_object() || !v.contains("date") || !v["date"].is_number() || !v.contains("amount") || !v["amount"].is_number())
      continue;
    double amount = v["amount"].get<double>();
    if (!(amount > 0) || !ok(amount)) continue;
    events.push_back({{"ex_date", utc_day(v["date"].get<long long>())}, {"pay_date", nullptr}, {"amount", amount}});
  }
  if (events.empty()) throw NoData(who + ": no dividends");
  return sorted_events(std::move(events));
}

Chain<json> dividends_direct(const std::string& market, const std::string& ticker) {
  const std::string t = detail::ascii_upper(ticker);
  Chain<json> out;
  if (market == "US") {
    std::string y = t;
    std::replace(y.begin(), y.end(), '.', '-');
    std::pair<std::string, std::function<json()>> nasdaq{"nasdaq", [ticker] { return nasdaq_dividends(ticker); }};
    std::pair<std::string, std::function<json()>> yahoo{"yahoo", [y] { return yahoo_dividends(y, "USD"); }};
    auto ex = US_EXCHANGE.get();
    auto it = ex.find(t);
    const bool etf_elsewhere = US_ETFS.get().count(t) && (it == ex.end() || it->second != "Nasdaq");
    if (etf_elsewhere && it != ex.end() && !it->second.empty()) out = {yahoo};
    else if (etf_elsewhere) out = {yahoo, nasdaq};
    else out = {nasdaq, yahoo};
  } else if (market == "TR") {
    out.push_back({"isyatirim", [t] { return isyatirim_dividends(t); }});
    out.push_back({"yahoo", [t] { return yahoo_dividends(t + ".IS", "TRY"); }});
  }
  return out;
}

}  // namespace providers

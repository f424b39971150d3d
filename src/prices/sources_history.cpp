// Daily history from the public sources, and the per-market source lists the
// chains walk when no price server is in use.
#include <algorithm>
#include <cmath>

#include "core/checks.hpp"
#include "prices/sources.hpp"

namespace providers {

namespace {


std::string end_or_today(const std::string& end) { return end.empty() ? checks::iso(checks::today()) : end; }


Points sorted(const std::map<std::string, double>& days) { return Points(days.begin(), days.end()); }

}  // namespace

Points yahoo_history(const std::string& symbol, const std::string& start, const std::string& expect_ccy,
                     const std::string& end) {
  const std::string who = "yahoo " + symbol;
  const std::string last = end_or_today(end);
  json result, meta, stamps, closes;
  try {
    std::string url = web_url("yahoo", "/v8/finance/chart/" + path_quote(symbol) + "?period1=" +
                                           std::to_string(stamp(start)) + "&period2=" +
                                           std::to_string(stamp(last) + 86400) + "&interval=1d");
    json doc = json::parse(http_get(url, 20));
    result = doc.at("chart").at("result").at(0);
    meta = result.contains("meta") && result["meta"].is_object() ? result["meta"] : json::object();
    stamps = result.contains("timestamp") && result["timestamp"].is_array() ? result["timestamp"] : json::array();
    if (!stamps.empty()) closes = result.at("indicators").at("quote").at(0).at("close");
  } catch (const NoData&) {
    throw;
  } catch (const std::exception& e) {
    throw ProviderError(who + ": " + source_kind(e));
  }
  const std::string ccy = meta.contains("currency") && meta["currency"].is_string() ? meta["currency"].get<std::string>() : "";
  if (!expect_ccy.empty() && !ccy.empty() && detail::ascii_upper(ccy) != expect_ccy)
    throw ProviderError(who + ": currency " + ccy + ", expected " + expect_ccy);
  long long offset = meta.contains("gmtoffset") && meta["gmtoffset"].is_number() ? meta["gmtoffset"].get<long long>() : 0;
  std::map<std::string, double> days;
  if (closes.is_array()) {
    for (size_t i = 0; i < stamps.size() && i < closes.size(); ++i) {
      if (!stamps[i].is_number() || !closes[i].is_number()) continue;
      double c = closes[i].get<double>();
      if (!ok(c)) continue;
      days[utc_day(stamps[i].get<long long>() + offset)] = c;
    }
  }
  if (days.empty()) throw NoData(who + ": no daily prices");
  return sorted(days);
}

Points nasdaq_history(const std::string& ticker, const std::string& start, const std::string& end) {
  const std::string tail = "&fromdate=" + start + "&todate=" + end_or_today(end) + "&limit=9999";
  Points out;
  nasdaq_each(ticker, "historical", tail, [&](const json& data) {
    std::map<std::string, double> days;
    const json* rows = nullptr;
    if (data.is_object() && data.contains("tradesTable") && data["tradesTable"].is_object() &&
        data["tradesTable"].contains("rows") && data["tradesTable"]["rows"].is_array())
      rows = &data["tradesTable"]["rows"];
    if (rows)
      for (const auto& r : *rows) {
        if (!r.is_object() || !r.contains("date") || !r.contains("close")) continue;
        std::optional<std::string> day = us_date(r["date"]);
        std::optional<double> c = money(r["close"]);
        if (day && c && ok(*c)) days[*day] = *c;
      }
    out = sorted(days);
    return !out.empty();
  });
  if (out.empty()) throw NoData("nasdaq " + ticker + ": no daily prices");
  return out;
}

Points binance_history(const std::string& symbol, const std::string& start, const std::string& end) {
  const std::string who = "binance " + symbol;
  long long cursor = stamp(start) * 1000;
  const long long stop = stamp(end_or_today(end)) * 1000;
  std::map<std::string, double> days;
  for (int req = 0; req < 12; ++req) {
    json doc;
    try {
      doc = json::parse(http_get(web_url("binance", "/api/v3/klines?symbol=" + path_quote(detail::ascii_upper(symbol)) +
                                                        "USDT&interval=1d&startTime=" + std::to_string(cursor) +
                                                        "&limit=1000"),
                                 20));
    } catch (const std::exception& e) {
      throw ProviderError(who + ": " + source_kind(e));
    }
    if (!doc.is_array()) throw ProviderError(who + ": unexpected response");
    for (const auto& k : doc) {
      if (!k.is_array() || k.size() < 5 || !k[0].is_number_integer()) continue;
      std::optional<double> c = as_number(k[4]);
      if (!c || !ok(*c)) continue;
      days[utc_day(k[0].get<long long>() / 1000)] = *c;
    }
    if (doc.size() < 1000) break;
    const json& lastk = doc.back();
    if (!lastk.is_array() || lastk.empty() || !lastk[0].is_number_integer()) break;
    long long open = lastk[0].get<long long>();
    if (open >= stop) break;
    cursor = open + 86400000LL;
  }
  if (days.empty()) throw NoData(who + ": no daily prices");
  return sorted(days);
}

Points coingecko_history(const std::string& symbol, const std::string& start, const std::string& end) {
  auto it = std::find_if(COINGECKO_IDS.begin(), COINGECKO_IDS.end(), [&](const auto& e) { return e.first == symbol; });
  if (it == COINGECKO_IDS.end()) throw ProviderError("coingecko: unknown symbol " + symbol);
  const std::string who = "coingecko " + symbol;
  long long window = (stamp(end_or_today(end)) - stamp(start)) / 86400 + 1;
  window = std::clamp(window, 2LL, 365LL);
  json prices;
  try {
    json doc = json::parse(http_get(web_url("coingecko", "/api/v3/coins/" + it->second + "/market_chart?vs_currency=usd&days=" +
                                                             std::to_string(window) + "&interval=daily"),
                                    20));
    prices = doc.at("prices");
  } catch (const std::exception& e) {
    throw ProviderError(who + ": " + source_kind(e));
  }
  std::map<std::string, double> days;
  if (prices.is_array())
    for (const auto& p : prices) {
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) continue;
      double v = p[1].get<double>();
      if (!ok(v)) continue;
      days[utc_day(static_cast<long long>(std::floor(p[0].get<double>() / 1000)))] = v;
    }
  if (days.empty()) throw NoData(who + ": no daily prices");
  return sorted(days);
}

// ---- The direct lists ---------------------------------------------------------------

namespace {

template <class V>
const V* lookup(const std::vector<std::pair<std::string, V>>& table, const std::string& key) {
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

Chain<Points> history_direct(const std::string& market, const std::string& ticker, const std::string& start) {
  const std::string t = detail::ascii_upper(ticker);
  using Entry = std::pair<std::string, std::function<Points()>>;
  auto yahoo = [&](std::function<std::pair<std::string, std::string>()> sym) {
    return Entry{"yahoo-history", [sym, start] {
                   auto [s, ccy] = sym();
                   return yahoo_history(s, start, ccy);
                 }};
  };
  Chain<Points> out;
  if (market == "FX") {
    out.push_back(yahoo([t] { return std::make_pair(t + "=X", std::string("TRY")); }));
  } else if (market == "MOZ") {
    out.push_back(yahoo([t] {
      const std::string* f = lookup(METAL_FUTURES, t);
      if (!f) throw ProviderError("'" + t + "'");
      return std::make_pair(*f, std::string("USD"));
    }));
  } else if (market == "TR") {
    out.push_back(yahoo([t] { return std::make_pair(t + ".IS", std::string("TRY")); }));
  } else if (market == "US") {
    out.push_back(yahoo([t] {
      std::string s = t;
      std::replace(s.begin(), s.end(), '.', '-');
      return std::make_pair(s, std::string("USD"));
    }));
    out.push_back({"nasdaq-history", [t, start] { return nasdaq_history(t, start); }});
  } else if (market == "CR") {
    out.push_back({"binance-history", [t, start] { return binance_history(t, start); }});
    out.push_back({"coingecko-history", [t, start] { return coingecko_history(t, start); }});
    out.push_back(yahoo([t] { return std::make_pair(t + "-USD", std::string("USD")); }));
  } else if (market == "BENCH") {
    if (lookup(BENCH_YAHOO, t)) {
      out.push_back(yahoo([t] {
        const YahooSymbol* y = lookup(BENCH_YAHOO, t);
        if (!y) throw ProviderError("'" + t + "'");
        return std::make_pair(y->symbol, y->currency);
      }));
    } else if (EVDS.get().codes.count(t)) {
      // The code is looked up when asked: the tables as they stand then.
      out.push_back({"evds", [t, start]() -> Points {
                       auto codes = EVDS.get().codes;
                       auto it = codes.find(t);
                       if (it == codes.end()) throw ProviderError("'" + t + "'");
                       return evds_series(it->second, start);
                     }});
    } else if (lookup(FRED, t)) {
      out.push_back({"fred", [t, start]() -> Points {
                       const std::string* id = lookup(FRED, t);
                       if (!id) throw ProviderError("'" + t + "'");
                       return fred_series(*id, start);
                     }});
    }
  } else if (market == "FN" || market == "PF") {
    out.push_back({"tefas-history", [t, start] { return tefas_history(t, start); }});
  }
  return out;
}

}  // namespace providers

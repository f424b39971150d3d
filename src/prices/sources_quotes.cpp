// Quotes, day rates, fund prices and coin prices from the public sources.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/checks.hpp"
#include "money/currency.hpp"
#include "prices/sources.hpp"
#include "text/i18n.hpp"

namespace providers {

namespace {

constexpr double OUNCE_GRAMS = 31.1034768;


// Runs one fetch-and-read step; any failure becomes ProviderError
// "<who>: <kind>", so no untyped error leaves a source.
template <class F>
auto step(const std::string& who, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const NoData&) {
    throw;
  } catch (const std::exception& e) {
    throw ProviderError(who + ": " + source_kind(e));
  }
}


std::string text_of(const json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

// The chart answer's meta object of one symbol.
json chart_meta(const std::string& symbol) {
  json doc = json::parse(http_get(web_url("yahoo", "/v8/finance/chart/" + path_quote(symbol) + "?range=5d&interval=1d")));
  return doc.at("chart").at("result").at(0).at("meta");
}

}  // namespace

// ---- Central bank ----------------------------------------------------------------

std::map<std::string, double> tcmb_parse(std::string_view raw) {
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(raw.data(), static_cast<int>(raw.size()), "today.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!doc) throw ProviderError("tcmb: the rates document is not XML");
  auto text = [](xmlNodePtr n) {
    xmlChar* t = xmlNodeGetContent(n);
    std::string s = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
  };
  std::map<std::string, double> out;
  std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
    for (; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (xmlStrcmp(n->name, BAD_CAST "Currency") == 0) {
        xmlChar* c = xmlGetProp(n, BAD_CAST "CurrencyCode");
        std::string code = c ? reinterpret_cast<const char*>(c) : "";
        xmlFree(c);
        bool known = std::any_of(currency::FOREIGN.begin(), currency::FOREIGN.end(),
                                 [&](std::string_view f) { return f == code; });
        std::optional<double> v, unit;
        std::string unit_text;
        for (xmlNodePtr k = n->children; k; k = k->next) {
          if (k->type != XML_ELEMENT_NODE) continue;
          if (xmlStrcmp(k->name, BAD_CAST "ForexSelling") == 0) v = parse_tr(std::string_view(text(k)));
          if (xmlStrcmp(k->name, BAD_CAST "Unit") == 0) unit_text = text(k);
        }
        unit = parse_tr(std::string_view(unit_text.empty() ? "1" : unit_text));
        if (!unit || *unit == 0) unit = 1.0;
        if (known && v && *v != 0 && ok(*v / *unit, 0.0001, 10000)) out[currency::symbol(code)] = *v / *unit;
      }
      walk(n->children);
    }
  };
  walk(xmlDocGetRootElement(doc.get()));
  if (!out.count("USDTRY") || !out.count("EURTRY")) throw ProviderError("USD/EUR rates missing in TCMB response");
  return out;
}

std::map<std::string, double> tcmb_fx() {
  std::string body = step("tcmb", [] { return http_get(web_url("tcmb", "/kurlar/today.xml")); });
  return tcmb_parse(body);
}

// ---- Yahoo Finance ---------------------------------------------------------------

double yahoo_price(const std::string& symbol, const std::string& expect_ccy) {
  const std::string who = "yahoo " + symbol;
  auto [price, ccy] = step(who, [&] {
    json meta = chart_meta(symbol);
    std::optional<double> p = as_number(meta.at("regularMarketPrice"));
    if (!p) throw json::type_error::create(302, "price is not a number", nullptr);
    return std::make_pair(*p, text_of(meta, "currency"));
  });
  if (!expect_ccy.empty() && !ccy.empty() && detail::ascii_upper(ccy) != expect_ccy)
    throw ProviderError(who + ": currency " + ccy + ", expected " + expect_ccy);
  if (!ok(price)) throw ProviderError(who + ": bad price");
  return price;
}

std::map<std::string, double> yahoo_fx(const std::vector<std::string>& extra) {
  std::map<std::string, double> out;
  out["USDTRY"] = yahoo_price("USDTRY=X");
  out["EURTRY"] = yahoo_price("EURTRY=X");
  for (const auto& c : extra) {
    try {
      out[c + "TRY"] = yahoo_price(c + "TRY=X");
    } catch (const ProviderError&) {
      // A currency Yahoo does not know is left out; the dollar and euro stay.
    }
  }
  return out;
}

double yahoo_bist(const std::string& ticker) { return yahoo_price(detail::ascii_upper(ticker) + ".IS", "TRY"); }

double yahoo_us(const std::string& ticker) {
  std::string s = detail::ascii_upper(ticker);
  std::replace(s.begin(), s.end(), '.', '-');
  return yahoo_price(s, "USD");
}

std::map<std::string, double> yahoo_index() { return {{"BIST100", yahoo_price("XU100.IS")}}; }

double derived_metal(const std::string& code, double usdtry) {
  // A negative, zero or non-finite rate would give a nonsense gram price.
  if (!ok(usdtry)) throw ProviderError("USDTRY unavailable");
  auto it = std::find_if(METAL_FUTURES.begin(), METAL_FUTURES.end(), [&](const auto& m) { return m.first == code; });
  if (it == METAL_FUTURES.end()) throw ProviderError("'" + code + "'");
  double gram = yahoo_price(it->second, "USD") * usdtry / OUNCE_GRAMS;
  if (!ok(gram)) throw ProviderError("yahoo " + it->second + ": bad price");
  return gram;
}

Moves spark_moves(std::string_view raw) {
  json doc = json::parse(raw);
  if (!doc.is_object()) throw ProviderError("spark: unexpected response");
  Moves out;
  auto spark = doc.find("spark");
  if (spark == doc.end() || !spark->is_object() || !spark->contains("result") || !(*spark)["result"].is_array())
    return out;
  for (const auto& r : (*spark)["result"]) {
    try {
      const json& meta = r.at("response").at(0).at("meta");
      std::optional<double> px = as_number(meta.at("regularMarketPrice"));
      std::optional<double> prev;
      if (meta.contains("chartPreviousClose")) prev = as_number(meta["chartPreviousClose"]);
      if (!prev || *prev == 0) prev = as_number(meta.at("previousClose"));
      if (!px || !prev || !ok(*px) || !ok(*prev)) continue;
      std::string sym = detail::ascii_upper(r.at("symbol").get<std::string>());
      std::replace(sym.begin(), sym.end(), '-', '.');
      out[sym] = {*px, *prev};
    } catch (const json::exception&) {
      continue;  // an unreadable entry loses only its own code
    }
  }
  return out;
}

Moves yahoo_moves(const std::vector<std::string>& symbols, size_t size) {
  if (size < 1) size = 1;
  std::vector<std::vector<std::string>> chunks;
  for (size_t at = 0; at < symbols.size(); at += size)
    chunks.emplace_back(symbols.begin() + static_cast<long>(at),
                        symbols.begin() + static_cast<long>(std::min(symbols.size(), at + size)));
  auto one = [](const std::vector<std::string>& ch) {
    std::string list;
    for (auto s : ch) {
      std::replace(s.begin(), s.end(), '.', '-');
      if (!list.empty()) list += ',';
      list += path_quote(s);
    }
    try {
      return spark_moves(http_get(web_url("yahoo", SPARK + list), 20));
    } catch (const std::exception&) {
      return Moves{};  // this chunk's codes are simply missing
    }
  };
  Moves out;
  for (auto& m : pool(4).map(one, chunks))
    for (auto& [k, v] : m) out[k] = v;
  return out;
}

// ---- Mynet -----------------------------------------------------------------------

std::map<std::string, double> mynet_bist_read(std::string_view page) {
  const auto found = find_table(html_tables(page), {"Hisseler", "Son"});
  const auto& head = found.first;
  const auto& rows = found.second;
  auto col = [&](auto pred) -> std::optional<size_t> {
    for (size_t i = 0; i < head.size(); ++i)
      if (pred(head[i])) return i;
    return std::nullopt;
  };
  size_t stock = *col([](const std::string& h) { return h == "hisseler"; });
  size_t last = *col([](const std::string& h) { return h == "son"; });
  auto change_col = col([](const std::string& h) { return h.find("fark") != std::string::npos; });
  std::map<std::string, double> prices;
  std::map<std::string, json> extras;
  for (const auto& row : rows) {
    if (row.size() <= std::max(stock, last) || row[stock].empty()) continue;
    const std::string& cell = row[stock];
    size_t gap = cell.find(' ');
    std::string code = detail::ascii_upper(cell.substr(0, gap));
    std::string name = gap == std::string::npos ? "" : std::string(i18n::strip(cell.substr(gap + 1)));
    std::optional<double> p = parse_tr(std::string_view(row[last]), true);
    if (!p || !ok(*p)) continue;
    prices[code] = *p;
    json change = nullptr;
    if (change_col && row.size() > *change_col) {
      std::optional<double> c = parse_tr(std::string_view(row[*change_col]));
      if (c && std::fabs(*c) < 100) change = *c / 100;
    }
    json nm = nullptr;
    if (!name.empty()) nm = i18n::head(name, 120);
    extras[code] = json::array({nm, change});
  }
  if (prices.size() < 50)
    throw ProviderError("only " + std::to_string(prices.size()) + " stocks parsed from mynet");
  // The whole list was read and checked: only now does it replace the shared one.
  MYNET_INFO.set(std::move(extras));
  return prices;
}

std::map<std::string, double> mynet_bist() {
  if (use_server()) {
    auto data = server_data("bist");
    if (data && data->is_object() && !data->empty()) {
      std::map<std::string, double> prices;
      std::map<std::string, json> info;
      for (const auto& [code, v] : data->items()) {
        if (!v.is_array() || v.size() != 3) throw ProviderError("bist: price server: bad entry for " + code);
        info[code] = json::array({v[1], v[2]});
        // The server's prices pass the same sanity test as a page's.
        if (ok(v[0])) prices[code] = v[0].get<double>();
      }
      MYNET_INFO.set(std::move(info));
      return prices;
    }
  }
  std::string page = step("mynet", [] { return http_get(web_url("mynet", "/borsa/hisseler/")); });
  return mynet_bist_read(page);
}

std::map<std::string, double> mynet_index() {
  std::string page = step("mynet", [] { return http_get(web_url("mynet", "/borsa/")); });
  auto [head, rows] = find_table(html_tables(page), {"Endeksler", "Son"});
  size_t level = static_cast<size_t>(std::find(head.begin(), head.end(), "son") - head.begin());
  for (const auto& row : rows) {
    if (row.empty()) continue;
    std::string first = fold(row[0]);
    std::erase(first, ' ');
    if ((first != "bist100" && first != "xu100") || row.size() <= level) continue;
    std::optional<double> v = parse_tr(std::string_view(row[level]), true);
    if (v && ok(*v, 100, 10000000)) return {{"BIST100", *v}};
  }
  throw ProviderError("BIST 100 row not found");
}

// ---- Nasdaq ------------------------------------------------------------------------

std::vector<std::string> nasdaq_classes(const std::string& ticker) {
  if (US_ETFS.get().count(detail::ascii_upper(ticker))) return {"etf", "stocks"};
  return {"stocks", "etf"};
}

void nasdaq_each(const std::string& ticker, const std::string& path, const std::string& extra,
                 const std::function<bool(const json&)>& take) {
  std::string sym = detail::ascii_upper(ticker);
  std::replace(sym.begin(), sym.end(), '-', '.');
  sym = path_quote(sym);
  std::optional<std::string> last_error;
  for (const auto& cls : nasdaq_classes(ticker)) {
    json data;
    try {
      std::string body = http_get(web_url("nasdaq", "/api/quote/" + sym + "/" + path + "?assetclass=" + cls + extra),
                                  20, NASDAQ_HDR);
      json doc = json::parse(body);
      if (doc.is_null()) doc = json::object();
      if (!doc.is_object()) throw json::type_error::create(302, "answer is not an object", nullptr);
      data = doc.contains("data") ? doc["data"] : json();
    } catch (const std::exception& e) {
      last_error = source_kind(e);
      continue;
    }
    if (data.is_null() || data.empty()) continue;
    if (take(data)) return;
  }
  if (last_error) throw ProviderError("nasdaq " + ticker + ": " + *last_error);
}

double nasdaq_us(const std::string& ticker) {
  std::optional<double> price;
  nasdaq_each(ticker, "info", "", [&](const json& data) {
    json primary = data.is_object() && data.contains("primaryData") && data["primaryData"].is_object()
                       ? data["primaryData"] : json::object();
    std::optional<double> p = primary.contains("lastSalePrice") ? money(primary["lastSalePrice"]) : std::nullopt;
    if (p && ok(*p)) price = p;
    return price.has_value();
  });
  if (!price) throw ProviderError("nasdaq " + ticker + ": no price");
  return *price;
}

// ---- TEFAS -------------------------------------------------------------------------

int tefas_months(const std::string& start, const std::string& today) {
  const checks::Day ref = today.empty() ? checks::today() : checks::day(today);
  long back = (std::chrono::sys_days{ref} - std::chrono::sys_days{checks::day(start)}).count();
  if (back < 0) back = 0;
  const long need = (back + 29) / 30 + 1;
  for (int p : TEFAS_PERIODS)
    if (p >= need) return p;
  return TEFAS_PERIODS.back();
}

Points tefas_series(const std::string& code_in, int months) {
  const std::string code = detail::ascii_upper(std::string(i18n::strip(code_in)));
  const std::string who = "tefas " + code;
  json rows = step(who, [&] {
    json body = json::object();
    body["fonKodu"] = code;
    body["dil"] = "TR";
    body["periyod"] = months;
    json doc = json::parse(http_post_json(web_url("tefas", TEFAS_URL), body, 20));
    return doc.is_object() && doc.contains("resultList") ? doc["resultList"] : json();
  });
  if (!rows.is_array()) throw ProviderError(who + ": unexpected response");
  std::map<std::string, double> days;
  std::optional<std::string> name;
  for (const auto& r : rows) {
    if (!r.is_object()) continue;
    std::string fund = detail::ascii_upper(std::string(i18n::strip(text_of(r, "fonKodu"))));
    if (fund.empty()) fund = code;
    if (fund != code) continue;
    std::string day = text_of(r, "tarih").substr(0, 10);
    try {
      if (checks::iso(checks::day(day)) != day) continue;
    } catch (const std::exception&) {
      continue;
    }
    std::optional<double> p = r.contains("fiyat") ? parse_tr(r["fiyat"]) : std::nullopt;
    if (p && ok(*p)) days[day] = *p;
    std::string n(i18n::strip(text_of(r, "fonUnvan")));
    if (!n.empty()) name = i18n::head(n, 200);
  }
  if (name) TEFAS_NAMES.update([&](auto& m) { m[code] = *name; });
  if (days.empty()) throw NoData(who + ": no prices");
  return Points(days.begin(), days.end());
}

double tefas_price(const std::string& code) { return tefas_series(code, 1).back().second; }

Points tefas_history(const std::string& code, const std::string& start) {
  Points all = tefas_series(code, tefas_months(start));
  Points out;
  for (const auto& p : all)
    if (p.first >= start) out.push_back(p);
  if (!out.empty()) return out;
  return {tefas_series(code, 1).back()};
}

// ---- Crypto ------------------------------------------------------------------------

std::map<std::string, double> coingecko_prices(const std::vector<std::string>& symbols) {
  std::vector<std::pair<std::string, std::string>> ask;  // (coin id, ticker)
  for (const auto& s : symbols) {
    auto it = std::find_if(COINGECKO_IDS.begin(), COINGECKO_IDS.end(), [&](const auto& e) { return e.first == s; });
    if (it == COINGECKO_IDS.end()) continue;
    if (std::none_of(ask.begin(), ask.end(), [&](const auto& a) { return a.second == s; }))
      ask.emplace_back(it->second, s);
  }
  if (ask.empty()) throw ProviderError("coingecko: no known symbols");
  std::string ids;
  for (const auto& [id, t] : ask) ids += (ids.empty() ? "" : ",") + id;
  json doc = step("coingecko", [&] {
    return json::parse(http_get(web_url("coingecko", "/api/v3/simple/price?ids=" + ids + "&vs_currencies=usd")));
  });
  std::map<std::string, double> out;
  for (const auto& [id, t] : ask) {
    if (!doc.is_object() || !doc.contains(id) || !doc[id].is_object() || !doc[id].contains("usd")) continue;
    std::optional<double> p = as_number(doc[id]["usd"]);
    if (p && ok(*p)) out[t] = *p;
  }
  if (out.empty()) throw ProviderError("coingecko: unexpected response");
  return out;
}

double binance_price(const std::string& symbol) {
  const std::string who = "binance " + symbol;
  double p = step(who, [&] {
    json doc = json::parse(
        http_get(web_url("binance", "/api/v3/ticker/price?symbol=" + path_quote(detail::ascii_upper(symbol)) + "USDT")));
    std::optional<double> v = as_number(doc.at("price"));
    if (!v) throw json::type_error::create(302, "price is not a number", nullptr);
    return *v;
  });
  if (!ok(p)) throw ProviderError(who + ": bad price");
  return p;
}

}  // namespace providers

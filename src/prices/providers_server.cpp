// The client of the maker's price server and the source chains.
#include <algorithm>

#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace providers {

namespace {

std::string upper(std::string s) { return detail::ascii_upper(std::move(s)); }

// No address: nothing can be asked, and nothing waits on a network.
[[noreturn]] void not_in_use() { throw ProviderError(i18n::t("price server: not in use")); }

std::string base_or_throw() {
  std::string url = server().url;
  if (url.empty()) not_in_use();
  return url;
}

// The "error" texts of a "missing" list joined with "; ", or `none` when that
// gives nothing.
std::string reasons(const json& missing, const char* none) {
  std::string out;
  bool first = true;
  if (missing.is_array()) {
    for (const auto& m : missing) {
      if (!first) out += "; ";
      first = false;
      if (m.is_object()) {
        auto it = m.find("error");
        if (it != m.end() && it->is_string()) out += it->get<std::string>();
      }
    }
  }
  return out.empty() ? none : out;
}

json one_item(const std::string& market, const std::string& symbol) {
  return json{{"items", json::array({json{{"market", market}, {"symbol", symbol}}})}};
}

// Two to five capital letters, a colon, one to thirty code characters.
bool series_key(const std::string& s) {
  size_t colon = s.find(':');
  if (colon < 2 || colon > 5 || colon == std::string::npos) return false;
  for (size_t i = 0; i < colon; ++i)
    if (s[i] < 'A' || s[i] > 'Z') return false;
  size_t n = s.size() - colon - 1;
  if (n < 1 || n > 30) return false;
  for (size_t i = colon + 1; i < s.size(); ++i) {
    char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '^' ||
          c == '='))
      return false;
  }
  return true;
}

bool iso_day(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

Headers server_headers() {
  std::string token = server().token;
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}

json server_post(const std::string& path, const json& payload, double timeout) {
  std::string base = base_or_throw();
  try {
    return json::parse(http_post_json(base + path, payload, timeout, server_headers()));
  } catch (const opener::HttpError& e) {
    if (e.status() == 503) throw ProviderError("price server: busy");
    throw ProviderError("price server: HTTPError");
  } catch (const std::exception& e) {
    throw ProviderError("price server: " + kind_name(e));
  }
}

std::pair<std::optional<std::vector<json>>, std::optional<std::string>> server_symbols(
    const std::optional<std::string>& etag) {
  std::string base = base_or_throw();
  Headers headers{{"Accept-Encoding", "gzip"}};
  if (etag && !etag->empty()) headers.emplace_back("If-None-Match", *etag);
  for (auto& h : server_headers()) headers.push_back(std::move(h));
  Full got = http_get_full(base + "/v1/symbols", 120, headers, MAX_CATALOG);
  if (got.status == 304) return {std::nullopt, etag};
  json doc = json::parse(got.body);
  const json& columns = doc.at("columns");
  const json& symbols = doc.at("symbols");
  std::vector<json> rows;
  rows.reserve(symbols.size());
  for (const auto& r : symbols) {
    json row = json::object();
    size_t n = std::min(columns.size(), r.size());
    for (size_t i = 0; i < n; ++i) row[columns[i].get<std::string>()] = r[i];
    rows.push_back(std::move(row));
  }
  std::optional<std::string> new_etag;
  if (auto it = got.headers.find("etag"); it != got.headers.end()) new_etag = it->second;
  return {std::move(rows), new_etag};
}

namespace {
// A list read that never fails: nullopt whenever the server cannot give it.
std::optional<json> quiet_get(const std::string& path, double timeout) {
  std::string base = server().url;
  if (base.empty()) return std::nullopt;
  try {
    json doc = json::parse(http_get(base + path, timeout, server_headers()));
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    // The callers fall back on what they have.
    return std::nullopt;
  }
}
}  // namespace

std::optional<json> server_data(const std::string& name) {
  std::optional<json> doc = quiet_get("/v1/data/" + name, 120);
  if (!doc) return std::nullopt;
  auto it = doc->find("data");
  if (it == doc->end()) return std::nullopt;
  return *it;
}

std::optional<json> server_movers() { return quiet_get("/v1/movers", 30); }

std::pair<json, json> server_company(const std::string& market, const std::string& symbol) {
  json doc = server_post("/v1/facts", one_item(market, symbol));
  json facts = doc.is_object() && doc.contains("facts") && doc["facts"].is_object() ? doc["facts"]
                                                                                     : json::object();
  auto it = facts.find(market + ":" + upper(symbol));
  if (it == facts.end() || !it->is_object() || it->empty()) throw ProviderError("price server: no company facts");
  const json& entry = *it;
  return {entry.value("facts", json::object()), entry.value("sources", json::array())};
}

json server_dividends(const std::string& market, const std::string& ticker) {
  json doc = server_post("/v1/dividends", one_item(market, ticker));
  if (!doc.is_object()) doc = json::object();
  const std::string key = market + ":" + upper(ticker);
  if (auto none = doc.find("none"); none != doc.end() && none->is_array())
    for (const auto& k : *none)
      if (k == key) throw NoData("price server: no dividends");
  if (auto ev = doc.find("events"); ev != doc.end() && ev->is_object()) {
    auto it = ev->find(key);
    if (it != ev->end() && it->is_array() && !it->empty()) return *it;
  }
  throw ProviderError("price server: " + reasons(doc.value("missing", json::array()), "no answer"));
}

History server_history_many(const std::vector<HistoryItem>& items, double timeout) {
  json list = json::array();
  for (const auto& i : items) list.push_back({{"market", i.market}, {"symbol", i.ticker}, {"start", i.start}});
  json doc = server_post("/v1/history", json{{"items", list}}, timeout);
  if (!doc.is_object()) doc = json::object();

  if (auto names = doc.find("names"); names != doc.end() && names->is_object()) {
    std::map<std::string, std::string> found;
    for (const auto& [k, v] : names->items()) {
      if (!v.is_string() || v.get_ref<const std::string&>().empty()) continue;
      size_t colon = k.find(':');
      found[colon == std::string::npos ? k : k.substr(colon + 1)] = v.get<std::string>();
    }
    if (!found.empty())
      TEFAS_NAMES.update([&](std::map<std::string, std::string>& t) {
        for (auto& [code, name] : found) t[code] = name;
      });
  }

  if (auto reb = doc.find("rebased"); reb != doc.end() && reb->is_object()) {
    REBASED.update([&](std::map<std::string, std::string>& t) {
      for (const auto& [k, v] : reb->items()) {
        std::string day;
        if (v.is_object()) {
          auto on = v.find("on");
          if (on != v.end() && on->is_string()) day = on->get<std::string>();
        }
        if (series_key(k) && iso_day(day)) t[k] = day;
      }
    });
  }

  History out;
  if (auto series = doc.find("series"); series != doc.end() && series->is_object()) {
    for (const auto& [k, pts] : series->items()) {
      if (!pts.is_array() || pts.empty()) continue;
      Points p;
      p.reserve(pts.size());
      for (const auto& pt : pts) {
        // The server always sends [day, close]; anything else is passed over.
        if (!pt.is_array() || pt.size() != 2 || !pt[0].is_string() || !pt[1].is_number()) continue;
        p.emplace_back(pt[0].get<std::string>(), pt[1].get<double>());
      }
      if (!p.empty()) out.series[k] = std::move(p);
    }
  }
  if (auto m = doc.find("missing"); m != doc.end() && m->is_array()) out.missing = *m;
  return out;
}

Points server_history(const std::string& market, const std::string& ticker, const std::string& start) {
  const std::string sym = upper(ticker);
  History h = server_history_many({{market, sym, start}}, 60);
  auto it = h.series.find(market + ":" + sym);
  if (it != h.series.end() && !it->second.empty()) return it->second;
  throw ProviderError("price server: " + reasons(h.missing, "no daily prices"));
}

namespace detail {
std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
}  // namespace detail

// ---- Source chains -------------------------------------------------------------

Chain<Points> history_chain(const std::string& market, const std::string& ticker,
                            const std::string& start) {
  Chain<Points> web = history_direct(market, ticker, start);
  if (use_server() && (!web.empty() || market == "BENCH")) {
    std::string sym = upper(ticker);
    return {{"server", [market, sym, start] { return server_history(market, sym, start); }}};
  }
  return web;
}

Chain<json> dividends_chain(const std::string& market, const std::string& ticker) {
  Chain<json> web = dividends_direct(market, ticker);
  if (use_server() && !web.empty())
    return {{"server", [market, ticker] { return server_dividends(market, ticker); }}};
  return web;
}

}  // namespace providers

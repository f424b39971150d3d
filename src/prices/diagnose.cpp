#include "prices/diagnose.hpp"

#include <cctype>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <set>

#include "prices/sources.hpp"

namespace diagnose {

namespace {

using Points = providers::Points;

// The computer's own date less `days`: the windows are real days back, not
// the calculation day the sample portfolio fixes.
std::string days_ago(int days) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

json point(const std::pair<std::string, double>& p) { return json::array({p.first, p.second}); }

json events(const json& ev, const char* count = "events", const char* last = "latest") {
  if (!ev.is_array() || ev.empty()) throw providers::NoData("no events");
  return {{count, ev.size()}, {last, ev.back()}};
}

template <class M>
json as_json(const M& m) {
  json out = json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

json pick(const json& rec, std::initializer_list<const char*> keys) {
  json out = json::object();
  for (const auto& [k, v] : rec.items())
    for (const char* want : keys)
      if (k == want) out[k] = v;
  return out;
}

json entry_or_null(const json& m, const std::string& k) { return m.contains(k) ? m[k] : json(nullptr); }

json fund_quote(const std::string& code) {
  double p = providers::tefas_price(code);
  auto names = providers::TEFAS_NAMES.get();
  auto it = names.find(code);
  return {{code, p}, {"name", it == names.end() ? json(nullptr) : json(it->second)}};
}

// The shared fetches of the price-server checks: each made at most once per
// process, its answer or its failure kept for every row after it.
std::mutex memo_mu;  // guards memo
std::map<std::string, std::pair<json, std::exception_ptr>> memo;

json once(const std::string& key, const std::function<json()>& fn) {
  {
    std::lock_guard<std::mutex> g(memo_mu);
    auto it = memo.find(key);
    if (it != memo.end()) {
      if (it->second.second) std::rethrow_exception(it->second.second);
      return it->second.first;
    }
  }
  std::pair<json, std::exception_ptr> got;
  try {
    got.first = fn();
  } catch (const std::exception&) {
    got.second = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> g(memo_mu);
    memo.emplace(key, got);
  }
  if (got.second) std::rethrow_exception(got.second);
  return got.first;
}

const std::vector<std::pair<std::string, std::string>> QUOTES = {
    {"FX", "USDTRY"}, {"FX", "EURTRY"}, {"METAL", "GOLD"}, {"INDEX", "BIST100"}, {"TR", "THYAO"},
    {"US", "MSFT"},   {"US", "SCHD"},   {"CR", "BTC"},     {"FN", "YAC"},        {"PF", "GEV"}};
const std::vector<std::pair<std::string, std::string>> HISTORY = {
    {"FX", "USDTRY"}, {"METAL", "GOLD"}, {"TR", "ENJSA"}, {"US", "MSFT"}, {"CR", "BTC"}, {"FN", "YAC"}};
const std::vector<std::string> DATA = {"bist",         "us_symbols", "tefas_funds",  "coins",
                                       "bist_sectors", "us_sectors", "list_stats_TR"};

json quote(const std::string& m, const std::string& s) {
  json ans = once("quotes", [] {
    json items = json::array();
    for (const auto& [qm, qs] : QUOTES) items.push_back({{"market", qm}, {"symbol", qs}});
    return json::parse(providers::http_post_json(providers::server().url + "/v1/quotes", {{"items", items}}, 30,
                                                 providers::server_headers()));
  });
  auto list = [&](const char* k) { return ans.is_object() && ans.contains(k) && ans[k].is_array() ? ans[k] : json::array(); };
  for (const auto& q : list("quotes"))
    if (q.is_object() && !q.empty() && q.value("market", json()) == m && q.value("symbol", json()) == s) {
      json at = q.contains("ts") && !q["ts"].is_null() && q["ts"] != "" ? q["ts"] : q.value("day", json());
      return {{"price", q.value("price", json())}, {"source", q.value("source", json())}, {"at", at}};
    }
  for (const auto& x : list("missing"))
    if (x.is_object() && x.value("market", json()) == m && x.value("symbol", json()) == s) {
      json e = x.value("error", json());
      if (e.is_string() && !e.get<std::string>().empty()) throw providers::ProviderError(e.get<std::string>());
      break;
    }
  throw providers::ProviderError("no price");
}

json history(const std::string& m, const std::string& s) {
  json d = once("history", [] {
    std::vector<providers::HistoryItem> items;
    const std::string start = days_ago(400);
    for (const auto& [hm, hs] : HISTORY) items.push_back({hm, hs, start});
    json out = json::object();
    for (const auto& [k, pts] : providers::server_history_many(items).series) {
      json arr = json::array();
      for (const auto& p : pts) arr.push_back(point(p));
      out[k] = arr;
    }
    return out;
  });
  const std::string key = m + ":" + s;
  if (!d.contains(key) || d[key].empty()) throw providers::ProviderError("no daily prices");
  return {{"days", d[key].size()}, {"first", d[key].front()}, {"last", d[key].back()}};
}

}  // namespace

json hist(const Points& pts) {
  if (pts.empty()) throw providers::NoData("no daily prices");
  return {{"days", pts.size()}, {"first", point(pts.front())}, {"last", point(pts.back())}};
}

std::vector<Check> server_checks() {
  std::vector<Check> out;
  // Plain copies in the captures: a structured binding cannot be captured everywhere.
  for (const auto& q : QUOTES)
    out.push_back({"Price " + q.first + " " + q.second, [m = q.first, s = q.second] { return quote(m, s); }});
  for (const auto& h : HISTORY)
    out.push_back({"Price history " + h.first + " " + h.second + " (400 days)",
                   [m = h.first, s = h.second] { return history(m, s); }});
  for (const auto& d :
       std::vector<std::pair<std::string, std::string>>{{"US", "MSFT"}, {"US", "SCHD"}, {"TR", "THYAO"}})
    out.push_back({"Dividends " + d.first + " " + d.second,
                   [m = d.first, s = d.second] { return events(providers::server_dividends(m, s)); }});
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{{"US", "MSFT"}, {"TR", "THYAO"}})
    out.push_back({"Company facts " + c.first + " " + c.second, [m = c.first, s = c.second] {
                     return pick(providers::server_company(m, s).first, {"sector", "market_cap", "pe", "dividend_yield"});
                   }});
  out.push_back({"Symbol list (Explore)", [] {
                   auto rows = providers::server_symbols().first.value_or(std::vector<json>{});
                   // Counted by market in the order markets first come; rows
                   // without one together under "null".
                   json counts = json::object();
                   for (const auto& r : rows) {
                     json m = r.value("market", json());
                     const std::string k = m.is_string() ? m.get<std::string>() : "null";
                     counts[k] = counts.value(k, 0) + 1;
                   }
                   return counts;
                 }});
  for (const auto& name : DATA)
    out.push_back({"List " + name, [name]() -> json {
                     auto d = providers::server_data(name);
                     if (!d || d->empty())
                       throw providers::ProviderError(std::string("the server has no such list") +
                                                      (name.rfind("list_stats", 0) == 0 ? " yet (Lists' returns, 0.55.7)" : ""));
                     return {{"entries", d->size()}};
                   }});
  out.push_back({"Movers (Explore)", []() -> json {
                   auto d = providers::server_movers();
                   if (!d || d->empty()) throw providers::ProviderError("no answer");
                   json cards = json::array();
                   if (d->contains("cards") && (*d)["cards"].is_object()) {
                     std::set<std::string> names;
                     for (const auto& [k, v] : (*d)["cards"].items()) names.insert(k);
                     for (const auto& n : names) cards.push_back(n);
                   }
                   return {{"enabled", d->value("enabled", json())}, {"cards", cards}};
                 }});
  return out;
}

std::vector<Check> direct_checks() {
  using namespace providers;
  auto yh = [](std::string sym, std::string ccy, int days) {
    return [sym, ccy, days] { return hist(yahoo_history(sym, days_ago(days), ccy)); };
  };
  std::vector<Check> out = {
      {"TCMB USD/EUR", [] { return as_json(tcmb_fx()); }},
      {"Yahoo USD/EUR", [] { return as_json(yahoo_fx()); }},
      {"Yahoo gold, silver, platinum (ounce)",
       [] {
         json o = json::object();
         for (size_t i = 0; i < 3; ++i) o[METAL_FUTURES[i].first] = yahoo_price(METAL_FUTURES[i].second, "USD");
         return o;
       }},
      {"Mynet BIST stocks",
       [] {
         auto all = mynet_bist();
         auto it = all.find("ENJSA");
         return json{{"stocks", all.size()}, {"ENJSA", it == all.end() ? json(nullptr) : json(it->second)}};
       }},
      {"Mynet BIST 100", [] { return as_json(mynet_index()); }},
      {"Yahoo BIST 100", [] { return as_json(yahoo_index()); }},
      {"Yahoo BIST stock (ENJSA)", [] { return json{{"ENJSA", yahoo_bist("ENJSA")}}; }},
      {"Yahoo US stock (MSFT)", [] { return json{{"MSFT", yahoo_us("MSFT")}}; }},
      {"Yahoo US ETF (SCHD)", [] { return json{{"SCHD", yahoo_us("SCHD")}}; }},
      {"Nasdaq US stock (MSFT)", [] { return json{{"MSFT", nasdaq_us("MSFT")}}; }},
      {"Nasdaq US ETF (SCHD)", [] { return json{{"SCHD", nasdaq_us("SCHD")}}; }},
      {"Nasdaq dividends (MSFT)", [] { return events(nasdaq_dividends("MSFT")); }},
      {"Yahoo dividends (SCHD)", [] { return events(yahoo_dividends("SCHD", "USD")); }},
      {"Yahoo dividends (MSFT)", [] { return events(yahoo_dividends("MSFT", "USD")); }},
      {"Yahoo dividends (ENJSA.IS)", [] { return events(yahoo_dividends("ENJSA.IS", "TRY")); }},
      {"CoinGecko BTC/ETH", [] { return as_json(coingecko_prices({"BTC", "ETH"})); }},
      {"Binance BTC/ETH", [] { return json{{"BTC", binance_price("BTC")}, {"ETH", binance_price("ETH")}}; }},
      {"Yahoo price history (MSFT)", yh("MSFT", "USD", 400)},
      {"Yahoo price history (ENJSA.IS)", yh("ENJSA.IS", "TRY", 400)},
      {"Nasdaq price history (MSFT)", [] { return hist(nasdaq_history("MSFT", days_ago(400))); }},
      {"Binance price history (BTC)", [] { return hist(binance_history("BTC", days_ago(1200))); }},
      {"CoinGecko price history (BTC)", [] { return hist(coingecko_history("BTC", days_ago(300))); }},
      {"Yahoo USD/TRY history", yh("USDTRY=X", "TRY", 400)},
      {"Yahoo EUR/TRY history", yh("EURTRY=X", "TRY", 400)},
      {"Yahoo gold history (USD per ounce)", yh("GC=F", "USD", 400)},
      {"Yahoo price history (BTC-USD)", yh("BTC-USD", "USD", 400)},
      {"TEFAS fund price (YAC)", [] { return fund_quote("YAC"); }},
      {"TEFAS fund history (YAC, 12 months)", [] { return hist(tefas_series("YAC", 12)); }},
      {"TEFAS pension fund price (GEV, BES)", [] { return fund_quote("GEV"); }},
      {"Yahoo BIST 100 history (XU100.IS)", yh("XU100.IS", "TRY", 400)},
      {"Yahoo S&P 500 history (^GSPC)", yh("^GSPC", "USD", 400)},
      {"Mynet BIST names and day change (Explore)",
       [] {
         mynet_bist();
         auto info = MYNET_INFO.get();
         size_t named = 0;
         for (const auto& [k, v] : info)
           if (v.is_array() && !v.empty() && v[0].is_string() && !v[0].get<std::string>().empty()) ++named;
         auto it = info.find("ENJSA");
         return json{{"with names", named}, {"ENJSA", it == info.end() ? json(nullptr) : it->second}};
       }},
      {"Nasdaq Trader US symbol list (Explore)",
       [] {
         json all = nasdaq_symbols();
         size_t etfs = 0;
         for (const auto& [k, v] : all.items()) etfs += v[1] == "etf";
         return json{{"symbols", all.size()}, {"etfs", etfs}, {"SCHD", entry_or_null(all, "SCHD")}};
       }},
      {std::string(NASDAQ_SITE) + " US screener (Explore, second source)",
       [] {
         json all = nasdaq_screener();
         json by = json::object();
         for (const char* ex : {"Nasdaq", "NYSE", "NYSE American"}) {
           size_t n = 0;
           for (const auto& [k, v] : all.items()) n += v[2] == ex;
           by[ex] = n;
         }
         return json{{"symbols", all.size()}, {"by exchange", by}, {"SCHD", entry_or_null(all, "SCHD")}};
       }},
      {"Yahoo dividends for an ETF on NYSE Arca (SCHD)", [] { return events(yahoo_dividends("SCHD", "USD")); }},
      {"TEFAS full fund list (Explore)",
       [] {
         json all = tefas_funds();
         return json{{"funds", all.size()}, {"YAC", entry_or_null(all, "YAC")}};
       }},
      {"Yahoo company facts (MSFT)",
       [] { return pick(yahoo_company("MSFT"), {"sector", "market_cap", "pe", "forward_pe", "dividend_yield", "beta"}); }},
      {"Yahoo company facts (THYAO.IS)",
       [] { return pick(yahoo_company("THYAO.IS"), {"sector", "market_cap", "pe", "dividend_yield", "beta"}); }},
      {"Yahoo ETF top holdings (SCHD)",
       [] {
         json f = yahoo_company("SCHD");
         json h = f.value("holdings", json::array());
         json first = json::array();
         for (size_t i = 0; i < h.size() && i < 2; ++i) first.push_back(h[i]);
         return json{{"holdings", h.size()}, {"first", first}, {"expense ratio", f.value("expense_ratio", json())}};
       }},
      {std::string(NASDAQ_SITE) + " company summary (MSFT)", [] { return nasdaq_company("MSFT"); }},
  };
  for (const char* t : {"FROTO", "TUPRS", "THYAO"}) {
    const std::string ticker = t;
    out.push_back({"Is Yatirim BIST dividends (" + ticker + ")",
                   [ticker] { return events(isyatirim_dividends(ticker), "dividends", "last"); }});
  }
  out.push_back({"Is Yatirim BIST sectors (Explore)", [] {
                   json all = isyatirim_sectors();
                   std::set<std::string> sectors;
                   for (const auto& [k, v] : all.items()) sectors.insert(v.at("sector").dump());
                   return json{{"companies", all.size()}, {"sectors", sectors.size()}, {"THYAO", entry_or_null(all, "THYAO")}};
                 }});
  return out;
}

std::vector<Check> evds_checks(const EvdsSettings& s) {
  if (s.error) {
    const std::string why = "could not read your settings: " + *s.error;
    return {{"TCMB EVDS", [why]() -> json { throw providers::ProviderError(why); }}};
  }
  struct Series { const char* word; const char* name; int days; };
  static const Series SERIES[] = {{"inflation", "CPI", 400},     {"deposit rate", "DEPOSIT", 120},
                                  {"house prices", "HPI", 400},  {"rents", "RENT", 400},
                                  {"policy rate", "POLICY", 60}, {"Yİ-ÜFE (tax year)", "PPI", 400}};
  auto code_of = [&](const std::string& name) {
    auto it = s.codes.find(name);
    return it == s.codes.end() ? std::string() : it->second;
  };
  std::vector<Check> out;
  std::string trimmed = s.key;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.erase(0, 1);
  if (!trimmed.empty()) {
    for (const auto& x : SERIES) {
      std::string code = code_of(x.name);
      if (std::string(x.name) == "HPI" && s.area != "TR") code = "TP.KFE." + s.area;
      const int days = x.days;
      // The key is bound into the check, never into its label.
      out.push_back({std::string("TCMB EVDS ") + x.word + " (" + code + ")",
                     [code, days, trimmed] { return hist(providers::evds_series(code, days_ago(days), trimmed)); }});
    }
  } else if (providers::use_server()) {
    for (const auto& x : SERIES) {
      const std::string symbol = std::string(x.name) == "HPI" ? "HPI_" + s.area : std::string(x.name);
      const int days = x.days;
      out.push_back({std::string("TCMB EVDS ") + x.word + " via the price server",
                     [symbol, days] { return hist(providers::server_history("BENCH", symbol, days_ago(days))); }});
    }
  } else {
    out.push_back({"TCMB EVDS", []() -> json {
                     throw providers::ProviderError("comes through Vorn's price server, which is off (Settings → Account)");
                   }});
  }
  return out;
}

std::vector<Outcome> run(const std::vector<Check>& checks, std::ostream& out) {
  std::vector<Outcome> got;
  for (const auto& c : checks) {
    Outcome o;
    o.label = c.label;
    auto t0 = std::chrono::steady_clock::now();
    try {
      json r = c.run();
      o.ok = true;
      o.detail = r.dump();
    } catch (const std::exception& e) {
      o.detail = providers::kind_name(e) + ": " + e.what();
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.detail.size() > 200) o.detail = o.detail.substr(0, 197) + "...";
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.2f s", o.seconds);
    out << o.label << " | " << (o.ok ? "OK " : "FAIL ") << o.detail << " | " << secs << "\n";
    out.flush();
    got.push_back(std::move(o));
  }
  return got;
}

int main(std::ostream& out, bool direct, const EvdsSettings& evds) {
  // Built first: the statistics rows read the settings as they stand now.
  std::vector<Check> stats = evds_checks(evds);
  std::vector<Check> checks;
  if (!direct && providers::use_server()) {
    checks = server_checks();
  } else {
    // The lists that prefer the server's copy reach their public pages.
    providers::server_side(true);
    checks = direct_checks();
  }
  for (auto& c : stats) checks.push_back(std::move(c));
  bool all = true;
  for (const auto& o : run(checks, out)) all = all && o.ok;
  return all ? 0 : 1;
}

namespace detail {
void forget_memo() {
  std::lock_guard<std::mutex> g(memo_mu);
  memo.clear();
}
}  // namespace detail

}  // namespace diagnose

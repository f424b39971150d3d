#include "prices/diagnose.hpp"

#include <chrono>
#include <cstdio>

#include "core/checks.hpp"
#include "prices/sources.hpp"

namespace diagnose {

namespace {

using Points = providers::Points;

// The first and last point and the count, as every history check reports.
json hist(const Points& pts) {
  if (pts.empty()) throw providers::NoData("no daily prices");
  return {{"days", pts.size()},
          {"first", json::array({pts.front().first, pts.front().second})},
          {"last", json::array({pts.back().first, pts.back().second})}};
}

json events(const json& ev) {
  if (!ev.is_array() || ev.empty()) throw providers::NoData("no dividends");
  return {{"events", ev.size()}, {"latest", ev.back()}};
}

template <class M>
json as_json(const M& m) {
  json out = json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

std::string year_ago() {
  return checks::iso(std::chrono::year_month_day{std::chrono::sys_days{checks::today()} - std::chrono::days{365}});
}

// Quotes the self-test asks of the price server: the rates, gold, the index
// and one instrument of every market.
const std::vector<std::pair<std::string, std::string>> QUOTES = {
    {"FX", "USDTRY"}, {"FX", "EURTRY"}, {"METAL", "GOLD"}, {"INDEX", "BIST100"}, {"TR", "THYAO"},
    {"US", "MSFT"},   {"US", "SCHD"},   {"CR", "BTC"},     {"FN", "YAC"},        {"PF", "GEV"}};
const std::vector<std::pair<std::string, std::string>> HISTORY = {
    {"FX", "USDTRY"}, {"METAL", "GOLD"}, {"TR", "ENJSA"}, {"US", "MSFT"}, {"CR", "BTC"}, {"FN", "YAC"}};
const std::vector<std::string> DATA = {"bist", "us_symbols", "tefas_funds", "coins", "bist_sectors", "us_sectors"};

}  // namespace

std::vector<Check> server_checks() {
  std::vector<Check> out;
  if (!providers::use_server()) return out;
  const std::string url = providers::server().url;
  for (const auto& q : QUOTES) {
    const std::string m = q.first, s = q.second;
    out.push_back({"price server", "price " + m + ":" + s, [url, m, s]() -> json {
                     json doc = json::parse(providers::http_post_json(
                         url + "/v1/quotes", {{"items", json::array({{{"market", m}, {"symbol", s}}})}}, 30,
                         providers::server_headers()));
                     for (const auto& q : doc.value("quotes", json::array()))
                       if (q.value("market", "") == m && q.value("symbol", "") == s && providers::ok(q.value("price", json())))
                         return {{"price", q["price"]}, {"source", q.value("source", "server")}};
                     throw providers::ProviderError("price server: no price");
                   }});
  }
  for (const auto& h : HISTORY) {
    const std::string m = h.first, s = h.second;
    out.push_back({"price server", "history " + m + ":" + s,
                   [m, s] { return hist(providers::server_history(m, s, year_ago())); }});
  }
  for (const auto& d : std::vector<std::pair<std::string, std::string>>{{"US", "MSFT"}, {"US", "SCHD"}, {"TR", "THYAO"}}) {
    const std::string m = d.first, s = d.second;
    out.push_back({"price server", "dividends " + m + ":" + s, [m, s] { return events(providers::server_dividends(m, s)); }});
  }
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{{"US", "MSFT"}, {"TR", "THYAO"}}) {
    const std::string m = c.first, s = c.second;
    out.push_back({"price server", "company facts " + m + ":" + s,
                   [m, s] { return providers::server_company(m, s).first; }});
  }
  for (const auto& name : DATA)
    out.push_back({"price server", "list " + name, [name]() -> json {
                     auto d = providers::server_data(name);
                     if (!d || d->empty()) throw providers::ProviderError("price server: no answer");
                     return {{"entries", d->size()}};
                   }});
  return out;
}

std::vector<Check> direct_checks() {
  using namespace providers;
  const std::string from = year_ago();
  return {
      {"tcmb", "USD/EUR day rates", [] { return as_json(tcmb_fx()); }},
      {"yahoo", "USD/EUR rates", [] { return as_json(yahoo_fx()); }},
      {"yahoo", "gold, silver, platinum (ounce)",
       [] {
         json o = json::object();
         for (size_t i = 0; i < 3; ++i) o[METAL_FUTURES[i].first] = yahoo_price(METAL_FUTURES[i].second, "USD");
         return o;
       }},
      {"yahoo", "BIST 100", [] { return as_json(yahoo_index()); }},
      {"yahoo", "BIST stock ENJSA", [] { return json(yahoo_bist("ENJSA")); }},
      {"yahoo", "US stock MSFT", [] { return json(yahoo_us("MSFT")); }},
      {"yahoo", "US ETF SCHD", [] { return json(yahoo_us("SCHD")); }},
      {"yahoo", "day moves MSFT, AAPL",
       [] {
         auto m = yahoo_moves({"MSFT", "AAPL"});
         if (m.empty()) throw ProviderError("yahoo spark: no moves");
         return json{{"codes", m.size()}};
       }},
      {"nasdaq", "US stock MSFT", [] { return json(nasdaq_us("MSFT")); }},
      {"mynet", "BIST stock list", [] { return json{{"stocks", mynet_bist().size()}}; }},
      {"mynet", "BIST 100", [] { return as_json(mynet_index()); }},
      {"tefas", "fund YAC", [] { return json(tefas_price("YAC")); }},
      {"tefas", "pension fund GEV", [] { return json(tefas_price("GEV")); }},
      {"tefas", "fund YAC, one year", [] { return hist(tefas_series("YAC", 12)); }},
      {"coingecko", "BTC/ETH", [] { return as_json(coingecko_prices({"BTC", "ETH"})); }},
      {"binance", "BTC/ETH", [] { return json{{"BTC", binance_price("BTC")}, {"ETH", binance_price("ETH")}}; }},
      {"yahoo", "history USDTRY", [from] { return hist(yahoo_history("USDTRY=X", from, "TRY")); }},
      {"yahoo", "history gold (ounce)", [from] { return hist(yahoo_history("GC=F", from, "USD")); }},
      {"yahoo", "history ENJSA", [from] { return hist(yahoo_history("ENJSA.IS", from, "TRY")); }},
      {"yahoo", "history MSFT", [from] { return hist(yahoo_history("MSFT", from, "USD")); }},
      {"nasdaq", "history MSFT", [from] { return hist(nasdaq_history("MSFT", from)); }},
      {"binance", "history BTC", [from] { return hist(binance_history("BTC", from)); }},
      {"coingecko", "history BTC", [from] { return hist(coingecko_history("BTC", from)); }},
      {"tefas", "history YAC", [from] { return hist(tefas_history("YAC", from)); }},
      {"nasdaq", "dividends MSFT", [] { return events(nasdaq_dividends("MSFT")); }},
      {"yahoo", "dividends MSFT", [] { return events(yahoo_dividends("MSFT", "USD")); }},
      {"yahoo", "dividends THYAO", [] { return events(yahoo_dividends("THYAO.IS", "TRY")); }},
  };
}

std::vector<Outcome> run(const std::vector<Check>& checks, std::ostream& out) {
  std::vector<Outcome> got;
  for (const auto& c : checks) {
    Outcome o;
    o.source = c.source;
    o.asked = c.asked;
    auto t0 = std::chrono::steady_clock::now();
    try {
      json r = c.run();
      o.ok = true;
      o.detail = r.dump();
    } catch (const std::exception& e) {
      o.detail = providers::kind_name(e) + ": " + e.what();
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.detail.size() > 160) o.detail = o.detail.substr(0, 157) + "...";
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.2f s", o.seconds);
    out << o.source << " | " << o.asked << " | " << (o.ok ? "OK " : "FAIL ") << o.detail << " | " << secs << "\n";
    out.flush();
    got.push_back(std::move(o));
  }
  return got;
}

int main(std::ostream& out) {
  auto checks = server_checks();
  for (auto& c : direct_checks()) checks.push_back(std::move(c));
  bool all = true;
  for (const auto& o : run(checks, out)) all = all && o.ok;
  return all ? 0 : 1;
}

}  // namespace diagnose

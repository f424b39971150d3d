#include "fakes/web_sources.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fakes {

namespace {

namespace fs = std::filesystem;

// The folder of each host's recorded answers.
const std::map<std::string, std::string> FOLDERS = {
    {"www.tcmb.gov.tr", "tcmb"},         {"query1.finance.yahoo.com", "yahoo"},
    {"finans.mynet.com", "mynet"},       {"api.nasdaq.com", "nasdaq"},
    {"www.tefas.gov.tr", "tefas"},       {"api.coingecko.com", "coingecko"},
    {"api.binance.com", "binance"},      {"www.nasdaqtrader.com", "nasdaqtrader"},
    {"www.isyatirim.com.tr", "isyatirim"}, {"fred.stlouisfed.org", "fred"},
    {"evds2.tcmb.gov.tr", "evds"},       {"query2.finance.yahoo.com", "yahoo"},
    {"fc.yahoo.com", "yahoo-cookie"},    {"finance.yahoo.com", "yahoo-web"}};

std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of `key` in the query of `target`.
std::string query(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (pair.substr(0, key.size()) == key && pair.size() > key.size() && pair[key.size()] == '=')
      return decode(pair.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return "";
}

Reply file_or(const fs::path& p, Reply missing, const std::string& type = "application/json") {
  std::ifstream in(p, std::ios::binary);
  if (!in) return missing;
  std::ostringstream s;
  s << in.rdbuf();
  return Reply(200, {{"Content-Type", type}}, s.str());
}

Reply not_found() { return Reply(404, {{"Content-Type", "text/plain"}}, "Not Found"); }

}  // namespace

std::string sources_dir() { return (fs::path(VORN_SOURCE_DIR) / "tests" / "data" / "sources").string(); }

WebSources::WebSources(std::string dir) : dir_(dir.empty() ? sources_dir() : std::move(dir)) {
  http_ = std::make_unique<HttpServer>([this](const Received& r) { return answer(r); });
}

std::string WebSources::base() const { return http_->url("http", ""); }

void WebSources::set(const std::string& prefix, Reply reply) {
  set(prefix, Handler([reply](const Received&) { return reply; }));
}

void WebSources::set(const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> g(mu_);
  overrides_.emplace_back(prefix, std::move(handler));
}

void WebSources::clear() {
  std::lock_guard<std::mutex> g(mu_);
  overrides_.clear();
}

std::vector<Received> WebSources::requests(std::string_view prefix) const {
  std::vector<Received> out;
  for (auto& r : http_->requests())
    if (std::string_view(r.target).substr(1, prefix.size()) == prefix) out.push_back(r);
  return out;
}

Reply WebSources::answer(const Received& r) {
  const std::string target = r.target.substr(1);
  {
    std::lock_guard<std::mutex> g(mu_);
    // The latest override of a prefix wins.
    for (auto it = overrides_.rbegin(); it != overrides_.rend(); ++it)
      if (target.compare(0, it->first.size(), it->first) == 0) return it->second(r);
  }
  const size_t slash = target.find('/');
  if (slash == std::string::npos) return not_found();
  auto folder = FOLDERS.find(target.substr(0, slash));
  if (folder == FOLDERS.end()) return not_found();
  const fs::path dir = fs::path(dir_) / folder->second;
  const std::string path = target.substr(slash, target.find('?') == std::string::npos ? std::string::npos
                                                                                       : target.find('?') - slash);
  const std::string& f = folder->second;
  if (f == "tcmb" && path == "/kurlar/today.xml") return file_or(dir / "today.xml", not_found(), "text/xml");
  if (f == "mynet" && path == "/borsa/hisseler/") return file_or(dir / "hisseler.html", not_found(), "text/html");
  if (f == "mynet" && path == "/borsa/") return file_or(dir / "borsa.html", not_found(), "text/html");
  if (f == "yahoo" && path.rfind("/v8/finance/chart/", 0) == 0) {
    std::string sym = decode(path.substr(18));
    return file_or(dir / "chart" / (sym + ".json"),
                   Reply(404, {{"Content-Type", "application/json"}},
                         R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})"));
  }
  // The session: the cookie page sets a cookie (its domain and Secure mark
  // dropped, so the stand-in's plain address keeps it), the crumb page hands
  // out the recorded crumb, and the summary asks for both.
  if (f == "yahoo-cookie")
    return Reply(404, {{"Set-Cookie", "A3=d=AQABBK8iYWYCEHm1; Max-Age=31557600; Path=/; SameSite=None; HttpOnly"},
                       {"Content-Type", "text/html"}},
                 "<html>Not found</html>");
  if (f == "yahoo-web") return Reply(200, {{"Content-Type", "text/html"}}, "<html>Yahoo Finance</html>");
  if (f == "yahoo" && path == "/v1/test/getcrumb") return file_or(dir / "crumb.txt", not_found(), "text/plain");
  if (f == "yahoo" && path.rfind("/v10/finance/quoteSummary/", 0) == 0) {
    Reply crumb = file_or(dir / "crumb.txt", not_found());
    std::string want = crumb.body.substr(0, crumb.body.find('\n'));
    if (r.header("cookie").find("A3=") == std::string::npos || query(r.target, "crumb") != want)
      return Reply(401, {{"Content-Type", "application/json"}},
                   R"({"finance":{"result":null,"error":{"code":"Unauthorized","description":"Invalid Crumb"}}})");
    return file_or(dir / "summary" / (decode(path.substr(26)) + ".json"),
                   Reply(404, {{"Content-Type", "application/json"}},
                         R"({"quoteSummary":{"result":null,"error":{"code":"Not Found","description":"Quote not found for symbol"}}})"));
  }
  if (f == "yahoo" && path == "/v7/finance/spark") return file_or(dir / "spark.json", not_found());
  if (f == "nasdaq" && path == "/api/screener/stocks")
    return file_or(dir / "screener" / ("stocks_" + query(r.target, "exchange") + ".json"), not_found());
  if (f == "nasdaq" && path == "/api/screener/etf") return file_or(dir / "screener" / "etf.json", not_found());
  if (f == "nasdaqtrader" && path.rfind("/dynamic/SymDir/", 0) == 0)
    return file_or(dir / path.substr(16), Reply(404, {{"Content-Type", "text/html"}}, "<html>Not Found</html>"), "text/plain");
  // The card page sets the site's session cookie; the capital-increase
  // service answers by the code in its body, the list as JSON text in "d".
  if (f == "isyatirim" && path == "/tr-tr/analiz/hisse/Sayfalar/sirket-karti.aspx")
    return Reply(200, {{"Set-Cookie", "ASP.NET_SessionId=isy1session; path=/; HttpOnly"},
                       {"Content-Type", "text/html; charset=utf-8"}},
                 "<html><body>Şirket Kartı</body></html>");
  if (f == "isyatirim" && path.find("/GetSermayeArttirimlari") != std::string::npos) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::string code = body.is_object() && body.contains("hisseKodu") && body["hisseKodu"].is_string()
                           ? body["hisseKodu"].get<std::string>() : "";
    return file_or(dir / "sermaye" / (code + ".json"), Reply(200, {{"Content-Type", "application/json"}}, R"({"d":"[]"})"));
  }
  if (f == "isyatirim" && path == "/tr-tr/analiz/hisse/Sayfalar/Temel-Degerler-Ve-Oranlar.aspx")
    return file_or(dir / "temel-degerler.html", not_found(), "text/html; charset=utf-8");
  if (f == "nasdaq" && path.rfind("/api/quote/", 0) == 0) {
    // /api/quote/<SYM>/<kind>?assetclass=<cls>
    std::string rest = path.substr(11);
    size_t cut = rest.find('/');
    // The service takes a symbol in either case.
    std::string sym = decode(rest.substr(0, cut)), kind = rest.substr(cut + 1);
    for (auto& ch : sym) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return file_or(dir / kind / (sym + "_" + query(r.target, "assetclass") + ".json"),
                   Reply(200, {{"Content-Type", "application/json"}},
                         R"({"data":null,"message":null,"status":{"rCode":400,"bCodeMessage":[{"code":1001,"errorMessage":"Symbol not exists"}]}})"));
  }
  if (f == "tefas" && path == "/api/funds/fonGetiriBazliBilgiGetir") return file_or(dir / "returns.json", not_found());
  if (f == "tefas" && path == "/api/funds/fonFiyatBilgiGetir") {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::string code = body.is_object() && body.contains("fonKodu") && body["fonKodu"].is_string()
                           ? body["fonKodu"].get<std::string>() : "";
    return file_or(dir / (code + ".json"), Reply(200, {{"Content-Type", "application/json"}},
                                                 R"({"draw":0,"recordsTotal":0,"recordsFiltered":0,"resultList":[]})"));
  }
  if (f == "coingecko" && path == "/api/v3/simple/price") return file_or(dir / "simple_price.json", not_found());
  if (f == "coingecko" && path == "/api/v3/coins/markets") return file_or(dir / "markets.json", not_found());
  if (f == "coingecko" && path.rfind("/api/v3/coins/", 0) == 0) {
    std::string id = path.substr(14, path.find('/', 14) - 14);
    return file_or(dir / "market_chart" / (id + ".json"), not_found());
  }
  if (f == "binance" && (path == "/api/v3/ticker/price" || path == "/api/v3/klines")) {
    const char* sub = path == "/api/v3/klines" ? "klines" : "ticker";
    return file_or(dir / sub / (query(r.target, "symbol") + ".json"),
                   Reply(400, {{"Content-Type", "application/json"}}, R"({"code":-1121,"msg":"Invalid symbol."})"));
  }
  // EVDS: the query follows the base path directly, without a "?"; the
  // service refuses a request without its key header.
  if (f == "evds" && (path.rfind("/igmevdsms-dis/", 0) == 0 || path.rfind("/service/evds/", 0) == 0)) {
    if (r.header("key").empty()) return Reply(403, {{"Content-Type", "text/html"}}, "<html>Forbidden</html>");
    const std::string q = path.substr(path.rfind('/') + 1);
    return file_or(dir / (query("?" + q, "series") + ".json"),
                   Reply(200, {{"Content-Type", "application/json"}}, R"({"totalCount":0,"items":[]})"));
  }
  if (f == "fred" && path == "/graph/fredgraph.csv")
    return file_or(dir / (query(r.target, "id") + ".csv"),
                   Reply(404, {{"Content-Type", "text/html"}}, "<html>Series not found</html>"), "text/csv");
  return file_or(dir / path.substr(1), not_found(), "text/plain");
}

}  // namespace fakes

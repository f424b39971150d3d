// Company facts from Yahoo Finance's quote summary, with the session cookie
// and crumb it needs, and the Nasdaq summary that fills what Yahoo leaves out.
#include <algorithm>
#include <cmath>

#include "core/cookies.hpp"
#include "prices/sources.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace providers {

namespace {

// Guarded by session_mu: the Yahoo session, replaced whole after a renewal
// that got both parts. No lock is held across a request.
std::mutex session_mu;
std::string session_cookie;
std::string session_crumb;

// The cookie pages' jar, shared by every thread that renews the session;
// libcurl locks it on each use.
opener::CookieJar& jar() {
  static opener::CookieJar j;
  return j;
}


const json& module(const json& o, const char* k) {
  static const json EMPTY = json::object();
  if (!o.is_object()) return EMPTY;
  auto it = o.find(k);
  if (it == o.end() || it->is_null() || (it->is_object() && it->empty())) return EMPTY;
  return *it;
}

json text_or_null(const json& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end() || !it->is_string() || it->get<std::string>().empty()) return nullptr;
  return *it;
}

bool given(const json& v) {
  if (v.is_null()) return false;
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return true;
}

json either(json a, json b) { return given(a) ? a : b; }

json rawj(const json& x) {
  auto v = yahoo_raw(x);
  return v ? json(*v) : json(nullptr);
}

}  // namespace

std::optional<double> yahoo_raw(const json& x) {
  const json& v = x.is_object() ? (x.contains("raw") ? x["raw"] : json()) : x;
  if (v.is_number() && !v.is_boolean() && std::isfinite(v.get<double>())) return v.get<double>();
  return std::nullopt;
}

std::string yahoo_cookie() {
  const std::vector<std::string> pages = {web_url("yahoo-cookie", "/"), web_url("yahoo-web", "/")};
  detail::guard(pages[0]);
  jar().clear();
  for (const auto& page : pages) {
    opener::Request req;
    req.url = page;
    req.timeout = 10;
    req.raw = true;
    req.max_body = 1;
    req.headers = {{"User-Agent", UA}, {"Accept", "text/html,*/*"}};
    req.check = [](const std::string& next) { detail::guard(next); };
    try {
      opener::open(req, jar());
    } catch (const opener::HttpError&) {
      // An error page still sets its cookies.
    } catch (const opener::NetError& e) {
      if (e.kind() != opener::NetKind::TooLarge) continue;  // only the first byte was wanted
    }
    auto cookies = jar().cookies();
    if (cookies.empty()) continue;
    std::string out;
    for (const auto& [n, v] : cookies) out += (out.empty() ? "" : "; ") + n + "=" + v;
    return out;
  }
  throw ProviderError("yahoo: no session cookie");
}

std::pair<std::string, std::string> yahoo_crumb(bool fresh) {
  if (!fresh) {
    std::lock_guard<std::mutex> g(session_mu);
    if (!session_crumb.empty()) return {session_cookie, session_crumb};
  }
  std::string cookie = yahoo_cookie();
  std::string crumb(i18n::strip(i18n::utf8_fixed(http_get(web_url("yahoo-crumb", "/v1/test/getcrumb"), 12, {{"Cookie", cookie}}))));
  if (crumb.empty() || crumb.size() > 40 || crumb.find('<') != std::string::npos) throw ProviderError("yahoo: no crumb");
  std::lock_guard<std::mutex> g(session_mu);
  session_cookie = cookie;
  session_crumb = crumb;
  return {session_cookie, session_crumb};
}

std::string yahoo_summary_raw(const std::string& symbol) {
  auto [cookie, crumb] = yahoo_crumb(false);
  auto ask = [&](const std::string& c, const std::string& k) {
    return http_get(web_url("yahoo-crumb", YAHOO_SUMMARY + path_quote(symbol) + "?modules=" + YAHOO_MODULES +
                                               "&crumb=" + path_quote(k)),
                    12, {{"Cookie", c}});
  };
  try {
    return ask(cookie, crumb);
  } catch (const opener::HttpError& e) {
    if (e.status() != 401 && e.status() != 403) throw;
  }
  auto [c2, k2] = yahoo_crumb(true);
  return ask(c2, k2);
}

json yahoo_company(const std::string& symbol, const std::optional<std::string>& raw) {
  json result;
  try {
    json doc = json::parse(raw ? *raw : yahoo_summary_raw(symbol));
    const json& qs = module(doc, "quoteSummary");
    if (qs.contains("result") && qs["result"].is_array() && !qs["result"].empty()) result = qs["result"][0];
    else if (qs.contains("result") && !qs["result"].is_null() && !qs["result"].is_array())
      throw json::type_error::create(302, "result is not a list", nullptr);
  } catch (const ProviderError&) {
    throw;
  } catch (const std::exception& e) {
    throw ProviderError("yahoo " + symbol + ": " + source_kind(e));
  }
  if (result.is_null() || (result.is_object() && result.empty())) throw NoData("yahoo " + symbol + ": no company data");
  const json &price = module(result, "price"), &profile = module(result, "assetProfile"),
             &summary = module(result, "summaryDetail"), &stats = module(result, "defaultKeyStatistics"),
             &fund = module(result, "fundProfile"), &top = module(result, "topHoldings");
  json holdings = json::array();
  if (top.contains("holdings") && top["holdings"].is_array())
    for (const auto& h : top["holdings"]) {
      json w = rawj(h.value("holdingPercent", json()));
      std::string sym = h.contains("symbol") && h["symbol"].is_string() ? h["symbol"].get<std::string>() : "";
      if (sym.empty() || !given(w)) continue;
      std::string name = h.contains("holdingName") && h["holdingName"].is_string() ? h["holdingName"].get<std::string>() : "";
      holdings.push_back(json::array({detail::ascii_upper(sym), i18n::head(name, 80), w}));
    }
  std::vector<json> sectors;
  if (top.contains("sectorWeightings") && top["sectorWeightings"].is_array())
    for (const auto& el : top["sectorWeightings"])
      if (el.is_object())
        for (const auto& [k, v] : el.items()) {
          json w = rawj(v);
          if (given(w)) sectors.push_back(json::array({k, w}));
        }
  std::stable_sort(sectors.begin(), sectors.end(), [](const json& a, const json& b) { return a[1].get<double>() > b[1].get<double>(); });
  std::vector<std::pair<std::string, double>> mix;
  for (const auto& row : std::vector<std::pair<const char*, const char*>>{
           {"stockPosition", "equity"}, {"bondPosition", "fixed_income"}, {"cashPosition", "cash"},
           {"preferredPosition", "other"}, {"convertiblePosition", "other"}, {"otherPosition", "other"}}) {
    const std::string member = row.first, cls = row.second;
    auto v = yahoo_raw(top.value(member, json()));
    if (!v || *v <= 0) continue;
    auto it = std::find_if(mix.begin(), mix.end(), [&](const auto& m) { return m.first == cls; });
    if (it == mix.end()) mix.emplace_back(cls, *v);
    else it->second += *v;
  }
  std::stable_sort(mix.begin(), mix.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  json mixj = json::array();
  for (const auto& [c, w] : mix) mixj.push_back(json::array({c, numfmt::round_half_even(w, 4)}));
  const json& fees = module(fund, "feesExpensesInvestment");
  std::string qt = price.contains("quoteType") && price["quoteType"].is_string() ? detail::ascii_upper(price["quoteType"].get<std::string>()) : "";
  json kindj = qt == "EQUITY" ? json("stock") : qt == "ETF" ? json("etf") : qt == "MUTUALFUND" ? json("fund") : json(nullptr);
  json pe = rawj(summary.value("trailingPE", json()));
  if (pe.is_number() && pe.get<double>() <= 0) pe = nullptr;
  return {{"name", either(text_or_null(price, "longName"), text_or_null(price, "shortName"))},
          {"kind", kindj},
          {"currency", either(text_or_null(price, "currency"), text_or_null(summary, "currency"))},
          {"sector", text_or_null(profile, "sector")},
          {"industry", text_or_null(profile, "industry")},
          {"country", text_or_null(profile, "country")},
          {"employees", rawj(profile.value("fullTimeEmployees", json()))},
          {"website", text_or_null(profile, "website")},
          {"market_cap", either(rawj(summary.value("marketCap", json())), rawj(price.value("marketCap", json())))},
          {"pe", pe},
          {"forward_pe", either(rawj(summary.value("forwardPE", json())), rawj(stats.value("forwardPE", json())))},
          {"pb", rawj(stats.value("priceToBook", json()))},
          {"dividend_yield", either(either(rawj(summary.value("dividendYield", json())), rawj(summary.value("yield", json()))),
                                    rawj(summary.value("trailingAnnualDividendYield", json())))},
          {"beta", either(rawj(summary.value("beta", json())), rawj(stats.value("beta3Year", json())))},
          {"low52", rawj(summary.value("fiftyTwoWeekLow", json()))},
          {"high52", rawj(summary.value("fiftyTwoWeekHigh", json()))},
          {"total_assets", either(rawj(summary.value("totalAssets", json())), rawj(stats.value("totalAssets", json())))},
          {"expense_ratio", either(rawj(fees.value("annualReportExpenseRatio", json())),
                                   rawj(stats.value("annualReportExpenseRatio", json())))},
          {"category", either(text_or_null(fund, "categoryName"), text_or_null(stats, "category"))},
          {"family", either(text_or_null(fund, "family"), text_or_null(stats, "fundFamily"))},
          {"holdings", holdings},
          {"sectors", sectors},
          {"mix", mixj}};
}

std::pair<json, json> company_facts(const std::string& market, const std::string& symbol,
                                    const std::vector<std::string>& fields) {
  std::string y = detail::ascii_upper(symbol);
  if (market == "TR") y += ".IS";
  else std::replace(y.begin(), y.end(), '.', '-');
  json facts = json::object();
  json sources = json::array();
  std::string why;
  try {
    json got = yahoo_company(y);
    for (const auto& f : fields)
      if (got.contains(f) && given(got[f]) && !(got[f].is_array() && got[f].empty())) facts[f] = got[f];
    if (!facts.empty()) sources.push_back("Yahoo Finance");
  } catch (const ProviderError& e) {
    why = e.what();
  }
  if (facts.empty()) throw ProviderError(why.empty() ? "yahoo " + y + ": no company data" : why);
  return {facts, sources};
}

namespace detail {
void forget_yahoo_session() {
  std::lock_guard<std::mutex> g(session_mu);
  session_cookie.clear();
  session_crumb.clear();
}
}  // namespace detail

}  // namespace providers

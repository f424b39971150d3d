// Company facts from Yahoo Finance's quote summary, with the session cookie
// and crumb it needs, and the Nasdaq summary that fills what Yahoo leaves out.
#include <algorithm>
#include <charconv>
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

std::optional<double> nq(const json& v) {
  std::string s;
  if (v.is_object()) {
    const json m = v.contains("value") ? v["value"] : json();
    s = m.is_string() ? m.get<std::string>() : (m.is_null() ? "" : m.dump());
  } else if (v.is_string()) {
    s = v.get<std::string>();
  } else if (v.is_number() && !v.is_boolean() && v.get<double>() != 0) {
    s = v.dump();
  }
  s = std::string(i18n::strip(s));
  const std::string up = detail::ascii_upper(s);
  if (s.empty() || up == "N/A" || up == "NA" || up == "--") return std::nullopt;
  std::string kept;
  for (char c : s)
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept += c;
  double out = 0;
  auto [p, ec] = std::from_chars(kept.data(), kept.data() + kept.size(), out);
  if (kept.empty() || ec != std::errc() || p != kept.data() + kept.size() || !std::isfinite(out)) return std::nullopt;
  if (s.back() == '%') out /= 100;
  return out;
}

json nasdaq_company(const std::string& ticker, const std::optional<std::vector<json>>& raws) {
  std::optional<json> found;
  auto read = [&](const json& data_in) -> bool {
    json data = data_in;
    if (data.is_string()) {
      json doc = json::parse(data.get<std::string>());
      data = doc.is_object() && doc.contains("data") && doc["data"].is_object() ? doc["data"] : json::object();
    }
    if (!data.is_object() || !data.contains("summaryData") || !data["summaryData"].is_object() ||
        data["summaryData"].empty())
      return false;
    std::map<std::string, json> sum;
    for (const auto& [k, v] : data["summaryData"].items()) sum.emplace(fold(k), v);
    auto look = [&](std::initializer_list<const char*> keys) -> json {
      for (const char* k : keys)
        if (auto it = sum.find(k); it != sum.end()) return it->second;
      return nullptr;
    };
    auto text = [&](const char* k) -> json {
      json v = look({k});
      if (!v.is_object() || !v.contains("value")) return nullptr;
      std::string t(i18n::strip(v["value"].is_string() ? v["value"].get<std::string>() : v["value"].dump()));
      const std::string up = detail::ascii_upper(t);
      if (t.empty() || up == "N/A" || up == "NA" || v["value"].is_null()) return nullptr;
      return t;
    };
    auto number = [](std::optional<double> v) { return v ? json(*v) : json(nullptr); };
    json range = look({"fifttwoweekhighlow", "fiftytwoweekhighlow", "52weekhighlow"});
    std::string rt = range.is_object() && range.contains("value") && range["value"].is_string()
                         ? range["value"].get<std::string>() : "";
    json low = nullptr, high = nullptr;
    if (size_t slash = rt.find('/'); slash != std::string::npos) {
      std::optional<double> a = nq(json(rt.substr(0, slash))), b = nq(json(rt.substr(slash + 1)));
      if (a && b && *a != 0 && *b != 0 && *a >= *b) {
        high = *a;
        low = *b;
      } else {
        high = number(b);
        low = number(a);
      }
    }
    json yield = look({"yield"});
    if (yield.is_null()) yield = look({"currentyield"});
    json rec = {{"sector", text("sector")},
                {"industry", text("industry")},
                {"market_cap", number(nq(look({"marketcap"})))},
                {"pe", number(nq(look({"peratio"})))},
                {"forward_pe", number(nq(look({"forwardpe1yr"})))},
                {"dividend_yield", number(nq(yield))},
                {"beta", number(nq(look({"beta"})))},
                {"low52", low},
                {"high52", high}};
    for (const auto& [k, v] : rec.items())
      if (!v.is_null()) {
        found = rec;
        return true;
      }
    return false;
  };
  if (raws) {
    for (const auto& r : *raws)
      if (read(r)) return *found;
  } else {
    nasdaq_each(ticker, "summary", "", [&](const json& data) { return read(data); });
    if (found) return *found;
  }
  throw NoData("nasdaq " + ticker + ": no summary");
}

std::pair<json, json> company_facts(const std::string& market, const std::string& symbol,
                                    const std::vector<std::string>& fields) {
  std::string y = detail::ascii_upper(symbol);
  if (market == "TR") y += ".IS";
  else std::replace(y.begin(), y.end(), '.', '-');
  json facts = json::object();
  json sources = json::array();
  std::vector<std::string> errors;
  auto empty = [](const json& v) {
    return v.is_null() || (v.is_array() && v.empty()) || (v.is_string() && v.get<std::string>().empty());
  };
  // The first source with a value wins each field; zero is a value.
  auto merge = [&](const json& rec, const char* name) {
    bool any = false;
    for (const auto& [k, v] : rec.items()) {
      if (!fields.empty() && std::find(fields.begin(), fields.end(), k) == fields.end()) continue;
      if (empty(v) || (facts.contains(k) && !empty(facts[k]))) continue;
      facts[k] = v;
      any = true;
    }
    if (any) sources.push_back(name);
  };
  try {
    merge(yahoo_company(y), "Yahoo Finance");
  } catch (const ProviderError& e) {
    errors.push_back(e.what());
  }
  if (market == "US") {
    try {
      merge(nasdaq_company(symbol), NASDAQ_SITE);
    } catch (const ProviderError& e) {
      errors.push_back(e.what());
    }
  }
  if (sources.empty()) {
    std::string msg;
    for (size_t i = 0; i < errors.size(); ++i) msg += (i ? "; " : "") + errors[i];
    throw ProviderError(msg.empty() ? "no source answered" : msg);
  }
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

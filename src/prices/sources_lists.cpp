// Whole-market lists from the public sources: the US symbol list (the
// Nasdaq Trader directory, then Nasdaq's screeners), the US sector map, the
// TEFAS fund list, the BIST sector table and the coin movers. Each list is
// all or nothing: below its floor it raises and no partial list leaves here.
// With the price server in use each returns the server's copy instead.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "core/regex.hpp"
#include "ledger/accounts_util.hpp"
#include "prices/sources.hpp"

namespace providers {

namespace {

std::string text_of(const json& row, const char* key) {
  if (!row.is_object() || !row.contains(key)) return "";
  const json& v = row[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool num(char c) { return c >= '0' && c <= '9'; }

// A capital letter, then up to `rest` capitals, points, hyphens (and digits
// when `digits`).
bool code_ok(const std::string& c, size_t rest, bool digits) {
  if (c.empty() || c.size() > rest + 1 || !upper(c[0])) return false;
  return std::all_of(c.begin() + 1, c.end(),
                     [&](char ch) { return upper(ch) || ch == '.' || ch == '-' || (digits && num(ch)); });
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// A screener answer, or nullopt when it cannot be had or read.
std::optional<json> screener_answer(size_t i, const std::optional<std::vector<std::string>>& raws) {
  try {
    std::string body;
    if (raws) {
      if (i >= raws->size()) return std::nullopt;
      body = (*raws)[i];
    } else {
      body = http_get(web_url("nasdaq", SCREENER[i].path), 40, NASDAQ_HDR);
    }
    json doc = json::parse(body);
    const json* rows = rows_with_symbol(doc);
    return rows ? *rows : json::array();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The cells of a symbol directory line, as written.
std::vector<std::string> pipe_cells(const std::string& line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = line.find('|', from);
    out.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// A header line's cells, trimmed and in lower case.
std::vector<std::string> header_cells(const std::string& line) {
  std::vector<std::string> out = pipe_cells(line);
  for (auto& c : out) {
    c = trim(c);
    std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
  }
  return out;
}

const std::vector<std::string> STABLECOINS = {"USDT", "USDC", "DAI", "FDUSD", "TUSD", "USDE", "USDS", "PYUSD"};

}  // namespace

// ---- US names and figures -------------------------------------------------------------

std::string us_name(const json& n) {
  static const regex::Pattern TAIL(
      R"(\s+-\s+(Common Stock|Ordinary Shares|Class [A-Z] (Common Stock|Ordinary Shares)|American Depositary Shares).*$|\s+(Common Stock|Common Shares)$)");
  if (!n.is_string()) return "";
  return accounts::util::first_chars(TAIL.replace_all(trim(n.get<std::string>()), ""), 120);
}

const json* rows_with_symbol(const json& d) {
  if (d.is_array()) {
    if (!d.empty() && d[0].is_object() && d[0].contains("symbol")) return &d;
    for (const auto& e : d)
      if (const json* r = rows_with_symbol(e)) return r;
  } else if (d.is_object()) {
    for (const auto& [k, v] : d.items())
      if (const json* r = rows_with_symbol(v)) return r;
  }
  return nullptr;
}

std::optional<double> signed_num(const json& x) {
  std::string s = x.is_string() ? x.get<std::string>() : (x.is_null() ? "" : x.dump());
  std::string kept;
  for (char c : s)
    if (num(c) || c == '.' || c == '-') kept += c;
  if (kept.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(kept.data(), kept.data() + kept.size(), v);
  if (ec != std::errc() || p != kept.data() + kept.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// ---- Nasdaq's screeners ------------------------------------------------------------------

json us_sectors(const std::optional<std::vector<std::string>>& raws, std::optional<size_t> top) {
  if (!raws && use_server()) {
    auto d = server_data("us_sectors");
    if (!d || !d->is_object() || d->empty()) throw ProviderError("price server: no US sector list");
    return *d;
  }
  json map = json::object();
  for (size_t i = 0; i < SCREENER.size(); ++i) {
    if (SCREENER[i].kind == "etf") continue;
    auto rows = screener_answer(i, raws);
    if (!rows) continue;
    for (const auto& row : *rows) {
      std::string code = replace_all(detail::ascii_upper(trim(text_of(row, "symbol"))), "/", ".");
      if (!code_ok(code, 6, false)) continue;
      std::string country = trim(text_of(row, "country"));
      if (!country.empty() && country != "United States") continue;
      std::optional<double> cap = signed_num(row.is_object() && row.contains("marketCap") ? row["marketCap"] : json());
      if (!cap || *cap <= 0) continue;
      std::optional<double> pct = signed_num(row.contains("pctchange") ? row["pctchange"] : json());
      std::optional<double> price = signed_num(row.contains("lastsale") ? row["lastsale"] : json());
      std::string sector = trim(text_of(row, "sector"));
      for (const auto& [from, to] : US_SECTOR_NAMES)
        if (sector == from) {
          sector = to;
          break;
        }
      std::string industry = trim(text_of(row, "industry"));
      map[code] = {{"name", us_name(row.contains("name") ? row["name"] : json())},
                   {"sector", sector},
                   {"industry", industry.empty() ? json(nullptr) : json(industry)},
                   {"market_cap", *cap},
                   {"pct", pct ? json(*pct / 100) : json(nullptr)},
                   {"price", price ? json(*price) : json(nullptr)}};
    }
  }
  if (map.size() < 100)
    throw ProviderError("only " + std::to_string(map.size()) + " US companies from the " + NASDAQ_SITE + " screener");
  std::vector<std::pair<std::string, json>> all;
  for (auto& [k, v] : map.items()) all.emplace_back(k, v);
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second["market_cap"].template get<double>() > b.second["market_cap"].template get<double>();
  });
  if (top && *top < all.size()) all.resize(*top);
  json out = json::object();
  for (auto& [k, v] : all) out[k] = std::move(v);
  return out;
}

json nasdaq_screener(const std::optional<std::vector<std::string>>& raws) {
  json map = json::object();
  for (size_t i = 0; i < SCREENER.size(); ++i) {
    auto rows = screener_answer(i, raws);
    if (!rows) continue;
    const bool etf = SCREENER[i].kind == "etf";
    for (const auto& row : *rows) {
      std::string code = detail::ascii_upper(trim(text_of(row, "symbol")));
      code = replace_all(replace_all(code, "/", "."), "^", "-P");
      if (!code_ok(code, 9, true)) continue;
      if (etf && map.contains(code)) {
        map[code][1] = "etf";
        continue;
      }
      std::string name = text_of(row, "name");
      if (name.empty()) name = text_of(row, "companyName");
      map[code] = json::array({us_name(json(name)), SCREENER[i].kind,
                               SCREENER[i].exchange ? json(*SCREENER[i].exchange) : json(nullptr)});
    }
  }
  if (map.size() < 100)
    throw ProviderError("only " + std::to_string(map.size()) + " US symbols from the " + NASDAQ_SITE + " screener");
  return map;
}

// ---- The Nasdaq Trader symbol directory ---------------------------------------------------

SymbolLines symbol_lines(std::string_view raw) {
  std::string s(raw);
  while (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      lines.push_back(std::move(cur));
      cur.clear();
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  for (size_t i = 0; i < lines.size() && i < 10; ++i) {
    auto c = header_cells(lines[i]);
    auto has = [&](const char* w) { return std::find(c.begin(), c.end(), w) != c.end(); };
    if ((has("symbol") || has("act symbol")) && has("security name"))
      return {std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.end()), ""};
  }
  for (const auto& l : lines) {
    std::string t = trim(l);
    if (t.empty()) continue;
    if (t[0] == '<') return {{}, "Nasdaq Trader sent a web page instead of the file"};
    std::string kept;
    for (char ch : t)
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '|' || ch == '.' || ch == ' ' || ch == '-')
        kept += ch;
    return {{}, "starts with " + kept.substr(0, 50)};
  }
  return {{}, "empty answer"};
}

json nasdaq_symbols(const std::optional<std::vector<std::string>>& raw_files) {
  std::vector<std::string> inputs;
  if (raw_files) {
    inputs = *raw_files;
  } else {
    // Over HTTPS only: the directory's cleartext FTP copy is never asked.
    for (const auto& path : NASDAQ_FILES) inputs.push_back(http_get(web_url("nasdaqtrader", path), 30));
  }
  json map = json::object();
  for (const auto& raw : inputs) {
    SymbolLines got = symbol_lines(raw);
    if (got.lines.empty()) throw ProviderError("nasdaq symbol file: unexpected header (" + got.reason + ")");
    const std::vector<std::string> head = header_cells(got.lines[0]);
    auto col = [&](const char* name) -> std::optional<size_t> {
      auto it = std::find(head.begin(), head.end(), name);
      if (it == head.end()) return std::nullopt;
      return static_cast<size_t>(it - head.begin());
    };
    const std::optional<size_t> code_col = col("symbol") ? col("symbol") : col("act symbol");
    const size_t name_col = *col("security name");
    const auto etf_col = col("etf"), test_col = col("test issue"), ex_col = col("exchange");
    for (size_t li = 1; li < got.lines.size(); ++li) {
      const std::string& line = got.lines[li];
      if (line.rfind("File Creation Time", 0) == 0) continue;
      const std::vector<std::string> c = pipe_cells(line);
      if (c.size() <= std::max(*code_col, name_col)) continue;
      auto cell = [&](std::optional<size_t> at) -> std::optional<std::string> {
        if (!at || *at >= c.size()) return std::nullopt;
        return detail::ascii_upper(trim(c[*at]));
      };
      if (cell(test_col) == std::optional<std::string>("Y")) continue;
      const std::string code = *cell(code_col);
      if (!code_ok(code, 9, true)) continue;
      json exchange = "Nasdaq";
      if (auto letter = cell(ex_col)) {
        exchange = nullptr;
        for (const auto& [l, name] : US_EXCHANGES)
          if (l == *letter) exchange = name;
      }
      const std::string kind = cell(etf_col) == std::optional<std::string>("Y") ? "etf" : "stock";
      map[code] = json::array({us_name(json(c[name_col])), kind, exchange});
    }
  }
  if (map.size() < 100) throw ProviderError("only " + std::to_string(map.size()) + " US symbols parsed");
  return map;
}

json us_symbols() {
  if (use_server()) {
    auto d = server_data("us_symbols");
    if (!d || !d->is_object() || d->empty()) throw ProviderError("US list: price server: no answer");
    return *d;
  }
  std::string first;
  try {
    return nasdaq_symbols();
  } catch (const std::exception& e) {
    first = source_kind(e);
  }
  try {
    return nasdaq_screener();
  } catch (const std::exception& e) {
    throw ProviderError("US list: Nasdaq Trader " + first + ", " + NASDAQ_SITE + " " + e.what());
  }
}

// ---- TEFAS fund list ------------------------------------------------------------------------

json tefas_funds() {
  if (use_server()) {
    auto d = server_data("tefas_funds");
    if (!d || !d->is_object() || d->empty()) throw NoData("tefas list: price server: no answer");
    return *d;
  }
  json returns = {{"fonTipi", "YAT"}, {"dil", "TR"}, {"calismaTipi", 2}};
  for (const char* p : {"1a", "3a", "6a", "yb", "1y", "3y", "5y"}) returns[std::string("donemGetiri") + p] = "1";
  const std::vector<std::pair<const char*, json>> asks = {
      {TEFAS_RETURNS_URL, returns}, {TEFAS_URL, {{"fonKodu", ""}, {"dil", "TR"}, {"periyod", 1}}}};
  std::vector<std::string> reasons;
  for (const auto& [path, body] : asks) {
    json doc;
    try {
      doc = json::parse(http_post_json(web_url("tefas", path), body, 30));
    } catch (const std::exception& e) {
      reasons.push_back(source_kind(e));
      continue;
    }
    json funds = json::object();
    if (doc.is_object() && doc.contains("resultList") && doc["resultList"].is_array()) {
      for (const auto& row : doc["resultList"]) {
        if (!row.is_object()) continue;
        std::string code = detail::ascii_upper(trim(text_of(row, "fonKodu")));
        if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return upper(c) || num(c); }))
          continue;
        std::string name = accounts::util::first_chars(trim(text_of(row, "fonUnvan")), 200);
        if (!name.empty()) funds[code] = name;
        else if (!funds.contains(code)) funds[code] = nullptr;
      }
    }
    if (funds.size() >= 20) return funds;
    reasons.push_back(std::to_string(funds.size()) + " funds");
  }
  std::string msg = "tefas list: ";
  for (size_t i = 0; i < reasons.size(); ++i) msg += (i ? ", " : "") + reasons[i];
  throw NoData(msg);
}

// ---- BIST sector table ------------------------------------------------------------------------

json isyatirim_sectors(const std::optional<std::string>& raw) {
  if (!raw && use_server()) {
    auto d = server_data("bist_sectors");
    if (!d || !d->is_object() || d->empty()) throw ProviderError("price server: no BIST sector list");
    return *d;
  }
  const std::string page = raw ? *raw : http_get(web_url("isyatirim", ISY_URL), 25);
  json map = json::object();
  for (const auto& t : html_tables(page)) {
    size_t h = t.size();
    std::vector<std::string> head;
    for (size_t r = 0; r < t.size() && r < 3; ++r) {
      std::vector<std::string> f;
      for (const auto& c : t[r]) f.push_back(fold(c));
      if (std::find(f.begin(), f.end(), "kod") != f.end()) {
        h = r;
        head = std::move(f);
        break;
      }
    }
    if (h == t.size()) continue;
    auto find = [&](const std::function<bool(const std::string&)>& rule) -> std::optional<size_t> {
      for (size_t i = 0; i < head.size(); ++i)
        if (rule(head[i])) return i;
      return std::nullopt;
    };
    auto nospace = [](std::string s) {
      std::erase(s, ' ');
      return s;
    };
    const auto code_c = find([](const std::string& s) { return s == "kod"; });
    const auto sector_c = find([](const std::string& s) { return s.rfind("sektor", 0) == 0; });
    const auto name_c = find([](const std::string& s) { return s.rfind("hisse adi", 0) == 0; });
    const auto cap_c = find([](const std::string& s) {
      return s.rfind("piyasa degeri", 0) == 0 && s.find("mn tl") != std::string::npos;
    });
    const auto pe_c = find([&](const std::string& s) { return nospace(s) == "f/k" || nospace(s) == "carif/k"; });
    const auto pb_c = find([&](const std::string& s) { return nospace(s) == "pd/dd" || nospace(s) == "caripd/dd"; });
    for (size_t r = h + 1; r < t.size(); ++r) {
      const auto& row = t[r];
      auto cell = [&](std::optional<size_t> at) -> const std::string* {
        return at && *at < row.size() ? &row[*at] : nullptr;
      };
      const std::string* cc = cell(code_c);
      if (!cc) continue;
      std::string code = detail::ascii_upper(cc->substr(0, cc->find(' ')));
      if (code.size() < 3 || code.size() > 6 ||
          !std::all_of(code.begin(), code.end(), [](char c) { return upper(c) || num(c); }))
        continue;
      json& co = map[code];
      if (co.is_null()) co = json::object();
      if (const std::string* s = cell(sector_c); s && !trim(*s).empty())
        co["sector"] = accounts::util::first_chars(trim(*s), 60);
      if (const std::string* s = cell(name_c); s && !trim(*s).empty())
        co["name"] = accounts::util::first_chars(trim(*s), 120);
      // The page's own figures are written the Turkish way.
      if (const std::string* s = cell(cap_c))
        if (auto v = parse_tr(std::string_view(*s), true); v && *v != 0) co["market_cap"] = *v * 1e6;
      if (const std::string* s = cell(pe_c))
        if (auto v = parse_tr(std::string_view(*s), true); v && *v > 0) co["pe"] = *v;
      if (const std::string* s = cell(pb_c))
        if (auto v = parse_tr(std::string_view(*s), true); v && *v > 0) co["pb"] = *v;
    }
  }
  json out = json::object();
  for (auto& [k, v] : map.items())
    if (v.contains("sector") && !v["sector"].get<std::string>().empty()) out[k] = v;
  if (out.size() < 50)
    throw ProviderError("isyatirim: only " + std::to_string(out.size()) + " companies with a sector");
  return out;
}

// ---- Coin movers --------------------------------------------------------------------------------

json coingecko_markets(const std::optional<std::string>& raw) {
  if (!raw && use_server()) {
    auto d = server_data("coins");
    if (!d || !d->is_object() || d->empty()) throw ProviderError("coins: price server: no answer");
    return *d;
  }
  json doc;
  try {
    doc = json::parse(raw ? *raw
                          : http_get(web_url("coingecko", "/api/v3/coins/markets?vs_currency=usd&order=market_cap_desc"
                                                          "&per_page=100&page=1&price_change_percentage=24h"),
                                     20));
  } catch (const NoData&) {
    throw;
  } catch (const std::exception& e) {
    throw ProviderError("coingecko markets: " + source_kind(e));
  }
  json out = json::object();
  if (doc.is_array())
    for (const auto& e : doc) {
      if (!e.is_object() || !e.contains("symbol") || !e.contains("current_price")) continue;
      std::optional<double> price = as_number(e["current_price"]);
      if (!price) continue;
      std::string t = detail::ascii_upper(text_of(e, "symbol"));
      const std::optional<double> change =
          e.contains("price_change_percentage_24h") ? as_number(e["price_change_percentage_24h"]) : std::optional<double>();
      if (t.empty() || t.size() > 12 || !std::all_of(t.begin(), t.end(), [](char c) { return upper(c) || num(c); }))
        continue;
      if (!change.has_value() || !ok(*price) || out.contains(t) ||
          std::find(STABLECOINS.begin(), STABLECOINS.end(), t) != STABLECOINS.end())
        continue;
      const double pct = change.value();
      if (!std::isfinite(pct)) continue;
      std::string name = text_of(e, "name");
      if (name.empty()) name = t;
      out[t] = json::array({accounts::util::first_chars(name, 60), *price, pct / 100});
    }
  if (out.size() < 10) throw ProviderError("coingecko markets: only " + std::to_string(out.size()) + " coins");
  return out;
}

}  // namespace providers

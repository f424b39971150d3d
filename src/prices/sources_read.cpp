// The hosts of the public sources and the small readers they share.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "prices/sources.hpp"

namespace providers {

const std::vector<std::pair<std::string, std::string>> HOSTS = {
    {"tcmb", "https://www.tcmb.gov.tr"},           // daily rates document
    {"yahoo", "https://query1.finance.yahoo.com"}, // chart, spark, quote summary
    {"yahoo-cookie", "https://fc.yahoo.com"},      // the page that sets the session cookie
    {"yahoo-web", "https://finance.yahoo.com"},
    {"yahoo-crumb", "https://query2.finance.yahoo.com"},
    {"mynet", "https://finans.mynet.com"},         // BIST stocks and markets pages
    {"isyatirim", "https://www.isyatirim.com.tr"}, // company card, capital increases
    {"nasdaq", "https://api.nasdaq.com"},          // quote, screener, dividends
    {"nasdaqtrader", "https://www.nasdaqtrader.com"},  // symbol directory, HTTPS only
    {"tefas", "https://www.tefas.gov.tr"},         // fund prices and returns
    {"coingecko", "https://api.coingecko.com"},
    {"binance", "https://api.binance.com"},
    {"evds", "https://evds2.tcmb.gov.tr"},         // central-bank statistics series
    {"fred", "https://fred.stlouisfed.org"},       // US statistics series (CSV)
};

namespace {

// Guarded by base_mu. The stand-in for every host; read from the environment
// at first use.
std::mutex base_mu;
std::optional<std::string> base;

std::string web_base() {
  std::lock_guard<std::mutex> g(base_mu);
  if (!base) {
    const char* env = std::getenv("VORN_WEB_SOURCES");
    base = env ? std::string(env) : std::string();
    while (!base->empty() && base->back() == '/') base->pop_back();
  }
  return *base;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string web_url(std::string_view source, std::string_view path) {
  for (const auto& [name, host] : HOSTS) {
    if (name != source) continue;
    const std::string b = web_base();
    if (b.empty()) return host + std::string(path);
    return b + "/" + host.substr(host.find("://") + 3) + std::string(path);
  }
  throw std::logic_error("no host for source " + std::string(source));
}

namespace detail {
void set_web_base(const std::string& b) {
  std::lock_guard<std::mutex> g(base_mu);
  base = b;
  while (!base->empty() && base->back() == '/') base->pop_back();
}
}  // namespace detail

std::optional<double> parse_tr(std::string_view x, bool turkish) {
  std::string s;
  for (char c : x)
    if (digit(c) || c == ',' || c == '.' || c == '-') s += c;
  if (s.empty()) return std::nullopt;
  const size_t points = static_cast<size_t>(std::count(s.begin(), s.end(), '.'));
  if (s.find(',') != std::string::npos) {
    std::erase(s, '.');
    std::replace(s.begin(), s.end(), ',', '.');
  } else if (points > 1) {
    std::erase(s, '.');
  } else if (turkish && points == 1) {
    // In a Turkish column a point only ever groups thousands.
    const size_t at = s.find('.');
    if (s.size() - at - 1 == 3) s.erase(at, 1);
  }
  double v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return std::nullopt;
  return v;
}

std::optional<double> parse_tr(const json& x, bool turkish) {
  if (x.is_number()) return x.get<double>();
  if (x.is_string()) return parse_tr(std::string_view(x.get_ref<const std::string&>()), turkish);
  return std::nullopt;
}

std::pair<std::vector<std::string>, Table> find_table(const std::vector<Table>& tables,
                                                      const std::vector<std::string>& headers) {
  std::vector<std::string> want;
  for (const auto& h : headers) want.push_back(fold(h));
  for (const auto& t : tables) {
    for (size_t r = 0; r < t.size() && r < 3; ++r) {
      std::vector<std::string> head;
      for (const auto& c : t[r]) head.push_back(fold(c));
      bool all = std::all_of(want.begin(), want.end(), [&](const std::string& w) {
        return std::find(head.begin(), head.end(), w) != head.end();
      });
      if (all) return {head, Table(t.begin() + static_cast<long>(r) + 1, t.end())};
    }
  }
  throw ProviderError("expected table not found (page layout may have changed)");
}

std::string path_quote(std::string_view s) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::optional<double> money(const json& x) {
  if (x.is_null()) return std::nullopt;
  std::string s = x.is_string() ? x.get<std::string>() : x.dump();
  std::string kept;
  for (char c : s)
    if (digit(c) || c == '.') kept += c;
  if (kept.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(kept.data(), kept.data() + kept.size(), v);
  if (ec != std::errc() || p != kept.data() + kept.size()) return std::nullopt;
  return v;
}

std::optional<std::string> us_date(const json& x) {
  if (!x.is_string()) return std::nullopt;
  const std::string& s = x.get_ref<const std::string&>();
  std::vector<int> parts;
  size_t from = 0;
  for (;;) {
    size_t at = s.find('/', from);
    std::string_view piece = std::string_view(s).substr(from, at == std::string::npos ? std::string::npos : at - from);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    int v = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (piece.empty() || ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    parts.push_back(v);
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  // Only a real day with a four-digit year may reach stored history or
  // dividends: "13/45/2024" and "12/31/99" are refused.
  const int m = parts[0], d = parts[1], y = parts[2];
  if (y < 1000 || y > 9999 || m < 1 || d < 1) return std::nullopt;
  std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{unsigned(m)},
                                  std::chrono::day{unsigned(d)}};
  if (!day.ok()) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return std::string(buf);
}

std::string source_kind(const std::exception& e) {
  if (dynamic_cast<const json::parse_error*>(&e)) return "JSONDecodeError";
  if (dynamic_cast<const json::exception*>(&e)) return "KeyError";
  return kind_name(e);
}

std::optional<double> as_number(const json& v) {
  if (v.is_number() && !v.is_boolean()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && end == s.c_str() + s.size()) return d;
  }
  return std::nullopt;
}

long long stamp(const std::string& day) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(day.c_str(), "%d-%u-%u", &y, &m, &d) != 3) throw ProviderError("bad day " + day);
  std::chrono::sys_days sd{std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}};
  return static_cast<long long>(sd.time_since_epoch().count()) * 86400;
}

std::string utc_day(long long seconds) {
  auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
  std::chrono::year_month_day ymd{days};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

}  // namespace providers

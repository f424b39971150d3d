// Statistics series from the central bank's EVDS service and from FRED's
// public CSV download: index levels, yields and rates, never converted.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/checks.hpp"
#include "prices/sources.hpp"

namespace providers {

namespace {

bool digits(std::string_view s, size_t lo, size_t hi) {
  return s.size() >= lo && s.size() <= hi &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int num(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A real calendar day with a four-digit year, as "YYYY-MM-DD".
std::optional<std::string> real_day(int y, int m, int d) {
  if (y < 1000 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{unsigned(m)}, std::chrono::day{unsigned(d)}};
  if (!day.ok()) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return std::string(buf);
}

// "YYYY-MM-DD" exactly, naming a real day.
std::optional<std::string> iso_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits(s.substr(0, 4), 4, 4) || !digits(s.substr(5, 2), 2, 2) || !digits(s.substr(8, 2), 2, 2))
    return std::nullopt;
  return real_day(num(s.substr(0, 4)), num(s.substr(5, 2)), num(s.substr(8, 2)));
}

// A finite number written whole in `s`.
std::optional<double> finite(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string real_host(std::string_view source) {
  for (const auto& [name, host] : HOSTS)
    if (name == source) return host.substr(host.find("://") + 3);
  return std::string(source);
}

}  // namespace

bool evds_code_ok(std::string_view code) {
  if (code.empty() || code.size() > 64) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

std::optional<std::string> evds_day(std::string_view raw) {
  const std::string_view s = trim(raw);
  auto parts = split(s, '-');
  // Monthly: the middle of the month.
  if (parts.size() == 2 && digits(parts[0], 4, 4) && digits(parts[1], 1, 2))
    return real_day(num(parts[0]), num(parts[1]), 15);
  // Daily or weekly: day, month, year.
  if (parts.size() == 3 && digits(parts[0], 1, 2) && digits(parts[1], 1, 2) && digits(parts[2], 4, 4))
    return real_day(num(parts[2]), num(parts[1]), num(parts[0]));
  // Quarterly: the middle of the quarter's middle month.
  if (parts.size() == 2 && digits(parts[0], 4, 4) && parts[1].size() == 2 && parts[1][0] == 'Q' &&
      parts[1][1] >= '1' && parts[1][1] <= '4')
    return real_day(num(parts[0]), 3 * (parts[1][1] - '0') - 1, 15);
  if (s.size() < 10) return std::nullopt;
  return iso_day(s.substr(0, 10));
}

Points evds_series(const std::string& code, const std::string& start, const std::optional<std::string>& key,
                   const std::string& end) {
  std::string k = key.value_or("");
  if (k.empty()) k = EVDS.get().key.value_or("");
  if (k.empty()) throw ProviderError("EVDS: comes through Vorn's price server, which is off (Settings → Account)");
  // The code goes into the address as it stands, so only a plain series code may.
  if (!evds_code_ok(code)) throw ProviderError("EVDS: not a series code");
  auto dmy = [](const std::string& iso) {
    const checks::Day d = checks::day(iso);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u-%02u-%04d", unsigned(d.day()), unsigned(d.month()), int(d.year()));
    return std::string(buf);
  };
  const std::string last = end.empty() ? checks::iso(checks::today()) : end;
  const std::string q = "series=" + code + "&startDate=" + dmy(start) + "&endDate=" + dmy(last) + "&type=json";
  std::string field = code;
  std::replace(field.begin(), field.end(), '.', '_');
  const std::string host = real_host("evds");
  std::vector<std::string> errors;
  for (const auto& path : EVDS_URLS) {
    json doc;
    try {
      // The key travels only as a header, so no address, log line or error
      // text ever holds it.
      doc = json::parse(http_get(web_url("evds", path) + q, 25, {{"key", k}}));
    } catch (const std::exception& e) {
      errors.push_back(host + ": " + source_kind(e));
      continue;
    }
    if (!doc.is_object()) throw ProviderError("EVDS " + host + ": unexpected response");
    std::map<std::string, double> days;
    if (doc.contains("items") && doc["items"].is_array()) {
      for (const auto& item : doc["items"]) {
        if (!item.is_object()) throw ProviderError("EVDS " + host + ": unexpected response");
        if (!item.contains(field)) continue;
        const json& v = item[field];
        std::string text;
        if (v.is_string()) text = v.get<std::string>();
        else if (v.is_number() && !v.is_boolean()) text = v.dump();
        else continue;
        if (text.empty() || text == "null") continue;
        std::replace(text.begin(), text.end(), ',', '.');
        std::optional<double> n = finite(trim(text));
        if (!n) continue;
        const json& t = item.contains("Tarih") ? item["Tarih"] : json();
        std::optional<std::string> day = t.is_string() ? evds_day(t.get<std::string>()) : std::nullopt;
        if (!day) continue;
        days[*day] = *n;
      }
    }
    if (!days.empty()) return Points(days.begin(), days.end());
    errors.push_back(host + ": no values for " + code);
  }
  std::string msg = "EVDS ";
  for (size_t i = 0; i < errors.size(); ++i) msg += (i ? "; " : "") + errors[i];
  throw ProviderError(msg);
}

Points fred_series(const std::string& series_id, const std::string& start) {
  std::string body;
  try {
    body = http_get(web_url("fred", "/graph/fredgraph.csv?id=" + path_quote(series_id) + "&cosd=" + start), 30);
  } catch (const std::exception& e) {
    throw ProviderError("FRED " + series_id + ": " + source_kind(e));
  }
  // Sorted, one value per day (the later line wins), so a file with its rows
  // out of order or repeated never stores two closes for one day.
  std::map<std::string, double> days;
  bool header = true;
  size_t from = 0;
  while (from <= body.size()) {
    size_t at = body.find_first_of("\r\n", from);
    std::string_view line = std::string_view(body).substr(from, at == std::string::npos ? std::string::npos : at - from);
    from = at == std::string::npos ? body.size() + 1 : at + 1;
    if (at != std::string::npos && body[at] == '\r' && from < body.size() && body[from] == '\n') ++from;
    if (header) {
      header = false;
      continue;
    }
    auto fields = split(trim(line), ',');
    if (fields.size() < 2) continue;
    std::optional<std::string> day = iso_day(fields[0]);
    std::optional<double> v = finite(trim(fields[1]));
    if (!day || !v || *day < start) continue;
    days[*day] = *v;
  }
  if (days.empty()) throw ProviderError("FRED " + series_id + ": no values");
  return Points(days.begin(), days.end());
}

}  // namespace providers

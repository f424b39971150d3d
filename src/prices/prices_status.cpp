// How prices stand: the last refresh, each source's last outcome, the newest
// backup's age and why prices are missing. Reads only.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>

#include "prices/prices.hpp"
#include "text/i18n.hpp"

namespace prices {

namespace {

constexpr const char* NETWORK[] = {"URLError", "timed out", "getaddrinfo", "Name or service", "Connection",
                                   "unreachable", "Errno", "offline", NO_ANSWER};

}  // namespace

std::optional<double> seconds_since(const std::string& text, const char* format) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), format, &tm);
  if (!end || *end != '\0') return std::nullopt;
  tm.tm_isdst = -1;
  std::time_t then = std::mktime(&tm);
  if (then == -1) return std::nullopt;
  return std::difftime(std::time(nullptr), then);
}

namespace {

bool network_failure(const json& r) {
  auto it = r.find("error");
  std::string err = it != r.end() && it->is_string() ? it->get<std::string>() : "";
  return std::any_of(std::begin(NETWORK), std::end(NETWORK),
                     [&](const char* m) { return err.find(m) != std::string::npos; });
}

json setting_or_null(db::Conn& conn, const char* key) {
  auto v = db::get_setting(conn, key);
  return v ? json(*v) : json(nullptr);
}

}  // namespace

int refresh_minutes(db::Conn& conn) {
  auto v = db::get_setting(conn, "refresh_minutes");
  if (!v) return 30;
  // An unreadable interval falls back to the default; the status never fails on it.
  std::string_view t = *v;
  while (!t.empty() && std::isspace((unsigned char)t.front())) t.remove_prefix(1);
  while (!t.empty() && std::isspace((unsigned char)t.back())) t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int m = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), m);
  if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return m;
  return 30;
}

json status(db::Conn& conn) {
  json last = setting_or_null(conn, "last_refresh_ts");
  json age = nullptr;
  if (last.is_string() && !last.get<std::string>().empty())
    if (auto s = seconds_since(last.get<std::string>(), "%Y-%m-%dT%H:%M:%S")) age = *s / 60;

  json providers = json::array();
  conn.each(
      "SELECT provider, MAX(CASE WHEN status='ok' THEN ts END) AS last_ok, "
      "MAX(CASE WHEN status='fail' THEN ts END) AS last_fail, "
      "(SELECT message FROM fetch_log f WHERE f.provider=g.provider AND f.status='fail' ORDER BY id DESC LIMIT 1) "
      "AS last_error FROM fetch_log g WHERE provider != 'all' GROUP BY provider ORDER BY provider",
      {}, [&](const db::Row& r) { providers.push_back(r.object()); });

  json backup_age = nullptr;
  auto backups = db::list_backups();
  if (!backups.empty() && backups[0].size() >= 20)
    if (auto s = seconds_since(backups[0].substr(5, 15), "%Y%m%d-%H%M%S")) backup_age = int64_t(std::floor(*s / 86400));

  json results = json::parse(db::get_setting(conn, "last_results", "[]").value_or("[]"), nullptr, false);
  if (!results.is_array()) results = json::array();
  // Without a price-server address its items fail for want of a server, not
  // of a connection: they are named, and never make the status "offline".
  const bool in_use = !server_url().empty();
  std::vector<json> failed, unserved;
  for (const auto& r : results) {
    if (!r.is_object() || r.value("status", json(nullptr)) != FAILED) continue;
    const json& err = r.value("error", json(nullptr));
    if (!in_use && err.is_string() && err.get<std::string>().starts_with("price server:")) unserved.push_back(r);
    else failed.push_back(r);
  }
  const bool offline = !failed.empty() && std::all_of(failed.begin(), failed.end(), network_failure);
  json why = nullptr;
  if (offline) {
    why = i18n::t("Vorn couldn't reach the price sources. Check your internet connection.");
  } else if (!failed.empty() || !unserved.empty()) {
    std::set<std::string> names;
    for (const auto* list : {&failed, &unserved})
      for (const auto& r : *list)
        names.insert(r.contains("symbol") && r["symbol"].is_string() ? r["symbol"].get<std::string>()
                                                                    : r.value("symbol", json(nullptr)).dump());
    std::string list;
    int n = 0;
    for (const auto& s : names) {
      if (n++ == 6) break;
      list += (list.empty() ? "" : ", ") + s;
    }
    why = failed.empty() ? i18n::t("Vorn's price server is not in use (no address is set), so no price came for: {names}",
                                   {{"names", list}})
                         : i18n::t("No price came for: {names}", {{"names", list}});
  }
  const bool empty =
      conn.scalar("SELECT EXISTS(SELECT 1 FROM trades) OR EXISTS(SELECT 1 FROM balances)").get<int64_t>() == 0;
  return {{"backup_age_days", backup_age},
          {"last_refresh", last},
          {"age_minutes", age},
          {"critical_ok", db::get_setting(conn, "last_refresh_critical_ok") == "1"},
          {"last_good", setting_or_null(conn, "last_good_refresh_ts")},
          {"refresh_minutes", refresh_minutes(conn)},
          {"why", why},
          {"empty", empty},
          {"offline", offline},
          {"providers", providers},
          {"results", results},
          {"server", in_use}};
}

}  // namespace prices

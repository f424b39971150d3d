#include <chrono>
#include <cmath>

#include "ledger/splits.hpp"
#include "text/i18n.hpp"

namespace splits {

namespace {

std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

double num(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

std::string upper(std::string s) {
  for (auto& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

json kept_list(db::Conn& conn) {
  auto v = db::get_setting(conn, KEY);
  if (!v || v->empty()) return json::array();
  // The kept text is the server's; an unreadable one holds no splits.
  json got = json::parse(*v, nullptr, false);
  if (!got.is_object() || !got.contains("splits") || !got["splits"].is_array()) return json::array();
  return got["splits"];
}

std::string shifted(checks::Day d, int days) {
  return checks::iso(checks::Day(std::chrono::sys_days(d) + std::chrono::days(days)));
}

}  // namespace

std::vector<json> pending(db::Conn& conn, std::optional<checks::Day> today) {
  checks::Day now = today.value_or(checks::today());
  std::string first = shifted(now, -KEEP_DAYS), last = checks::iso(now);
  std::vector<json> out;
  for (const auto& s : kept_list(conn)) {
    if (!s.is_object()) continue;
    std::string mk = text(s.value("market", json())), tk = upper(text(s.value("ticker", json())));
    std::string day = text(s.value("date", json()));
    json ratio = s.value("ratio", json());
    if ((mk != "TR" && mk != "US") || tk.empty() || day.size() != 10 || !ratio.is_number()) continue;
    if (day < first || day > last) continue;
    if (!conn.one("SELECT 1 FROM trades WHERE market=? AND ticker=? LIMIT 1", {mk, tk})) continue;
    checks::Day d;
    try {
      d = checks::day(day);
    } catch (const std::exception&) {
      continue;  // not a calendar day: nothing to ask about
    }
    if (conn.one("SELECT 1 FROM corporate_actions WHERE market=? AND ticker=? AND substr(date,1,10) BETWEEN ? AND ? "
                 "LIMIT 1",
                 {mk, tk, shifted(d, -NEAR), shifted(d, NEAR)}))
      continue;
    json p;
    try {
      p = actions::preview(conn, {{"market", mk}, {"ticker", tk}, {"date", day}, {"ratio", ratio}}, last);
    } catch (const checks::Refusal&) {
      continue;  // an action that could not be saved is not asked about
    }
    if (std::abs(num(p.value("qty_after", json())) - num(p.value("qty_now", json()))) <= 1e-9) continue;
    out.push_back(std::move(p));
  }
  return out;
}

json record(db::Conn& conn, const json& b, std::optional<checks::Day> today) {
  json mk = b.value("market", json()), day = b.value("date", json());
  std::string tk = upper(text(b.value("ticker", json())));
  for (const auto& p : pending(conn, today)) {
    if (p.value("market", json()) != mk || text(p.value("ticker", json())) != tk || p.value("date", json()) != day)
      continue;
    json action = {{"market", p["market"]},
                   {"ticker", p["ticker"]},
                   {"date", p["date"]},
                   {"ratio", p["ratio"]},
                   {"note", i18n::t("From Vorn's split list")}};
    std::optional<std::string> on;
    if (today) on = checks::iso(*today);
    return actions::add(conn, action, on, uid(text(p["market"]), text(p["ticker"]), text(p["date"])));
  }
  throw checks::Refusal(i18n::t("This split is no longer waiting to be recorded"));
}

}  // namespace splits

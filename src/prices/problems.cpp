// What went wrong with prices and daily history, and the report of it that
// the person may send: the same list at most once a week, one report an hour.
#include "prices/problems.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "core/checks.hpp"
#include "text/i18n.hpp"

namespace problems {

namespace {

// Seconds since the mark's `at`; infinite when it has none that reads.
double age(const json& last) {
  auto it = last.find("at");
  if (it == last.end() || !it->is_string()) return INFINITY;
  auto s = prices::seconds_since(it->get<std::string>(), "%Y-%m-%dT%H:%M:%S");
  return s ? *s : INFINITY;
}

json last_mark(db::Conn& conn) {
  auto v = db::get_setting(conn, KEY);
  if (!v || v->empty()) return json::object();
  json m = json::parse(*v, nullptr, false);
  return m.is_object() ? m : json::object();
}

std::string text_or(const json& v, const char* empty) {
  if (v.is_string()) return v.get<std::string>().empty() ? empty : v.get<std::string>();
  return v.is_null() ? empty : v.dump();
}

// The history wanted of everything held or once held in the markets with
// daily history: first purchase, stored span and the last fetch attempt.
std::vector<json> history_rows(db::Conn& conn) {
  std::vector<json> rows;
  conn.each(
      "SELECT market, ticker, MIN(CASE WHEN qty > 0 THEN date END) AS first_purchase FROM trades "
      "WHERE market IN ('TR','US','CR','FN') GROUP BY market, ticker ORDER BY market, ticker",
      {}, [&](const db::Row& r) { rows.push_back(r.object()); });
  for (auto& row : rows) {
    const std::string market = row["market"], ticker = row["ticker"];
    auto span = conn.one(
        "SELECT MIN(date) AS f, MAX(date) AS t FROM price_history WHERE market=? AND symbol=? AND source != 'manual'",
        {market, ticker});
    row["from"] = (*span)["f"];
    row["to"] = (*span)["t"];
    bool complete = false;
    if (row["from"].is_string() && row["first_purchase"].is_string()) {
      auto limit = std::chrono::sys_days{checks::day(row["first_purchase"])} + std::chrono::days{SLACK_DAYS};
      complete = std::chrono::sys_days{checks::day(row["from"])} <= limit;
    }
    row["complete"] = complete;
    const std::string key = market + ":" + ticker;
    auto tried = conn.one(
        "SELECT ts, status FROM fetch_log WHERE grp='HIST' AND symbol IN (?, ?) ORDER BY id DESC LIMIT 1",
        {key, detail::own_ticker(conn, market, ticker) ? ticker : key});
    row["last_try"] = tried ? (*tried)["ts"] : json(nullptr);
    row["last_ok"] = tried ? json(tried->str("status") == "ok") : json(nullptr);
  }
  return rows;
}

}  // namespace

namespace detail {

bool own_ticker(db::Conn& conn, const std::string& market, const std::string& ticker) {
  return conn.scalar("SELECT COUNT(DISTINCT market) FROM trades WHERE ticker=? AND market != ?", {ticker, market})
             .get<int64_t>() == 0;
}

json last_error(db::Conn& conn, const std::string& market, const std::string& ticker) {
  // The history log names a series by its ticker; a ticker that another
  // market also has is matched only by its series key, never by the
  // neighbour's failure.
  std::string bare = own_ticker(conn, market, ticker) ? ticker : market + ":" + ticker;
  auto r = conn.one(
      "SELECT message FROM fetch_log WHERE grp='HIST' AND status='fail' AND symbol IN (?, ?) ORDER BY id DESC LIMIT 1",
      {market + ":" + ticker, bare});
  return r ? (*r)["message"] : json(nullptr);
}

std::string line(const json& p) {
  std::string head = p.value("kind", "") + " " + p.value("market", "") + ":" + p.value("ticker", "");
  if (p.value("kind", "") == "price") return head + ": " + text_or(p.value("error", json(nullptr)), "?");
  return head + ": first purchase " + text_or(p.value("first_purchase", json(nullptr)), "none") + ", history " +
         text_or(p.value("from", json(nullptr)), "none") + " to " + text_or(p.value("to", json(nullptr)), "none") +
         ": " + text_or(p.value("error", json(nullptr)), "?");
}

std::string sig(const json& ps) {
  std::vector<std::string> keys;
  for (const auto& p : ps) keys.push_back(p.value("kind", "") + " " + p.value("market", "") + ":" + p.value("ticker", ""));
  std::sort(keys.begin(), keys.end());
  std::string text;
  for (size_t i = 0; i < keys.size(); ++i) text += (i ? "\n" : "") + keys[i];
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace detail

json listing(db::Conn& conn) {
  json st = prices::status(conn);
  json ps = json::array();
  for (const auto& r : st["results"])
    if (r.is_object() && r.value("status", json(nullptr)) == prices::FAILED)
      ps.push_back({{"kind", "price"},
                    {"market", r.value("group", json(nullptr))},
                    {"ticker", r.value("symbol", json(nullptr))},
                    {"error", r.value("error", json(nullptr))},
                    {"at", st["last_refresh"]}});
  for (const auto& row : history_rows(conn)) {
    if (row["complete"] != false || row["last_ok"] != false) continue;
    ps.push_back({{"kind", "history"},
                  {"market", row["market"]},
                  {"ticker", row["ticker"]},
                  {"first_purchase", row["first_purchase"]},
                  {"from", row["from"]},
                  {"to", row["to"]},
                  {"error", detail::last_error(conn, row["market"], row["ticker"])},
                  {"at", row["last_try"]}});
  }
  json last = last_mark(conn);
  const double a = age(last);
  json sent = nullptr;
  if (!ps.empty() && last.value("sig", json(nullptr)) == detail::sig(ps) && a < SAME_DAYS * 86400.0)
    sent = last["at"];
  int wait = 0;
  if (last.contains("at") && last["at"] != "" && !last["at"].is_null() && std::isfinite(a))
    wait = std::max(0, GAP_MINUTES - int(std::floor(a / 60)));
  return {{"problems", ps}, {"offline", st["offline"].get<bool>()}, {"sent", sent}, {"wait", wait}};
}

json report(db::Conn& conn, const Send& send) {
  json l = listing(conn);
  if (l["problems"].empty()) throw checks::Refusal(i18n::t("There is nothing to report"));
  if (l["offline"])
    throw checks::Refusal(
        i18n::t("Vorn couldn't reach the internet, so there is nothing for us to fix. Check your connection."));
  if (!l["sent"].is_null()) throw checks::Refusal(i18n::t("You already sent this to us. Thank you"));
  if (l["wait"] != 0)
    throw checks::Refusal(
        i18n::t("You sent a report a moment ago. You can send another in {n} minutes.", {{"n", l["wait"]}}));
  std::string msg = "Prices and history problems, sent from Settings → Prices and sources:\n";
  size_t n = 0;
  for (const auto& p : l["problems"]) {
    if (n == 40) break;
    msg += (n++ ? "\n- " : "- ") + detail::line(p);
  }
  // Cut to whole UTF-8 characters.
  size_t chars = 0, at = 0;
  while (at < msg.size() && chars < MAX_MESSAGE) {
    unsigned char c = msg[at];
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  msg = msg.substr(0, std::min(at, msg.size()));
  json answer = send({{"kind", "problem"}, {"message", msg}, {"reply", false}});
  if (answer.value("ok", false) == true) {
    db::set_setting(conn, KEY, db::json_text(json{{"sig", detail::sig(l["problems"])}, {"at", prices::now()}}));
    conn.commit();
  }
  return answer;
}

}  // namespace problems

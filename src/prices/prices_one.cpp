// One live quote and a past close for the entry panel, asked of the price
// server only and remembered in memory for a few minutes; nothing stored.
#include <chrono>
#include <map>
#include <mutex>
#include <regex>

#include "prices/prices.hpp"
#include "text/i18n.hpp"

namespace prices {

namespace {

struct OneEntry {
  double at;
  json answer;
};
struct PastEntry {
  double at;
  std::string start;
  providers::Points points;
};

std::mutex one_lock;
std::map<Key, OneEntry> ONE;
std::map<Key, PastEntry> PAST;

double clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

const char* currency_of(const std::string& market) {
  return market == "US" || market == "CR" ? "USD" : "TRY";
}

void check_code(const std::string& market, const std::string& code) {
  static const std::regex pattern("[A-Z0-9][A-Z0-9.\\-]{0,19}");
  bool ok_market = false;
  for (const char* m : ONE_MARKETS) ok_market = ok_market || market == m;
  if (!ok_market || !std::regex_match(code, pattern))
    throw checks::Refusal(i18n::t("Give a market (TR, US, CR, FN or PF) and a code"));
}

std::string member_text(const json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

json quote_one(db::Conn& conn, const std::string& market, const std::string& code, double now) {
  check_code(market, code);
  const Key key{market, code};
  const double at = now > 0 ? now : clock_now();
  {
    std::lock_guard<std::mutex> g(one_lock);
    if (auto it = ONE.find(key); it != ONE.end()) {
      const double life = it->second.answer["price"].is_null() ? NONE_SECONDS : ONE_SECONDS;
      if (at - it->second.at < life) return it->second.answer;
    }
  }
  apply_server(conn);
  json answer;
  try {
    const json body = {{"items", json::array({{{"market", market}, {"symbol", code}}})}};
    std::string raw = providers::http_post_json(providers::server().url + "/v1/quotes", body, 15,
                                                providers::server_headers());
    json doc = json::parse(raw);
    const json none = json::array();
    const json& quotes = doc.is_object() && doc.contains("quotes") && doc["quotes"].is_array() ? doc["quotes"] : none;
    const json* hit = nullptr;
    for (const auto& q : quotes)
      if (q.is_object() && q.value("market", json()) == market && q.value("symbol", json()) == code) {
        hit = &q;
        break;
      }
    if (hit && providers::ok(hit->value("price", json()))) {
      std::string source = member_text(*hit, "source"), ts = member_text(*hit, "ts");
      answer = {{"price", (*hit)["price"]},
                {"source", source.empty() ? "server" : source},
                {"ts", ts.empty() ? prices::now() : ts}};
    } else {
      std::string reason = "no price";
      const json& missing = doc.is_object() && doc.contains("missing") && doc["missing"].is_array() ? doc["missing"] : none;
      for (const auto& m : missing)
        if (m.is_object() && m.value("market", json()) == market && m.value("symbol", json()) == code) {
          std::string e = member_text(m, "error");
          if (!e.empty()) reason = e;
          break;
        }
      answer = {{"price", nullptr}, {"error", "price server: " + reason}};
    }
  } catch (const std::exception& e) {
    answer = {{"price", nullptr}, {"error", "price server: " + providers::kind_name(e)}};
  }
  answer["currency"] = currency_of(market);
  std::lock_guard<std::mutex> g(one_lock);
  if (ONE.size() > ONE_KEEP) ONE.clear();
  ONE[key] = {at, answer};
  return answer;
}

json close_on(db::Conn& conn, const std::string& market, const std::string& code, const std::string& day_text,
              double now) {
  check_code(market, code);
  std::optional<checks::Day> day;
  if (day_text.size() >= 10 && day_text[4] == '-' && day_text[7] == '-') {
    try {
      day = checks::day(day_text.substr(0, 10));
    } catch (const std::exception&) {
    }
  }
  if (!day || static_cast<int>(day->year()) < 1990) throw checks::Refusal(i18n::t("Give a date as 2026-10-14"));
  const Key key{market, code};
  const double at = now > 0 ? now : clock_now();
  const std::string start = checks::iso(checks::Day{std::chrono::sys_days{*day} - std::chrono::days{10}});
  std::optional<providers::Points> points;
  {
    std::lock_guard<std::mutex> g(one_lock);
    if (auto it = PAST.find(key); it != PAST.end() && at - it->second.at < ONE_SECONDS && it->second.start <= start)
      points = it->second.points;
  }
  if (!points) {
    apply_server(conn);
    try {
      points = providers::server_history(market, code, start);
    } catch (const std::exception& e) {
      return {{"price", nullptr}, {"error", "price server: " + providers::kind_name(e)}};
    }
    std::lock_guard<std::mutex> g(one_lock);
    if (PAST.size() > PAST_KEEP) PAST.clear();
    PAST[key] = {at, start, *points};
  }
  const std::string asked = checks::iso(*day);
  const std::pair<std::string, double>* best = nullptr;
  std::pair<std::string, double> chosen;
  for (const auto& p : *points) {
    std::pair<std::string, double> cand{p.first.substr(0, std::min<size_t>(10, p.first.size())), p.second};
    if (cand.first > asked) continue;
    if (!best || cand > chosen) {
      chosen = cand;
      best = &chosen;
    }
  }
  if (best) {
    try {
      if ((std::chrono::sys_days{*day} - std::chrono::sys_days{checks::day(chosen.first)}).count() <= 7)
        return {{"price", chosen.second}, {"date", chosen.first}};
    } catch (const std::exception&) {
    }
  }
  return {{"price", nullptr}, {"error", "no close near that day"}};
}

namespace detail {
void forget_one() {
  std::lock_guard<std::mutex> g(one_lock);
  ONE.clear();
  PAST.clear();
}
size_t one_size() {
  std::lock_guard<std::mutex> g(one_lock);
  return ONE.size();
}
}  // namespace detail

}  // namespace prices

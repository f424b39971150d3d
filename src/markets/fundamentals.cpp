#include "markets/fundamentals.hpp"
#include "prices/sources.hpp"

#include <cmath>
#include <mutex>

#include "core/jobs.hpp"
#include "ledger/accounts_util.hpp"
#include "markets/history.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace fundamentals {

namespace {

std::mutex clock_mu;
std::string fixed_now;  // guarded by clock_mu

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::string _now() {
  {
    std::lock_guard<std::mutex> g(clock_mu);
    if (!fixed_now.empty()) return fixed_now;
  }
  return checks::stamp();
}

double _age(const json& ts) {
  if (!ts.is_string()) return std::numeric_limits<double>::infinity();
  std::string s = ts.get<std::string>();
  if (s.size() == 10) s += "T00:00:00";
  auto at = history::read_stamp(s);
  auto now = history::read_stamp(_now());
  if (!at || !now || s.size() != 19) return std::numeric_limits<double>::infinity();
  return std::chrono::duration<double>(*now - *at).count();
}

std::string yahoo_code(const std::string& market, const std::string& symbol) {
  std::string s = upper(symbol);
  if (market == "TR") return s + ".IS";
  for (char& c : s)
    if (c == '.') c = '-';
  return s;
}

bool valid_code(const std::string& symbol) {
  if (symbol.empty() || symbol.size() > 30) return false;
  for (char c : symbol)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  return true;
}

std::pair<json, json> fetch(const std::string& market, const std::string& symbol) {
  if (!providers::use_server())
    return providers::company_facts(market, symbol, std::vector<std::string>(std::begin(FIELDS), std::end(FIELDS)));
  auto [all, sources] = providers::server_company(market, symbol);
  json kept = json::object();
  if (all.is_object())
    for (const char* f : FIELDS)
      if (auto it = all.find(f); it != all.end()) kept[f] = *it;
  return {kept, sources};
}

std::pair<json, json> _try(const std::string& market, const std::string& symbol) {
  try {
    return fetch(market, symbol);
  } catch (const std::exception& e) {
    return {nullptr, e.what()};
  }
}

json stored(db::Conn& conn, const std::string& market, const std::string& symbol) {
  auto r = conn.one("SELECT * FROM company_facts WHERE market=? AND symbol=?", {market, symbol});
  if (!r) return nullptr;
  json data = json::parse(r->str("data").empty() ? "{}" : r->str("data"), nullptr, false);
  if (!data.is_object()) data = json::object();
  json f = data.value("facts", json());
  json src = data.value("sources", json());
  return {{"ts", (*r)["ts"]},
          {"ok", r->integer("ok") != 0},
          {"message", (*r)["message"]},
          {"facts", f.is_object() && !f.empty() ? f : json::object()},
          {"sources", src.is_array() && !src.empty() ? src : json::array()}};
}

bool due(const json& row) {
  if (!row.is_object()) return true;
  const double age = _age(row.value("ts", json()));
  return row.value("ok", false) ? age > DAY : age > RETRY;
}

json facts(db::Conn& conn, const std::string& market, const std::string& symbol, bool refresh) {
  if (!valid_code(symbol)) throw checks::Refusal(i18n::t("This company code is not valid"));
  json row = stored(conn, market, symbol);
  if (!refresh || !due(row)) return row;
  const std::string now = _now();
  try {
    auto [f, src] = fetch(market, symbol);
    conn.execute("INSERT OR REPLACE INTO company_facts VALUES(?,?,?,1,?,NULL)",
                 {market, symbol, now, json{{"facts", f}, {"sources", src}}.dump()});
    conn.commit();
  } catch (const std::exception& e) {
    conn.rollback();
    json keep = row.is_object() ? json(json{{"facts", row["facts"]}, {"sources", row["sources"]}}.dump()) : json(nullptr);
    conn.execute("INSERT OR REPLACE INTO company_facts VALUES(?,?,?,0,?,?)", {market, symbol, now, keep, accounts::util::first_chars(e.what(), 200)});
    conn.commit();
  }
  return stored(conn, market, symbol);
}

bool jobs_active(const std::string& job) { return jobs::active(job); }

namespace detail {
void set_now(const std::string& stamp) {
  std::lock_guard<std::mutex> g(clock_mu);
  fixed_now = stamp;
}
}  // namespace detail

}  // namespace fundamentals

// The price refresh: every request first, collected in memory, then one short
// write transaction that never replaces a price the person typed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/checks.hpp"
#include "core/opener.hpp"
#include "core/sample.hpp"
#include "markets/history.hpp"
#include "prices/direct.hpp"
#include "text/numfmt.hpp"

namespace prices {

namespace {

// A fetched price lands only where the stored row is not the person's own;
// a price typed while the run was on the network stays.
constexpr const char* QUOTE_SQL =
    "INSERT INTO quotes VALUES(?,?,?,?,?,0) ON CONFLICT(market, symbol) DO UPDATE SET "
    "price=excluded.price, ts=excluded.ts, source=excluded.source, manual=0 WHERE quotes.manual=0";
constexpr const char* LOG_SQL =
    "INSERT INTO fetch_log(ts,grp,symbol,provider,status,message) VALUES(?,?,?,?,?,?)";
// A fund's close of its own day, unless the person has typed the fund's price.
constexpr const char* FUND_DAY_SQL =
    "INSERT INTO price_history(market, symbol, date, close, source) SELECT ?1,?2,?3,?4,'tefas' "
    "WHERE NOT EXISTS(SELECT 1 FROM quotes WHERE market=?1 AND symbol=?2 AND manual=1) "
    "ON CONFLICT(market, symbol, date) DO UPDATE SET close=excluded.close, source=excluded.source";
constexpr const char* TEFAS[] = {"FN", "PF"};

// The member `k` of `o` as text, "" when absent or not a string.
std::string str(const json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

int digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<std::string> price_day(const json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  if (y < 1 || m < 1 || d < 1) return std::nullopt;
  checks::Day day{std::chrono::year{y}, std::chrono::month{unsigned(m)}, std::chrono::day{unsigned(d)}};
  if (!day.ok()) return std::nullopt;
  auto tomorrow = std::chrono::sys_days{checks::today()} + std::chrono::days{1};
  if (std::chrono::sys_days{day} > tomorrow) return std::nullopt;
  return s;
}

void keep_fund_names(db::Conn& conn, const std::map<std::string, std::string>& names) {
  std::string at = now();
  for (const auto& [code, name] : names)
    conn.execute("INSERT OR REPLACE INTO fund_names VALUES(?,?,?)", {code, name, at});
}

std::string now() { return checks::stamp(); }

std::optional<std::string> stamp_of(const std::string& ts) {
  const std::string& s = ts;
  int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || y < 1 || mo < 1 || d < 1) return std::nullopt;
  checks::Day day{std::chrono::year{y}, std::chrono::month{unsigned(mo)}, std::chrono::day{unsigned(d)}};
  if (!day.ok()) return std::nullopt;
  if (s.size() == 10) return s.substr(0, 10) + "T00:00:00";
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = 0;
  if (h < 0 || h > 23 || s.size() < 16 || s[13] != ':' || mi < 0 || mi > 59) return std::nullopt;
  size_t at = 16;
  if (at < s.size() && s[at] == ':') {
    sec = digits(s, at + 1, 2);
    if (sec < 0 || sec > 59) return std::nullopt;
    at += 3;
    if (at < s.size() && s[at] == '.') {
      ++at;
      size_t from = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      if (at == from) return std::nullopt;
    }
  }
  std::optional<int> offset;  // minutes east of UTC
  if (at < s.size()) {
    if (s[at] == 'Z' && at + 1 == s.size()) {
      offset = 0;
    } else if (s[at] == '+' || s[at] == '-') {
      int oh = digits(s, at + 1, 2), om = -1;
      if (at + 6 == s.size() && s[at + 3] == ':') om = digits(s, at + 4, 2);
      else if (at + 5 == s.size()) om = digits(s, at + 3, 2);
      else if (at + 3 == s.size()) om = 0;
      if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
      offset = (s[at] == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
      return std::nullopt;
    }
  }
  char buf[32];
  if (!offset) {
    std::snprintf(buf, sizeof buf, "%s%02d:%02d:%02d", s.substr(0, 11).c_str(), h, mi, sec);
    buf[10] = 'T';
    return std::string(buf);
  }
  // A stamp with an offset becomes the local time of the same moment.
  auto utc = std::chrono::sys_days{day} + std::chrono::hours{h} + std::chrono::minutes{mi - *offset} +
             std::chrono::seconds{sec};
  std::time_t t = std::chrono::system_clock::to_time_t(utc);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(buf);
}

Refresher::Refresher(db::Conn& conn) {
  for (const auto& r : conn.all("SELECT market,symbol FROM quotes WHERE manual=1"))
    manual.emplace(r.str("market"), r.str("symbol"));
  for (const auto& r : conn.all("SELECT market,symbol,price FROM quotes"))
    if (r["price"].is_number()) old[{r.str("market"), r.str("symbol")}] = r["price"].get<double>();
}

void Refresher::log(const std::string& grp, const std::string& symbol, const std::string& provider,
                    const std::string& status, const std::string& msg) {
  ops.push_back({LOG_SQL, {now(), grp, symbol, provider, status, msg.substr(0, 300)}});
}

void Refresher::store(const std::string& market, const std::string& symbol, const json& price,
                      const std::string& source, const std::string& grp,
                      const std::optional<std::string>& ts) {
  Key key{market, symbol};
  if (manual.count(key)) {
    auto it = old.find(key);
    results.push_back({{"group", grp},
                       {"symbol", symbol},
                       {"status", "manual"},
                       {"price", it == old.end() ? json(nullptr) : json(it->second)},
                       {"source", "manual"}});
    return;
  }
  if (!providers::ok(price)) {
    results.push_back({{"group", grp}, {"symbol", symbol}, {"status", FAILED}, {"error", "invalid price"}});
    return;
  }
  const double p = price.get<double>();
  std::optional<std::string> at = ts ? stamp_of(*ts) : std::nullopt;
  auto prev = old.find(key);
  if (prev != old.end() && prev->second != 0 && std::fabs(p / prev->second - 1) > JUMP) {
    char pct[32];
    std::snprintf(pct, sizeof pct, "%+.0f%%", (p / prev->second - 1) * 100);
    log(grp, symbol, source, "warn",
        std::string("price moved ") + pct + " vs previous (" + numfmt::shortest(prev->second) + " -> " +
            numfmt::shortest(p) + ")");
  }
  ops.push_back({QUOTE_SQL, {market, symbol, p, at ? *at : now(), source}});
  old[key] = p;
  results.push_back({{"group", grp}, {"symbol", symbol}, {"price", p}, {"source", source}, {"status", "ok"}});
}

void Refresher::fail(const std::string& grp, const std::string& symbol, const std::string& err) {
  results.push_back({{"group", grp}, {"symbol", symbol}, {"status", FAILED}, {"error", err}});
}

bool fetch_from_server(db::Conn& conn, Refresher& r, bool partial, const Pick& pick) {
  apply_server(conn);
  // No price server set: the public sources stand in for it.
  if (!providers::use_server()) return fetch_direct(conn, r, partial, pick);
  const std::string url = providers::server().url;
  std::vector<Key> list = server_items(conn, partial, pick, false);
  std::set<Key> in_list(list.begin(), list.end());
  std::set<Key> quiet;
  for (auto& k : followed(conn, pick))
    if (!in_list.count(k)) quiet.insert(k);
  list.insert(list.end(), quiet.begin(), quiet.end());  // a set is sorted by market, then symbol
  if (list.empty()) return true;

  std::map<Key, json> got;
  std::map<Key, std::string> why;
  auto key_of = [](const json& o) {
    if (!o.is_object() || !o.contains("market") || !o.contains("symbol") || !o["market"].is_string() ||
        !o["symbol"].is_string())
      throw providers::ProviderError("answer item without market or symbol");
    return Key{o["market"].get<std::string>(), o["symbol"].get<std::string>()};
  };
  try {
    for (size_t at = 0; at < list.size(); at += SERVER_BATCH) {
      json items = json::array();
      for (size_t i = at; i < std::min(list.size(), at + SERVER_BATCH); ++i)
        items.push_back({{"market", list[i].first}, {"symbol", list[i].second}});
      json doc = json::parse(providers::http_post_json(url + "/v1/quotes", {{"items", items}}, QUOTE_TIMEOUT,
                                                       providers::server_headers()));
      if (!doc.is_object() || !doc.contains("quotes") || !doc["quotes"].is_array())
        throw providers::ProviderError("answer without quotes");
      for (const auto& q : doc["quotes"]) got[key_of(q)] = q;
      if (doc.contains("missing") && doc["missing"].is_array())
        for (const auto& m : doc["missing"]) why[key_of(m)] = str(m, "error");
    }
  } catch (const std::exception& e) {
    r.log("SERVER", "all", "server", LOG_FAIL, providers::kind_name(e) + ": " + e.what());
    std::string reason = NO_ANSWER;
    if (auto* h = dynamic_cast<const opener::HttpError*>(&e)) {
      if (h->status() == 503) reason = "price server: busy";
      else if (h->status() == 401 || h->status() == 403) reason = "price server: sign in";
    }
    for (const auto& k : list)
      if (!quiet.count(k)) r.fail(k.first, k.second, reason);
    return false;
  }

  r.log("SERVER", "all", "server", "ok");
  for (const auto& k : list) {
    const auto& [m, s] = k;
    auto q = got.find(k);
    if (q != got.end() && q->second.contains("price") && providers::ok(q->second["price"])) {
      const json& o = q->second;
      std::string source = str(o, "source");
      std::optional<std::string> ts;
      if (o.contains("ts") && o["ts"].is_string()) ts = o["ts"].get<std::string>();
      r.store(m, s, o["price"], source.empty() ? "server" : source, m, ts);
      if (m == TEFAS[0] || m == TEFAS[1]) {
        auto day = price_day(str(o, "day").empty() ? o.value("date", json(nullptr)) : o["day"]);
        if (day && !r.manual.count(k))
          r.ops.push_back({FUND_DAY_SQL, {m, s, *day, o["price"].get<double>()}});
      }
    } else if (!quiet.count(k)) {
      auto w = why.find(k);
      r.fail(m, s, "price server: " + (w == why.end() || w->second.empty() ? "no price" : w->second));
    }
  }

  if (!partial) {
    auto data = providers::server_data("bist");
    json allq = json::object();
    std::map<std::string, json> info;
    if (data && data->is_object())
      for (const auto& [code, v] : data->items())
        if (v.is_array() && v.size() >= 3) {
          allq[code] = v[0];
          info[code] = json::array({v[1], v[2]});
        }
    if (!allq.empty()) {
      providers::MYNET_INFO.set(std::move(info));
      std::set<std::string> skip;
      for (const auto& [m, s] : list)
        if (m == "TR") skip.insert(s);
      bist_extras(r, allq, skip);
    }
  }
  return true;
}

void bist_extras(Refresher& r, const json& allq, const std::set<std::string>& skip) {
  auto change_ok = [](const json& c) { return c.is_number() && std::isfinite(c.get<double>()) && std::fabs(c.get<double>()) < 1; };
  std::map<std::string, double> kept;
  for (const auto& [code, p] : allq.items()) {
    if (!providers::ok(p)) continue;
    kept[code] = p.get<double>();
    // Quiet prices: no log row, no result, never over a typed price.
    if (skip.count(code) || r.manual.count({"TR", code})) continue;
    r.ops.push_back({"INSERT INTO quotes VALUES('TR',?,?,?,'mynet',0) ON CONFLICT(market, symbol) DO UPDATE SET "
                     "price=excluded.price, ts=excluded.ts, source=excluded.source WHERE quotes.manual=0",
                     {code, p, now()}});
  }
  for (const auto& [code, v] : providers::MYNET_INFO.get()) {
    json name = v.is_array() && !v.empty() ? v[0] : json(nullptr);
    json change = v.is_array() && v.size() > 1 ? v[1] : json(nullptr);
    if (name.is_string() && !name.get<std::string>().empty())
      r.ops.push_back({"INSERT INTO symbols(market, symbol, name, source, updated, kind) VALUES('TR',?,?,'list',?,'stock') "
                       "ON CONFLICT(market, symbol) DO UPDATE SET name=excluded.name, kind='stock'",
                       {code, providers::tr_name(name.get<std::string>()), now()}});
    auto k = kept.find(code);
    if (change_ok(change) && k != kept.end())
      r.ops.push_back({"INSERT OR REPLACE INTO market_moves(market, symbol, pct, ts, price) VALUES('TR',?,?,?,?)",
                       {code, change, now(), k->second}});
  }
}

bool critical_ok(const json& results) {
  int shares = 0, failed = 0, fx = 0, fx_ok = 0, fx_manual = 0;
  for (const auto& r : results) {
    std::string g = str(r, "group"), st = str(r, "status");
    if (g == "TR" || g == "US") {
      ++shares;
      if (st == FAILED) ++failed;
    } else if (g == "FX") {
      ++fx;
      if (st == "ok") ++fx_ok;
      if (st == "manual") ++fx_manual;
    }
  }
  bool rates = fx_ok > 0 || (fx > 0 && fx_manual == fx);
  return rates && (shares == 0 || double(failed) / shares <= 0.1);
}

json write(db::Conn& conn, Refresher& r, bool partial) {
  const bool critical = critical_ok(r.results);
  try {
    for (const auto& op : r.ops) conn.execute(op.sql, op.params);
    std::set<std::string> funds;
    for (auto& s : held(conn, "FN")) funds.insert(s);
    for (auto& s : pension_codes(conn)) funds.insert(s);
    auto names = providers::TEFAS_NAMES.get();
    if (!funds.empty() && !names.empty()) {
      std::map<std::string, std::string> mine;
      for (const auto& [code, name] : names)
        if (funds.count(code)) mine[code] = name;
      keep_fund_names(conn, mine);
    }
    if (!partial) {
      db::set_setting(conn, "last_refresh_ts", now());
      db::set_setting(conn, "last_refresh_critical_ok", critical ? "1" : "0");
      if (critical) db::set_setting(conn, "last_good_refresh_ts", now());
      db::set_setting(conn, "last_results", db::json_text(r.results));
    }
    history::record_today(conn);
    conn.execute("DELETE FROM fetch_log WHERE id < (SELECT MAX(id) FROM fetch_log) - ?", {LOG_KEEP});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  int ok = 0, failed = 0, manual = 0;
  for (const auto& res : r.results) {
    std::string st = str(res, "status");
    ok += st == "ok";
    failed += st == FAILED;
    manual += st == "manual";
  }
  return {{"counts", {{"ok", ok}, {"failed", failed}, {"manual", manual}}},
          {"critical_ok", critical},
          {"results", r.results}};
}

json refresh(db::Conn& conn, const std::optional<json>& only) {
  if (sample::on())
    return {{"sample", true},
            {"counts", {{"ok", 0}, {"failed", 0}, {"manual", 0}}},
            {"critical_ok", true},
            {"results", json::array()}};
  Refresher r(conn);
  const bool partial = only.has_value();
  const json want = only && only->is_object() ? *only : json::object();
  Pick pick = [&](const std::string& mk, const std::vector<std::string>& syms) {
    if (!partial) return syms;
    std::vector<std::string> out;
    auto it = want.find(mk);
    if (it == want.end() || !it->is_array()) return out;
    for (const auto& s : syms)
      for (const auto& o : *it)
        if (o.is_string() && o.get<std::string>() == s) {
          out.push_back(s);
          break;
        }
    return out;
  };
  fetch_from_server(conn, r, partial, pick);
  return write(conn, r, partial);
}

}  // namespace prices

#include "markets/sectors.hpp"

#include <cmath>
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "core/cache.hpp"
#include "core/errlog.hpp"
#include "core/jobs.hpp"
#include "ledger/accounts_util.hpp"
#include "markets/fundamentals.hpp"
#include "markets/history.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "prices/sources.hpp"
#include "text/i18n.hpp"

namespace sectors {

namespace {

// Taken before the job queue's lock, never around a call that takes it again.
std::mutex sec_mu;
FetchState sec_state;  // the BIST list; guarded by sec_mu
FetchState us_state;   // the US list; guarded by sec_mu

FetchState& state_of(const std::string& job) { return job == "sectors" ? sec_state : us_state; }

json nullable(const json& rec, const char* k) {
  auto it = rec.find(k);
  return it == rec.end() ? json(nullptr) : *it;
}

// A number field, or null when absent or not a finite number.
json number(const json& rec, const char* k) {
  json v = nullable(rec, k);
  return v.is_number() && std::isfinite(v.get<double>()) ? v : json(nullptr);
}

json text_or(const json& rec, const char* k, const char* dflt) {
  json v = nullable(rec, k);
  if (v.is_string() && !v.get<std::string>().empty()) return v;
  return dflt ? json(dflt) : (v.is_string() ? v : json(nullptr));
}

json entries(const json& list) {
  json out = json::object();
  if (list.is_object())
    for (const auto& [k, v] : list.items())
      if (v.is_object()) out[k] = v;
  return out;
}

json newest(db::Conn& conn, const char* table) {
  json v = conn.scalar(std::string("SELECT MAX(ts) FROM ") + table);
  return v.is_string() ? v : json(nullptr);
}

bool kick(const std::string& job, double wait) {
  {
    std::lock_guard<std::mutex> g(sec_mu);
    if (jobs::active(job)) return true;
    FetchState& s = state_of(job);
    if (fundamentals::_age(s.tried ? json(*s.tried) : json(nullptr)) < wait) return false;
    s.tried = fundamentals::_now();
  }
  jobs::request({job});
  return jobs::active(job);
}

// A retry asked by a map: frees a held-back list while its job is idle.
void clear_for_retry(const std::string& job, bool error_too) {
  std::lock_guard<std::mutex> g(sec_mu);
  if (jobs::active(job)) return;
  FetchState& s = state_of(job);
  s.tried.reset();
  if (error_too) s.error.reset();
}

// When a held-back list with nothing stored is asked for again: the kick's
// stamp plus the wait; null otherwise.
json retry_at(const FetchState& s, bool needs_error, bool empty) {
  if (!empty || !s.tried || (needs_error && !s.error)) return nullptr;
  auto at = history::read_stamp(*s.tried);
  if (!at) return nullptr;
  return history::stamp_text(*at + std::chrono::seconds(static_cast<int>(fundamentals::RETRY)));
}

constexpr double FLAT = 0.00005;

struct Group {
  json out;
  double cap = 0;
  double weighted = 0, weights = 0;  // market value x change, market value
  bool has_pct = false;
};

// Companies grouped by stored sector, largest group first; groups of equal
// value keep the order of their largest companies.
json grouped(std::vector<Group>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.cap > b.cap; });
  json out = json::array();
  for (auto& g : groups) {
    g.out["cap"] = g.cap;
    out.push_back(std::move(g.out));
  }
  return out;
}

void count(Group& g, const json& pct, const json& cap) {
  g.out["count"] = g.out["count"].get<int>() + 1;
  if (cap.is_number()) g.cap += cap.get<double>();
  if (pct.is_number()) {
    const double p = pct.get<double>();
    if (p > FLAT) g.out["up"] = g.out["up"].get<int>() + 1;
    else if (p < -FLAT) g.out["down"] = g.out["down"].get<int>() + 1;
    if (cap.is_number() && cap.get<double>() != 0) {
      g.weighted += cap.get<double>() * p;
      g.weights += cap.get<double>();
      g.has_pct = true;
    }
  }
}

Group& group_of(std::vector<Group>& groups, std::map<std::string, size_t>& index, const std::string& sector,
                const std::string& name) {
  auto it = index.find(sector);
  if (it != index.end()) return groups[it->second];
  index[sector] = groups.size();
  Group g;
  g.out = {{"name", name}, {"count", 0}, {"up", 0}, {"down", 0}, {"cap", 0.0}, {"stocks", json::array()}};
  groups.push_back(std::move(g));
  return groups.back();
}

}  // namespace

json sectors_ts(db::Conn& conn) { return newest(conn, "bist_sectors"); }
json us_ts(db::Conn& conn) { return newest(conn, "us_sectors"); }

json bist_row(db::Conn& conn, const std::string& symbol) {
  auto r = conn.one("SELECT * FROM bist_sectors WHERE symbol=?", {symbol});
  return r ? r->object() : json(nullptr);
}

int refresh_sectors(db::Conn& conn, const std::optional<json>& given) {
  // The server's copy with the price server, else İş Yatırım's page.
  json list = entries(given ? *given : providers::isyatirim_sectors());
  const int have = static_cast<int>(conn.scalar("SELECT COUNT(*) FROM bist_sectors").get<int64_t>());
  const int n = static_cast<int>(list.size());
  if (have >= 20 && n < have / 2)
    throw providers::ProviderError("sector list shrank from " + std::to_string(have) + " to " + std::to_string(n) +
                                   ": kept the old one");
  const std::string ts = fundamentals::_now();
  try {
    conn.execute("DELETE FROM bist_sectors");
    for (const auto& [code, r] : list.items())
      conn.execute("INSERT INTO bist_sectors(symbol, name, sector, market_cap, pe, pb, ts) VALUES(?,?,?,?,?,?,?)",
                   {code, text_or(r, "name", nullptr), text_or(r, "sector", "Other"), number(r, "market_cap"),
                    number(r, "pe"), number(r, "pb"), ts});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return n;
}

int refresh_us(db::Conn& conn, const std::optional<json>& given, const std::optional<Moves>& moves) {
  const bool server = providers::use_server();
  json list = entries(given ? *given : providers::us_sectors());
  // Read from the screener itself, whose change can still be the day
  // before's during trading: price and change come from Yahoo where it answers.
  Moves m = moves.value_or(Moves{});
  if (!given && !server && !moves) {
    std::vector<std::string> codes;
    for (const auto& [code, r] : list.items()) codes.push_back(code);
    m = providers::yahoo_moves(codes);
  }
  for (const auto& [code, mv] : m) {
    if (!list.contains(code)) continue;
    list[code]["price"] = mv.first;
    // A previous close of zero gives no change: the screener's stays.
    if (mv.second != 0) list[code]["pct"] = mv.first / mv.second - 1;
  }
  const bool quote_feed = 2 * m.size() >= list.size() || (!given && server);
  const std::string ts = fundamentals::_now();
  try {
    db::set_setting(conn, "us_moves_src", quote_feed ? "Yahoo" : NASDAQ_LABEL);
    conn.execute("DELETE FROM us_sectors");
    for (const auto& [code, r] : list.items())
      conn.execute(
          "INSERT INTO us_sectors(symbol, name, sector, industry, market_cap, pct, price, ts) VALUES(?,?,?,?,?,?,?,?)",
          {code, text_or(r, "name", nullptr), text_or(r, "sector", "Other"), text_or(r, "industry", nullptr),
           number(r, "market_cap"), number(r, "pct"), number(r, "price"), ts});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return static_cast<int>(list.size());
}

bool sectors_kick(db::Conn& conn) {
  if (fundamentals::_age(sectors_ts(conn)) < SECTOR_DAYS * fundamentals::DAY) return false;
  return kick("sectors", fundamentals::RETRY);
}

bool us_kick(db::Conn& conn) {
  if (fundamentals::_age(us_ts(conn)) < US_MINUTES * 60) return false;
  bool failed;
  {
    std::lock_guard<std::mutex> g(sec_mu);
    failed = us_state.error.has_value();
  }
  return kick("us_sectors", failed ? fundamentals::RETRY : US_MINUTES * 60);
}

std::string run_sectors(db::Conn& conn, const std::string& job, const std::function<void(int, int)>& progress) {
  const bool bist = job == "sectors";
  const std::string label =
      bist ? "BIST sectors (İş Yatırım)" : std::string("US sectors (") + NASDAQ_LABEL + ")";
  if (progress) progress(0, 1);
  int n;
  try {
    n = bist ? refresh_sectors(conn) : refresh_us(conn);
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> g(sec_mu);
      state_of(bist ? "sectors" : "us_sectors").error = accounts::util::first_chars(e.what(), 200);
    }
    errlog::record(label);
    return i18n::t("not updated");
  }
  {
    std::lock_guard<std::mutex> g(sec_mu);
    state_of(bist ? "sectors" : "us_sectors").error.reset();
  }
  cache::bump();
  if (progress) progress(1, 1);
  return i18n::t("{n} updated", {{"n", n}});
}

json bist_map(db::Conn& conn, bool retry) {
  if (retry) clear_for_retry("sectors", false);
  const bool pending = sectors_kick(conn);
  std::map<std::string, json> moves;
  json moves_ts = nullptr;
  conn.each("SELECT symbol, pct, ts FROM market_moves WHERE market='TR'", {}, [&](const db::Row& r) {
    moves[r.str("symbol")] = r["pct"];
    if (r["ts"].is_string() && (moves_ts.is_null() || r.str("ts") > moves_ts.get<std::string>())) moves_ts = r["ts"];
  });
  const auto held_list = prices::held(conn, "TR");
  const std::set<std::string> held(held_list.begin(), held_list.end());
  std::vector<Group> groups;
  std::map<std::string, size_t> index;
  conn.each("SELECT symbol, name, sector, market_cap FROM bist_sectors ORDER BY market_cap IS NULL, market_cap DESC", {},
            [&](const db::Row& r) {
              const std::string sector = r.str("sector");
              Group& g = group_of(groups, index, sector, sector == "Other" ? i18n::t("Other") : spelled(r["sector"]));
              auto m = moves.find(r.str("symbol"));
              const json pct = m == moves.end() ? json(nullptr) : m->second;
              count(g, pct, r["market_cap"]);
              g.out["stocks"].push_back({{"symbol", r["symbol"]}, {"name", r["name"]}, {"pct", pct},
                                         {"cap", r["market_cap"]}, {"held", held.count(r.str("symbol")) > 0}});
            });
  json list = grouped(groups);
  const FetchState s = detail::state("sectors");
  return json{{"market", "TR"},  {"sectors", list},    {"ts", sectors_ts(conn)},
              {"moves_ts", moves_ts}, {"pending", pending}, {"error", s.error ? json(*s.error) : json(nullptr)},
              {"retry_at", retry_at(s, false, list.empty())}};
}

json us_map(db::Conn& conn, bool retry) {
  if (retry) clear_for_retry("us_sectors", true);
  const bool pending = us_kick(conn);
  const auto held_list = prices::held(conn, "US");
  const std::set<std::string> held(held_list.begin(), held_list.end());
  std::vector<Group> groups;
  std::map<std::string, size_t> index;
  conn.each(
      "SELECT symbol, name, sector, industry, market_cap, pct FROM us_sectors "
      "ORDER BY market_cap IS NULL, market_cap DESC",
      {}, [&](const db::Row& r) {
        Group& g = group_of(groups, index, r.str("sector"), r.str("sector"));
        count(g, r["pct"], r["market_cap"]);
        g.out["stocks"].push_back({{"symbol", r["symbol"]}, {"name", r["name"]}, {"pct", r["pct"]},
                                   {"cap", r["market_cap"]}, {"industry", r["industry"]},
                                   {"held", held.count(r.str("symbol")) > 0}});
      });
  for (auto& g : groups) g.out["pct"] = g.has_pct && g.weights != 0 ? json(g.weighted / g.weights) : json(nullptr);
  json list = grouped(groups);
  const json ts = us_ts(conn);
  const FetchState s = detail::state("us_sectors");
  return json{{"market", "US"},
              {"sectors", list},
              {"ts", ts},
              {"moves_ts", ts},
              {"moves_src", db::get_setting(conn, "us_moves_src").value_or(NASDAQ_LABEL)},
              {"pending", pending},
              {"error", s.error ? json(*s.error) : json(nullptr)},
              {"retry_at", retry_at(s, true, list.empty())}};
}

std::string spelled(const json& sector) {
  static const std::vector<std::pair<std::string, std::string>> SPELL = {{"Perakande", "Perakende"}};
  std::string s = sector.is_string() ? sector.get<std::string>() : "";
  for (const auto& [wrong, right] : SPELL)
    for (size_t at = s.find(wrong); at != std::string::npos; at = s.find(wrong, at + right.size()))
      s.replace(at, wrong.size(), right);
  return s;
}

namespace detail {

FetchState state(const std::string& job) {
  std::lock_guard<std::mutex> g(sec_mu);
  return state_of(job);
}

void reset() {
  std::lock_guard<std::mutex> g(sec_mu);
  sec_state = {};
  us_state = {};
}
}  // namespace detail


}  // namespace sectors

// The queue of histories wanted for instruments not held, and the job
// "explore" that fetches them into explore_history.
#include <algorithm>
#include <deque>
#include <mutex>

#include "core/cache.hpp"
#include "core/jobs.hpp"
#include "explore/explore.hpp"
#include "markets/benchmarks.hpp"
#include "markets/history.hpp"
#include "markets/marketcal.hpp"
#include "money/taxhome.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace explore {

namespace {

// Guarded by qlock, together: the keys waiting for the job, oldest first,
// and the keys of the batch being fetched now.
std::mutex qlock;
std::deque<Key> QUEUE;
std::set<Key> BUSY;

bool waiting(const Key& k) { return std::find(QUEUE.begin(), QUEUE.end(), k) != QUEUE.end(); }

std::string today_iso() { return checks::iso(checks::today()); }

std::string add_days(const std::string& day, int n) {
  return checks::iso(history::add_days(checks::day(day), n));
}

// The instrument keys a key stands for: a cross pair's lira legs, else itself.
std::vector<Key> legs_of(const Key& k) {
  if (k.first == "FX")
    if (auto legs = fx_legs(k.second)) {
      std::vector<Key> out;
      for (const auto& l : *legs) out.push_back({"FX", l});
      return out;
    }
  return {k};
}

bool tried_today(db::Conn& conn, const std::string& symbol) {
  auto r = conn.one("SELECT ts FROM explore_tried WHERE market='BENCH' AND symbol=?", {symbol});
  return r && r->str("ts").substr(0, 10) == today_iso();
}

}  // namespace

std::optional<std::string> plan_one(db::Conn& conn, const std::string& market, const std::string& symbol,
                                    const std::string& now_text) {
  if (std::find(FETCHABLE.begin(), FETCHABLE.end(), market) == FETCHABLE.end()) return std::nullopt;
  if (market == "FX")
    if (auto legs = fx_legs(symbol)) {
      std::optional<std::string> best;
      for (const auto& l : *legs) {
        auto p = plan_one(conn, "FX", l, now_text);
        if (p && (!best || *p < *best)) best = p;
      }
      return best;
    }
  auto [hm, hs] = hist_key(market, symbol);
  history::Now now = history::read_stamp(now_text).value_or(history::_now());
  const std::string today = checks::iso(history::day_of(now));
  std::optional<std::string> due;
  if (market == "TR" || market == "US")
    if (auto d = marketcal::last_close(market, history::stamp_text(now))) due = checks::iso(*d);
  auto tried = conn.one("SELECT ts, ok FROM explore_tried WHERE market=? AND symbol=?", {hm, hs});
  bool tried_ok = false, full = false;
  if (tried) {
    tried_ok = tried->integer("ok") >= OK_TOPUP;
    full = tried->integer("ok") == OK_FULL;
    if (auto ts = history::read_stamp(tried->str("ts"))) {
      bool fresh_try = now - *ts < std::chrono::minutes(RETRY_MINUTES);
      if (tried_ok && checks::iso(history::day_of(*ts)) == today && (!due || fresh_try)) return std::nullopt;
      if (!tried_ok && fresh_try) return std::nullopt;
    }
  }
  auto range = conn.one(
      "SELECT MIN(d) first, MAX(d) last FROM (SELECT date d FROM explore_history WHERE market=? AND symbol=? "
      "UNION ALL SELECT date FROM price_history WHERE market=? AND symbol=? AND source IS NOT 'trade')",
      {hm, hs, hm, hs});
  std::string first = range->str("first"), last = range->str("last");
  std::string start = months_back(today, YEARS * 12);
  if (hm == "FN" || hm == "PF") start = std::max(start, add_days(today, -1816));
  auto age = [&](const std::string& d) { return history::days_between(checks::day(d), checks::day(today)); };
  if (!first.empty() && tried && tried_ok && full) {
    bool fresh = due ? last >= *due : age(last) <= (market == "IDX" ? 3 : 1);
    if (fresh) return std::nullopt;
    return add_days(last, -7);
  }
  if (!first.empty() && first <= add_days(start, SLACK) && (due ? last >= *due : age(last) <= 3)) return std::nullopt;
  return start;
}

int request(db::Conn& conn, const std::string& market, const std::string& symbol_in, bool refs) {
  std::string symbol = market == "METAL" && symbol_in == "GOLD_USD" ? "GOLD" : symbol_in;
  std::vector<Key> wanted;
  if (market == "BENCH") {
    wanted.push_back({market, symbol});
  } else {
    std::vector<Key> raw{{market, symbol}};
    if (refs)
      for (const auto& r : REFS)
        if (r != Key{market, symbol}) raw.push_back(r);
    for (const auto& k : raw)
      for (const auto& l : legs_of(k)) wanted.push_back(l);
    if (refs) {
      if (taxhome::get(conn) != "TR") {
        wanted.push_back({"IDX", "NASDAQ"});
        wanted.push_back({"BENCH", "USCPI"});
      } else if (benchmarks::evds_on(conn)) {
        wanted.push_back({"BENCH", "CPI"});
      }
    }
  }
  int count = 0;
  {
    std::lock_guard<std::mutex> g(qlock);
    for (const auto& k : wanted) {
      if (waiting(k) || BUSY.count(k)) continue;
      if (k.first == "BENCH") {
        if (tried_today(conn, k.second)) continue;
      } else if (!plan_one(conn, k.first, k.second)) {
        continue;
      }
      QUEUE.push_back(k);
      ++count;
    }
  }
  if (count > 0) jobs::request({"explore"});
  return count;
}

bool pending(const std::string& market, const std::string& symbol) {
  std::lock_guard<std::mutex> g(qlock);
  for (const auto& k : legs_of({market, symbol}))
    if (waiting(k) || BUSY.count(k)) return true;
  return false;
}

int queue_followed(db::Conn& conn) {
  int count = 0;
  for (const auto& f : followed_keys(conn))
    for (const auto& k : legs_of(f)) {
      if (!plan_one(conn, k.first, k.second)) continue;
      std::lock_guard<std::mutex> g(qlock);
      if (waiting(k)) continue;
      QUEUE.push_back(k);
      ++count;
    }
  return count;
}

json run_queue(db::Conn& conn, const std::function<void(int, int)>& progress) {
  benchmarks::prepare(conn);
  int ok = 0, failed = 0;
  json errors = json::array();
  struct Job {
    Key key;
    std::string start;
    providers::Chain<providers::Points> chain;
  };
  struct Got {
    std::optional<std::string> source;
    providers::Points points;
    std::string error;
  };
  while (true) {
    std::vector<Key> batch;
    {
      std::lock_guard<std::mutex> g(qlock);
      while (batch.size() < 4 && !QUEUE.empty()) {
        batch.push_back(QUEUE.front());
        QUEUE.pop_front();
        BUSY.insert(batch.back());
      }
    }
    if (batch.empty()) break;
    struct Clear {
      const std::vector<Key>& keys;
      ~Clear() {
        std::lock_guard<std::mutex> g(qlock);
        for (const auto& k : keys) BUSY.erase(k);
      }
    } clear{batch};
    const std::string today = today_iso();
    std::vector<Job> todo;
    for (const auto& k : batch) {
      if (k.first == "BENCH") {
        if (tried_today(conn, k.second)) continue;
        std::string start = months_back(today, YEARS * 12 + 2);
        todo.push_back({k, start, providers::history_chain("BENCH", k.second, start)});
        continue;
      }
      auto start = plan_one(conn, k.first, k.second);
      if (!start) continue;
      Key hk = hist_key(k.first, k.second);
      todo.push_back({k, *start, providers::history_chain(hk.first, hk.second, *start)});
    }
    std::vector<Got> got = providers::pool(4).map(
        [](const Job& j) {
          std::string notes;
          for (const auto& [name, fetch] : j.chain) {
            try {
              return Got{name, fetch(), ""};
            } catch (const std::exception& e) {
              notes += (notes.empty() ? "" : "; ") + name + ": " + e.what();
            }
          }
          if (notes.empty()) notes = i18n::t("no source");
          return Got{std::nullopt, {}, i18n::head(notes, 300)};
        },
        todo);
    const std::string now = checks::stamp();
    const std::string full_from = add_days(months_back(today, 60), SLACK);
    for (size_t i = 0; i < todo.size(); ++i) {
      const Job& j = todo[i];
      const Got& r = got[i];
      Key key = j.key.first == "BENCH" ? j.key : hist_key(j.key.first, j.key.second);
      if (!r.source) {
        ++failed;
        errors.push_back(json{{"ticker", j.key.second}, {"error", r.error}});
        conn.execute("INSERT OR REPLACE INTO explore_tried(market, symbol, ts, ok, message) VALUES(?,?,?,?,?)",
                     {key.first, key.second, now, 0, r.error});
        continue;
      }
      for (const auto& [d, c] : r.points)
        if (c != 0 && std::isfinite(c))
          conn.execute("INSERT OR REPLACE INTO explore_history(market, symbol, date, close, source) VALUES(?,?,?,?,?)",
                       {key.first, key.second, d, c, *r.source});
      // The full mark sticks once a fetch reached back the whole range; it
      // is a fixed value of `ok`, so a translated message never decides it.
      auto prev = conn.one("SELECT ok FROM explore_tried WHERE market=? AND symbol=?", {key.first, key.second});
      bool full = j.start <= full_from || (prev && prev->integer("ok") == OK_FULL);
      std::string msg = i18n::t("{msg}: {pts} days from {name}",
                                {{"msg", full ? i18n::t("full") : i18n::t("top-up")},
                                 {"pts", r.points.size()},
                                 {"name", *r.source}});
      conn.execute("INSERT OR REPLACE INTO explore_tried(market, symbol, ts, ok, message) VALUES(?,?,?,?,?)",
                   {key.first, key.second, now, full ? OK_FULL : OK_TOPUP, msg});
      ++ok;
    }
    auto names = providers::TEFAS_NAMES.get();
    for (const auto& j : todo) {
      if (j.key.first != "FN") continue;
      auto it = names.find(j.key.second);
      if (it == names.end()) continue;
      conn.execute("INSERT OR REPLACE INTO fund_names(ticker, name, updated) VALUES(?,?,?)", {it->first, it->second, now});
    }
    conn.commit();
    if (progress) {
      size_t left;
      {
        std::lock_guard<std::mutex> g(qlock);
        left = QUEUE.size();
      }
      progress(ok + failed, ok + failed + static_cast<int>(left));
    }
  }
  cache::bump();
  return json{{"ok", ok}, {"failed", failed}, {"errors", errors}};
}

namespace detail {

void reset_queue() {
  std::lock_guard<std::mutex> g(qlock);
  QUEUE.clear();
  BUSY.clear();
}

std::vector<Key> queued() {
  std::lock_guard<std::mutex> g(qlock);
  return {QUEUE.begin(), QUEUE.end()};
}

void set_busy(const std::vector<Key>& keys, bool on) {
  std::lock_guard<std::mutex> g(qlock);
  for (const auto& k : keys) {
    if (on) BUSY.insert(k);
    else BUSY.erase(k);
  }
}

}  // namespace detail

}  // namespace explore
